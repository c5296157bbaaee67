// Fakes of the frame's interfaces for tests of tables, of game logic and of
// the frame itself:
// - `NullTableSink`: a table logic that does nothing (a base for logics
//   that care about a few calls);
// - `RecordingTableSink`: a table logic that records every call in order,
//   notices overlapping calls, returns scene texts that tell a player's view
//   from a watcher's, and runs a test's hook inside each call;
// - `FakeGameSink`: a game with settable answers that makes recording sinks;
// - `TestGame` (and `TestLadderGame`): the same game as the frame tests run
//   it, with rooms "room1" and "room2" and a logic per table (`TestTableSink`)
//   that records each call as a `LogicCall`, starts a game when every chair
//   is ready (or on the table message "TEST_START", however many sit), ends
//   it on "TEST_END" and holds its worker on "TEST_HOLD" at the door the
//   test gave under the body's name; as a private-room game it accepts the
//   rule text `privateRule` and records the private-room calls, and the
//   making of a logic can be held at a door too;
// - `FakeTableHost`: the frame as a table sees it (statuses applied to the
//   records the `users` lookup gives, offline records, removals recorded);
// - `FakeTableGate`: the gate as a table sees it, with records kept here,
//   every sent message recorded, and a client that can end under a record
//   that stays (a send to him then reports his exit).
//
// Header only; a test that uses it links the frame's library.
//
// Thread-safety: every member may be called from any thread; recorded state
// is guarded by each fake's mutex, and `Wait` blocks (bounded) until a
// predicate over it holds. The games' settings are atomics, or strings set
// before the frame starts.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "servers/insecureframe/frame/host.h"
#include "servers/insecureframe/frame/sinks.h"
#include "servers/insecureframe/frame/table.h"
#include "servers/user/const.h"
#include "servers/user/userinfo.h"
#include "wait.h"

namespace baloot::testsupport {

namespace fr = insecureframe::frame;

// A mutex, a condition and a bounded wait, shared by the fakes.
class Recorded {
 public:
  // Waits until `pred` holds; false after `limit`. `pred` runs without the
  // lock, so it may use the fakes' accessors.
  template <class P>
  bool Wait(P pred, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
      if (pred()) return true;
      std::unique_lock lk(mu);
      if (std::chrono::steady_clock::now() >= end) return false;
      cv.wait_for(lk, std::chrono::milliseconds(20));
    }
  }

 protected:
  void notify() { cv.notify_all(); }
  mutable std::mutex mu;
  std::condition_variable cv;
};

// A logic that does nothing: four chairs, empty scenes, every message taken.
class NullTableSink : public fr::TableSink {
 public:
  void Destroy() override {}
  void DumpScene() override {}
  std::pair<std::int64_t, std::int64_t> GetGoldLimit() override { return {0, 0}; }
  bool IsAllRobot() override { return false; }
  bool IsDual() override { return false; }
  void OnBaseScoreChanged(std::int64_t) override {}
  bool OnGameMessage(std::int32_t, const std::string&, const std::string&) override { return true; }
  int OnGetChairCount() override { return 4; }
  std::string OnGetChairScene(int, bool) override { return ""; }
  void OnTimer(int) override {}
  void OnUserCancelReady(std::int32_t, int) override {}
  void OnUserEnterTable(std::int32_t, int) override {}
  void OnUserExitTable(std::int32_t, int) override {}
  void OnUserOffline(int) override {}
  void OnUserReady(std::int32_t, int) override {}
  void OnUserReplay(int) override {}
};

class RecordingTableSink : public fr::TableSink, public fr::TableSink_PrivateRoom, public Recorded {
 public:
  explicit RecordingTableSink(fr::Table* table = nullptr, int chairs = 4) : table(table), chairs_(chairs) {}

