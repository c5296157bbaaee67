#include "network/ws_server.h"

#include <gtest/gtest.h>

#include <fcntl.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <algorithm>
#include <condition_variable>
#include <fstream>
#include <future>
#include <map>
#include <set>
#include <sstream>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "log/log.h"
#include "logcapture.h"
#include "support.h"
#include "wait.h"
#include "ws_client.h"

namespace baloot::network {
namespace {

using namespace std::chrono_literals;
using testing::ClientOptions;
using testing::WsClient;
using utils::NetContext;
using utils::Pool;
using utils::Strand;

// What the agents saw, for the test to check.
struct Recorder {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> addrs;   // RemoteAddr of each agent at Run
  std::vector<std::string> errors;  // read errors that ended loops
  std::vector<std::string> writeResults;
  int closed = 0;                   // OnClose calls
  std::vector<std::shared_ptr<WSConn>> conns;  // each agent's connection, in Run order
  std::map<const WSConn*, std::set<std::thread::id>> readThreads;  // where each one's reads completed

  // Notifies under the lock: a waiter that sees its condition may end the
  // test and destroy the recorder as soon as it can take the lock.
  template <class F>
  void update(F f) {
    std::lock_guard lock(mu);
    f();
    cv.notify_all();
  }
  template <class P>
  bool waitFor(P pred) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, 10s, pred);
  }
};

// Occupies every network thread while alive, so that nothing on the loops
// runs meanwhile.
class NetHold {
 public:
  explicit NetHold(NetContext& net) : threads_(net.Threads()) {
    for (int i = 0; i < threads_; ++i) {
      boost::asio::post(net.Loop(i), [this] {
        std::unique_lock lock(mu_);
        ++held_;
        cv_.notify_all();
        cv_.wait(lock, [this] { return released_; });
        --held_;
        cv_.notify_all();
      });
    }
    std::unique_lock lock(mu_);
    cv_.wait(lock, [this] { return held_ == threads_; });
  }
  ~NetHold() {
    std::unique_lock lock(mu_);
    released_ = true;
    cv_.notify_all();
    cv_.wait(lock, [this] { return held_ == 0; });
  }

 private:
  const int threads_;
  std::mutex mu_;
  std::condition_variable cv_;
  int held_ = 0;
  bool released_ = false;
};

// A message loop like the gate's: one strand per connection, the next read
// asked for only after the previous message was handled. Echoes every
// message; "bye", "flood" and "fill <n>" drive the write queue.
class EchoAgent : public Agent, public std::enable_shared_from_this<EchoAgent> {
 public:
  EchoAgent(std::shared_ptr<WSConn> c, Pool& pool, Recorder& rec, NetContext* net = nullptr)
      : conn_(std::move(c)), strand_(pool), rec_(rec), net_(net) {}

  void Run(std::function<void()> done) override {
    done_ = std::move(done);
    rec_.update([&] {
      rec_.addrs.push_back(conn_->RemoteAddr());
      rec_.conns.push_back(conn_);
    });
    next();
  }
  void OnClose() override {
    rec_.update([&] { ++rec_.closed; });
  }

 private:
  void next() {
    conn_->ReadMsg([self = shared_from_this()](ReadResult r) {
      self->rec_.update([&] { self->rec_.readThreads[self->conn_.get()].insert(std::this_thread::get_id()); });
      self->strand_.Post([self, r = std::move(r)] { self->handle(r); });
    });
  }

  void handle(const ReadResult& r) {
    if (!r.err.empty()) {
      rec_.update([&] { rec_.errors.push_back(r.err); });
      done_();
      return;
    }
    if (r.data == "bye") {
      std::vector<std::string> results;
      results.push_back(conn_->WriteData("a"));
      results.push_back(conn_->WriteData("b"));
      conn_->Close();
      results.push_back(conn_->WriteData("c"));
      rec_.update([&] { rec_.writeResults = results; });
    } else if (r.data == "flood") {
      // Large messages that the silent peer never takes fill the socket
      // buffers, then the queue.
      std::vector<std::string> results;
      const std::string big(256 * 1024, 'x');
      for (int i = 0; i < 2000; ++i) {
        results.push_back(conn_->WriteData(big));
        if (results.back() == "closing") break;
      }
      rec_.update([&] { rec_.writeResults = results; });
    } else if (r.data.rfind("fill ", 0) == 0 && net_) {
      // "fill <n> [size]": nothing leaves the queue while the network
      // threads are held: n writes fill it and Close finds it full.
      std::vector<std::string> results;
      std::istringstream args(r.data.substr(5));
      int n = 0;
      std::size_t size = 1;
      args >> n >> size;
      {
        NetHold hold(*net_);
        for (int i = n; i > 0; --i) results.push_back(conn_->WriteData(std::string(size, 'x')));
        conn_->Close();
        results.push_back(conn_->WriteData("y"));
      }
      rec_.update([&] { rec_.writeResults = results; });
    } else {
      conn_->WriteData(r.data);
    }
    next();
  }

  std::shared_ptr<WSConn> conn_;
  Strand strand_;
  Recorder& rec_;
  NetContext* net_;
  std::function<void()> done_;
};

// One message of a burst and whether it goes as shared bytes.
struct BurstMsg {
  std::string text;
  bool shared;
};

// The bytes every shared entry of a burst carries, as one broadcast buffer.
const std::string kBroadcast = "{\"Msg\":\"Frame_UserStatusChange\"," + std::string(560, 's') + "}";

