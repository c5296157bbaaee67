// The gate's message loop and registry over real WebSocket connections.
#include <atomic>
#include <future>
#include <thread>

#include "gate_fixture.h"
#include "redis/redis.h"

namespace baloot::insecureframe::gate::test {
namespace {

using namespace std::chrono_literals;

TEST_F(GateTest, OnlyGetIsServedAndPingIsEchoedAsBinaryWithMsgFirst) {
  start();
  auto reply = network::testing::RawHttp(port, "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n");
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(reply->status, 405);

  Player p(port);
  ASSERT_TRUE(p.connected());
  // The keys come in another order and case than they go back: the frame is read loosely but
  // answered in one fixed form.
  p.SendRaw(R"({"data":"hello","MSG":"ping"})");
  auto r = p.Raw();
  ASSERT_TRUE(r.ok);
  EXPECT_TRUE(r.binary);
  EXPECT_EQ(r.data, R"({"Msg":"ping","Data":"hello"})");
}

TEST_F(GateTest, UndecodableFramesAreSkippedAndLoggedWithoutTheirText) {
  start();
  Player p(port);
  // Data is an object where text is required, so the frame is refused although its Msg can be
  // read. The log may name that Msg but nothing of the Data.
  p.SendRaw(R"({"Msg":"login","Data":{"Password":"s3cret-pw"}})");
  p.SendRaw("plain secret-text");
  EXPECT_TRUE(p.Drain().empty());  // still open, nothing answered
  EXPECT_TRUE(logs.Has("readSocketData Unmarshal failed"));
  EXPECT_TRUE(logs.Has("Msg \"login\""));
  EXPECT_FALSE(logs.Has("s3cret-pw"));
  EXPECT_FALSE(logs.Has("secret-text"));
}

TEST_F(GateTest, NothingButPingAndLoginsBeforeLogin) {
  start();
  Player p(port);
  p.Send("Frame_Sit", "{}");
  p.SendRaw("{}");
  EXPECT_TRUE(p.Drain().empty());
  {
    // The sink is filled by the gate while the test runs, so its lists are read under its mutex.
    std::lock_guard<std::mutex> lk(sink->mu);
    EXPECT_TRUE(sink->messages.empty());
  }
  passwordLogin(p, 1001);
  p.Send("Frame_Sit", R"({"TableId":1})");
  // A frame without either envelope field is forwarded after login with an empty Msg and its whole
  // text as Data.
  p.SendRaw(R"({"x":1})");
  // Waits for exactly two messages, so a frame from before the login that was merely delayed would
  // upset the count or the order checked below.
  ASSERT_TRUE(sink->WaitFor([&] { return sink->messages.size() == 2; }));
  std::lock_guard<std::mutex> lk(sink->mu);
  EXPECT_EQ(sink->messages[0].userID, 1001);
  EXPECT_EQ(sink->messages[0].msg, "Frame_Sit");
  EXPECT_EQ(sink->messages[0].data, R"({"TableId":1})");
  EXPECT_EQ(sink->messages[1].msg, "");
  EXPECT_EQ(sink->messages[1].data, R"({"x":1})");
}

TEST_F(GateTest, SilentConnectionIsClosedAndLeavesTheRegistry) {
  // With a limit of 0 seconds the silent connection is soon overdue, and a check every 50 ms finds
  // it without a long wait.
  start([](GateSettings& s) {
    s.checkPeriod = 50ms;
    s.idleLimit = 0s;
  });
  Player p(port);
  ASSERT_TRUE(p.connected());
  ASSERT_TRUE(sink->WaitFor([&] { return sink->entered.size() == 1; }));
  EXPECT_TRUE(p.Ends());
  ASSERT_TRUE(sink->WaitFor([&] { return sink->exited.size() == 1; }));
  // The exit can be reported before the client is out of the registry, so the count is polled, for
  // at most 500 times 10 ms, about 5 seconds.
  for (int i = 0; i < 500 && GetUserCount() > 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(GetUserCount(), 0);
  EXPECT_TRUE(logs.Has("isForceToCloseConnect pastSeconds ="));
}

TEST_F(GateTest, LeaveRecordsOnlyAfterACompletedLogin) {
  start();
  {
    // Registered but never logged in: it counts as an exit below, yet must leave no record.
    Player anonymous(port);
    anonymous.Drain();
  }
  {
    Player p(port);
    passwordLogin(p, 1002);
  }
  ASSERT_TRUE(sink->WaitFor([&] { return sink->exited.size() == 2; }));
  // The leave is written to the database after the exit was reported, so the row is polled as
  // well.
  for (int i = 0; i < 500 && query("SELECT is_online FROM game_status WHERE user_id=1002") != "0"; ++i) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(query("SELECT is_online FROM game_status WHERE user_id=1002"), "0");
  // Two connections left but one row exists, and it belongs to the player who had logged in.
  EXPECT_EQ(query("SELECT count(*) FROM money_log WHERE type=3799"), "1");
  EXPECT_EQ(query("SELECT user_id FROM money_log WHERE type=3799"), "1002");
  for (int i = 0; i < 500 && GetUserCount() > 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(GetUserCount(), 0);
}

TEST_F(GateTest, AQuickLeaveIsNotOvertakenByTheLoginsOnlineStatus) {
  start();
  // The login's online-status write is slow; the player leaves meanwhile.
  auto held = holdProcedure("Game_AllUser_SetGameStatus", true);
  {
    // The connection closes at the end of this scope. Arrived is awaited first, so the leave
    // begins while the login's status write is surely under way.
    Player p(port);
    passwordLogin(p, 1004);
    ASSERT_TRUE(held->Arrived());
  }
  ASSERT_TRUE(sink->WaitFor([&] { return sink->exited.size() == 1; }));
  // Gives the leave about half a second to overtake the held write. Nothing is asserted here,
  // because a leave that properly waits its turn shows no row until the hold is opened.
  for (int i = 0; i < 50 && query("SELECT count(*) FROM money_log WHERE type=3799") != "1"; ++i) {
    std::this_thread::sleep_for(10ms);
  }
  held->Open();
  for (int i = 0; i < 500 && query("SELECT count(*) FROM money_log WHERE type=3799") != "1"; ++i) {
    std::this_thread::sleep_for(10ms);
  }
  for (int i = 0; i < 500 && query("SELECT is_online FROM game_status WHERE user_id=1004") != "0"; ++i) {
    std::this_thread::sleep_for(10ms);
  }
  // Had the login's write landed after the leave's, the player would be left marked as online.
  EXPECT_EQ(query("SELECT is_online FROM game_status WHERE user_id=1004"), "0");
}

TEST_F(GateTest, KickOfAConnectionlessClientDestroysItOnce) {
  start();
  auto robot = NewConnectionlessClient(true);
  ASSERT_TRUE(robot);
  EXPECT_EQ(GetUserCount(), 1);
  // The kick already destroys the client. The second Destroy must only log, so that the sink hears
  // of one exit, not two.
  EXPECT_TRUE(KickUser(robot->UserIndex()));
  robot->Destroy();
  EXPECT_EQ(sink->Count(sink->exited, robot->UserIndex()), 1);
  EXPECT_TRUE(logs.Has("this.destroyed"));
  // No client has this index, so there is nothing to kick.
  EXPECT_FALSE(KickUser(9999));
}

TEST_F(GateTest, ChannelNotices) {
  start();
  RecvChannelData(R"({"Message":"RefreshRedisConfig","Data":"rooms","UserID":0,"IPAddress":""})");
  // A user id given as text does not decode; the notice is logged and dropped.
  RecvChannelData(R"({"Message":"RefreshGold","UserID":"x"})");
  ASSERT_TRUE(sink->WaitFor([&] { return sink->configs.size() == 1; }));
  EXPECT_EQ(sink->configs[0], "rooms");
  EXPECT_TRUE(logs.Has("RecvChannelData Unmarshal data failed"));

  // A balance notice reloads the player's gold and tells logged-in clients.
  Player p(port);
  passwordLogin(p, 1003);
  Player watcher(port);
  watcher.Drain();  // registered
  // The keys are in lower case here, unlike in the notices above, and are accepted all the same.
  RecvChannelData(R"({"message":"RefreshGold","userid":1003})");
  auto change = p.Until("Frame_UserScoreChange");
  ASSERT_TRUE(change);
  auto j = nlohmann::json::parse(change->Data);
  EXPECT_EQ(j["UserId"], 1003);
  EXPECT_EQ(j["VrqGold"], 300000);
  // The watcher is connected but not logged in, so the change must not reach it.
  for (const auto& m : watcher.Drain()) EXPECT_NE(m.Msg, "Frame_UserScoreChange");
}

TEST_F(GateTest, ABalanceNoticeReloadsOffTheSubscribersThread) {
  start();
  Player p(port);
  passwordLogin(p, 1003);
  p.Drain();
  auto held = holdProcedure("WS_AllUser_GetMyInfo");
  // The hold is on the procedure that the reload calls. Were the reload done on this thread, this
  // call could not return before the hold had ended.
  RecvChannelData(R"({"Message":"RefreshGold","UserID":1003})");
  EXPECT_FALSE(held->Passed());  // returned while the reload still waits
  EXPECT_TRUE(held->Arrived());
  held->Open();
  EXPECT_TRUE(p.Until("Frame_UserScoreChange"));
}

TEST_F(GateTest, ABroadcastReachesEveryLoggedInPlayerWithTheSameBytesInOrderWithHisOwnPushes) {
  start();
  const std::int64_t ids[] = {1001, 1002, 1003};
  std::vector<std::unique_ptr<Player>> players;
  for (std::int64_t id : ids) {
    players.push_back(std::make_unique<Player>(port));
    passwordLogin(*players.back(), id);
  }
  // Takes away what the logins sent, so that the first Raw below reads the first round.
  for (auto& p : players) p->Drain();
  std::int32_t first = 0;
  {
    std::lock_guard<std::mutex> lk(sink->mu);
    ASSERT_EQ(sink->logined.size(), 3u);
    // The first entry is the client of the first player, 1001; the pushes go to him alone.
    first = sink->logined.front();
  }
  constexpr int kRounds = 5;
  // Each round sends a push to one player and then a broadcast to all three. He must read push 0,
  // broadcast 0, push 1 and so on, the others just the five broadcasts.
  for (int k = 0; k < kRounds; ++k) {
    ASSERT_TRUE(SendMessage(first, "push", std::to_string(k)));
    BroadcastData("Frame_UserStatusChange",
                  R"({"UserId":1002,"OldStatus":1,"NewStatus":2,"TableId":)" + std::to_string(k) + R"(,"ChairId":0})");
  }
  // Data is JSON text inside a JSON string, so its quotes arrive escaped. Each player is compared
  // with this same text.
  auto wire = [](int k) {
    return R"({"Msg":"Frame_UserStatusChange","Data":"{\"UserId\":1002,\"OldStatus\":1,\"NewStatus\":2,\"TableId\":)" +
           std::to_string(k) + R"(,\"ChairId\":0}"})";
  };
  for (std::size_t i = 0; i < players.size(); ++i) {
    SCOPED_TRACE(ids[i]);
    for (int k = 0; k < kRounds; ++k) {
      if (i == 0) {
        auto own = players[i]->Raw();
        ASSERT_TRUE(own.ok);
        EXPECT_EQ(own.data, R"({"Msg":"push","Data":")" + std::to_string(k) + R"("})");
      }
      auto b = players[i]->Raw();
      ASSERT_TRUE(b.ok);
      EXPECT_EQ(b.data, wire(k));
    }
  }
}

}  // namespace
}  // namespace baloot::insecureframe::gate::test

namespace baloot::insecureframe::gate::test {
namespace {

// A connection with no socket: reads never come, closes do nothing.
class QuietConn : public network::WSConn {
 public:
  std::string WriteData(std::string) override { return ""; }
  // The callback is dropped without being called, so a client on this connection sees neither a
  // frame nor a read error, and the test has to destroy it.
  void ReadMsg(std::function<void(network::ReadResult)>) override {}
  void Close() override {}
  void Destroy() override {}
  std::string RemoteAddr() const override { return "10.1.2.3:4567"; }
  std::string RemoteIP() const override { return "10.1.2.3"; }
};

// A connection that, while a write reaches it, asks for the registry's
// write lock from another thread and notes whether it got it.
class ProbeConn : public QuietConn {
 public:
  // Shares ownership of the gate, and the removal task takes a copy of its own, so the gate
  // outlives a removal that ends late.
  explicit ProbeConn(std::shared_ptr<Gate> g) : gate_(std::move(g)) {}
  std::string WriteData(std::string data) override {
    // Only the broadcast under test is probed; what the login writes passes by without a wait.
    if (data.find("\"Msg\":\"notice\"") == std::string::npos) return "";
    // Kept past this call: were the lock held, the removal ends only after
    // the broadcast let go of it.
    removal = std::async(std::launch::async, [g = gate_] { g->removeUser(987654); });
    // Ready within 10 seconds means that removeUser took and released the lock while this write
    // was still going on.
    lockFree = removal.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    return "";
  }

