#include "servers/micros/privateroom/game/server/server.h"

#include <gtest/gtest.h>

#include <mutex>
#include <optional>

#include "devplatform/consul/consul.h"
#include "devplatform/host/host.h"
#include "devplatform/services/privateroom.h"
#include "devplatform/services/standins.h"
#include "logcapture.h"
#include "support.h"
#include "servers/micros/privateroom/config/config.h"
#include "servers/micros/privateroom/game/client/records.h"

namespace baloot::micros::privateroom::game::server {
namespace {

namespace dp = devplatform::services;
using common::EncodeRecord;

// Writes down each call as text, so a test can compare the method and its arguments in one string.
// The mutex is there because a handler may run on another thread than the test, as when the
// service is reached over RPC.
class RecordingSink : public IPrivateRoomSink {
 public:
  // What CreatePrivateRoom returns, and so the RetCode a caller sees. A test sets it to 0 to play
  // a frame that could not make the room.
  std::int64_t roomNo = 100007;
  std::int64_t CreatePrivateRoom(std::int64_t creator, const std::string& ruleName, std::int64_t target,
                                 std::int64_t userCount, std::int64_t playTimeout) override {
    note(gofmt::Sprintf("CreatePrivateRoom(%d,%s,%d,%d,%d)", creator, ruleName, target, userCount, playTimeout));
    return roomNo;
  }
  void ForceEnterUser(std::int64_t userId, std::int64_t room, std::int64_t chairId) override {
    note(gofmt::Sprintf("ForceEnterUser(%d,%d,%d)", userId, room, chairId));
  }
  void OnRoomDismissed(std::int64_t room) override { note(gofmt::Sprintf("OnRoomDismissed(%d)", room)); }
  void OnRoomStatusChanged(std::int64_t room, std::int64_t oldStatus, std::int64_t newStatus) override {
    note(gofmt::Sprintf("OnRoomStatusChanged(%d,%d,%d)", room, oldStatus, newStatus));
  }
  std::string SetExtraParam(std::int64_t room, std::int64_t userId, std::int64_t paramId,
                            const std::string& data) override {
    note(gofmt::Sprintf("SetExtraParam(%d,%d,%d,%s)", room, userId, paramId, data));
    // The prefix shows that the reply's Data is the sink's answer and not the request's data sent
    // back: "x" returns as "answer:x".
    return "answer:" + data;
  }
  // Returns a copy made under the lock, so the caller can go through it while further calls are
  // noted.
  std::vector<std::string> Calls() {
    std::lock_guard<std::mutex> lock(mu_);
    return calls_;
  }

 private:
  void note(std::string s) {
    std::lock_guard<std::mutex> lock(mu_);
    calls_.push_back(std::move(s));
  }
  std::mutex mu_;
  std::vector<std::string> calls_;
};

client::Request_Create create(std::int64_t creator, std::string rule, std::int64_t target, std::int64_t users,
                              std::int64_t playTimeout) {
  client::Request_Create r;
  r.Creator = creator;
  r.GameRule = std::move(rule);
  r.Target = target;
  r.UserCount = users;
  r.PlayTimeout = playTimeout;
  return r;
}

// Serves both OnRoomStatusChanged and OnRoomDismissed, which take the same record. A dismissal
// passes just the room number to the sink, so its statuses can stay at the default 0.
client::Request_StatusChanged status(std::int64_t roomNo, std::int64_t oldStatus = 0, std::int64_t newStatus = 0) {
  return {roomNo, oldStatus, newStatus};
}

// The braces fill the record by position, so the arguments must stay in the order of its fields;
// all three are integers and a swap would still compile.
client::Request_ForceUserEnter enter(std::int64_t userId, std::int64_t roomNo, std::int64_t chairId) {
  return {userId, roomNo, chairId};
}

client::Request_ExtraParams extra(std::int64_t roomNo, std::int64_t userId, std::int64_t paramId, std::string data) {
  return {roomNo, userId, paramId, std::move(data)};
}

// Starts the service once per test on an in-process transport. The members are declared in the
// order they need each other: scoped_ refers to transport_, and sink_ is ready before the
// constructor body hands it to Run.
class PrivateRoomService : public ::testing::Test {
 protected:
  PrivateRoomService() : scoped_(transport_) {
    config::Settings s;
    s.ChairCount = 4;
    // Rule r1 offers the targets 152 and -1 and the play times 15 and 30. Requests in the tests
    // are in or out of range against these lists.
    s.Rooms = {{"r1", {152, -1}, {15, 30}}};
    s.PrivateRoomPeers = {"10.0.0.9"};
    config::SetSettings(s);
    EXPECT_TRUE(server::Run("baloot", 4711, sink_));
    auto started = transport_.StartedServices();
    // A constructor cannot use the fatal ASSERT macros, so a missing service is reported here and
    // the check below keeps started[0] from being read on an empty list.
    EXPECT_EQ(started.size(), 1u);
    if (!started.empty()) name_ = started[0].name;
  }
  // The settings outlive the fixture, so they are emptied for the tests that follow.
  ~PrivateRoomService() override { config::SetSettings({}); }

