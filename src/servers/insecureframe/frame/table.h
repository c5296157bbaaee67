// One table of the server: `ThreadsafeTable`, its worker, its seats and
// watchers, and the `Table` operations that its game logic calls.
//
// Each table has one worker: a strand of the tables pool. The worker is the
// only thread that calls the table's logic (apart from `IsDual` and
// `OnGetChairCount`, fixed at creation) and the only one that changes the
// seat state. Everything else reaches a table by handing it a typed call
// (a table message with its name, or a queued call); a hand-over is stamped
// when queued, and one that the worker reaches after the hand-over limit
// (2 s), or that is meant for a stopped table, is dropped with its log line.
// A waiting caller is released with "not handled" at the limit at the
// latest.
//
// Thread-safety:
// - Public and callable from any thread but the network threads: the
//   hand-over operations (`AddTableUser`, `RemoveUser`, ..., `RunSync`,
//   `RunAsync`), `Destroy`, `Join`, the timers (`SetTimer`, `KillTimer`,
//   `KillAllTimer`), `PostAfter`, `Post`, `RunTask`, `ReserveTask`,
//   `broadcastData`, the seat questions (`getEmptyChair`, `isChairEmpty`,
//   `isFull`, `getStartTime`, `checkSameIp`, `adjustPrivateChairId`, the
//   counts) and what the worker publishes: `snapshot` (id, owner, room
//   number, playing, multi-set playing) and the `Table` readers of the same
//   facts (`GetTableID`, `GetOwner`, `IsPrivate`, `GetRoomNo`, `IsPlaying`,
//   `IsMultiSetPlaying`, `GetPlayerCount`), plus `LogWithTableId`. A waiting
//   operation called on the table's own worker runs inline.
// - Every other `Table` operation runs on the worker only and starts with
//   `assertOnWorker`: once the logic is installed, a call from another
//   thread aborts the test build naming the call. The handlers (`..._safe`,
//   the watcher changes, `checkEmpty`, the dismissal vote, the timer expiry)
//   are private and checked the same way.
// - `seatLock_` guards the seat state (chairs, watchers, table and multi-set
//   status, start time, room number, room data): the worker takes it for
//   writing around its changes only, never while it calls the frame, the
//   gate or the logic; other threads read under it. `timerLock_` guards the
//   timer map, `betLock_` the gathered audio-room bets. Lock order: a frame
//   lock may be held while `seatLock_` is read, never the reverse; a
//   `UserInfo` lock is taken last.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <string>
#include <utility>
#include <vector>

#include "servers/insecureframe/frame/host.h"
#include "servers/insecureframe/frame/sinks.h"
#include "servers/micros/audioroom/proto/audioroom.h"

namespace baloot::utils {
class Pool;
class Strand;
class NetContext;
class TaskGroup;
}  // namespace baloot::utils