// "burst <rounds> small" stays well inside one write's worth of bytes;
// "burst <rounds> mixed" has sizes around the frame header's length
// encodings, Beast's 4 KiB write frames, and far past both; "burst 1 lone"
// is one message that Beast sends as ten frames. Each own message is marked
// with its place.
std::vector<BurstMsg> makeBurst(int rounds, const std::string& kind) {
  static const std::vector<std::size_t> kSmall = {1, 30, 125, 126, 300, 0};
  static const std::vector<std::size_t> kMixed = {1,    125,   126,   127,   0,     4095, 4096,
                                                  4097, 0,     8192,  40000, 65536, 0,    70000};
  static const std::vector<std::size_t> kLone = {40000};
  const auto& sizes = kind == "small" ? kSmall : kind == "lone" ? kLone : kMixed;  // 0: the shared buffer
  std::vector<BurstMsg> out;
  for (int r = 0; r < rounds; ++r) {
    for (std::size_t n : sizes) {
      if (n == 0) {
        out.push_back({kBroadcast, true});
        continue;
      }
      std::string text(n, static_cast<char>('a' + out.size() % 26));
      const std::string mark = std::to_string(out.size()) + ":";
      text.replace(0, std::min(mark.size(), n), mark, 0, std::min(mark.size(), n));
      out.push_back({std::move(text), false});
    }
  }
  return out;
}

// Answers "burst <rounds> <kind>" with the whole burst, queued from the
// connection's own read handler in one go, so the writer finds it queued;
// reads on meanwhile.
class BurstAgent : public Agent, public std::enable_shared_from_this<BurstAgent> {
 public:
  BurstAgent(std::shared_ptr<WSConn> c, Pool& pool, Recorder& rec) : conn_(std::move(c)), pool_(pool), rec_(rec) {}

  void Run(std::function<void()> done) override {
    done_ = std::move(done);
    rec_.update([&] { rec_.conns.push_back(conn_); });
    next();
  }
  void OnClose() override {
    rec_.update([&] { ++rec_.closed; });
  }

 private:
  void next() {
    conn_->ReadMsg([self = shared_from_this()](ReadResult r) { self->handle(r); });
  }

  void handle(const ReadResult& r) {
    if (!r.err.empty()) {
      rec_.update([&] { rec_.errors.push_back(r.err); });
      pool_.Post(std::move(done_));
      return;
    }
    std::istringstream args(r.data);
    std::string word, kind;
    int rounds = 0;
    args >> word >> rounds >> kind;
    const auto shared = std::make_shared<const std::string>(kBroadcast);
    std::vector<std::string> results;
    for (auto& m : makeBurst(rounds, kind)) {
      results.push_back(m.shared ? conn_->WriteShared(shared) : conn_->WriteData(std::move(m.text)));
    }
    rec_.update([&] { rec_.writeResults = results; });
    next();
  }

  std::shared_ptr<WSConn> conn_;
  Pool& pool_;
  Recorder& rec_;
  std::function<void()> done_;
};

// The write queue's two bounds; either closes the connection the same way.
struct QueueBound {
  const char* name;
  int entries;
  std::int64_t bytes;
};

class WSServerTest : public ::testing::Test {
 protected:
  void start(const std::function<void(WSServer&)>& configure = {}) {
    srv_.Addr = "127.0.0.1:0";
    srv_.MaxConnNum = 20000;
    srv_.PendingWriteNum = 1000;
    srv_.MaxMsgLen = 65535;
    srv_.HTTPTimeout = 10s;
    srv_.Net = &net_;
    srv_.Clients = &clients_;
    srv_.NewAgent = [this](std::shared_ptr<WSConn> c) { return std::make_shared<EchoAgent>(c, clients_, rec_, &net_); };
    if (configure) configure(srv_);
    auto st = srv_.Start();
    ASSERT_TRUE(st.ok()) << st.message();
  }

  void TearDown() override {
    srv_.Stop();
    // Every loop must have ended before the pools go.
    for (int i = 0; i < 1000 && srv_.ConnCount() > 0; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(srv_.ConnCount(), 0u);
    // Nothing on the loop may post to the pool once it goes.
    net_.Stop();
  }

  int port() const { return srv_.Port(); }

  // A second server whose queues have the bounds of `b`.
  void startBounded(WSServer& srv, const QueueBound& b, Recorder& rec) {
    srv.Addr = "127.0.0.1:0";
    srv.PendingWriteNum = b.entries;
    srv.PendingWriteBytes = b.bytes;
    srv.Net = &net_;
    srv.Clients = &clients_;
    srv.NewAgent = [this, &rec](std::shared_ptr<WSConn> c) {
      return std::make_shared<EchoAgent>(c, clients_, rec, &net_);
    };
    ASSERT_TRUE(srv.Start().ok());
  }

  NetContext net_{2};
  Pool clients_{"clients", 8};
  Recorder rec_;
  WSServer srv_;
};

TEST_F(WSServerTest, OnlyGetIsServed) {
  start();
  // The refusal ends even a kept-alive connection; a HEAD refusal has no body.
  for (const std::string method : {"POST", "HEAD", "get", "PUT", "OPTIONS"}) {
    auto reply = testing::ReadUntilClose(port(), method + " /some/path HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n", 10s);
    ASSERT_TRUE(reply) << method;
    EXPECT_EQ(reply->rfind("HTTP/1.1 405 Method Not Allowed\r\n", 0), 0u) << *reply;
    auto headEnd = reply->find("\r\n\r\n");
    ASSERT_NE(headEnd, std::string::npos) << *reply;
    EXPECT_EQ(reply->substr(headEnd + 4), method == "HEAD" ? "" : "Method not allowed") << method;
  }
  // A GET that is no upgrade is refused by the upgrade, not by the method check.
  auto reply = testing::RawHttp(port(), "GET / HTTP/1.1\r\nHost: x\r\n\r\n");
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 400);
}

