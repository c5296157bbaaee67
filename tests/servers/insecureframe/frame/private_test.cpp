// Private rooms end to end: the frame with its gate, a real redis-server and
// the platform stand-ins, players over WebSocket, and this server's
// private-room service served over RPC on loopback and registered in the
// Consul stand-in, where the private-room stand-in finds it and drives the
// rooms (creation, forced entry, status, dismissal) over the network.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>
#include <memory>
#include <vector>

#include "devplatform/consul/consul.h"
#include "devplatform/host/host.h"
#include "devplatform/services/privateroom_http.h"
#include "frame_fixture.h"
#include "servers/micros/privateroom/config/config.h"
#include "servers/micros/transport_hook.h"

namespace baloot::insecureframe::frame::test {
namespace {

using namespace std::chrono_literals;
namespace dp = devplatform;

constexpr const char* kRule = R"({"RoomName":"proom","BaseScore":100})";

// The platform's services stay in-process; this server's own services are
// served over the network and registered in the Consul stand-in.
class NetworkedServices : public micros::Transport {
 public:
  NetworkedServices(dp::services::InProcessTransport& inner, std::string consul)
      : inner_(inner), consul_(std::move(consul)) {}
  ~NetworkedServices() override { Stop(); }
  micros::common::clientpool* Pool() override { return inner_.Pool(); }
  std::vector<std::string> ServiceAddresses(const std::string& name) override {
    return inner_.ServiceAddresses(name);
  }
  std::shared_ptr<micros::common::Server> Run(const std::string& name,
                                              std::map<std::string, micros::common::Handler> methods,
                                              const std::string&, micros::common::PeerCheck) override {
    // Every caller here is on loopback, which the service always admits.
    auto host = std::make_shared<dp::Host>(consul_);
    host->Register(name, std::move(methods));
    if (!host->Start()) return nullptr;
    std::lock_guard<std::mutex> lk(mu_);
    hosts_.push_back(host);
    return std::make_shared<Started>(name, host->port());
  }
  void Stop() {
    std::vector<std::shared_ptr<dp::Host>> hosts;
    {
      std::lock_guard<std::mutex> lk(mu_);
      hosts.swap(hosts_);
    }
    for (auto& h : hosts) h->Stop();
  }

 private:
  struct Started : micros::common::Server {
    Started(std::string n, int p) : name(std::move(n)), port(p) {}
    int Port() const override { return port; }
    std::string Name() const override { return name; }
    std::string name;
    int port;
  };
  dp::services::InProcessTransport& inner_;
  const std::string consul_;
  std::mutex mu_;
  std::vector<std::shared_ptr<dp::Host>> hosts_;
};

// One HTTP/1.0 GET on loopback; the whole answer (status line, headers, body).
std::string httpGet(int port, const std::string& target) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string out;
  if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
    const std::string req = "GET " + target + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
    if (::write(fd, req.data(), req.size()) == static_cast<ssize_t>(req.size())) {
      char buf[4096];
      for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
    }
  }
  if (fd >= 0) ::close(fd);
  return out;
}

class PrivateRoomTest : public FrameTest {
 protected:
  void SetUp() override {
    FrameTest::SetUp();
    ASSERT_TRUE(consul.Start());
    services.emplace(transport, consul.address());
    micros::SetTransport(&*services);
    micros::privateroom::config::Settings s;
    s.ChairCount = 4;
    s.Rooms = {{"proom", {152, -1}, {15, 30}}};
    micros::privateroom::config::SetSettings(s);
    game->privateRoom = true;
    game->privateRule = kRule;
    rooms().SetCaller(dp::services::NetworkCaller(consul.address()));
  }
  void TearDown() override {
    FrameTest::TearDown();
    services->Stop();
    consul.Stop();
    micros::privateroom::config::SetSettings({});
  }

  void start(std::chrono::milliseconds voteWait, const std::function<void(FrameSettings&)>& more = {}) {
    startFrame([voteWait, &more](FrameSettings& s) {
      s.privateRoomDismissWait = voteWait;
      s.privateRoomPingPeriod = 1h;
      if (more) more(s);
    });
    // The first online report names this server's service.
    ASSERT_FALSE(frame->privateRoomAddr().empty());
    ASSERT_TRUE(Eventually([&] { return rooms().Servers().count(frame->privateRoomAddr()) == 1; }));
  }

