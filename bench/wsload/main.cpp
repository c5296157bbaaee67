// Load driver for the WebSocket front: starts an echo server in-process on
// loopback, opens N client connections to it and measures "ping" round trips
// per second and their latency, for each N asked (default 1, 100, 5000).
// Every phase is bounded in time; the driver stops by itself.
//
//   wsload [--conns 1,100,5000] [--seconds 5] [--net-threads n] [--pool-threads n] [--client-threads n] [--inline]
//
// By default each server connection's loop runs as the gate's does, on a
// strand of the clients pool; --inline echoes on the net thread instead, to
// show the cost of that hand-over. Each line gives the round trips per
// second, latency percentiles and the spread of round trips per connection.
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "log/log.h"
#include "network/ws_server.h"
#include "utils/netcontext.h"
#include "utils/pool.h"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using baloot::network::Agent;
using baloot::network::ReadResult;
using baloot::network::WSConn;

// The server side: the gate's shape, one strand per connection, next read
// asked for after the message was handled, "ping" echoed.
class EchoAgent : public Agent, public std::enable_shared_from_this<EchoAgent> {
 public:
  EchoAgent(std::shared_ptr<WSConn> c, baloot::utils::Pool& pool, bool inlineEcho)
      : conn_(std::move(c)), strand_(pool), inline_(inlineEcho) {}
  void Run(std::function<void()> done) override {
    done_ = std::move(done);
    next();
  }
  void OnClose() override {}

 private:
  void next() {
    conn_->ReadMsg([self = shared_from_this()](ReadResult r) {
      if (self->inline_) return self->handle(std::move(r));
      self->strand_.Post([self, r = std::move(r)]() mutable { self->handle(std::move(r)); });
    });
  }
  void handle(ReadResult r) {
    if (!r.err.empty()) {
      done_();
      return;
    }
    conn_->WriteData(std::move(r.data));
    next();
  }
  std::shared_ptr<WSConn> conn_;
  baloot::utils::Strand strand_;
  const bool inline_;  // echo on the net thread, bypassing the clients pool
  std::function<void()> done_;
};

struct Shared {
  std::atomic<bool> measuring{false};
  Clock::time_point deadline;
  std::atomic<int> connected{0};
  std::atomic<int> failed{0};
  std::atomic<int> finished{0};
};

// One client connection running ping round trips back to back.
class Client : public std::enable_shared_from_this<Client> {
 public:
  Client(asio::io_context& ioc, Shared& sh) : ws_(asio::make_strand(ioc)), sh_(sh) {}

  void Connect(const tcp::endpoint& ep, std::function<void()> next) {
    beast::get_lowest_layer(ws_).expires_after(30s);
    beast::get_lowest_layer(ws_).async_connect(ep, [self = shared_from_this(), next](beast::error_code ec) {
      if (ec) return self->fail(next);
      beast::get_lowest_layer(self->ws_).socket().set_option(tcp::no_delay(true), ec);
      self->ws_.async_handshake("127.0.0.1", "/", [self, next](beast::error_code e) {
        if (e) return self->fail(next);
        beast::get_lowest_layer(self->ws_).expires_never();
        self->ws_.binary(true);
        self->sh_.connected++;
        next();
      });
    });
  }

  void Start() {
    asio::post(ws_.get_executor(), [self = shared_from_this()] { self->ping(); });
  }

  void Close() {
    asio::post(ws_.get_executor(), [self = shared_from_this()] {
      beast::error_code ec;
      beast::get_lowest_layer(self->ws_).socket().close(ec);
    });
  }

  std::vector<std::uint32_t> latencies;  // microseconds, read after the phase

 private:
  void fail(const std::function<void()>& next) {
    sh_.failed++;
    next();
  }

  void ping() {
    if (Clock::now() >= sh_.deadline) {
      sh_.finished++;
      return;
    }
    out_ = R"({"Msg":"ping","Data":")" + std::to_string(seq_++) + "\"}";
    sent_ = Clock::now();
    ws_.async_write(asio::buffer(out_), [self = shared_from_this()](beast::error_code ec, std::size_t) {
      if (ec) return self->stop();
      self->ws_.async_read(self->buf_, [self](beast::error_code e, std::size_t) {
        if (e) return self->stop();
        self->buf_.clear();
        auto us = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - self->sent_).count();
        self->latencies.push_back(static_cast<std::uint32_t>(us));
        self->ping();
      });
    });
  }
  void stop() { sh_.finished++; }

  websocket::stream<beast::tcp_stream> ws_;
  Shared& sh_;
  beast::flat_buffer buf_;
  std::string out_;
  Clock::time_point sent_;
  std::uint64_t seq_ = 0;
};