  // Runs inside every recorded call, on the caller's thread, after the call
  // was recorded and without the lock held.
  std::function<void(const std::string& call)> hook;
  // The scene text of a chair; default "scene:<chair>:player" or ":watcher".
  std::function<std::string(int chairId, bool isPlayer)> scene;
  // The same in its envelope, when the logic offers it; none by default.
  std::function<std::string(int chairId, bool isPlayer)> sceneFrame;
  std::function<bool(std::int32_t userIndex, const std::string& msg, const std::string& data)> onMessage;
  bool dual = false;
  bool allRobot = false;
  fr::Table* table;  // the table that made this logic (may be null)

  std::vector<std::string> Calls() const {
    std::lock_guard lk(mu);
    return calls_;
  }
  // Calls that begin with `prefix`.
  std::vector<std::string> CallsStarting(const std::string& prefix) const {
    std::lock_guard lk(mu);
    std::vector<std::string> out;
    for (const auto& c : calls_) {
      if (c.rfind(prefix, 0) == 0) out.push_back(c);
    }
    return out;
  }
  int Count(const std::string& call) const {
    std::lock_guard lk(mu);
    return static_cast<int>(std::count(calls_.begin(), calls_.end(), call));
  }
  bool WaitCall(const std::string& call, int times = 1) {
    return Wait([&] { return Count(call) >= times; });
  }
  // True when two calls into the logic ever ran at the same time.
  bool Overlapped() const { return overlapped_.load(); }

  void Destroy() override { record("Destroy"); }
  void DumpScene() override { record("DumpScene"); }
  std::pair<std::int64_t, std::int64_t> GetGoldLimit() override { return {0, 0}; }
  bool IsAllRobot() override {
    record("IsAllRobot");
    return allRobot;
  }
  bool IsDual() override { return dual; }
  void OnBaseScoreChanged(std::int64_t baseScore) override { record("OnBaseScoreChanged(" + n(baseScore) + ")"); }
  bool OnGameMessage(std::int32_t userIndex, const std::string& msg, const std::string& data) override {
    Scope s(*this, "OnGameMessage(" + n(userIndex) + "," + msg + "," + data + ")");
    return onMessage ? onMessage(userIndex, msg, data) : true;
  }
  int OnGetChairCount() override { return chairs_; }
  std::string OnGetChairScene(int chairId, bool isPlayer) override {
    Scope s(*this, "OnGetChairScene(" + n(chairId) + "," + (isPlayer ? "true" : "false") + ")");
    if (scene) return scene(chairId, isPlayer);
    return "scene:" + n(chairId) + (isPlayer ? ":player" : ":watcher");
  }
  std::string OnGetChairSceneFrame(int chairId, bool isPlayer) override {
    return sceneFrame ? sceneFrame(chairId, isPlayer) : std::string();
  }
  void OnTimer(int timerId) override { Scope s(*this, "OnTimer(" + n(timerId) + ")"); }
  void OnUserCancelReady(std::int32_t userIndex, int chairId) override {
    Scope s(*this, "OnUserCancelReady(" + n(userIndex) + "," + n(chairId) + ")");
  }
  void OnUserEnterTable(std::int32_t userIndex, int chairId) override {
    Scope s(*this, "OnUserEnterTable(" + n(userIndex) + "," + n(chairId) + ")");
  }
  void OnUserExitTable(std::int32_t userIndex, int chairId) override {
    Scope s(*this, "OnUserExitTable(" + n(userIndex) + "," + n(chairId) + ")");
  }
  void OnUserOffline(int chairId) override { Scope s(*this, "OnUserOffline(" + n(chairId) + ")"); }
  void OnUserReady(std::int32_t userIndex, int chairId) override {
    Scope s(*this, "OnUserReady(" + n(userIndex) + "," + n(chairId) + ")");
  }
  void OnUserReplay(int chairId) override { Scope s(*this, "OnUserReplay(" + n(chairId) + ")"); }

