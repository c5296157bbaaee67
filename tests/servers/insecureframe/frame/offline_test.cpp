// A player who drops out mid-deal: held offline, back into his chair on a
// new connection, or removed once his offline seconds have passed; and the
// current-game key in Redis that tells the platform where he plays.
#include "frame_fixture.h"
#include "redis/redis.h"

namespace baloot::insecureframe::frame::test {
namespace {

using namespace std::chrono_literals;

class OfflineTest : public FrameTest {
 protected:
  // Four players at table 1, all ready: the test game starts the deal.
  void startDeal(const std::function<void()>& beforeReady = {}) {
    for (std::int64_t id = 1001; id <= 1004; ++id) ps.push_back(login(id));
    for (int i = 0; i < 4; ++i) {
      ps[i]->Send("Frame_AutoSit", "room1");
      ASSERT_TRUE(Eventually([&] { return userOf(1001 + i)->GetUserStatus() == user::UserStatus_Sit; }));
    }
    if (beforeReady) beforeReady();
    for (auto& p : ps) p->Send("Frame_Ready", "");
    ASSERT_TRUE(Eventually([&] { return table(1)->IsPlaying(); }));
    for (std::int64_t id = 1001; id <= 1004; ++id) EXPECT_EQ(userOf(id)->GetUserStatus(), user::UserStatus_Play);
    for (auto& p : ps) p->Drain();  // everything up to the start read
  }
  std::vector<std::unique_ptr<Player>> ps;
};

TEST_F(OfflineTest, ThePlayingPlayersCurrentGameKeyHoldsWhereHePlaysForTheOfflineSeconds) {
  startFrame();
  startDeal();
  const auto value = redis::String_Get("UserGameStatus:UserID:1002:").Value;
  EXPECT_EQ(value, gofmt::Sprintf(R"({"GameName":"baloot","RoomName":"room1","ServerAddr":"ws://127.0.0.1:%d","GameId":37})",
                                  port));
  const long long life = ttl("UserGameStatus:UserID:1002:");
  EXPECT_GT(life, 0);
  EXPECT_LE(life, 30);

  ps[0]->Send("TEST_END", "");  // the deal ends: everyone back to Sit, keys gone
  statusChange(*ps[1], 1002, user::UserStatus_Sit);
  EXPECT_TRUE(Eventually([] { return redis::String_Get("UserGameStatus:UserID:1002:").Value.empty(); }));
}

TEST_F(OfflineTest, ADroppedPlayerKeepsHisChairAndComesBackIntoIt) {
  startFrame();
  startDeal();
  auto u = userOf(1001);
  const int chair = static_cast<int>(u->GetUserChairId());
  const std::int32_t oldIndex = u->GetUserIndex();
  u->SetVrqAccount(user::VrqAccount{777, "", "partner", 50});

  ps[0].reset();  // his connection drops
  auto j = statusChange(*ps[1], 1001, user::UserStatus_Offline);
  EXPECT_EQ(j.dump(), gofmt::Sprintf(R"({"UserId":1001,"OldStatus":4,"NewStatus":6,"TableId":1,"ChairId":%d})", chair));
  ASSERT_TRUE(Eventually([&] { return game->Count("offline", chair) == 1; }));
  EXPECT_EQ(table(1)->getUsers()[chair], oldIndex);  // the chair waits for him
  EXPECT_EQ(FramePeer::offlineCount(*frame), 1);
  // The copy the table reaches while he is away keeps his partner account,
  // so money written for him still reaches his wallet.
  auto copy = frame->getOfflineUser(oldIndex);
  ASSERT_TRUE(copy);
  EXPECT_EQ(copy->GetVrqUid(), 777);
  EXPECT_EQ(copy->GetUserStatus(), user::UserStatus_Offline);
  EXPECT_FALSE(redis::String_Get("UserGameStatus:UserID:1001:").Value.empty());

  clock += 29;  // within his offline seconds (30)
  auto back = login(1001);
  // He hears himself and the three others enter, and gets the scene.
  std::set<std::int64_t> entered;
  for (int k = 0; k < 4; ++k) entered.insert(until(*back, "Table_UserEnter").value("UserId", 0));
  EXPECT_EQ(entered, (std::set<std::int64_t>{1001, 1002, 1003, 1004}));
  auto scene = back->Until("Table_GameScene");
  ASSERT_TRUE(scene);
  EXPECT_EQ(scene->Data, gofmt::Sprintf(R"({"Chair":%d,"Player":true})", chair));
  j = statusChange(*ps[1], 1001, user::UserStatus_Play);
  EXPECT_EQ(j.value("OldStatus", 0), user::UserStatus_Offline);
  auto nu = userOf(1001);
  EXPECT_EQ(table(1)->getUsers()[chair], nu->GetUserIndex());
  EXPECT_EQ(nu->GetUserChairId(), chair);
  EXPECT_TRUE(Eventually([&] { return game->Count("replay", chair) == 1; }));
  EXPECT_TRUE(Eventually([&] { return FramePeer::offlineCount(*frame) == 0; }));
}

// Logging in on a second connection while playing on the first logs the
// first out, which holds him offline, and the new login takes the chair.
TEST_F(OfflineTest, ALoginElsewhereMidDealMovesHisChairToTheNewConnection) {
  startFrame();
  startDeal();
  const int chair = static_cast<int>(userOf(1002)->GetUserChairId());
  auto second = login(1002);
  EXPECT_TRUE(ps[1]->Until("logout").has_value());
  auto scene = second->Until("Table_GameScene");
  ASSERT_TRUE(scene);
  EXPECT_EQ(scene->Data, gofmt::Sprintf(R"({"Chair":%d,"Player":true})", chair));
  auto nu = userOf(1002);
  ASSERT_TRUE(Eventually([&] { return table(1)->getUsers()[chair] == nu->GetUserIndex(); }));
  EXPECT_EQ(nu->GetUserStatus(), user::UserStatus_Play);
  EXPECT_TRUE(Eventually([&] { return FramePeer::offlineCount(*frame) == 0; }));
}

TEST_F(OfflineTest, AfterHisOfflineSecondsHeIsRemovedFromTheTable) {
  startFrame();
  startDeal();
  const int chair = static_cast<int>(userOf(1003)->GetUserChairId());
  ps[2].reset();
  statusChange(*ps[1], 1003, user::UserStatus_Offline);

  clock += 29;
  EXPECT_TRUE(testsupport::StaysFalse([&] { return FramePeer::offlineCount(*frame) == 0; }, 100ms));
  clock += 1;  // the next sweep finds 30 s passed
  auto exit = until(*ps[1], "Table_UserExit");
  EXPECT_EQ(exit.value("UserId", 0), 1003);
  EXPECT_EQ(exit.value("ChairId", 0), chair);
  EXPECT_TRUE(Eventually([&] { return FramePeer::offlineCount(*frame) == 0; }));
  EXPECT_EQ(table(1)->getUsers()[chair], -1);
  EXPECT_TRUE(logs.Has("GameFrame.removeOfflineUser removed 1003 "));
  // A later login finds no chair waiting.
  auto back = login(1003);
  EXPECT_EQ(userOf(1003)->GetUserStatus(), user::UserStatus_Free);
}

TEST_F(OfflineTest, ASeatedButNotPlayingUserLeavesAtOnce) {
  startFrame();
  auto a = login(1001);
  auto b = login(1002);
  a->Send("Frame_AutoSit", "room1");
  ASSERT_TRUE(Eventually([&] { return table(1) && table(1)->GetPlayerCount() == 1; }));
  b->Send("Frame_AutoSit", "room1");
  ASSERT_TRUE(Eventually([&] { return table(1)->GetPlayerCount() == 2; }));
  a.reset();
  auto exit = until(*b, "Table_UserExit");
  EXPECT_EQ(exit.value("UserId", 0), 1001);
  EXPECT_EQ(FramePeer::offlineCount(*frame), 0);
}

TEST_F(OfflineTest, WithoutReconnectionAPlayerLeavesAtOnceAndNoKeyIsWritten) {
  game->offlineSeconds = 0;
  startFrame();
  startDeal();
  EXPECT_TRUE(redis::String_Get("UserGameStatus:UserID:1001:").Value.empty());
  EXPECT_TRUE(logs.Has("GameFrame.setOfflineStatus no reconnection"));
  ASSERT_TRUE(Eventually([&] { return logs.Count("GameFrame.checkOfflineUsers 不支持断线续玩") == 1; }));
  ps[0].reset();
  auto exit = until(*ps[1], "Table_UserExit");
  EXPECT_EQ(exit.value("UserId", 0), 1001);
  EXPECT_EQ(FramePeer::offlineCount(*frame), 0);
  EXPECT_TRUE(testsupport::StaysFalse([&] { return logs.Count("不支持断线续玩") > 1; }, 100ms));
}

// A table that goes away takes its offline players and their keys along.
TEST_F(OfflineTest, RemovingATableDropsItsOfflinePlayers) {
  startFrame();
  startDeal();
  ps[0].reset();
  statusChange(*ps[1], 1001, user::UserStatus_Offline);
  frame->removeTable(1);
  EXPECT_TRUE(Eventually([&] { return FramePeer::offlineCount(*frame) == 0; }));
  EXPECT_TRUE(Eventually([] { return redis::String_Get("UserGameStatus:UserID:1001:").Value.empty(); }));
  auto back = login(1001);
  EXPECT_EQ(userOf(1001)->GetUserStatus(), user::UserStatus_Free);
}

// Redis gone while users sit down and play: the status changes still
// reach everyone, the key writes fail with a log line, nobody is half seated.
TEST_F(OfflineTest, RedisUnavailableDuringCommandsLeavesTheFrameServing) {
  startFrame();
  startDeal([] { redisServer().Stop(); });
  for (std::int64_t id = 1001; id <= 1004; ++id) {
    EXPECT_EQ(userOf(id)->GetUserTableId(), 1);
    EXPECT_EQ(userOf(id)->GetUserStatus(), user::UserStatus_Play);
  }
  EXPECT_TRUE(table(1)->isFull());
  redisServer().Start();
  ps[0]->Send("TEST_END", "");
  statusChange(*ps[1], 1001, user::UserStatus_Sit);
}

}  // namespace
}  // namespace baloot::insecureframe::frame::test