bool waitUntil(const std::function<bool()>& pred, Clock::duration limit) {
  auto end = Clock::now() + limit;
  while (!pred()) {
    if (Clock::now() >= end) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

void runPhase(int n, int seconds, int netThreads, int clientThreads, int poolThreads, bool inlineEcho) {
  baloot::utils::NetContext net(netThreads);
  baloot::utils::Pool clients("clients", poolThreads);
  baloot::network::WSServer srv;
  srv.Addr = "127.0.0.1:0";
  srv.MaxConnNum = 20000;
  srv.PendingWriteNum = 1000;
  srv.MaxMsgLen = 65535;
  srv.HTTPTimeout = 10s;
  srv.Net = &net;
  srv.Clients = &clients;
  srv.NewAgent = [&clients, inlineEcho](std::shared_ptr<WSConn> c) {
    return std::make_shared<EchoAgent>(c, clients, inlineEcho);
  };
  srv.Start();
  tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(srv.Port()));

  // One loop per client thread: a loop shared by several threads lets each
  // thread keep serving the sockets it served last, which starves the others.
  std::vector<std::unique_ptr<asio::io_context>> loops;
  std::vector<asio::executor_work_guard<asio::io_context::executor_type>> guards;
  std::vector<std::thread> threads;
  for (int i = 0; i < clientThreads; ++i) {
    loops.push_back(std::make_unique<asio::io_context>(1));
    guards.push_back(asio::make_work_guard(*loops.back()));
    threads.emplace_back([ioc = loops.back().get()] { ioc->run(); });
  }

  Shared sh;
  sh.deadline = Clock::now() + 24h;
  std::vector<std::shared_ptr<Client>> all;
  for (int i = 0; i < n; ++i) all.push_back(std::make_shared<Client>(*loops[i % clientThreads], sh));

  // Connect with a bounded number of handshakes in flight, so that the
  // listen backlog never overflows.
  constexpr int kInFlight = 256;
  std::mutex mu;
  int nextIndex = 0;
  std::function<void()> connectNext = [&] {
    std::shared_ptr<Client> c;
    {
      std::lock_guard lock(mu);
      if (nextIndex >= n) return;
      c = all[nextIndex++];
    }
    c->Connect(ep, connectNext);
  };
  auto connectStart = Clock::now();
  for (int i = 0; i < std::min(n, kInFlight); ++i) connectNext();
  waitUntil([&] { return sh.connected + sh.failed >= n; }, 60s);
  waitUntil([&] { return srv.ConnCount() >= static_cast<std::size_t>(sh.connected.load()); }, 10s);
  auto connectTime = std::chrono::duration<double>(Clock::now() - connectStart).count();

  const int live = sh.connected.load();
  auto start = Clock::now();
  sh.deadline = start + std::chrono::seconds(seconds);
  for (auto& c : all) c->Start();
  bool allDone = waitUntil([&] { return sh.finished >= live; }, std::chrono::seconds(seconds) + 30s);
  auto elapsed = std::chrono::duration<double>(Clock::now() - start).count();

  for (auto& c : all) c->Close();
  srv.Stop();
  waitUntil([&] { return srv.ConnCount() == 0; }, 30s);
  guards.clear();
  for (auto& l : loops) l->stop();
  for (auto& t : threads) t.join();

  std::vector<std::uint32_t> lat;
  std::size_t fewest = SIZE_MAX, most = 0;
  for (auto& c : all) {
    lat.insert(lat.end(), c->latencies.begin(), c->latencies.end());
    fewest = std::min(fewest, c->latencies.size());
    most = std::max(most, c->latencies.size());
  }
  std::sort(lat.begin(), lat.end());
  auto pct = [&](double p) {
    if (lat.empty()) return 0.0;
    auto i = static_cast<std::size_t>(p * static_cast<double>(lat.size() - 1));
    return lat[i] / 1000.0;
  };
  std::printf(
      "N=%-5d connected=%d failed=%d connect=%.2fs round_trips=%zu time=%.2fs rate=%.0f/s "
      "p50=%.3fms p90=%.3fms p99=%.3fms max=%.3fms per_conn=%zu..%zu%s\n",
      n, live, sh.failed.load(), connectTime, lat.size(), elapsed, lat.size() / elapsed, pct(0.50), pct(0.90),
      pct(0.99), pct(1.0), fewest, most, allDone ? "" : " (some clients did not finish)");
  std::fflush(stdout);
}

std::vector<int> parseList(const std::string& s) {
  std::vector<int> out;
  std::stringstream in(s);
  std::string item;
  while (std::getline(in, item, ',')) out.push_back(std::atoi(item.c_str()));
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<int> counts = {1, 100, 5000};
  int seconds = 5;
  int hw = std::max(2, static_cast<int>(std::thread::hardware_concurrency()));
  int netThreads = std::max(2, hw / 2);
  int clientThreads = std::max(1, hw / 2);
  int poolThreads = 64;
  bool inlineEcho = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--inline") {
      inlineEcho = true;
      continue;
    }
    if (i + 1 >= argc) break;
    const char* v = argv[++i];
    if (a == "--conns") counts = parseList(v);
    if (a == "--seconds") seconds = std::clamp(std::atoi(v), 1, 60);
    if (a == "--net-threads") netThreads = std::atoi(v);
    if (a == "--client-threads") clientThreads = std::max(1, std::atoi(v));
    if (a == "--pool-threads") poolThreads = std::max(1, std::atoi(v));
  }
  for (auto& n : counts) n = std::clamp(n, 1, 9000);

  // Both ends of every connection live in this process.
  rlimit rl{};
  getrlimit(RLIMIT_NOFILE, &rl);
  rl.rlim_cur = rl.rlim_max;
  setrlimit(RLIMIT_NOFILE, &rl);
  getrlimit(RLIMIT_NOFILE, &rl);

  baloot::log::Export(std::make_shared<baloot::log::Logger>(baloot::log::errorLevel, baloot::log::errorLevel, 1));
  std::printf("wsload: net threads %d, clients pool %d, client threads %d, %ds per phase, open files %llu\n",
              netThreads, poolThreads, clientThreads, seconds, static_cast<unsigned long long>(rl.rlim_cur));
  for (int n : counts) {
    if (static_cast<rlim_t>(2 * n + 64) > rl.rlim_cur) {
      std::printf("N=%d skipped: needs %d open files\n", n, 2 * n + 64);
      continue;
    }
    runPhase(n, seconds, netThreads, clientThreads, poolThreads, inlineEcho);
  }
  return 0;
}