  std::atomic<bool> lockFree{false};
  // The destructor of a future from std::async waits for its task. As a local it would hold
  // WriteData until the removal ended, which is a deadlock if the caller has the lock.
  std::future<void> removal;

 private:
  std::shared_ptr<Gate> gate_;
};

TEST_F(GateTest, ABroadcastWritesWithTheRegistryLockLetGo) {
  start();
  auto g = Instance();
  auto conn = std::make_shared<ProbeConn>(g);
  auto c = NewClient(g->GenUserIndex(), conn, g, false);
  c->Run(nullptr);
  c->forceLogin(1002);
  ASSERT_TRUE(c->IsLogined());
  BroadcastData("notice", "hello");
  // Read right after the broadcast, so the write has to take place within that call.
  EXPECT_TRUE(conn->lockFree.load());
  c->Destroy();
}


// Notes, per shared write, whether it was asked to go at once.
class NowConn : public QuietConn {
 public:
  // Keeps just the flags, in the order of the writes; the text does not matter here.
  std::string WriteShared(std::shared_ptr<const std::string>, bool now) override {
    std::lock_guard lk(mu);
    nows.push_back(now);
    return "";
  }

  std::mutex mu;
  std::vector<bool> nows;
};

// News about a user reaches his own client at once; everyone else's may
// wait for company.
TEST_F(GateTest, ABroadcastGoesAtOnceToTheClientItIsAbout) {
  start();
  auto g = Instance();
  std::vector<std::shared_ptr<NowConn>> conns;
  std::vector<std::shared_ptr<client>> clients;
  for (std::int64_t id : {1001, 1002}) {
    conns.push_back(std::make_shared<NowConn>());
    clients.push_back(NewClient(g->GenUserIndex(), conns.back(), g, false));
    clients.back()->Run(nullptr);
    clients.back()->forceLogin(id);
    ASSERT_TRUE(clients.back()->IsLogined());
  }
  // The third argument is the index of the client the news is about. The second broadcast names
  // nobody, so it goes at once to no one.
  BroadcastData("Frame_UserStatusChange", "{}", clients[1]->UserIndex());
  BroadcastData("notice", "hello");
  // Exactly two entries, one for each broadcast: what the login sent did not come through the
  // shared write.
  EXPECT_EQ(conns[0]->nows, (std::vector<bool>{false, false}));
  EXPECT_EQ(conns[1]->nows, (std::vector<bool>{true, false}));
  for (auto& c : clients) c->Destroy();
}

}  // namespace
}  // namespace baloot::insecureframe::gate::test
