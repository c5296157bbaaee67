// The record of one connected user or robot, and the snapshots clients get.
//
// The gate makes one UserInfo per client and fills it at login; the frame, the
// tables and the game logic read and change it from many threads through the
// accessors below.
//
// Thread-safety: every method may be called from any thread. Each record has
// its own reader/writer lock: getters and snapshots hold it shared, setters,
// IsRobot and IsPlayer exclusive. No method takes any other lock or calls out
// while holding it, so it may be taken under any other lock of the server
// (always last). A snapshot reads all its fields under one holding of the lock.
// Texts and lists are returned as copies that callers may keep.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "servers/micros/records.h"
#include "servers/user/const.h"

namespace baloot::micros {
void to_json(nlohmann::ordered_json& j, const UserDecoration& v);
void to_json(nlohmann::ordered_json& j, const BadgePosition& v);
}  // namespace baloot::micros

namespace baloot::user {

// The wire records of the user and badge services, as clients see them.
using micros::BadgePosition;
using micros::UserDecoration;

// None when the login never fetched the list; clients then see null.
using DecorationList = std::optional<std::vector<UserDecoration>>;
using BadgeList = std::optional<std::vector<BadgePosition>>;

// The partner-account binding. It is set only as a whole, by the login flows,
// from the wallet or the stored binding, never from a client's word alone.
struct VrqAccount {
  std::int64_t VrqUid = 0;  // 0: the user has no partner account
  std::string VrqFaceId;
  std::string VrqName;
  std::int64_t VrqGold = 0;
};

// The part that the login answer and the table entry share.
struct UserInfo_Base {
  std::int64_t UserId = 0;
  std::int64_t Gold = 0;
  std::int64_t Vip = 0;
  std::string NickName;
  std::string FaceUrl;
  std::int64_t FaceId = 0;
  std::int64_t Sex = 0;
  std::string UserWords;
  std::int64_t Chip = 0;
  DecorationList Decorations;
  std::int64_t Charm = 0;
  std::int64_t Level = 0;
  std::int64_t VipExpire = 0;
  BadgeList Badges;
  std::int64_t VrqUid = 0;
  std::string VrqFaceId;
  std::string VrqName;
  std::int64_t VrqGold = 0;
};

// The answer to a login.
struct UserInfo_Login : UserInfo_Base {
  std::int64_t BankAmount = 0;
  std::string Session;
  double PayAmount = 0;
  std::int64_t Code = 0;
  std::int64_t IsGuest = 0;
  std::int64_t TeacherId = 0;
  std::int64_t HigherUserID = 0;
  std::int64_t Grade = 0;
  std::int64_t ChipBank = 0;
  std::int64_t ChipSend = 0;
  std::int64_t Experience = 0;
  std::int64_t LoginAward = 0;
  std::int64_t IsWhite = 0;
  std::int64_t AutoLoginChip = 0;
  bool MailVipTip = false;
  bool IsRegister = false;
  std::string Currency;
  std::int64_t CurrencyIsModify = 0;
  std::int64_t VipPoint = 0;
};

// A user entering a table, as every receiver sees him.
struct UserInfo_Table : UserInfo_Base {
  std::int64_t Status = 0;
  std::int64_t TableId = 0;
  std::int64_t ChairId = 0;
};

// One flat JSON object each, keys in declaration order (base fields first).
void to_json(nlohmann::ordered_json& j, const UserInfo_Base& v);
void to_json(nlohmann::ordered_json& j, const UserInfo_Login& v);
void to_json(nlohmann::ordered_json& j, const UserInfo_Table& v);

class UserInfo {
 public:
  // Prefer NewUserInfo: records are shared between threads.
  explicit UserInfo(std::int32_t userIndex);
  UserInfo(const UserInfo&) = delete;
  UserInfo& operator=(const UserInfo&) = delete;

  // Resets the login-bound fields (identity, balances, seat, status, texts,
  // partner account) and keeps the index, IP, worn items, private-room
  // figures, VIP points and expiry, partner id, version code and charm.
  void Clear();

  // Fixed at creation; needs no lock.
  std::int32_t GetUserIndex() const { return userIndex_; }

  std::int64_t GetUserId() const;
  void SetUserId(std::int64_t v);
  std::int64_t GetUserGold() const;
  void SetUserGold(std::int64_t v);
  std::int64_t GetUserBankamount() const;
  void SetUserBankamount(std::int64_t v);
  std::string GetUserNickName() const;
  void SetUserNickName(std::string v);
  std::string GetUserFaceUrl() const;
  void SetUserFaceUrl(std::string v);
  std::int64_t GetUserFaceId() const;
  void SetUserFaceId(std::int64_t v);
  std::int64_t GetUserSex() const;
  void SetUserSex(std::int64_t v);
  std::string GetUserSession() const;
  void SetUserSession(std::string v);
  double GetUserPayAmount() const;
  void SetUserPayAmount(double v);

  std::int64_t GetUserVipLevel() const;
  std::int64_t GetUserVipPoint() const;
  std::int64_t GetUserVipExpire() const;
  // Level, points and expiry change together.
  void SetUserVipLevel(std::int64_t level, std::int64_t point, std::int64_t expire);

  std::int64_t GetUserStatus() const;
  void SetUserStatus(std::int64_t v);
  // True for Sit, Ready, Play and Offline.
  bool IsPlayer();