TEST_F(WSServerTest, EchoesAnyFrameAsBinaryAndKeepsGarbage) {
  start();
  WsClient c;
  ASSERT_TRUE(c.Connect(port()));
  const std::string ping = R"({"Msg":"ping","Data":"7"})";
  // Messages around and far past the size the reader first takes room for
  // come back whole and in order, byte for byte.
  auto patterned = [](std::size_t n) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>('0' + i % 75);
    return s;
  };
  const std::string cases[] = {ping,           std::string("\xff\x00\x01not json", 12), "{\"Msg\":", "",
                               patterned(255), patterned(256), patterned(257), patterned(1537), patterned(40000)};
  for (const auto& data : cases) {
    ASSERT_TRUE(c.Write(data, /*binary=*/true));
    auto m = c.Read();
    ASSERT_TRUE(m.ok) << m.err;
    EXPECT_EQ(m.data, data);
    EXPECT_TRUE(m.binary);
  }
  // Text frames in, binary frames out.
  ASSERT_TRUE(c.Write(ping, /*binary=*/false));
  auto m = c.Read();
  ASSERT_TRUE(m.ok) << m.err;
  EXPECT_EQ(m.data, ping);
  EXPECT_TRUE(m.binary);
}

// A server that cannot start says why and nothing of it serves; the process
// goes on, and the caller decides what the failure means.
TEST_F(WSServerTest, AStartFailureIsReportedToTheCaller) {
  start();
  testsupport::TempDir dir;
  const std::string taken = "127.0.0.1:" + std::to_string(port());
  struct Case {
    const char* what;
    std::function<void(WSServer&)> configure;
    std::string want;  // the message starts with it
  };
  const Case cases[] = {
      {"port taken", [&](WSServer& s) { s.Addr = taken; }, "listen tcp " + taken + ": "},
      {"no factory", [](WSServer& s) { s.NewAgent = nullptr; }, "NewAgent must not be nil"},
      {"no net context", [](WSServer& s) { s.Net = nullptr; }, "WSServer needs a net context"},
      {"certificate missing",
       [&](WSServer& s) {
         s.CertFile = dir / "none.pem";
         s.KeyFile = dir / "none.key";
       },
       "open " + dir / "none.pem" + ": "},
  };
  for (const auto& c : cases) {
    WSServer s;
    s.Addr = "127.0.0.1:0";
    s.Net = &net_;
    s.Clients = &clients_;
    s.NewAgent = [this](std::shared_ptr<WSConn> conn) {
      return std::make_shared<EchoAgent>(conn, clients_, rec_, &net_);
    };
    c.configure(s);
    auto st = s.Start();
    EXPECT_FALSE(st.ok()) << c.what;
    EXPECT_EQ(st.message().rfind(c.want, 0), 0u) << c.what << ": " << st.message();
    EXPECT_EQ(s.Port(), 0) << c.what;
    s.Stop();
  }
  // The server that holds the port is untouched.
  WsClient client;
  ASSERT_TRUE(client.Connect(port()));
  ASSERT_TRUE(client.Write("still here", /*binary=*/true));
  auto m = client.Read();
  ASSERT_TRUE(m.ok) << m.err;
  EXPECT_EQ(m.data, "still here");
}

TEST_F(WSServerTest, TextFramesWhenAsked) {
  start([](WSServer& s) { s.IsTextMessage = true; });
  WsClient c;
  ASSERT_TRUE(c.Connect(port()));
  ASSERT_TRUE(c.Write("hi"));
  auto m = c.Read();
  ASSERT_TRUE(m.ok) << m.err;
  EXPECT_FALSE(m.binary);
}

TEST_F(WSServerTest, MessageOverLimitEndsConnectionWith1009) {
  start();
  WsClient c;
  ASSERT_TRUE(c.Connect(port()));
  const std::string fits(65535, 'a');
  ASSERT_TRUE(c.Write(fits));
  auto m = c.Read();
  ASSERT_TRUE(m.ok) << m.err;
  EXPECT_EQ(m.data.size(), fits.size());

  ASSERT_TRUE(c.Write(std::string(65536, 'a')));
  m = c.Read();
  EXPECT_FALSE(m.ok);
  EXPECT_EQ(m.closeCode, 1009);
  ASSERT_TRUE(rec_.waitFor([&] { return rec_.closed == 1; }));
  EXPECT_EQ(rec_.errors.size(), 1u);
}

TEST_F(WSServerTest, ConnectionOverLimitIsClosedAtOnce) {
  start([](WSServer& s) { s.MaxConnNum = 2; });
  WsClient a, b, c;
  ASSERT_TRUE(a.Connect(port()));
  ASSERT_TRUE(b.Connect(port()));
  ASSERT_TRUE(rec_.waitFor([&] { return rec_.addrs.size() == 2; }));
  // The third is upgraded, then closed without ever reaching an agent.
  ASSERT_TRUE(c.Connect(port()));
  EXPECT_FALSE(c.Read().ok);
  for (auto* cl : {&a, &b}) {
    ASSERT_TRUE(cl->Write("still here"));
    auto m = cl->Read();
    ASSERT_TRUE(m.ok) << m.err;
    EXPECT_EQ(m.data, "still here");
  }
  EXPECT_EQ(rec_.addrs.size(), 2u);
  EXPECT_EQ(srv_.ConnCount(), 2u);
}