  std::string OnGetPrivateRoomScene(int chairId) override {
    Scope s(*this, "OnGetPrivateRoomScene(" + n(chairId) + ")");
    return "privatescene:" + n(chairId);
  }
  void OnPrivateRoomDismissed() override { Scope s(*this, "OnPrivateRoomDismissed"); }
  void OnPrivateRoomStatusChanged(int oldStatus, int newStatus) override {
    Scope s(*this, "OnPrivateRoomStatusChanged(" + n(oldStatus) + "," + n(newStatus) + ")");
  }
  void SetPrivateRoomParam(int param, const std::string& value) override {
    record("SetPrivateRoomParam(" + n(param) + "," + value + ")");
  }

 private:
  // Records the call, marks it running, runs the hook; an overlap with
  // another running call is noted.
  class Scope {
   public:
    Scope(RecordingTableSink& s, std::string call) : s_(s) {
      if (s_.running_.fetch_add(1) > 0) s_.overlapped_.store(true);
      s_.record(call, false);
      if (s_.hook) s_.hook(call);
    }
    ~Scope() {
      s_.running_.fetch_sub(1);
      s_.notify();
    }
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

   private:
    RecordingTableSink& s_;
  };

  void record(const std::string& call, bool wake = true) {
    {
      std::lock_guard lk(mu);
      calls_.push_back(call);
    }
    if (wake) notify();
  }
  template <class T>
  static std::string n(T v) {
    return std::to_string(v);
  }

  const int chairs_;
  std::vector<std::string> calls_;
  std::atomic<int> running_{0};
  std::atomic<bool> overlapped_{false};
};

class FakeGameSink : public fr::GameSink, public Recorded {
 public:
  std::atomic<int> gameId{37};
  std::string gameName = "baloot";
  std::atomic<int> chairCount{4};
  std::atomic<bool> chipRoom{false};
  std::atomic<bool> privateRoom{false};
  std::string roomName = "BalootTest";
  std::vector<std::string> roomDatas;  // empty: the one room `roomName`
  std::atomic<std::int64_t> offlineSeconds{60};
  std::atomic<int> robotCount{0};
  std::atomic<int> robotOnlineSec{0};
  std::pair<std::int64_t, std::int64_t> robotGoldLimit{0, 0};
  std::atomic<int> roomRobotCount{0};
  std::pair<std::int64_t, std::int64_t> roomRobotGoldLimit{0, 0};
  std::atomic<int> versionId{1};
  // Called for each new logic (to set hooks, scenes, ...).
  std::function<void(RecordingTableSink&)> configure;

  std::shared_ptr<fr::TableSink> CreateTableSink(fr::Table* table, const std::string&) override {
    auto s = std::make_shared<RecordingTableSink>(table, chairCount);
    if (configure) configure(*s);
    {
      std::lock_guard lk(mu);
      sinks.push_back(s);
    }
    notify();
    return s;
  }
  std::shared_ptr<RecordingTableSink> Sink(std::size_t i) {
    std::lock_guard lk(mu);
    return i < sinks.size() ? sinks[i] : nullptr;
  }
  std::string GetCertFile() override { return ""; }
  int GetChairCount() override { return chairCount; }
  int GetGameID() override { return gameId; }
  std::string GetGameName() override { return gameName; }
  std::string GetKeyFile() override { return ""; }
  int GetMinRoomCount(const std::string&) override { return 0; }
  std::int64_t GetOfflineSeconds() override { return offlineSeconds; }
  int GetRobotCount() override { return robotCount; }
  std::pair<std::int64_t, std::int64_t> GetRobotGoldLimit() override { return robotGoldLimit; }
  int GetRobotOnlineSec() override { return robotOnlineSec; }
  std::vector<std::string> GetRoomDatas() override {
    return roomDatas.empty() ? std::vector<std::string>{roomName} : roomDatas;
  }
  int GetRoomLevel(const std::string&) override { return 0; }
  std::string GetRoomName() override { return roomName; }
  int GetRoomRobotCount(const std::string&) override { return roomRobotCount; }
  std::pair<std::int64_t, std::int64_t> GetRoomRobotGoldLimit(const std::string&) override {
    return roomRobotGoldLimit;
  }
  std::string GetServerAddr() override { return "ws://127.0.0.1:1"; }
  int GetServerPort() override { return 0; }
  int GetVersionID() override { return versionId; }
  bool IsChipRoom() override { return chipRoom; }
  bool IsPrivateRoom() override { return privateRoom; }
  void OnPlatformConfig(const std::string&) override {}