namespace baloot::insecureframe::frame {

namespace test {
struct FramePeer;
}

// A watcher: the chair whose view he gets.
struct WatchUser {
  std::int32_t UserIndex = 0;
  int ChairId = 0;
  std::int64_t UserId = 0;
};

// One player's bets gathered for the audio-room report.
using UserBet = micros::audioroom::proto::UserBet;

// The private-room statuses of the private-room service.
constexpr int PrivateRoomStatus_Invalid = 0;
constexpr int PrivateRoomStatus_Free = 1;
constexpr int PrivateRoomStatus_Playing = 2;
constexpr int PrivateRoomStatus_Ended = 3;

// What a table needs of the gate. The process gate serves by default; table
// tests give a fake. Called on the worker and on tasks; must allow
// concurrent calls.
class TableGate {
 public:
  virtual ~TableGate() = default;
  virtual UserPtr GetUserInfo(std::int32_t userIndex) = 0;
  virtual UserPtr GetUserByUserId(std::int64_t userId) = 0;
  // False when the user index has no client (the gate then reports his exit).
  virtual bool SendMessage(std::int32_t userIndex, const std::string& msg, const std::string& data) = 0;
  // The same with the envelope already written (message::Marshal's bytes);
  // by default read back and sent through SendMessage.
  virtual bool SendFrame(std::int32_t userIndex, const std::string& msg, std::string frame);
  virtual bool KickUser(std::int32_t userIndex) = 0;
  virtual MoneyWriteResult WriteUserMoney(std::int64_t userId, std::int64_t amount, std::int64_t tax, int status,
                                          int scoreType, const std::string& sourceName, bool isChip) = 0;
  virtual std::int64_t WriteUserMoneyWithModifyAmount(std::int64_t userId, std::int64_t amount, std::int64_t tax,
                                                      int status, int scoreType, const std::string& sourceName,
                                                      bool isChip) = 0;
};

// The gate made by gate::Run, through its package functions.
std::shared_ptr<TableGate> ProcessGate();

// Where a table runs and what it reads the time from. Empty members take
// the process's pools, gate and clocks.
struct TableEnv {
  utils::Pool* tables = nullptr;  // the workers' pool
  utils::Pool* tasks = nullptr;   // fire-and-forget calls
  // The owner's group (the frame's), which counts the table's background
  // tasks too; null: none.
  utils::TaskGroup* background = nullptr;
  utils::NetContext* net = nullptr;  // timers
  std::shared_ptr<TableGate> gate;
  // A hand-over not taken within this is dropped.
  std::chrono::milliseconds handOverLimit = std::chrono::seconds(2);
  // Stamps hand-overs and measures their age.
  std::function<std::chrono::steady_clock::time_point()> clock;
  // Unix seconds (creation, game start, play time).
  std::function<std::int64_t()> unixNow;
  // The 2-second window of the audio-room bet report.
  std::chrono::milliseconds reportUserBetsDelay = std::chrono::seconds(2);
  // How long a private room's dismissal vote waits for its answers.
  std::chrono::milliseconds dismissWait = std::chrono::seconds(120);
  // How long a timer or a PostAfter set for `delayMs` really waits; null:
  // that long. Tests shorten the logic's fixed pauses with it.
  std::function<int(int delayMs)> timerLength;
};

// What other threads read of a table (the frame's seating and private-room
// decisions), published by its worker.
struct TableSnapshot {
  int tableId = 0;
  std::int64_t owner = 0;   // 0: a normal table
  std::int64_t roomNo = 0;  // a private room's number; 0 when none
  bool playing = false;     // a game runs
  bool multiSetPlaying = false;
};

// Votes of a private room's dismissal vote, one per chair.
constexpr int dismiss_none = 0;
constexpr int dismiss_yes = 1;
constexpr int dismiss_no = 2;

class ThreadsafeTable final : public Table, public std::enable_shared_from_this<ThreadsafeTable> {
  struct Token {};

 public:
  // Use newThreadSafeTable.
  ThreadsafeTable(Token, int tableId, std::int64_t owner, std::shared_ptr<TableHost> host, TableEnv env);
  ~ThreadsafeTable() override;
  ThreadsafeTable(const ThreadsafeTable&) = delete;
  ThreadsafeTable& operator=(const ThreadsafeTable&) = delete;

  friend std::shared_ptr<ThreadsafeTable> newThreadSafeTable(int tableId, std::int64_t owner,
                                                             std::shared_ptr<TableHost> host, TableEnv env);

  // ---- Life (table_worker.cpp) ----

  // Installs the logic and starts the worker. False (error line, no worker)
  // when the table has an owner and the logic lacks TableSink_PrivateRoom.
  bool setTableSink(std::shared_ptr<TableSink> sink);
  // Marks the table stopped; the worker then destroys the logic, kills the
  // timers and closes a private room. Runs once.
  void Destroy();
  bool IsStopped() const { return stopped_.load(); }
  // After Destroy: waits until the worker has stopped and no background
  // task of the table is queued or running, so that nothing of the table
  // uses what its owner frees next. False (with a log line) when `limit`
  // passed first, before Destroy, or on the table's own worker.
  bool Join(std::chrono::milliseconds limit = std::chrono::seconds(60));

  // ---- Hand-over (any thread but net) ----
  // A waiting operation returns false when its message was not handled
  // (stopped table, hand-over limit passed); the `_sync` ones otherwise give
  // the handler's answer.