  dp::services::PrivateRoomService& rooms() { return standins.privateroom; }

  std::int64_t create(std::int64_t creator, const std::string& rule = kRule) {
    std::string err;
    const std::int64_t roomNo = rooms().CreateRoom("", creator, rule, 152, 4, 15, &err);
    EXPECT_EQ(err, "");
    return roomNo;
  }

  // Sends Frame_Sit and waits until the user holds that chair.
  void sit(Player& p, std::int64_t userId, const TablePtr& t, int chair) {
    p.Send("Frame_Sit", nlohmann::json{{"TableId", t->GetTableID()}, {"ChairId", chair}}.dump());
    ASSERT_TRUE(Eventually([&] {
      auto u = userOf(userId);
      return u && t->getChairOf(u->GetUserIndex()) == chair;
    })) << userId;
  }

  // Sends a message and waits until the server has handled it (its loop
  // handles a client's messages in order; the ping's echo comes after).
  void sendHandled(Player& p, const std::string& msg, const std::string& data) {
    p.Send(msg, data);
    p.Drain();
  }

  std::string votes(Player& p) { return until(p, "Frame_PrivateRoom_DimiissStatus").dump(); }

  // A room of 1001's where 1001 sits at chair 0 and 1002 at chair 1.
  struct SeatedRoom {
    std::int64_t roomNo = 0;
    TablePtr table;
    std::unique_ptr<Player> p1, p2;
  };
  void seatTwo(SeatedRoom& r) {
    r.roomNo = create(1001);
    r.table = frame->getPrivateTable(r.roomNo);
    ASSERT_TRUE(r.table);
    r.p1 = login(1001);
    r.p2 = login(1002);
    sit(*r.p1, 1001, r.table, 0);
    sit(*r.p2, 1002, r.table, 1);
  }

  dp::ConsulStandIn consul;
  std::optional<NetworkedServices> services;
};

