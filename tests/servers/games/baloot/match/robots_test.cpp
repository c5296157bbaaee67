// One person and the server's robots: the person takes a table and gets
// ready, the robot manager logs robot accounts in from the platform and
// seats them, and the one-deal match runs to its end with the person playing
// his own turns; he sees the end and his money settles by the table's rule.
#include <gtest/gtest.h>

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

TEST(HumanAndRobots, RobotsFillTheTableAndTheMatchRunsToItsEnd) {
  BalootServer srv{BALOOT_BIN, DEVPLATFORM_BIN};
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
  srv.rooms["Rooms"].push_back(room);
  std::string err;
  ASSERT_TRUE(srv.Start(err)) << err;

  BalootPlayer human(srv.port(), kHuman);
  ASSERT_TRUE(human.connected()) << human.error();
  ASSERT_TRUE(human.Login().is_object()) << human.error();
  const std::int64_t before = srv.MoneyOf(kHuman).gold;
  ASSERT_GT(before, kStake);

  // The table asks for a robot when the person gets ready, and a manager
  // with no robot logged in yet seats none (nor asks the platform for one
  // on that request): wait until it logged in robots - two, so that the
  // first is surely in its list.
  ASSERT_TRUE(PumpUntil(
      {&human}, [&] { return srv.Number("SELECT count(*) FROM accounts WHERE is_robot=1 AND robot_busy=1") >= 2; }))
      << srv.Output();

  ASSERT_TRUE(human.Send("Frame_AutoSit", "match"));
  ASSERT_TRUE(PumpUntil({&human}, [&] { return human.tableId() >= 0 && human.chair() >= 0; })) << srv.Output();
  const std::int64_t table = human.tableId();
  ASSERT_TRUE(human.Send("Frame_Ready", ""));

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

}  // namespace
}  // namespace baloot
