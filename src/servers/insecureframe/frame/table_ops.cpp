// The operations a table offers its game logic: lookups, sends, start and
// end of a game, kicks, money writes, bet records with their notices, and
// the private-room calls. Platform calls whose answer nobody waits for run
// on the tasks pool with copied arguments; money writes, AddExperience,
// SetWinners, GetRoomType and GetFeeAndPrize wait on the worker.
#include <cstdlib>

#include <nlohmann/json.hpp>

#include "log/log.h"
#include "servers/common/common.h"
#include "servers/coreservice/client/client.h"
#include "servers/insecureframe/frame/table.h"
#include "servers/insecureframe/message/basemsg.h"
#include "servers/micros/activityservice/proto/activityservice.h"
#include "servers/micros/notification/proto/notification.h"
#include "servers/micros/privateroom/proto/privateroom.h"
#include "servers/micros/task/proto/task.h"
#include "servers/micros/userservices/proto/userservices.h"
#include "servers/transaction/trans_write_bet_record.h"
#include "servers/transaction/writebetrecordsetcount.h"
#include "servers/user/const.h"

namespace baloot::insecureframe::frame {

namespace {

// The ids writeBetRecordWithPlayTime hands to DoTaskAction. earn carries the net win, fire the
// stake and betWin the gross win, while wingame and playgame each carry a count of 1.
constexpr std::int64_t TaskAction_earn = 2;
constexpr std::int64_t TaskAction_wingame = 3;
constexpr std::int64_t TaskAction_fire = 5;
constexpr std::int64_t TaskAction_playgame = 12;
constexpr std::int64_t TaskAction_betWin = 33;
constexpr std::int64_t Notification_Gold = 1;

}  // namespace

// ---- Lookups ----

UserPtr ThreadsafeTable::GetPlayer(std::int32_t userIndex) {
  // The seat is checked first, so a watcher or a user from another table yields null even when the
  // gate knows him. The host's offline users are the fallback, which keeps a seated player
  // resolvable when the gate no longer has his index.
  assertOnWorker("ThreadsafeTable.GetPlayer");
  if (userIndex == -1 || chairOfLocked(userIndex) < 0) return nullptr;
  if (auto usr = gate_->GetUserInfo(userIndex)) return usr;
  auto h = host();
  return h ? h->getOfflineUser(userIndex) : nullptr;
}

// The flag is true for a seated player and false for a watcher. A stranger also gets false, so a
// caller tells him from a watcher by the null pointer; a watcher unknown to the gate looks the
// same as a stranger.
std::pair<UserPtr, bool> ThreadsafeTable::GetUser(std::int32_t userIndex) {
  assertOnWorker("ThreadsafeTable.GetUser");
  if (auto usr = GetPlayer(userIndex)) return {usr, true};
  if (findWatcher(userIndex) != nullptr) return {gate_->GetUserInfo(userIndex), false};
  return {nullptr, false};
}

// More than a lookup: a chair whose holder can no longer be resolved is freed on the way. Code
// that calls this while walking users_ must expect that entry to turn into -1.
UserPtr ThreadsafeTable::GetUserByChair(int chairId) {
  assertOnWorker("ThreadsafeTable.GetUserByChair");
  const int n = static_cast<int>(users_.size());
  if (chairId < 0 || chairId >= n) {
    log::Debug("ThreadsafeTable.GetUserByChair %d not in %d", chairId, n);
    return nullptr;
  }
  const std::int32_t ui = users_[static_cast<std::size_t>(chairId)];
  if (ui == -1) return nullptr;
  auto usr = GetPlayer(ui);
  if (!usr) {
    log::Debug("ThreadsafeTable.GetUserByChair chair %d  user not exist", chairId);
    // Neither the gate nor the host's offline users know this index, so the chair would stay taken
    // by nobody. Once it is -1, later calls take the quiet empty-chair path above.
    setChair(chairId, -1);
  }
  return usr;
}

// Searches the chairs alone, while GetUserByUserId asks the gate and needs no seat here. It
// resolves through GetPlayer rather than GetUserByChair, so the loop frees no chair while it runs
// over users_.
UserPtr ThreadsafeTable::GetPlayerByUserId(std::int64_t userId) {
  assertOnWorker("ThreadsafeTable.GetPlayerByUserId");
  for (auto ui : users_) {
    if (ui == -1) continue;
    auto usr = GetPlayer(ui);
    if (usr && usr->GetUserId() == userId) return usr;
  }
  return nullptr;
}

UserPtr ThreadsafeTable::GetUserByUserId(std::int64_t userId) {
  assertOnWorker("ThreadsafeTable.GetUserByUserId");
  return gate_->GetUserByUserId(userId);
}

// The room's kind picks the purse: chips in a chip room, gold elsewhere. A null user gives 0,
// which a caller can't tell from an empty purse.
std::int64_t ThreadsafeTable::GetUserChipOrGoldByUser(const UserPtr& user) {
  assertOnWorker("ThreadsafeTable.GetUserChipOrGoldByUser");
  if (!user) return 0;
  return gameChipRoom_ ? user->GetChip() : user->GetUserGold();
}

std::int64_t ThreadsafeTable::GetUserChipOrGold(std::int32_t userIndex) {
  assertOnWorker("ThreadsafeTable.GetUserChipOrGold");
  return GetUserChipOrGoldByUser(GetPlayer(userIndex));
}

// Goes to the gate, so the user needs no chair at this table; GetUserChipOrGold, in contrast,
// answers 0 for anyone not seated.
std::int64_t ThreadsafeTable::GetUserChipOrGoldByUserId(std::int64_t userId) {
  assertOnWorker("ThreadsafeTable.GetUserChipOrGoldByUserId");
  return GetUserChipOrGoldByUser(gate_->GetUserByUserId(userId));
}

// The result holds the watchers, not the seated players. A watcher the gate can't resolve is left
// out, so the list has no null entries.
std::vector<UserPtr> ThreadsafeTable::GetUserList() {
  assertOnWorker("ThreadsafeTable.GetUserList");
  std::vector<UserPtr> out;
  for (const auto& w : watchersSnapshot()) {
    if (auto usr = gate_->GetUserInfo(w.UserIndex)) out.push_back(std::move(usr));
  }
  return out;
}

// Has no worker assert, unlike the lookups above, and reads the chairs under the shared lock
// instead. It counts taken chairs without resolving their holders: users_ of {7, -1, 9} gives 2,
// even if 9 is offline.
int ThreadsafeTable::GetPlayerCount() {
  std::shared_lock lk(seatLock_);
  int n = 0;
  for (auto u : users_) n += u != -1 ? 1 : 0;
  return n;
}

bool ThreadsafeTable::IsPlaying() { return getTableStatus() == TableStatus_Playing; }
bool ThreadsafeTable::IsMultiSetPlaying() { return getMultiSetStatus() == MultiSetStatus_Playing; }

// The multi-set status is kept apart from tableStatus_: setting it neither starts nor ends a game,
// and StartGame and EndGame leave it alone. The exclusive lock is for readers that hold seatLock_
// shared.
void ThreadsafeTable::MultiSetStart() {
  assertOnWorker("ThreadsafeTable.MultiSetStart");
  std::unique_lock lk(seatLock_);
  multiSetStatus_ = MultiSetStatus_Playing;
}

void ThreadsafeTable::MultiSetEnd() {
  assertOnWorker("ThreadsafeTable.MultiSetEnd");
  std::unique_lock lk(seatLock_);
  multiSetStatus_ = MultiSetStatus_Free;
}

// ---- Sending ----

bool TableGate::SendFrame(std::int32_t userIndex, const std::string& msg, std::string frame) {
  // A frame that can't be parsed is not dropped: the message still goes out under its name, with
  // empty data.
  auto m = message::Unmarshal(frame);
  return SendMessage(userIndex, msg, m ? m->Data : std::string());
}

// An index of -1 means the whole table. Any other index must belong to a seated player or a
// watcher of this table; otherwise the message is logged and dropped, so the logic can't write to
// users elsewhere.
void ThreadsafeTable::SendGameData(std::int32_t userIndex, const std::string& msg, const std::string& data) {
  assertOnWorker("ThreadsafeTable.SendGameData");
  if (userIndex == -1) {
    if (msg == "CMD_TABLECHAT") chatRelayed_ = true;  // the logic accepted a chat
    broadcastData(msg, data);
    return;
  }
  if (chairOfLocked(userIndex) >= 0 || findWatcher(userIndex) != nullptr) {
    gate_->SendMessage(userIndex, msg, data);
    return;
  }
  log::Debug("ThreadsafeTable.SendGameData userIndex[%d][%s] not in table", userIndex, msg);
}

void ThreadsafeTable::SendGameDataToChair(int chairId, const std::string& msg, const std::string& data) {
  assertOnWorker("ThreadsafeTable.SendGameDataToChair");
  if (chairId == -1) {
    broadcastData(msg, data);
    return;
  }
  if (chairId < 0 || chairId >= static_cast<int>(users_.size())) {
    GetUserByChair(chairId);  // its line
    return;
  }
  const std::int32_t ui = users_[static_cast<std::size_t>(chairId)];
  // The lookup serves as the test that the chair has a resolvable holder. An empty chair gets
  // nothing, and a stale one is freed as a side effect.
  if (GetUserByChair(chairId)) sendData(ui, msg, data);
}

void ThreadsafeTable::BroadcastToWatcher(const std::string& msg, const std::string& data) {
  assertOnWorker("ThreadsafeTable.BroadcastToWatcher");
  for (const auto& w : watchersSnapshot()) sendData(w.UserIndex, msg, data);
}

void ThreadsafeTable::NotifySceneChanged(int chairId) {
  assertOnWorker("ThreadsafeTable.NotifySceneChanged");
  if (chairId == -1) {
    broadcastScene();
    return;
  }
  if (!sendGameScene(chairId)) log::Debug("ThreadsafeTable NotifySceneChanged chairId[%d] is empty", chairId);
}

// ---- Game start and end ----

void ThreadsafeTable::StartGame() {
  // Works from the Free status alone, so a second call during a game changes nothing. The players'
  // statuses and the table's own are set before broadcastScene, so the scene goes out after the
  // change to Playing.
  assertOnWorker("ThreadsafeTable.StartGame");
  if (tableStatus_ != TableStatus_Free) {
    log::Release("ThreadsafeTable.StartGame not free status");
    return;
  }
  {
    std::unique_lock lk(seatLock_);
    // playSeconds measures from this moment, so the play time in the bet records counts from the
    // latest start. It is written under the exclusive lock because playSeconds reads it under the
    // shared one.
    startTime_ = unixNow();
  }
  chatTaskCounted_.clear();  // a new match: each player's chat counts again
  auto h = host();
  std::vector<std::int64_t> started;
  for (auto ui : users_) {
    if (ui == -1) continue;
    // Asks the gate directly and not GetPlayer, so a seated user known only to the host's offline
    // users is passed over: his status stays as it is and he gains no friend potential below.
    auto usr = gate_->GetUserInfo(ui);
    if (!usr || !usr->IsPlayer()) continue;
    if (h) h->setUserStatus(ui, static_cast<int>(user::UserStatus_Play));
    started.push_back(usr->GetUserId());
  }
  {
    std::unique_lock lk(seatLock_);
    tableStatus_ = TableStatus_Playing;
  }
  broadcastScene();
  if (owner_ != 0) {
    // The room number is read here on the worker and copied into the task, so the platform call
    // needs nothing from the table when it runs.
    task([roomNo = getRoomNo()] { micros::privateroom::proto::SetRoomStatus(roomNo, PrivateRoomStatus_Playing); });
  }
  auto* g = game();
  const std::string memo = gofmt::Sprintf("play %s", g ? g->GetGameName() : std::string());
  task([started = std::move(started), memo] {
    // Visits each pair once and adds potential in both directions. Three players give the pairs
    // (0,1), (0,2) and (1,2), hence six calls; a lone player gives none.
    for (std::size_t i = 0; i < started.size(); ++i) {
      for (std::size_t j = i + 1; j < started.size(); ++j) {
        coreservice::client::FriendAddPotential(started[i], started[j], memo);
        coreservice::client::FriendAddPotential(started[j], started[i], memo);
      }
    }
  });
}

// Returns every gate-known player to Sit, except those already Ready, whose readiness is told to
// the logic again for the next game. The posted notices run after this method, so they find the
// table Free and a StartGame made from them is not refused.
void ThreadsafeTable::EndGame() {
  assertOnWorker("ThreadsafeTable.EndGame");
  if (tableStatus_ != TableStatus_Playing) {
    log::Debug("ThreadsafeTable.EndGame not playing status");
    return;
  }
  auto h = host();
  for (int c = 0; c < static_cast<int>(users_.size()); ++c) {
    const std::int32_t ui = users_[static_cast<std::size_t>(c)];
    if (ui == -1) continue;
    auto usr = gate_->GetUserInfo(ui);
    if (!usr) continue;
    if (usr->GetUserStatus() == user::UserStatus_Ready) {
      // Heard again once the current call into the logic has returned.
      Post([this, ui, c] { tableSink_->OnUserReady(ui, c); });
    } else if (h) {
      h->setUserStatus(ui, static_cast<int>(user::UserStatus_Sit));
    }
  }
  {
    std::unique_lock lk(seatLock_);
    tableStatus_ = TableStatus_Free;
  }
  // GetPlayer falls back on these offline users, so they are removed after the loop over the
  // chairs and the change to Free, not before.
  if (h) h->removeOfflineByTableId(tableId_);
  broadcastData("Table_GameEnd", "");
  if (owner_ != 0) {
    task([roomNo = getRoomNo()] { micros::privateroom::proto::SetRoomStatus(roomNo, PrivateRoomStatus_Ended); });
  }
}

// Ends the game for one chair while tableStatus_ stays as it is. With his status back at Sit, the
// player no longer counts as playing, so an unforced KickUserByChair is no longer refused.
void ThreadsafeTable::SetUserEndGame(int chairId) {
  assertOnWorker("ThreadsafeTable.SetUserEndGame");
  LogWithTableId(gofmt::Sprintf("SetUserEndGame %d", chairId));
  auto usr = GetUserByChair(chairId);
  if (!usr) {
    log::Debug("ThreadsafeTable.SetUserEndGame chair %d not exist", chairId);
    return;
  }
  auto h = host();
  if (!h) return;
  h->setUserStatus(users_[static_cast<std::size_t>(chairId)], static_cast<int>(user::UserStatus_Sit));
  // The host and the user are captured by value, so the task doesn't go back to the chair, which
  // may have changed hands by the time it runs.
  task([h, usr] { h->removeOfflineUser(usr->GetUserId(), usr); });
}

// ---- Kicks and the table's end ----

bool ThreadsafeTable::KickUser(std::int32_t userIndex, bool force) {
  assertOnWorker("ThreadsafeTable.KickUser");
  const int chair = chairOfLocked(userIndex);
  if (chair < 0) return false;
  return KickUserByChair(chair, force);
}

// True means the kick was accepted and queued, not that the chair is already empty. Logic that
// needs the free chair must wait until its current call has returned.
bool ThreadsafeTable::KickUserByChair(int chairId, bool force) {
  assertOnWorker("ThreadsafeTable.KickUserByChair");
  auto usr = GetUserByChair(chairId);
  if (!usr) return false;
  if (!force && usr->GetUserStatus() == user::UserStatus_Play) {
    log::Debug("ThreadsafeTable.KickUserByChair user is playing");
    return false;
  }
  // The logic's kick runs after its current call, never nested in it; it
  // acts only when the same user still holds that chair.
  const std::int32_t ui = users_[static_cast<std::size_t>(chairId)];
  Post([this, chairId, ui, force] {
    // The chair number is checked against the size again because users_ may have changed between
    // the post and this run.
    if (chairId < static_cast<int>(users_.size()) && users_[static_cast<std::size_t>(chairId)] == ui) {
      unseat(chairId, force);
    }
  });
  return true;
}

// Does the actual removal for a kick. The playing test is repeated here because a game may have
// started since KickUserByChair queued the work; an unforced kick then fails and the player keeps
// his chair.
bool ThreadsafeTable::unseat(int chairId, bool force) {
  assertOnWorker("ThreadsafeTable.unseat");
  auto usr = GetUserByChair(chairId);
  if (!usr) return false;
  if (!force && usr->GetUserStatus() == user::UserStatus_Play) {
    log::Debug("ThreadsafeTable.KickUserByChair user is playing");
    return false;
  }
  // Read before RemoveUser_safe gives up the chair, since the forced kick below still needs the
  // index. Without force the gate is not asked to kick the user.
  const std::int32_t ui = users_[static_cast<std::size_t>(chairId)];
  RemoveUser_safe(ui, !usr->IsRobot(), false);
  if (force) gate_->KickUser(ui);
  return true;
}

void ThreadsafeTable::Dismiss() {
  assertOnWorker("ThreadsafeTable.Dismiss");
  dismiss_safe();
}

// Hands the removal to the tasks pool by table id, so the table still exists when this returns and
// the caller may finish its work. Without a host it does nothing.
void ThreadsafeTable::CloseTable() {
  assertOnWorker("ThreadsafeTable.CloseTable");
  auto h = host();
  if (h) task([h, id = tableId_] { h->removeTable(id); });
}

// ---- Money ----

namespace {
// Gives each game its own range of score types: type 7 in game 12 becomes 7 + 12 * 100 = 1207.
// Types from 100 up are taken as complete and pass unchanged, as does any type when the game id is
// 0.
int withGameOffset(int scoreType, int gameId) { return scoreType < 100 ? scoreType + gameId * 100 : scoreType; }
}  // namespace

// The score type is moved into the game's range before the write; with no game the id counts as 0
// and the type stays as given. The call runs on the worker, because the caller needs its result.
MoneyWriteResult ThreadsafeTable::WriteUserMoney(std::int64_t userId, std::int64_t amount, std::int64_t tax,
                                                 int status, int scoreType, const std::string& sourceName) {
  assertOnWorker("ThreadsafeTable.WriteUserMoney");
  auto* g = game();
  const int type = withGameOffset(scoreType, g ? g->GetGameID() : 0);
  return gate_->WriteUserMoney(userId, amount, tax, status, type, sourceName, gameChipRoom_);
}

std::int64_t ThreadsafeTable::WriteUserMoneyWithModifyAmount(std::int64_t userId, std::int64_t amount,
                                                             std::int64_t tax, int status, int scoreType,
                                                             const std::string& sourceName) {
  assertOnWorker("ThreadsafeTable.WriteUserMoneyWithModifyAmount");
  auto* g = game();
  const int type = withGameOffset(scoreType, g ? g->GetGameID() : 0);
  return gate_->WriteUserMoneyWithModifyAmount(userId, amount, tax, status, type, sourceName, gameChipRoom_);
}

// ---- Bet records ----

bool ThreadsafeTable::isRobotUserId(std::int64_t userId) {
  // A user the gate doesn't know counts as no robot, so the bet record of a player who has already
  // left is still written.
  auto usr = gate_->GetUserByUserId(userId);
  return usr && usr->IsRobot();
}

std::int64_t ThreadsafeTable::playSeconds() {
  std::shared_lock lk(seatLock_);
  return unixNow() - startTime_;
}

// The three public writers drop robots themselves, because the shared writeBetRecordWithPlayTime
// doesn't check. They differ in the play time: this one measures it from the last StartGame,
// WriteBetRecordWithPlayTime takes the caller's value.
void ThreadsafeTable::WriteBetRecord(std::int64_t userId, std::int64_t betAmount, std::int64_t winAmount,
                                     double winRate, const std::string& betDesc, const std::string& resultDesc,
                                     const std::string& roomName) {
  assertOnWorker("ThreadsafeTable.WriteBetRecord");
  if (isRobotUserId(userId)) return;
  writeBetRecordWithPlayTime(userId, betAmount, winAmount, winRate, betDesc, resultDesc, roomName, playSeconds());
}

void ThreadsafeTable::WriteBetRecordWithPlayTime(std::int64_t userId, std::int64_t betAmount, std::int64_t winAmount,
                                                 double winRate, const std::string& betDesc,
                                                 const std::string& resultDesc, const std::string& roomName,
                                                 std::int64_t secsBefore) {
  assertOnWorker("ThreadsafeTable.WriteBetRecordWithPlayTime");
  if (isRobotUserId(userId)) {
    log::Debug("ThreadsafeTable.WriteBetRecordWithPlayTime[%d] robot return", userId);
    return;
  }
  writeBetRecordWithPlayTime(userId, betAmount, winAmount, winRate, betDesc, resultDesc, roomName, secsBefore);
}

void ThreadsafeTable::WriteBetRecordWithSetcount(std::int64_t userId, std::int64_t betAmount, std::int64_t winAmount,
                                                 double winRate, const std::string& betDesc,
                                                 const std::string& resultDesc, const std::string& roomName,
                                                 int setCount) {
  assertOnWorker("ThreadsafeTable.WriteBetRecordWithSetcount");
  if (isRobotUserId(userId)) return;
  // Measured once and used for both writes, so the bet record and its set count carry the same
  // play time. Two readings could differ by a second.
  const std::int64_t secsBefore = playSeconds();
  writeBetRecordWithPlayTime(userId, betAmount, winAmount, winRate, betDesc, resultDesc, roomName, secsBefore);
  auto* g = game();
  task([userId, gameId = g ? g->GetGameID() : 0, secsBefore, setCount] {
    transaction::WriteBetRecordSetCount(userId, gameId, secsBefore, setCount);
  });
}

void ThreadsafeTable::writeBetRecordWithPlayTime(std::int64_t userId, std::int64_t betAmount,
                                                 std::int64_t winAmount, double winRate, const std::string& betDesc,
                                                 const std::string& resultDesc, const std::string& roomName,
                                                 std::int64_t secsBefore) {
  // The game's id and name are copied before the task is queued, so the notices describe the game
  // as it was when the bet was recorded.
  auto* g = game();
  const std::int64_t gameId = g ? g->GetGameID() : 0;
  const std::string gameName = g ? g->GetGameName() : std::string();
  const bool chip = gameChipRoom_;
  // Both write on a task of their own.
  if (chip) {
    transaction::WriteChipBetRecordAction(userId, gameId, "", betAmount, winAmount, 0, winRate, betDesc, resultDesc,
                                          secsBefore, "", roomName);
  } else {
    transaction::WriteBetRecordAction(userId, gameId, "", betAmount, winAmount, 0, winRate, betDesc, resultDesc,
                                      secsBefore, "", roomName);
  }
  // Bets are gathered for the owner's report just in private rooms whose gameChairCount_ is below
  // 2.
  const bool gatherBets = owner_ != 0 && gameChairCount_ < 2;
  // The task holds the table through this pointer, so betLock_ and the gathered bets outlive the
  // work even if the host lets the table go meanwhile.
  auto self = shared_from_this();
  task([self, userId, betAmount, winAmount, gameId, gameName, chip, gatherBets] {
    // Net result, with the stake taken off. A bet of 100 that wins 250 scores 150: earn gets 150,
    // wingame 1 and betWin 250. A bet of 100 that wins 40 scores -60: no earn or wingame, but
    // betWin still gets 40.
    const std::int64_t score = winAmount - betAmount;
    micros::TaskScope scope;
    scope.GameName = gameName;
    namespace tp = micros::task::proto;
    tp::DoTaskAction(userId, TaskAction_playgame, 1, scope);
    tp::DoTaskAction(userId, TaskAction_fire, betAmount, scope);
    if (score > 0) {
      tp::DoTaskAction(userId, TaskAction_earn, score, scope);
      tp::DoTaskAction(userId, TaskAction_wingame, 1, scope);
    }
    if (winAmount > 0) tp::DoTaskAction(userId, TaskAction_betWin, winAmount, scope);
    // Chip rooms skip the gold notice, the win score and the saving pot.
    if (!chip) {
      micros::notification::proto::AddNotification(userId, Notification_Gold, "");
      coreservice::client::AddUserWinScore(userId, score);
      // The pot takes the size of the result, not its sign: scores of 60 and -60 both pass 60, and
      // a break-even bet triggers nothing.
      if (score != 0) micros::activityservice::proto::TriggerSavingPot(userId, gameId, std::llabs(score));
    }
    if (gatherBets) {
      bool start = false;
      {
        // Several of these tasks may run at once. The flag is tested and set under the same lock
        // that adds the bet, so just the first bet of a batch starts the delay; later ones join
        // the list and go out with its report.
        std::lock_guard lk(self->betLock_);
        self->tmpUserBets_.push_back(UserBet{userId, betAmount, winAmount});
        start = !self->reportUserBetsTimer_;
        self->reportUserBetsTimer_ = true;
      }
      if (start && self->stopped_.load()) {
        // The stop's flush has passed: report now rather than never.
        self->delayReportUserBet();
      } else if (start) {
        // The report is a platform call: the worker only hands it to a task.
        self->PostAfter(self->env_.reportUserBetsDelay,
                        [self] { self->task([self] { self->delayReportUserBet(); }); });
      }
    }
  });
}

void ThreadsafeTable::flushUserBets() {
  bool waiting = false;
  {
    std::lock_guard lk(betLock_);
    // The flag is set exactly while a report is owed, so a table with no gathered bets queues
    // nothing. Should two reports run after all, the second finds the list empty and returns.
    waiting = reportUserBetsTimer_;
  }
  // The delayed report was cancelled with the rest of the table's delayed
  // work: the stop reports at once rather than keep the bets.
  if (waiting) task([self = shared_from_this()] { self->delayReportUserBet(); });
}

// Takes the whole batch and clears the flag under one lock. A bet added just before is in this
// batch, and one added just after sees the flag down and starts a new delay; clearing the two
// separately could leave a bet with no report due.
void ThreadsafeTable::delayReportUserBet() {
  std::vector<UserBet> bets;
  {
    std::lock_guard lk(betLock_);
    reportUserBetsTimer_ = false;
    // The swap empties the shared list at once, so the platform call below runs without the lock
    // and tasks adding new bets don't wait for it.
    bets.swap(tmpUserBets_);
  }
  if (bets.empty()) return;
  const std::int64_t roomNo = getRoomNo();
  // This text is for the log line; the report itself gets the bets as they are. Two bets read as
  // "[{7 100 250} {9 50 0}]": user, stake, win.
  std::string list = "[";
  for (std::size_t i = 0; i < bets.size(); ++i) {
    list += gofmt::Sprintf(i == 0 ? "{%d %d %d}" : " {%d %d %d}", bets[i].UserId, bets[i].TotalBet, bets[i].TotalWin);
  }
  list += "]";
  log::Debug("ThreadsafeTable.delayReportUserBet owner[%d] roomNo[%d] %v", owner_, roomNo, list);
  auto* g = game();
  micros::audioroom::proto::ReportUserBet(owner_, roomNo, g ? g->GetGameID() : 0, g ? g->GetRoomName() : "", bets,
                                          gameChipRoom_);
}

// ---- Private room ----

void ThreadsafeTable::DismissPrivateRoom() {
  // Passes the request to the platform and changes no chair, status or vote here. Both the
  // dismissal vote and an owner's request outside a game end in this call; the vote clears its own
  // answers afterwards.
  assertOnWorker("ThreadsafeTable.DismissPrivateRoom");
  if (owner_ == 0) {
    log::Release("ThreadsafeTable.DismissPrivateRoom not private room");
    return;
  }
  task([roomNo = getRoomNo()] { micros::privateroom::proto::DismissPrivateRoom(roomNo); });
}

void ThreadsafeTable::PrivateRoomSetWinners(const std::vector<std::int64_t>& winners) {
  assertOnWorker("ThreadsafeTable.PrivateRoomSetWinners");
  if (owner_ == 0) {
    log::Release("ThreadsafeTable.PrivateRoomSetWinners not private room");
    return;
  }
  // Called directly rather than as a task, so the winners have been handed over before CloseTable
  // below can queue the table's removal.
  micros::privateroom::proto::SetWinners(getRoomNo(), winners);
  if (gameChairCount_ <= 1) CloseTable();
}

std::string ThreadsafeTable::PrivateRoomGetRoomType() {
  assertOnWorker("ThreadsafeTable.PrivateRoomGetRoomType");
  if (owner_ == 0) {
    log::Release("ThreadsafeTable.PrivateRoomGetRoomType not private room");
    return "";
  }
  // Waits for the platform on the worker, since the logic needs the answer at once. A table
  // without an owner never gets this far and answers with an empty string.
  return micros::privateroom::proto::GetRoomType(getRoomNo());
}

std::pair<std::int64_t, std::int64_t> ThreadsafeTable::PrivateRoomGetFeeAndPrize(std::int64_t userId) {
  assertOnWorker("ThreadsafeTable.PrivateRoomGetFeeAndPrize");
  if (owner_ == 0) {
    log::Release("ThreadsafeTable.PrivateRoomGetFeeAndPrize not private room");
    return {0, 0};
  }
  // Also waits on the worker. The pair {0, 0} above is the answer for a table without an owner, so
  // zeros alone don't prove a free private room.
  return micros::privateroom::proto::GetFeeAndPrize(getRoomNo(), userId);
}

void ThreadsafeTable::UpdateGameScore(std::int64_t userId, std::int64_t scoreDelta) {
  assertOnWorker("ThreadsafeTable.UpdateGameScore");
  // Returns without a log line, so the logic may report scores at any table without first asking
  // whether it is private.
  if (owner_ == 0) return;
  task([roomNo = getRoomNo(), userId, scoreDelta] {
    micros::privateroom::proto::UpdateUserGameScore(roomNo, userId, scoreDelta);
  });
}

// ---- Platform notices ----

std::int64_t ThreadsafeTable::AddExperience(std::int64_t userId, std::int64_t exp) {
  // Zero and negative amounts are refused before the platform is asked and give 0. For the rest
  // the worker waits, as the platform's answer is the return value.
  assertOnWorker("ThreadsafeTable.AddExperience");
  if (exp <= 0) {
    log::Release("ThreadsafeTable.AddExperience [%d:%d] invalid exp", userId, exp);
    return 0;
  }
  return micros::userservices::proto::AddExperience(userId, exp);
}

void ThreadsafeTable::FinishGame(std::int64_t userId, std::int64_t baseScore, int gameType, int playerCount) {
  assertOnWorker("ThreadsafeTable.FinishGame");
  // Coupon tasks leave out chip rooms, robots and users without a chair. The player is looked up
  // by his seat, so the logic must call this before he is removed from the table.
  if (gameChipRoom_) return;
  auto usr = GetPlayerByUserId(userId);
  if (!usr || usr->IsRobot()) return;
  auto* g = game();
  task([userId, gameId = g ? g->GetGameID() : 0, baseScore, gameType, playerCount] {
    coreservice::client::TriggerCouponTask(userId, gameId, baseScore, gameType, playerCount);
  });
}

void ThreadsafeTable::SendBroadcast(std::int64_t userId, const std::string& userName, std::int64_t score) {
  assertOnWorker("ThreadsafeTable.SendBroadcast");
  auto* g = game();
  // Unlike FinishGame and RequestADAward, this has no check for chip rooms, robots or seats; the
  // caller decides whose win is announced.
  task([userId, userName, score, gameId = g ? g->GetGameID() : 0, gameName = g ? g->GetGameName() : ""] {
    coreservice::client::SendGameWinBroadcast(userId, userName, score, gameId, gameName);
  });
}

void ThreadsafeTable::RequestADAward(std::int32_t userIndex, std::int64_t losingAmount) {
  assertOnWorker("ThreadsafeTable.RequestADAward");
  if (gameChipRoom_) {
    log::Debug("ThreadsafeTable.RequestADAward chip room");
    return;
  }
  auto usr = GetPlayer(userIndex);
  if (!usr || usr->IsRobot()) {
    log::Debug("ThreadsafeTable.RequestADAward user %d not a seated player", userIndex);
    return;
  }
  // A loss is passed as a negative amount: -500 goes on, while 0 or 500 ends here.
  if (losingAmount >= 0) {
    log::Debug("ThreadsafeTable.RequestADAward user %d not losing %d", userIndex, losingAmount);
    return;
  }
  auto* g = game();
  // Asked on the worker and not as a task, because the message to the player is built from the
  // answer. Without success he is sent nothing.
  auto resp = coreservice::client::VideoSettleInfo(usr->GetUserId(), losingAmount, g ? g->GetGameID() : 0);
  if (!resp.Success) {
    log::Debug("ThreadsafeTable.RequestADAward user %d no answer", userIndex);
    return;
  }
  // An ordered object keeps the keys in the order written here, where a plain json object would
  // sort them by name.
  nlohmann::ordered_json j{{"UserId", usr->GetUserId()},  {"LosingGold", losingAmount},
                           {"SerialNo", resp.TimeStamp},  {"ReturnGold", resp.ReturnAmount},
                           {"MaxTimes", resp.MaxTimes},   {"SettleAmount", resp.SettleAmount}};
  gate_->SendMessage(userIndex, "Frame_ADRewardInfo", common::DumpJson(j));
}

void ThreadsafeTable::LogWithTableId(const std::string& text) { log::Debug("[%d] %v", tableId_, text); }

}  // namespace baloot::insecureframe::frame
