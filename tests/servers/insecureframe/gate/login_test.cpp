// The login flows and the login token.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <regex>
#include <thread>

#include "gate_fixture.h"
#include "redis/redis.h"
#include "wait.h"

namespace baloot::insecureframe::gate::test {
namespace {

using namespace std::chrono_literals;

bool isUuidV4(const std::string& s) {
  static const std::regex re("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
  return std::regex_match(s, re);
}

TEST_F(GateTest, PasswordLoginAnswersTheSnapshotThenTheRoomKind) {
  start();
  Player p(port);
  auto reply = passwordLogin(p, 1001);
  EXPECT_EQ(reply["UserId"], 1001);
  EXPECT_EQ(reply["NickName"], "demo1");
  EXPECT_EQ(reply["VrqGold"], 9000000);
  EXPECT_EQ(reply["VrqUid"], 0);
  EXPECT_EQ(reply["Currency"], "SAR");
  const std::string token = reply["Session"];
  EXPECT_TRUE(isUuidV4(token)) << token;
  EXPECT_EQ(redis::String_Get("Section:1001").Value, token);
  EXPECT_EQ(redis::String_Get("SectionVrq:1001").Value, "0");

  auto kind = p.Next();
  ASSERT_TRUE(kind);
  EXPECT_EQ(kind->Msg, "isChipRoom");
  EXPECT_EQ(kind->Data, R"({"IsChipRoom":false,"IsLadderRoom":false})");
  ASSERT_TRUE(sink->WaitFor([&] { return sink->logined.size() == 1; }));
  auto u = GetUserByUserId(1001);
  ASSERT_TRUE(u);
  EXPECT_EQ(u->GetUserStatus(), user::UserStatus_Free);

  // A second login on a logged-in client is refused without an answer.
  p.Send("login", R"({"UserID":1002,"Password":"demo"})");
  EXPECT_TRUE(p.Drain().empty());
  EXPECT_FALSE(logs.Has(token));
}

TEST_F(GateTest, EveryFailureReasonThenTheConnectionEnds) {
  start();
  struct Case {
    std::string msg;
    std::string data;
    std::string reason;  // a prefix
  };
  const std::vector<Case> cases = {
      {"login", "not json", "login Unmarshal data failed"},
      {"login", R"({"UserID":1001,"Password":"wrong"})", "CheckUserPassword DoAction fail"},
      {"loginByIMei", "[]", "loginByIMei Unmarshal data failed"},
      {"loginByIMei", R"({"IMei":"i-x","VrqUid":777})", "loginByIMei partner account not found"},
      {"loginByIMei", R"({"IMei":"","VrqUid":5001})", "13"},
      {"loginByToken", R"({"UserId":"1001","Token":"tok-in-request"})",
       "send session login return Marshal failed err="},
      {"loginBySection", R"({"UserId":1001,"Token":"not-the-token"})", "登录已超时，请重新登录"},
      {"loginByToken", R"({"UserId":1001,"Token":""})", "登录已超时，请重新登录"},
  };
  for (const auto& c : cases) {
    Player p(port);
    p.Send(c.msg, c.data);
    auto failed = p.Until("login_failed");
    ASSERT_TRUE(failed) << c.data;
    EXPECT_EQ(failed->Data.rfind(c.reason, 0), 0u) << failed->Data;
    EXPECT_TRUE(p.Ends()) << c.data;
  }
  EXPECT_FALSE(logs.Has("tok-in-request"));
  EXPECT_TRUE(logs.Has("loginByIMei DoAction fail RetCode = 2"));
}

TEST_F(GateTest, TokenLoginByBothNamesAndTheOlderClientIsLoggedOut) {
  start();
  std::vector<std::unique_ptr<Player>> players;
  players.push_back(std::make_unique<Player>(port));
  const std::string token = passwordLogin(*players[0], 1001)["Session"];
  players[0]->Drain();

  for (const std::string name : {"loginByToken", "loginBySection"}) {
    Player& older = *players.back();
    players.push_back(std::make_unique<Player>(port));
    Player& again = *players.back();
    again.Send(name, nlohmann::json{{"UserId", 1001}, {"Token", token}, {"VrqName", "n"}}.dump());
    auto reply = again.Until(name);
    ASSERT_TRUE(reply);
    auto j = nlohmann::json::parse(reply->Data);
    EXPECT_EQ(j["UserId"], 1001);
    EXPECT_EQ(j["Session"], token);
    EXPECT_EQ(j["VrqGold"], 20000);
    auto kind = again.Next();
    ASSERT_TRUE(kind);
    EXPECT_EQ(kind->Msg, "isChipRoom");
    // The client it replaced hears why and stays open, no longer logged in.
    auto out = older.Until("logout");
    ASSERT_TRUE(out);
    EXPECT_EQ(nlohmann::json::parse(out->Data)["ErrorMsg"], "账号已在其他地方登录，请留意账号安全!");
    older.Send("Frame_Sit", "{}");
    older.Drain();
  }
  {
    std::lock_guard<std::mutex> lk(sink->mu);
    EXPECT_TRUE(sink->messages.empty());
  }
  // The replaced client leaves the registry a moment after its logout.
  EXPECT_TRUE(testsupport::Eventually([&] { return GetUserCount() == 1; }));
  EXPECT_EQ(GetUserByUserId(1001)->GetUserSession(), token);
  EXPECT_FALSE(logs.Has(token));
}

TEST_F(GateTest, TokenLoginWithUserZeroGetsNoAnswerAndAnExpiredTokenFails) {
  start();
  Player p(port);
  p.Send("loginByToken", R"({"UserId":0,"Token":"x"})");
  EXPECT_TRUE(p.Drain().empty());

  Player first(port);
  const std::string token = passwordLogin(first, 1002)["Session"];
  redis::Key_Del("Section:1002");
  p.Send("loginByToken", nlohmann::json{{"UserId", 1002}, {"Token", token}}.dump());
  auto failed = p.Until("login_failed");
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->Data, "登录已超时，请重新登录");
}

TEST_F(GateTest, FailedProfileReadEndsTheClientWithoutLeaveRecords) {
  start();
  ASSERT_TRUE(redis::String_SetEx("Section:777", "tok-777", 60));
  {
    Player p(port);
    p.Send("loginByToken", R"({"UserId":777,"Token":"tok-777"})");
    auto failed = p.Until("login_failed");
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->Data, "登录失败，获取个人信息失败");
    EXPECT_TRUE(p.Ends());
  }
  ASSERT_TRUE(sink->WaitFor([&] { return sink->exited.size() == 1; }));
  for (int i = 0; i < 500 && GetUserCount() > 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(GetUserCount(), 0);
  EXPECT_EQ(query("SELECT count(*) FROM money_log WHERE user_id=777"), "0");
  EXPECT_EQ(query("SELECT count(*) FROM game_status WHERE user_id=777"), "0");
  EXPECT_FALSE(logs.Has("tok-777"));
}

TEST_F(GateTest, DeviceLoginTakesThePartnerAccountFromTheWallet) {
  start();
  Player p(port);
  auto reply = deviceLogin(p, "imei-secret-1", 5001,
                           {{"MessageToken", "push-secret"}, {"PartnerID", 30000}, {"VrqName", "claimed"},
                            {"VrqGold", 1}});
  EXPECT_EQ(reply["VrqUid"], 5001);
  EXPECT_EQ(reply["VrqGold"], 100000);
  EXPECT_EQ(reply["Gold"], 100000);
  EXPECT_NE(reply["VrqName"], "claimed");
  const std::int64_t userId = reply["UserId"];
  ASSERT_GT(userId, 0);
  EXPECT_TRUE(isUuidV4(reply["Session"]));
  EXPECT_EQ(redis::String_Get("SectionVrq:" + std::to_string(userId)).Value, "5001");
  // The push token is stored once the answer went out.
  EXPECT_TRUE(testsupport::Eventually([&] { return standins.recorders.Token(userId).has_value(); }));
  EXPECT_EQ(standins.recorders.Token(userId), std::optional<std::string>("push-secret"));
  EXPECT_EQ(query("SELECT gold FROM accounts WHERE user_id=" + std::to_string(userId)), "100000");
  for (const char* secret : {"imei-secret-1", "dev-imei-secret-1", "push-secret"}) {
    EXPECT_FALSE(logs.Has(secret)) << secret;
  }
  const std::string token = reply["Session"];
  EXPECT_FALSE(logs.Has(token));
}

TEST_F(GateTest, DeviceLoginInAChipRoomShowsNoChips) {
  sink->chipRoom = true;
  start();
  Player p(port);
  auto reply = deviceLogin(p, "imei-chip", 5002);
  EXPECT_EQ(reply["Chip"], 0);
  EXPECT_EQ(reply["ChipBank"], 0);
  EXPECT_EQ(reply["AutoLoginChip"], 0);
  auto kind = p.Next();
  ASSERT_TRUE(kind);
  EXPECT_EQ(kind->Data, R"({"IsChipRoom":true,"IsLadderRoom":false})");
}

TEST_F(GateTest, ServerLoginRegistersBeforeItLogsIn) {
  start();
  Player p(port);
  const std::string token = passwordLogin(p, 1003)["Session"];
  // The answer comes before that login's walk of the registry ends.
  ASSERT_TRUE(sink->WaitFor([&] { return sink->logined.size() == 1; }));
  auto u = LoginAUser(1003);
  ASSERT_TRUE(u);
  EXPECT_EQ(u->GetUserId(), 1003);
  EXPECT_EQ(u->GetUserStatus(), user::UserStatus_Free);
  EXPECT_EQ(u->GetUserSession(), token);
  EXPECT_EQ(u->GetVrqUid(), 0);
  ASSERT_TRUE(p.Until("logout"));
  ASSERT_TRUE(sink->WaitFor([&] { return sink->entered.size() == 2; }));
  {
    std::lock_guard<std::mutex> lk(sink->mu);
    EXPECT_EQ(sink->entered[1], u->GetUserIndex());
  }
  EXPECT_EQ(GetUserInfo(u->GetUserIndex()), u);
}

TEST_F(GateTest, ALoginOvertakenByANewerOneFailsAndLogsOutNoOneElse) {
  start();
  Player first(port);
  const std::string token = passwordLogin(first, 1001)["Session"];
  first.Drain();
  Player anonymous(port);
  anonymous.Drain();
  // The first token login's profile read waits while a second one completes.
  auto held = holdProcedure("WS_AllUser_GetMyInfo", true);
  const std::string req = nlohmann::json{{"UserId", 1001}, {"Token", token}}.dump();
  Player slow(port);
  slow.Send("loginByToken", req);
  const bool arrived = held->Arrived();
  Player fast(port);
  fast.Send("loginByToken", req);
  EXPECT_TRUE(fast.Until("loginByToken"));
  EXPECT_TRUE(slow.Until("logout"));
  held->Open();
  ASSERT_TRUE(arrived);

  auto failed = slow.Until("login_failed");
  ASSERT_TRUE(failed);
  EXPECT_TRUE(slow.Ends());
  for (const auto& m : anonymous.Drain()) EXPECT_NE(m.Msg, "logout");
  for (const auto& m : fast.Drain()) EXPECT_NE(m.Msg, "logout");
  fast.Send("Frame_Sit", "{}");
  ASSERT_TRUE(sink->WaitFor([&] { return sink->messages.size() == 1; }));
  std::lock_guard<std::mutex> lk(sink->mu);
  EXPECT_EQ(sink->messages[0].userID, 1001);
}

// The other order: the older login commits while the newer one, already
// named as the same user, still waits for its profile. The older one must
// not log the newer out; the newer logs the older out when it commits.
TEST_F(GateTest, AnOlderLoginCommittingFirstLeavesTheNewerOneToWin) {
  start();
  Player first(port);
  const std::string token = passwordLogin(first, 1001)["Session"];
  first.Drain();
  auto olderHeld = std::make_shared<Latch>();
  auto newerHeld = std::make_shared<Latch>();
  auto arrivals = std::make_shared<std::atomic<int>>(0);
  interceptProcedure("WS_AllUser_GetMyInfo", [olderHeld, newerHeld, arrivals] {
    const int n = ++*arrivals;
    if (n == 1) olderHeld->Wait();
    if (n == 2) newerHeld->Wait();
    return std::string();
  });
  const std::string req = nlohmann::json{{"UserId", 1001}, {"Token", token}}.dump();
  Player older(port);
  older.Send("loginByToken", req);
  ASSERT_TRUE(olderHeld->Arrived());
  Player newer(port);
  newer.Send("loginByToken", req);
  ASSERT_TRUE(newerHeld->Arrived());

  olderHeld->Open();
  ASSERT_TRUE(older.Until("loginByToken"));
  newerHeld->Open();
  ASSERT_TRUE(newer.Until("loginByToken"));
  EXPECT_TRUE(older.Until("logout"));
  for (const auto& m : newer.Drain()) {
    EXPECT_NE(m.Msg, "logout");
    EXPECT_NE(m.Msg, "login_failed");
  }
  newer.Send("Frame_Sit", "{}");
  ASSERT_TRUE(sink->WaitFor([&] { return sink->messages.size() == 1; }));
  std::lock_guard<std::mutex> lk(sink->mu);
  EXPECT_EQ(sink->messages[0].userID, 1001);
}

TEST_F(GateTest, AClientLoggedOutByANewerLoginCannotLogInAgain) {
  start();
  Player older(port);
  passwordLogin(older, 1001);
  Player newer(port);
  passwordLogin(newer, 1001);
  ASSERT_TRUE(older.Until("logout"));
  older.Send("login", R"({"UserID":1002,"Password":"demo"})");
  EXPECT_TRUE(older.Drain().empty());
  EXPECT_TRUE(logs.Has("refused: logged out by a newer login"));
  EXPECT_FALSE(GetUserByUserId(1002));
  // The older client leaves the registry a moment after it ended.
  EXPECT_TRUE(testsupport::Eventually([&] { return GetUserCount() == 1; }));
}

TEST_F(GateTest, PartnerTextOfATokenLoginIsPrintedEscapedAndCut) {
  start();
  Player first(port);
  const std::string token = passwordLogin(first, 1001)["Session"];
  Player p(port);
  testing::internal::CaptureStdout();
  p.Send("loginByToken", nlohmann::json{{"UserId", 1001},
                                        {"Token", token},
                                        {"VrqName", "evil\nline" + std::string(400, 'x')},
                                        {"VrqFaceId", "face\x1b[2J"}}
                             .dump());
  auto reply = p.Until("loginByToken");
  const std::string out = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(reply);
  EXPECT_NE(out.find("VrqName=evil"), std::string::npos) << out;
  EXPECT_EQ(out.find("evil\nline"), std::string::npos);
  EXPECT_EQ(out.find('\x1b'), std::string::npos);
  EXPECT_EQ(out.find(std::string(300, 'x')), std::string::npos);
}

}  // namespace
}  // namespace baloot::insecureframe::gate::test

