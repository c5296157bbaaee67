// The profile reload by user id ("WS_AllUser_GetMyInfo"), used by the token
// login and the gold refresh.
//
// Thread-safety: a record belongs to the task that made it; DoAction blocks
// that task until the database answers.
#pragma once

#include <cstdint>
#include <string>

#include "database/trans_base.h"

namespace baloot::transaction {

struct trans_getMyInfo_in {
  std::int64_t UserID = 0;
};

struct trans_getMyInfo_out {
  std::int64_t UserID = 0;
  std::string NickName;
  std::string ServerName;
  std::int64_t FaceID = 0;
  std::string FaceUrl;
  std::int64_t Sex = 0;
  std::int64_t Amount = 0;
  std::int64_t Bank = 0;
  std::string EPassword;  // never logged
  std::int64_t PartnerID = 0;
  double PayMoney = 0;
  std::int64_t VipLevel = 0;
  std::string UserWords;
  std::int64_t Code = 0;
  std::int64_t IsGuest = 0;
  std::int64_t TeacherId = 0;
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
    v("UserID", UserID);
    v("NickName", NickName);
    v("ServerName", ServerName);
    v("FaceID", FaceID);
    v("FaceUrl", FaceUrl);
    v("Sex", Sex);
    v("Amount", Amount);
    v("Bank", Bank);
    v("EPassword", EPassword);
    v("PartnerID", PartnerID);
    v("PayMoney", PayMoney);
    v("VipLevel", VipLevel);
    v("UserWords", UserWords);
    v("Code", Code);
    v("IsGuest", IsGuest);
    v("TeacherId", TeacherId);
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

struct trans_getMyInfo : database::Trans_base {
  trans_getMyInfo_in In;
  trans_getMyInfo_out Out;
  // Reads the profile; State true when Out holds the first row.
  void DoAction();
};

trans_getMyInfo NewTransGetMyInfo();

}  // namespace baloot::transaction