TEST_F(WSServerTest, HandshakeTimeOutDoesNotReachOpenConnections) {
  // Long enough for a slowed client's upgrade on a busy machine.
  start([](WSServer& s) { s.HTTPTimeout = 1s; });
  WsClient c;
  ASSERT_TRUE(c.Connect(port()));
  // A client that never finishes its upgrade request is dropped, once the
  // limit has passed for each.
  EXPECT_TRUE(testing::ServerCloses(port(), "", 10s));
  EXPECT_TRUE(testing::ServerCloses(port(), "GET / HTTP/1.1\r\nHost: x\r\n", 10s));

  // Meanwhile the upgraded connection has stayed past the limit twice over.
  ASSERT_TRUE(c.Write("late"));
  auto m = c.Read();
  ASSERT_TRUE(m.ok) << m.err;
  EXPECT_EQ(m.data, "late");
}

TEST_F(WSServerTest, CloseSendsWhatIsQueuedAndRefusesLaterWrites) {
  start();
  WsClient c;
  ASSERT_TRUE(c.Connect(port()));
  ASSERT_TRUE(c.Write("bye"));
  auto a = c.Read();
  auto b = c.Read();
  ASSERT_TRUE(a.ok && b.ok);
  EXPECT_EQ(a.data, "a");
  EXPECT_EQ(b.data, "b");
  EXPECT_FALSE(c.Read().ok);
  ASSERT_TRUE(rec_.waitFor([&] { return rec_.closed == 1; }));
  EXPECT_EQ(rec_.writeResults, (std::vector<std::string>{"", "", "closing"}));
}

const QueueBound kBounds[] = {{"entries", 4, kDefaultPendingWriteBytes}, {"bytes", 1000, 1 << 20}};

TEST_F(WSServerTest, FullWriteQueueClosesConnection) {
  for (const auto& b : kBounds) {
    SCOPED_TRACE(b.name);
    Recorder rec;
    WSServer srv;
    startBounded(srv, b, rec);
    WsClient c;
    ASSERT_TRUE(c.Connect(srv.Port()));
    ASSERT_TRUE(c.Write("flood"));
    ASSERT_TRUE(rec.waitFor([&] { return !rec.writeResults.empty(); }));
    // The write that found the queue full reported no error; the next one
    // did. 256 KiB messages reach the byte bound long before 1000 entries.
    auto& r = rec.writeResults;
    ASSERT_GE(r.size(), 6u);
    EXPECT_LT(r.size(), 100u);
    EXPECT_EQ(r.back(), "closing");
    EXPECT_EQ(r[r.size() - 2], "");
    // The connection ends; the agent's loop sees a read error.
    for (int i = 0; i < 100; ++i) {
      if (!c.Read().ok) break;
    }
    ASSERT_TRUE(rec.waitFor([&] { return rec.closed == 1; }));
    srv.Stop();
    for (int i = 0; i < 1000 && srv.ConnCount() > 0; ++i) std::this_thread::sleep_for(10ms);
  }
}

TEST_F(WSServerTest, CloseOnAFullQueueClosesAtOnceAndIsLogged) {
  // Four small entries fill the first queue; three of 400 bytes pass the
  // second's bound of 1000 bytes (the write that reaches it still fits).
  const std::pair<QueueBound, std::string> cases[] = {{{"entries", 4, kDefaultPendingWriteBytes}, "fill 4"},
                                                      {{"bytes", 1000, 1000}, "fill 3 400"}};
  for (const auto& [b, fill] : cases) {
    SCOPED_TRACE(b.name);
    Recorder rec;
    WSServer srv;
    startBounded(srv, b, rec);
    testsupport::LogCapture log;
    WsClient c;
    ASSERT_TRUE(c.Connect(srv.Port()));
    ASSERT_TRUE(c.Write(fill));
    ASSERT_TRUE(rec.waitFor([&] { return !rec.writeResults.empty(); }));
    std::vector<std::string> want(static_cast<std::size_t>(fill == "fill 4" ? 4 : 3), "");
    want.push_back("closing");
    EXPECT_EQ(rec.writeResults, want);
    // Nothing queued is sent.
    EXPECT_FALSE(c.Read().ok);
    ASSERT_TRUE(rec.waitFor([&] { return rec.closed == 1; }));
    std::string text = log.Text();
    EXPECT_NE(text.find("close conn: channel full"), std::string::npos) << text;
    EXPECT_NE(text.find("wsConn.Close()"), std::string::npos) << text;
    srv.Stop();
    for (int i = 0; i < 1000 && srv.ConnCount() > 0; ++i) std::this_thread::sleep_for(10ms);
  }
}

TEST_F(WSServerTest, BytesLeaveTheBoundOnceWritten) {
  // Far more than the bound passes through, one message at a time.
  start([](WSServer& s) { s.PendingWriteBytes = 1000; });
  WsClient c;
  ASSERT_TRUE(c.Connect(port()));
  const std::string msg(600, 'm');
  for (int i = 0; i < 20; ++i) {
    ASSERT_TRUE(c.Write(msg));
    auto m = c.Read();
    ASSERT_TRUE(m.ok) << i << " " << m.err;
    EXPECT_EQ(m.data, msg);
  }
}