namespace baloot::insecureframe::gate::test {
namespace {

// The key's time to live as Redis reports it.
long ttl(int port, const std::string& key) {
  const std::string cmd = "redis-cli -p " + std::to_string(port) + " TTL " + key;
  std::FILE* f = popen(cmd.c_str(), "r");
  if (!f) return -3;
  char buf[64] = {0};
  const bool read = std::fgets(buf, sizeof buf, f) != nullptr;
  pclose(f);
  return read ? std::strtol(buf, nullptr, 10) : -3;
}

TEST_F(GateTest, TheCheckerRenewsAGoodTokenWithItsBinding) {
  start([](GateSettings& s) {
    s.checkPeriod = 20ms;
    s.renewEveryWakes = 2;
  });
  Player p(port);
  const std::string token = passwordLogin(p, 1004)["Session"];
  ASSERT_TRUE(redis::String_SetEx("Section:1004", token, 5));
  ASSERT_TRUE(redis::String_SetEx("SectionVrq:1004", "0", 5));
  const int rp = redisServer().port();
  for (int i = 0; i < 500 && ttl(rp, "Section:1004") <= 5; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_GT(ttl(rp, "Section:1004"), 5);
  EXPECT_GT(ttl(rp, "SectionVrq:1004"), 5);

  // Another token is left alone.
  ASSERT_TRUE(redis::String_SetEx("Section:1004", "someone-else", 5));
  // A renewal that read our own token just before may still land; once it
  // has, the key is set again and no later check may touch it.
  std::this_thread::sleep_for(200ms);
  ASSERT_TRUE(redis::String_SetEx("Section:1004", "someone-else", 5));
  p.Drain();
  EXPECT_TRUE(testsupport::StaysFalse([&] { return ttl(rp, "Section:1004") > 5; }, 200ms));
}

}  // namespace
}  // namespace baloot::insecureframe::gate::test