TEST_F(PrivateRoomTest, RoomCreatedSeatedKickedVotedAndClosedOverTheNetwork) {
  start(1h);
  // The rule registered by the room publication is what the room is made from.
  frame->UpdateRoomList("proom", "desc", kRule, 0);
  ASSERT_EQ(rooms().Rules().count("proom"), 1u);
  const std::int64_t roomNo = create(1001, "proom");
  ASSERT_GT(roomNo, 0);
  auto t = frame->getPrivateTable(roomNo);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->GetOwner(), 1001);
  EXPECT_EQ(t->getPrivateData(), kRule);
  EXPECT_EQ(rooms().GetRoom(roomNo)->Server, frame->privateRoomAddr());
  EXPECT_EQ(rooms().GetRoom(roomNo)->TableId, t->GetTableID());
  EXPECT_EQ(game->Count("param"), 3);

  std::vector<std::unique_ptr<Player>> p;
  for (int i = 0; i < 4; ++i) {
    p.push_back(login(1001 + i));
    sit(*p[i], 1001 + i, t, i);
    EXPECT_EQ(until(*p[i], "Frame_PrivateRoom_No").get<std::int64_t>(), roomNo);
  }
  EXPECT_EQ(rooms().GetRoom(roomNo)->Users.size(), 4u);

  // A status change reaches the logic before the service's call returns.
  EXPECT_EQ(rooms().ChangeStatus(roomNo, 2), "");
  EXPECT_EQ(game->Count("status"), 1);

  // Kicks: no right, a body that is not JSON, then the owner's.
  p[1]->Send("Frame_PrivateRoom_KickUser", R"({"ToUserId":1003})");
  EXPECT_EQ(until(*p[1], "Frame_PrivateRoom_KickUser").dump(), R"({"Success":false,"ErrMsg":"no right"})");
  p[0]->Send("Frame_PrivateRoom_KickUser", "kick him");
  EXPECT_EQ(until(*p[0], "Frame_PrivateRoom_KickUser").dump(), R"({"Success":false,"ErrMsg":"invalid argument"})");
  standins.userservices.AllowKick(1001, 1004);
  p[0]->Send("Frame_PrivateRoom_KickUser", R"({"ToUserId":1004})");
  EXPECT_EQ(until(*p[0], "Frame_PrivateRoom_KickUser").dump(), R"({"Success":true})");
  EXPECT_EQ(until(*p[3], "Frame_PrivateRoom_BeKicked").dump(), R"({"Success":false,"UserId":1001})");
  EXPECT_EQ(t->getChairOf(userOf(1004)->GetUserIndex()), -1);
  EXPECT_EQ(t->getWatcherCount(), 1);

  // Three players play: the table is not full.
  p[0]->Send("TEST_START", "");
  ASSERT_TRUE(Eventually([&] { return t->IsPlaying(); }));

  // Only seated players vote: the watcher's request changes nothing.
  sendHandled(*p[3], "Frame_PrivateRoom_RequestDismiss", "");
  EXPECT_TRUE(logs.Has("ThreadsafeTable.onPrivateRoomRequestDismiss user chair invalid"));
  EXPECT_EQ(FramePeer::dismissVotes(*t), (std::vector<int>{0, 0, 0, 0}));

  // A refused vote: the game goes on.
  p[1]->Send("Frame_PrivateRoom_RequestDismiss", "");
  for (int i = 0; i < 4; ++i) EXPECT_EQ(votes(*p[i]), "[0,1,0,0]") << i;  // the watcher included
  sendHandled(*p[1], "Frame_PrivateRoom_RequestDismiss", "");  // a second request while it runs
  EXPECT_TRUE(logs.Has("ThreadsafeTable.onPrivateRoomRequestDismiss dismissing"));
  // The kicked user moves to a room of his own: his answer is no vote here.
  const std::int64_t other = create(1004);
  auto t2 = frame->getPrivateTable(other);
  ASSERT_TRUE(t2);
  sendHandled(*p[3], "Frame_Standup", "");
  sit(*p[3], 1004, t2, 0);
  sendHandled(*p[3], "Frame_PrivateRoom_DismissResp", "1");
  EXPECT_TRUE(logs.Has("ThreadsafeTable.onPrivateRoomDismissResp not dismissing"));
  EXPECT_EQ(FramePeer::dismissVotes(*t), (std::vector<int>{0, 1, 0, 0}));
  sendHandled(*p[1], "Frame_PrivateRoom_DismissResp", "1");  // his own chair has voted
  EXPECT_TRUE(logs.Has("ThreadsafeTable.onPrivateRoomDismissResp user already responsed"));
  p[2]->Send("Frame_PrivateRoom_DismissResp", "0");
  for (int i = 0; i < 3; ++i) EXPECT_EQ(votes(*p[i]), "[0,1,2,0]") << i;
  EXPECT_EQ(FramePeer::dismissVotes(*t), (std::vector<int>{0, 0, 0, 0}));
  EXPECT_FALSE(rooms().GetRoom(roomNo)->Dismissed);
  EXPECT_TRUE(t->IsPlaying());

  // A vote passed by every occupied chair: the service dismisses the room,
  // tells this server, and the room is closed.
  p[0]->Send("Frame_PrivateRoom_RequestDismiss", "");
  EXPECT_EQ(votes(*p[2]), "[1,0,0,0]");
  p[1]->Send("Frame_PrivateRoom_DismissResp", "1");
  EXPECT_EQ(votes(*p[2]), "[1,1,0,0]");
  p[2]->Send("Frame_PrivateRoom_DismissResp", "1");
  EXPECT_EQ(votes(*p[2]), "[1,1,1,0]");
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(p[i]->Until("Frame_PrivateRoom_Dismissed").has_value()) << i;
  EXPECT_TRUE(Eventually([&] { return !rooms().GetRoom(roomNo).has_value(); }));
  EXPECT_TRUE(Eventually([&] { return !frame->getPrivateTable(roomNo) && !table(t->GetTableID()); }));
  EXPECT_EQ(game->Count("dismissed"), 1);
  // The other room goes on.
  EXPECT_TRUE(frame->getPrivateTable(other));
  EXPECT_TRUE(rooms().GetRoom(other).has_value());
}

