// The login flows and the login token.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <regex>
#include <thread>

#include "gate_fixture.h"
#include "redis/redis.h"
#include "wait.h"

namespace baloot::insecureframe::gate::test {
namespace {

using namespace std::chrono_literals;

// Accepts lower-case hex in groups of 8, 4, 4, 4 and 12, with version digit 4 and a variant digit
// of 8, 9, a or b. The pattern is static, so it is compiled only once.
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
  // The token handed to the player is the one kept in Redis under his id, where a later token
  // login is checked against it. The key beside it holds the partner user, 0 for a password login.
  EXPECT_EQ(redis::String_Get("Section:1001").Value, token);
  EXPECT_EQ(redis::String_Get("SectionVrq:1001").Value, "0");

  // Next rather than Until: the room kind must directly follow the login's answer.
  auto kind = p.Next();
  ASSERT_TRUE(kind);
  EXPECT_EQ(kind->Msg, "isChipRoom");
  EXPECT_EQ(kind->Data, R"({"IsChipRoom":false,"IsLadderRoom":false})");
  // The sink hears of the login only after the answer went out, so the lookup by user id waits for
  // it.
  ASSERT_TRUE(sink->WaitFor([&] { return sink->logined.size() == 1; }));
  auto u = GetUserByUserId(1001);
  ASSERT_TRUE(u);
  EXPECT_EQ(u->GetUserStatus(), user::UserStatus_Free);

  // A second login on a logged-in client is refused without an answer.
  p.Send("login", R"({"UserID":1002,"Password":"demo"})");
  EXPECT_TRUE(p.Drain().empty());
  // The player receives his token, but the log must not.
  EXPECT_FALSE(logs.Has(token));
}

TEST_F(GateTest, EveryFailureReasonThenTheConnectionEnds) {
  start();
  struct Case {
    std::string msg;
    std::string data;
    std::string reason;  // a prefix
  };
  // The requests fail on decoding, on the password, on the partner account or on the token. A
  // wrong token and an empty one give the same text as an expired one, so the player cannot tell
  // them apart.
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
    // A new connection for each case, because a failed login ends the one it came on.
    Player p(port);
    p.Send(c.msg, c.data);
    auto failed = p.Until("login_failed");
    ASSERT_TRUE(failed) << c.data;
    // Searching backwards from position 0 can match only at the start, so this tests a prefix.
    EXPECT_EQ(failed->Data.rfind(c.reason, 0), 0u) << failed->Data;
    EXPECT_TRUE(p.Ends()) << c.data;
  }
  // This token came in a request that failed to decode; even then its text stays out of the log.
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
    // The reference survives the push_back below: when the vector grows it moves the pointers, not
    // the players they own.
    Player& older = *players.back();
    players.push_back(std::make_unique<Player>(port));
    Player& again = *players.back();
    // The same token serves both rounds, so a token login neither uses it up nor replaces it.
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
    // Sent by the client that was just replaced. Drain gives the gate time to handle it, and the
    // check after the loop finds that nothing reached the sink.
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
  // User 0 is neither answered nor disconnected; the same connection is used again below.
  p.Send("loginByToken", R"({"UserId":0,"Token":"x"})");
  EXPECT_TRUE(p.Drain().empty());

  Player first(port);
  const std::string token = passwordLogin(first, 1002)["Session"];
  // Deleting the key has the effect of its expiry: the token was good, but nothing is left to
  // compare it with.
  redis::Key_Del("Section:1002");
  p.Send("loginByToken", nlohmann::json{{"UserId", 1002}, {"Token", token}}.dump());
  auto failed = p.Until("login_failed");
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->Data, "登录已超时，请重新登录");
}

TEST_F(GateTest, FailedProfileReadEndsTheClientWithoutLeaveRecords) {
  start();
  // A session without a profile: the token check passes, and the login fails one step later, when
  // the profile is read.
  ASSERT_TRUE(redis::String_SetEx("Section:777", "tok-777", 60));
  {
    Player p(port);
    p.Send("loginByToken", R"({"UserId":777,"Token":"tok-777"})");
    auto failed = p.Until("login_failed");
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->Data, "登录失败，获取个人信息失败");
    EXPECT_TRUE(p.Ends());
  }
  // The connection had been registered, so its exit is reported although the login failed.
  ASSERT_TRUE(sink->WaitFor([&] { return sink->exited.size() == 1; }));
  for (int i = 0; i < 500 && GetUserCount() > 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(GetUserCount(), 0);
  // The login never completed, so neither a money row nor a status row may exist for this user.
  EXPECT_EQ(query("SELECT count(*) FROM money_log WHERE user_id=777"), "0");
  EXPECT_EQ(query("SELECT count(*) FROM game_status WHERE user_id=777"), "0");
  EXPECT_FALSE(logs.Has("tok-777"));
}

