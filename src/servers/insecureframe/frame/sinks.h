// The interfaces through which a game plugs into the server frame:
// `GameSink` (what the game offers the frame), `TableSink` and
// `TableSink_PrivateRoom` (the logic of one table) and `Table` (what a
// table offers its logic).
//
// Thread-safety:
// - `GameSink` getters are called from any thread but the network threads
//   (client loops, table workers, the robot manager, tasks) and must allow
//   concurrent calls; `CreateTableSink` is called by the frame while it makes
//   a table, before the table is registered.
// - `TableSink` and `TableSink_PrivateRoom` are called only on their table's
//   worker, one call at a time, except `IsDual` and `OnGetChairCount` (fixed
//   at creation, any thread) and `SetPrivateRoomParam` (called by the frame
//   while it makes the table, before any message can reach the worker).
// - `Table` is called by its logic on the table's worker; `SetTimer`,
//   `KillTimer`, `KillAllTimer` and `PostAfter` may be called from any
//   thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "servers/transaction/writemoney.h"
#include "servers/user/userinfo.h"

namespace baloot::insecureframe::frame {

using UserPtr = std::shared_ptr<user::UserInfo>;

// Score types of a money write; below 100 the table adds game id * 100.
constexpr int ScoreType_Bet = 0;
constexpr int ScoreType_End = 1;
constexpr int ScoreType_Return = 2;
constexpr int ScoreType_Flee = 3;
constexpr int scoreType_Surrender = 4;

constexpr int TableStatus_Free = 0;
constexpr int TableStatus_Playing = 1;
constexpr int MultiSetStatus_Free = 0;
constexpr int MultiSetStatus_Playing = 1;

// Private-room parameters passed to `SetPrivateRoomParam`.
constexpr int Param_Target = 0;
constexpr int Param_UserCount = 1;
constexpr int Param_PlayTimeout = 2;

using MoneyWriteResult = transaction::MoneyWriteResult;

// What a table offers its logic. Implemented by the frame's table.
class Table {
 public:
  virtual ~Table() = default;

