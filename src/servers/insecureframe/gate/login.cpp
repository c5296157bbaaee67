// The login flows of a client and its login token.
#include <uuid/uuid.h>

#include <charconv>
#include <cstdio>

#include "log/gofmt.h"
#include "log/log.h"
#include "redis/redis.h"
#include "servers/common/common.h"
#include "servers/coreservice/client/client.h"
#include "servers/insecureframe/gate/Utils/utils.h"
#include "servers/insecureframe/gate/client.h"
#include "servers/insecureframe/gate/gate.h"
#include "servers/insecureframe/gate/internal.h"
#include "servers/micros/badgeservice/proto/badgeservice.h"
#include "servers/micros/dotservice/proto/dotservice.h"
#include "servers/micros/remotemessage/proto/remotemessage.h"
#include "servers/micros/userlabel/proto/userlabel.h"
#include "servers/micros/userservices/proto/userservices.h"
#include "servers/transaction/changeface.h"
#include "servers/transaction/checkuserpassword.h"
#include "servers/transaction/trans_changenickname.h"
#include "servers/transaction/trans_getmyinfo.h"
#include "servers/transaction/trans_login.h"
#include "servers/transaction/trans_setgamestatus.h"

namespace baloot::insecureframe::gate {

namespace {

namespace userservices = micros::userservices::proto;
namespace core = coreservice::client;

// Fixed partner balances that do not come from the wallet: the first two go into the record at a
// password or token login, the third into the score change that refreshGold broadcasts.
// loginByIMei uses the wallet's own figure instead.
constexpr std::int64_t kPasswordVrqGold = 9000000;
constexpr std::int64_t kTokenVrqGold = 20000;
constexpr std::int64_t kRefreshVrqGold = 300000;

// The token login's request.
struct sectionLogin_in {
  std::int64_t UserId = 0;
  std::string Token;  // never logged
  std::int64_t PartnerId = 0;
  std::int64_t VersionCode = 0;
  // What the sender claims; loginByToken sets it to 0 unless it equals the account bound to the
  // token.
  std::int64_t VrqUid = 0;
  std::string VrqFaceId;
  std::string VrqName;
  std::int64_t VrqGold = 0;  // read and not used
  template <class V>
  void Fields(V& v) {
    v("UserId", UserId);
    v("Token", Token);
    v("PartnerId", PartnerId);
    v("VersionCode", VersionCode);
    v("VrqUid", VrqUid);
    v("VrqFaceId", VrqFaceId);
    v("VrqName", VrqName);
    v("VrqGold", VrqGold);
  }
};

// Whole seconds, with the remainder dropped: 1999 ms gives 1.
std::int64_t unixSeconds(std::int64_t ms) { return ms / 1000; }

// The device request as it may be shown: without the device ids and the
// message token, escaped and cut.
std::string safeDeviceRequest(const std::string& data) {
  // Parsing without exceptions: bad JSON comes back as a discarded value. Such text, or JSON that
  // is not an object, is shown by its size alone, because its fields cannot be picked out.
  nlohmann::ordered_json j = nlohmann::ordered_json::parse(data, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return gofmt::Sprintf("<%d bytes>", data.size());
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  for (auto it = j.begin(); it != j.end(); ++it) {
    std::string k = it.key();
    // Keys are compared in lower case, so "IMei" and "imei" are both left out, while the kept keys
    // retain their own spelling.
    for (auto& ch : k) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    if (k == "imei" || k == "deviceid" || k == "messagetoken") continue;
    out[it.key()] = it.value();
  }
  return log::Escape(common::DumpJson(out));
}

// The entire text must be one number: "12" gives 12, while "12x", "+12", an empty string and a
// value beyond 64 bits give 0 with ok set to false. Callers that pass no ok cannot tell these from
// a real 0.
std::int64_t parseInt(const std::string& s, bool* ok = nullptr) {
  std::int64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  const bool good = ec == std::errc() && p == s.data() + s.size() && !s.empty();
  if (ok) *ok = good;
  return good ? v : 0;
}

// Makes a token for `userId`, stores it with the partner account bound to
// it and gives it; empty when nothing could be made.
std::string storeSection(std::int64_t userId, std::int64_t vrqUid) {
  uuid_t id;
  uuid_generate_random(id);
  // The text form of a UUID is 36 characters plus the closing null.
  char text[37];
  uuid_unparse_lower(id, text);
  std::string token(text);
  // The new token overwrites the user's previous one, which from then on fails checkSection. Both
  // keys get the same lifetime, and a login without a partner account stores "0" as its binding.
  redis::String_SetEx(SectionKey(userId), token, EXPIRE_TIME);
  redis::String_SetEx(SectionVrqKey(userId), std::to_string(vrqUid), EXPIRE_TIME);
  return token;
}

// The account fields that every login copies from its platform answer.
struct Profile {
  // The login flows fill this struct by position. Many neighbours share a type, so a field moved
  // or inserted here shifts values into the wrong place without a compile error unless each
  // initialiser list is changed as well.
  std::int64_t gold = 0;
  std::int64_t bank = 0;
  std::string nickName;
  std::int64_t faceId = 0;
  std::int64_t sex = 0;
  std::string faceUrl;
  std::string userWords;
  std::int64_t teacher = 0;
  std::int64_t higherUserId = 0;
  std::int64_t grade = 0;
  std::int64_t chip = 0;
  std::int64_t chipBank = 0;
  std::string currency;
  std::int64_t currencyIsModify = 0;
  std::string utmSource;
  std::int64_t charm = 0;
  std::int64_t partnerId = 0;
  std::int64_t versionCode = 0;
};

// Overwrites the record's account fields from one login answer. User id, partner account and
// session token are not part of it; the caller sets those. Anything that should replace an
// answer's value must be set after this call.
void fillProfile(user::UserInfo& u, const Profile& p, std::int64_t logonTime) {
  u.SetUserGold(p.gold);
  u.SetUserBankamount(p.bank);
  u.SetUserNickName(p.nickName);
  u.SetUserFaceId(p.faceId);
  u.SetUserSex(p.sex);
  u.SetUserFaceUrl(p.faceUrl);
  u.SetUserWords(p.userWords);
  u.SetLogonTime(logonTime);
  u.SetUserTeacher(p.teacher);
  u.SetHigherUserID(p.higherUserId);
  u.SetGrade(p.grade);
  u.SetChip(p.chip);
  u.SetChipBank(p.chipBank);
  u.SetCurrency(p.currency);
  u.SetCurrencyIsModify(p.currencyIsModify);
  u.SetUTMSource(p.utmSource);
  u.SetUserCharm(p.charm);
  u.SetPartnerId(p.partnerId);
  u.SetVersionCode(p.versionCode);
}

}  // namespace

void printLine(const std::string& text) {
  std::printf("%s\n", text.c_str());
  // Flushed per line, so the text appears at once even when standard output is a pipe or a file.
  std::fflush(stdout);
}

// A missing or malformed value parses to 0, the same as a token bound to no partner account.
std::int64_t tokenVrqUid(std::int64_t userId) { return parseInt(redis::String_Get(SectionVrqKey(userId)).Value); }

std::int64_t boundVrqUid(std::int64_t userId) {
  auto bound = redis::String_Get(PartnerBindingKey(userId));
  // Any stored text decides the result, and the token's account is consulted only when there is
  // none. With binding "55" and token account 77 the answer is 55.
  if (!bound.Value.empty()) return parseInt(bound.Value);
  return tokenVrqUid(userId);
}

void storePartnerBinding(std::int64_t userId, std::int64_t vrqUid) {
  if (vrqUid == 0) {
    // Deleting instead of storing 0 keeps an earlier partner login from being found; boundVrqUid
    // then falls back to the account of the current token.
    redis::Key_Del(PartnerBindingKey(userId));
  } else {
    redis::String_SetEx(PartnerBindingKey(userId), std::to_string(vrqUid), PARTNER_BINDING_EXPIRE_TIME);
  }
}

// Reads the user id from the record, so SetUserId must come before this call; with an id of 0 or
// less nothing is stored and the token is empty.
std::string client::genSection(std::int64_t vrqUid) {
  const std::int64_t userId = userInfo_->GetUserId();
  if (userId <= 0) {
    log::Debug("client.genSection UserId = %d", userId);
    return "";
  }
  return storeSection(userId, vrqUid);
}

bool client::checkSection(std::int64_t userID, const std::string& token) {
  if (token.empty()) return false;
  auto stored = redis::String_Get(SectionKey(userID));
  if (!stored.Ok) {
    log::Release("redis error");
    return false;
  }
  if (stored.Value != token) return false;
  // Each successful check starts the lifetime anew: a token used after 1700 of its 1800 seconds
  // lasts another 1800 from then. A wrong token returned above and renews nothing.
  redis::String_SetEx(SectionKey(userID), token, EXPIRE_TIME);
  auto vrq = redis::String_Get(SectionVrqKey(userID));
  // The partner account is renewed alongside, or it would expire before the token it belongs to. A
  // missing one is not recreated and reads as 0.
  if (vrq.Ok && !vrq.Value.empty()) redis::String_SetEx(SectionVrqKey(userID), vrq.Value, EXPIRE_TIME);
  return true;
}

// Password login: checks the password, fills the record from the answer, makes a token and goes on
// to onLoginSuccess. It calls the database on the calling thread.
void client::Login(const std::string& msg, const std::string& data) {
  setLoginTime();
  transaction::checkUserPassword_in req;
  if (!message::DecodeRecord(data, req)) {
    onLoginFailed("login Unmarshal data failed");
    return;
  }
  auto t = transaction::NewCheckUserPassword();
  t.IN = req;
  t.DoAction();
  // State tells whether the call itself worked and RetCode 1 that the password was accepted; both
  // are needed.
  if (!t.State || t.Out.RetCode != 1) {
    onLoginFailed("CheckUserPassword DoAction fail");
    return;
  }
  const auto& o = t.Out;
  auto& u = *userInfo_;
  // Partner id 0 means no partner account. It also makes onLoginSuccess remove the binding left by
  // an earlier partner login, except for robots.
  u.SetVrqAccount(user::VrqAccount{0, "", "", kPasswordVrqGold});
  u.SetUserId(req.UserID);
  fillProfile(u,
              Profile{o.Amount, o.Bank, o.NickName, o.FaceID, o.Sex, o.FaceUrl, o.UserWords, o.TeacherID,
                      o.HigherUserID, o.Grade, o.ChipAmount, o.ChipBank, o.Currency, o.CurrencyIsModify, o.UTMSource,
                      o.Charm, req.PartnerId, req.Version},
              unixSeconds(loginTimeMs_.load()));
  // Comes after SetUserId because genSection builds its keys from the id in the record.
  u.SetUserSession(genSection(0));
  onLoginSuccess(req.UserID, msg, o.Code, o.IsGuest, 0, false);
}

namespace {

// The face the device sent replaces the stored one, written in the background.
void keepDeviceFace(utils::Pool& tasks, user::UserInfo& u, const transaction::trans_login_in& req,
                    const transaction::trans_login_out& o) {
  // With no face sent, or the same one as stored, there is nothing to write.
  if (req.FaceUrl.empty() || req.FaceUrl == o.FaceUrl) return;
  u.SetUserFaceUrl(req.FaceUrl);
  // The values are copied into the task, since the request and the answer belong to a caller that
  // may have returned by the time it runs.
  tasks.Post([userId = o.UserID, sex = o.Sex, url = req.FaceUrl] {
    auto c = transaction::NewChangeFace();
    c.IN.UserID = userId;
    c.IN.Sex = sex;
    c.IN.FaceID = 0;
    c.IN.FaceUrl = url;
    c.DoAction();
  });
}

// A new account takes the nickname its device sent.
void keepDeviceNickName(utils::Pool& tasks, user::UserInfo& u, const transaction::trans_login_in& req,
                        const transaction::trans_login_out& o) {
  if (req.NickName.empty() || req.NickName == o.NickName) return;
  // The record changes at once, so the login answer already shows the new name while the database
  // write is still queued.
  u.SetUserNickName(req.NickName);
  tasks.Post([userId = o.UserID, nick = req.NickName] {
    auto c = transaction::NewTransChangeNickName();
    c.In.UserID = userId;
    c.In.NewNickName = nick;
    c.DoAction();
  });
}

// The login's analytics dot and user-label event, in the background.
void reportDeviceLogin(utils::Pool& tasks, const std::string& utm, const std::string& ip,
                       const transaction::trans_login_in& req, const transaction::trans_login_out& o) {
  tasks.Post([userId = o.UserID, utm] {
    micros::dotservice::proto::DotScope scope;
    scope.Scene = "登录";
    scope.Action = 2;
    scope.Extra = utm;
    micros::dotservice::proto::AddDot(userId, scope);
  });
  micros::userlabel::proto::Scope scope;
  scope.IPAddress = ip;
  scope.IMei = req.Deviceid;
  scope.UTMSource = utm;
  scope.IsRegister = o.IsRegister;
  scope.IsReturn = o.IsReturn;
  tasks.Post([userId = o.UserID, scope] { micros::userlabel::proto::TriggerEvent(userId, 1, scope); });
}

}  // namespace

// Device login: the partner account is looked up in the wallet first, then the login transaction
// finds or registers the user with that wallet balance, then the record, token and binding follow.
// Wallet, database and service calls are made on the calling thread.
void client::loginByIMei(const std::string& msg, const std::string& data) {
  setLoginTime();
  const std::string shown = safeDeviceRequest(data);
  printLine(shown);
  log::Debug("client.loginByIMei %s", shown);
  transaction::trans_login_in req;
  if (!message::DecodeRecord(data, req)) {
    onLoginFailed("loginByIMei Unmarshal data failed");
    return;
  }
  req.IpAddress = IP();
  // Done before the transaction and before keepDeviceNickName, so both work with the name as
  // ParseKeyword returned it.
  req.NickName = core::ParseKeyword(req.NickName);

  // The partner account comes from the wallet, never from the request alone.
  auto found = Utils::GetUserInfoData(req.VrqUid);
  if (found.data.empty()) {
    onLoginFailed("loginByIMei partner account not found");
    return;
  }
  const auto& partner = found.data.front();
  // Id, name and balance are taken from the wallet's answer; from the request only the id used for
  // the lookup counts.
  const user::VrqAccount vrq{partner.userId, "", partner.nickName, partner.goldCoins};

  auto t = transaction::NewTransLogin();
  t.In = req;
  t.DoAction(vrq.VrqGold);
  // A row cut short before its user id reads as success with user 0: not a login.
  if (!t.State || t.Out.RetCode != 1 || t.Out.UserID <= 0) {
    if (t.Out.RetCode != 13) log::Release("loginByIMei DoAction fail RetCode = %d", t.Out.RetCode);
    // The sender gets "13" for each of these failures, whatever RetCode was; the actual code goes
    // to the log unless it is 13 itself.
    onLoginFailed("13");
    return;
  }
  auto& o = t.Out;
  // Cleared before fillProfile copies the answer, so the record starts without chips, chip bank or
  // automatic chip login.
  if (gate_->sink().GetChipRoom() == 1) {
    o.AutoLoginChip = 0;
    o.Chip = 0;
    o.ChipBank = 0;
  }
  log::Debug("client.loginByIMei [%d] logined", o.UserID);

  auto& u = *userInfo_;
  u.SetVrqAccount(vrq);
  u.SetUserId(o.UserID);
  fillProfile(u,
              Profile{vrq.VrqGold, o.Bank, o.NickName, o.FaceID, o.Sex, o.FaceUrl, o.UserWords, o.TeacherId,
                      o.HigherUserID, o.Grade, o.Chip, o.ChipBank, o.Currency, o.CurrencyIsModify, o.UTMSource,
                      o.Charm, req.PartnerID, req.Version},
              unixSeconds(loginTimeMs_.load()));
  u.SetUserPayAmount(o.PayAmount);
  u.SetAutoLoginChip(o.AutoLoginChip);
  // Binds the wallet's partner id to the new token; a later loginByToken compares its request with
  // this value.
  u.SetUserSession(genSection(vrq.VrqUid));

  utils::Pool* tasks = gate_->threads().tasks;
  // After fillProfile, which would otherwise put the stored face back over the device's.
  keepDeviceFace(*tasks, u, req, o);

  u.SetUserGold(vrq.VrqGold);
  t.ChangeCoin(vrq.VrqGold, o.UserID);

  if (o.IsRegister) {
    keepDeviceNickName(*tasks, u, req, o);
    auto [source, content] = t.UTMInsert();
    if (!source.empty()) u.SetUTMSource(source);
    if (source == "agentinvite") {
      bool ok = false;
      const std::int64_t inviter = parseInt(content, &ok);
      // Unreadable content is logged and leaves inviter at 0; the record names an inviter only
      // when bindAgent confirms the binding.
      if (!ok) log::Error("loginByIMei UTM content error %v", log::Escape(content));
      if (bindAgent(o.UserID, inviter, IP())) u.SetHigherUserID(inviter);
    }
  }

  // Comes after the registration branch, so the report carries the UTM source that branch may just
  // have set.
  reportDeviceLogin(*tasks, u.GetUTMSource(), IP(), req, o);

  onLoginSuccess(o.UserID, msg, o.Code, o.IsGuest, o.ChipSend, o.IsRegister);
  log::Debug("client.loginByIMei [%d] loginSuccess", o.UserID);

  if (!req.MessageToken.empty()) {
    // Integer division drops the remainder: a PartnerID of 30001 gives 30001 / 10000 - 1 = 2.
    micros::remotemessage::proto::SetUserToken(o.UserID, req.PartnerID / 10000 - 1, req.MessageToken);
  }
  if (o.IsReturn) {
    // The delayed task carries just the user id, so it keeps neither this client nor the gate
    // alive.
    gate_->later(gate_->settings().returnAwardDelay, [userId = o.UserID] { core::GiftReturnAward(userId); });
  }
}

bool client::bindAgent(std::int64_t userId, std::int64_t higherUserId, const std::string& ipAddress) {
  auto resp = core::AgentBind(userId, higherUserId, ipAddress);
  core::AgentBindAnswer answer;
  // There are two codes: the outer one says whether Data holds an answer worth decoding, the one
  // inside that answer decides the result.
  if (resp.RetCode == 1) {
    if (auto a = core::DecodeAgentBind(resp.Data)) {
      answer = *a;
    } else {
      log::Error("client.bindAgent unmarshal err %v", "not an agent binding answer");
    }
  }
  log::Debug("client.bindAgent userId=%d higherUserId=%d ipAddress=%s resp.Data=%+v", userId, higherUserId, ipAddress,
             log::Escape(resp.Data));
  return answer.RetCode == 1;
}

void client::loginByToken(const std::string& msg, const std::string& data) {
  sectionLogin_in req;
  std::string err;
  // The outcome is kept for later so that the partner fields are printed for a failed decode too;
  // they may then still hold their defaults.
  const bool decoded = message::DecodeRecord(data, req, &err);
  printLine(gofmt::Sprintf("loginByToken VrqUid=%d VrqName=%s VrqFaceId=%s", req.VrqUid, log::Escape(req.VrqName),
                           log::Escape(req.VrqFaceId)));
  if (!decoded) {
    // The reason goes back to its sender; the log keeps the error only.
    onLoginFailed(gofmt::Sprintf("send session login return Marshal failed err=%v,data = %v", err, data),
                  gofmt::Sprintf("send session login return Marshal failed err=%v", err));
    return;
  }
  if (req.UserId == 0) {
    log::Release("client.loginByToken section.UserId == 0");
    return;
  }
  // Must pass before the token's partner account is read, since it proves that the sender holds
  // the user's current token.
  if (!checkSection(req.UserId, req.Token)) {
    onLoginFailed("登录已超时，请重新登录");
    return;
  }
  // A partner account is used only when it is the one bound to the token.
  user::VrqAccount vrq{req.VrqUid, req.VrqFaceId, req.VrqName, kTokenVrqGold};
  // Example: the token is bound to 55. A request naming 55 keeps it; one naming 77 goes on as a
  // login without a partner account instead of failing.
  if (vrq.VrqUid != tokenVrqUid(req.UserId)) vrq.VrqUid = 0;
  doLoginByToken(req.UserId, req.Token, msg, req.PartnerId, req.VersionCode, vrq);
}

// The common part of loginByToken and forceLogin. It does not check the token; the caller has done
// so or obtained it itself. The token is kept as the session, so no new one is made here.
void client::doLoginByToken(std::int64_t userId, const std::string& token, const std::string& msg,
                            std::int64_t partnerId, std::int64_t versionCode, const user::VrqAccount& vrq) {
  auto& u = *userInfo_;
  // The partner account is in place before the user id shows the record as
  // this user's.
  user::VrqAccount account = vrq;
  // Replaces whatever balance the caller passed in.
  account.VrqGold = kTokenVrqGold;
  u.SetVrqAccount(account);
  // Set before the profile is read, so the record names the user even when that read fails;
  // LoginAUser relies on this.
  u.SetUserId(userId);
  u.SetUserSession(token);
  auto t = transaction::NewTransGetMyInfo();
  t.In.UserID = userId;
  t.DoAction();
  if (!t.State) {
    onLoginFailed("登录失败，获取个人信息失败");
    return;
  }
  const auto& o = t.Out;
  printLine(gofmt::Sprintf("doLoginByToken VrqUid=%d VrqName=%s VrqFaceId=%s VrqGold=%d", account.VrqUid,
                           log::Escape(account.VrqName), log::Escape(account.VrqFaceId), account.VrqGold));
  // Partner id and version come from the caller, not from the stored profile; forceLogin passes 0
  // for both.
  fillProfile(u,
              Profile{o.Amount, o.Bank, o.NickName, o.FaceID, o.Sex, o.FaceUrl, o.UserWords, o.TeacherId,
                      o.HigherUserID, o.Grade, o.ChipAmount, o.ChipBank, o.Currency, o.CurrencyIsModify, o.UTMSource,
                      o.Charm, partnerId, versionCode},
              unixSeconds(loginTimeMs_.load()));
  u.SetUserPayAmount(o.PayMoney);
  onLoginSuccess(userId, msg, o.Code, o.IsGuest, 0, false);
}

// Logs a user in without a request: there is no token to compare, so the stored one is adopted as
// it is.
void client::forceLogin(std::int64_t userId) {
  auto stored = redis::String_Get(SectionKey(userId));
  // The user's partner account moves his money, also once his token is gone.
  user::VrqAccount vrq;
  if (stored.Ok) vrq.VrqUid = boundVrqUid(userId);
  // Reusing the stored token keeps it valid for whoever already holds it; making a new one would
  // overwrite it. storeSection runs only when the read gave no token.
  const std::string token = stored.Ok ? stored.Value : storeSection(userId, 0);
  doLoginByToken(userId, token, "loginByToken", 0, 0, vrq);
}

// The last stage of every login flow. The slow reads and the building of the answer happen first,
// outside the gate's locks; the short commit then queues the answer and marks the client logged
// in, and the gate logs out the user's other clients.
void client::onLoginSuccess(std::int64_t userId, const std::string& msg, std::int64_t code, std::int64_t isGuest,
                            std::int64_t chipSend, bool isRegister) {
  auto& u = *userInfo_;
  // Taken now: a newer login may clear the record once this one committed.
  const std::int64_t vrqUid = u.GetVrqUid();
  // Keeps the balance at login apart from the record, whose gold changes later, for example in
  // refreshGold.
  loginGold_.store(u.GetUserGold());
  u.SetUserStatus(user::UserStatus_Free);

  if (auto hot = userservices::GetUserInfo(userId)) {
    u.SetDecorations(hot->Decorations);
  } else {
    // Clears decorations left in the record when the service has none to give. The VIP level below
    // is treated differently: without an answer it stays as it was.
    u.SetDecorations(std::nullopt);
  }
  u.SetBadges(micros::badgeservice::proto::GetBadgeWearAndShow(userId));
  if (auto vip = userservices::GetUserVipInfo(userId)) u.SetUserVipLevel(vip->Level, vip->Point, vip->Expire);

  const auto level = userservices::GetUserLevel(userId);
  u.SetUserLevel(level.Level);
  u.SetUserExperience(level.Experience);

  if (!isRobot_ && !u.IsRobot()) {
    auto resp = core::CheckRedPoint(userId);
    auto tip = core::DecodeRedPoint(resp.Data);
    if (!tip) log::Error("checkRedPoint unmarshal data failed %v", "not a red-point answer");
    // An answer that cannot be decoded counts as no tip, so it does not stop the login.
    u.SetMailVipTip(tip.value_or(false));
  }
  if (u.GetCurrency().empty()) u.SetCurrency("SAR");

  // Built after the setters above because it is read from the record; a field set later would be
  // missing from the login answer.
  nlohmann::ordered_json reply = u.GetUserInfo_Login(code, isGuest, chipSend, level.LoginAward, level.IsWhite, isRegister);
  GateSink& sink = gate_->sink();
  nlohmann::ordered_json kind;
  kind["IsChipRoom"] = sink.IsChipRoom();
  kind["IsLadderRoom"] = sink.IsLadderRoom();
  const std::int64_t gameId = sink.GetGameID();
  const std::string room = sink.GetRoomName();
  const bool isChip = sink.IsChipRoom();
  // Turned into text here so that the commit, which runs under the locks, has only finished
  // strings to queue.
  const std::string replyText = common::DumpJson(reply);
  const std::string kindText = common::DumpJson(kind);
  if (!isRobot_ && !u.IsRobot()) {
    // The binding outlives the token: a settlement after a long absence
    // still reaches the partner wallet. Stored before the answer, so that a
    // client that leaves at once is not settled before its binding exists.
    storePartnerBinding(userId, vrqUid);
    gate_->notePartnerLogin(userId, vrqUid);
  }
  // Runs under the gate's login lock, as one step with the logging out of
  // the user's other clients: a client once logged out, or whose record no
  // longer names this user, never takes the user back. The registry's write
  // lock held around it keeps broadcasts behind the answer.
  auto commit = [&] {
    if (loggedOut_.load() || u.GetUserId() != userId) return false;
    logined_.store(true);
    // The login answer goes first and the room kind second; both are queued before a broadcast can
    // reach this client.
    WriteMsg(message::BaseMsg{msg, replyText});
    WriteMsg(message::BaseMsg{"isChipRoom", kindText});
    // Posted from inside the commit, so a refused login writes no status. The database and friend
    // service calls run later, away from the gate's locks, on copied values.
    statusWrites_.Post([userId, gameId, room, isChip] {
      transaction::Trans_SetGameStatus(userId, gameId, 1, room, isChip);
      core::FriendSetUserStatus(userId, 1, room);
    });
    return true;
  };
  // Also false for a user id of 0 or less, in which case commit is not run at all.
  if (!gate_->userLogined(userIndex_, userId, commit)) {
    log::Debug("client.onLoginSuccess [%d] user %d taken by a newer login", userIndex_, userId);
    onLoginFailed("login taken over by a newer login");
    return;
  }
}

// The reason goes to the client; logText replaces it in the log when the reason holds something
// that should not be written there, such as the raw request.
void client::onLoginFailed(const std::string& reason, const std::string& logText) {
  log::Release("client.onLoginFailed %s", logText.empty() ? reason : logText);
  WriteMsg(message::BaseMsg{"login_failed", reason});
  // The delay leaves time for the failure message to go out before the exit. The task holds a
  // reference to the client, so it still exists when the timer fires.
  gate_->later(gate_->settings().failCloseDelay, [self = shared_from_this()] { self->onMainExit("login failed"); });
}

// Reloads gold and chips from the database into the record and tells the logged-in clients. It
// waits for the database, so RecvChannelData posts it to the tasks pool.
void client::refreshGold() {
  auto& u = *userInfo_;
  const std::int64_t userId = u.GetUserId();
  // A client that has not logged in yet has no user to reload; this also ends a channel message
  // whose user id was 0 and matched such a client.
  if (userId == 0) {
    log::Debug("user.refreshGold userId = 0");
    return;
  }
  auto t = transaction::NewTransGetMyInfo();
  t.In.UserID = userId;
  t.DoAction();
  if (!t.State) {
    log::Debug("client.refreshGold failed");
    return;
  }
  // On a server whose game id is 0 the record keeps its old balances and nothing is broadcast.
  if (gate_->sink().GetGameID() == 0) return;
  u.SetUserGold(t.Out.Amount);
  u.SetChip(t.Out.ChipAmount);
  printLine(gofmt::Sprintf("refreshGold userId=%d gold=%d chip=%d", userId, t.Out.Amount, t.Out.ChipAmount));
  // Passing this client as the subject lets its own connection get the change at once, while
  // others may get it a little later. The partner gold in the message is the fixed value, not a
  // wallet balance.
  gate_->broadcastData("Frame_UserScoreChange", ScoreChangeText(userId, t.Out.Amount, t.Out.ChipAmount, kRefreshVrqGold),
                       userIndex_);
}

}  // namespace baloot::insecureframe::gate
