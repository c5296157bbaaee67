// One person and the server's robots: the person takes a table and gets
// ready, the robot manager logs robot accounts in from the platform and
// seats them, and the one-deal match runs to its end with the person playing
// his own turns; he sees the end and his money settles by the table's rule.
#include <gtest/gtest.h>

#include <optional>

#include "baloot_player.h"
#include "baloot_server.h"

namespace baloot {
namespace {

using testsupport::BalootPlayer;
using testsupport::BalootServer;
using testsupport::PlayUntil;
using testsupport::PumpUntil;
using json = nlohmann::json;

constexpr std::int64_t kHuman = 1001;
constexpr std::int64_t kFirstRobot = 900001;  // the stand-in's robot accounts
constexpr std::int64_t kStake = 100, kTaxRate = 10;
constexpr std::int64_t kStatusSit = 2;

// A one-deal room with robots that are asked for after a second alone and
// play quickly.
nlohmann::ordered_json robotRoom() {
  auto room = testsupport::OneDealRoom("match");
  room["BaseScore"] = kStake;
  room["TaxRate"] = kTaxRate;
  room["RobotCount"] = 4;
  room["RobotOnlineSec"] = 3600;
  room["MinRobotGold"] = 100000;
  room["MaxRobotGold"] = 200000;
  room["RobotEnterRoomTime"] = 1;  // seconds alone before a robot is asked for
  room["MinRobotFirstOutMS"] = 600;
  room["MaxRobotFirstOutMS"] = 700;
  room["DiminishingFirstOutMS"] = 10;
  room["MinRobotNotFirstOutMS"] = 600;
  room["MaxRobotNotFirstOutMS"] = 700;
  room["DiminishingNotFirstOutMS"] = 10;
  return room;
}

class HumanAndRobots : public ::testing::Test {
 protected:
  void SetUp() override {
    srv.rooms["Rooms"].push_back(robotRoom());
    std::string err;
    ASSERT_TRUE(srv.Start(err)) << err;
    player.emplace(srv.port(), kHuman);
    ASSERT_TRUE(player->connected()) << player->error();
    ASSERT_TRUE(player->Login().is_object()) << player->error();
  }

  // Until the robot manager has logged robots in - two, so that the first
  // is surely in its list.
  void robotsLoggedIn() {
    ASSERT_TRUE(PumpUntil({&*player}, [&] {
      return srv.Number("SELECT count(*) FROM accounts WHERE is_robot=1 AND robot_busy=1") >= 2;
    })) << srv.Output();
  }

  // The human takes a table of the room and gets ready.
  void sitAndReady() {
    auto& human = *player;
    ASSERT_TRUE(human.Send("Frame_AutoSit", "match"));
    ASSERT_TRUE(PumpUntil({&human}, [&] { return human.tableId() >= 0 && human.chair() >= 0; })) << srv.Output();
    table = human.tableId();
    ASSERT_TRUE(human.Send("Frame_Ready", ""));
  }

  // True when the three chairs beside the human's hold robots.
  bool robotsBeside() const {
    const auto users = player->UsersAt(table);
    if (users.size() != 4) return false;
    for (const auto& [chair, uid] : users) {
      if (chair != player->chair() && uid < kFirstRobot) return false;
    }
    return true;
  }