 private:
  std::vector<std::shared_ptr<RecordingTableSink>> sinks;
};

// One call into a `TestTableSink`: "enter", "exit", "offline", "replay",
// "ready", "cancel", "message", and on private tables "param" (chairId: the
// parameter, data: its value), "status" (chairId: old, data: new status) and
// "dismissed".
struct LogicCall {
  int tableId = 0;
  std::string what;
  std::int32_t userIndex = -1;
  int chairId = -1;
  std::string msg;
  std::string data;
};

class TestGame;

class TestTableSink : public NullTableSink, public fr::TableSink_PrivateRoom {
 public:
  TestTableSink(TestGame* game, fr::Table* table) : game_(game), table_(table) {}
  bool IsAllRobot() override {
    bool any = false;
    for (int c = 0; c < 4; ++c) {
      auto u = table_->GetUserByChair(c);
      if (!u) continue;
      if (!u->IsRobot()) return false;
      any = true;
    }
    return any;
  }
  bool OnGameMessage(std::int32_t userIndex, const std::string& msg, const std::string& data) override;
  std::string OnGetChairScene(int chairId, bool isPlayer) override {
    return "{\"Chair\":" + std::to_string(chairId) + ",\"Player\":" + (isPlayer ? "true" : "false") + "}";
  }
  void OnUserCancelReady(std::int32_t userIndex, int chairId) override;
  void OnUserEnterTable(std::int32_t userIndex, int chairId) override;
  void OnUserExitTable(std::int32_t userIndex, int chairId) override;
  void OnUserOffline(int chairId) override;
  void OnUserReady(std::int32_t userIndex, int chairId) override;
  void OnUserReplay(int chairId) override;
  std::string OnGetPrivateRoomScene(int) override { return ""; }
  void OnPrivateRoomDismissed() override { record({0, "dismissed", -1, -1, "", ""}); }
  void OnPrivateRoomStatusChanged(int oldStatus, int newStatus) override {
    record({0, "status", -1, oldStatus, "", std::to_string(newStatus)});
  }
  // Called before the table is registered: its id is already fixed.
  void SetPrivateRoomParam(int param, const std::string& value) override { record({0, "param", -1, param, "", value}); }

 private:
  void record(LogicCall c);
  TestGame* game_;
  fr::Table* table_;
};

class TestGame : public FakeGameSink {
 public:
  std::atomic<int> port{0};
  std::atomic<int> minRoomCount{0};  // of "room1"
  std::string privateRule;           // set before the frame starts

  TestGame() {
    offlineSeconds = 30;
    robotGoldLimit = {1000, 0};
    robotOnlineSec = 3600;
    roomDatas = {"room1", "room2"};
    roomRobotCount = 2;
    roomRobotGoldLimit = {1000, 5000};
    versionId = 2;
  }

