// A table sink on the stand-in table with scripted platform calls, four
// seated players, and drivers that play a match by its timers.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "fake_table.h"
#include "quiet_services.h"
#include "servers/games/baloot/config/rooms.h"
#include "servers/games/baloot/gamelogic/tablesink.h"

namespace baloot::gamelogic::testing {

// Platform calls answered from memory; tasks run at once on the caller.
class FakeServices : public testsupport::QuietServices {
 public:
  struct Record {
    std::int64_t userId, id, count;
  };
  std::vector<Record> records;  // DoRecord
  std::vector<Record> tasks;    // DoTaskAction (user, action, progress)
  std::vector<std::string> online;
  std::vector<int> robotAsks;
  int waterPool = 0;
  int inventory = 0;

  void DoRecord(std::int64_t userId, std::int64_t recordId, std::int64_t count) override {
    records.push_back({userId, recordId, count});
  }
  void DoTaskAction(std::int64_t userId, std::int64_t action, std::int64_t progress) override {
    tasks.push_back({userId, action, progress});
  }
  void UpdataUserWaterPool(std::int64_t, std::int64_t, const std::string&, std::int64_t, std::int64_t) override {
    ++waterPool;
  }
  void ReduceInventoryValue(std::int64_t, const std::string&, std::int64_t, std::int64_t) override { ++inventory; }
  void UpdateRoomOnline(const std::string& roomName, int) override { online.push_back(roomName); }
  void GetOneRobotEnterTable(int tableId, std::int64_t, std::int64_t) override { robotAsks.push_back(tableId); }
};

inline config::RoomInfo testRoom(std::int64_t target = 152) {
  config::RoomInfo r;
  r.RoomID = 3;
  r.RoomName = "room3";
  r.MinGold = 500;
  r.MaxGold = 0;
  r.BaseScore = 100;
  r.TaxRate = 10;
  r.ScoreToWin = target;
  r.MaxSurrenderCount = 1;
  r.RobotCount = 0;
  return r;
}

constexpr std::int64_t kGold = 10000;

class TableSinkTest : public ::testing::Test {
 protected:
  void Make(const config::RoomInfo& room) {
    services = std::make_shared<FakeServices>();
    TableSinkEnv env;
    env.services = services;
    env.random = &rnd;
    env.now = [this] { return std::chrono::steady_clock::time_point(std::chrono::milliseconds(clockMs)); };
    env.statisticsRoot = statisticsRoot;
    env.journal = journal;
    sink = std::make_unique<tablesink>(&table, room.RoomName, room, env);
    table.sink = sink.get();
  }
  // Chair c: user index 100 + c, user id 1000 + c.
  static std::int32_t Index(int c) { return 100 + c; }
  static std::int64_t Uid(int c) { return 1000 + c; }

  // Four humans sit down and get ready; the stakes are taken.
  void SeatFour(std::vector<bool> robots = {false, false, false, false}) {
    for (int c = 0; c < 4; ++c) table.SitDown(c, Index(c), Uid(c), kGold, robots[static_cast<std::size_t>(c)]);
    for (int c = 0; c < 4; ++c) {
      table.SetUserReadyStatus(Index(c), true);
      table.RunPosts();
    }
  }
  GameScene& scene() { return sink->gameScene; }

  // Fires timers in due order until `done` holds; the first bidder of each
  // deal bids Sun so that deals are played, not redealt. False when it did
  // not get there.
  bool RunUntil(const std::function<bool()>& done, int maxSteps = 20000) {
    for (int i = 0; i < maxSteps; ++i) {
      if (done()) return true;
      GameScene& s = scene();
      if (s.Phase == Phase_FirstBuy && s.BuyChair == -1 && s.WhoseTurn >= 0 && s.WhoseTurn < 4) {
        const auto& can = s.Players[static_cast<std::size_t>(s.WhoseTurn)].CanAction;
        if (std::find(can.begin(), can.end(), Action_Buy_Sun) != can.end()) {
          table.Message(Index(static_cast<int>(s.WhoseTurn)), "CMD_ACTION", R"({"Action":0,"Param":2})");
          continue;
        }
      }
      if (table.FireNext() < 0) return done();
    }
    return false;
  }
  bool RunToPhase(std::int64_t phase) {
    return RunUntil([&] { return scene().Phase == phase; });
  }
  bool RunToMatchEnd() {
    const int ends = table.endGames;
    return RunUntil([&] { return table.endGames > ends; });
  }

  std::int64_t TotalGold() {
    std::int64_t sum = 0;
    for (int c = 0; c < 4; ++c) sum += table.GoldOf(Uid(c));
    return sum;
  }
  std::vector<testsupport::FakeTable::Money> MoneyOfType(int scoreType) {
    std::vector<testsupport::FakeTable::Money> out;
    for (const auto& m : table.money)
      if (m.scoreType == scoreType) out.push_back(m);
    return out;
  }

  testsupport::FakeTable table;
  SeededRandom rnd{42};
  std::int64_t clockMs = 1000000;
  std::string statisticsRoot = kStatisticsRoot;  // set before Make
  MoneyJournal* journal = nullptr;                // set before Make; null: money is not journalled
  std::shared_ptr<FakeServices> services;
  std::unique_ptr<tablesink> sink;
};

}  // namespace baloot::gamelogic::testing