  // The user service's new experience value, or 0 when exp <= 0 or the call failed.
  virtual std::int64_t AddExperience(std::int64_t userId, std::int64_t exp) = 0;
  virtual void BroadcastToWatcher(const std::string& msg, const std::string& data) = 0;
  // Asks the frame to remove the table (in a task); the table then stops.
  virtual void CloseTable() = 0;
  virtual void Dismiss() = 0;
  virtual void DismissPrivateRoom() = 0;
  virtual void EndGame() = 0;
  virtual void FinishGame(std::int64_t userId, std::int64_t baseScore, int gameType, int playerCount) = 0;
  virtual std::int64_t GetOwner() = 0;
  // A seated user: the gate's record, else the frame's offline record; none otherwise.
  virtual UserPtr GetPlayer(std::int32_t userIndex) = 0;
  virtual UserPtr GetPlayerByUserId(std::int64_t userId) = 0;
  virtual int GetPlayerCount() = 0;
  virtual std::int64_t GetRoomNo() = 0;
  virtual int GetTableID() = 0;
  // (user, isPlayer): a seated player, or a watcher (isPlayer false).
  virtual std::pair<UserPtr, bool> GetUser(std::int32_t userIndex) = 0;
  virtual UserPtr GetUserByChair(int chairId) = 0;
  virtual UserPtr GetUserByUserId(std::int64_t userId) = 0;
  virtual std::int64_t GetUserChipOrGold(std::int32_t userIndex) = 0;
  virtual std::int64_t GetUserChipOrGoldByUser(const UserPtr& user) = 0;
  virtual std::int64_t GetUserChipOrGoldByUserId(std::int64_t userId) = 0;
  // The watchers that have a client, in watcher order.
  virtual std::vector<UserPtr> GetUserList() = 0;
  virtual bool IsMultiSetPlaying() = 0;
  virtual bool IsPlaying() = 0;
  virtual bool IsPrivate() = 0;
  virtual bool KickUser(std::int32_t userIndex, bool force) = 0;
  virtual bool KickUserByChair(int chairId, bool force) = 0;
  virtual void KillAllTimer() = 0;
  virtual void KillTimer(int timerId) = 0;
  // One debug line "[<table id>] <text>"; the caller formats the text.
  virtual void LogWithTableId(const std::string& text) = 0;
  virtual void MultiSetEnd() = 0;
  virtual void MultiSetStart() = 0;
  // -1: every chair and watcher.
  virtual void NotifySceneChanged(int chairId) = 0;
  // (fee, prize); (0, 0) on a normal table.
  virtual std::pair<std::int64_t, std::int64_t> PrivateRoomGetFeeAndPrize(std::int64_t userId) = 0;
  virtual std::string PrivateRoomGetRoomType() = 0;
  virtual void PrivateRoomSetWinners(const std::vector<std::int64_t>& winners) = 0;
  virtual void RequestADAward(std::int32_t userIndex, std::int64_t losingAmount) = 0;
  virtual void SendBroadcast(std::int64_t userId, const std::string& userName, std::int64_t score) = 0;
  // userIndex -1: every seated user, then every watcher.
  virtual void SendGameData(std::int32_t userIndex, const std::string& msg, const std::string& data) = 0;
  // chairId -1: every seated user, then every watcher.
  virtual void SendGameDataToChair(int chairId, const std::string& msg, const std::string& data) = 0;
  // Replaces a running timer of the same id; delayMs <= 0 expires at once
  // (after the current call on the worker has returned).
  virtual void SetTimer(int timerId, int delayMs) = 0;
  virtual void SetUserEndGame(int chairId) = 0;
  virtual bool SetUserReadyStatus(std::int32_t userIndex, bool isReady) = 0;
  virtual void StartGame() = 0;
  virtual void UpdateGameScore(std::int64_t userId, std::int64_t scoreDelta) = 0;
  virtual void UserWatch(std::int32_t userIndex) = 0;
  virtual void WriteBetRecord(std::int64_t userId, std::int64_t betAmount, std::int64_t winAmount, double winRate,
                              const std::string& betDesc, const std::string& resultDesc,
                              const std::string& roomName) = 0;
  virtual void WriteBetRecordWithPlayTime(std::int64_t userId, std::int64_t betAmount, std::int64_t winAmount,
                                          double winRate, const std::string& betDesc, const std::string& resultDesc,
                                          const std::string& roomName, std::int64_t secsBefore) = 0;
  virtual void WriteBetRecordWithSetcount(std::int64_t userId, std::int64_t betAmount, std::int64_t winAmount,
                                          double winRate, const std::string& betDesc, const std::string& resultDesc,
                                          const std::string& roomName, int setCount) = 0;
  // Synchronous; the worker waits for the answer.
  virtual MoneyWriteResult WriteUserMoney(std::int64_t userId, std::int64_t amount, std::int64_t tax, int status,
                                          int scoreType, const std::string& sourceName) = 0;
  // The amount actually applied.
  virtual std::int64_t WriteUserMoneyWithModifyAmount(std::int64_t userId, std::int64_t amount, std::int64_t tax,
                                                      int status, int scoreType, const std::string& sourceName) = 0;

  // Runs `work` on this table's worker after the current call has returned
  // (the logic's own delayed work: start checks, deferred kicks and watches,
  // robot arrivals). Dropped like a message when the table has stopped.
  virtual void Post(std::function<void()> work) = 0;

  // Runs `work` on this table's worker once `delay` has passed (0 or less:
  // after the current call), however busy the worker is then. Work still
  // waiting when the table stops never runs. The timers do not touch it:
  // `KillAllTimer` leaves it waiting.
  virtual void PostAfter(std::chrono::milliseconds delay, std::function<void()> work) = 0;

  // Runs `work` on the tasks pool as background work of this table (a
  // platform call whose answer nobody waits for); the table's stop waits
  // for it.
  virtual void RunTask(std::function<void()> work) = 0;