  std::shared_ptr<fr::TableSink> CreateTableSink(fr::Table* table, const std::string& data) override {
    const bool privateTable = privateRoom.load() && !privateRule.empty() && data == privateRule;
    if (!data.empty() && !HasRoom(data) && !privateTable) return nullptr;
    std::shared_ptr<Door> hold;
    {
      std::lock_guard lk(mu);
      hold.swap(createHold_);
    }
    if (hold) hold->Wait();
    return std::make_shared<TestTableSink>(this, table);
  }
  // The next logic to be made waits at `door` first.
  void HoldNextCreate(std::shared_ptr<Door> door) {
    std::lock_guard lk(mu);
    createHold_ = std::move(door);
  }
  // "TEST_HOLD" with the body `name` waits at `door` on the table's worker.
  void HoldOn(const std::string& name, std::shared_ptr<Door> door) {
    std::lock_guard lk(mu);
    holds_[name] = std::move(door);
  }
  int GetMinRoomCount(const std::string& room) override { return room == "room1" ? minRoomCount.load() : 0; }
  int GetRoomLevel(const std::string& data) override { return data == "room2" ? 99 : 0; }
  std::string GetServerAddr() override { return "ws://127.0.0.1:" + std::to_string(port.load()); }
  int GetServerPort() override { return port.load(); }

  // The calls so far, in order.
  std::vector<LogicCall> Calls() {
    std::lock_guard lk(mu);
    return calls_;
  }
  // How many calls match `what` (and the chair, when not -1).
  int Count(const std::string& what, int chairId = -1) {
    std::lock_guard lk(mu);
    int n = 0;
    for (const auto& c : calls_) n += c.what == what && (chairId == -1 || c.chairId == chairId) ? 1 : 0;
    return n;
  }

 private:
  friend class TestTableSink;
  void record(LogicCall c) {
    {
      std::lock_guard lk(mu);
      calls_.push_back(std::move(c));
    }
    notify();
  }
  // Marks the chair of the table ready (or not); true when that made all
  // four ready (the marks are then cleared).
  bool markReady(int tableId, int chairId, bool ready) {
    std::lock_guard lk(mu);
    auto& r = ready_[tableId];
    if (!ready) {
      r.erase(chairId);
      return false;
    }
    r.insert(chairId);
    if (r.size() != 4) return false;
    r.clear();
    return true;
  }

  std::shared_ptr<Door> hold(const std::string& name) {
    std::lock_guard lk(mu);
    auto it = holds_.find(name);
    return it == holds_.end() ? nullptr : it->second;
  }

  std::vector<LogicCall> calls_;
  std::map<int, std::set<int>> ready_;  // table id -> ready chairs
  std::shared_ptr<Door> createHold_;
  std::map<std::string, std::shared_ptr<Door>> holds_;
};

inline void TestTableSink::record(LogicCall c) {
  c.tableId = table_->GetTableID();
  game_->record(std::move(c));
}

inline bool TestTableSink::OnGameMessage(std::int32_t userIndex, const std::string& msg, const std::string& data) {
  record({0, "message", userIndex, -1, msg, data});
  if (msg == "TEST_END") table_->EndGame();
  if (msg == "TEST_START" && !table_->IsPlaying()) table_->StartGame();
  if (msg == "TEST_HOLD") {
    if (auto door = game_->hold(data)) door->Wait();
  }
  return true;
}

inline void TestTableSink::OnUserEnterTable(std::int32_t userIndex, int chairId) {
  record({0, "enter", userIndex, chairId, "", ""});
}

inline void TestTableSink::OnUserExitTable(std::int32_t userIndex, int chairId) {
  record({0, "exit", userIndex, chairId, "", ""});
  game_->markReady(table_->GetTableID(), chairId, false);
}

inline void TestTableSink::OnUserOffline(int chairId) { record({0, "offline", -1, chairId, "", ""}); }
inline void TestTableSink::OnUserReplay(int chairId) { record({0, "replay", -1, chairId, "", ""}); }

inline void TestTableSink::OnUserCancelReady(std::int32_t userIndex, int chairId) {
  record({0, "cancel", userIndex, chairId, "", ""});
  game_->markReady(table_->GetTableID(), chairId, false);
}

inline void TestTableSink::OnUserReady(std::int32_t userIndex, int chairId) {
  record({0, "ready", userIndex, chairId, "", ""});
  if (game_->markReady(table_->GetTableID(), chairId, true) && !table_->IsPlaying()) table_->StartGame();
}