  // True: the hand-over was started.
  bool AddTableUser(std::int32_t userIndex, int chairId, bool replay, bool toWatch);
  // Waits; true when handled and seated (or watching).
  bool AddTableUser_sync(std::int32_t userIndex, int chairId, bool replay, bool toWatch);
  // Waits; true when handled.
  bool RemoveUser(std::int32_t userIndex, bool toWatch, bool changeTable);
  // A returning player: waits; true when handled.
  bool userReplay(std::int32_t oldUserIndex, const UserPtr& usr);
  void userWatch(std::int32_t userIndex);
  // True: the hand-over was started.
  bool onTableMessage(const UserPtr& usr, const std::string& msg, const std::string& data);
  // True: the hand-over was started.
  bool setUserReadyStatus(std::int32_t userIndex, bool isReady);
  // Waits; true when handled and the mark changed.
  bool setUserReadyStatus_sync(std::int32_t userIndex, bool isReady);
  // Waits; true when handled.
  bool onPrivateRoomStatusChanged(int oldStatus, int newStatus);
  // Waits; true when handled.
  bool onPrivateRoomDismissed();
  void dismiss();
  // A dropped player's chair, told to the logic; not waited for.
  void userOffline(int chairId);
  // The logic's IsAllRobot, asked on the worker; false when not handled.
  bool IsAllRobot_sync();
  // The private-room kick: waits; true when the worker unseated the user
  // (not while he plays), false when he holds no chair or not handled.
  bool kickUser(std::int32_t userIndex);
  // A dismissal request / answer of `usr` (table_dismiss.cpp): waits; the
  // handler's answer, false when not handled.
  bool onPrivateRoomRequestDismiss(const UserPtr& usr, const std::string& msg, const std::string& data);
  bool onPrivateRoomDismissResp(const UserPtr& usr, const std::string& msg, const std::string& data);
  // Runs `fn` on the worker and gives its answer; false when not handled.
  // `name` stands for the message name in the drop and slow-call lines.
  bool RunSync(const std::string& name, std::function<bool()> fn);
  // Runs `fn` on the worker, not waited for; dropped like a message.
  void RunAsync(const std::string& name, std::function<void()> fn);

  // ---- Seat questions (any thread; seat read lock) ----

  int getEmptyChair();
  bool isChairEmpty(int chairId);
  bool isFull();
  // Seconds since the running game started; 0 when none runs.
  std::int64_t getStartTime();
  bool checkSameIp(const std::string& userIp);
  int adjustPrivateChairId(int chairId);
  int getWatcherCount();
  std::vector<std::int32_t> getUsers();
  int getTableStatus();
  std::int64_t getCreateTime() const { return createTime_; }
  // The chair that holds the user index, -1 when none.
  int getChairOf(std::int32_t userIndex);

  // What other threads read of the table's state: the worker publishes it
  // under the seat lock as it changes (the room number is set by the frame).
  TableSnapshot snapshot();

  // Owner, room number and room data. The owner is fixed at creation; the
  // room data and number are set by the frame.
  std::int64_t getOwner() const { return owner_; }
  std::int64_t getRoomNo();
  void setRoomNo(std::int64_t roomNo);
  std::string getPrivateData();
  void setPrivateData(std::string data);
  std::int64_t getMultiSetStatus();

  // The installed logic (the frame gives a private table its parameters
  // through it before registration).
  std::shared_ptr<TableSink> getTableSink() const { return tableSink_; }
  TableSink_PrivateRoom* getTableSinkPrivateRoom() const { return tableSink_privateRoom_; }

  // Sends to every seated user and watcher, from any thread (a snapshot of
  // the seats).
  void broadcastData(const std::string& msg, const std::string& data);

  // ---- Table, on the worker (table_ops.cpp; the published readers, the
  // timers, Post and RunTask any thread) ----
  // A kick or a watch asked by the logic (KickUser, KickUserByChair,
  // UserWatch) acts right after the logic's current call, never inside it;
  // the answer of a kick is given at once from the same checks. Post's work
  // is dropped only when the table stopped, never for its age.

