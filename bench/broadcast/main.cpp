// Load driver for the user-status broadcast: N real WebSocket connections
// to the real gate over loopback, each with its gate client, and one
// "Frame_UserStatusChange" handed to all of them, round after round, the
// way the gate's broadcast does it (the envelope encoded once, then one
// write per client).
//
//   broadcast_bench [--conns 100,1000,5000] [--rounds 200] [--mode shared|copy]
//
// For each count: the time the broadcasting thread takes to hand one
// message to every client (the hand-off; the sockets are written on the
// network threads afterwards), the time until every peer has read it (the
// delivery), and the allocations per recipient: on the broadcasting thread,
// and in the whole process until delivery (the peers' reads included).
// Modes: "shared" (the gate's broadcast: one buffer that every connection
// queues by reference, `WriteShared`) and "copy" (each client given its own
// copy of the text, `WriteText`, as the broadcast once did).
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <new>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include "log/log.h"
#include "servers/insecureframe/gate/gate.h"
#include "servers/insecureframe/message/basemsg.h"
#include "servers/insecureframe/message/frame_records.h"
#include "utils/netcontext.h"
#include "utils/pool.h"
#include "support/null_sink.h"

// Allocation counters: every thread's, and the calling thread's own.
namespace {
std::atomic<std::int64_t> gAllocs{0};
thread_local std::int64_t tAllocs = 0;
}  // namespace

void* operator new(std::size_t n) {
  gAllocs.fetch_add(1, std::memory_order_relaxed);
  ++tAllocs;
  if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace gate = baloot::insecureframe::gate;
namespace message = baloot::insecureframe::message;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

// Messages read by all peers; the driver waits for a target.
struct Received {
  std::atomic<std::int64_t> n{0};
  std::atomic<std::int64_t> target{-1};
  std::mutex mu;
  std::condition_variable cv;
  void add() {
    if (n.fetch_add(1, std::memory_order_acq_rel) + 1 == target.load(std::memory_order_acquire)) {
      std::lock_guard lk(mu);
      cv.notify_all();
    }
  }
  bool waitFor(std::int64_t want) {
    std::unique_lock lk(mu);
    target.store(want, std::memory_order_release);
    return cv.wait_for(lk, std::chrono::seconds(60), [&] { return n.load() >= want; });
  }
};

// One peer: reads and counts until its connection ends.
class Peer : public std::enable_shared_from_this<Peer> {
 public:
  Peer(asio::io_context& ioc, Received& r) : ws_(ioc), r_(r) {}
  bool connect(int port) {
    beast::error_code ec;
    ws_.next_layer().connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)),
                             ec);
    if (ec) return false;
    ws_.handshake("127.0.0.1", "/", ec);
    return !ec;
  }
  void start() { read(); }

 private:
  void read() {
    ws_.async_read(buf_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
      if (ec) return;
      self->buf_.clear();
      self->r_.add();
      self->read();
    });
  }
  websocket::stream<tcp::socket> ws_;
  beast::flat_buffer buf_;
  Received& r_;
};

std::vector<int> parseList(const std::string& s) {
  std::vector<int> out;
  std::stringstream in(s);
  std::string item;
  while (std::getline(in, item, ',')) out.push_back(std::atoi(item.c_str()));
  return out;
}