TEST_F(WSServerTest, SharedBytesReachEveryPeerInOrderWithItsOwnWrites) {
  start();
  constexpr int kPeers = 6;
  constexpr int kRounds = 12;
  std::vector<std::unique_ptr<WsClient>> peers;
  for (int i = 0; i < kPeers; ++i) {
    peers.push_back(std::make_unique<WsClient>());
    ASSERT_TRUE(peers.back()->Connect(port()));
  }
  ASSERT_TRUE(rec_.waitFor([&] { return rec_.conns.size() == kPeers; }));
  // Large enough that a socket takes a shared message in several writes:
  // a buffer let go too early would show as other bytes.
  std::vector<std::weak_ptr<const std::string>> sent;
  std::vector<std::string> want;
  for (int k = 0; k < kRounds; ++k) {
    auto shared = std::make_shared<const std::string>(std::string(96 * 1024, static_cast<char>('a' + k)) +
                                                      " round " + std::to_string(k));
    sent.push_back(shared);
    want.push_back(*shared);
    for (const auto& c : rec_.conns) {
      ASSERT_EQ(c->WriteData("own " + c->RemoteAddr() + " " + std::to_string(k)), "");
      ASSERT_EQ(c->WriteShared(shared), "");
    }
  }
  for (int i = 0; i < kPeers; ++i) {
    SCOPED_TRACE(i);
    // Agents run in any order: a peer's own writes name its address.
    const std::string addr = "127.0.0.1:" + std::to_string(peers[static_cast<std::size_t>(i)]->LocalPort());
    for (int k = 0; k < kRounds; ++k) {
      auto own = peers[static_cast<std::size_t>(i)]->Read();
      auto shared = peers[static_cast<std::size_t>(i)]->Read();
      ASSERT_TRUE(own.ok && shared.ok) << k;
      EXPECT_EQ(own.data, "own " + addr + " " + std::to_string(k));
      EXPECT_TRUE(shared.data == want[static_cast<std::size_t>(k)]) << "round " << k << ": other bytes";
    }
  }
  // Once sent everywhere, nothing holds the shared buffers any more.
  EXPECT_TRUE(testsupport::Eventually([&] {
    return std::all_of(sent.begin(), sent.end(), [](const auto& w) { return w.expired(); });
  }));
}

TEST_F(WSServerTest, SharedBytesCountAgainstTheQueueBound) {
  // Each connection counts a shared message whole: three of 400 bytes pass
  // a bound of 1000 (the write that reaches it still fits), the fourth
  // finds the queue full and closes it, and nothing queued is sent.
  Recorder rec;
  WSServer srv;
  startBounded(srv, {"bytes", 1000, 1000}, rec);
  WsClient c;
  ASSERT_TRUE(c.Connect(srv.Port()));
  ASSERT_TRUE(rec.waitFor([&] { return rec.conns.size() == 1; }));
  auto conn = rec.conns.front();
  std::weak_ptr<const std::string> held;
  std::vector<std::string> results;
  {
    auto shared = std::make_shared<const std::string>(400, 's');
    held = shared;
    NetHold hold(net_);
    for (int i = 0; i < 5; ++i) results.push_back(conn->WriteShared(shared));
  }
  EXPECT_EQ(results, (std::vector<std::string>{"", "", "", "", "closing"}));
  EXPECT_FALSE(c.Read().ok);
  ASSERT_TRUE(rec.waitFor([&] { return rec.closed == 1; }));
  EXPECT_TRUE(testsupport::Eventually([&] { return held.expired(); }));
  conn.reset();
  rec.conns.clear();
  srv.Stop();
  for (int i = 0; i < 1000 && srv.ConnCount() > 0; ++i) std::this_thread::sleep_for(10ms);
}