  // Calls `method` as `peer`; the error text, the reply as JSON in `reply`.
  std::string call(const std::string& method, const std::string& payload, std::string* reply = nullptr,
                   const std::string& peer = "127.0.0.1:41000") {
    std::string bytes;
    std::string err = transport_.CallStarted(name_, method, payload, &bytes, peer);
    // On an error the reply is set to empty text, so a reply left from an earlier call cannot
    // satisfy an expectation.
    if (reply) *reply = err.empty() ? dp::PayloadJson(bytes).dump() : "";
    return err;
  }

  dp::InProcessTransport transport_;
  dp::ScopedTransport scoped_;
  std::shared_ptr<RecordingSink> sink_ = std::make_shared<RecordingSink>();
  std::string name_;
};

TEST(PrivateRoomServiceName, IsMadeOfGameAddressAndProcessId) {
  EXPECT_EQ(ServiceName("baloot", "10.0.0.5", 4711), "privateroom_baloot_10.0.0.5_4711");
}

// GetAddr must give the very name the service was started under, since that name is what others
// use to reach it.
TEST_F(PrivateRoomService, RegistersItsNameAndMethods) {
  EXPECT_EQ(name_, ServiceName("baloot", GetLocalIp(), 4711));
  EXPECT_EQ(GetAddr(), name_);
  auto started = transport_.StartedServices();
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(started[0].registry, "127.0.0.1:8500");
  std::vector<std::string> methods;
  for (auto& [m, h] : started[0].methods) methods.push_back(m);
  EXPECT_EQ(methods, (std::vector<std::string>{"CreatePrivateRoom", "ForceEnterUser", "OnRoomDismissed",
                                               "OnRoomStatusChanged", "SetExtraParam"}));
}

// Sends one valid request per method and checks both ends: the arguments the sink received and the
// reply the caller gets. RetCode carries the room number for CreatePrivateRoom and 0 for the other
// four.
TEST_F(PrivateRoomService, EachMethodReachesTheSinkAndAnswers) {
  struct Case {
    const char* method;
    std::string payload;
    const char* sinkCall;
    const char* reply;
  };
  const Case cases[] = {
      {"CreatePrivateRoom", EncodeRecord(create(5, "r1", 152, 4, 15)), "CreatePrivateRoom(5,r1,152,4,15)",
       R"({"Data":"","RetCode":100007})"},
      {"OnRoomStatusChanged", EncodeRecord(status(100007, 1, 2)), "OnRoomStatusChanged(100007,1,2)",
       R"({"Data":"","RetCode":0})"},
      {"OnRoomDismissed", EncodeRecord(status(100007, 2, 3)), "OnRoomDismissed(100007)",
       R"({"Data":"","RetCode":0})"},
      {"ForceEnterUser", EncodeRecord(enter(5, 100007, 3)), "ForceEnterUser(5,100007,3)",
       R"({"Data":"","RetCode":0})"},
      {"SetExtraParam", EncodeRecord(extra(100007, 5, 2, "x")), "SetExtraParam(100007,5,2,x)",
       R"({"Data":"answer:x","RetCode":0})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method);
    // The sink keeps its calls from row to row, so the test looks for growth by exactly one and
    // then compares the last entry.
    std::size_t before = sink_->Calls().size();
    std::string reply;
    EXPECT_EQ(call(c.method, c.payload, &reply), "");
    EXPECT_EQ(reply, c.reply);
    auto calls = sink_->Calls();
    ASSERT_EQ(calls.size(), before + 1);
    EXPECT_EQ(calls.back(), c.sinkCall);
  }
}

// The arguments are all on offer, -1 being one of r1's targets, so the request passes the checks
// and the 0 comes from the sink.
TEST_F(PrivateRoomService, ARoomTheSinkCouldNotMakeAnswersRetCodeZero) {
  sink_->roomNo = 0;
  std::string reply;
  EXPECT_EQ(call("CreatePrivateRoom", EncodeRecord(create(5, "r1", -1, 2, 30)), &reply), "");
  EXPECT_EQ(reply, R"({"Data":"","RetCode":0})");
}

// The service served over RPC on loopback and registered in the Consul
// stand-in; the private-room stand-in's network caller reaches it there.
class PrivateRoomServiceOverRpc : public ::testing::Test {
 protected:
  // The order matters: Consul must be running before its address can be given to the host and the
  // caller, and the methods are registered before the host starts to serve.
  void SetUp() override {
    config::Settings s;
    s.ChairCount = 4;
    s.Rooms = {{"r1", {152, -1}, {15, 30}}};
    config::SetSettings(s);
    ASSERT_TRUE(consul_.Start(testsupport::FreePort()));
    // The host is optional because it needs the Consul address at construction, which is known
    // only after Consul has started.
    host_.emplace(consul_.address());
    host_->Register(name_, Methods(sink_));
    ASSERT_TRUE(host_->Start(testsupport::FreePort()));
    caller_ = dp::NetworkCaller(consul_.address());
  }
  void TearDown() override {
    // Taken down in the reverse order, so the registry is still there while the host stops.
    host_->Stop();
    consul_.Stop();
    config::SetSettings({});
  }
  // The error text; the reply as JSON in `reply` when there was no error.
  std::string call(const std::string& method, const std::string& payload, std::string* reply) {
    std::string bytes;
    std::string err = caller_->Call(name_, method, payload, &bytes);
    *reply = err.empty() ? dp::PayloadJson(bytes).dump() : "";
    return err;
  }

  // Register and Call both use this name, so the caller finds in Consul what the host put there.
  const std::string name_ = ServiceName("baloot", "127.0.0.1", 4711);
  devplatform::ConsulStandIn consul_;
  std::optional<devplatform::Host> host_;
  std::shared_ptr<RecordingSink> sink_ = std::make_shared<RecordingSink>();
  std::shared_ptr<dp::GameServerCaller> caller_;
};

// A refusal is not an RPC error: the error text stays empty and the caller reads the failure from
// RetCode 0 and empty Data. Undecodable bytes, tried at the end, do give an error text.
TEST_F(PrivateRoomServiceOverRpc, OutOfRangeArgumentsGetTheMethodsFailureReplyAndNeverReachTheSink) {
  struct Case {
    const char* what;
    const char* method;
    std::string payload;
  };
  // Each CreatePrivateRoom row changes one argument of the accepted request (5, r1, 152, 4, 15),
  // so no other argument can be the cause of the refusal. With ChairCount 4 the chairs run from 0
  // to 3, which makes 4 the first one out of range; five users are likewise one too many.
  const Case cases[] = {
      {"creator 0", "CreatePrivateRoom", EncodeRecord(create(0, "r1", 152, 4, 15))},
      {"creator negative", "CreatePrivateRoom", EncodeRecord(create(-5, "r1", 152, 4, 15))},
      {"one user", "CreatePrivateRoom", EncodeRecord(create(5, "r1", 152, 1, 15))},
      {"five users", "CreatePrivateRoom", EncodeRecord(create(5, "r1", 152, 5, 15))},
      {"unknown rule", "CreatePrivateRoom", EncodeRecord(create(5, "nope", 152, 4, 15))},
      {"target not offered", "CreatePrivateRoom", EncodeRecord(create(5, "r1", 151, 4, 15))},
      {"play time not offered", "CreatePrivateRoom", EncodeRecord(create(5, "r1", 152, 4, 16))},
      {"status of room 0", "OnRoomStatusChanged", EncodeRecord(status(0, 1, 2))},
      {"dismissal of room -1", "OnRoomDismissed", EncodeRecord(status(-1))},
      {"entry into room 0", "ForceEnterUser", EncodeRecord(enter(5, 0, 1))},
      {"entry on chair 4", "ForceEnterUser", EncodeRecord(enter(5, 100007, 4))},
      {"entry on chair -1", "ForceEnterUser", EncodeRecord(enter(5, 100007, -1))},
      {"entry of user 0", "ForceEnterUser", EncodeRecord(enter(0, 100007, 1))},
      {"parameter of room 0", "SetExtraParam", EncodeRecord(extra(0, 5, 1, ""))},
  };
  // Captured at release level, so the refusal lines below must be written at a level that still
  // shows there.
  testsupport::LogCapture log(log::releaseLevel);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string reply;
    EXPECT_EQ(call(c.method, c.payload, &reply), "");
    // No room made (RetCode 0), no answer text: what each method replies
    // when the frame could not act.
    EXPECT_EQ(reply, R"({"Data":"","RetCode":0})");
  }
  EXPECT_TRUE(sink_->Calls().empty());
  EXPECT_NE(log.Text().find("PrivateRoomServer.CreatePrivateRoom refused: invalid target"), std::string::npos);
  EXPECT_NE(log.Text().find("PrivateRoomServer.ForceEnterUser refused: invalid chair"), std::string::npos);

  // A request that is not a record of the method is no request at all.
  std::string reply;
  // The length is given explicitly, so the payload is exactly this one byte.
  EXPECT_NE(call("CreatePrivateRoom", std::string("\xc1", 1), &reply), "");
  EXPECT_TRUE(sink_->Calls().empty());

  // The same service answers a request in range.
  EXPECT_EQ(call("CreatePrivateRoom", EncodeRecord(create(5, "r1", 152, 4, 15)), &reply), "");
  // The refusals and the broken payload before it have not stopped the service: 100007 is the
  // sink's roomNo.
  EXPECT_EQ(reply, R"({"Data":"","RetCode":100007})");
}

TEST_F(PrivateRoomService, OnlyLoopbackRegistryAndConfiguredPeersMayCall) {
  transport_.SetServiceAddresses("privateroom", {"tcp@10.0.0.7:8972"});
  struct Case {
    const char* peer;
    bool allowed;
  };
  const Case cases[] = {
      {"127.0.0.1:5000", true},        {"127.8.9.1:5000", true},       {"[::1]:5000", true},
      {"[::ffff:127.0.0.1]:5000", true}, {"10.0.0.9:7000", true},       {"10.0.0.7:40001", true},
      {"[::ffff:10.0.0.9]:7000", true}, {"10.0.0.8:5000", false},      {"10.0.0.90:5000", false},
      {"", false},                      {"[::2]:5000", false},
  };
  auto started = transport_.StartedServices();
  ASSERT_EQ(started.size(), 1u);
  ASSERT_TRUE(started[0].admit);  // checked at accept, before a byte is read
  for (const auto& c : cases) {
    SCOPED_TRACE(c.peer);
    // The rule is tested twice for each peer, at the admit hook and in the method call itself, and
    // the two must agree.
    EXPECT_EQ(started[0].admit(c.peer), c.allowed);
    std::size_t before = sink_->Calls().size();
    std::string err = call("OnRoomDismissed", EncodeRecord(status(100007)), nullptr, c.peer);
    EXPECT_EQ(err.empty(), c.allowed) << err;
    // A refused call must leave the sink untouched; an error text alone would not prove that.
    EXPECT_EQ(sink_->Calls().size(), before + (c.allowed ? 1 : 0));
  }
}

// Uses a transport of its own, because the fixture's already has a started service and the list
// could not be empty there.
TEST_F(PrivateRoomService, AServiceThatCannotListenIsNotStarted) {
  dp::InProcessTransport t;
  dp::ScopedTransport scoped(t);
  t.RefuseListen(true);
  testsupport::LogCapture log(log::errorLevel);
  EXPECT_FALSE(server::Run("baloot", 4712, sink_));
  EXPECT_TRUE(t.StartedServices().empty());
  // The fixture's earlier Run had set a name; the failed one leaves GetAddr empty, so nobody is
  // given an address that does not answer.
  EXPECT_EQ(server::GetAddr(), "");
  EXPECT_NE(log.Text().find("cannot listen"), std::string::npos);
}

TEST_F(PrivateRoomService, ThePlatformStandInCreatesARoomThroughIt) {
  std::string err;
  EXPECT_EQ(dp::PrivateRoomService::AskCreate(transport_, name_, 5, "r1", -1, 2, 30, &err), 100007);
  EXPECT_EQ(err, "");
  EXPECT_EQ(sink_->Calls(), std::vector<std::string>{"CreatePrivateRoom(5,r1,-1,2,30)"});
}

}  // namespace
}  // namespace baloot::micros::privateroom::game::server