TEST_F(GateTest, DeviceLoginTakesThePartnerAccountFromTheWallet) {
  start();
  Player p(port);
  // The player claims a name and a gold of 1. The answer must show the wallet's 100000 instead,
  // and not the claimed name.
  auto reply = deviceLogin(p, "imei-secret-1", 5001,
                           {{"MessageToken", "push-secret"}, {"PartnerID", 30000}, {"VrqName", "claimed"},
                            {"VrqGold", 1}});
  EXPECT_EQ(reply["VrqUid"], 5001);
  EXPECT_EQ(reply["VrqGold"], 100000);
  EXPECT_EQ(reply["Gold"], 100000);
  EXPECT_NE(reply["VrqName"], "claimed");
  const std::int64_t userId = reply["UserId"];
  // The id is used in the Redis key and the queries below, so the test stops here if none was
  // given.
  ASSERT_GT(userId, 0);
  EXPECT_TRUE(isUuidV4(reply["Session"]));
  EXPECT_EQ(redis::String_Get("SectionVrq:" + std::to_string(userId)).Value, "5001");
  // The push token is stored once the answer went out.
  EXPECT_TRUE(testsupport::Eventually([&] { return standins.recorders.Token(userId).has_value(); }));
  EXPECT_EQ(standins.recorders.Token(userId), std::optional<std::string>("push-secret"));
  // The wallet's amount is not only shown to the player but also stored in his account.
  EXPECT_EQ(query("SELECT gold FROM accounts WHERE user_id=" + std::to_string(userId)), "100000");
  // The device id, a form of it with a prefix, and the push token must all stay out of the log.
  for (const char* secret : {"imei-secret-1", "dev-imei-secret-1", "push-secret"}) {
    EXPECT_FALSE(logs.Has(secret)) << secret;
  }
  const std::string token = reply["Session"];
  EXPECT_FALSE(logs.Has(token));
}

TEST_F(GateTest, DeviceLoginInAChipRoomShowsNoChips) {
  // Set before the start, so that the login already finds a chip room.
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
  // Logs the user in without a connection of his own and returns his record. The session is still
  // the token from the player's login, and the player is logged out as he would be by a second
  // device.
  auto u = LoginAUser(1003);
  ASSERT_TRUE(u);
  EXPECT_EQ(u->GetUserId(), 1003);
  EXPECT_EQ(u->GetUserStatus(), user::UserStatus_Free);
  EXPECT_EQ(u->GetUserSession(), token);
  EXPECT_EQ(u->GetVrqUid(), 0);
  ASSERT_TRUE(p.Until("logout"));
  ASSERT_TRUE(sink->WaitFor([&] { return sink->entered.size() == 2; }));
  {
    // The second client to enter is the server's, so it went through the registry like a connected
    // one.
    std::lock_guard<std::mutex> lk(sink->mu);
    EXPECT_EQ(sink->entered[1], u->GetUserIndex());
  }
  EXPECT_EQ(GetUserInfo(u->GetUserIndex()), u);
}