  std::int64_t AddExperience(std::int64_t userId, std::int64_t exp) override;
  void BroadcastToWatcher(const std::string& msg, const std::string& data) override;
  void CloseTable() override;
  void Dismiss() override;
  void DismissPrivateRoom() override;
  void EndGame() override;
  void FinishGame(std::int64_t userId, std::int64_t baseScore, int gameType, int playerCount) override;
  std::int64_t GetOwner() override { return owner_; }
  UserPtr GetPlayer(std::int32_t userIndex) override;
  UserPtr GetPlayerByUserId(std::int64_t userId) override;
  int GetPlayerCount() override;
  std::int64_t GetRoomNo() override { return getRoomNo(); }
  int GetTableID() override { return tableId_; }
  std::pair<UserPtr, bool> GetUser(std::int32_t userIndex) override;
  UserPtr GetUserByChair(int chairId) override;
  UserPtr GetUserByUserId(std::int64_t userId) override;
  std::int64_t GetUserChipOrGold(std::int32_t userIndex) override;
  std::int64_t GetUserChipOrGoldByUser(const UserPtr& user) override;
  std::int64_t GetUserChipOrGoldByUserId(std::int64_t userId) override;
  std::vector<UserPtr> GetUserList() override;
  bool IsMultiSetPlaying() override;
  bool IsPlaying() override;
  bool IsPrivate() override { return owner_ != 0; }
  bool KickUser(std::int32_t userIndex, bool force) override;
  bool KickUserByChair(int chairId, bool force) override;
  void KillAllTimer() override;
  void KillTimer(int timerId) override;
  void LogWithTableId(const std::string& text) override;
  void MultiSetEnd() override;
  void MultiSetStart() override;
  void NotifySceneChanged(int chairId) override;
  std::pair<std::int64_t, std::int64_t> PrivateRoomGetFeeAndPrize(std::int64_t userId) override;
  std::string PrivateRoomGetRoomType() override;
  void PrivateRoomSetWinners(const std::vector<std::int64_t>& winners) override;
  void RequestADAward(std::int32_t userIndex, std::int64_t losingAmount) override;
  void SendBroadcast(std::int64_t userId, const std::string& userName, std::int64_t score) override;
  void SendGameData(std::int32_t userIndex, const std::string& msg, const std::string& data) override;
  void SendGameDataToChair(int chairId, const std::string& msg, const std::string& data) override;
  void SetTimer(int timerId, int delayMs) override;
  void SetUserEndGame(int chairId) override;
  bool SetUserReadyStatus(std::int32_t userIndex, bool isReady) override;
  void StartGame() override;
  void UpdateGameScore(std::int64_t userId, std::int64_t scoreDelta) override;
  void UserWatch(std::int32_t userIndex) override;
  void WriteBetRecord(std::int64_t userId, std::int64_t betAmount, std::int64_t winAmount, double winRate,
                      const std::string& betDesc, const std::string& resultDesc,
                      const std::string& roomName) override;
  void WriteBetRecordWithPlayTime(std::int64_t userId, std::int64_t betAmount, std::int64_t winAmount,
                                  double winRate, const std::string& betDesc, const std::string& resultDesc,
                                  const std::string& roomName, std::int64_t secsBefore) override;
  void WriteBetRecordWithSetcount(std::int64_t userId, std::int64_t betAmount, std::int64_t winAmount,
                                  double winRate, const std::string& betDesc, const std::string& resultDesc,
                                  const std::string& roomName, int setCount) override;
  MoneyWriteResult WriteUserMoney(std::int64_t userId, std::int64_t amount, std::int64_t tax, int status,
                                  int scoreType, const std::string& sourceName) override;
  std::int64_t WriteUserMoneyWithModifyAmount(std::int64_t userId, std::int64_t amount, std::int64_t tax,
                                              int status, int scoreType, const std::string& sourceName) override;
  void Post(std::function<void()> work) override;
  void PostAfter(std::chrono::milliseconds delay, std::function<void()> work) override;
  void RunTask(std::function<void()> work) override;
  std::function<void(std::function<void()>)> ReserveTask() override;

 private:
  // Tests read the chair count, the watchers and the dismissal ballots.
  friend struct test::FramePeer;

  struct Item;
  struct TimerSlot;
  struct TimerState;
  struct TimerWork;
  class WorkerScope;