double pct(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

// The gate's per-recipient step of the broadcast, in the mode asked.
struct Broadcast {
  std::string mode;
  void operator()(const std::vector<std::shared_ptr<gate::client>>& to, const std::string& msg,
                  const std::string& data) const {
    if (mode == "shared") {
      const auto json = std::make_shared<const std::string>(message::Marshal(message::BaseMsg{msg, data}));
      for (const auto& c : to) c->WriteShared(json);
      return;
    }
    const std::string json = message::Marshal(message::BaseMsg{msg, data});
    for (const auto& c : to) c->WriteText(msg, json);
  }
};

int run(int conns, int rounds, const Broadcast& broadcast) {
  baloot::utils::NetContext net(2);
  baloot::utils::Pool clients("clients", 8);
  baloot::utils::Pool tasks("tasks", 8);
  gate::GateSettings settings;
  settings.startMonitor = false;
  settings.listenHost = "127.0.0.1";
  auto sink = std::make_shared<baloot::bench::NullGateSink>("broadcast");
  if (auto st = gate::Run(sink, "", settings, gate::GateThreads{&net, &clients, &tasks});
      !st.ok()) {
    baloot::log::Fatal("%v", st.message());
  }
  auto g = gate::Instance();
  const int port = gate::Port();

  // The peers' side runs on threads of its own.
  asio::io_context peerCtx;
  auto work = asio::make_work_guard(peerCtx);
  std::vector<std::thread> peerThreads;
  for (int i = 0; i < 2; ++i) peerThreads.emplace_back([&] { peerCtx.run(); });
  Received received;
  std::vector<std::shared_ptr<Peer>> peers;
  for (int i = 0; i < conns; ++i) {
    auto p = std::make_shared<Peer>(peerCtx, received);
    if (!p->connect(port)) {
      std::fprintf(stderr, "connect %d failed\n", i);
      return 1;
    }
    p->start();
    peers.push_back(std::move(p));
  }
  for (int i = 0; i < 5000 && g->userCount() < conns; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  std::vector<std::shared_ptr<gate::client>> to;
  for (std::int32_t idx = 1; static_cast<int>(to.size()) < conns && idx < 10 * conns + 10; ++idx) {
    if (auto c = g->getUser(idx)) to.push_back(std::move(c));
  }
  if (static_cast<int>(to.size()) != conns) {
    std::fprintf(stderr, "only %zu of %d clients registered\n", to.size(), conns);
    return 1;
  }

  std::vector<double> handUs, deliverUs, callerAllocs, allAllocs;
  std::int64_t want = 0;
  for (int r = 0; r < rounds; ++r) {
    const std::string data = message::ToJson(message::UserStatusChange{100000 + r, 1, 2, r % 1000, r % 4});
    const std::int64_t allBefore = gAllocs.load();
    const std::int64_t mineBefore = tAllocs;
    const auto t0 = Clock::now();
    broadcast(to, "Frame_UserStatusChange", data);
    const auto t1 = Clock::now();
    const std::int64_t mine = tAllocs - mineBefore;
    want += conns;
    if (!received.waitFor(want)) {
      std::fprintf(stderr, "round %d: only %lld of %lld delivered\n", r, static_cast<long long>(received.n.load()),
                   static_cast<long long>(want));
      return 1;
    }
    const auto t2 = Clock::now();
    handUs.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
    deliverUs.push_back(std::chrono::duration<double, std::micro>(t2 - t0).count());
    callerAllocs.push_back(static_cast<double>(mine) / conns);
    allAllocs.push_back(static_cast<double>(gAllocs.load() - allBefore) / conns);
  }
  std::printf(
      "%-6s conns %5d rounds %4d | hand-off us p50 %9.1f p90 %9.1f (%.3f us/recipient) | delivered us p50 %9.1f "
      "p90 %9.1f | allocs/recipient caller %.2f all %.2f\n",
      broadcast.mode.c_str(), conns, rounds, pct(handUs, 0.5), pct(handUs, 0.9), pct(handUs, 0.5) / conns,
      pct(deliverUs, 0.5), pct(deliverUs, 0.9), pct(callerAllocs, 0.5), pct(allAllocs, 0.5));
  std::fflush(stdout);

  to.clear();
  gate::Stop();
  work.reset();
  peerCtx.stop();
  for (auto& t : peerThreads) t.join();
  peers.clear();
  clients.Stop();
  tasks.Stop();
  net.Stop();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<int> counts{100, 1000, 5000};
  int rounds = 200;
  std::vector<std::string> modes{"shared", "copy"};
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string a = argv[i];
    if (a == "--conns") counts = parseList(argv[i + 1]);
    if (a == "--rounds") rounds = std::atoi(argv[i + 1]);
    if (a == "--mode") modes = {argv[i + 1]};
  }
  baloot::log::Export(std::make_shared<baloot::log::Logger>(baloot::log::errorLevel, baloot::log::errorLevel, 2));
  for (const auto& mode : modes) {
    for (int n : counts) {
      if (run(n, rounds, Broadcast{mode}) != 0) return 1;
    }
  }
  return 0;
}
