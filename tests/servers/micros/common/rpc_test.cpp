/*
 * Runs the RPC client, its pool, the registry watcher and the server against each other over
 * loopback sockets. A call goes from the pool's client for a service to an address the watcher
 * took from the registry, or to the fallback port when the service is not listed there. Gates hold
 * handlers at a known point, so the order of events is forced rather than timed, and raw sockets
 * stand in for a peer where exact bytes matter. Settings such as ports and timeouts are
 * process-wide, so a test that changes one affects the calls that follow.
 */
#include <sys/socket.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cmath>
#include <future>
#include <regex>
#include <set>
#include <vector>

#include "rpc_fixture.h"
#include "servers/micros/common/codec.h"
#include "servers/micros/common/discovery.h"
#include "servers/micros/common/server.h"

namespace baloot::micros::common::testing {
namespace {

// Eight threads wait on one shared future so that their first GetClient calls collide. One
// distinct pointer, one registry listing and one log line together show that the losers of the
// race took the winner's client instead of opening their own and throwing it away.
TEST_F(RpcTest, ConcurrentFirstCallsMakeOneClient) {
  ASSERT_TRUE(host->Register("svc_one", {{"Echo", Echo}}));
  constexpr int kThreads = 8;
  std::promise<void> go;
  std::shared_future<void> start = go.get_future().share();
  std::vector<std::future<std::pair<std::shared_ptr<XClient>, std::string>>> got;
  for (int i = 0; i < kThreads; ++i) {
    got.push_back(std::async(std::launch::async, [&, i] {
      start.wait();
      auto c = GetClientPool()->GetClient("svc_one", consul.address());
      std::string reply;
      std::string err = c->Call("Echo", "p" + std::to_string(i), &reply);
      return std::make_pair(c, err.empty() ? reply : err);
    }));
  }
  go.set_value();
  std::set<XClient*> clients;
  for (int i = 0; i < kThreads; ++i) {
    auto [c, reply] = got[i].get();
    clients.insert(c.get());
    EXPECT_EQ(reply, "p" + std::to_string(i));
  }
  EXPECT_EQ(clients.size(), 1u);
  EXPECT_EQ(consul.ImmediateLists(), 1u);
  EXPECT_EQ(logs.Count("discoverypool openConnection svc_one"), 1);
}

// While the registry is slow to list one service, another service's client
// is opened all the same: no lock is held across the listing.
TEST_F(RpcTest, OpeningAClientHoldsNoLockAcrossTheRegistry) {
  ASSERT_TRUE(host->Register("svc_held", {{"Echo", Echo}}));
  ASSERT_TRUE(host->Register("svc_free", {{"Echo", Echo}}));
  // From here a listing stays unanswered, so an open that has begun cannot finish until the hold
  // is lifted.
  consul.SetHold(true);
  auto opening = [&](const char* name) {
    return std::async(std::launch::async, [&, name] { return GetClientPool()->GetClient(name, consul.address()); });
  };
  auto held = opening("svc_held");
  // Checked with EXPECT, not ASSERT: leaving the test here would destroy the future of a
  // std::async call, which waits for its thread, while the registry still holds that thread's
  // request.
  EXPECT_TRUE(Eventually([&] { return consul.IsHeld("/v1/kv/zelkor/svc_held/"); }));
  auto other = opening("svc_free");
  // The second listing can only arrive if the first open, still waiting, keeps no lock that the
  // second one needs.
  EXPECT_TRUE(Eventually([&] { return consul.IsHeld("/v1/kv/zelkor/svc_free/"); }));
  consul.SetHold(false);
  auto s = held.get();
  auto f = other.get();
  ASSERT_TRUE(s && f);
  std::string reply;
  EXPECT_EQ(f->Call("Echo", "x", &reply), "");
  EXPECT_EQ(reply, "x");
}

TEST_F(RpcTest, RepliesOutOfOrderReachTheirCallers) {
  Gate gate;
  ASSERT_TRUE(host->Register("svc_order", {{"Echo", Echo}, {"Held", [&](const std::string& p, std::string* r, const std::string&) {
                                              gate.Wait();
                                              *r = "held:" + p;
                                              return std::string();
                                            }}}));
  auto client = GetClientPool()->GetClient("svc_order", consul.address());
  auto held = std::async(std::launch::async, [&] {
    std::string reply;
    std::string err = client->Call("Held", "first", &reply);
    return err.empty() ? reply : err;
  });
  // Makes sure the held request has reached its handler before the quick ones are sent; otherwise
  // they might simply have been first.
  ASSERT_TRUE(gate.AwaitEntered(1));
  // Later calls on the same connection overtake the held one.
  std::vector<std::future<std::string>> quick;
  for (int i = 0; i < 16; ++i) {
    quick.push_back(std::async(std::launch::async, [&, i] {
      std::string reply;
      std::string err = client->Call("Echo", "q" + std::to_string(i), &reply);
      return err.empty() ? reply : err;
    }));
  }
  for (int i = 0; i < 16; ++i) EXPECT_EQ(quick[i].get(), "q" + std::to_string(i));
  // A zero wait only polls: all 16 later replies are in while the first call is still pending, so
  // replies are matched to callers by request and not by arrival.
  EXPECT_EQ(held.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  gate.Open();
  EXPECT_EQ(held.get(), "held:first");
}

// An error text returned by the service is a completed call. Running it again could repeat its
// effects, so the handler count stays at 1 and no attempt is logged, also for a method the server
// does not know.
TEST_F(RpcTest, ServiceErrorsAreReturnedWithoutRetry) {
  std::atomic<int> calls{0};
  ASSERT_TRUE(host->Register("svc_err", {{"Fail", [&](const std::string&, std::string*, const std::string&) {
                                            ++calls;
                                            return std::string("boom");
                                          }}}));
  std::string reply;
  EXPECT_EQ(Call("svc_err", "Fail", "", &reply), "boom");
  EXPECT_EQ(calls.load(), 1);
  EXPECT_EQ(Call("svc_err", "Nope", "", &reply), "rpcx: can't find method Nope");
  EXPECT_EQ(logs.Count("(attempt "), 0);
}

TEST_F(RpcTest, ConnectFailureIsRetriedOnTheSameServer) {
  // Nothing listens on the fallback port.
  auto c = GetClientPool()->GetClient("svc_absent", consul.address());
  std::string err = c->Call("Echo", "x", nullptr);
  EXPECT_NE(err.find("dial tcp 127.0.0.1:" + std::to_string(FallbackPort())), std::string::npos) << err;
  // The four log lines carry the same address: with a single known server the retries have nowhere
  // else to go.
  EXPECT_EQ(logs.Count("rpc call svc_absent.Echo to 127.0.0.1:" + std::to_string(FallbackPort())), 4);
  // A client bound to the fallback peer is dropped after any failure.
  EXPECT_NE(GetClientPool()->GetClient("svc_absent", consul.address()), c);
}

// A deadline is not retried either, since the handler may already be at work: the count stays at 1
// although the caller got an error after 0.3 s.
TEST_F(RpcTest, PeerThatNeverAnswersFailsAtTheDeadline) {
  Gate gate;
  std::atomic<int> calls{0};
  ASSERT_TRUE(host->Register("svc_slow", {{"Hang", [&](const std::string&, std::string*, const std::string&) {
                                             ++calls;
                                             gate.Wait();
                                             return std::string();
                                           }}}));
  SetRpcCallTimeoutSec(0.3);
  std::string reply;
  EXPECT_EQ(Call("svc_slow", "Hang", "", &reply), "context deadline exceeded");
  EXPECT_EQ(calls.load(), 1);
  // Releases the handler, whose answer now belongs to a call nobody waits for.
  gate.Open();
  // The late answer of the abandoned call does not disturb the next one.
  SetRpcCallTimeoutSec(30);
  ASSERT_TRUE(host->Register("svc_slow", {{"Echo", Echo}}));
  EXPECT_EQ(Call("svc_slow", "Echo", "again", &reply), "");
  EXPECT_EQ(reply, "again");
}

// Two hosts give the two services separate connections, and one gate holds a call on each.
// Stopping the first host must fail its call and leave the other one able to finish.
TEST_F(RpcTest, ClosedConnectionFailsOnlyTheCallsOnIt) {
  Gate gate;
  auto held = [&](const std::string& p, std::string* r, const std::string&) {
    gate.Wait();
    *r = p;
    return std::string();
  };
  devplatform::Host other(consul.address());
  ASSERT_TRUE(other.Start());
  ASSERT_TRUE(host->Register("svc_a", {{"Held", held}}));
  ASSERT_TRUE(other.Register("svc_b", {{"Held", held}}));
  auto a = GetClientPool()->GetClient("svc_a", consul.address());
  auto callA = std::async(std::launch::async, [&] { return Call("svc_a", "Held", "a", nullptr); });
  std::string replyB;
  auto callB = std::async(std::launch::async, [&] { return Call("svc_b", "Held", "b", &replyB); });
  // Both calls have to be inside their handlers before the stop, so that it hits a request in
  // flight and not one still connecting.
  ASSERT_TRUE(gate.AwaitEntered(2));
  // Comes before the gate is opened, so the stop must return although a handler is still held, and
  // the caller learns of the closed connection rather than getting a reply. TearDown stops this
  // host a second time.
  host->Stop();
  EXPECT_NE(callA.get(), "");
  gate.Open();
  EXPECT_EQ(callB.get(), "");
  EXPECT_EQ(replyB, "b");
  // The hook dropped the client whose connection closed.
  EXPECT_TRUE(Eventually([&] { return GetClientPool()->GetClient("svc_a", consul.address()) != a; }));
  EXPECT_EQ(logs.Count("client_event.ClientConnectionClose [svc_a]"), 1);
  EXPECT_EQ(logs.Count("client_event.ClientConnectionClose [svc_b]"), 0);
  other.Stop();
}

// A client and its watcher have separate lifetimes. Dropping the client keeps the watcher, so the
// rebuilt client needs no new listing and the count stays at 1.
TEST_F(RpcTest, DroppedClientIsRebuiltWithTheStoredWatcher) {
  ASSERT_TRUE(host->Register("svc_drop", {{"Echo", Echo}}));
  // Keeping this pointer for the whole test also keeps the old client's memory in use, so the new
  // one cannot appear at the same address and make the comparison below meaningless.
  auto first = GetClientPool()->GetClient("svc_drop", consul.address());
  auto watcher = getDiscovery("svc_drop", consul.address());
  ASSERT_NE(watcher, nullptr);
  GetClientPool()->RemoveClient("svc_drop", first);
  auto second = GetClientPool()->GetClient("svc_drop", consul.address());
  EXPECT_NE(second, first);
  EXPECT_EQ(getDiscovery("svc_drop", consul.address()), watcher);
  EXPECT_EQ(consul.ImmediateLists(), 1u);
  // A stale client names no longer the pool's client: nothing is dropped.
  GetClientPool()->RemoveClient("svc_drop", first);
  EXPECT_EQ(GetClientPool()->GetClient("svc_drop", consul.address()), second);
  std::string reply;
  EXPECT_EQ(second->Call("Echo", "ok", &reply), "");
  EXPECT_EQ(reply, "ok");
}

TEST_F(RpcTest, WatcherFollowsTheRegistry) {
  ASSERT_TRUE(host->Register("svc_watch", {{"Echo", Echo}}));
  auto client = GetClientPool()->GetClient("svc_watch", consul.address());
  auto watcher = getDiscovery("svc_watch", consul.address());
  ASSERT_NE(watcher, nullptr);
  ASSERT_EQ(watcher->Servers(), std::vector<std::string>{host->address()});
  devplatform::Host second(consul.address());
  ASSERT_TRUE(second.Start());
  ASSERT_TRUE(second.Register("svc_watch", {{"Echo", Echo}}));
  // The list grows without another GetClient, so the change came through the watcher that is
  // already running.
  EXPECT_TRUE(Eventually([&] { return watcher->Servers().size() == 2; }));
  // A stopped server's entry expires and leaves the list.
  second.Stop();
  EXPECT_TRUE(Eventually([&] { return watcher->Servers() == std::vector<std::string>{host->address()}; }));
  std::string reply;
  EXPECT_EQ(client->Call("Echo", "still", &reply), "");
  EXPECT_EQ(reply, "still");
}

// Removal from the pool only stops new callers from getting this client. The connection has to
// stay open while a call is on it, or dropping a client would fail unrelated calls of other
// threads.
TEST_F(RpcTest, DroppedClientFinishesItsCallsInFlight) {
  Gate gate;
  ASSERT_TRUE(host->Register("svc_inflight", {{"Held", [&](const std::string& p, std::string* r, const std::string&) {
                                                 gate.Wait();
                                                 *r = p;
                                                 return std::string();
                                               }}}));
  auto c = GetClientPool()->GetClient("svc_inflight", consul.address());
  std::string reply;
  auto call = std::async(std::launch::async, [&] { return c->Call("Held", "kept", &reply); });
  ASSERT_TRUE(gate.AwaitEntered(1));
  GetClientPool()->RemoveClient("svc_inflight", c);
  // Opened for good: a "late" call made below before the connection has closed returns at once and
  // is polled again, instead of hanging in the handler.
  gate.Open();
  EXPECT_EQ(call.get(), "");
  EXPECT_EQ(reply, "kept");
  // Closed once its last call finished.
  EXPECT_TRUE(Eventually([&] { return c->Call("Held", "late", nullptr) == "connection is shut down"; }));
}

TEST_F(RpcTest, AbsentServiceGoesToTheFallbackPortUntilRegistered) {
  // Builds a handler that names its host. The text is captured by value because the handler
  // outlives this call.
  auto who = [](std::string text) {
    return [text](const std::string&, std::string* r, const std::string&) {
      *r = text;
      return std::string();
    };
  };
  devplatform::Host fallback;
  ASSERT_TRUE(fallback.Start(FallbackPort()));
  ASSERT_TRUE(fallback.Register("svc_ghost", {{"Who", who("fallback")}}));
  std::string reply;
  EXPECT_EQ(Call("svc_ghost", "Who", "", &reply), "");
  EXPECT_EQ(reply, "fallback");
  EXPECT_EQ(logs.Count("discoverypool.openConnection [svc_ghost] [" + consul.address() + "] failed"), 1);
  EXPECT_EQ(logs.Count("clientpool.openConnection [svc_ghost] [" + consul.address() + "] failed"), 1);
  // This error comes from the fallback host itself: the unlisted service was sent there too, but
  // only svc_ghost is registered on it.
  EXPECT_EQ(Call("svc_other", "Who", "", &reply), "rpcx: can't find service svc_other");

  ASSERT_TRUE(host->Register("svc_ghost", {{"Who", who("registry")}}));
  EXPECT_EQ(Call("svc_ghost", "Who", "", &reply), "");
  EXPECT_EQ(reply, "fallback");  // the client stays until a call fails
  // The failure is the point of this call. An error answered by the fallback peer is enough to
  // drop the client, so the next call looks the service up again and finds the registered host.
  EXPECT_EQ(Call("svc_ghost", "Nope", "", &reply), "rpcx: can't find method Nope");
  EXPECT_EQ(Call("svc_ghost", "Who", "", &reply), "");
  EXPECT_EQ(reply, "registry");
  fallback.Stop();
}

// A peer on the fallback port, one connection at a time: it keeps every
// byte it reads and writes for each request frame what `answer` gives.
class RawPeer {
 public:
  using Answer = std::function<std::string(const Message&)>;
  // Binds to the fallback port as it is set at this moment, so a test that changes the port must
  // do so first. The socket already listens when the constructor returns, so a client may connect
  // before the thread reaches accept.
  explicit RawPeer(Answer answer) : answer_(std::move(answer)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(FallbackPort()));
    int one = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    ok_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(fd_, 4) == 0;
    thread_ = std::thread([this] { serve(); });
  }
  // Shutting the sockets down wakes the thread out of accept or read, and the join must come
  // before the close, so that the descriptor is not reused while the thread still has it. With no
  // connection the second shutdown gets -1 and just fails.
  ~RawPeer() {
    ::shutdown(fd_, SHUT_RDWR);
    ::shutdown(conn_.load(), SHUT_RDWR);
    thread_.join();
    ::close(fd_);
  }
  bool ok() const { return ok_; }
  std::string Received() {
    std::lock_guard<std::mutex> l(mu_);
    return received_;
  }

 private:
  // Bytes go through FrameBuffer: Prepare gives room to read into, Commit says how much of it was
  // filled, and Next yields a positive value per whole frame, 0 when more bytes are needed and a
  // negative value for a malformed frame, which ends the connection.
  void serve() {
    for (;;) {
      int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      conn_ = c;
      FrameBuffer in;
      for (bool open = true; open;) {
        auto [p, n] = in.Prepare();
        ssize_t got = ::read(c, p, n);
        if (got <= 0) break;
        {
          // Stored before the answer is written, so a caller that has its reply finds its request
          // in Received().
          std::lock_guard<std::mutex> l(mu_);
          received_.append(reinterpret_cast<const char*>(p), static_cast<std::size_t>(got));
        }
        in.Commit(static_cast<std::size_t>(got));
        Message m;
        std::string err;
        // One read may bring several frames or only part of one, so frames are taken until none is
        // complete.
        for (int r; (r = in.Next(m, err)) != 0;) {
          if (r < 0) {
            open = false;
            break;
          }
          std::string out = answer_(m);
          if (::write(c, out.data(), out.size()) < 0) open = false;
        }
      }
      // Cleared before the close, so the destructor does not shut down a descriptor number that
      // may by then belong to something else.
      conn_ = -1;
      ::close(c);
    }
  }

  Answer answer_;
  int fd_ = -1;
  std::atomic<int> conn_{-1};
  bool ok_ = false;
  std::mutex mu_;
  std::string received_;
  std::thread thread_;
};

// Compares all bytes the peer read with two encoded requests. This fixes the sequence numbers, 1
// and then 2, and shows that the client sends nothing besides them, neither a greeting nor a
// heartbeat.
TEST_F(RpcTest, RequestsAreSentInTheWireLayout) {
  RawPeer peer([](const Message& req) {
    Message r = MakeReply(req);
    r.payload = req.payload;
    return EncodeMessage(r);
  });
  ASSERT_TRUE(peer.ok());
  std::string reply;
  ASSERT_EQ(Call("svc_raw", "Echo", "\x80", &reply), "");
  EXPECT_EQ(reply, "\x80");
  ASSERT_EQ(Call("svc_raw", "Other", "", &reply), "");
  Message first, second;
  first.seq = 1;
  first.servicePath = second.servicePath = "svc_raw";
  first.serviceMethod = "Echo";
  first.payload = "\x80";
  second.seq = 2;
  second.serviceMethod = "Other";
  EXPECT_EQ(peer.Received(), EncodeMessage(first) + EncodeMessage(second));
}

TEST_F(RpcTest, MalformedReplyFailsTheCall) {
  struct Case {
    const char* name;
    std::string head;
    std::string err;
  };
  std::string wrongMagic = EncodeMessage(Message{}).substr(0, kHeadSize);
  wrongMagic[0] = 0x09;
  std::string tooLong = EncodeMessage(Message{}).substr(0, kHeadSize);
  tooLong[2] = static_cast<char>(0x80);
  // Sequence 1, with the reply flag above, makes this look like the answer to the client's first
  // request, so only its length is wrong.
  tooLong[11] = 1;
  // An empty message has body length 16, its four length fields. With the top byte set this
  // becomes 0x7f000010, the 2130706448 in the expected error.
  tooLong[12] = 0x7f;
  const Case cases[] = {
      {"wrong magic", wrongMagic, "wrong magic number: 9"},
      {"over 16 MiB", tooLong, "rpc: message too long: 2130706448 bytes"},
  };
  for (const auto& c : cases) {
    // A port and service name of its own for each case keep it away from the previous peer and
    // from a client bound to it. The port is set before the peer, which binds to it when
    // constructed.
    SetFallbackPort(testsupport::FreePort());
    RawPeer peer([&](const Message&) { return c.head; });
    ASSERT_TRUE(peer.ok()) << c.name;
    std::string name = std::string("svc_bad_") + (c.head[0] == 0x09 ? "magic" : "long");
    EXPECT_EQ(Call(name, "Echo", "", nullptr), c.err) << c.name;
  }
}

// A raw connection to the host's port.
int Dial(int port) { return testsupport::DialLoopback(port); }

// Reads on until n bytes are there, since TCP may deliver a frame in pieces. A shorter result
// means that the connection ended or failed first.
std::string ReadSome(int fd, std::size_t n) {
  std::string out(n, '\0');
  std::size_t got = 0;
  while (got < n) {
    ssize_t r = ::read(fd, out.data() + got, n - got);
    if (r <= 0) break;
    got += static_cast<std::size_t>(r);
  }
  out.resize(got);
  return out;
}

TEST_F(RpcTest, ServerAnswersHeartbeatsAndClosesOnBadFrames) {
  ASSERT_TRUE(host->Register("svc_hb", {{"Echo", Echo}}));
  Message hb;
  hb.heartbeat = true;
  hb.seq = 7;
  hb.payload = "ping";
  int fd = Dial(host->port());
  ASSERT_GE(fd, 0);
  std::string frame = EncodeMessage(hb);
  ASSERT_EQ(::write(fd, frame.data(), frame.size()), static_cast<ssize_t>(frame.size()));
  // The answer is the same frame with the reply flag set, payload included, so it has the same
  // size and frame.size() is the right amount to read.
  Message answer = hb;
  answer.isReply = true;
  EXPECT_EQ(ReadSome(fd, frame.size()), EncodeMessage(answer));
  ::close(fd);

  std::string wrongMagic = frame;
  wrongMagic[0] = 0x07;
  // Only a head is sent, claiming 0x01000001 bytes, one over the limit. The server has to refuse
  // it from the head alone, as the body never comes.
  std::string tooLong = frame.substr(0, kHeadSize);
  tooLong[12] = 0x01;
  tooLong[15] = 0x01;
  for (const std::string& bad : {wrongMagic, tooLong}) {
    fd = Dial(host->port());
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, bad.data(), bad.size()), static_cast<ssize_t>(bad.size()));
    EXPECT_EQ(ReadSome(fd, 1), "");  // closed without an answer
    ::close(fd);
  }
}