TEST_F(PrivateRoomTest, ForcedEntryAndATimedOutVoteOnATableNotFull) {
  start(200ms);
  const std::int64_t roomNo = create(1001);
  ASSERT_GT(roomNo, 0);
  auto t = frame->getPrivateTable(roomNo);
  ASSERT_TRUE(t);
  auto p1 = login(1001);
  auto p2 = login(1002);
  sit(*p1, 1001, t, 0);
  sit(*p2, 1002, t, 1);

  // Forced in while connected: his connection is closed and, once his
  // client has left, his chair is held for him, ready, until he logs in
  // again.
  auto p3 = login(1003);
  EXPECT_EQ(rooms().ForceEnter(roomNo, 1003, 2), "");
  EXPECT_TRUE(p3->Ends());
  ASSERT_TRUE(Eventually([&] { return FramePeer::offlineCount(*frame) == 1 && game->Count("ready", 2) == 1; }));
  EXPECT_EQ(rooms().GetRoom(roomNo)->Users.at(2).UserId, 1003);
  EXPECT_FALSE(t->isChairEmpty(2));
  EXPECT_EQ(game->Count("ready", 2), 1);
  EXPECT_EQ(rooms().ForceEnter(roomNo, 1003, 2), "");
  EXPECT_TRUE(logs.Has(gofmt::Sprintf("GameFrame.ForceEnterUser UserId[1003] RoomNo[%d] user already sit", roomNo)));
  EXPECT_EQ(FramePeer::offlineCount(*frame), 1);
  p3 = login(1003);
  ASSERT_TRUE(Eventually([&] {
    auto u = userOf(1003);
    return u && t->getChairOf(u->GetUserIndex()) == 2 && FramePeer::offlineCount(*frame) == 0;
  }));
  EXPECT_EQ(game->Count("replay", 2), 1);

  // A user whose login fails (no profile) is not seated, and his client goes.
  EXPECT_EQ(rooms().ForceEnter(roomNo, 999999, 3), "");
  EXPECT_TRUE(
      logs.Has(gofmt::Sprintf("GameFrame.ForceEnterUser LoginAUser failed UserId = 999999 roomNo = %d", roomNo)));
  EXPECT_TRUE(t->isChairEmpty(3));
  EXPECT_TRUE(Eventually([&] { return !userOf(999999); }));

  // Arguments out of range are refused by the service with the method's
  // failure reply (no RPC error); nothing changes.
  EXPECT_EQ(rooms().ForceEnter(roomNo, 1004, 9), "");
  EXPECT_EQ(rooms().ForceEnter(roomNo, 0, 3), "");
  EXPECT_TRUE(logs.Has("PrivateRoomServer.ForceEnterUser refused: invalid chair"));
  EXPECT_TRUE(logs.Has("PrivateRoomServer.ForceEnterUser refused: invalid user"));
  std::string err = "untouched";
  EXPECT_EQ(rooms().CreateRoom("", 1001, kRule, 999, 4, 15, &err), 0);
  EXPECT_EQ(err, "");
  EXPECT_EQ(rooms().CreateRoom("", 1001, kRule, 152, 5, 15, &err), 0);
  EXPECT_EQ(rooms().CreateRoom("", 1001, R"({"RoomName":"elsewhere"})", 152, 4, 15, &err), 0);
  EXPECT_EQ(FramePeer::tables(*frame).size(), 1u);
  EXPECT_TRUE(t->isChairEmpty(3));

  // Three play; nobody answers the request: the time-out counts the missing
  // answers of the occupied chairs as yes and the room is dismissed.
  p1->Send("TEST_START", "");
  ASSERT_TRUE(Eventually([&] { return t->IsPlaying(); }));
  p2->Send("Frame_PrivateRoom_RequestDismiss", "");
  EXPECT_EQ(votes(*p1), "[0,1,0,0]");
  EXPECT_TRUE(p1->Until("Frame_PrivateRoom_Dismissed").has_value());
  EXPECT_TRUE(Eventually([&] { return !rooms().GetRoom(roomNo).has_value(); }));
  EXPECT_TRUE(Eventually([&] { return FramePeer::tables(*frame).empty(); }));
}