// Shared bytes found with nothing else to send wait: for the connection's
// own next message or shared bytes about its own user (then all leave
// together, in order, in one socket write), for a close, or for the delay.
TEST_F(WSServerTest, SharedBytesWaitForTheNextWriteTheCloseOrTheDelay) {
  start([](WSServer& s) { s.SharedWriteDelay = std::chrono::hours(1); });
  auto shared = [](const std::string& text) { return std::make_shared<const std::string>(text); };
  {
    WsClient c;
    ASSERT_TRUE(c.Connect(port()));
    ASSERT_TRUE(rec_.waitFor([&] { return rec_.conns.size() == 1; }));
    auto conn = rec_.conns.back();
    const std::uint64_t before = srv_.SocketWrites();
    for (const char* t : {"s1", "s2", "s3"}) {
      EXPECT_EQ(conn->WriteShared(shared(t)), "");
      // Every loop ran what was posted to it so far: a writer woken at
      // once would have sent this message by now.
      NetHold settled(net_);
    }
    EXPECT_EQ(conn->WriteData("own"), "");
    for (const char* want : {"s1", "s2", "s3", "own"}) {
      auto m = c.Read();
      ASSERT_TRUE(m.ok) << want << " " << m.err;
      EXPECT_EQ(m.data, want);
    }
    EXPECT_EQ(srv_.SocketWrites() - before, 1u);
  }
  {
    WsClient c;
    ASSERT_TRUE(c.Connect(port()));
    ASSERT_TRUE(rec_.waitFor([&] { return rec_.conns.size() == 2; }));
    auto conn = rec_.conns.back();
    EXPECT_EQ(conn->WriteShared(shared("others")), "");
    { NetHold settled(net_); }  // "others" now waits for the delay
    EXPECT_EQ(conn->WriteShared(shared("yours"), /*now=*/true), "");
    for (const char* want : {"others", "yours"}) {
      auto m = c.Read();
      ASSERT_TRUE(m.ok) << want << " " << m.err;
      EXPECT_EQ(m.data, want);
    }
  }
  {
    WsClient c;
    ASSERT_TRUE(c.Connect(port()));
    ASSERT_TRUE(rec_.waitFor([&] { return rec_.conns.size() == 3; }));
    auto conn = rec_.conns.back();
    EXPECT_EQ(conn->WriteShared(shared("last words")), "");
    conn->Close();
    auto m = c.Read();
    ASSERT_TRUE(m.ok) << m.err;
    EXPECT_EQ(m.data, "last words");
    EXPECT_FALSE(c.Read().ok);  // then the socket closes
  }
  // A server with a short delay sends shared bytes alone once it passed.
  Recorder rec;
  WSServer quick;
  quick.Addr = "127.0.0.1:0";
  quick.SharedWriteDelay = 5ms;
  quick.Net = &net_;
  quick.Clients = &clients_;
  quick.NewAgent = [&](std::shared_ptr<WSConn> c) { return std::make_shared<EchoAgent>(c, clients_, rec, &net_); };
  ASSERT_TRUE(quick.Start().ok());
  WsClient c;
  ASSERT_TRUE(c.Connect(quick.Port()));
  ASSERT_TRUE(rec.waitFor([&] { return rec.conns.size() == 1; }));
  EXPECT_EQ(rec.conns.front()->WriteShared(shared("alone")), "");
  auto m = c.Read();
  ASSERT_TRUE(m.ok) << m.err;
  EXPECT_EQ(m.data, "alone");
  rec.conns.clear();
  quick.Stop();
  ASSERT_TRUE(rec.waitFor([&] { return rec.closed == 1; }));
}

// A write to hundreds of connections of one loop must not hold that loop
// for all of them at once: what else was posted to it gets its turn after
// a slice of them, and every connection still gets its message.
TEST_F(WSServerTest, WritersStartedTogetherLetTheLoopServeOthersBetweenSlices) {
  NetContext one{1};
  Recorder rec;
  WSServer srv;
  srv.Addr = "127.0.0.1:0";
  srv.Net = &one;
  srv.Clients = &clients_;
  srv.NewAgent = [&](std::shared_ptr<WSConn> c) { return std::make_shared<EchoAgent>(c, clients_, rec, &one); };
  ASSERT_TRUE(srv.Start().ok());
  constexpr std::size_t kPeers = 100;
  std::vector<std::unique_ptr<WsClient>> peers;
  for (std::size_t i = 0; i < kPeers; ++i) {
    peers.push_back(std::make_unique<WsClient>());
    ASSERT_TRUE(peers.back()->Connect(srv.Port()));
  }
  ASSERT_TRUE(rec.waitFor([&] { return rec.conns.size() == kPeers; }));
  const std::uint64_t before = srv.SocketWrites();
  std::promise<std::uint64_t> seen;
  {
    NetHold hold(one);
    // Writers started from this thread: each is kicked on the held loop.
    for (const auto& c : rec.conns) ASSERT_EQ(c->WriteData("to all"), "");
    boost::asio::post(one.Loop(0), [&] { seen.set_value(srv.SocketWrites() - before); });
  }
  const std::uint64_t writesBeforeOthers = seen.get_future().get();
  EXPECT_GT(writesBeforeOthers, 0u);
  EXPECT_LT(writesBeforeOthers, kPeers);
  for (auto& p : peers) {
    auto m = p->Read();
    ASSERT_TRUE(m.ok) << m.err;
    EXPECT_EQ(m.data, "to all");
  }
  rec.conns.clear();
  srv.Stop();
  ASSERT_TRUE(rec.waitFor([&] { return rec.closed == static_cast<int>(kPeers); }));
  one.Stop();
}

TEST_F(WSServerTest, RealIpHonouredOnlyFromTrustedProxy) {
  struct Case {
    std::vector<std::string> trusted;
    std::string header;  // empty: none sent
    std::string wantIp;
  };
  const Case cases[] = {
      {{"127.0.0.1"}, "203.0.113.7", "203.0.113.7"},
      {{"::ffff:127.0.0.1"}, "203.0.113.7", "203.0.113.7"},
      {{"127.0.0.1"}, "2001:db8::1", "[2001:db8::1]"},
      {{"127.0.0.1"}, "::ffff:198.51.100.2", "198.51.100.2"},
      {{"127.0.0.1"}, "not an address", "127.0.0.1"},
      {{"127.0.0.1"}, "", "127.0.0.1"},
      {{"10.0.0.1"}, "203.0.113.7", "127.0.0.1"},
      {{}, "203.0.113.7", "127.0.0.1"},
  };
  for (const auto& tc : cases) {
    NetContext net(1);
    Pool pool("clients", 2);
    Recorder rec;
    WSServer srv;
    srv.Addr = ":0";
    srv.Net = &net;
    srv.Clients = &pool;
    srv.TrustedProxies = tc.trusted;
    srv.NewAgent = [&](std::shared_ptr<WSConn> c) { return std::make_shared<EchoAgent>(c, pool, rec); };
    ASSERT_TRUE(srv.Start().ok());
    WsClient c;
    ClientOptions o;
    if (!tc.header.empty()) o.headers.push_back({"X-Real-IP", tc.header});
    ASSERT_TRUE(c.Connect(srv.Port(), o));
    ASSERT_TRUE(rec.waitFor([&] { return rec.addrs.size() == 1; }));
    EXPECT_EQ(rec.addrs[0], tc.wantIp + ":" + std::to_string(c.LocalPort())) << tc.header;
    srv.Stop();
    ASSERT_TRUE(rec.waitFor([&] { return rec.closed == 1; }));
    net.Stop();
  }
}