TEST_F(RpcTest, OwnServiceRegistersRefreshesAndAnswers) {
  std::string seenPeer;
  // The handler runs on a thread of the server while the test reads seenPeer, so both take this
  // lock.
  std::mutex mu;
  auto svc = run("baloot_own", {{"Hello", [&](const std::string& p, std::string* r, const std::string& peer) {
                                   std::lock_guard<std::mutex> l(mu);
                                   seenPeer = peer;
                                   *r = "hi " + p;
                                   return std::string();
                                 }}},
                 consul.address());
  ASSERT_NE(svc, nullptr);
  int port = svc->Port();
  EXPECT_GE(port, 6000);
  EXPECT_LE(port, 6999);
  std::string ip = GetLocalIp();
  std::string key = "zelkor/baloot_own/tcp@" + ip + ":" + std::to_string(port);
  EXPECT_EQ(consul.Get("zelkor"), std::optional<std::string>("rpcx_path"));
  EXPECT_EQ(consul.Get("zelkor/baloot_own"), std::optional<std::string>("baloot_own"));
  EXPECT_EQ(consul.Get(key), std::optional<std::string>(""));
  // The entry is tied to a session, which lets the registry expire it when the process stops
  // refreshing.
  EXPECT_NE(consul.SessionOf(key), "");
  std::string id = "baloot_own_" + ip + "_" + std::to_string(port);
  EXPECT_EQ(ServiceId(), id);
  // With exceptions turned off a parse failure gives a discarded value, which the is_object check
  // then reports as a test failure.
  auto agent = nlohmann::json::parse(consul.AgentService(id), nullptr, false);
  ASSERT_TRUE(agent.is_object());
  EXPECT_EQ(agent["Name"], "baloot_own");
  EXPECT_EQ(agent["Address"], ip);
  EXPECT_EQ(agent["Port"], port);
  EXPECT_EQ(agent["Check"]["TCP"], ip + ":" + std::to_string(port));
  EXPECT_EQ(agent["Check"]["Interval"], "5s");
  EXPECT_EQ(agent["Check"]["Timeout"], "10s");
  EXPECT_EQ(agent["Check"]["DeregisterCriticalServiceAfter"], "30s");
  EXPECT_EQ(logs.Count("side service [baloot_own] running in port[" + std::to_string(port) + "]"), 1);

  std::string reply;
  EXPECT_EQ(Call("baloot_own", "Hello", "you", &reply), "");
  EXPECT_EQ(reply, "hi you");
  {
    std::lock_guard<std::mutex> l(mu);
    EXPECT_TRUE(std::regex_match(seenPeer, std::regex(R"(\d+\.\d+\.\d+\.\d+:\d+)"))) << seenPeer;
  }
  EXPECT_EQ(Call("baloot_own", "Nope", "", &reply), "rpcx: can't find method Nope");

  // The refresh writes the rates, and writes a vanished entry again.
  const std::regex rates(R"(calls=\d+\.\d\d&connections=\d+\.\d\d)");
  EXPECT_TRUE(Eventually([&] { return std::regex_match(consul.Get(key).value_or(""), rates); }));
  // Imitates an entry lost by the registry: a refresh must write it anew and not merely update
  // what it finds.
  consul.Delete(key);
  EXPECT_TRUE(Eventually([&] { return consul.Get(key).has_value(); }));
}

