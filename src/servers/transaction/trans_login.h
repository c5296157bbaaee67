// The login by device id ("WS_AllUser_LoginByIMei"), which also registers a
// new player, with its two companions: the partner gold update (`ChangeCoin`)
// and the referrer record of a new player (`UTMInsert`, "WS_UTM_Insert").
//
// Thread-safety: a record belongs to the task that made it; its calls block
// that task until the database answers.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "database/trans_base.h"

namespace baloot::transaction {

class RowReader;

// What the gate decodes from the client's "loginByIMei" message.
struct trans_login_in {
  std::string IMei;  // never logged
  std::string NickName;
  std::int64_t PartnerID = 0;
  std::int64_t Version = 0;
  std::string IpAddress;
  std::string FaceUrl;
  std::string Deviceid;  // never logged
  std::string DeviceName;
  std::string Referrer;
  std::string MessageToken;  // never logged
  std::int64_t VrqUid = 0;
  std::string VrqFaceId;
  std::string VrqName;
  std::int64_t VrqGold = 0;
  template <class V>
  void Fields(V& v) {
    v("IMei", IMei);
    v("NickName", NickName);
    v("PartnerID", PartnerID);
    v("Version", Version);
    v("IpAddress", IpAddress);
    v("FaceUrl", FaceUrl);
    v("Deviceid", Deviceid);
    v("DeviceName", DeviceName);
    v("Referrer", Referrer);
    v("MessageToken", MessageToken);
    v("VrqUid", VrqUid);
    v("VrqFaceId", VrqFaceId);
    v("VrqName", VrqName);
    v("VrqGold", VrqGold);
  }
};

struct trans_login_out {
  std::int64_t RetCode = 0;
  std::string ErrorMsg;  // never filled
  std::int64_t UserID = 0;
  std::string NickName;
  std::int64_t FaceID = 0;
  std::string FaceUrl;
  std::string Password;  // never logged
  std::int64_t Money = 0;
  std::int64_t Bank = 0;
  double PayAmount = 0;
  std::int64_t Sex = 0;
  std::int64_t VipLevel = 0;
  std::string ForbidTime;
  std::string SectionToken;  // never filled
  std::string UserWords;
  std::int64_t Code = 0;
  std::int64_t IsGuest = 0;
  std::int64_t TeacherId = 0;
  std::int64_t HigherUserID = 0;
  std::int64_t Grade = 0;
  std::int64_t Chip = 0;
  std::int64_t ChipBank = 0;
  std::int64_t ChipSend = 0;
  std::int64_t AutoLoginChip = 0;
  bool IsReturn = false;
  bool IsRegister = false;
  std::string Currency;
  std::int64_t CurrencyIsModify = 0;
  std::string UTMSource;
  std::int64_t Charm = 0;
};

struct trans_login : database::Trans_base {
  trans_login_in In;
  trans_login_out Out;
  // Logs the device in (registering it when new) with `coin`, the partner
  // gold; State true as soon as a row came back, Out read from it column by
  // column up to the first column that cannot be read.
  void DoAction(std::int64_t coin);
  // Sets the stored gold of `userid` to `amount`; nothing is reported.
  void ChangeCoin(std::int64_t amount, std::int64_t userid);
  // Records In.Referrer for Out.UserID; returns the referrer's source and
  // content (both empty without a referrer).
  std::pair<std::string, std::string> UTMInsert();

 private:
  void read(const RowReader& r);
};

trans_login NewTransLogin();

}  // namespace baloot::transaction