  // A runner for one task that is started later, as by RunTask, by work
  // that outlives the current call (a process-wide queue): the table's stop
  // waits from now until the runner has run its task, or has been dropped
  // unused. It owns what it uses, never the table, so it may be called on
  // any thread after the table is gone; only its first call runs.
  virtual std::function<void(std::function<void()>)> ReserveTask() = 0;
};

// The logic of one table.
class TableSink {
 public:
  virtual ~TableSink() = default;
  virtual void Destroy() = 0;
  virtual void DumpScene() = 0;
  virtual std::pair<std::int64_t, std::int64_t> GetGoldLimit() = 0;
  virtual bool IsAllRobot() = 0;
  virtual bool IsDual() = 0;
  virtual void OnBaseScoreChanged(std::int64_t baseScore) = 0;
  virtual bool OnGameMessage(std::int32_t userIndex, const std::string& msg, const std::string& data) = 0;
  virtual int OnGetChairCount() = 0;
  virtual std::string OnGetChairScene(int chairId, bool isPlayer) = 0;
  // The same scene already in its "Table_GameScene" envelope, for a logic
  // that writes it cheaper than the envelope of OnGetChairScene's text;
  // empty (the default) when the table is to take OnGetChairScene.
  virtual std::string OnGetChairSceneFrame(int /*chairId*/, bool /*isPlayer*/) { return {}; }
  virtual void OnTimer(int timerId) = 0;
  virtual void OnUserCancelReady(std::int32_t userIndex, int chairId) = 0;
  virtual void OnUserEnterTable(std::int32_t userIndex, int chairId) = 0;
  virtual void OnUserExitTable(std::int32_t userIndex, int chairId) = 0;
  virtual void OnUserOffline(int chairId) = 0;
  virtual void OnUserReady(std::int32_t userIndex, int chairId) = 0;
  virtual void OnUserReplay(int chairId) = 0;
};

// The private-room side of a table's logic. The game's table sink offers it
// always; the frame finds it with dynamic_cast.
class TableSink_PrivateRoom {
 public:
  virtual ~TableSink_PrivateRoom() = default;
  virtual std::string OnGetPrivateRoomScene(int chairId) = 0;
  virtual void OnPrivateRoomDismissed() = 0;
  virtual void OnPrivateRoomStatusChanged(int oldStatus, int newStatus) = 0;
  virtual void SetPrivateRoomParam(int param, const std::string& value) = 0;
};

// What a game offers the frame.
class GameSink {
 public:
  virtual ~GameSink() = default;
  // A new table logic for `table` and the creation data (a room name, or a
  // private room's rule JSON); null when no room matches (the creation
  // then fails).
  virtual std::shared_ptr<TableSink> CreateTableSink(Table* table, const std::string& data) = 0;
  virtual std::string GetCertFile() = 0;
  virtual int GetChairCount() = 0;
  virtual int GetGameID() = 0;
  virtual std::string GetGameName() = 0;
  virtual std::string GetKeyFile() = 0;
  virtual int GetMinRoomCount(const std::string& roomData) = 0;
  virtual std::int64_t GetOfflineSeconds() = 0;
  virtual int GetRobotCount() = 0;
  virtual std::pair<std::int64_t, std::int64_t> GetRobotGoldLimit() = 0;
  virtual int GetRobotOnlineSec() = 0;
  virtual std::vector<std::string> GetRoomDatas() = 0;
  virtual int GetRoomLevel(const std::string& data) = 0;
  virtual std::string GetRoomName() = 0;
  virtual int GetRoomRobotCount(const std::string& roomName) = 0;
  virtual std::pair<std::int64_t, std::int64_t> GetRoomRobotGoldLimit(const std::string& roomName) = 0;
  virtual std::string GetServerAddr() = 0;
  virtual int GetServerPort() = 0;
  virtual int GetVersionID() = 0;
  virtual bool IsChipRoom() = 0;
  virtual bool IsPrivateRoom() = 0;
  virtual void OnPlatformConfig(const std::string& key) = 0;
  // Whether `data` names a configured room (room data from clients is
  // accepted only then). The default knows the rooms of GetRoomDatas; a game
  // with further rooms (a new-user room) answers for them too.
  virtual bool HasRoom(const std::string& data) {
    for (const auto& r : GetRoomDatas()) {
      if (r == data) return true;
    }
    return false;
  }
};

// The ladder-room extension of a game sink; found with dynamic_cast.
class GameSink_LadderRoom {
 public:
  virtual ~GameSink_LadderRoom() = default;
  virtual int GetAdditionalPercent(const std::string& roomName) = 0;
  virtual int GetBaseScore(const std::string& roomName) = 0;
  virtual std::int64_t GetMaxGold(const std::string& roomName) = 0;
  virtual std::int64_t GetMinGold(const std::string& roomName) = 0;
  virtual bool IsLadderRoom() = 0;
};

}  // namespace baloot::insecureframe::frame
