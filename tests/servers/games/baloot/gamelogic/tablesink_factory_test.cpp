// Which configured room a new table plays.
#include <gtest/gtest.h>

#include "servers/games/baloot/config/rooms.h"
#include "servers/games/baloot/gamelogic/tablesink_factory.h"

namespace baloot::gamelogic {
namespace {

config::RoomInfo Room(std::int64_t id, std::string name, std::int64_t base) {
  config::RoomInfo r;
  r.RoomID = id;
  r.RoomName = std::move(name);
  r.BaseScore = base;
  r.TaxRate = 5;
  return r;
}

TEST(ResolveRoom, PublicTablesGoByNameAndFallBackToTheNewUserRoom) {
  const std::vector<config::RoomInfo> rooms = {Room(1, "a", 100), Room(2, "b", 200), Room(3, "b", 300)};
  const auto newUser = Room(0, "newbie", 10);
  EXPECT_EQ(resolveRoom("b", false, rooms, &newUser)->BaseScore, 200);  // the first of that name
  EXPECT_EQ(resolveRoom("nope", false, rooms, &newUser)->RoomName, "newbie");
  EXPECT_EQ(resolveRoom("", false, rooms, &newUser)->RoomName, "newbie");
  // A room JSON at a public table is only a name that matches nothing.
  EXPECT_EQ(resolveRoom(config::RuleText(Room(1, "a", 999)), false, rooms, &newUser)->RoomName, "newbie");
  // Never a zeroed room.
  EXPECT_FALSE(resolveRoom("nope", false, rooms, nullptr));
  const config::RoomInfo unnamed;
  EXPECT_FALSE(resolveRoom("nope", false, rooms, &unnamed));
}

TEST(ResolveRoom, PrivateTablesUseOurOwnCopyOfTheRoomTheRuleNames) {
  const std::vector<config::RoomInfo> rooms = {Room(1, "a", 100), Room(2, "p", 200)};
  auto claimed = Room(2, "p", 1);  // the creation data claims a stake of 1 and no tax
  claimed.TaxRate = 0;
  auto room = resolveRoom(config::RuleText(claimed), true, rooms, nullptr);
  ASSERT_TRUE(room);
  EXPECT_EQ(room->BaseScore, 200);
  EXPECT_EQ(room->TaxRate, 5);
  EXPECT_FALSE(resolveRoom(config::RuleText(Room(9, "p", 200)), true, rooms, nullptr));
  EXPECT_FALSE(resolveRoom("p", true, rooms, nullptr));
  EXPECT_FALSE(resolveRoom("{not json", true, rooms, nullptr));
}

}  // namespace
}  // namespace baloot::gamelogic
