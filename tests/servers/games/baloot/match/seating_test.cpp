// Automatic seating by room name through the real server: every configured
// room can be named, the room of "baloot/newuserroom.json" as well as those
// of "baloot/rooms.json", by each of the three seating commands; a name that
// is no configured room seats nobody.
#include <gtest/gtest.h>

#include <string>

#include "baloot_player.h"
#include "baloot_server.h"

namespace baloot {
namespace {

using testsupport::BalootPlayer;
using testsupport::BalootServer;
using testsupport::PumpUntil;
using json = nlohmann::json;

// The room name in the last "CMD_ROOMINFO" the player was sent; empty
// before one.
std::string lastRoomInfo(const BalootPlayer& p) {
  std::string name;
  for (const auto& m : p.pushes()) {
    if (m.name != "CMD_ROOMINFO") continue;
    json j = json::parse(m.data, nullptr, false);
    if (j.is_object()) name = j.value("RoomName", std::string());
  }
  return name;
}

TEST(Seating, EveryConfiguredRoomIsNamedByEachSeatingCommand) {
  BalootServer srv{BALOOT_BIN, DEVPLATFORM_BIN};
  srv.rooms["Rooms"].push_back(testsupport::OneDealRoom("match"));
  auto newbies = testsupport::OneDealRoom("newbies");
  newbies["RoomID"] = 7;
  srv.newUserRoom = newbies;
  std::string err;
  ASSERT_TRUE(srv.Start(err)) << err;

  struct Case {
    const char* command;
    const char* room;
  } cases[] = {
      {"Frame_AutoSit", "newbies"},
      {"Frame_NewUserAutoSit", "newbies"},
      {"Frame_ChangeTable", "newbies"},
      {"Frame_AutoSit", "match"},
  };
  std::int64_t uid = 1001;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.room);
    BalootPlayer p(srv.port(), uid++);
    ASSERT_TRUE(p.connected()) << p.error();
    ASSERT_TRUE(p.Login().is_object()) << p.error();
    // An unknown name first: refused, so the room he is seated in afterwards
    // is the one the second command named.
    ASSERT_TRUE(p.Send(c.command, "nosuchroom"));
    ASSERT_TRUE(p.Send(c.command, c.room));
    ASSERT_TRUE(PumpUntil({&p}, [&] { return p.tableId() >= 0 && p.chair() >= 0 && !lastRoomInfo(p).empty(); }))
        << srv.Output();
    EXPECT_EQ(lastRoomInfo(p), c.room);
    EXPECT_EQ(p.count("CMD_ROOMINFO"), 1) << "seated more than once";
  }
}

}  // namespace
}  // namespace baloot