// One user, one chair: a forced entry clears the chair he holds in another
// room; and a chair nobody could take back (no offline entry) is not kept.
TEST_F(PrivateRoomTest, AForcedEntryMovesAHeldChairAndNeedsAnOfflineEntry) {
  start(1h);
  const std::int64_t a = create(1001), b = create(1002);
  auto ta = frame->getPrivateTable(a), tb = frame->getPrivateTable(b);
  ASSERT_TRUE(ta && tb);
  EXPECT_EQ(rooms().ForceEnter(a, 1003, 2), "");
  EXPECT_FALSE(ta->isChairEmpty(2));
  EXPECT_EQ(rooms().ForceEnter(b, 1003, 0), "");
  EXPECT_TRUE(ta->isChairEmpty(2));
  EXPECT_FALSE(tb->isChairEmpty(0));
  EXPECT_EQ(FramePeer::offlineCount(*frame), 1);
  EXPECT_TRUE(rooms().GetRoom(a)->Users.empty());
  EXPECT_EQ(rooms().GetRoom(b)->Users.at(0).UserId, 1003);

  game->offlineSeconds = 0;  // no reconnection: no offline entry can be made
  EXPECT_EQ(rooms().ForceEnter(a, 1004, 1), "");
  EXPECT_TRUE(logs.Has(gofmt::Sprintf("GameFrame.ForceEnterUser UserId[1004] RoomNo[%d] offline entry failed", a)));
  EXPECT_TRUE(ta->isChairEmpty(1));
  EXPECT_TRUE(rooms().GetRoom(a)->Users.empty());
  EXPECT_TRUE(Eventually([&] { return !userOf(1004); }));
  EXPECT_EQ(FramePeer::offlineCount(*frame), 1);
}

// The vote's time-out reaches a worker that is busy past the hand-over
// limit (a slow platform call): it is not dropped for its age, and it ends
// the vote. The tables' clock is moved by hand, so "busy past the limit" is
// exact.
TEST_F(PrivateRoomTest, AVoteEndsAtItsTimeOutWhileTheWorkerIsHeldBusy) {
  using Clock = std::chrono::steady_clock;
  std::atomic<int> clockReads{0};
  std::atomic<Clock::duration::rep> shift{0};
  start(50ms, [&](FrameSettings& s) {
    s.handOverLimit = 1h;
    s.clock = [&] {
      ++clockReads;
      return Clock::now() + Clock::duration(shift.load());
    };
  });
  SeatedRoom r;
  ASSERT_NO_FATAL_FAILURE(seatTwo(r));
  const std::int64_t roomNo = r.roomNo;
  auto& t = r.table;
  auto &p1 = r.p1, &p2 = r.p2;
  p1->Send("TEST_START", "");
  ASSERT_TRUE(Eventually([&] { return t->IsPlaying(); }));

  // The request is handled, and right behind it the worker is held: the
  // time-out, armed by the request, is queued behind the hold.
  auto first = std::make_shared<testsupport::Door>(), second = std::make_shared<testsupport::Door>();
  game->HoldOn("first", first);
  game->HoldOn("second", second);
  p1->Send("TEST_HOLD", "first");
  ASSERT_TRUE(first->Arrived());
  int reads = clockReads.load();
  p2->Send("Frame_PrivateRoom_RequestDismiss", "");
  ASSERT_TRUE(Eventually([&] { return clockReads.load() > reads; }));  // queued
  reads = clockReads.load();
  p1->Send("TEST_HOLD", "second");
  ASSERT_TRUE(Eventually([&] { return clockReads.load() > reads; }));  // queued behind it
  first->Open();
  ASSERT_TRUE(second->Arrived());
  EXPECT_EQ(votes(*p1), "[0,1,0,0]");
  // The time-out's hand-over is stamped; the worker then stays busy for far
  // longer than the hand-over limit.
  reads = clockReads.load();
  ASSERT_TRUE(Eventually([&] { return clockReads.load() > reads; }));
  shift = std::chrono::duration_cast<Clock::duration>(std::chrono::hours(2)).count();
  second->Open();

  // The missing answer of the occupied chair counts as yes: dismissed.
  EXPECT_TRUE(p1->Until("Frame_PrivateRoom_Dismissed").has_value());
  EXPECT_TRUE(Eventually([&] { return !rooms().GetRoom(roomNo).has_value(); }));
  EXPECT_FALSE(logs.Has("[dimissTimeout]"));
}