// The same game on a ladder-room server.
class TestLadderGame : public TestGame, public fr::GameSink_LadderRoom {
 public:
  int GetAdditionalPercent(const std::string&) override { return 5; }
  int GetBaseScore(const std::string&) override { return 100; }
  std::int64_t GetMaxGold(const std::string&) override { return 90000; }
  std::int64_t GetMinGold(const std::string&) override { return 1000; }
  bool IsLadderRoom() override { return true; }
};

class FakeTableHost : public fr::TableHost, public Recorded {
 public:
  // Looks a record up for setUserStatus (the gate's records in an end-to-end
  // test, a FakeTableGate's in a module test).
  std::function<fr::UserPtr(std::int32_t)> users;
  // Runs for removeTable after it was recorded (for instance the table's
  // Destroy, as the frame would).
  std::function<void(int tableId)> onRemoveTable;

  explicit FakeTableHost(std::shared_ptr<fr::GameSink> game) : game_(std::move(game)) {}

  fr::GameSink& gameSink() override { return *game_; }
  void setUserStatus(std::int32_t userIndex, int status) override {
    fr::UserPtr usr = users ? users(userIndex) : nullptr;
    if (!usr) {
      std::lock_guard lk(mu);
      if (auto it = offline.find(userIndex); it != offline.end()) usr = it->second;
    }
    if (usr) {
      usr->SetUserStatus(status);
      if (status == user::UserStatus_Free) usr->SetTableChairId(-1, -1);
    }
    {
      std::lock_guard lk(mu);
      statuses.emplace_back(userIndex, status);
    }
    notify();
  }
  void removeTable(int tableId) override {
    {
      std::lock_guard lk(mu);
      removed.push_back(tableId);
    }
    notify();
    if (onRemoveTable) onRemoveTable(tableId);
  }
  fr::UserPtr getOfflineUser(std::int32_t userIndex) override {
    std::lock_guard lk(mu);
    auto it = offline.find(userIndex);
    return it == offline.end() ? nullptr : it->second;
  }
  void removeOfflineByTableId(int tableId) override {
    {
      std::lock_guard lk(mu);
      offlineRemovedTables.push_back(tableId);
    }
    notify();
  }
  void removeOfflineUser(std::int64_t userId, const fr::UserPtr&) override {
    {
      std::lock_guard lk(mu);
      offlineRemovedUsers.push_back(userId);
    }
    notify();
  }

  void AddOffline(std::int32_t userIndex, fr::UserPtr usr) {
    std::lock_guard lk(mu);
    offline[userIndex] = std::move(usr);
  }
  std::vector<std::pair<std::int32_t, int>> Statuses() const {
    std::lock_guard lk(mu);
    return statuses;
  }
  std::vector<int> Removed() const {
    std::lock_guard lk(mu);
    return removed;
  }
  std::vector<int> OfflineRemovedTables() const {
    std::lock_guard lk(mu);
    return offlineRemovedTables;
  }
  std::vector<std::int64_t> OfflineRemovedUsers() const {
    std::lock_guard lk(mu);
    return offlineRemovedUsers;
  }

 private:
  std::shared_ptr<fr::GameSink> game_;
  std::map<std::int32_t, fr::UserPtr> offline;
  std::vector<std::pair<std::int32_t, int>> statuses;
  std::vector<int> removed;
  std::vector<int> offlineRemovedTables;
  std::vector<std::int64_t> offlineRemovedUsers;
};

class FakeTableGate : public fr::TableGate, public Recorded {
 public:
  struct Sent {
    std::int32_t to;
    std::string msg;
    std::string data;
    bool operator==(const Sent&) const = default;
  };
  struct Money {
    std::int64_t userId, amount, tax;
    int status, scoreType;
    std::string sourceName;
    bool isChip;
  };