// Connections are spread over the network threads, and each stays on its
// own: every read of a connection completes on one thread, and two
// connections of a two-thread server on two different threads.
TEST_F(WSServerTest, EachConnectionStaysOnOneThreadAndTheyShareTheThreads) {
  start();
  WsClient a, b;
  ASSERT_TRUE(a.Connect(port()));
  ASSERT_TRUE(b.Connect(port()));
  for (int i = 0; i < 50; ++i) {
    for (WsClient* c : {&a, &b}) {
      ASSERT_TRUE(c->Write("m" + std::to_string(i)));
      auto m = c->Read();
      ASSERT_TRUE(m.ok) << m.err;
      EXPECT_EQ(m.data, "m" + std::to_string(i));
    }
  }
  std::set<std::thread::id> all;
  ASSERT_TRUE(rec_.waitFor([&] { return rec_.readThreads.size() == 2; }));
  std::lock_guard lock(rec_.mu);
  for (const auto& [conn, threads] : rec_.readThreads) {
    EXPECT_EQ(threads.size(), 1u);
    all.insert(threads.begin(), threads.end());
  }
  EXPECT_EQ(all.size(), 2u);
}

TEST_F(WSServerTest, InvalidSettingsAreCorrectedAndLogged) {
  std::string text;
  {
    testsupport::LogCapture log;
    start([](WSServer& s) {
      s.MaxConnNum = 0;
      s.PendingWriteNum = -1;
      s.PendingWriteBytes = 0;
      s.MaxMsgLen = 0;
      s.HTTPTimeout = -1s;
    });
    text = log.Text();
  }
  EXPECT_EQ(srv_.MaxConnNum, 100);
  EXPECT_EQ(srv_.PendingWriteNum, 100);
  EXPECT_EQ(srv_.PendingWriteBytes, kDefaultPendingWriteBytes);
  EXPECT_EQ(srv_.MaxMsgLen, 4096u);
  EXPECT_EQ(srv_.HTTPTimeout, 10s);
  for (const char* line : {"invalid MaxConnNum, reset to 100", "invalid PendingWriteNum, reset to 100",
                           "invalid PendingWriteBytes, reset to 4194304", "invalid MaxMsgLen, reset to 4096",
                           "invalid HTTPTimeout, reset to 10s"}) {
    EXPECT_NE(text.find(line), std::string::npos) << line;
  }
  WsClient c;
  ASSERT_TRUE(c.Connect(port()));
  ASSERT_TRUE(c.Write(std::string(4096, 'a')));
  EXPECT_TRUE(c.Read().ok);
  ASSERT_TRUE(c.Write(std::string(4097, 'a')));
  EXPECT_EQ(c.Read().closeCode, 1009);
}

class TlsTest : public WSServerTest {
 protected:
  void SetUp() override {
    const std::string cmd = "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1"
                            " -subj /CN=localhost -keyout " + dir_ / "key.pem" + " -out " + dir_ / "cert.pem" +
                            " >/dev/null 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
  }
  testsupport::TempDir dir_;
};

TEST_F(TlsTest, ServesWebSocketOverTlsOfferingHttp11) {
  start([&](WSServer& s) {
    s.CertFile = dir_ / "cert.pem";
    s.KeyFile = dir_ / "key.pem";
  });
  WsClient c;
  ClientOptions o;
  o.tls = true;
  o.caFile = dir_ / "cert.pem";
  o.alpn = {"h2", "http/1.1"};
  ASSERT_TRUE(c.Connect(port(), o));
  EXPECT_EQ(c.Alpn(), "http/1.1");
  ASSERT_TRUE(c.Write("secure"));
  auto m = c.Read();
  ASSERT_TRUE(m.ok) << m.err;
  EXPECT_EQ(m.data, "secure");

  // A plain client gets no service from a TLS port.
  WsClient plain(2s);
  EXPECT_FALSE(plain.Connect(port()));
}

TEST_F(TlsTest, UnreadableKeyIsReportedAtStart) {
  NetContext net(1);
  WSServer s;
  s.Addr = "127.0.0.1:0";
  s.Net = &net;
  s.NewAgent = [](std::shared_ptr<WSConn>) { return std::shared_ptr<Agent>(); };
  s.CertFile = dir_ / "cert.pem";
  s.KeyFile = dir_ / "missing.pem";
  auto st = s.Start();
  EXPECT_FALSE(st.ok());
  EXPECT_EQ(st.message().rfind("open " + dir_ / "missing.pem" + ": ", 0), 0u) << st.message();
  EXPECT_EQ(s.Port(), 0);
}

// Bursts over plain TCP and over TLS, with a server whose queue takes a
// whole burst.
class BurstTest : public TlsTest {
 protected:
  void startBurst(WSServer& srv, Recorder& rec, bool tls, bool text = false) {
    srv.Addr = "127.0.0.1:0";
    srv.IsTextMessage = text;
    srv.PendingWriteNum = 100000;
    srv.PendingWriteBytes = 256 << 20;
    srv.MaxMsgLen = 4096;
    srv.Net = &net_;
    srv.Clients = &clients_;
    if (tls) {
      srv.CertFile = dir_ / "cert.pem";
      srv.KeyFile = dir_ / "key.pem";
    }
    srv.NewAgent = [this, &rec](std::shared_ptr<WSConn> c) { return std::make_shared<BurstAgent>(c, clients_, rec); };
    ASSERT_TRUE(srv.Start().ok());
  }

