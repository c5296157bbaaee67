// Soak: many robot-only tables play complete matches through the table sink
// on the stand-in table, four worker threads each owning a share of the
// tables. Every table must finish its matches (no stall), every robot card
// and bid must be accepted before its phase timer runs out, and each player's gold must move exactly as his
// bet records say (the stakes taken and the payouts written), with the
// table's total short by the tax alone.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <thread>

#include "logcapture.h"
#include "tablesink_match_fixture.h"

namespace baloot::gamelogic::testing {
namespace {

constexpr int kTables = 100;
constexpr int kMatchesPerTable = 2;
constexpr int kThreads = 4;
constexpr std::int64_t kStartGold = 1000000;

struct Outcome {
  int matches = 0;
  bool stalled = false;
  bool refused = false;
  int timeouts = 0;  // decisions the phase timer took from a robot
  std::string problem;
};

Outcome playTable(int n) {
  Outcome out;
  testsupport::FakeTable table;
  table.tableId = n;
  config::RoomInfo room = testRoom(n % 3 == 0 ? 152 : (n % 3 == 1 ? -1 : 2));
  room.Test = true;  // robots get ready with no human at the table
  room.RobotCount = 3;
  room.IsDoublingMode = n % 2 == 0;
  SeededRandom rnd(static_cast<std::uint64_t>(1000 + n));
  auto services = std::make_shared<FakeServices>();
  TableSinkEnv env;
  env.services = services;
  env.random = &rnd;
  env.testDeckPath = "/nonexistent/balootcards.xlsx";
  env.now = [&table] { return std::chrono::steady_clock::time_point(std::chrono::milliseconds(table.now)); };
  tablesink sink(&table, room.RoomName, room, env);
  table.sink = &sink;

  std::int64_t nextId = 100000 + static_cast<std::int64_t>(n) * 1000;
  std::map<std::int64_t, std::int64_t> startGold;
  auto seatRobots = [&] {
    for (int c = 0; c < 4; ++c) {
      ++nextId;
      startGold[nextId] = kStartGold;
      table.SitDown(c, static_cast<std::int32_t>(nextId), nextId, kStartGold, true);
    }
  };
  seatRobots();
  for (int step = 0; step < 400000 && out.matches < kMatchesPerTable; ++step) {
    if (table.endGames > out.matches) {
      out.matches = table.endGames;
      continue;
    }
    bool empty = true;
    for (auto& u : table.chairs) empty = empty && !u;
    if (empty) seatRobots();  // the robots of the last match have left
    const std::int64_t phase = sink.gameScene.Phase;
    const std::int64_t turn = sink.gameScene.WhoseTurn;
    const bool lastCard = turn >= 0 && turn < 4 && sink.player(turn).HandCards.size() <= 1;
    const int fired = table.FireNext();
    if (fired < 0) break;
    if (fired == TIMER_GAME && phase >= Phase_FirstBuy && phase <= Phase_Play && phase != Phase_SendLeftCard &&
        !(phase == Phase_Play && lastCard)) {
      ++out.timeouts;
    }
  }
  out.stalled = out.matches < kMatchesPerTable;
  for (const auto& line : table.logs) {
    if (line.find("refused") != std::string::npos || line.find("Can not do") != std::string::npos) {
      out.refused = true;
      out.problem = line;
    }
  }
  std::map<std::int64_t, std::int64_t> byBets;
  std::int64_t tax = 0;
  for (const auto& b : table.bets) byBets[b.userId] += b.win - b.bet;
  for (const auto& m : table.money)
    if (m.ok) tax += m.tax;
  std::int64_t total = 0;
  for (const auto& [uid, gold] : startGold) {
    const std::int64_t moved = table.GoldOf(uid) - gold;
    total += moved;
    if (moved != byBets[uid]) out.problem = "user " + std::to_string(uid) + " gold moved " + std::to_string(moved) +
                                             ", bet records say " + std::to_string(byBets[uid]);
  }
  if (total != -tax) out.problem = "gold total moved " + std::to_string(total) + ", tax " + std::to_string(tax);
  return out;
}

TEST(RobotSoak, HundredRobotTablesFinishTheirMatchesWithMoneyMatchingTheBetRecords) {
  testsupport::LogCapture quiet(log::fatalLevel);  // the deals' dumps are not what is tested
  std::vector<Outcome> outcomes(kTables);
  std::vector<std::thread> workers;
  std::atomic<int> next{0};
  for (int t = 0; t < kThreads; ++t) {
    workers.emplace_back([&] {
      for (int n = next++; n < kTables; n = next++) outcomes[static_cast<std::size_t>(n)] = playTable(n);
    });
  }
  for (auto& w : workers) w.join();
  int matches = 0;
  for (int n = 0; n < kTables; ++n) {
    const Outcome& o = outcomes[static_cast<std::size_t>(n)];
    SCOPED_TRACE("table " + std::to_string(n));
    EXPECT_FALSE(o.stalled) << "finished " << o.matches;
    EXPECT_FALSE(o.refused) << o.problem;
    EXPECT_EQ(o.timeouts, 0);
    EXPECT_EQ(o.problem, "");
    matches += o.matches;
  }
  EXPECT_EQ(matches, kTables * kMatchesPerTable);
}

}  // namespace
}  // namespace baloot::gamelogic::testing