  // A connected user with that index and id (and IP).
  fr::UserPtr Add(std::int32_t userIndex, std::int64_t userId, const std::string& ip = "") {
    auto u = std::make_shared<user::UserInfo>(userIndex);
    u->SetUserId(userId);
    u->SetUserNickName("u" + std::to_string(userId));
    u->SetUserStatus(user::UserStatus_Free);
    u->SetUserIp(ip);
    std::lock_guard lk(mu);
    users_[userIndex] = u;
    return u;
  }
  void Drop(std::int32_t userIndex) {
    std::lock_guard lk(mu);
    users_.erase(userIndex);
  }
  // His client ends while his record stays, as in the gate's registry for a
  // moment after a connection ends: what is sent to him is lost.
  void LoseClient(std::int32_t userIndex) {
    std::lock_guard lk(mu);
    lostClients_.insert(userIndex);
  }
  // Hears of each send that found no client, on the sender's thread and
  // without the lock, as the gate tells its sink of the user's exit. Set
  // before the table sends.
  std::function<void(std::int32_t userIndex)> onExit;
  std::vector<Sent> SentTo(std::int32_t userIndex) const {
    std::lock_guard lk(mu);
    std::vector<Sent> out;
    for (const auto& s : sent_) {
      if (s.to == userIndex) out.push_back(s);
    }
    return out;
  }
  std::vector<Sent> AllSent() const {
    std::lock_guard lk(mu);
    return sent_;
  }
  void ClearSent() {
    std::lock_guard lk(mu);
    sent_.clear();
  }
  std::vector<Money> Writes() const {
    std::lock_guard lk(mu);
    return money_;
  }
  std::vector<std::int32_t> Kicked() const {
    std::lock_guard lk(mu);
    return kicked_;
  }
  fr::MoneyWriteResult moneyAnswer{.ok = true, .balance = 1000};

  fr::UserPtr GetUserInfo(std::int32_t userIndex) override {
    std::lock_guard lk(mu);
    auto it = users_.find(userIndex);
    return it == users_.end() ? nullptr : it->second;
  }
  fr::UserPtr GetUserByUserId(std::int64_t userId) override {
    std::lock_guard lk(mu);
    for (auto& [i, u] : users_) {
      if (u->GetUserId() == userId) return u;
    }
    return nullptr;
  }
  bool SendMessage(std::int32_t userIndex, const std::string& msg, const std::string& data) override {
    bool known = false;
    {
      std::lock_guard lk(mu);
      known = users_.count(userIndex) > 0 && lostClients_.count(userIndex) == 0;
      if (known) sent_.push_back({userIndex, msg, data});
    }
    notify();
    if (!known && onExit) onExit(userIndex);
    return known;
  }
  bool KickUser(std::int32_t userIndex) override {
    {
      std::lock_guard lk(mu);
      kicked_.push_back(userIndex);
    }
    notify();
    return true;
  }
  fr::MoneyWriteResult WriteUserMoney(std::int64_t userId, std::int64_t amount, std::int64_t tax, int status,
                                      int scoreType, const std::string& sourceName, bool isChip) override {
    std::lock_guard lk(mu);
    money_.push_back({userId, amount, tax, status, scoreType, sourceName, isChip});
    return moneyAnswer;
  }
  std::int64_t WriteUserMoneyWithModifyAmount(std::int64_t userId, std::int64_t amount, std::int64_t tax,
                                              int status, int scoreType, const std::string& sourceName,
                                              bool isChip) override {
    std::lock_guard lk(mu);
    money_.push_back({userId, amount, tax, status, scoreType, sourceName, isChip});
    return amount;
  }

 private:
  std::map<std::int32_t, fr::UserPtr> users_;
  std::set<std::int32_t> lostClients_;
  std::vector<Sent> sent_;
  std::vector<Money> money_;
  std::vector<std::int32_t> kicked_;
};

}  // namespace baloot::testsupport
