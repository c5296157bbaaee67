#include "servers/micros/privateroom/proto/privateroom.h"

#include <gtest/gtest.h>

#include <functional>

#include "devplatform/services/standins.h"
#include "logcapture.h"

namespace baloot::micros::privateroom::proto {
namespace {

namespace dp = devplatform::services;

// The request fields that are not zero, in wire order.
nlohmann::ordered_json setFields(const std::string& payload) {
  // Ordered objects keep the wire order, where a plain json object would sort its keys and hide a
  // field sent out of place.
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  nlohmann::ordered_json all = dp::PayloadJson(payload);
  for (auto& [k, v] : all.items()) {
    // JSON values of different kinds do not compare equal, so 0, the empty string, false, an empty
    // array and null each need their own test. A field sent as zero on purpose is dropped as well.
    bool zero = v == 0 || v == "" || v == false || (v.is_array() && v.empty()) || v.is_null();
    if (!zero) out[k] = v;
  }
  return out;
}

// Members are built in declaration order: transport_ exists before scoped_ refers to it, and it is
// destroyed after scoped_. Keep that order when adding members.
class PrivateRoomClient : public ::testing::Test {
 protected:
  PrivateRoomClient() : scoped_(transport_) { standIns_.ServeAll(transport_); }
  dp::InProcessTransport transport_;
  dp::ScopedTransport scoped_;
  dp::StandIns standIns_;
};

// Compares the whole payload, zero fields included, because the record is sent complete even when
// a call fills in two fields. Adding, removing or moving a field of the record changes this
// string.
TEST_F(PrivateRoomClient, EveryFieldTravelsInDeclaredOrder) {
  SetRoomStatus(7, 2);
  auto calls = transport_.Calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(dp::PayloadJson(calls[0].payload).dump(),
            R"({"Name":"","UserId":0,"GameId":0,"GameName":"","Addr":"","TableId":0,"RoomNo":7,"Status":2,)"
            R"("RuleName":"","RuleDesc":"","RuleData":"","Online":0,"Target":0,"UserCount":0,"Fee":0,"Prize":0,)"
            R"("RoomType":"","PlayTimeout":0,"TableUserCount":0,"NickName":"","FaceId":0,"FaceUrl":"","ChairId":0,)"
            R"("Score":0,"BaseScore":0,"SetCount":0,"Winners":[],"SecAfter":0,"IsPublic":false,"ExtraInfo":""})");
}

// Runs one call per row and compares the service, the method name, whether a reply is awaited, and
// the fields that setFields leaves.
TEST_F(PrivateRoomClient, EachCallSendsItsMethodAndFields) {
  struct Case {
    std::function<void()> call;
    const char* method;
    bool wantsReply;
    const char* fields;
  };
  // The method name on the wire can differ from the function name: DismissPrivateRoom sends
  // DismissPrivatRoom, and GetFeeAndPrize sends GetUserFeeAndPrize. The order of the arguments is
  // not the order of the fields either: UserSit(7, 5, 2) has the room first, but UserId 5 comes
  // before RoomNo 7 in the payload.
  const Case cases[] = {
      {[] { CreatePrivateRoomByGameServer(5, 37, "baloot", "ws://h:1", 3); }, "CreatePrivateRoomByGameServer", true,
       R"({"UserId":5,"GameId":37,"GameName":"baloot","Addr":"ws://h:1","TableId":3})"},
      {[] { SetRoomStatus(7, 2); }, "SetRoomStatus", false, R"({"RoomNo":7,"Status":2})"},
      {[] { GetRoomStatus(7); }, "GetRoomStatus", true, R"({"RoomNo":7})"},
      {[] { RegisterGameRule("privateroom_baloot_1.2.3.4_9", 37, "baloot", "r1", "d", "{}"); }, "RegisterGameRule",
       true,
       R"({"GameId":37,"GameName":"baloot","Addr":"privateroom_baloot_1.2.3.4_9","RuleName":"r1","RuleDesc":"d","RuleData":"{}"})"},
      {[] { UpdateServerOnline("a", 12); }, "UpdateServerOnline", false, R"({"Addr":"a","Online":12})"},
      {[] { ClosePrivateRoom(7); }, "ClosePrivateRoom", true, R"({"RoomNo":7})"},
      {[] { DismissPrivateRoom(7); }, "DismissPrivatRoom", true, R"({"RoomNo":7})"},
      {[] { UserSit(7, 5, 2); }, "UserSit", true, R"({"UserId":5,"RoomNo":7,"ChairId":2})"},
      {[] { UserChangeChair(7, 5, 3); }, "UserChangeChair", true, R"({"UserId":5,"RoomNo":7,"ChairId":3})"},
      {[] { UserLeave(7, 5); }, "UserLeave", true, R"({"UserId":5,"RoomNo":7})"},
      {[] { UpdateUserGameScore(7, 5, -30); }, "UpdateUserGameScore", false, R"({"UserId":5,"RoomNo":7,"Score":-30})"},
      {[] { SetWinners(7, {5, 6}); }, "SetWinners", true, R"({"RoomNo":7,"Winners":[5,6]})"},
      {[] { GetUserRoomInfo(5, 7); }, "GetUserRoomInfo", true, R"({"UserId":5,"RoomNo":7})"},
      {[] { GetRoomType(7); }, "GetRoomType", true, R"({"RoomNo":7})"},
      {[] { GetFeeAndPrize(7, 5); }, "GetUserFeeAndPrize", true, R"({"UserId":5,"RoomNo":7})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method);
    // Without this the calls of earlier rows would still be listed and the count of one would fail
    // from the second row on.
    transport_.ClearCalls();
    c.call();
    auto calls = transport_.Calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].service, "privateroom");
    EXPECT_EQ(calls[0].method, c.method);
    EXPECT_EQ(calls[0].wantsReply, c.wantsReply);
    EXPECT_EQ(setFields(calls[0].payload).dump(), c.fields);
  }
}

TEST_F(PrivateRoomClient, ARoomThroughItsLife) {
  auto [roomNo, err] = CreatePrivateRoomByGameServer(5, 37, "baloot", "ws://h:1", 3);
  ASSERT_GT(roomNo, 0);
  EXPECT_EQ(err, "");
  // A new room has status 1; the dismissal further down moves it to 3.
  EXPECT_EQ(GetRoomStatus(roomNo), 1);
  EXPECT_EQ(UserSit(roomNo, 5, 0), 1);
  EXPECT_EQ(UserSit(roomNo, 6, 0), 0);  // taken
  EXPECT_EQ(UserSit(roomNo, 6, 1), 1);
  EXPECT_TRUE(UserChangeChair(roomNo, 6, 2));
  // User 5 still holds chair 0, so the move is refused.
  EXPECT_FALSE(UserChangeChair(roomNo, 6, 0));
  UpdateUserGameScore(roomNo, 5, 40);
  UpdateUserGameScore(roomNo, 5, -10);
  auto user = GetUserRoomInfo(5, roomNo);
  ASSERT_TRUE(user.has_value());
  // Scores add up rather than replace each other: 40 and then -10 give 30.
  EXPECT_EQ(user->Score, 30);
  EXPECT_FALSE(GetUserRoomInfo(9, roomNo).has_value());
  standIns_.privateroom.SetFeeAndPrize(roomNo, 100, 350);
  standIns_.privateroom.SetRoomType(roomNo, "gold");
  EXPECT_EQ(GetFeeAndPrize(roomNo, 5), std::make_pair(std::int64_t{100}, std::int64_t{350}));
  EXPECT_EQ(GetRoomType(roomNo), "gold");
  SetRoomStatus(roomNo, 2);
  EXPECT_EQ(GetRoomStatus(roomNo), 2);
  SetWinners(roomNo, {5});
  EXPECT_EQ(standIns_.privateroom.GetRoom(roomNo)->Winners, std::vector<std::int64_t>{5});
  EXPECT_TRUE(UserLeave(roomNo, 6));
  EXPECT_TRUE(DismissPrivateRoom(roomNo));
  EXPECT_EQ(GetRoomStatus(roomNo), 3);
  EXPECT_TRUE(ClosePrivateRoom(roomNo));
  // A room can be closed once; the second close finds nothing to close and gives false.
  EXPECT_FALSE(ClosePrivateRoom(roomNo));

  standIns_.privateroom.RefuseCreate("no rooms left");
  EXPECT_EQ(CreatePrivateRoomByGameServer(5, 37, "baloot", "a", 4), std::make_pair(std::int64_t{0}, std::string("no rooms left")));
}

// The empty call list is the real check: false alone could also be the answer of a service that
// knows no room 0.
TEST_F(PrivateRoomClient, CloseOfRoomZeroMakesNoCall) {
  EXPECT_FALSE(ClosePrivateRoom(0));
  EXPECT_TRUE(transport_.Calls().empty());
}

// A failed call must give a value the caller can tell apart where it matters: UserSit gives -1,
// while 0 means the chair is taken. Rows written with a comma and true are functions whose result
// is not compared, so for them the drop count is what is tested.
TEST_F(PrivateRoomClient, FailuresGiveTheirValuesAndDropTheClientExceptTheOnlineReport) {
  struct Case {
    const char* what;
    std::function<bool()> failedValue;
    bool drops;
  };
  const Case cases[] = {
      {"create",
       [] {
         return CreatePrivateRoomByGameServer(5, 37, "b", "a", 1) == std::make_pair(std::int64_t{0}, std::string("server error"));
       },
       true},
      {"set status", [] { return SetRoomStatus(7, 2), true; }, true},
      {"get status", [] { return GetRoomStatus(7) == 0; }, true},
      {"rule", [] { return RegisterGameRule("a", 37, "b", "r", "d", "{}"), true; }, true},
      {"online", [] { return UpdateServerOnline("a", 3), true; }, false},
      {"close", [] { return !ClosePrivateRoom(7); }, true},
      {"dismiss", [] { return !DismissPrivateRoom(7); }, true},
      {"sit", [] { return UserSit(7, 5, 1) == -1; }, true},
      {"change chair", [] { return !UserChangeChair(7, 5, 1); }, true},
      {"leave", [] { return !UserLeave(7, 5); }, true},
      {"score", [] { return UpdateUserGameScore(7, 5, 1), true; }, true},
      {"winners", [] { return SetWinners(7, {5}), true; }, true},
      {"user info", [] { return !GetUserRoomInfo(5, 7).has_value(); }, true},
      {"room type", [] { return GetRoomType(7).empty(); }, true},
      {"fee", [] { return GetFeeAndPrize(7, 5) == std::make_pair(std::int64_t{0}, std::int64_t{0}); }, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh transport per row starts the drop count at zero, and the inner scope puts it in
    // place of the fixture's until the row ends.
    dp::InProcessTransport t;
    dp::ScopedTransport scoped(t);
    t.Fail("privateroom");
    EXPECT_TRUE(c.failedValue());
    // UpdateServerOnline is the one row that expects 0: its failure leaves the client in place.
    EXPECT_EQ(t.ClientsDropped("privateroom"), c.drops ? 1 : 0);
  }
}

// The text given to Fail must come back in the log line, since UserSit's -1 does not say why the
// call failed.
TEST_F(PrivateRoomClient, FailureIsLoggedAtDebugLevel) {
  testsupport::LogCapture log;
  transport_.Fail("privateroom", "rpc: gone");
  UserSit(7, 5, 1);
  EXPECT_NE(log.Text().find("privateroom failed to call: rpc: gone"), std::string::npos);
}

}  // namespace
}  // namespace baloot::micros::privateroom::proto
