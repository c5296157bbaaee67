// A small game for frame tests: a `GameSink` with settings a test sets, and
// a `TableSink` per table that records every call the frame makes into it.
// The logic starts a game when every chair is ready (or on the table message
// "TEST_START", however many sit) and ends it on "TEST_END", so that tests
// can drive a deal's start and end. As a private-room game it accepts the
// rule text `privateRule` and records the private-room calls.
//
// Thread-safety: the sinks' settings are atomics or set before the frame
// starts; the records are guarded by one mutex per game.
#pragma once

#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "servers/insecureframe/frame/sinks.h"
#include "servers/user/const.h"

namespace baloot::testsupport {

namespace fr = insecureframe::frame;

// One call into a table's logic: "enter", "exit", "offline", "replay",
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

class TestTableSink : public fr::TableSink, public fr::TableSink_PrivateRoom {
 public:
  TestTableSink(TestGame* game, fr::Table* table) : game_(game), table_(table) {}
  void Destroy() override {}
  void DumpScene() override {}
  std::pair<std::int64_t, std::int64_t> GetGoldLimit() override { return {0, 0}; }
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
  bool IsDual() override { return false; }
  void OnBaseScoreChanged(std::int64_t) override {}
  bool OnGameMessage(std::int32_t userIndex, const std::string& msg, const std::string& data) override;
  int OnGetChairCount() override { return 4; }
  std::string OnGetChairScene(int chairId, bool isPlayer) override {
    return "{\"Chair\":" + std::to_string(chairId) + ",\"Player\":" + (isPlayer ? "true" : "false") + "}";
  }
  void OnTimer(int) override {}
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

class TestGame : public fr::GameSink {
 public:
  std::shared_ptr<fr::TableSink> CreateTableSink(fr::Table* table, const std::string& data) override {
    const bool privateTable = privateRoom.load() && !privateRule.empty() && data == privateRule;
    if (!data.empty() && !HasRoom(data) && !privateTable) return nullptr;
    return std::make_shared<TestTableSink>(this, table);
  }
  std::string GetCertFile() override { return ""; }
  int GetChairCount() override { return 4; }
  int GetGameID() override { return 37; }
  std::string GetGameName() override { return "baloot"; }
  std::string GetKeyFile() override { return ""; }
  int GetMinRoomCount(const std::string& room) override { return room == "room1" ? minRoomCount.load() : 0; }
  std::int64_t GetOfflineSeconds() override { return offlineSeconds.load(); }
  int GetRobotCount() override { return robotCount.load(); }
  std::pair<std::int64_t, std::int64_t> GetRobotGoldLimit() override { return {1000, 0}; }
  int GetRobotOnlineSec() override { return 3600; }
  std::vector<std::string> GetRoomDatas() override { return {"room1", "room2"}; }
  int GetRoomLevel(const std::string& data) override { return data == "room2" ? 99 : 0; }
  std::string GetRoomName() override { return "BalootTest"; }
  int GetRoomRobotCount(const std::string&) override { return 2; }
  std::pair<std::int64_t, std::int64_t> GetRoomRobotGoldLimit(const std::string&) override { return {1000, 5000}; }
  std::string GetServerAddr() override { return "ws://127.0.0.1:" + std::to_string(port.load()); }
  int GetServerPort() override { return port.load(); }
  int GetVersionID() override { return 2; }
  bool IsChipRoom() override { return chipRoom.load(); }
  bool IsPrivateRoom() override { return privateRoom.load(); }
  void OnPlatformConfig(const std::string&) override {}

  // The calls so far, in order.
  std::vector<LogicCall> Calls() {
    std::lock_guard<std::mutex> lk(mu);
    return calls;
  }
  // How many calls match `what` (and the chair, when not -1).
  int Count(const std::string& what, int chairId = -1) {
    std::lock_guard<std::mutex> lk(mu);
    int n = 0;
    for (const auto& c : calls) n += c.what == what && (chairId == -1 || c.chairId == chairId) ? 1 : 0;
    return n;
  }

  std::atomic<int> port{0};
  std::atomic<std::int64_t> offlineSeconds{30};
  std::atomic<int> robotCount{0};
  std::atomic<int> minRoomCount{0};
  std::atomic<bool> chipRoom{false};
  std::atomic<bool> privateRoom{false};
  std::string privateRule;  // set before the frame starts

  std::mutex mu;  // guards calls and ready
  std::vector<LogicCall> calls;
  std::map<int, std::set<int>> ready;  // table id -> ready chairs
};

inline void TestTableSink::record(LogicCall c) {
  c.tableId = table_->GetTableID();
  std::lock_guard<std::mutex> lk(game_->mu);
  game_->calls.push_back(std::move(c));
}

inline bool TestTableSink::OnGameMessage(std::int32_t userIndex, const std::string& msg, const std::string& data) {
  record({0, "message", userIndex, -1, msg, data});
  if (msg == "TEST_END") table_->EndGame();
  if (msg == "TEST_START" && !table_->IsPlaying()) table_->StartGame();
  return true;
}

inline void TestTableSink::OnUserEnterTable(std::int32_t userIndex, int chairId) {
  record({0, "enter", userIndex, chairId, "", ""});
}

inline void TestTableSink::OnUserExitTable(std::int32_t userIndex, int chairId) {
  record({0, "exit", userIndex, chairId, "", ""});
  std::lock_guard<std::mutex> lk(game_->mu);
  game_->ready[table_->GetTableID()].erase(chairId);
}

inline void TestTableSink::OnUserOffline(int chairId) { record({0, "offline", -1, chairId, "", ""}); }
inline void TestTableSink::OnUserReplay(int chairId) { record({0, "replay", -1, chairId, "", ""}); }

inline void TestTableSink::OnUserCancelReady(std::int32_t userIndex, int chairId) {
  record({0, "cancel", userIndex, chairId, "", ""});
  std::lock_guard<std::mutex> lk(game_->mu);
  game_->ready[table_->GetTableID()].erase(chairId);
}

inline void TestTableSink::OnUserReady(std::int32_t userIndex, int chairId) {
  record({0, "ready", userIndex, chairId, "", ""});
  bool all = false;
  {
    std::lock_guard<std::mutex> lk(game_->mu);
    auto& r = game_->ready[table_->GetTableID()];
    r.insert(chairId);
    all = r.size() == 4;
    if (all) r.clear();
  }
  if (all && !table_->IsPlaying()) table_->StartGame();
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

}  // namespace baloot::testsupport
