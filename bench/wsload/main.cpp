// Load driver for the WebSocket front. It starts each server it compares in
// a child process of its own on a free loopback port (see serve.h), opens N
// client connections to it from a few client threads and measures "ping"
// round trips. Every phase is bounded in time; the driver stops by itself.
//
// Throughput (default): for each N, each server in turn, round trips back
// to back on every connection; a line per run and, per N, the ratio of each
// server's median rate to the first server's.
//
//   wsload [--servers beast,gate] [--conns 1,100,1000,5000] [--seconds 5] [--rounds 3]
//          [--net-threads 2] [--client-threads 2] [--pool-threads 64]
//
// Connection limit: opens --limit connections to the real gate, pings each
// once per --interval-ms for --seconds, reports the gate's memory per
// connection and the round-trip percentiles, then checks that one more
// connection is upgraded and closed at once while the others stay. With
// --limit-server strand the network layer alone is measured, its limit set
// by --max-conns.
//
//   wsload --limit 20000 [--interval-ms 1000] [--seconds 20] [--limit-server strand --max-conns n]
//
// Both ends raise their open-file limit as far as they may (20000
// connections need somewhat more than 20000 descriptors at each end); only
// loopback addresses are used.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "serve.h"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

struct Options {
  std::vector<std::string> servers = {"beast", "gate"};
  std::vector<int> conns = {1, 100, 1000, 5000};
  int seconds = 5;
  int rounds = 3;
  int netThreads = 2;
  int clientThreads = 2;
  int poolThreads = 64;
  int limit = 0;  // connection-limit run when above 0
  int intervalMs = 1000;
  std::string limitServer = "gate";
  int maxConns = 20000;  // the "strand" server's connection limit
};

// A server child process; its standard input ending stops it.
struct Child {
  pid_t pid = -1;
  int in = -1;  // our end of its standard input
  int port = 0;