  // Starts the server and connects `c`, whose agent has then started.
  void open(WSServer& srv, Recorder& rec, WsClient& c, bool tls, bool text = false) {
    startBurst(srv, rec, tls, text);
    ClientOptions o;
    o.tls = tls;
    if (tls) o.caFile = dir_ / "cert.pem";
    ASSERT_TRUE(c.Connect(srv.Port(), o));
    ASSERT_TRUE(rec.waitFor([&] { return rec.conns.size() == 1; }));
  }

  static void readBurst(WsClient& c, const std::vector<BurstMsg>& want, bool text = false) {
    for (std::size_t i = 0; i < want.size(); ++i) {
      auto m = c.Read();
      ASSERT_TRUE(m.ok) << i << " " << m.err;
      ASSERT_EQ(m.binary, !text) << i;
      ASSERT_EQ(m.data.size(), want[i].text.size()) << i;
      ASSERT_TRUE(m.data == want[i].text) << "message " << i << ": other bytes";
    }
  }

  static void stop(WSServer& srv, Recorder& rec) {
    rec.conns.clear();
    srv.Stop();
    for (int i = 0; i < 1000 && srv.ConnCount() > 0; ++i) std::this_thread::sleep_for(10ms);
  }

  // Runs `body` with a fresh server and client over plain TCP, then TLS.
  void overEachTransport(const std::function<void(WSServer&, Recorder&, WsClient&)>& body) {
    for (const bool tls : {false, true}) {
      SCOPED_TRACE(tls ? "tls" : "plain");
      Recorder rec;
      WSServer srv;
      WsClient c;
      open(srv, rec, c, tls);
      if (!HasFatalFailure()) body(srv, rec, c);
      stop(srv, rec);
    }
  }
};

// Many queued messages of mixed sizes arrive whole and in order, while the
// client's pings, which Beast answers between the writer's frames, come
// back answered one by one and corrupt nothing.
TEST_F(BurstTest, QueuedBurstArrivesWholeAndInOrderAmidPings) {
  struct Case {
    const char* name;
    bool tls;
    int pings;
    bool text = false;
  };
  const Case cases[] = {{"plain", false, 0},
                        {"plain with pings", false, 8},
                        {"tls with pings", true, 8},
                        {"text frames with pings", false, 8, true}};
  const auto want = makeBurst(20, "mixed");
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    Recorder rec;
    WSServer srv;
    WsClient c;
    open(srv, rec, c, tc.tls, tc.text);
    ASSERT_TRUE(c.Write("burst 20 mixed"));
    // Not read yet: the burst fills the socket and the pings meet a writer
    // in the middle of it.
    std::vector<std::string> pings;
    for (int i = 0; i < tc.pings; ++i) {
      pings.push_back("p" + std::to_string(i));
      ASSERT_TRUE(c.Ping(pings.back()));
    }
    ASSERT_NO_FATAL_FAILURE(readBurst(c, want, tc.text));
    EXPECT_EQ(rec.writeResults, std::vector<std::string>(want.size(), ""));
    // Every ping has its one pong, in order, the one sent to an idle
    // writer too.
    ASSERT_TRUE(c.Ping("last"));
    ASSERT_TRUE(c.Write("burst 1 small"));
    ASSERT_NO_FATAL_FAILURE(readBurst(c, makeBurst(1, "small"), tc.text));
    pings.push_back("last");
    EXPECT_EQ(c.Pongs(), pings);
    stop(srv, rec);
  }
}

// A client that closes in the middle of a burst gets its close answered;
// the connection ends like any other.
TEST_F(BurstTest, CloseInTheMiddleOfABurstIsAnswered) {
  overEachTransport([](WSServer&, Recorder& rec, WsClient& c) {
    ASSERT_TRUE(c.Write("burst 20 mixed"));
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(c.Read().ok) << i;
    EXPECT_TRUE(c.Close());
    ASSERT_TRUE(rec.waitFor([&] { return rec.closed == 1; }));
    EXPECT_EQ(rec.errors.size(), 1u);
  });
}

// A burst queued at once leaves in a few socket writes instead of one per
// message, and a fragmented message in one instead of one per frame.
TEST_F(BurstTest, QueuedMessagesShareSocketWrites) {
  overEachTransport([](WSServer& srv, Recorder&, WsClient& c) {
    const auto want = makeBurst(30, "small");
    const std::uint64_t before = srv.SocketWrites();
    ASSERT_TRUE(c.Write("burst 30 small"));
    ASSERT_NO_FATAL_FAILURE(readBurst(c, want));
    // The first message finds the writer idle and goes alone; all the
    // others were queued behind it and fit in one write.
    EXPECT_LE(srv.SocketWrites() - before, 2u) << want.size() << " messages";
    // A message alone in the queue leaves its frames for one write too.
    const std::uint64_t beforeLone = srv.SocketWrites();
    ASSERT_TRUE(c.Write("burst 1 lone"));
    ASSERT_NO_FATAL_FAILURE(readBurst(c, makeBurst(1, "lone")));
    EXPECT_EQ(srv.SocketWrites() - beforeLone, 1u);
  });
}

}  // namespace
}  // namespace baloot::network