// Two or three logins of one user, of every kind, held in their platform
// calls at once and let go in the orders that matter: whatever the order of
// starts, answers and commits, the login that commits last keeps the user,
// every other one hears "logout" after its own answer, and exactly one
// client is left logged in as him. A client that never logged in hears
// nothing.
TEST_F(GateTest, OfSeveralLoginsOfOneUserTheOneThatCommitsLastIsTheOneLeft) {
  start();
  // The first two kinds come over a player's connection; the third is a LoginAUser call on a
  // thread of its own.
  enum Kind { Password, Token, Server };
  struct Case {
    const char* name;
    std::vector<Kind> starts;
    std::vector<std::size_t> commits;  // positions in `starts`, in commit order
  };
  // In the first case the commit order {1, 0} lets the second login finish first and the first one
  // last. So login 0 keeps the user, although it began earlier, and login 1 is logged out.
  const std::vector<Case> cases = {
      {"the later password login commits first", {Password, Password}, {1, 0}},
      {"the earlier password login commits first", {Password, Password}, {0, 1}},
      {"the later token login commits first", {Token, Token}, {1, 0}},
      {"a player's login commits while the server's, begun after it, is on its way", {Token, Server}, {0, 1}},
      {"the server's login commits before the player's begun ahead of it", {Token, Server}, {1, 0}},
      {"three kinds, the last started commits first", {Password, Token, Server}, {2, 0, 1}},
  };
  const std::map<Kind, std::pair<std::string, std::string>> requests = {
      {Password, {"login", R"({"UserID":1001,"Password":"demo"})"}},
      {Token, {"loginByToken", R"({"UserId":1001,"Token":"tok-1001"})"}},
  };
  // Stays connected through all the cases. It accounts for one client in each count below and must
  // never hear a logout.
  Player anonymous(port);
  anonymous.Drain();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Set again for each case, because a password login in an earlier one may have stored a new
    // token under this key.
    ASSERT_TRUE(redis::String_SetEx("Section:1001", "tok-1001", 600));
    const std::size_t n = c.starts.size();
    // One hold for each login, filled in order of arrival. held[i] belongs to start i only because
    // each arrival is awaited before the next login begins.
    auto held = holdCalls({"WS_AllUser_CheckLogin", "WS_AllUser_GetMyInfo"}, static_cast<int>(n));
    std::vector<std::unique_ptr<Player>> players(n);
    std::shared_ptr<user::UserInfo> serverUser;
    std::thread server;
    for (std::size_t i = 0; i < n; ++i) {
      if (c.starts[i] == Server) {
        // LoginAUser does not return while its call is held, so it needs its own thread. The
        // result is read only after the join.
        server = std::thread([&serverUser] { serverUser = LoginAUser(1001); });
      } else {
        players[i] = std::make_unique<Player>(port);
        const auto& [msg, data] = requests.at(c.starts[i]);
        players[i]->Send(msg, data);
      }
      // Each start reaches its platform call before the next one starts.
      EXPECT_TRUE(held[i]->Arrived());
    }
    for (std::size_t k : c.commits) {
      std::size_t logined = 0;
      {
        std::lock_guard<std::mutex> lk(sink->mu);
        // Counted before the hold is opened; counted later, the number might already include this
        // commit and the wait below would never end well.
        logined = sink->logined.size();
      }
      held[k]->Open();
      if (players[k]) {
        EXPECT_TRUE(players[k]->Until(requests.at(c.starts[k]).first));
      } else {
        server.join();
      }
      // Its commit, and the logging out it does, are over.
      EXPECT_TRUE(sink->WaitFor([&] { return sink->logined.size() > logined; }));
    }
    // Destroying a thread that can still be joined would end the program.
    if (server.joinable()) server.join();

    const std::size_t winner = c.commits.back();
    for (std::size_t i = 0; i < n; ++i) {
      if (i == winner) continue;
      if (players[i]) {
        EXPECT_TRUE(players[i]->Until("logout")) << i;
      } else {
        // The server's client has no connection on which to hear a logout, so its loss of the user
        // shows as user id 0.
        EXPECT_TRUE(testsupport::Eventually([&] { return serverUser->GetUserId() == 0; }));
      }
    }
    // One client holds the user, and only its messages reach the frame as his.
    EXPECT_EQ(GetUserCount(), 2);  // the winner and the anonymous client
    auto holder = GetUserByUserId(1001);
    ASSERT_TRUE(holder);
    // A winner without a player is the server's login, which is recognised by its index.
    if (players[winner] == nullptr) {
      ASSERT_TRUE(serverUser);
      EXPECT_EQ(holder->GetUserIndex(), serverUser->GetUserIndex());
    }
    for (std::size_t i = 0; i < n; ++i) {
      if (players[i] == nullptr) continue;
      // Each player sends his own number, so a message that reaches the sink tells who sent it.
      // The losers' logout was read above, hence no player may see one now.
      players[i]->Send("Frame_Sit", std::to_string(i));
      for (const auto& m : players[i]->Drain()) EXPECT_NE(m.Msg, "logout") << i;
    }
    {
      std::lock_guard<std::mutex> lk(sink->mu);
      // The server's client cannot send anything, so when it wins not even one message is
      // expected.
      const std::size_t sits = players[winner] == nullptr ? 0 : 1;
      EXPECT_EQ(sink->messages.size(), sits);
      for (const auto& m : sink->messages) {
        EXPECT_EQ(m.userID, 1001);
        EXPECT_EQ(m.data, std::to_string(winner));
        EXPECT_EQ(m.userIndex, holder->GetUserIndex());
      }
      sink->messages.clear();
    }

    interceptProcedure("", {});
    // Players leave when their connections close, but the server's client has none and must be
    // kicked. After that only the anonymous client is left.
    if (players[winner] == nullptr) KickUser(holder->GetUserIndex());
    players.clear();
    ASSERT_TRUE(testsupport::Eventually([&] { return GetUserCount() == 1; }));
  }
  for (const auto& m : anonymous.Drain()) EXPECT_NE(m.Msg, "logout");
}

