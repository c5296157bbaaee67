// The robot manager against the real gate, a real redis-server and the
// database stand-in with its seeded robot accounts. The frame's side is the
// gate fixture's recording sink with robot settings; time is moved by hand.
#include "servers/insecureframe/robot/robot.h"

#include <atomic>
#include <set>
#include <thread>

#include "gate_fixture.h"
#include "servers/user/const.h"
#include "wait.h"

namespace baloot::insecureframe::robot {
namespace {

using namespace std::chrono_literals;
using gate::test::GateTest;
using testsupport::Eventually;

class RobotSink : public gate::test::FakeSink {
 public:
  int GetRobotCount() override { return robotCount.load(); }
  std::pair<std::int64_t, std::int64_t> GetRobotGoldLimit() override { return {1000, 0}; }
  int GetRobotOnlineSec() override { return onlineSec.load(); }
  std::atomic<int> robotCount{3};
  std::atomic<int> onlineSec{600};
};

class RobotTest : public GateTest {
 protected:
  void SetUp() override {
    GateTest::SetUp();
    sink = robotSink;
    start();
    // Passes are driven by hand: the loop's period is never reached.
    mgr = NewRobotManager(robotSink, gate::Instance(), RobotSettings{1h, [this] { return clock.load(); }});
  }
  void TearDown() override {
    mgr->Stop();
    GateTest::TearDown();
  }
  std::string robotBusy(std::int64_t userId) const {
    return query("SELECT robot_busy FROM accounts WHERE user_id=" + std::to_string(userId));
  }
  std::shared_ptr<user::UserInfo> record(std::int32_t idx) { return gate::GetUserInfo(idx); }
  using GameMessage = gate::test::FakeSink::GameMessage;
  std::vector<GameMessage> messagesOf(std::int32_t idx) {
    std::lock_guard<std::mutex> lk(sink->mu);
    std::vector<GameMessage> out;
    for (const auto& m : sink->messages) {
      if (m.userIndex == idx) out.push_back(m);
    }
    return out;
  }