  std::int64_t GetUserTableId() const;
  void SetUserTableId(std::int64_t v);
  std::int64_t GetUserChairId() const;
  void SetUserChairId(std::int64_t v);
  std::int64_t GetUserLastTableId() const;
  void SetUserLastTableId(std::int64_t v);
  // Sets table and chair; a table other than -1 also becomes the last table.
  void SetTableChairId(std::int64_t tableId, std::int64_t chairId);

  std::string GetUserIp() const;
  void SetUserIp(std::string v);
  std::string GetUserWords() const;
  void SetUserWords(std::string v);
  // True only for a robot mark of exactly 1.
  bool IsRobot();
  void SetRobot();
  std::int64_t GetLogonTime() const;
  void SetLogonTime(std::int64_t v);
  std::int64_t GetUserTeacher() const;
  void SetUserTeacher(std::int64_t v);
  std::int64_t GetHigherUserID() const;
  void SetHigherUserID(std::int64_t v);
  std::int64_t GetGrade() const;
  void SetGrade(std::int64_t v);
  std::int64_t GetChip() const;
  void SetChip(std::int64_t v);
  std::int64_t GetChipBank() const;
  void SetChipBank(std::int64_t v);
  std::int64_t GetUserLevel() const;
  void SetUserLevel(std::int64_t v);
  std::int64_t GetUserExperience() const;
  void SetUserExperience(std::int64_t v);
  std::int64_t GetAutoLoginChip() const;
  void SetAutoLoginChip(std::int64_t v);
  bool GetMailVipTip() const;
  void SetMailVipTip(bool v);
  std::string GetCurrency() const;
  void SetCurrency(std::string v);
  std::int64_t GetCurrencyIsModify() const;
  void SetCurrencyIsModify(std::int64_t v);
  std::string GetUTMSource() const;
  void SetUTMSource(std::string v);
  // Set by GetUserInfo_Login.
  bool IsGuest() const;
  DecorationList GetDecorations() const;
  void SetDecorations(DecorationList v);
  BadgeList GetBadges() const;
  void SetBadges(BadgeList v);
  std::int64_t GetScore() const;
  void SetScore(std::int64_t v);
  std::int64_t GetSetCount() const;
  void SetSetCount(std::int64_t v);
  std::int64_t GetBaseScore() const;
  void SetBaseScore(std::int64_t v);
  std::int64_t GetPartnerId() const;
  void SetPartnerId(std::int64_t v);
  std::int64_t GetVersionCode() const;
  void SetVersionCode(std::int64_t v);
  std::int64_t GetUserCharm() const;
  void SetUserCharm(std::int64_t v);

  // The partner-account binding; the login flows set all four fields at once.
  VrqAccount GetVrqAccount() const;
  void SetVrqAccount(VrqAccount v);
  std::int64_t GetVrqUid() const;
  std::int64_t GetVrqGold() const;
  // Money writes keep the partner gold beside the gold.
  void SetVrqGold(std::int64_t v);

  // Marks the user a guest when isGuest is 1 (else not), then gives the login
  // answer built from the record and the arguments.
  UserInfo_Login GetUserInfo_Login(std::int64_t code, std::int64_t isGuest, std::int64_t chipSend,
                                   std::int64_t loginAward, std::int64_t isWhite, bool isRegister);
  // The table-entry snapshot; its VrqName carries the nickname.
  UserInfo_Table GetUserInfo_Table() const;
  // A new record with every field copied and a lock of its own.
  std::shared_ptr<UserInfo> GetCopy() const;

 private:
  // The record's fields; every access holds lock_.
  struct Fields {
    std::int64_t userId = 0;
    std::int64_t gold = 0;
    VrqAccount vrq;
    std::int64_t bankamount = 0;
    std::string nickName;
    std::string faceUrl;
    std::int64_t faceId = 0;
    std::int64_t sex = 0;
    std::string session;
    double payamount = 0;
    std::int64_t viplevel = 0;
    std::int64_t status = UserStatus_NotLogin;
    std::int64_t tableId = -1;
    std::int64_t chairId = -1;
    std::string userIp;
    std::string userWords;
    std::int64_t isRobot = 0;
    std::int64_t loginTime = 0;
    std::int64_t teacherid = 0;
    std::int64_t higherUserID = 0;
    std::int64_t grade = 0;
    std::int64_t chip = 0;
    std::int64_t chipBank = 0;
    std::int64_t level = 0;
    std::int64_t experience = 0;
    std::int64_t autoLoginChip = 0;
    bool mailVipTip = false;
    std::int64_t lastTableId = -1;
    std::string currency;
    std::int64_t currencyIsModify = 0;
    std::string utmSource;
    bool isGuest = false;
    DecorationList decorations;
    BadgeList badges;
    std::int64_t score = 0;
    std::int64_t setCount = 0;
    std::int64_t baseScore = 0;
    std::int64_t vipPoint = 0;
    std::int64_t vipExpire = 0;
    std::int64_t partnerId = 0;
    std::int64_t versionCode = 0;
    std::int64_t charm = 0;
  };

  template <typename T>
  T get(T Fields::*field) const {
    std::shared_lock<std::shared_mutex> lk(lock_);
    return f_.*field;
  }
  template <typename T, typename V>
  void set(T Fields::*field, V&& v) {
    std::unique_lock<std::shared_mutex> lk(lock_);
    f_.*field = std::forward<V>(v);
  }
  // Caller holds lock_.
  void fillBase(UserInfo_Base& b) const;

  mutable std::shared_mutex lock_;
  const std::int32_t userIndex_;
  Fields f_;
};

// A cleared record for the client with `userIndex`.
std::shared_ptr<UserInfo> NewUserInfo(std::int32_t userIndex);

}  // namespace baloot::user
