// The login by user id and password ("WS_AllUser_CheckLogin").
//
// Thread-safety: a record belongs to the task that made it; DoAction blocks
// that task until the database answers.
#pragma once

#include <cstdint>
#include <string>

#include "database/trans_base.h"

namespace baloot::transaction {

struct checkUserPassword_in {
  std::int64_t UserID = 0;
  std::string Password;  // never logged
  std::int64_t PartnerId = 0;
  std::int64_t Version = 0;
  template <class V>
  void Fields(V& v) {
    v("UserID", UserID);
    v("Password", Password);
    v("PartnerId", PartnerId);
    v("Version", Version);
  }
};

struct checkUserPassword_out {
  std::int64_t RetCode = 0;
  std::int64_t Amount = 0;
  std::int64_t Bank = 0;
  std::string NickName;
  std::int64_t FaceID = 0;
  std::string FaceUrl;
  std::int64_t VipLevel = 0;
  std::int64_t Sex = 0;
  std::string UserWords;
  std::int64_t Code = 0;
  std::int64_t IsGuest = 0;
  std::int64_t TeacherID = 0;
  std::int64_t HigherUserID = 0;
  std::int64_t Grade = 0;
  std::int64_t ChipAmount = 0;
  std::int64_t ChipBank = 0;
  std::string Currency;
  std::int64_t CurrencyIsModify = 0;
  std::string UTMSource;
  std::int64_t Charm = 0;
  template <class V>
  void Fields(V& v) {
    v("RetCode", RetCode);
    v("Amount", Amount);
    v("Bank", Bank);
    v("NickName", NickName);
    v("FaceID", FaceID);
    v("FaceUrl", FaceUrl);
    v("VipLevel", VipLevel);
    v("Sex", Sex);
    v("UserWords", UserWords);
    v("Code", Code);
    v("IsGuest", IsGuest);
    v("TeacherID", TeacherID);
    v("HigherUserID", HigherUserID);
    v("Grade", Grade);
    v("ChipAmount", ChipAmount);
    v("ChipBank", ChipBank);
    v("Currency", Currency);
    v("CurrencyIsModify", CurrencyIsModify);
    v("UTMSource", UTMSource);
    v("Charm", Charm);
  }
};

struct checkUserPassword : database::Trans_base {
  checkUserPassword_in IN;
  checkUserPassword_out Out;
  // Checks the password; State true and Out the account's first row when the
  // database answered one (Out.RetCode 1 is a good password).
  void DoAction();
};

checkUserPassword NewCheckUserPassword();

}  // namespace baloot::transaction