  bool Start(const std::string& kind, const Options& o) {
    int toChild[2], fromChild[2];
    if (pipe(toChild) != 0 || pipe(fromChild) != 0) return false;
    pid = fork();
    if (pid < 0) return false;
    if (pid == 0) {
      dup2(toChild[0], 0);
      dup2(fromChild[1], 1);
      close(toChild[1]);
      close(fromChild[0]);
      const std::string net = std::to_string(o.netThreads), pool = std::to_string(o.poolThreads),
                        maxConns = std::to_string(o.maxConns);
      execl("/proc/self/exe", "wsload", "--serve", kind.c_str(), "--net-threads", net.c_str(), "--pool-threads",
            pool.c_str(), "--max-conns", maxConns.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    close(toChild[0]);
    close(fromChild[1]);
    in = toChild[1];
    // Opened now: with every descriptor taken by connections none is left later.
    status = open(("/proc/" + std::to_string(pid) + "/status").c_str(), O_RDONLY);
    stat = open(("/proc/" + std::to_string(pid) + "/stat").c_str(), O_RDONLY);
    FILE* out = fdopen(fromChild[0], "r");
    char line[64] = {};
    if (out == nullptr || std::fgets(line, sizeof line, out) == nullptr || std::sscanf(line, "port %d", &port) != 1) {
      if (out) std::fclose(out);
      Stop();
      return false;
    }
    std::fclose(out);
    return true;
  }

  void Stop() {
    if (pid <= 0) return;
    close(in);
    close(status);
    close(stat);
    for (int i = 0; i < 1000; ++i) {
      if (waitpid(pid, nullptr, WNOHANG) == pid) {
        pid = -1;
        return;
      }
      std::this_thread::sleep_for(10ms);
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    pid = -1;
  }

  // Resident memory in bytes.
  long Rss() const {
    const std::string all = readAll(status);
    auto at = all.find("VmRSS:");
    if (at == std::string::npos) return 0;
    return std::atol(all.c_str() + at + 6) * 1024;
  }

  // User and system CPU time in seconds.
  double Cpu() const {
    const std::string all = readAll(stat);
    auto close = all.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream rest(all.substr(close + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && rest >> field; ++i) {
      if (i == 14) utime = std::stoull(field);
      if (i == 15) stime = std::stoull(field);
    }
    return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
  }

 private:
  static std::string readAll(int fd) {
    char buf[8192];
    const ssize_t n = pread(fd, buf, sizeof buf - 1, 0);
    return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
  }
  int status = -1, stat = -1;  // the child's /proc files
};

struct Shared {
  Clock::time_point deadline;
  std::atomic<int> connected{0};
  std::atomic<int> failed{0};
  std::atomic<int> finished{0};
  std::atomic<int> wrong{0};  // replies that were not the echo
};

// One client connection: back-to-back or paced "ping" round trips.
class Client : public std::enable_shared_from_this<Client> {
 public:
  Client(asio::io_context& ioc, Shared& sh) : ws_(asio::make_strand(ioc)), timer_(ws_.get_executor()), sh_(sh) {}

  void Connect(const tcp::endpoint& ep, std::function<void()> next) {
    beast::get_lowest_layer(ws_).expires_after(30s);
    beast::get_lowest_layer(ws_).async_connect(ep, [self = shared_from_this(), next](beast::error_code ec) {
      if (ec) return self->fail(next);
      beast::get_lowest_layer(self->ws_).socket().set_option(tcp::no_delay(true), ec);
      self->ws_.async_handshake("127.0.0.1", "/", [self, next](beast::error_code e) {
        if (e) return self->fail(next);
        beast::get_lowest_layer(self->ws_).expires_never();
        self->ws_.binary(true);
        self->open_ = true;
        self->sh_.connected++;
        next();
      });
    });
  }

  // Round trips until the deadline; `interval` 0: back to back, else one
  // per interval from a random start within it.
  void Start(Clock::duration interval, unsigned seed) {
    interval_ = interval;
    asio::post(ws_.get_executor(), [self = shared_from_this(), seed] {
      if (!self->open_) return;
      if (self->interval_ == Clock::duration::zero()) return self->ping();
      std::mt19937 rng(seed);
      auto offset = std::uniform_int_distribution<long long>(0, self->interval_.count() - 1)(rng);
      self->next_ = Clock::now() + Clock::duration(offset);
      self->wait();
    });
  }

  // Reads once and reports whether the server ended the connection within
  // `limit` instead of sending something.
  void ExpectClose(Clock::duration limit, std::function<void(bool, double)> done) {
    asio::post(ws_.get_executor(), [self = shared_from_this(), limit, done] {
      beast::get_lowest_layer(self->ws_).expires_after(limit);
      auto start = Clock::now();
      self->ws_.async_read(self->buf_, [self, start, done](beast::error_code ec, std::size_t) {
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        done(ec && ec != beast::error::timeout, ms);
      });
    });
  }

  void Close() {
    asio::post(ws_.get_executor(), [self = shared_from_this()] {
      beast::error_code ec;
      self->timer_.cancel();
      beast::get_lowest_layer(self->ws_).socket().close(ec);
    });
  }

  std::vector<std::uint32_t> latencies;  // microseconds, read after the phase
  int errors = 0;                        // the connection failed during the phase

 private:
  void fail(const std::function<void()>& next) {
    sh_.failed++;
    next();
  }

  void wait() {
    if (next_ >= sh_.deadline) return finish();
    timer_.expires_at(next_);
    timer_.async_wait([self = shared_from_this()](beast::error_code ec) {
      if (ec) return self->finish();
      self->next_ += self->interval_;
      self->ping();
    });
  }

  void ping() {
    if (Clock::now() >= sh_.deadline) return finish();
    out_ = R"({"Msg":"ping","Data":")" + std::to_string(seq_++) + "\"}";
    sent_ = Clock::now();
    ws_.async_write(asio::buffer(out_), [self = shared_from_this()](beast::error_code ec, std::size_t) {
      if (ec) return self->broken();
      self->ws_.async_read(self->buf_, [self](beast::error_code e, std::size_t) {
        if (e) return self->broken();
        auto us = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - self->sent_).count();
        self->latencies.push_back(static_cast<std::uint32_t>(us));
        if (beast::buffers_to_string(self->buf_.data()) != self->out_) self->sh_.wrong++;
        self->buf_.clear();
        if (self->interval_ == Clock::duration::zero()) return self->ping();
        self->wait();
      });
    });
  }

  void broken() {
    ++errors;
    open_ = false;
    finish();
  }
  void finish() { sh_.finished++; }

  websocket::stream<beast::tcp_stream> ws_;
  asio::steady_timer timer_;
  Shared& sh_;
  beast::flat_buffer buf_;
  std::string out_;
  Clock::time_point sent_, next_;
  Clock::duration interval_{};
  std::uint64_t seq_ = 0;
  bool open_ = false;
};

bool waitUntil(const std::function<bool()>& pred, Clock::duration limit) {
  auto end = Clock::now() + limit;
  while (!pred()) {
    if (Clock::now() >= end) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// The driver's client threads: one loop each, since a loop shared by several
// threads lets each keep the sockets it served last and starves the others.
class Loops {
 public:
  explicit Loops(int n) {
    for (int i = 0; i < n; ++i) {
      loops_.push_back(std::make_unique<asio::io_context>(1));
      guards_.push_back(asio::make_work_guard(*loops_.back()));
      threads_.emplace_back([ioc = loops_.back().get()] { ioc->run(); });
    }
  }
  ~Loops() {
    guards_.clear();
    for (auto& l : loops_) l->stop();
    for (auto& t : threads_) t.join();
  }
  asio::io_context& operator[](std::size_t i) { return *loops_[i % loops_.size()]; }

 private:
  std::vector<std::unique_ptr<asio::io_context>> loops_;
  std::vector<asio::executor_work_guard<asio::io_context::executor_type>> guards_;
  std::vector<std::thread> threads_;
};

// Connects every client with a bounded number of handshakes in flight, so
// that the listen backlog never overflows; gives the seconds it took.
double connectAll(std::vector<std::shared_ptr<Client>>& all, Shared& sh, const tcp::endpoint& ep) {
  constexpr int kInFlight = 256;
  std::mutex mu;
  std::size_t nextIndex = 0;
  std::function<void()> connectNext = [&] {
    std::shared_ptr<Client> c;
    {
      std::lock_guard lock(mu);
      if (nextIndex >= all.size()) return;
      c = all[nextIndex++];
    }
    c->Connect(ep, connectNext);
  };
  auto start = Clock::now();
  for (std::size_t i = 0; i < std::min(all.size(), static_cast<std::size_t>(kInFlight)); ++i) connectNext();
  waitUntil([&] { return sh.connected + sh.failed >= static_cast<int>(all.size()); }, 120s);
  return std::chrono::duration<double>(Clock::now() - start).count();
}

struct Latency {
  std::size_t count = 0;
  double p50 = 0, p90 = 0, p99 = 0, max = 0;  // ms
  std::size_t fewest = 0, most = 0;         // round trips of one connection
  int errors = 0;
};

Latency collect(const std::vector<std::shared_ptr<Client>>& all) {
  std::vector<std::uint32_t> lat;
  Latency out;
  out.fewest = SIZE_MAX;
  for (auto& c : all) {
    lat.insert(lat.end(), c->latencies.begin(), c->latencies.end());
    out.fewest = std::min(out.fewest, c->latencies.size());
    out.most = std::max(out.most, c->latencies.size());
    out.errors += c->errors;
    c->latencies.clear();
  }
  std::sort(lat.begin(), lat.end());
  auto pct = [&](double p) {
    if (lat.empty()) return 0.0;
    return lat[static_cast<std::size_t>(p * static_cast<double>(lat.size() - 1))] / 1000.0;
  };
  out.count = lat.size();
  out.p50 = pct(0.5);
  out.p90 = pct(0.9);
  out.p99 = pct(0.99);
  out.max = pct(1.0);
  return out;
}

tcp::endpoint loopback(int port) { return {asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)}; }

// One throughput run: gives the round trips per second.
double runThroughput(const std::string& server, int n, const Options& o) {
  Child child;
  if (!child.Start(server, o)) {
    std::printf("%-6s N=%-5d server did not start\n", server.c_str(), n);
    return 0;
  }
  double rate = 0;
  {
    Loops loops(o.clientThreads);
    Shared sh;
    sh.deadline = Clock::now() + 24h;
    std::vector<std::shared_ptr<Client>> all;
    for (int i = 0; i < n; ++i) all.push_back(std::make_shared<Client>(loops[static_cast<std::size_t>(i)], sh));
    const double connectTime = connectAll(all, sh, loopback(child.port));
    const int live = sh.connected.load();
    const double cpu0 = child.Cpu();
    auto start = Clock::now();
    sh.deadline = start + std::chrono::seconds(o.seconds);
    for (auto& c : all) c->Start(Clock::duration::zero(), 0);
    const bool allDone = waitUntil([&] { return sh.finished >= live; }, std::chrono::seconds(o.seconds) + 30s);
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    const double cpu = child.Cpu() - cpu0;
    for (auto& c : all) c->Close();
    Latency l = collect(all);
    rate = static_cast<double>(l.count) / elapsed;
    std::printf(
        "%-6s N=%-5d connected=%d failed=%d connect=%.2fs rate=%.0f/s server_cpu=%.1fus/rt p50=%.3fms "
        "p99=%.3fms max=%.3fms per_conn=%zu..%zu%s%s\n",
        server.c_str(), n, live, sh.failed.load(), connectTime, rate,
        l.count ? cpu * 1e6 / static_cast<double>(l.count) : 0.0, l.p50, l.p99, l.max, l.fewest, l.most,
        sh.wrong ? " (replies not echoes!)" : "", allDone ? "" : " (some clients did not finish)");
    std::fflush(stdout);
    std::this_thread::sleep_for(200ms);
  }
  child.Stop();
  return rate;
}

void throughput(const Options& o) {
  std::printf("wsload: servers with %d net threads (pools %d), %d client threads, %ds per run, %d rounds\n",
              o.netThreads, o.poolThreads, o.clientThreads, o.seconds, o.rounds);
  std::vector<std::string> summary;
  for (int n : o.conns) {
    std::map<std::string, std::vector<double>> rates;
    // Rounds alternate the order, so that drifting load on the machine
    // weighs on every server alike.
    for (int r = 0; r < o.rounds; ++r) {
      auto order = o.servers;
      if (r % 2 == 1) std::reverse(order.begin(), order.end());
      for (const auto& s : order) rates[s].push_back(runThroughput(s, n, o));
    }
    auto median = [](std::vector<double> v) {
      std::sort(v.begin(), v.end());
      return v.empty() ? 0.0 : v[v.size() / 2];
    };
    const double base = median(rates[o.servers.front()]);
    std::ostringstream line;
    line << "N=" << n << ":";
    for (const auto& s : o.servers) {
      const double m = median(rates[s]);
      char buf[96];
      std::snprintf(buf, sizeof buf, " %s %.0f/s (%.2f)", s.c_str(), m, base > 0 ? m / base : 0.0);
      line << buf;
    }
    summary.push_back(line.str());
    std::printf("%s\n", summary.back().c_str());
    std::fflush(stdout);
  }
  std::printf("median rates, ratio to %s:\n", o.servers.front().c_str());
  for (const auto& s : summary) std::printf("  %s\n", s.c_str());
}

// Opens `o.limit` connections to the server (the real gate unless told
// otherwise) and one more.
int connectionLimit(const Options& o) {
  Child child;
  if (!child.Start(o.limitServer, o)) {
    std::printf("%s did not start\n", o.limitServer.c_str());
    return 1;
  }
  const long rss0 = child.Rss();
  Loops loops(o.clientThreads);
  Shared sh;
  sh.deadline = Clock::now() + 24h;
  std::vector<std::shared_ptr<Client>> all;
  for (int i = 0; i < o.limit; ++i) all.push_back(std::make_shared<Client>(loops[static_cast<std::size_t>(i)], sh));
  const double connectTime = connectAll(all, sh, loopback(child.port));
  const int live = sh.connected.load();
  std::printf("limit: connected=%d failed=%d in %.1fs\n", live, sh.failed.load(), connectTime);

  // Paced pings on every connection; each has been served once it answered.
  auto phase = [&](int seconds) {
    sh.finished = 0;
    sh.deadline = Clock::now() + std::chrono::seconds(seconds);
    unsigned seed = 1;
    for (auto& c : all) c->Start(std::chrono::milliseconds(o.intervalMs), seed++);
    waitUntil([&] { return sh.finished >= live; }, std::chrono::seconds(seconds) + 30s);
    return collect(all);
  };
  Latency l = phase(o.seconds);
  const long rss1 = child.Rss();
  std::printf(
      "limit: %d connections, one ping per %dms each for %ds: round_trips=%zu errors=%d p50=%.3fms p90=%.3fms "
      "p99=%.3fms max=%.3fms per_conn=%zu..%zu%s\n",
      live, o.intervalMs, o.seconds, l.count, l.errors, l.p50, l.p90, l.p99, l.max, l.fewest, l.most,
      sh.wrong ? " (replies not echoes!)" : "");
  std::printf("limit: %s memory %.1f MiB idle, %.1f MiB with %d connections: %.1f KiB per connection\n",
              o.limitServer.c_str(), static_cast<double>(rss0) / 1048576.0, static_cast<double>(rss1) / 1048576.0, live,
              live ? static_cast<double>(rss1 - rss0) / 1024.0 / live : 0.0);

  // One more: upgraded, then closed at once.
  Shared extraShared;
  auto extra = std::make_shared<Client>(loops[0], extraShared);
  std::vector<std::shared_ptr<Client>> one{extra};
  connectAll(one, extraShared, loopback(child.port));
  std::atomic<int> outcome{-1};
  std::atomic<double> closedAfter{0};
  if (extraShared.connected == 1) {
    extra->ExpectClose(5s, [&](bool closed, double ms) {
      closedAfter = ms;
      outcome = closed ? 1 : 0;
    });
    waitUntil([&] { return outcome >= 0; }, 10s);
  }
  std::printf("limit: connection %d %s\n", live + 1,
              extraShared.connected != 1 ? "was not upgraded"
              : outcome == 1
                  ? ("was upgraded and closed by the server after " + std::to_string(closedAfter.load()) + "ms").c_str()
                  : "stayed open");

  // The others stay: one more short phase on all of them.
  Latency after = phase(std::max(2, o.intervalMs / 1000 + 1));
  std::printf("limit: afterwards round_trips=%zu errors=%d p99=%.3fms\n", after.count, after.errors, after.p99);
  std::fflush(stdout);
  for (auto& c : all) c->Close();
  extra->Close();
  std::this_thread::sleep_for(500ms);
  child.Stop();
  return 0;
}

std::vector<std::string> split(const std::string& s) {
  std::vector<std::string> out;
  std::stringstream in(s);
  std::string item;
  while (std::getline(in, item, ',')) out.push_back(item);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  std::string serve;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string a = argv[i];
    const char* v = argv[i + 1];
    if (a == "--serve") serve = v;
    if (a == "--servers") o.servers = split(v);
    if (a == "--conns") {
      o.conns.clear();
      for (const auto& n : split(v)) o.conns.push_back(std::clamp(std::atoi(n.c_str()), 1, 20000));
    }
    if (a == "--seconds") o.seconds = std::clamp(std::atoi(v), 1, 120);
    if (a == "--rounds") o.rounds = std::clamp(std::atoi(v), 1, 20);
    if (a == "--net-threads") o.netThreads = std::max(1, std::atoi(v));
    if (a == "--client-threads") o.clientThreads = std::max(1, std::atoi(v));
    if (a == "--pool-threads") o.poolThreads = std::max(1, std::atoi(v));
    if (a == "--limit") o.limit = std::clamp(std::atoi(v), 1, 60000);
    if (a == "--interval-ms") o.intervalMs = std::clamp(std::atoi(v), 1, 60000);
    if (a == "--limit-server") o.limitServer = v;
    if (a == "--max-conns") o.maxConns = std::max(1, std::atoi(v));
  }
  if (!serve.empty()) return wsload::Serve(wsload::ServeOptions{serve, o.netThreads, o.poolThreads, o.maxConns});

  // Every connection needs a descriptor at each end; the servers inherit
  // the raised limit. Raising the hard limit needs the privilege for it.
  const rlim_t want = static_cast<rlim_t>(std::max(o.limit, 5000)) + 1024;
  rlimit rl{};
  getrlimit(RLIMIT_NOFILE, &rl);
  if (rl.rlim_max < want) {
    rlimit raised{want, want};
    if (setrlimit(RLIMIT_NOFILE, &raised) != 0) rl.rlim_cur = rl.rlim_max;
  }
  getrlimit(RLIMIT_NOFILE, &rl);
  if (rl.rlim_cur < want) {
    rl.rlim_cur = std::min(want, rl.rlim_max);
    setrlimit(RLIMIT_NOFILE, &rl);
    getrlimit(RLIMIT_NOFILE, &rl);
  }
  std::printf("wsload: open files %llu%s\n", static_cast<unsigned long long>(rl.rlim_cur),
              rl.rlim_cur < want ? " (the hard limit, which this process may not raise)" : "");
  signal(SIGPIPE, SIG_IGN);
  if (o.limit > 0) return connectionLimit(o);
  throughput(o);
  return 0;
}
