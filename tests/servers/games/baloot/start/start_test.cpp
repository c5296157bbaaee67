/*
 * Installs a list of rooms in the configuration, runs PublishRooms with two callbacks that only
 * record their arguments, and compares the records with the list. A second pass over a shorter,
 * renamed list shows that the rooms are read anew on each call. The list is shared through config,
 * so the order of SetRooms before PublishRooms matters.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "servers/games/baloot/config/config.h"
#include "servers/games/baloot/start.h"

namespace baloot::start {
namespace {

struct Published {
  std::string name, desc, rule;
  int type;
};

TEST(PublishRooms, EveryRoomInOrderWithItsRuleTextAndTypeFromItsId) {
  config::Rooms rooms;
  for (int i = 1; i <= 3; ++i) {
    config::RoomInfo r;
    r.RoomID = i;
    r.RoomName = "room" + std::to_string(i);
    r.RoomDesc = "desc" + std::to_string(i);
    r.RobotCount = 7;
    rooms.Rooms.push_back(r);
  }
  config::SetRooms(rooms);
  std::vector<std::string> pings;
  std::vector<Published> published;
  Publisher p{[&](const std::string& name) { pings.push_back(name); },
              [&](const std::string& name, const std::string& desc, const std::string& rule, int type) {
                published.push_back({name, desc, rule, type});
              }};
  PublishRooms(p);
  EXPECT_EQ(pings, (std::vector<std::string>{"room1", "room2", "room3"}));
  ASSERT_EQ(published.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(published[i].name, rooms.Rooms[i].RoomName);
    EXPECT_EQ(published[i].desc, rooms.Rooms[i].RoomDesc);
    EXPECT_EQ(published[i].rule, config::RuleText(rooms.Rooms[i]));
    // Ids 1, 2 and 3 give types 0, 1 and 2.
    EXPECT_EQ(published[i].type, i);
  }

  // The next pass publishes what a reload installed.
  rooms.Rooms.resize(1);
  rooms.Rooms[0].RoomName = "reloaded";
  config::SetRooms(rooms);
  pings.clear();
  published.clear();
  PublishRooms(p);
  EXPECT_EQ(pings, std::vector<std::string>{"reloaded"});
  ASSERT_EQ(published.size(), 1u);
  // Empties the shared list, so the reloaded room does not stay for later tests in this process.
  config::SetRooms({});
}

}  // namespace
}  // namespace baloot::start
