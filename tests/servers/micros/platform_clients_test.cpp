#include <gtest/gtest.h>

#include <functional>

#include "devplatform/services/standins.h"
#include "servers/micros/activityservice/proto/activityservice.h"
#include "servers/micros/audioroom/proto/audioroom.h"
#include "servers/micros/badgeservice/proto/badgeservice.h"
#include "servers/micros/cardlibrary/proto/cardlibrary.h"
#include "servers/micros/dotservice/proto/dotservice.h"
#include "servers/micros/ladderservice/proto/ladderservice.h"
#include "servers/micros/notification/proto/notification.h"
#include "servers/micros/platformconfig/proto/platformconfig.h"
#include "servers/micros/remotemessage/proto/remotemessage.h"
#include "servers/micros/task/proto/task.h"
#include "servers/micros/userlabel/proto/userlabel.h"
#include "servers/micros/userservices/proto/userservices.h"
#include "servers/micros/waterpool/proto/waterpool.h"
#include "logcapture.h"

namespace baloot::micros {
namespace {

namespace dp = devplatform::services;
using I64Pair = std::pair<std::int64_t, std::int64_t>;
using FlagId = std::pair<bool, std::int64_t>;
using ValueFlag = std::pair<std::int64_t, bool>;

class PlatformClients : public ::testing::Test {
 protected:
  // The handlers are registered in the body, once the members are built, because `standIns_` is
  // declared last and does not exist yet while `scoped_` is being initialised.
  PlatformClients() : scoped_(transport_) { standIns_.ServeAll(transport_); }
  // Must stay declared before `scoped_`: members are built in this order and destroyed in reverse,
  // so the scope begins after the transport exists and ends before it goes away.
  dp::InProcessTransport transport_;
  dp::ScopedTransport scoped_;
  dp::StandIns standIns_;
};

// One client call and the request it must produce. The texts are plain pointers to literals, so a
// case owns nothing but its callable.
struct WireCase {
  const char* what;
  std::function<void()> call;
  const char* service;
  const char* method;
  // Whether the client asks for a reply record. Writes such as SetConfig and DoRecord send without
  // asking for one, and a handler has to cope with that.
  bool wantsReply;
  // Fields the call does not set are spelled out with their zero values, so adding, renaming or
  // moving a field in a request record changes these texts too.
  const char* payload;  // the request as JSON, keys in wire order
};

// The arguments are mostly distinct numbers, so that two swapped positions show up.
// RegisterLadderRoom's 100, 1000, 0, 5 must land in BaseScore, MinGold, MaxGold and
// AdditionalPercent; ReduceInventoryValue's 50 and 3 go to ReduceValue and RoomType, which stand
// in the opposite order on the wire.
TEST_F(PlatformClients, RequestsCarryServiceMethodAndFieldsInWireOrder) {
  const WireCase cases[] = {
      {"config read", [] { platformconfig::proto::GetConfig("baloot_rooms"); }, "platformconfig", "GetConfig", true,
       R"({"Name":"baloot_rooms","Value":""})"},
      {"config write", [] { platformconfig::proto::SetConfig("k", "v"); }, "platformconfig", "SetConfig", false,
       R"({"Name":"k","Value":"v"})"},
      {"notification", [] { notification::proto::AddNotification(5, 2, ""); }, "notification", "AddNotification",
       true, R"({"UserId":5,"NotificationId":2,"Data":""})"},
      {"task scope nested under Param",
       [] {
         // The scope becomes an object of its own under Param, while the plain arguments 5, 7 and
         // 1 stay outside as UserId, Action and Progress.
         TaskScope scope;
         scope.GameName = "baloot";
         task::proto::DoTaskAction(5, 7, 1, scope);
       },
       "task", "DoTaskAction", true,
       R"({"UserId":5,"Action":7,"Progress":1,"Param":{"GameNames":[],"GameName":"baloot","RankCrdate":""}})"},
      {"badge scope nested, rank flattened into it",
       [] {
         badgeservice::proto::Scope scope;
         scope.GameName = "baloot";
         // Two levels in the C++ record become one on the wire: Score 152 appears directly inside
         // Param, beside GameName, and not in a further object under Rank.
         scope.Rank.Score = 152;
         badgeservice::proto::DoAction(5, 1002, 1, scope);
       },
       "badgeservice", "DoAction", true,
       R"({"UserId":5,"Model":0,"BadgeId":0,"Position":0,"Name":"","IpAddress":"","Action":1002,"Progress":1,)"
       R"("Param":{"GameName":"baloot","Items":[],"GiftId":0,"TaskId":0,"RankCrdate":"","Type":0,"Rank":0,"Score":152}})"},
      {"user request", [] { userservices::proto::AddExperience(5, 30); }, "userservices", "AddExperience", true,
       R"({"UserId":5,"Name":"","CountryName":"","Currency":0,"Point":0,"Level":0,"GameId":0,"Score":0,)"
       R"("DecorationType":0,"ItemId":0,"TaskID":0,"Status":0,"Charm":0,"Exp":30,"UserIds":[]})"},
      {"user record", [] { userservices::proto::DoRecord(5, 2, 1); }, "userservices", "DoRecord", false,
       R"({"UserId":5,"RecordId":2,"Count":1})"},
      {"vip request", [] { userservices::proto::CanKickPrivateRoomUser(5, 6); }, "userservices",
       "CanKickPrivateRoomUser", true,
       R"({"ProductId":"","PrivilegeType":0,"PurchaseSeconds":0,"Point":0,"UserId":5,"Level":0,"Name":"","ToUserId":6})"},
      {"vip read uses its own method name", [] { userservices::proto::GetUserVipInfo(5); }, "userservices",
       "GetUserVip", true,
       R"({"ProductId":"","PrivilegeType":0,"PurchaseSeconds":0,"Point":0,"UserId":5,"Level":0,"Name":"","ToUserId":0})"},
      {"card library", [] { cardlibrary::proto::GetControlCards(1, 2, 3, 4); }, "cardlibrary", "GetControlCards",
       true, R"({"Name":"","LibraryType":1,"ControlChair":2,"FirstOutChair":3,"Doublings":4,"UserId":0})"},
      {"ladder room nested under GameRoomInfo, outer GameId and ServerAddr zero",
       [] { ladderservice::proto::RegisterLadderRoom(37, "r1", "{}", 100, 1000, 0, 5, "ws://h:1"); },
       "ladderservice", "RegisterLadderRoom", false,
       R"({"Name":"","UserId":0,"GameId":0,"Score":0,"ServerAddr":"","GameRoomInfo":{"GameId":37,"BaseScore":100,)"
       R"("MinGold":1000,"MaxGold":0,"AdditionalPercent":5,"ServerAddr":"ws://h:1","RoomName":"r1","GameRule":"{}"}})"},
      {"ladder score: room name nested, game id outside",
       [] { ladderservice::proto::AddUserLadderScore(5, 37, "r1", -10); }, "ladderservice", "AddUserLadderScore",
       true,
       R"({"Name":"","UserId":5,"GameId":37,"Score":-10,"ServerAddr":"","GameRoomInfo":{"GameId":0,"BaseScore":0,)"
       R"("MinGold":0,"MaxGold":0,"AdditionalPercent":0,"ServerAddr":"","RoomName":"r1","GameRule":""}})"},
      {"dot scope flattened beside UserId",
       [] { dotservice::proto::AddDot(5, {"登录", 2, "utm", "1.2.3.4"}); }, "dotservice", "AddDot", true,
       R"({"UserId":5,"Scene":"登录","Action":2,"Extra":"utm","IpAddress":"1.2.3.4"})"},
      {"push token", [] { remotemessage::proto::SetUserToken(5, 1, "tok"); }, "remotemessage", "SetUserToken", true,
       R"({"Name":"","UserId":5,"DeviceType":1,"Token":"tok","Title":"","Content":"","UserIds":[]})"},
      {"label scope flattened",
       [] {
         // Here the scope has no object of its own: its fields follow UserId and TypeId at the top
         // level. An integer, a fraction and a flag are set so that three kinds of value are
         // checked in place.
         userlabel::proto::Scope scope;
         scope.GameId = 37;
         scope.PayPrice = 1.5;
         scope.IsReturn = true;
         userlabel::proto::TriggerEvent(5, 3, scope);
       },
       "userlabel", "TriggerEvent", false,
       R"({"UserId":5,"TypeId":3,"GameId":37,"IsFriendRoom":false,"OnlineSeconds":0,"GoldAmount":0,"PayPrice":1.5,)"
       R"("IsDiscount":false,"Num":0,"IPAddress":"","IMei":"","UTMSource":"","IsRegister":false,"IsReturn":true})"},
      {"bets", [] { audioroom::proto::ReportUserBet(9, 100001, 37, "r1", {{5, 100, 200}}, true); }, "audioroom",
       "ReportUserBet", false,
       R"({"RoomId":9,"RoomNo":100001,"GameId":37,"RoomName":"r1","IsChipRoom":true,)"
       R"("UserBets":[{"UserId":5,"TotalBet":100,"TotalWin":200}]})"},
      {"activity", [] { activityservice::proto::TriggerSavingPot(5, 37, 300); }, "activityservice",
       "TriggerSavingPot", true,
       R"({"Name":"","UserId":5,"DayIndex":0,"Action":0,"Progress":0,"IsFinalPackage":false,)"
       R"("Param":{"GameNames":[],"GameName":"","RankCrdate":""},"TermId":0,"PackageId":0,"ProductId":"","Level":0,)"
       R"("NewLevel":0,"IsAll":false,"GameId":37,"WinAmount":300,"IsOld":false})"},
      {"inventory", [] { waterpool::proto::ReduceInventoryValue(37, "r1", 50, 3); }, "waterpool",
       "ReduceInventoryValue", false,
       R"({"GameID":37,"RoomName":"r1","RoomType":3,"InventoryValue":0,"MinInventoryValue":0,)"
       R"("MaxInventoryValue":0,"MaxControlRate":0,"ReduceValue":50})"},
      {"pool type without the optional value sends Param 0",
       [] { waterpool::proto::GetUserPoolType(5, 37, 100, 10, 5000, true); }, "waterpool", "GetUserPoolType", true,
       R"({"UserId":5,"GameId":37,"GameType":100,"Amount":0,"GenType":"","BaseScore":10,"Gold":5000,)"
       R"("IsMatch":true,"RoomType":0,"RoomID":0,"Param":0})"},
      {"pool type sends the first optional value",
       [] { waterpool::proto::GetUserPoolType(5, 37, 101, 10, 5000, false, {9, 8}); }, "waterpool",
       "GetUserPoolType", true,
       R"({"UserId":5,"GameId":37,"GameType":101,"Amount":0,"GenType":"","BaseScore":10,"Gold":5000,)"
       R"("IsMatch":false,"RoomType":0,"RoomID":0,"Param":9})"},
      {"pool update", [] { waterpool::proto::UpdataUserWaterPool(5, -20, "baloot", 3, 1); }, "waterpool",
       "UpdataUserWaterPool", false,
       R"({"UserId":5,"GameId":0,"GameType":0,"Amount":-20,"GenType":"baloot","BaseScore":0,"Gold":0,)"
       R"("IsMatch":false,"RoomType":3,"RoomID":1,"Param":0})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The transport is shared by the whole table, so without clearing it the second case would
    // find two calls and the size check below would stop the test.
    transport_.ClearCalls();
    c.call();
    auto calls = transport_.Calls();
    // Must stop the test on a mismatch, since the lines below index the first call.
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].service, c.service);
    EXPECT_EQ(calls[0].method, c.method);
    EXPECT_EQ(calls[0].wantsReply, c.wantsReply);
    // Compared as text, not as JSON objects, because object comparison could let a changed key
    // order pass. The dump has no spaces, and the expected strings have to match that.
    EXPECT_EQ(dp::PayloadJson(calls[0].payload).dump(), c.payload);
  }
}

// Joins the top-level key names of a payload in wire order. Names inside nested objects are not
// listed, which is how the caller tells a flattened record from a nested one: a flattened
// Inventories shows up as Count and List.
std::string keys(const std::string& payload) {
  std::string out;
  nlohmann::ordered_json all = dp::PayloadJson(payload);
  for (auto& [k, v] : all.items()) out += (out.empty() ? "" : ",") + k;
  return out;
}

// Works on encoded records directly and needs no transport. What matters is the member name that
// must be absent: Inventories, Limit and Scope hold the inner fields in C++, yet none of them
// appears as a key.
TEST(PlatformRecords, EmbeddedReplyRecordsTravelFlattened) {
  using common::EncodeRecord;
  waterpool::proto::Inventory_resp inventory;
  inventory.Inventories.Count = 3;
  waterpool::proto::IndividualWaterPool_resp pool;
  pool.Records.RecordCount = 2;
  ladderservice::proto::UserLadderInfo ladder;
  ladder.Ladder.Star = 5;
  userservices::proto::PurchasePackage package;
  package.Limit.PurchaseLimitCount = 4;
  activityservice::proto::NoviceTask task;
  task.Scope.GameName = "baloot";
  // In the ladder row, Level and Star are members of the inner Ladder record and still have to
  // stand at the top level, next to the outer Point.
  const std::pair<std::string, const char*> cases[] = {
      {EncodeRecord(inventory), "InventoryValue,InventoryType,Count,List"},
      {EncodeRecord(pool), "PoolType,PoolValue,PoolProb,RecordCount,List"},
      {EncodeRecord(ladder), "Ladder,Level,Star,Point,MaxConWin,WinCount,LoseCount,DrawCount,CurConWin,Records"},
      {EncodeRecord(package),
       "PackageId,Name,Desc,ProductId,Price,Items,PurchaseLimitType,PurchaseLimitCount,BuyAble"},
      {EncodeRecord(task), "DayIndex,Action,Guide,Target,Awards,GameNames,GameName,RankCrdate"},
  };
  for (const auto& [payload, expected] : cases) EXPECT_EQ(keys(payload), expected);

  // The way back: the flat Count and GameName must find their place in the inner records again. A
  // decoder that looked for an object under the member's name would leave Count at 0 instead of 3.
  waterpool::proto::Inventory_resp back;
  ASSERT_TRUE(common::DecodeRecord(EncodeRecord(inventory), back));
  EXPECT_EQ(back.Inventories.Count, 3);
  activityservice::proto::NoviceTask taskBack;
  ASSERT_TRUE(common::DecodeRecord(EncodeRecord(task), taskBack));
  EXPECT_EQ(taskBack.Scope.GameName, "baloot");
}

TEST_F(PlatformClients, RepliesAreReadBack) {
  platformconfig::proto::SetConfig("baloot_rooms", R"({"Rooms":[]})");
  EXPECT_EQ(platformconfig::proto::GetConfig("baloot_rooms"), R"({"Rooms":[]})");

  EXPECT_TRUE(notification::proto::AddNotification(5, 1, ""));

  standIns_.cardlibrary.SetDeck({31, 0, 5});
  EXPECT_EQ(cardlibrary::proto::GetControlCards(1, 0, 0, 1), std::make_pair(true, std::vector<std::int64_t>{31, 0, 5}));
  standIns_.cardlibrary.ClearDeck();
  // Without a deck the first member turns false; a caller has to look at it before using the
  // cards.
  EXPECT_FALSE(cardlibrary::proto::GetControlCards(1, 0, 0, 1).first);

  ladderservice::proto::UserLadderInfo ladder;
  ladder.Ladder.Level = 4;  // travels flattened beside Point
  ladder.Point = 77;
  ladder.Records = {{10, 3, 1}};
  standIns_.ladderservice.SetLadder(5, ladder);
  auto got = ladderservice::proto::GetUserLadderInfo(5, 37);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->Ladder.Level, 4);
  EXPECT_EQ(got->Point, 77);
  ASSERT_EQ(got->Records.size(), 1u);
  EXPECT_EQ(got->Records[0].WinCount, 3);
  // User 6 was given no ladder. The client must report that as no value, not as a record full of
  // zeros.
  EXPECT_FALSE(ladderservice::proto::GetUserLadderInfo(6, 37).has_value());
  // The expected 12 is the score of this call alone, not 77 + 12 with the Point stored above.
  EXPECT_EQ(ladderservice::proto::AddUserLadderScore(5, 37, "r1", 12), ValueFlag(12, true));