  // Worker (table_worker.cpp).
  void handOver(std::shared_ptr<Item> item);
  // Runs `fn` on the worker, not waited for, however long the worker takes
  // to reach it (the table's own deferred work); dropped only once the
  // table stopped. `name` stands in the drop line.
  void postAgeless(const std::string& name, std::function<void()> fn);
  bool handOverAndWait(std::shared_ptr<Item> item);
  void reach(const std::shared_ptr<Item>& item);
  // A table message: `fn` handles it on the worker; `body` renders its
  // body for the log lines that show it (a drop, a slow handling).
  std::shared_ptr<Item> tableMessage(std::string name, std::function<std::string()> body, std::function<bool()> fn);
  std::shared_ptr<Item> addUserMessage(std::int32_t userIndex, int chairId, bool replay, bool toWatch);
  std::shared_ptr<Item> readyMessage(std::int32_t userIndex, bool isReady);
  void handleTimer(int timerId, std::uint64_t generation);
  void stopWorker();
  void killAllTimer();
  // Posts the timer waits and cancels queued so far to the network loop.
  void flushTimerWork();
  bool onWorker() const;
  // The check at the top of every worker-only operation and handler: once
  // the worker runs, a call from any other thread aborts the test build
  // naming `what`; the product build compiles it away. Before setTableSink
  // the thread that makes the table is its only user.
  void assertOnWorker([[maybe_unused]] const char* what) const {
#ifndef NDEBUG
    if (running_.load(std::memory_order_acquire) && !onWorker()) offWorker(what);
#endif
  }
  [[noreturn]] void offWorker(const char* what) const;
  // Background work of the table (counted in background_).
  void task(std::function<void()> fn);
  // PostAfter, with `name` standing in the table's log lines.
  void postAfter(const std::string& name, std::chrono::milliseconds delay, std::function<void()> work);
  // Cancels the work of PostAfter still waiting (the stop).
  void cancelPostAfter();
  std::chrono::steady_clock::time_point now() const;
  std::int64_t unixNow() const;

  // Seat handlers, on the worker (table_seats.cpp).
  bool AddUser_safe(std::int32_t userIndex, int chairId, bool replay, bool toWatch);
  // A private room's chair: checked here, then taken at the private-room service.
  bool privateRoomSit(std::int64_t userId, int chairId, bool replay, std::int64_t roomNo);
  // The newcomer sees who sits here; the others and the watchers see him.
  void announceEnter(const UserPtr& usr, std::int32_t userIndex, int chairId, bool replay, bool toWatch);
  // The player's score, base score and set count in this private room.
  void loadPrivateRoomScore(user::UserInfo& usr, std::int64_t userId, std::int64_t roomNo);
  void RemoveUser_safe(std::int32_t userIndex, bool toWatch, bool changeChair);
  void userReplay_safe(std::int32_t oldUserIndex, std::int32_t newUserIndex);
  bool onTableMessage_safe(std::int32_t userIndex, const std::string& msg, const std::string& data);
  void privateRoomDismissed_safe();
  // The dismissal vote, on the worker (table_dismiss.cpp).
  bool onPrivateRoomRequestDismiss_safe(std::int32_t userIndex);
  bool onPrivateRoomDismissResp_safe(std::int32_t userIndex, const std::string& data);
  bool isPrivateRoomDismissing() const;
  void onDimissTimout(std::uint64_t generation);
  void checkPrivateRoomDismiss();
  void broadcastPrivateRoomDismissStatus();
  void resetPrivateRoomDismiss();
  bool checkEmpty(bool playerLeft);
  bool onlyRobot();
  void addWatchUser(std::int32_t userIndex, int chair, std::int64_t userId);
  void removeWatchUser(std::int32_t userIndex, std::int64_t userId);
  void removeAllWatchUsers();

  // Sends, on the worker (sendData also for broadcastData, any thread).
  bool sendData(std::int32_t userIndex, const std::string& msg, const std::string& data);
  void sendUserEnter(const UserPtr& usr, std::int32_t toUser);
  void sendUserExit(std::int64_t userId, int chairId, std::int32_t toUser, bool toWatch);
  void broadcastUserExit(std::int64_t userId, int chairId, bool toWatch);
  bool sendGameScene(int chairId);
  // The scene of `chairId` as OnGetChairScene gives it, in the envelope the
  // logic writes when it offers one.
  void sendChairScene(std::int32_t userIndex, int chairId, bool isPlayer);
  void sendGameSceneToUser(std::int32_t userIndex);
  void broadcastScene();

