/*
 * Checks that room settings survive the trip to JSON text and back, and that rooms are found by
 * name. RuleText writes a RoomInfo; DecodeRoom and DecodeRoomList read one or a list and report a
 * bad value by its path. The lookup tests share state kept behind free functions: what SetRooms
 * and SetNewUserRoom store is what the getters return until the next call. A lookup test must
 * therefore install its own list before it reads.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "servers/games/baloot/config/rooms.h"

namespace baloot::config {
namespace {

TEST(RuleText, KeysInFieldOrderWithEmptyOptionsLeftOut) {
  RoomInfo r;
  r.RoomID = 2;
  r.RoomName = "gold";
  r.RoomDesc = "d";
  r.MinGold = 100;
  r.BaseScore = 10;
  r.ScoreToWin = 152;
  r.SecPlay = 15;
  r.RobotCount = 3;  // robot settings are not part of the rule text
  r.Test = true;
  // The comparison is exact, so key order is part of the contract. An unset ValueDoubling is still
  // written, as null, while the empty TargetOptions and PlayTimeOptions leave no key behind.
  EXPECT_EQ(RuleText(r),
            R"({"RoomID":2,"RoomName":"gold","RoomDesc":"d","MinGold":100,"MaxGold":0,"BaseScore":10,)"
            R"("TaxRate":0,"ScoreToWin":152,"ServerIP":"","ServerPort":0,"IsDual":0,"ValueDoubling":null,)"
            R"("IsDoublingMode":false,"IsOpenCardLibrary":false,"LevelParam":0,"MaxSurrenderCount":0,)"
            R"("RoomType":0,"LockLevel":0,"SecBuy":0,"SecChooseTrump":0,"SecPlay":15,"SecCloseOpen":0,)"
            R"("SecDouble":0})");

  r.TargetOptions = {1, 152};
  r.PlayTimeOptions = {10};
  r.IsCorrectionMode = true;
  r.AdditionalPercent = 5;
  // Present but empty differs from unset: this gives [] where the first text had null.
  r.ValueDoubling = std::vector<std::int64_t>{};
  std::string text = RuleText(r);
  EXPECT_NE(text.find(R"("ValueDoubling":[],)"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("SecDouble":0,"TargetOptions":[1,152],"PlayTimeOptions":[10],)"
                      R"("IsCorrectionMode":true,"AdditionalPercent":5})"),
            std::string::npos)
      << text;
}

TEST(RuleText, DecodesBackToTheSameRoom) {
  RoomInfo r;
  r.RoomID = 7;
  r.RoomName = "private";
  r.ValueDoubling = std::vector<std::int64_t>{2, 3};
  r.TargetOptions = {1, 152};
  r.IsCorrectionMode = true;
  RoomInfo back;
  ASSERT_TRUE(DecodeRoom(RuleText(r), back));
  // Comparing texts covers just the fields RuleText writes. A lost RobotCount would go unnoticed
  // here.
  EXPECT_EQ(RuleText(back), RuleText(r));
}

TEST(DecodeRoom, KeysMatchWithoutCaseAndUnknownKeysAreIgnored) {
  RoomInfo r;
  // robotcount and Test are accepted on input although RuleText leaves them out.
  ASSERT_TRUE(DecodeRoom(R"({"roomid":3,"ROOMNAME":"a","secplay":12,"robotcount":2,"Test":true,"Whatever":[1],)"
                         R"("valuedoubling":[1,2],"MinWinPercent":40})",
                         r));
  EXPECT_EQ(r.RoomID, 3);
  EXPECT_EQ(r.RoomName, "a");
  EXPECT_EQ(r.SecPlay, 12);
  EXPECT_EQ(r.RobotCount, 2);
  EXPECT_TRUE(r.Test);
  ASSERT_TRUE(r.ValueDoubling.has_value());
  EXPECT_EQ(*r.ValueDoubling, (std::vector<std::int64_t>{1, 2}));
  EXPECT_EQ(r.MinWinPercent, 40);
}

TEST(DecodeRoom, WrongKindNamesTheKeyAndLeavesTheRoomAlone) {
  struct Case {
    const char* text;
    // Path expected after "field " in the error. A bad array element adds its index, so "x" in
    // second place gives TargetOptions[1].
    const char* key;
  } cases[] = {
      {R"({"RoomID":"3"})", "RoomID"},
      {R"({"RoomID":1.5})", "RoomID"},
      {R"({"Test":1})", "Test"},
      {R"({"TargetOptions":[1,"x"]})", "TargetOptions[1]"},
      {R"({"RoomName":7})", "RoomName"},
  };
  for (const auto& c : cases) {
    RoomInfo r;
    // A marker set before decoding. The last case sends a bad RoomName itself, so a decoder that
    // cleared the field first would lose it.
    r.RoomName = "kept";
    std::string err;
    EXPECT_FALSE(DecodeRoom(c.text, r, &err)) << c.text;
    EXPECT_NE(err.find(std::string("field ") + c.key), std::string::npos) << c.text << " -> " << err;
    EXPECT_EQ(r.RoomName, "kept");
  }
  RoomInfo r;
  std::string err;
  // Text that breaks off is reported as a parse error, with no field to name.
  EXPECT_FALSE(DecodeRoom("{\"RoomID\":", r, &err));
  EXPECT_NE(err.find("parse error"), std::string::npos) << err;
}

TEST(DecodeRoomList, NamesTheRoomOfAWrongKey) {
  Rooms rooms;
  std::string err;
  // The first room is valid, so the index in the path has to be 1.
  EXPECT_FALSE(DecodeRoomList(R"({"Rooms":[{"RoomName":"a"},{"RoomName":"b","BaseScore":"x"}]})", rooms, &err));
  EXPECT_NE(err.find("field Rooms[1].BaseScore"), std::string::npos) << err;
}

TEST(RoomLookup, ExactNameFirstMatchAndNoNewUserRoom) {
  Rooms rooms;
  RoomInfo a;
  a.RoomName = "gold";
  a.RobotCount = 1;
  RoomInfo b = a;
  b.RobotCount = 2;  // a second room of the same name is never found
  rooms.Rooms = {a, b};
  SetRooms(rooms);
  RoomInfo nu;
  nu.RoomName = "newbie";
  SetNewUserRoom(nu);

  ASSERT_TRUE(GetRoomByName("gold"));
  EXPECT_EQ(GetRoomByName("gold")->RobotCount, 1);
  EXPECT_FALSE(GetRoomByName("Gold"));
  EXPECT_FALSE(GetRoomByName("gold "));
  EXPECT_FALSE(GetRoomByName("newbie"));
  ASSERT_TRUE(GetNewUserRoom());
  EXPECT_EQ(GetNewUserRoom()->RoomName, "newbie");
  EXPECT_EQ(GetFirstRoom()->RobotCount, 1);

  SetRooms(Rooms{});
  EXPECT_FALSE(GetFirstRoom());
}

// A reader's snapshot stays whole while reloads replace the list.
TEST(RoomLookup, ReadersSeeWholeListsDuringReloads) {
  // A list of n rooms whose ids and names repeat n. Three rooms carry id 3 and name "r3", so a
  // reader can check a list against its own size.
  auto listOf = [](int n) {
    Rooms rooms;
    for (int i = 0; i < n; ++i) {
      RoomInfo r;
      r.RoomName = "r" + std::to_string(n);
      r.RoomID = n;
      rooms.Rooms.push_back(r);
    }
    return rooms;
  };
  // Must come before the readers start: a list left by another test would not follow the size rule
  // and would count as torn.
  SetRooms(listOf(1));
  std::atomic<bool> stop{false};
  std::atomic<int> torn{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 3; ++t) {
    readers.emplace_back([&] {
      while (!stop) {
        // Size and rooms have to come from one snapshot. Calling GetRooms twice could straddle a
        // reload and report a false tear.
        auto snap = GetRooms();
        const auto n = static_cast<std::int64_t>(snap->Rooms.size());
        for (const auto& r : snap->Rooms) {
          if (r.RoomID != n || r.RoomName != "r" + std::to_string(n)) ++torn;
        }
      }
    });
  }
  // Lengths run 1, 2, 3, 4, 5, 1, so two reloads in a row differ and a mixture would show.
  for (int i = 0; i < 2000; ++i) SetRooms(listOf(1 + i % 5));
  // The readers loop until this is set; joining first would hang.
  stop = true;
  for (auto& t : readers) t.join();
  EXPECT_EQ(torn, 0);
}

}  // namespace
}  // namespace baloot::config