  standIns_.waterpool.SetPoolType(5, 2, 40);
  EXPECT_EQ(waterpool::proto::GetUserPoolType(5, 37, 100, 10, 0, false), I64Pair(2, 40));
  waterpool::proto::UpdataUserWaterPool(5, -300, "baloot", 0, 1);
  // A negative amount has to keep its sign through both the update and the read.
  EXPECT_EQ(waterpool::proto::GetUserWaterPool(5), -300);

  userservices::proto::LevelBaseInfo level;
  level.Level = 3;
  level.Experience = 90;
  level.IsFacebook = true;
  standIns_.userservices.SetLevel(5, level);
  auto lv = userservices::proto::GetUserLevel(5);
  EXPECT_EQ(lv.Level, 3);
  EXPECT_TRUE(lv.IsFacebook);
  // The new total comes back, not the amount added: the 90 stored above plus 10 gives 100.
  // Changing the stored Experience changes this number.
  EXPECT_EQ(userservices::proto::AddExperience(5, 10), 100);

  userservices::proto::UserVip vip;
  vip.Level = 2;
  vip.Expire = 1700000000;
  standIns_.userservices.SetVip(5, vip);
  ASSERT_TRUE(userservices::proto::GetUserVipInfo(5).has_value());
  EXPECT_EQ(userservices::proto::GetUserVipInfo(5)->Expire, 1700000000);
  EXPECT_FALSE(userservices::proto::GetUserVipInfo(6).has_value());