  BalootServer srv{BALOOT_BIN, DEVPLATFORM_BIN};
  std::optional<BalootPlayer> player;  // the human, connected once the server runs
  std::int64_t table = -1;
};

TEST_F(HumanAndRobots, RobotsFillTheTableAndTheMatchRunsToItsEnd) {
  auto& human = *player;
  const std::int64_t before = srv.MoneyOf(kHuman).gold;
  ASSERT_GT(before, kStake);

  // The table asks for a robot when the person gets ready; here the manager
  // has logged robots in before, so the first request finds one.
  ASSERT_NO_FATAL_FAILURE(robotsLoggedIn());
  ASSERT_NO_FATAL_FAILURE(sitAndReady());

  // Robots take the three other chairs, one after another.
  ASSERT_TRUE(PlayUntil({&human}, [&] { return human.UsersAt(table).size() == 4 || human.matchEnds() > 0; }))
      << srv.Output();
  for (const auto& [chair, uid] : human.UsersAt(table)) {
    if (chair == human.chair()) continue;
    EXPECT_GE(uid, kFirstRobot) << "chair " << chair << " is not a robot";
  }

  ASSERT_TRUE(PlayUntil({&human}, [&] { return human.matchEnds() >= 1; })) << "the match did not end\n"
                                                                          << srv.Output();
  EXPECT_EQ(human.matchEnds(), 1);
  // He played his own turns (a robot's Sawa may end the deal before the
  // eighth trick): the table's clock never acted for him.
  EXPECT_GE(human.actionsSent(), 1);
  EXPECT_FALSE(human.wasAutomatic()) << human.Trace();

  // His stake, then his share: the pot of four stakes split by the two
  // winners, each taxed on his gain; nothing for a loser.
  const auto m = srv.MoneyOf(kHuman);
  EXPECT_EQ(m.stakes, 1);
  EXPECT_EQ(m.staked, -kStake);
  ASSERT_EQ(m.settlements, 1);
  const json& end = human.endScene();
  ASSERT_TRUE(end.is_object() && end["Players"].is_array() && end["Players"].size() == 4) << end.dump();
  const bool won = end["Players"][static_cast<std::size_t>(human.chair())].value("EndScore", std::int64_t{0}) > 0;
  EXPECT_EQ(m.paid, won ? 2 * kStake - kTaxRate * kStake / 100 : 0);
  EXPECT_EQ(m.tax, won ? kTaxRate * kStake / 100 : 0);
  // His partner's result is his.
  const auto partner = static_cast<std::size_t>((human.chair() + 2) % 4);
  EXPECT_EQ(end["Players"][partner].value("EndScore", std::int64_t{0}) > 0, won);
  EXPECT_EQ(m.gold, before - kStake + m.paid);
  EXPECT_EQ(human.gold(), m.gold) << "he was not told his balance";
  const std::string uid = std::to_string(kHuman);
  EXPECT_TRUE(PumpUntil({&human}, [&] {
    return srv.Cell("SELECT count(*) FROM bet_records WHERE user_id=" + uid + " AND bet_amount=" +
                    std::to_string(kStake)) == "1";
  }));
}

// Right after the start the robot manager has no robot logged in yet, so
// the table's first requests find none: the table asks again until robots
// are there, and the lone player's match starts.
TEST_F(HumanAndRobots, APlayerAloneRightAfterTheStartGetsThreeRobots) {
  auto& human = *player;
  ASSERT_NO_FATAL_FAILURE(sitAndReady());
  ASSERT_TRUE(PlayUntil({&human}, [&] { return human.dealsStarted() >= 1; })) << "no match started\n"
                                                                           << srv.Output();
  EXPECT_TRUE(robotsBeside()) << human.Trace();
}

// A player who gets ready as soon as a match with robots ended is checked
// while the old robots still sit; they leave a moment later, and the table
// asks for robots then: the next match starts with three robots.
TEST_F(HumanAndRobots, APlayerReadyRightAfterAMatchGetsThreeRobotsAgain) {
  auto& human = *player;
  ASSERT_NO_FATAL_FAILURE(robotsLoggedIn());
  ASSERT_NO_FATAL_FAILURE(sitAndReady());
  ASSERT_TRUE(PlayUntil({&human}, [&] { return human.matchEnds() >= 1; })) << "the match did not end\n"
                                                                          << srv.Output();

  // Ready again at once, while the robots of the match still sit.
  ASSERT_TRUE(PumpUntil({&human}, [&] { return human.status() == kStatusSit; })) << srv.Output();
  ASSERT_TRUE(human.Send("Frame_Ready", ""));
  ASSERT_TRUE(PlayUntil({&human}, [&] { return human.dealsStarted() >= 2; })) << "no second match started\n"
                                                                           << srv.Output();
  EXPECT_TRUE(robotsBeside()) << human.Trace();
}

}  // namespace
}  // namespace baloot