// The older login commits while the newer one, already named as the same
// user, still waits for its profile. The older one must not log the newer
// out; the newer logs the older out when it commits.
TEST_F(GateTest, AnOlderLoginCommittingFirstLeavesTheNewerOneToWin) {
  start();
  Player first(port);
  const std::string token = passwordLogin(first, 1001)["Session"];
  first.Drain();
  // Only the profile reads are held, so both logins get past their token check first. The first
  // hold is the older login's, as its arrival is awaited before the newer one is sent.
  auto held = holdCalls({"WS_AllUser_GetMyInfo"}, 2);
  const std::string req = nlohmann::json{{"UserId", 1001}, {"Token", token}}.dump();
  Player older(port);
  older.Send("loginByToken", req);
  ASSERT_TRUE(held[0]->Arrived());
  Player newer(port);
  newer.Send("loginByToken", req);
  ASSERT_TRUE(held[1]->Arrived());

  held[0]->Open();
  ASSERT_TRUE(older.Until("loginByToken"));
  held[1]->Open();
  ASSERT_TRUE(newer.Until("loginByToken"));
  EXPECT_TRUE(older.Until("logout"));
  // The newer login may see neither a logout from the older commit nor a failure of its own.
  for (const auto& m : newer.Drain()) {
    EXPECT_NE(m.Msg, "logout");
    EXPECT_NE(m.Msg, "login_failed");
  }
  // A message forwarded as user 1001 proves that the newer client is really logged in, not just
  // answered.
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
  // Asks for another user, so the refusal is due to this client's state and not to who holds the
  // account.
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
  // Capture begins after the password login, so only the output of the token login is searched.
  testing::internal::CaptureStdout();
  p.Send("loginByToken", nlohmann::json{{"UserId", 1001},
                                        {"Token", token},
                                        {"VrqName", "evil\nline" + std::string(400, 'x')},
                                        {"VrqFaceId", "face\x1b[2J"}}
                             .dump());
  auto reply = p.Until("loginByToken");
  const std::string out = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(reply);
  // The name must still be printed, or the checks below would pass on no output at all.
  EXPECT_NE(out.find("VrqName=evil"), std::string::npos) << out;
  EXPECT_EQ(out.find("evil\nline"), std::string::npos);
  EXPECT_EQ(out.find('\x1b'), std::string::npos);
  // 400 were sent, so a run of 300 would mean that the text had not been cut.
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
  // One short line is enough: strtol reads the leading number and stops at the line end.
  char buf[64] = {0};
  const bool read = std::fgets(buf, sizeof buf, f) != nullptr;
  pclose(f);
  return read ? std::strtol(buf, nullptr, 10) : -3;
}

TEST_F(GateTest, TheCheckerRenewsAGoodTokenWithItsBinding) {
  // A check every 20 ms with a renewal on each second wake makes one renewal about every 40 ms.
  start([](GateSettings& s) {
    s.checkPeriod = 20ms;
    s.renewEveryWakes = 2;
  });
  Player p(port);
  const std::string token = passwordLogin(p, 1004)["Session"];
  // Cuts both keys to 5 seconds, so a time to live above 5 can come only from a renewal.
  ASSERT_TRUE(redis::String_SetEx("Section:1004", token, 5));
  ASSERT_TRUE(redis::String_SetEx("SectionVrq:1004", "0", 5));
  const int rp = redisServer().port();
  for (int i = 0; i < 500 && ttl(rp, "Section:1004") <= 5; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_GT(ttl(rp, "Section:1004"), 5);
  // The partner binding is renewed together with the token; otherwise it would expire while the
  // session lived on.
  EXPECT_GT(ttl(rp, "SectionVrq:1004"), 5);

  // Another token is left alone.
  ASSERT_TRUE(redis::String_SetEx("Section:1004", "someone-else", 5));
  // A renewal that read our own token just before may still land; once it
  // has, the key is set again and no later check may touch it.
  std::this_thread::sleep_for(200ms);
  ASSERT_TRUE(redis::String_SetEx("Section:1004", "someone-else", 5));
  p.Drain();
  // Untouched, the key counts down from 5. Staying at or below that for 200 ms, about five
  // renewals, shows that the checker leaves it alone.
  EXPECT_TRUE(testsupport::StaysFalse([&] { return ttl(rp, "Section:1004") > 5; }, 200ms));
}

}  // namespace
}  // namespace baloot::insecureframe::gate::test