  standIns_.badgeservice.SetBadges(5, {{1, 22, 3}});
  auto badges = badgeservice::proto::GetBadgeWearAndShow(5);
  ASSERT_EQ(badges.size(), 1u);
  EXPECT_EQ(badges[0].BadgeId, 22);

  standIns_.recorders.SetTaskId(44);
  // The flag says the action succeeded and 44 is the id planted one line above; the failure value
  // would be false and 0.
  EXPECT_EQ(task::proto::DoTaskAction(5, 1, 1, {}), FlagId(true, 44));
}

TEST_F(PlatformClients, CallsWithoutReplyRecordStillReachTheService) {
  userservices::proto::DoRecord(5, 3, 2);
  userservices::proto::DoRecord(5, 3, 1);
  // The expected 3 is the sum of the counts 2 and 1, not the record id, which happens to be 3 as
  // well.
  EXPECT_EQ(standIns_.userservices.Record(5, 3), 3);
  waterpool::proto::ReduceInventoryValue(37, "r1", 50, 0);
  EXPECT_EQ(standIns_.waterpool.Reduced("r1"), 50);
}

// The result equals the one a failed call gives, so the empty call list is what shows that the
// client returned before sending.
TEST_F(PlatformClients, TaskActionForUserZeroSendsNothing) {
  EXPECT_EQ(task::proto::DoTaskAction(0, 1, 1, {}), FlagId(false, 0));
  EXPECT_TRUE(transport_.Calls().empty());
}

// Pairs a call with the service to break. The name must be the one the call really goes to, since
// the failure and the client counts are looked up by it.
struct FailCase {
  const char* service;
  std::function<bool()> failedValue;  // true when the call gave its failure value
};

TEST_F(PlatformClients, FailuresGiveZeroResultsAndDropTheClient) {
  using namespace std::string_literals;
  // Calls whose result is not checked use the comma operator to give true after the call. For them
  // the value check cannot fail, and the counts in the loop carry the test.
  const FailCase cases[] = {
      {"platformconfig", [] { return platformconfig::proto::GetConfig("x").empty(); }},
      {"platformconfig", [] { return platformconfig::proto::SetConfig("x", "y"), true; }},
      {"notification", [] { return !notification::proto::AddNotification(5, 1, ""); }},
      {"task", [] { return task::proto::DoTaskAction(5, 1, 1, {}) == FlagId(false, 0); }},
      {"badgeservice", [] { return badgeservice::proto::GetBadgeWearAndShow(5).empty(); }},
      {"userservices",
       [] {
         auto l = userservices::proto::GetUserLevel(5);
         return l.Level == 0 && l.Experience == 0 && !l.IsFacebook;
       }},
      {"userservices", [] { return userservices::proto::AddExperience(5, 1) == 0; }},
      {"userservices", [] { return userservices::proto::DoRecord(5, 1, 1), true; }},
      {"userservices", [] { return !userservices::proto::IsRobot(5); }},
      {"userservices", [] { return !userservices::proto::GetUserInfo(5).has_value(); }},
      {"userservices", [] { return !userservices::proto::GetUserVipInfo(5).has_value(); }},
      {"userservices", [] { return !userservices::proto::CanKickPrivateRoomUser(5, 6); }},
      {"cardlibrary",
       [] { return cardlibrary::proto::GetControlCards(1, 0, 0, 1) == std::make_pair(false, std::vector<std::int64_t>{}); }},
      {"cardlibrary", [] { return !cardlibrary::proto::GetUserControlCards(5).first; }},
      {"cardlibrary", [] { return cardlibrary::proto::GetUserCardLibraryrWeightValue(5) == 0; }},
      {"ladderservice", [] { return !ladderservice::proto::GetUserLadderInfo(5, 37).has_value(); }},
      {"ladderservice", [] { return ladderservice::proto::GetUserConsecutiveWinCount(5, 37) == 0; }},
      {"ladderservice",
       [] { return ladderservice::proto::AddUserLadderScore(5, 37, "r", 1) == ValueFlag(0, false); }},
      {"dotservice", [] { return dotservice::proto::AddDot(5, {}), true; }},
      {"remotemessage", [] { return remotemessage::proto::SetUserToken(5, 1, "t"), true; }},
      {"userlabel", [] { return userlabel::proto::TriggerEvent(5, 1, {}), true; }},
      {"audioroom", [] { return audioroom::proto::ReportUserBet(1, 2, 37, "r", {}, false), true; }},
      {"activityservice", [] { return activityservice::proto::TriggerSavingPot(5, 37, 1), true; }},
      {"waterpool", [] { return waterpool::proto::GetInventoryType(37, "r") == 0; }},
      {"waterpool",
       [] { return waterpool::proto::GetUserPoolType(5, 37, 100, 1, 1, false) == I64Pair(0, 0); }},
      {"waterpool", [] { return waterpool::proto::GetUserWaterPool(5) == 0; }},
  };
  // Non-zero data on purpose: if a call got through in spite of the failure, it would give true or
  // 999 instead of the zero value expected, and the case would fail.
  standIns_.userservices.SetRobot(5, true);
  standIns_.waterpool.SetPoolValue(5, 999);
  int i = 0;
  for (const auto& c : cases) {
    // The running number is needed because several cases share a service name.
    SCOPED_TRACE(::testing::Message() << "case " << i++ << " " << c.service);
    dp::InProcessTransport t;  // fresh counts per case
    standIns_.ServeAll(t);
    // Declared after `t` so that it is destroyed first at the end of each round; the other order
    // would leave the scope referring to a dead transport.
    dp::ScopedTransport scoped(t);
    t.Fail(c.service);
    EXPECT_TRUE(c.failedValue());
    EXPECT_EQ(t.ClientsDropped(c.service), 1);
    // The next call opens a new client and reaches the service again.
    t.Heal(c.service);
    // The result is ignored because the service now answers: IsRobot gives true, for instance, so
    // the callable returns false.
    c.failedValue();
    // One client for the failed call and one for the healed call. A count of 1 would mean that the
    // broken client had been used again.
    EXPECT_EQ(t.ClientsMade(c.service), 2);
    // The failed attempt is recorded as well, so both calls are counted.
    EXPECT_EQ(t.CallsTo(c.service).size(), 2u);
  }
}

TEST_F(PlatformClients, AReplyThatFailsHalfWayGivesTheZeroValue) {
  // "Success" true comes first, then a field of the wrong kind: the call
  // fails, and nothing read before the fault may reach the caller.
  msgpack::sbuffer buf;
  msgpack::packer<msgpack::sbuffer> pk(buf);
  // The map is well formed and announces its two pairs correctly; the fault is just the kind of
  // the second value. The order matters, because Success must already have been read when RetCode
  // fails.
  pk.pack_map(2);
  pk.pack(std::string("Success"));
  pk.pack_true();
  pk.pack(std::string("RetCode"));
  pk.pack(std::string("not a number"));
  // The size is passed along because the buffer holds binary data with no terminator.
  const std::string reply(buf.data(), buf.size());
  dp::InProcessTransport t;
  dp::ScopedTransport scoped(t);
  auto answer = [reply](const std::string&, std::string* out, const std::string&) {
    if (out) *out = reply;
    return std::string();
  };
  t.Serve("userservices", {{"IsRobot", answer}, {"AddExperience", answer}});
  // A client that decoded straight into the record it answers from would return true here, from
  // the Success read before the fault.
  EXPECT_FALSE(userservices::proto::IsRobot(5));
  EXPECT_EQ(userservices::proto::AddExperience(5, 1), 0);
  // One drop for each call, although the handler returned no error: a reply that cannot be decoded
  // counts as a failed call.
  EXPECT_EQ(t.ClientsDropped("userservices"), 2);
}

TEST_F(PlatformClients, FailureLinesCarryTheErrorAtTheirLevel) {
  testsupport::LogCapture log(log::releaseLevel);
  // The second argument is the error text the client receives, and it has to reappear unchanged at
  // the end of the log line.
  transport_.Fail("userservices", "rpc: boom");
  userservices::proto::DoRecord(5, 1, 1);      // release level
  userservices::proto::AddExperience(5, 1);    // debug level: not written at release
  std::string text = log.Text();
  EXPECT_NE(text.find("DoRecord failed to call: rpc: boom"), std::string::npos) << text;
  // Both calls fail in the same way on the same service, so the level is the one reason for this
  // line to be missing.
  EXPECT_EQ(text.find("AddExperience"), std::string::npos) << text;
}

TEST_F(PlatformClients, DebugFailureLinesQuoteTheirTexts) {
  testsupport::LogCapture log(log::debugLevel);
  // Three different error texts tie each log line to its own service; with a shared text, a line
  // carrying another call's error would go unnoticed.
  transport_.Fail("userservices", "E1");
  transport_.Fail("badgeservice", "E2");
  transport_.Fail("userlabel", "E3");
  userservices::proto::AddExperience(5, 1);
  badgeservice::proto::GetBadgeWearAndShow(5);
  userlabel::proto::TriggerEvent(5, 1, {});
  std::string text = log.Text();
  // Matched character for character, including the space before the colon and the two after it.
  // The same holds for the capital L in "userLabel" below, which differs from the service name
  // "userlabel".
  EXPECT_NE(text.find("level failed to call AddExperience :  E1"), std::string::npos) << text;
  EXPECT_NE(text.find("badgeservice failed to call: E2"), std::string::npos) << text;
  EXPECT_NE(text.find("userLabel failed to call: E3"), std::string::npos) << text;
}

}  // namespace
}  // namespace baloot::micros
