/*
 * Keeps the live state of one connected user behind a reader/writer lock and turns it into the
 * JSON that clients read. Setters change the fields one at a time or, where values belong
 * together, as a group under one lock. The login and table views are plain snapshots copied under
 * the lock, so the to_json functions work on them later without locking. A record can be reused:
 * Clear prepares it for the next user, and GetCopy gives a detached duplicate.
 */
#include "servers/user/userinfo.h"

#include <cmath>

namespace baloot::user {

namespace {

using Lock = std::unique_lock<std::shared_mutex>;
using SharedLock = std::shared_lock<std::shared_mutex>;

// A whole amount goes out as "0", not "0.0", as clients have always read it.
nlohmann::ordered_json amountJson(double v) {
  // Below this bound a double holds every whole number exactly, so the cast to a 64-bit integer
  // neither overflows nor changes the value.
  constexpr double kExact = 9007199254740992.0;  // 2^53
  // 12.0 goes out as 12, while 12.5 stays a double. NaN and infinity fail the first test, so they
  // are never cast, which would be undefined behaviour.
  if (std::isfinite(v) && v == std::trunc(v) && std::fabs(v) < kExact) return static_cast<std::int64_t>(v);
  return v;
}

template <typename T>
nlohmann::ordered_json listJson(const std::optional<std::vector<T>>& list) {
  // An unset list becomes null and a set but empty one becomes [], so the client can tell the two
  // apart.
  if (!list) return nullptr;
  nlohmann::ordered_json a = nlohmann::ordered_json::array();
  for (const auto& item : *list) a.push_back(item);
  return a;
}

}  // namespace

void to_json(nlohmann::ordered_json& j, const UserInfo_Base& v) {
  // The ordered JSON type keeps keys in insertion order, so the order of these lines is the order
  // in the message.
  j = nlohmann::ordered_json::object();
  j["UserId"] = v.UserId;
  j["Gold"] = v.Gold;
  j["Vip"] = v.Vip;
  j["NickName"] = v.NickName;
  j["FaceUrl"] = v.FaceUrl;
  j["FaceId"] = v.FaceId;
  j["Sex"] = v.Sex;
  j["UserWords"] = v.UserWords;
  j["Chip"] = v.Chip;
  j["Decorations"] = listJson(v.Decorations);
  j["Charm"] = v.Charm;
  j["Level"] = v.Level;
  j["VipExpire"] = v.VipExpire;
  j["Badges"] = listJson(v.Badges);
  j["VrqUid"] = v.VrqUid;
  j["VrqFaceId"] = v.VrqFaceId;
  j["VrqName"] = v.VrqName;
  j["VrqGold"] = v.VrqGold;
}

void to_json(nlohmann::ordered_json& j, const UserInfo_Login& v) {
  // Must come first: the base overload replaces `j` with a new object, and anything added before
  // it would be lost.
  to_json(j, static_cast<const UserInfo_Base&>(v));
  j["BankAmount"] = v.BankAmount;
  j["Session"] = v.Session;
  // A double, unlike the integer amounts around it, so it needs the whole-number conversion.
  j["PayAmount"] = amountJson(v.PayAmount);
  j["Code"] = v.Code;
  j["IsGuest"] = v.IsGuest;
  j["TeacherId"] = v.TeacherId;
  j["HigherUserID"] = v.HigherUserID;
  j["Grade"] = v.Grade;
  j["ChipBank"] = v.ChipBank;
  j["ChipSend"] = v.ChipSend;
  j["Experience"] = v.Experience;
  j["LoginAward"] = v.LoginAward;
  j["IsWhite"] = v.IsWhite;
  j["AutoLoginChip"] = v.AutoLoginChip;
  j["MailVipTip"] = v.MailVipTip;
  j["IsRegister"] = v.IsRegister;
  j["Currency"] = v.Currency;
  j["CurrencyIsModify"] = v.CurrencyIsModify;
  j["VipPoint"] = v.VipPoint;
}

void to_json(nlohmann::ordered_json& j, const UserInfo_Table& v) {
  // Fills the shared keys first, since that call resets `j`; the seat keys are then appended after
  // them.
  to_json(j, static_cast<const UserInfo_Base&>(v));
  j["Status"] = v.Status;
  j["TableId"] = v.TableId;
  j["ChairId"] = v.ChairId;
}

UserInfo::UserInfo(std::int32_t userIndex) : userIndex_(userIndex) {}

std::shared_ptr<UserInfo> NewUserInfo(std::int32_t userIndex) {
  auto u = std::make_shared<UserInfo>(userIndex);
  // Gives a new record the same starting state as a reused one, including -1 for table and chair.
  u->Clear();
  return u;
}

void UserInfo::Clear() {
  // One exclusive lock covers the whole reset, so a reader that takes the lock sees the state
  // before it or after it, not a mixture.
  Lock lk(lock_);
  f_.userId = 0;
  f_.gold = 0;
  f_.bankamount = 0;
  f_.faceId = 0;
  f_.sex = 0;
  f_.viplevel = 0;
  f_.isRobot = 0;
  f_.loginTime = 0;
  f_.teacherid = 0;
  f_.higherUserID = 0;
  f_.grade = 0;
  f_.chip = 0;
  f_.chipBank = 0;
  f_.level = 0;
  f_.experience = 0;
  f_.autoLoginChip = 0;
  f_.currencyIsModify = 0;
  f_.payamount = 0.0;
  f_.status = UserStatus_NotLogin;
  f_.nickName.clear();
  f_.faceUrl.clear();
  f_.session.clear();
  f_.userWords.clear();
  f_.currency.clear();
  f_.utmSource.clear();
  f_.mailVipTip = false;
  f_.isGuest = false;
  // -1 stands for no table, as SetTableChairId also takes it; 0 would look like a real id.
  f_.tableId = -1;
  f_.chairId = -1;
  f_.lastTableId = -1;
  // A reused record must never carry the previous user's partner account.
  f_.vrq = VrqAccount{};
}

// Each of these accessors is a separate step. Two getters in a row, such as table and chair, can
// straddle a change by another thread; take a snapshot when values must match.
std::int64_t UserInfo::GetUserId() const { return get(&Fields::userId); }
void UserInfo::SetUserId(std::int64_t v) { set(&Fields::userId, v); }
std::int64_t UserInfo::GetUserGold() const { return get(&Fields::gold); }
void UserInfo::SetUserGold(std::int64_t v) { set(&Fields::gold, v); }
std::int64_t UserInfo::GetUserBankamount() const { return get(&Fields::bankamount); }
void UserInfo::SetUserBankamount(std::int64_t v) { set(&Fields::bankamount, v); }
std::string UserInfo::GetUserNickName() const { return get(&Fields::nickName); }
void UserInfo::SetUserNickName(std::string v) { set(&Fields::nickName, std::move(v)); }
std::string UserInfo::GetUserFaceUrl() const { return get(&Fields::faceUrl); }
void UserInfo::SetUserFaceUrl(std::string v) { set(&Fields::faceUrl, std::move(v)); }
std::int64_t UserInfo::GetUserFaceId() const { return get(&Fields::faceId); }
void UserInfo::SetUserFaceId(std::int64_t v) { set(&Fields::faceId, v); }
std::int64_t UserInfo::GetUserSex() const { return get(&Fields::sex); }
void UserInfo::SetUserSex(std::int64_t v) { set(&Fields::sex, v); }
std::string UserInfo::GetUserSession() const { return get(&Fields::session); }
void UserInfo::SetUserSession(std::string v) { set(&Fields::session, std::move(v)); }
double UserInfo::GetUserPayAmount() const { return get(&Fields::payamount); }
void UserInfo::SetUserPayAmount(double v) { set(&Fields::payamount, v); }

std::int64_t UserInfo::GetUserVipLevel() const { return get(&Fields::viplevel); }
std::int64_t UserInfo::GetUserVipPoint() const { return get(&Fields::vipPoint); }
std::int64_t UserInfo::GetUserVipExpire() const { return get(&Fields::vipExpire); }
void UserInfo::SetUserVipLevel(std::int64_t level, std::int64_t point, std::int64_t expire) {
  // Level, point and expiry change under one lock, so a snapshot cannot pair a new level with an
  // old expiry.
  Lock lk(lock_);
  f_.viplevel = level;
  f_.vipPoint = point;
  f_.vipExpire = expire;
}

std::int64_t UserInfo::GetUserStatus() const { return get(&Fields::status); }
void UserInfo::SetUserStatus(std::int64_t v) { set(&Fields::status, v); }
bool UserInfo::IsPlayer() {
  Lock lk(lock_);
  // Sit (2), Ready (3), Play (4) and Offline (6) count as a player; NotLogin (0), Free (1) and
  // Watch (5) do not. A user who drops out and is marked Offline thus still counts, and a new
  // status above 2 would count too unless it is excluded here.
  return f_.status >= UserStatus_Sit && f_.status != UserStatus_Watch;
}

std::int64_t UserInfo::GetUserTableId() const { return get(&Fields::tableId); }
void UserInfo::SetUserTableId(std::int64_t v) { set(&Fields::tableId, v); }
std::int64_t UserInfo::GetUserChairId() const { return get(&Fields::chairId); }
void UserInfo::SetUserChairId(std::int64_t v) { set(&Fields::chairId, v); }
std::int64_t UserInfo::GetUserLastTableId() const { return get(&Fields::lastTableId); }
void UserInfo::SetUserLastTableId(std::int64_t v) { set(&Fields::lastTableId, v); }
void UserInfo::SetTableChairId(std::int64_t tableId, std::int64_t chairId) {
  // Table and chair move together under one lock, so a snapshot never shows the new table with the
  // old chair.
  Lock lk(lock_);
  f_.tableId = tableId;
  f_.chairId = chairId;
  // Leaving does not erase the last table: after (7, 2) and then (-1, -1), tableId is -1 but
  // lastTableId is still 7. SetUserTableId does not update it.
  if (tableId != -1) f_.lastTableId = tableId;
}

std::string UserInfo::GetUserIp() const { return get(&Fields::userIp); }
void UserInfo::SetUserIp(std::string v) { set(&Fields::userIp, std::move(v)); }
std::string UserInfo::GetUserWords() const { return get(&Fields::userWords); }
void UserInfo::SetUserWords(std::string v) { set(&Fields::userWords, std::move(v)); }
bool UserInfo::IsRobot() {
  Lock lk(lock_);
  // Only the value 1, which SetRobot stores, marks a robot; Clear puts it back to 0.
  return f_.isRobot == 1;
}
void UserInfo::SetRobot() { set(&Fields::isRobot, 1); }
std::int64_t UserInfo::GetLogonTime() const { return get(&Fields::loginTime); }
void UserInfo::SetLogonTime(std::int64_t v) { set(&Fields::loginTime, v); }
std::int64_t UserInfo::GetUserTeacher() const { return get(&Fields::teacherid); }
void UserInfo::SetUserTeacher(std::int64_t v) { set(&Fields::teacherid, v); }
std::int64_t UserInfo::GetHigherUserID() const { return get(&Fields::higherUserID); }
void UserInfo::SetHigherUserID(std::int64_t v) { set(&Fields::higherUserID, v); }
std::int64_t UserInfo::GetGrade() const { return get(&Fields::grade); }
void UserInfo::SetGrade(std::int64_t v) { set(&Fields::grade, v); }
std::int64_t UserInfo::GetChip() const { return get(&Fields::chip); }
void UserInfo::SetChip(std::int64_t v) { set(&Fields::chip, v); }
std::int64_t UserInfo::GetChipBank() const { return get(&Fields::chipBank); }
void UserInfo::SetChipBank(std::int64_t v) { set(&Fields::chipBank, v); }
std::int64_t UserInfo::GetUserLevel() const { return get(&Fields::level); }
void UserInfo::SetUserLevel(std::int64_t v) { set(&Fields::level, v); }
std::int64_t UserInfo::GetUserExperience() const { return get(&Fields::experience); }
void UserInfo::SetUserExperience(std::int64_t v) { set(&Fields::experience, v); }
std::int64_t UserInfo::GetAutoLoginChip() const { return get(&Fields::autoLoginChip); }
void UserInfo::SetAutoLoginChip(std::int64_t v) { set(&Fields::autoLoginChip, v); }
bool UserInfo::GetMailVipTip() const { return get(&Fields::mailVipTip); }
void UserInfo::SetMailVipTip(bool v) { set(&Fields::mailVipTip, v); }
std::string UserInfo::GetCurrency() const { return get(&Fields::currency); }
void UserInfo::SetCurrency(std::string v) { set(&Fields::currency, std::move(v)); }
std::int64_t UserInfo::GetCurrencyIsModify() const { return get(&Fields::currencyIsModify); }
void UserInfo::SetCurrencyIsModify(std::int64_t v) { set(&Fields::currencyIsModify, v); }
std::string UserInfo::GetUTMSource() const { return get(&Fields::utmSource); }
void UserInfo::SetUTMSource(std::string v) { set(&Fields::utmSource, std::move(v)); }
bool UserInfo::IsGuest() const { return get(&Fields::isGuest); }
DecorationList UserInfo::GetDecorations() const { return get(&Fields::decorations); }
void UserInfo::SetDecorations(DecorationList v) { set(&Fields::decorations, std::move(v)); }
BadgeList UserInfo::GetBadges() const { return get(&Fields::badges); }
void UserInfo::SetBadges(BadgeList v) { set(&Fields::badges, std::move(v)); }
std::int64_t UserInfo::GetScore() const { return get(&Fields::score); }
void UserInfo::SetScore(std::int64_t v) { set(&Fields::score, v); }
std::int64_t UserInfo::GetSetCount() const { return get(&Fields::setCount); }
void UserInfo::SetSetCount(std::int64_t v) { set(&Fields::setCount, v); }
std::int64_t UserInfo::GetBaseScore() const { return get(&Fields::baseScore); }
void UserInfo::SetBaseScore(std::int64_t v) { set(&Fields::baseScore, v); }
std::int64_t UserInfo::GetPartnerId() const { return get(&Fields::partnerId); }
void UserInfo::SetPartnerId(std::int64_t v) { set(&Fields::partnerId, v); }
std::int64_t UserInfo::GetVersionCode() const { return get(&Fields::versionCode); }
void UserInfo::SetVersionCode(std::int64_t v) { set(&Fields::versionCode, v); }
std::int64_t UserInfo::GetUserCharm() const { return get(&Fields::charm); }
void UserInfo::SetUserCharm(std::int64_t v) { set(&Fields::charm, v); }

VrqAccount UserInfo::GetVrqAccount() const { return get(&Fields::vrq); }
void UserInfo::SetVrqAccount(VrqAccount v) { set(&Fields::vrq, std::move(v)); }
std::int64_t UserInfo::GetVrqUid() const {
  // Locks and reads the one number directly, which avoids copying the account's strings as
  // GetVrqAccount does.
  SharedLock lk(lock_);
  return f_.vrq.VrqUid;
}
std::int64_t UserInfo::GetVrqGold() const {
  SharedLock lk(lock_);
  return f_.vrq.VrqGold;
}
void UserInfo::SetVrqGold(std::int64_t v) {
  // Changes the gold in place and leaves the rest of the account alone. Doing this with
  // GetVrqAccount and SetVrqAccount would take two steps and could overwrite a change made between
  // them.
  Lock lk(lock_);
  f_.vrq.VrqGold = v;
}

// Takes no lock itself: the caller must already hold `lock_`, shared or exclusive. Locking again
// here would be undefined behaviour, because a std::shared_mutex may not be locked twice by the
// same thread.
void UserInfo::fillBase(UserInfo_Base& b) const {
  b.UserId = f_.userId;
  b.Gold = f_.gold;
  b.Vip = f_.viplevel;
  b.NickName = f_.nickName;
  b.FaceUrl = f_.faceUrl;
  b.FaceId = f_.faceId;
  b.Sex = f_.sex;
  b.UserWords = f_.userWords;
  b.Chip = f_.chip;
  b.Decorations = f_.decorations;
  b.Charm = f_.charm;
  b.Level = f_.level;
  b.VipExpire = f_.vipExpire;
  b.Badges = f_.badges;
  b.VrqUid = f_.vrq.VrqUid;
  b.VrqFaceId = f_.vrq.VrqFaceId;
  b.VrqName = f_.vrq.VrqName;
  b.VrqGold = f_.vrq.VrqGold;
}

UserInfo_Login UserInfo::GetUserInfo_Login(std::int64_t code, std::int64_t isGuest, std::int64_t chipSend,
                                           std::int64_t loginAward, std::int64_t isWhite, bool isRegister) {
  UserInfo_Login s;
  // Exclusive although this mostly reads, because the next line stores the guest flag.
  Lock lk(lock_);
  // The record keeps only whether the value is 1, for IsGuest() to return later, while the reply
  // carries the number unchanged: 2 is stored as false but sent as 2. The other arguments go into
  // the reply only and are not kept.
  f_.isGuest = isGuest == 1;
  fillBase(s);
  s.BankAmount = f_.bankamount;
  s.Session = f_.session;
  s.PayAmount = f_.payamount;
  s.Code = code;
  s.IsGuest = isGuest;
  s.TeacherId = f_.teacherid;
  s.HigherUserID = f_.higherUserID;
  s.Grade = f_.grade;
  s.ChipBank = f_.chipBank;
  s.ChipSend = chipSend;
  s.Experience = f_.experience;
  s.LoginAward = loginAward;
  s.IsWhite = isWhite;
  s.AutoLoginChip = f_.autoLoginChip;
  s.MailVipTip = f_.mailVipTip;
  s.IsRegister = isRegister;
  s.Currency = f_.currency;
  s.CurrencyIsModify = f_.currencyIsModify;
  s.VipPoint = f_.vipPoint;
  return s;
}

UserInfo_Table UserInfo::GetUserInfo_Table() const {
  UserInfo_Table s;
  SharedLock lk(lock_);
  fillBase(s);
  // Has to follow fillBase, which has just put the partner account's name here; the table view
  // shows the nickname in its place.
  s.VrqName = f_.nickName;
  s.Status = f_.status;
  s.TableId = f_.tableId;
  s.ChairId = f_.chairId;
  return s;
}

std::shared_ptr<UserInfo> UserInfo::GetCopy() const {
  // A new object is needed because the mutex cannot be copied; only the index and the fields are
  // carried over. Later changes to either record do not reach the other.
  auto copy = std::make_shared<UserInfo>(userIndex_);
  SharedLock lk(lock_);
  copy->f_ = f_;  // the copy is not shared yet: no need for its lock
  return copy;
}

}  // namespace baloot::user

namespace baloot::micros {

// Stands in the namespace of its type because nlohmann/json finds to_json by argument-dependent
// lookup; this is how list items are converted when listJson appends them.
void to_json(nlohmann::ordered_json& j, const UserDecoration& v) {
  j = nlohmann::ordered_json::object();
  j["Type"] = v.Type;
  j["ItemId"] = v.ItemId;
}

void to_json(nlohmann::ordered_json& j, const BadgePosition& v) {
  j = nlohmann::ordered_json::object();
  j["Position"] = v.Position;
  j["BadgeId"] = v.BadgeId;
  j["Level"] = v.Level;
}

}  // namespace baloot::micros