  // Seats (table_seats.cpp).
  // The table's end on the worker (the handler of `dismiss` and `Dismiss`):
  // the game ends and every watcher and player leaves.
  void dismiss_safe();
  // A seated player who is not playing becomes a watcher of his chair.
  void moveToWatch(std::int32_t userIndex);
  // The chair's user leaves it now (a human to watch it, a robot out) and,
  // when forced, his client is closed; false when the chair is empty or,
  // unforced, its user plays.
  bool unseat(int chairId, bool force);
  void clear();
  void setChair(int chairId, std::int32_t userIndex);
  bool isDual() const { return dual_; }
  int chairOfLocked(std::int32_t userIndex) const;
  std::vector<std::int32_t> usersSnapshot();
  std::vector<WatchUser> watchersSnapshot();
  const WatchUser* findWatcher(std::int32_t userIndex) const;

  // Bet records (table_ops.cpp).
  void writeBetRecordWithPlayTime(std::int64_t userId, std::int64_t betAmount, std::int64_t winAmount,
                                  double winRate, const std::string& betDesc, const std::string& resultDesc,
                                  const std::string& roomName, std::int64_t secsBefore);
  void delayReportUserBet();
  // The stop: the bets gathered and not yet reported are reported now.
  void flushUserBets();
  bool isRobotUserId(std::int64_t userId);
  // Seconds since the last StartGame.
  std::int64_t playSeconds();

  GameSink* game();
  std::shared_ptr<TableHost> host();

  // Fixed at creation.
  const int tableId_;
  const std::int64_t owner_;
  const std::int64_t createTime_;
  const std::weak_ptr<TableHost> host_;  // the frame; outlives the table's use of it
  TableEnv env_;                          // every member filled
  std::shared_ptr<TableGate> gate_;
  std::unique_ptr<utils::Strand> strand_;

  // Set once by setTableSink, before the worker runs; read anywhere after.
  std::shared_ptr<TableSink> tableSink_;
  TableSink_PrivateRoom* tableSink_privateRoom_ = nullptr;  // same object; null unless owner
  std::atomic<int> chairCount_{0};
  bool dual_ = false;
  bool gameChipRoom_ = false;  // the game's IsChipRoom, read once
  int gameChairCount_ = 0;     // the game's GetChairCount, read once

  std::atomic<bool> running_{false};  // setTableSink installed the logic
  std::atomic<bool> stopped_{false};
  std::atomic<bool> destroyed_{false};  // Destroy ran

  // The table's background tasks (fire-and-forget platform calls, delayed
  // reports); counted so that Join can wait for them.
  std::unique_ptr<utils::TaskGroup> background_;
  // Set once the worker's stop ran (or, without a worker, by Destroy).
  std::mutex joinMu_;
  std::condition_variable joinCv_;
  bool workerStopped_ = false;

  // Seat state: changed on the worker under seatLock_ (write), read
  // elsewhere under seatLock_ (read); the worker reads without it.
  mutable std::shared_mutex seatLock_;
  std::vector<std::int32_t> users_;  // per chair, -1 empty
  std::vector<WatchUser> watchUsers_;
  int tableStatus_ = TableStatus_Free;
  int multiSetStatus_ = MultiSetStatus_Free;
  std::int64_t startTime_ = 0;
  std::int64_t roomNo_ = 0;
  std::string privateData_;

  // The dismissal vote: touched on the worker only. A vote runs while an
  // entry is not dismiss_none; its time-out counts only while
  // dismissGeneration_ is the one it was started under.
  std::vector<int> dismissRequest_;
  std::uint64_t dismissGeneration_ = 0;
  bool dismissTimerRunning_ = false;

  // User indexes whose removal is running (worker only).
  std::set<std::int32_t> removing_;

  // The chat interaction task (worker only): the users counted in the
  // current match, and whether the logic relayed the chat it is handling.
  std::set<std::int64_t> chatTaskCounted_;
  bool chatRelayed_ = false;
  // The user whose message the logic is handling, -1 outside one (worker
  // only): a scene for every chair reaches him first.
  std::int32_t actor_ = -1;

  // Timers: the registration per id with its generation.
  std::shared_ptr<TimerState> timers_;

  // Audio-room bets of the current 2-second window.
  std::mutex betLock_;
  std::vector<UserBet> tmpUserBets_;
  bool reportUserBetsTimer_ = false;  // a report is scheduled
};

// A new table with that id and owner (0: a normal table), no chairs and no
// worker yet; `host` is the frame that owns it.
std::shared_ptr<ThreadsafeTable> newThreadSafeTable(int tableId, std::int64_t owner,
                                                    std::shared_ptr<TableHost> host, TableEnv env = {});

}  // namespace baloot::insecureframe::frame
