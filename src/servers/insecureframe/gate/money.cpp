// Sends to one user and the money writes with their balance notices.
#include "log/gofmt.h"
#include "log/log.h"
#include "servers/common/common.h"
#include "servers/insecureframe/gate/Utils/utils.h"
#include "servers/insecureframe/gate/gate.h"
#include "servers/insecureframe/gate/internal.h"
#include "servers/micros/notification/proto/notification.h"
#include "servers/transaction/writemoney.h"

namespace baloot::insecureframe::gate {

namespace {

// Tells the partner wallet of a money change of `vrqUid`: the amount the
// database moved. The table has already taken the tax out of what it writes,
// so taking it off here again would charge it twice. Nothing moved, nothing
// is sent. The answer changes nothing here; a refusal is logged for the
// operators.
void tellWallet(std::int64_t userId, std::int64_t vrqUid, std::int64_t amount) {
  if (vrqUid == 0 || amount == 0) return;
  Utils::WalletReq req;
  Utils::WalletChange change;
  change.userId = vrqUid;
  change.type = amount < 0 ? Utils::WalletType_Deduct : Utils::WalletType_Add;
  change.goldCoins = amount < 0 ? -amount : amount;
  req.userWallets.push_back(change);
  const std::string body = Utils::Marshal(req);
  printLine(gofmt::Sprintf("WriteUserMoney wallet request %s goldCoins %d", body, change.goldCoins));
  const int code = Utils::PostData(body);
  if (code != Utils::WalletCode_Success) {
    log::Error("WriteUserMoney wallet failed,UserId[%d],VrqUid[%d],amount[%d],type[%d],code[%d]", userId, vrqUid,
               change.goldCoins, change.type, code);
  }
}

// The wallet follows the amount really moved; a failed write moved nothing.
void tellWalletMoved(std::int64_t userId, std::int64_t vrqUid, const transaction::ModifyAmountResult& r) {
  if (r.ok && r.modifyAmount != 0) tellWallet(userId, vrqUid, r.modifyAmount);
}

// What a return code means is the platform's business, so it decides
// nothing here; but a write the database refused is never silent.
void logRefused(const char* what, std::int64_t userId, std::int64_t vrqUid, std::int64_t amount,
                std::int64_t retCode) {
  if (retCode == 0) return;
  log::Error("%s refused,UserId[%d],VrqUid[%d],amount[%d],retCode[%d]", what, userId, vrqUid, amount, retCode);
}

// The partner account of a user without a logged-in client: the stored
// binding. None where his last login here was a partner login means his
// wallet misses this write: said at error level.
std::int64_t offlineVrqUid(const Gate& g, std::int64_t userId, std::int64_t amount) {
  const std::int64_t vrqUid = boundVrqUid(userId);
  if (vrqUid == 0) {
    if (const std::int64_t last = g.lastPartnerLogin(userId); last != 0) {
      log::Error("WriteUserMoney no partner binding,UserId[%d],VrqUid[%d],amount[%d]", userId, last, amount);
    }
  }
  return vrqUid;
}

void notifyBalance(Gate& g, std::int64_t userId, bool isChip) {
  g.threads().tasks->Post(
      [userId, isChip] { micros::notification::proto::AddNotification(userId, isChip ? 2 : 1, ""); });
}

// `userId` is the written user's: a newer login may clear the record
// meanwhile. `subject` is his client's index: he gets his news at once.
void broadcastScore(Gate& g, std::int64_t userId, const user::UserInfo& u, std::int32_t subject) {
  if (g.sink().GetGameID() == 0) return;
  printLine(gofmt::Sprintf("Frame_UserScoreChange userId=%d", userId));
  g.broadcastData("Frame_UserScoreChange", ScoreChangeText(userId, u.GetUserGold(), u.GetChip(), u.GetVrqGold()),
                  subject);
}

void storeBalance(user::UserInfo& u, bool isChip, std::int64_t balance) {
  if (isChip) {
    u.SetChip(balance);
  } else {
    u.SetUserGold(balance);
    u.SetVrqGold(balance);
  }
}

}  // namespace

std::string ScoreChangeText(std::int64_t userId, std::int64_t gold, std::int64_t chip, std::int64_t vrqGold) {
  nlohmann::ordered_json j;
  j["UserId"] = userId;
  j["Gold"] = gold;
  j["Chip"] = chip;
  j["VrqGold"] = vrqGold;
  return common::DumpJson(j);
}

namespace {

// The client a message to `userIndex` is written to; none for a robot
// (true: nothing to write) or when he has no client (false, and the sink
// hears of his exit).
std::pair<std::shared_ptr<client>, bool> recipient(std::int32_t userIndex, const std::string& msg) {
  auto g = Instance();
  if (!g) return {nullptr, false};
  auto c = g->getUser(userIndex);
  if (!c) {
    log::Debug("gate.SendMessage failed %d,%s", userIndex, msg);
    g->sink().OnUserExit(userIndex);
    return {nullptr, false};
  }
  if (c->IsRobot()) return {nullptr, true};
  return {std::move(c), true};
}

}  // namespace

bool SendMessage(std::int32_t userIndex, const std::string& msg, const std::string& data) {
  auto [c, ok] = recipient(userIndex, msg);
  if (c) c->WriteText(msg, message::Marshal(msg, data));
  return ok;
}

bool SendFrame(std::int32_t userIndex, const std::string& msg, std::string frame) {
  auto [c, ok] = recipient(userIndex, msg);
  if (c) c->WriteText(msg, std::move(frame));
  return ok;
}

MoneyResult WriteUserMoney(std::int64_t userId, std::int64_t amount, std::int64_t tax, std::int64_t status,
                           std::int64_t scoreType, const std::string& sourceName, bool isChip) {
  auto g = Instance();
  if (!g) return {};
  const std::int64_t gameId = g->sink().GetGameID();
  auto write = isChip ? transaction::WriteChipSync : transaction::WriteMoneySync;
  // A client still in its login may not have its partner account yet: until
  // it is logged in, the user is written as one who is gone.
  // The database first: the wallet hears only of a write that gave a row.
  auto c = g->getLoginedUserByUserID(userId);
  if (!c) {
    auto r = write(userId, gameId, amount, tax, status, scoreType, sourceName, "");
    if (r.ok) {
      // Gone players' partner accounts are told too: the stored binding.
      const std::int64_t vrqUid = offlineVrqUid(*g, userId, amount);
      logRefused("WriteUserMoney", userId, vrqUid, amount, r.retCode);
      tellWallet(userId, vrqUid, amount);
    }
    return r;
  }
  auto& u = *c->UserInfo();

  std::int64_t balance = 0;
  if (c->IsRobot()) {
    balance = std::max<std::int64_t>(0, (isChip ? u.GetChip() : u.GetUserGold()) + amount);
    storeBalance(u, isChip, balance);
    tellWallet(userId, u.GetVrqUid(), amount);
  } else {
    const std::int64_t vrqUid = u.GetVrqUid();
    auto r = write(userId, gameId, amount, tax, status, scoreType, sourceName, c->IP());
    if (!r.ok) {
      log::Release("WriteUserMoney failed,UserId[%d],amount[%d],retCode[%d]", userId, amount, r.retCode);
      return {.ok = false, .retCode = r.retCode, .delivery = r.delivery};
    }
    logRefused("WriteUserMoney", userId, vrqUid, amount, r.retCode);
    tellWallet(userId, vrqUid, amount);
    if (amount != 0) notifyBalance(*g, userId, isChip);
    balance = r.balance;
    storeBalance(u, isChip, balance);
  }
  broadcastScore(*g, userId, u, c->UserIndex());
  return {.ok = true, .balance = balance, .delivery = micros::common::Delivery::Answered};
}

std::int64_t WriteUserMoneyWithModifyAmount(std::int64_t userId, std::int64_t amount, std::int64_t tax,
                                            std::int64_t status, std::int64_t scoreType,
                                            const std::string& sourceName, bool isChip) {
  if (isChip) {
    log::Release("frame.WriteUserMoneyWithModifyAmount not support chip room");
    return 0;
  }
  auto g = Instance();
  if (!g) return 0;
  const std::int64_t gameId = g->sink().GetGameID();
  auto c = g->getLoginedUserByUserID(userId);
  if (!c) {
    auto r = transaction::WriteMoneySyncWithModifyAmount(userId, gameId, amount, tax, status, scoreType, sourceName,
                                                         "");
    if (r.ok) {
      const std::int64_t vrqUid = offlineVrqUid(*g, userId, amount);
      logRefused("WriteUserMoneyWithModifyAmount", userId, vrqUid, amount, r.retCode);
      tellWalletMoved(userId, vrqUid, r);
    }
    return r.modifyAmount;
  }
  auto& u = *c->UserInfo();
  if (c->IsRobot()) {
    const std::int64_t gold = u.GetUserGold();
    if (amount + gold < 0) amount = -gold;
    u.SetUserGold(gold + amount);
    return amount;
  }
  const std::int64_t vrqUid = u.GetVrqUid();
  auto r = transaction::WriteMoneySyncWithModifyAmount(userId, gameId, amount, tax, status, scoreType, sourceName,
                                                       c->IP());
  if (r.ok) logRefused("WriteUserMoneyWithModifyAmount", userId, vrqUid, amount, r.retCode);
  tellWalletMoved(userId, vrqUid, r);
  if (amount != 0) notifyBalance(*g, userId, false);
  // A failed write reports no balance: keep the one we know.
  if (r.ok) storeBalance(u, false, r.balance);
  broadcastScore(*g, userId, u, c->UserIndex());
  return r.modifyAmount;
}

}  // namespace baloot::insecureframe::gate