  std::shared_ptr<RobotSink> robotSink = std::make_shared<RobotSink>();
  std::shared_ptr<RobotManager> mgr;
  std::atomic<std::int64_t> clock{1'700'000'000};
};

TEST_F(RobotTest, OnePassLogsOneRobotInUntilTheTargetIsOnline) {
  std::set<std::int64_t> ids;
  for (int pass = 1; pass <= 4; ++pass) {
    mgr->checkOnline();
    EXPECT_EQ(mgr->UserIndexes().size(), static_cast<std::size_t>(std::min(pass, 3))) << pass;
  }
  for (std::int32_t idx : mgr->UserIndexes()) {
    auto u = record(idx);
    ASSERT_TRUE(u);
    EXPECT_TRUE(u->IsRobot());
    EXPECT_EQ(u->GetUserStatus(), user::UserStatus_Free);
    EXPECT_EQ(u->GetLogonTime(), clock.load());
    EXPECT_GE(u->GetUserGold(), 1000);  // the logon's range, max 0 meaning no upper limit
    ids.insert(u->GetUserId());
    EXPECT_EQ(robotBusy(u->GetUserId()), "1");
  }
  EXPECT_EQ(ids.size(), 3u);
  EXPECT_TRUE(logs.Has("机器人登录成功 "));
}

TEST_F(RobotTest, RetiresOnePerPassAboveTheTargetNeverAReadyOrPlayingOne) {
  for (int i = 0; i < 3; ++i) mgr->checkOnline();
  auto idx = mgr->UserIndexes();
  ASSERT_EQ(idx.size(), 3u);
  record(idx[0])->SetUserStatus(user::UserStatus_Ready);
  record(idx[1])->SetUserStatus(user::UserStatus_Play);
  const std::int64_t freeId = record(idx[2])->GetUserId();
  robotSink->robotCount = 0;

  mgr->checkOnline();  // forced: the last free robot
  ASSERT_TRUE(Eventually([&] { return mgr->UserIndexes().size() == 2; }));
  EXPECT_TRUE(logs.Has(gofmt::Sprintf("RobotManager.retireOneRobot [%d] forced", idx[2])));
  ASSERT_TRUE(Eventually([&] { return robotBusy(freeId) == "0"; }));  // logged off
  ASSERT_TRUE(Eventually([&] { return !record(idx[2]); }));          // its client ended

  mgr->checkOnline();  // nobody free: nothing more is retired
  EXPECT_TRUE(testsupport::StaysFalse([&] { return mgr->UserIndexes().size() != 2; }));
}

TEST_F(RobotTest, RetiresTheFirstRobotPastItsOnlineTime) {
  mgr->checkOnline();
  clock += 100;
  mgr->checkOnline();
  auto idx = mgr->UserIndexes();
  ASSERT_EQ(idx.size(), 2u);
  robotSink->onlineSec = 100;  // the first has been online 100 s, the second 0 s
  robotSink->robotCount = 2;
  mgr->retireOneRobot(false);
  ASSERT_TRUE(Eventually([&] { return mgr->UserIndexes() == std::vector<std::int32_t>{idx[1]}; }));
  EXPECT_TRUE(logs.Has(gofmt::Sprintf("RobotManager.retireOneRobot [%d] [%d-%d]>=100", idx[0], clock.load(),
                                      clock.load() - 100)));
}

TEST_F(RobotTest, SeatsAFreeRobotWithAnAmountInRangeAndNotTwiceWithinFourSeconds) {
  robotSink->robotCount = 1;
  mgr->checkOnline();
  const std::int32_t idx = mgr->UserIndexes().at(0);
  auto u = record(idx);

  ASSERT_TRUE(mgr->getOneRobotEnterTable(7, 1000, 5000, false, true));
  const std::int64_t gold = u->GetUserGold();
  EXPECT_GE(gold, 1000);
  EXPECT_LT(gold, 5000);
  ASSERT_TRUE(sink->WaitFor([&] { return sink->messages.size() == 2; }));
  auto msgs = messagesOf(idx);
  ASSERT_EQ(msgs.size(), 2u);
  EXPECT_EQ(msgs[0].msg, "Frame_Sit");
  EXPECT_EQ(msgs[0].data, R"({"TableId":7,"ChairId":-1})");
  EXPECT_EQ(msgs[0].userID, u->GetUserId());
  EXPECT_EQ(msgs[1].msg, "Frame_Ready");
  EXPECT_EQ(msgs[1].data, "");

  // Seated 4 s ago: not chosen; the one new login allowed fails (the
  // target's robot is the only one the test lets the database hand out).
  clock += 4;
  interceptProcedure("prGS_MachineUserLogin", [] { return std::string("dbengine down"); });
  EXPECT_FALSE(mgr->getOneRobotEnterTable(7, 1000, 1000, false, false));
  EXPECT_TRUE(logs.Has("RobotManager.getOneRobotEnterTable no robot found 1000-1000"));
  clock += 1;
  ASSERT_TRUE(mgr->getOneRobotEnterTable(8, 1000, 1000, false, false));
  EXPECT_GE(u->GetUserGold(), 1000);
  EXPECT_LT(u->GetUserGold(), 20000);  // equal limits: below 20 x min
}

TEST_F(RobotTest, NoFreeRobotLogsOneInOnceAndSeatsIt) {
  robotSink->robotCount = 1;
  mgr->checkOnline();
  record(mgr->UserIndexes().at(0))->SetUserStatus(user::UserStatus_Play);
  ASSERT_TRUE(mgr->getOneRobotEnterTable(3, 0, 0, false, false));
  EXPECT_TRUE(logs.Has("RobotManager.getOneRobotEnterTable enter a new Robot"));
  auto idx = mgr->UserIndexes();
  ASSERT_EQ(idx.size(), 2u);
  ASSERT_TRUE(sink->WaitFor([&] { return sink->messages.size() == 1; }));
  EXPECT_EQ(messagesOf(idx[1]).at(0).msg, "Frame_Sit");
  EXPECT_EQ(record(idx[1])->GetUserGold(), 0);  // min 0, max 0
}

TEST_F(RobotTest, AnEmptyListAnswersFalseWithoutALogin) {
  EXPECT_FALSE(mgr->getOneRobotEnterTable(3, 0, 0, false, false));
  EXPECT_TRUE(mgr->UserIndexes().empty());
  EXPECT_FALSE(logs.Has("---------get one robot from DB"));
}

// A logon that fails, hands out no robot, or whose login does not hold
// leaves nobody in the list or the gate, and the account is given back.
TEST_F(RobotTest, FailedLogonsAndLoginsLeaveNoRobotBehind) {
  interceptProcedure("prGS_MachineUserLogin", [] { return std::string("dbengine down"); });
  EXPECT_FALSE(mgr->oneRobotLogin());
  EXPECT_TRUE(mgr->UserIndexes().empty());

  interceptProcedure("WS_AllUser_CheckLogin", [] { return std::string("dbengine down"); });
  EXPECT_FALSE(mgr->oneRobotLogin());
  EXPECT_TRUE(mgr->UserIndexes().empty());
  EXPECT_TRUE(logs.Has("login failed"));
  EXPECT_TRUE(Eventually([&] { return gate::GetUserCount() == 0; }));
  EXPECT_TRUE(Eventually([&] { return query("SELECT count(*) FROM accounts WHERE robot_busy=1") == "0"; }));

  interceptProcedure("", nullptr);
  EXPECT_TRUE(mgr->oneRobotLogin());  // the database back: robots again
}

// A login that waits for the database holds up no other: two tables' asks
// that both need a new robot log their robots in side by side, and a stop
// waits for the one still running.
TEST_F(RobotTest, ALoginWaitingForTheDatabaseHoldsUpNoOtherLogin) {
  robotSink->robotCount = 1;
  mgr->checkOnline();
  record(mgr->UserIndexes().at(0))->SetUserStatus(user::UserStatus_Play);  // no free robot
  auto held = holdProcedure("prGS_MachineUserLogin", true);
  std::atomic<bool> firstDone{false}, firstSeated{false};
  std::thread first([&] {
    firstSeated = mgr->getOneRobotEnterTable(3, 0, 0, false, false);
    firstDone = true;
  });
  ASSERT_TRUE(held->Arrived());
  std::atomic<bool> secondDone{false}, secondSeated{false};
  std::thread second([&] {
    secondSeated = mgr->getOneRobotEnterTable(4, 0, 0, false, false);
    secondDone = true;
  });
  EXPECT_TRUE(Eventually([&] { return secondDone.load(); }));
  EXPECT_FALSE(held->Passed()) << "the second login waited for the first";
  EXPECT_TRUE(secondSeated.load());
  EXPECT_FALSE(firstDone.load());

  // The stop waits for the login still running; nothing starts after it.
  std::thread stopper([&] { mgr->Stop(); });
  held->Open();
  stopper.join();
  first.join();
  second.join();
  EXPECT_TRUE(firstDone.load());
  const auto robots = mgr->UserIndexes().size();
  EXPECT_FALSE(mgr->getOneRobotEnterTable(5, 0, 0, false, false));
  EXPECT_EQ(mgr->UserIndexes().size(), robots);
}

TEST_F(RobotTest, TheTablesRequestNeverWaitsForTheDatabaseOrTheSit) {
  robotSink->robotCount = 1;
  RunRobot(robotSink, gate::Instance(), RobotSettings{1h, [this] { return clock.load(); }});
  auto global = Instance();
  global->checkOnline();
  record(global->UserIndexes().at(0))->SetUserStatus(user::UserStatus_Play);
  // No free robot: the request's new login waits for the database, but not
  // on the asking thread.
  auto held = holdProcedure("prGS_MachineUserLogin");
  std::atomic<bool> returned{false};
  std::thread asker([&] {
    GetOneRobotEnterTable(5, 0, 0);
    returned = true;
  });
  EXPECT_TRUE(held->Arrived());
  EXPECT_TRUE(Eventually([&] { return returned.load(); }));  // while the database is held
  held->Open();
  asker.join();
  ASSERT_TRUE(sink->WaitFor([&] { return !sink->messages.empty(); }));
  EXPECT_EQ(sink->messages.at(0).msg, "Frame_Sit");
  EXPECT_EQ(sink->messages.at(0).data, R"({"TableId":5,"ChairId":-1})");
  StopRobot();
}

}  // namespace
}  // namespace baloot::insecureframe::robot