// A failed Register is reported to the caller but not forgotten: the service stays on the registry
// object's list, and the next refresh after the outage writes the folder, the entry and its
// session.
TEST_F(RpcTest, EntriesRefusedAtRegistrationAreWrittenByTheRefresh) {
  auto registry = Registry::Create(consul.address(), "tcp@10.1.2.3:6001", RpcServer::Create());
  std::string err;
  ASSERT_TRUE(registry->Start(err)) << err;
  consul.SetUnavailable(true);
  EXPECT_FALSE(registry->Register("baloot_late", "group=a", err));
  EXPECT_NE(err, "");
  consul.SetUnavailable(false);
  const std::string key = "zelkor/baloot_late/tcp@10.1.2.3:6001";
  EXPECT_TRUE(Eventually([&] { return consul.Get(key).has_value(); }));
  EXPECT_EQ(consul.Get("zelkor/baloot_late"), std::optional<std::string>("baloot_late"));
  EXPECT_NE(consul.SessionOf(key), "");
  // An expired entry's key is not locked against the next session.
  auto session = nlohmann::json::parse(consul.LastSessionRequest(), nullptr, false);
  // Consul by default keeps a key locked for 15 s after its session is invalidated, which would
  // delay a restarted server's entry by that time.
  ASSERT_TRUE(session.is_object());
  EXPECT_EQ(session["LockDelay"], "1ms");
  registry->Stop();
}

// A refused value must leave the earlier setting, 7, in force. NaN is among the cases because it
// compares false with everything, so a plain test for "zero or less" would let it through.
TEST(RpcSettings, CallTimeoutOfZeroOrLessIsRefused) {
  ASSERT_TRUE(SetRpcCallTimeoutSec(7));
  for (double bad : {0.0, -1.0, std::nan("")}) {
    EXPECT_FALSE(SetRpcCallTimeoutSec(bad)) << bad;
    EXPECT_EQ(RpcCallTimeoutSec(), 7) << bad;
  }
  // The setting is shared by the whole process, so the usual 30 s is put back for the tests that
  // follow.
  ASSERT_TRUE(SetRpcCallTimeoutSec(30));
}

TEST_F(RpcTest, ServiceWithoutRegistryIsNotStarted) {
  consul.Stop();
  auto svc = run("baloot_nowhere", {{"Hello", Echo}}, consul.address());
  EXPECT_EQ(svc, nullptr);
  EXPECT_EQ(logs.Count("side service [baloot_nowhere] running"), 0);
}

}  // namespace
}  // namespace baloot::micros::common::testing
