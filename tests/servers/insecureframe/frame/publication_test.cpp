// Room publication (Redis keys, displayed online counts), robot tables and
// the robots the frame's manager logs in and out.
#include <ctime>

#include "frame_fixture.h"
#include "redis/redis.h"
#include "servers/insecureframe/robot/robot.h"

namespace baloot::insecureframe::frame::test {
namespace {

using namespace std::chrono_literals;

// Expected counts are literal numbers, so a change to any base, hour band or per-user weight shows
// up here. At hour 3 in room type 0, no users and r = 0 give 278; five users give 328, ten for
// each user; r = 19 is added as it stands, giving 347.
TEST(VirtualUserCountTest, RowsAndHourBands) {
  struct Case {
    int users, roomType, hour, r, want;
  };
  // The hours sit on band edges: 10 still gives 526 and 11 gives 1294, 13 still 1294 and 14 gives
  // 1050, 17 still 1050 and 18 gives 2126. Room type -1 yields the same 278 as type 0, while types
  // 7 and 9 have bases of their own.
  const Case cases[] = {
      {0, 0, 3, 0, 278},    {0, 0, 3, 19, 297},   {5, 0, 3, 0, 328},    {5, 0, 3, 19, 347},
      {0, -1, 3, 0, 278},   {0, 9, 3, 0, 198},    {0, 7, 5, 0, 22},     {0, 0, 6, 0, 526},
      {0, 0, 10, 0, 526},   {0, 0, 11, 0, 1294},  {0, 0, 13, 0, 1294},  {0, 0, 14, 0, 1050},
      {0, 0, 17, 0, 1050},  {0, 0, 18, 0, 2126},  {0, 0, 23, 0, 2126},  {1, 8, 0, 10, 298},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(VirtualUserCount(c.users, c.roomType, c.hour, c.r), c.want)
        << c.users << " " << c.roomType << " " << c.hour << " " << c.r;
  }
}

class PublicationTest : public FrameTest {
 protected:
  // The displayed count lies within the draw's range for `users` now.
  void expectShown(const std::string& key, int users, int roomType) {
    const std::string v = redis::String_Get(key).Value;
    // An empty value means the key was not written; returning here keeps std::stoi from throwing
    // on it.
    ASSERT_FALSE(v.empty()) << key;
    const int shown = std::stoi(v);
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    // The published count contains a draw the test cannot know, so it is held between the results
    // for r = 0 and r = 19. With two users in room type 0 at hour 3 that is 298 to 317.
    EXPECT_GE(shown, VirtualUserCount(users, roomType, tm.tm_hour, 0)) << key;
    EXPECT_LE(shown, VirtualUserCount(users, roomType, tm.tm_hour, 19)) << key;
    const long long life = ttl(key);
    // Redis answers -2 for a missing key and -1 for one without expiry, so a positive value proves
    // that the key will lapse unless it is written again.
    EXPECT_GT(life, 0) << key;
    EXPECT_LE(life, 70) << key;
  }
};

TEST_F(PublicationTest, RoomKeysCarryTheRuleAndTheDisplayedCountOfItsTables) {
  startFrame();
  auto a = login(1001);
  auto b = login(1002);
  a->Send("Frame_AutoSit", "room1");
  // The table appears only once the first sit request has been handled. Waiting for it here lets
  // the later polls use table(1) without a null check.
  ASSERT_TRUE(Eventually([&] { return table(1) && table(1)->GetPlayerCount() == 1; }));
  b->Send("Frame_AutoSit", "room1");
  ASSERT_TRUE(Eventually([&] { return table(1)->GetPlayerCount() == 2; }));
  ASSERT_TRUE(frame->createTable("room2"));  // another room's table does not count

  UpdateRoomList("room1", "desc", R"({"RoomId":1})", 0);
  EXPECT_EQ(redis::String_Get("baloot:Addr2:room1").Value, R"({"RoomId":1})");
  EXPECT_GT(ttl("baloot:Addr2:room1"), 0);
  EXPECT_LE(ttl("baloot:Addr2:room1"), 70);
  expectShown("baloot:Online2:room1", 2, 0);
  EXPECT_EQ(ttl("baloot:Online:room1"), -2);  // only the refresh writes it

  UpdateRoomOnline("room1", 3);
  expectShown("baloot:Online:room1", 2, 3);
  // The table in room2 has nobody seated, so the range is that of zero users, which is still a
  // positive number.
  UpdateRoomOnline("room2", 1);
  expectShown("baloot:Online:room2", 0, 1);
}

TEST_F(PublicationTest, AChipRoomUsesItsOwnKeysWithoutTheVersion) {
  game->chipRoom = true;
  startFrame();
  UpdateRoomList("room1", "desc", "rule", 0);
  UpdateRoomOnline("room2", 0);
  EXPECT_EQ(redis::String_Get("baloot:ChipAddr:room1").Value, "rule");
  expectShown("baloot:ChipOnline:room1", 0, 0);
  expectShown("baloot:ChipOnline:room2", 0, 0);
  EXPECT_EQ(ttl("baloot:Addr2:room1"), -2);
}

TEST_F(PublicationTest, ALadderServerRegistersItsRoomsAndStillRefreshesTheCount) {
  // The game is replaced before startFrame, so the frame starts with the ladder game.
  game = std::make_shared<testsupport::TestLadderGame>();
  startFrame();
  UpdateRoomList("room1", "desc", "rule1", 0);
  auto rooms = standins.ladderservice.Rooms();
  // This must stop the test when the room is absent, because operator[] below would insert an
  // empty entry and compare its defaults.
  ASSERT_EQ(rooms.count("room1"), 1u);
  const auto& r = rooms["room1"];
  EXPECT_EQ(r.GameId, 37);
  EXPECT_EQ(r.GameRule, "rule1");
  EXPECT_EQ(r.BaseScore, 100);
  EXPECT_EQ(r.MinGold, 1000);
  EXPECT_EQ(r.MaxGold, 90000);
  EXPECT_EQ(r.AdditionalPercent, 5);
  EXPECT_EQ(r.ServerAddr, game->GetServerAddr());
  // Registration takes the place of both Redis keys written by UpdateRoomList; the separate
  // refresh below still writes its own.
  EXPECT_EQ(ttl("baloot:Addr2:room1"), -2);
  EXPECT_EQ(ttl("baloot:Online2:room1"), -2);
  UpdateRoomOnline("room1", 0);
  expectShown("baloot:Online:room1", 0, 0);
}

// A private-room server starts its own service, reports its clients at
// once under the service's name and registers rules there, not in Redis.
// A private-room command of a user at no table is refused.
TEST_F(PublicationTest, APrivateRoomServerStartsItsServiceAndReportsItsClients) {
  game->privateRoom = true;
  startFrame();
  const std::string addr = frame->privateRoomAddr();
  ASSERT_FALSE(addr.empty());
  // rfind with position 0 can match only at the start, which makes this a prefix test.
  EXPECT_EQ(addr.rfind("privateroom_baloot_", 0), 0u) << addr;
  std::string names;
  for (const auto& st : transport.StartedServices()) names += st.name + " ";
  EXPECT_NE(names.find(addr), std::string::npos) << names;
  // Online holds no value until the first report arrives, so having a value is awaited first and
  // the count of 0 is read afterwards.
  ASSERT_TRUE(Eventually([&] { return standins.privateroom.Online(addr).has_value(); }));
  EXPECT_EQ(*standins.privateroom.Online(addr), 0);

  auto a = login(1001);
  UpdateRoomOnline("room1", 0);
  // User 1001 has logged in but sits at no table, so this figure counts connected clients, unlike
  // the Redis count, which follows seated players.
  EXPECT_EQ(standins.privateroom.Online(addr), std::optional<std::int64_t>(1));
  UpdateRoomList("room1", "desc", "rule1", 0);
  auto rules = standins.privateroom.Rules();
  ASSERT_EQ(rules.count("room1"), 1u);
  EXPECT_EQ(rules["room1"].Addr, addr);
  EXPECT_EQ(rules["room1"].RuleData, "rule1");
  EXPECT_EQ(ttl("baloot:Addr2:room1"), -2);

  a->Send("Frame_PrivateRoom_RequestDismiss", "");
  a->Drain();
  EXPECT_TRUE(logs.Has("recvPrivateRoomRequestDismiss user not in table,"));
}

TEST_F(PublicationTest, TheManagerLogsRobotsInFromTheStandInAndRetiresThem) {
  game->robotCount = 2;
  // The short period lets the running manager notice each change of robotCount while the test is
  // polling.
  startFrame([](FrameSettings& s) { s.robotCheckPeriod = 20ms; });
  ASSERT_TRUE(robot::IsRunning());
  ASSERT_TRUE(Eventually([] { return robot::Instance()->UserIndexes().size() == 2; }));
  for (std::int32_t idx : robot::Instance()->UserIndexes()) {
    auto u = gate::GetUserInfo(idx);
    ASSERT_TRUE(u);
    EXPECT_TRUE(u->IsRobot());
    EXPECT_GE(u->GetUserId(), 900001);
    EXPECT_EQ(query("SELECT robot_busy FROM accounts WHERE user_id=" + std::to_string(u->GetUserId())), "1");
  }
  game->robotCount = 0;
  ASSERT_TRUE(Eventually([] { return robot::Instance()->UserIndexes().empty(); }));
  // The index list, the busy flags in the database and the gate's users are polled one by one,
  // since an empty list does not prove that the other two have been updated.
  EXPECT_TRUE(Eventually([&] { return query("SELECT count(*) FROM accounts WHERE robot_busy=1") == "0"; }));
  EXPECT_TRUE(Eventually([] { return gate::GetUserCount() == 0; }));
}

TEST_F(PublicationTest, TheRobotRoomCheckMakesATableWithTwoReadyRobots) {
  game->robotCount = 2;
  game->minRoomCount = 1;
  startFrame([](FrameSettings& s) {
    s.robotCheckPeriod = 20ms;
    s.robotRoomCheckDelay = 1h;  // run by hand below, once robots are online
  });
  ASSERT_TRUE(Eventually([] { return robot::Instance()->UserIndexes().size() == 2; }));
  game->robotCount = 4;  // the manager keeps logging in; nobody retires
  ASSERT_TRUE(frame->checkCreateRobotRoom());
  ASSERT_TRUE(Eventually([&] { return table(1) && table(1)->GetPlayerCount() == 2; }));
  for (std::int32_t idx : table(1)->getUsers()) {
    // A chair without a user holds -1, which is no index to look up in the gate.
    if (idx == -1) continue;
    auto u = gate::GetUserInfo(idx);
    ASSERT_TRUE(u);
    EXPECT_TRUE(u->IsRobot());
    // Being seated comes before being ready, so a player count of 2 does not yet guarantee this
    // status.
    EXPECT_TRUE(Eventually([&] { return u->GetUserStatus() == user::UserStatus_Ready; }));
    EXPECT_GE(u->GetUserGold(), 1000);
    EXPECT_LT(u->GetUserGold(), 5000);
  }
  // The room's open tables reach the minimum: nothing more is made.
  ASSERT_TRUE(frame->checkCreateRobotRoom());
  EXPECT_EQ(FramePeer::tables(*frame).size(), 1u);
}

// A table's logic asks for a robot on its own worker: the robot sits down
// there although the worker never waits for it.
TEST_F(PublicationTest, ARobotAskedForOnTheTablesOwnWorkerIsSeated) {
  game->robotCount = 1;
  startFrame([](FrameSettings& s) { s.robotCheckPeriod = 20ms; });
  ASSERT_TRUE(Eventually([] { return robot::Instance()->UserIndexes().size() == 1; }));
  auto t = frame->createTable("room1");
  ASSERT_TRUE(t);
  ASSERT_TRUE(t->RunSync("askRobot", [&] {
    // The call returns before the robot is seated. Waiting for it inside this lambda would hold up
    // the very worker that has to do the seating, so the player count is polled from the test's
    // thread.
    GetOneRobotEnterTable(t->GetTableID(), 1000, 2000);
    return true;
  }));
  ASSERT_TRUE(Eventually([&] { return t->GetPlayerCount() == 1; }));
}

// The database unavailable while robots are asked for: the table is made,
// nobody is seated, and the frame goes on serving players.
TEST_F(PublicationTest, DatabaseUnavailableDuringRobotLoginSeatsNobody) {
  game->robotCount = 2;
  game->minRoomCount = 1;
  // The failure is in place before the frame starts, so not even the manager's first check can log
  // a robot in.
  interceptProcedure("prGS_MachineUserLogin", [] { return std::string("dbengine down"); });
  startFrame([](FrameSettings& s) {
    s.robotCheckPeriod = 20ms;
    s.robotRoomCheckDelay = 1h;
  });
  ASSERT_TRUE(frame->checkCreateRobotRoom());
  ASSERT_TRUE(Eventually([&] { return table(1) != nullptr; }));
  // Nobody being seated cannot be awaited as an event, so the count is watched for a while instead
  // of being read once.
  EXPECT_TRUE(testsupport::StaysFalse([&] { return table(1)->GetPlayerCount() > 0; }));
  EXPECT_TRUE(robot::Instance()->UserIndexes().empty());
  EXPECT_EQ(gate::GetUserCount(), 0);
  // Robots can log in again from here on, which is why the checks for no robots and no gate users
  // come before this line.
  interceptProcedure("", nullptr);
  auto a = login(1001);
  a->Send("Frame_AutoSit", "room1");
  EXPECT_TRUE(Eventually([&] { return userOf(1001)->GetUserStatus() == user::UserStatus_Sit; }));
}

}  // namespace
}  // namespace baloot::insecureframe::frame::test
