/*
 * Checks that the Baloot game sink answers the frame's questions from the global configuration.
 * The fixture installs server settings, two rooms and a separate new-user room, and the tests
 * compare the getters with those values. Some getters look a room up by name, others take the
 * first room in the list. Both kinds fall back to zero or empty values when there is no such room.
 * The configuration is shared by the whole process, so the fixture empties the server settings and
 * the room list after each test.
 */
#include <gtest/gtest.h>

#include "servers/games/baloot/config/config.h"
#include "servers/games/baloot/gamelogic/gamesink.h"

namespace baloot::gamelogic {
namespace {

using insecureframe::frame::GameSink;
using insecureframe::frame::GameSink_LadderRoom;

class GameSinkTest : public ::testing::Test {
 protected:
  // The sink member is built before this body runs, so the expected values can only come from
  // settings read after its construction.
  GameSinkTest() {
    config::Server s;
    s.CertFile = "c.pem";
    s.KeyFile = "k.pem";
    s.OfflineSeconds = 90;
    s.ServerName = "baloot_1";
    s.ServerPort = 8010;
    s.VersionID = 3;
    s.IsPrivateRoom = 1;
    config::SetServer(s);
    config::Rooms rooms;
    rooms.Rooms.push_back(room("first", 1));
    rooms.Rooms.push_back(room("second", 2));
    config::SetRooms(rooms);
    config::SetNewUserRoom(room("newbie", 9));
  }
  ~GameSinkTest() override {
    config::SetServer({});
    config::SetRooms({});
  }
  // Derives the numbers from n so that rooms can be told apart: n = 2 gives level 20, 102 robots,
  // base score 100 and robot gold 2000 to 4000.
  static config::RoomInfo room(const std::string& name, int n) {
    config::RoomInfo r;
    r.RoomName = name;
    r.ServerIP = "ws://" + name;
    r.MinRoom = n;
    r.LockLevel = 10 * n;
    r.RobotCount = 100 + n;
    r.MinRobotGold = 1000 * n;
    r.MaxRobotGold = 2000 * n;
    r.RobotOnlineSec = 60 * n;
    r.AdditionalPercent = n;
    r.BaseScore = 50 * n;
    r.MinGold = 500 * n;
    r.MaxGold = 5000 * n;
    return r;
  }
  std::shared_ptr<gamesink> sink_ = std::make_shared<gamesink>();
};

using Pair = std::pair<std::int64_t, std::int64_t>;

TEST_F(GameSinkTest, IdentityAndSettings) {
  GameSink& g = *sink_;
  EXPECT_EQ(g.GetGameID(), 37);
  EXPECT_EQ(g.GetGameName(), "baloot");
  EXPECT_EQ(g.GetChairCount(), 4);
  EXPECT_EQ(g.GetCertFile(), "c.pem");
  EXPECT_EQ(g.GetKeyFile(), "k.pem");
  EXPECT_EQ(g.GetOfflineSeconds(), 90);
  // The room name here is the server's name, not that of an entry in the room list.
  EXPECT_EQ(g.GetRoomName(), "baloot_1");
  EXPECT_EQ(g.GetServerPort(), 8010);
  EXPECT_EQ(g.GetVersionID(), 3);
  EXPECT_FALSE(g.IsChipRoom());
  EXPECT_TRUE(g.IsPrivateRoom());
  // The ladder extension is always there and answers from the settings.
  auto* ladder = dynamic_cast<GameSink_LadderRoom*>(&g);
  ASSERT_NE(ladder, nullptr);
  EXPECT_FALSE(ladder->IsLadderRoom());
}

TEST_F(GameSinkTest, RoomGettersGoByExactNameAndNeverFindTheNewUserRoom) {
  GameSink& g = *sink_;
  // Both references are to the same sink, seen through its two interfaces.
  GameSink_LadderRoom& l = *sink_;
  struct Case {
    std::string name;
    int minRoom, level, robots, percent, base;
    Pair gold;
    std::int64_t maxGold, minGold;
  } cases[] = {
      {"second", 2, 20, 102, 2, 100, {2000, 4000}, 10000, 1000},
      {"first", 1, 10, 101, 1, 50, {1000, 2000}, 5000, 500},
      {"Second", 0, 0, 0, 0, 0, {0, 0}, 0, 0},
      {"newbie", 0, 0, 0, 0, 0, {0, 0}, 0, 0},
      {"", 0, 0, 0, 0, 0, {0, 0}, 0, 0},
  };
  // "Second" differs from a real room only in case, and "newbie" exists only as the new-user room,
  // so both get zeros like the empty name.
  for (const auto& c : cases) {
    EXPECT_EQ(g.GetMinRoomCount(c.name), c.minRoom) << c.name;
    EXPECT_EQ(g.GetRoomLevel(c.name), c.level) << c.name;
    EXPECT_EQ(g.GetRoomRobotCount(c.name), c.robots) << c.name;
    EXPECT_EQ(g.GetRoomRobotGoldLimit(c.name), c.gold) << c.name;
    EXPECT_EQ(l.GetAdditionalPercent(c.name), c.percent) << c.name;
    EXPECT_EQ(l.GetBaseScore(c.name), c.base) << c.name;
    EXPECT_EQ(l.GetMaxGold(c.name), c.maxGold) << c.name;
    EXPECT_EQ(l.GetMinGold(c.name), c.minGold) << c.name;
  }
  EXPECT_EQ(g.GetRoomDatas(), (std::vector<std::string>{"first", "second"}));
}

TEST_F(GameSinkTest, FirstRoomGettersFollowAReload) {
  GameSink& g = *sink_;
  EXPECT_EQ(g.GetRobotCount(), 101);
  EXPECT_EQ(g.GetRobotGoldLimit(), (Pair{1000, 2000}));
  EXPECT_EQ(g.GetRobotOnlineSec(), 60);
  EXPECT_EQ(g.GetServerAddr(), "ws://first");

  config::Rooms rooms;
  rooms.Rooms.push_back(room("other", 3));
  // Replaces the whole list, so "other" becomes the first room and the robot count goes from 101
  // to 100 + 3 = 103 on the same sink.
  config::SetRooms(rooms);
  EXPECT_EQ(g.GetRobotCount(), 103);
  EXPECT_EQ(g.GetServerAddr(), "ws://other");
  EXPECT_EQ(g.GetRoomDatas(), std::vector<std::string>{"other"});

  // With no first room to read, the getters must still return zeros and empty values.
  config::SetRooms({});
  EXPECT_EQ(g.GetRobotCount(), 0);
  EXPECT_EQ(g.GetRobotGoldLimit(), (Pair{0, 0}));
  EXPECT_EQ(g.GetServerAddr(), "");
  EXPECT_TRUE(g.GetRoomDatas().empty());
}

}  // namespace
}  // namespace baloot::gamelogic
