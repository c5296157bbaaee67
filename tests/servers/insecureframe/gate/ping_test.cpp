// "ping" answered beside the message loop: replies keep the order of the
// messages, every form of ping gets the envelope writer's echo, and a peer
// that never reads is cut by its write queue's byte bound.
#include <thread>

#include "gate_fixture.h"
#include "wait.h"

namespace baloot::insecureframe::gate::test {
namespace {

using namespace std::chrono_literals;

// The client of the one logged-in player.
std::shared_ptr<client> onlyClient(std::int64_t userId) {
  auto g = Instance();
  return g ? g->getUserByUserID(userId) : nullptr;
}

TEST_F(GateTest, PingWaitsBehindAMessageStillInHand) {
  start();
  Player p(port);
  passwordLogin(p, 1001);
  p.Drain();  // the login's other messages
  auto c = onlyClient(1001);
  ASSERT_TRUE(c);
  auto held = std::make_shared<Latch>();
  sink->onMessage = [held](const FakeSink::GameMessage& m) {
    if (m.msg != "hold") return;
    held->Wait();
    SendMessage(m.userIndex, "held", m.data);
  };
  p.Send("hold", "1");
  ASSERT_TRUE(held->Arrived());
  p.Send("ping", "after-hold");
  // The ping was read while the message is in hand: it waits in the queue.
  for (int i = 0; i < 1000 && c->QueuedMessages() < 2; ++i) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(c->QueuedMessages(), 2);
  held->Open();
  auto first = p.Next();
  auto second = p.Next();
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->Msg, "held");
  EXPECT_EQ(second->Msg, "ping");
  EXPECT_EQ(second->Data, "after-hold");
}

TEST_F(GateTest, ATableMessageOfAnIdleClientLeavesFromItsNetworkThreadAndWaitsBehindOneInHand) {
  start();
  Player p(port);
  passwordLogin(p, 1003);
  p.Drain();
  auto c = onlyClient(1003);
  ASSERT_TRUE(c);
  auto held = std::make_shared<Latch>();
  sink->chooseAtOnce = [](const FakeSink::GameMessage& m) {
    return m.msg == "act" ? GateSink::AtOnce::Handled : GateSink::AtOnce::Later;
  };
  sink->onMessage = [held](const FakeSink::GameMessage& m) {
    if (m.msg == "hold") held->Wait();
  };
  auto gameMessages = [this] {
    std::lock_guard<std::mutex> lk(sink->mu);
    std::vector<std::string> names;
    for (const auto& m : sink->messages) names.push_back(m.msg + " " + m.data);
    return names;
  };

  // Idle: the login's messages and the drain's ping are done with.
  ASSERT_TRUE(testsupport::Eventually([&] { return c->QueuedMessages() == 0; }));
  p.Send("act", "1");
  ASSERT_TRUE(sink->WaitFor([&] { return sink->atOnce.size() == 1; }));
  {
    std::lock_guard<std::mutex> lk(sink->mu);
    EXPECT_EQ(sink->atOnce[0].first.msg + " " + sink->atOnce[0].first.data, "act 1");
    EXPECT_EQ(sink->atOnce[0].first.userID, 1003);
    EXPECT_TRUE(sink->atOnce[0].second) << "taken off the network thread";
  }
  p.Drain();
  EXPECT_EQ(gameMessages(), std::vector<std::string>{});

  // Behind a message in hand it queues on the client's loop, in order.
  p.Send("hold", "2");
  ASSERT_TRUE(held->Arrived());
  p.Send("act", "3");
  for (int i = 0; i < 1000 && c->QueuedMessages() < 2; ++i) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(c->QueuedMessages(), 2);
  held->Open();
  ASSERT_TRUE(sink->WaitFor([&] { return sink->messages.size() == 2; }));
  EXPECT_EQ(gameMessages(), (std::vector<std::string>{"hold 2", "act 3"}));
  std::lock_guard<std::mutex> lk(sink->mu);
  EXPECT_EQ(sink->atOnce.size(), 1u);
}

TEST_F(GateTest, RepliesKeepTheOrderOfMixedMessagesAndPings) {
  start();
  Player p(port);
  passwordLogin(p, 1002);
  p.Drain();
  sink->onMessage = [](const FakeSink::GameMessage& m) {
    if (m.msg == "say") SendMessage(m.userIndex, "said", m.data);
  };
  // Runs of pings behind runs of messages, sent without waiting, so that
  // pings keep arriving while earlier messages are queued or in hand.
  std::vector<std::pair<std::string, std::string>> sent;
  for (int i = 0; i < 400; ++i) {
    const bool ping = i % 7 >= 3;
    sent.emplace_back(ping ? "ping" : "said", std::to_string(i));
    p.Send(ping ? "ping" : "say", std::to_string(i));
  }
  for (const auto& [msg, data] : sent) {
    auto m = p.Next();
    ASSERT_TRUE(m);
    ASSERT_EQ(m->Msg + " " + m->Data, msg + " " + data);
  }
}

TEST_F(GateTest, EveryFormOfPingIsEchoedAsTheEnvelopeWriterWritesIt) {
  start();
  Player p(port);
  const std::string frames[] = {
      R"({"Msg":"ping","Data":"12345"})",
      R"({"Msg":"ping","Data":""})",
      R"({"Msg":"ping","Data":"a/b ~!@#$%^&*(x)y"})",
      R"({"Msg":"ping","Data":"q\"uote"})",
      R"({"Msg":"ping","Data":"back\\slash"})",
      R"({"Msg":"ping","Data":"tab\t"})",
      R"({"Msg":"ping","Data":"\u00e9t\u00e9"})",
      "{\"Msg\":\"ping\",\"Data\":\"\xc3\xa9t\xc3\xa9\"}",
      R"({"Msg":"ping","Data":"x","Extra":1})",
      R"({ "Msg" : "ping" , "Data" : "spaced" })",
      R"({"msg":"ping","data":"lower"})",
      R"({"Data":"first","Msg":"ping"})",
      R"({"Msg":"ping"})",
  };
  for (const auto& frame : frames) {
    auto want = message::Unmarshal(frame);
    ASSERT_TRUE(want) << frame;
    p.SendRaw(frame);
    auto r = p.Raw();
    ASSERT_TRUE(r.ok) << frame;
    EXPECT_EQ(r.data, message::Marshal(*want)) << frame;
  }
  // Not a ping, nor an answer: the connection stays and answers the next.
  p.SendRaw(R"({"Msg":"ping","Data":7})");
  p.SendRaw(R"({"Msg":"ping ","Data":"x"})");
  EXPECT_TRUE(p.Drain().empty());
}

TEST_F(GateTest, APeerThatNeverReadsIsCutByTheWriteQueuesByteBound) {
  start();
  Player p(port);
  ASSERT_TRUE(sink->WaitFor([&] { return sink->entered.size() == 1; }));
  // 60 KB pings, never read: well before 1000 echoes wait in the queue its
  // bytes pass the bound and the connection is closed.
  const std::string ping = message::Marshal(message::BaseMsg{"ping", std::string(60000, 'p')});
  // A write waits as long as the server takes to read: on a busy machine a
  // short write deadline would end the sending before the bound is passed.
  network::testing::WsClient raw(30s);
  ASSERT_TRUE(raw.Connect(port));
  int sent = 0;
  while (sent < 900 && raw.Write(ping)) ++sent;
  EXPECT_LT(sent, 900);
  ASSERT_TRUE(sink->WaitFor([&] { return sink->exited.size() == 1; }));
  EXPECT_TRUE(logs.Has("close conn: channel full"));
  // The other connection is untouched.
  EXPECT_TRUE(p.Drain().empty());
}

}  // namespace
}  // namespace baloot::insecureframe::gate::test