// A forced entry that fails leaves silently: the connection-less client of
// the forced login is dropped without an exit, so no leave record (the
// amount-0 money row, the offline game status) is written for a user the
// private-room service is seating.
TEST_F(PrivateRoomTest, AFailedForcedEntryWritesNoLeaveRecords) {
  start(1h);
  const std::int64_t roomNo = create(1001);
  auto t = frame->getPrivateTable(roomNo);
  ASSERT_TRUE(t);
  auto p1 = login(1001);
  sit(*p1, 1001, t, 0);
  struct Case {
    const char* what;
    std::int64_t userId;
    int chair;
    std::int64_t offlineSeconds;
    std::string line;
  } cases[] = {
      {"the chair is taken", 1003, 0, 30, gofmt::Sprintf("GameFrame.ForceEnterUser 1003 to %d failed", roomNo)},
      {"no offline entry", 1004, 1, 0,
       gofmt::Sprintf("GameFrame.ForceEnterUser UserId[1004] RoomNo[%d] offline entry failed", roomNo)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    game->offlineSeconds = c.offlineSeconds;
    EXPECT_EQ(rooms().ForceEnter(roomNo, c.userId, c.chair), "");
    EXPECT_TRUE(logs.Has(c.line));
    EXPECT_TRUE(Eventually([&] { return !userOf(c.userId); }));
  }
  EXPECT_FALSE(t->isChairEmpty(0));
  EXPECT_TRUE(t->isChairEmpty(1));
  EXPECT_EQ(FramePeer::offlineCount(*frame), 0);

  // A player who leaves: his leave records land; the forced users have none.
  {
    auto p2 = login(1002);
  }
  ASSERT_TRUE(Eventually(
      [&] { return query("SELECT count(*) FROM money_log WHERE type=3799 AND user_id=1002") == "1"; }));
  EXPECT_TRUE(testsupport::StaysFalse([&] {
    return query("SELECT count(*) FROM money_log WHERE type=3799 AND user_id IN (1003,1004)") != "0" ||
           query("SELECT count(*) FROM game_status WHERE is_online=0 AND user_id IN (1003,1004)") != "0";
  }));
}

// Forcing in a user who is connected closes his client; his exit (here held
// up by a busy table) comes on his client's own loop. The service has its
// answer only once the forced entry is complete - he sits in the new
// chair, ready, held for his return - so that his next login finds it.
TEST_F(PrivateRoomTest, AForcedEntryAnswersOnlyOnceTheClosedClientLeftAndHeSits) {
  start(1h, [](FrameSettings& s) {
    s.handOverLimit = 1h;
    s.forcedEntryLeaveWait = 1h;
  });
  const std::int64_t a = create(1001), b = create(1002);
  auto ta = frame->getPrivateTable(a), tb = frame->getPrivateTable(b);
  ASSERT_TRUE(ta && tb);
  auto p1 = login(1001);
  auto p3 = login(1003);
  sit(*p1, 1001, ta, 0);
  sit(*p3, 1003, ta, 1);
  auto busy = std::make_shared<testsupport::Door>();
  game->HoldOn("busy", busy);
  p1->Send("TEST_HOLD", "busy");
  ASSERT_TRUE(busy->Arrived());

  auto answered = std::async(std::launch::async, [&] { return rooms().ForceEnter(b, 1003, 0); });
  EXPECT_TRUE(p3->Ends());
  // His exit waits for the busy table: no answer, not seated, nothing held.
  EXPECT_TRUE(testsupport::StaysFalse(
      [&] { return answered.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
  EXPECT_TRUE(tb->isChairEmpty(0));
  EXPECT_EQ(FramePeer::offlineCount(*frame), 0);

  busy->Open();
  EXPECT_EQ(answered.get(), "");
  EXPECT_TRUE(ta->isChairEmpty(1));
  EXPECT_FALSE(tb->isChairEmpty(0));
  EXPECT_EQ(game->Count("ready", 0), 1);
  EXPECT_EQ(FramePeer::offlineCount(*frame), 1);
  EXPECT_EQ(rooms().GetRoom(b)->Users.at(0).UserId, 1003);
}

// A dismissed room of a one-chair game stays a while for its watchers: the
// service has its answer at once, and a stop does not wait for the while.
TEST_F(PrivateRoomTest, AOneChairRoomDismissedStaysWithoutHoldingTheCallOrTheStop) {
  game->chairCount = 1;
  start(1h, [](FrameSettings& s) { s.dismissedRoomWait = 1h; });
  const std::int64_t roomNo = create(1001);
  ASSERT_GT(roomNo, 0);
  EXPECT_EQ(rooms().Dismiss(roomNo), "");
  EXPECT_EQ(game->Count("dismissed"), 1);
  EXPECT_EQ(FramePeer::tables(*frame).size(), 1u);  // kept for the while
  frame->Stop();
  EXPECT_TRUE(FramePeer::tables(*frame).empty());
}

// A table made while the frame stops is not registered: the stop could not
// end it any more.
TEST_F(PrivateRoomTest, NoTableIsRegisteredOnceTheStopBegan) {
  start(1h);
  auto making = std::make_shared<testsupport::Door>();
  game->HoldNextCreate(making);
  auto created = std::async(std::launch::async, [&] { return frame->CreatePrivateRoom(1001, kRule, 152, 4, 15); });
  ASSERT_TRUE(making->Arrived());
  frame->Stop();
  making->Open();
  EXPECT_LE(created.get(), 0);
  EXPECT_TRUE(FramePeer::tables(*frame).empty());
  EXPECT_TRUE(logs.Has("frame stopping"));
  EXPECT_TRUE(rooms().AllRooms().empty());
}

TEST_F(PrivateRoomTest, TheStandInsHttpEndpointDrivesTheRoom) {
  start(1h);
  dp::services::PrivateRoomHttp http(rooms());
  ASSERT_TRUE(http.Start());
  auto get = [&](const std::string& target) { return dp::services::HandlePrivateRoomRequest(rooms(), target); };
  std::string rule;
  for (unsigned char c : std::string(kRule)) rule += gofmt::Sprintf("%%%02X", static_cast<int>(c));
  auto created = get("/privateroom/create?creator=1001&rule=" + rule + "&target=152&usercount=4&playtimeout=15");
  ASSERT_EQ(created.status, 200) << created.body;
  const std::int64_t roomNo = nlohmann::json::parse(created.body).value("RoomNo", 0);
  ASSERT_GT(roomNo, 0);
  auto p1 = login(1001);
  EXPECT_EQ(get("/privateroom/force?room=" + std::to_string(roomNo) + "&user=1001&chair=1").status, 200);
  EXPECT_TRUE(p1->Ends());
  // He is seated once his closed client has left.
  ASSERT_TRUE(Eventually([&] { return FramePeer::offlineCount(*frame) == 1; }));
  EXPECT_EQ(get("/privateroom/status?room=" + std::to_string(roomNo) + "&status=2").status, 200);
  EXPECT_EQ(game->Count("status"), 1);
  EXPECT_EQ(get("/privateroom/force?room=" + std::to_string(roomNo) + "&user=x&chair=1").status, 400);
  // A chair out of range: the game server answers and seats nobody.
  EXPECT_EQ(get("/privateroom/force?room=" + std::to_string(roomNo) + "&user=1002&chair=7").status, 200);
  // The same over the network, as curl would ask.
  const std::string answer = httpGet(http.port(), "/privateroom/rooms");
  EXPECT_EQ(answer.rfind("HTTP/1.0 200 OK", 0), 0u) << answer;
  auto listed = nlohmann::json::parse(answer.substr(answer.find("\r\n\r\n") + 4), nullptr, false);
  ASSERT_EQ(listed.size(), 1u);
  ASSERT_EQ(listed[0]["Users"].size(), 1u);
  EXPECT_EQ(listed[0]["Users"][0]["UserId"], 1001);
  EXPECT_EQ(get("/privateroom/dismiss?room=" + std::to_string(roomNo)).status, 200);
  EXPECT_TRUE(Eventually([&] { return !rooms().GetRoom(roomNo).has_value() && FramePeer::tables(*frame).empty(); }));
  EXPECT_EQ(get("/privateroom/dismiss?room=" + std::to_string(roomNo)).status, 502);
  EXPECT_EQ(get("/privateroom/nothing").status, 404);
}

// Requests for rooms this server does not hold, and the commands on a
// server that has no private rooms: their lines, nothing else.
TEST_F(PrivateRoomTest, UnknownRoomsAndRefusedCreationsChangeNothing) {
  start(1h);
  rooms().RefuseCreate("no more rooms");
  EXPECT_EQ(create(1001), 0);
  EXPECT_TRUE(logs.Has("GameFrame.createPrivateRoom 1001 roomNo:0,errMsg:no more rooms"));
  EXPECT_TRUE(Eventually([&] { return FramePeer::tables(*frame).empty(); }));
  rooms().RefuseCreate("");

  frame->OnRoomStatusChanged(0, 1, 2);
  frame->OnRoomDismissed(424242);
  frame->ForceEnterUser(1001, 424242, 0);
  EXPECT_EQ(frame->SetExtraParam(424242, 1001, 3, "x"), "");
  EXPECT_TRUE(logs.Has("GameFrame.OnRoomStatusChanged failed roomNo[0] not exist"));
  EXPECT_TRUE(logs.Has("GameFrame.OnRoomDismissed failed roomNo[424242] not exist"));
  EXPECT_TRUE(logs.Has("GameFrame.ForceEnterUser failed roomNo[424242] not exist"));
  EXPECT_TRUE(logs.Has("GameFrame.SetExtraParam(3) failed roomNo[424242] not exist"));
  EXPECT_FALSE(userOf(1001));

  // Outside a game the owner dismisses at once, anyone else is refused.
  SeatedRoom r;
  ASSERT_NO_FATAL_FAILURE(seatTwo(r));
  const std::int64_t roomNo = r.roomNo;
  auto& t = r.table;
  auto &p1 = r.p1, &p2 = r.p2;
  sendHandled(*p2, "Frame_PrivateRoom_RequestDismiss", "");
  EXPECT_TRUE(logs.Has("ThreadsafeTable.onPrivateRoomRequestDismiss not playing and not owner"));
  EXPECT_FALSE(rooms().GetRoom(roomNo)->Dismissed);
  // A kick whose target is playing fails; one whose target is not connected gets no answer.
  standins.userservices.AllowKick(1001, 1002);
  p1->Send("TEST_START", "");
  ASSERT_TRUE(Eventually([&] { return t->IsPlaying(); }));
  p1->Send("Frame_PrivateRoom_KickUser", R"({"ToUserId":1002})");
  EXPECT_EQ(until(*p1, "Frame_PrivateRoom_KickUser").dump(), R"({"Success":false,"ErrMsg":"failed"})");
  p1->Send("Frame_PrivateRoom_KickUser", R"({"ToUserId":1003})");
  for (const auto& m : p1->Drain()) EXPECT_NE(m.Msg, "Frame_PrivateRoom_KickUser");
  EXPECT_TRUE(logs.Has("GameFrame.recvPrivateRoomKick toUserId[1003] not exist"));
  p1->Send("TEST_END", "");
  ASSERT_TRUE(Eventually([&] { return !t->IsPlaying(); }));
  p1->Send("Frame_PrivateRoom_RequestDismiss", "");
  EXPECT_TRUE(p1->Until("Frame_PrivateRoom_Dismissed").has_value());
  EXPECT_TRUE(Eventually([&] { return !rooms().GetRoom(roomNo).has_value(); }));

  // Not a private-room server: the kick is neither handled nor answered.
  game->privateRoom = false;
  auto p3 = login(1003);
  p3->Send("Frame_PrivateRoom_KickUser", R"({"ToUserId":1001})");
  for (const auto& m : p3->Drain()) EXPECT_NE(m.Msg, "Frame_PrivateRoom_KickUser");
  EXPECT_TRUE(logs.Has("recvPrivateRoomKick not in privateroom"));
}

}  // namespace
}  // namespace baloot::insecureframe::frame::test
