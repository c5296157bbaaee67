// Load driver for the table workers: N tables (default 1000), each with four
// seated users and a logic that spins a little on every message, fed table
// messages through the real hand-over (`onTableMessage`: encode, queue on the
// table's strand, decode, check the sender's chair, call the logic).
//
//   tables_bench [--tables 1000] [--senders 8] [--seconds 5] [--work-us 5] [--rate r1,r2,...] [--pool n]
//
// Phase "saturate": the senders hand over as fast as they can; gives the
// hand-overs per second the workers handle. Then one phase per rate asked
// (default 25%, 50% and 75% of the saturated figure): the senders pace
// themselves to that total rate, spread over every table, and the driver
// gives the latency from the hand-over call to the logic's handler
// (p50, p99, p99.9, max). Every phase is bounded in time.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "frame_fakes.h"
#include "log/log.h"
#include "servers/insecureframe/frame/table.h"
#include "servers/user/const.h"
#include "utils/netcontext.h"
#include "utils/pool.h"

namespace {

namespace fr = baloot::insecureframe::frame;
using Clock = std::chrono::steady_clock;

std::int64_t nowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

// Latencies of one phase, written by the handlers.
struct Samples {
  explicit Samples(std::size_t cap) : ns(cap) {}
  std::vector<std::int64_t> ns;
  std::atomic<std::size_t> n{0};
  std::atomic<std::int64_t> handled{0};
  void add(std::int64_t v) {
    handled.fetch_add(1, std::memory_order_relaxed);
    const std::size_t i = n.fetch_add(1, std::memory_order_relaxed);
    if (i < ns.size()) ns[i] = v;
  }
};

std::atomic<Samples*> gSamples{nullptr};
int gWorkUs = 5;

// Spins a little on every message; does nothing else.
class BenchSink : public baloot::testsupport::NullTableSink {
 public:
  bool OnGameMessage(std::int32_t, const std::string&, const std::string& data) override {
    const std::int64_t sent = std::strtoll(data.c_str(), nullptr, 10);
    if (Samples* s = gSamples.load()) s->add(nowNs() - sent);
    const auto until = Clock::now() + std::chrono::microseconds(gWorkUs);
    while (Clock::now() < until) {
    }
    return true;
  }
};

// Users by index; read-only once the tables are filled.
class BenchGate : public fr::TableGate {
 public:
  std::map<std::int32_t, fr::UserPtr> users;
  fr::UserPtr GetUserInfo(std::int32_t i) override {
    auto it = users.find(i);
    return it == users.end() ? nullptr : it->second;
  }
  fr::UserPtr GetUserByUserId(std::int64_t) override { return nullptr; }
  bool SendMessage(std::int32_t, const std::string&, const std::string&) override { return true; }
  bool KickUser(std::int32_t) override { return true; }
  fr::MoneyWriteResult WriteUserMoney(std::int64_t, std::int64_t, std::int64_t, int, int, const std::string&,
                                      bool) override {
    return {};
  }
  std::int64_t WriteUserMoneyWithModifyAmount(std::int64_t, std::int64_t, std::int64_t, int, int,
                                              const std::string&, bool) override {
    return 0;
  }
};

class BenchGame : public baloot::testsupport::FakeGameSink {
 public:
  BenchGame() {
    roomName = "bench";
    offlineSeconds = 0;
    versionId = 0;
  }
  std::shared_ptr<fr::TableSink> CreateTableSink(fr::Table*, const std::string&) override {
    return std::make_shared<BenchSink>();
  }
};

class BenchHost : public fr::TableHost {
 public:
  BenchGame game;
  std::shared_ptr<BenchGate> gate;
  fr::GameSink& gameSink() override { return game; }
  void setUserStatus(std::int32_t userIndex, int status) override {
    if (auto u = gate->GetUserInfo(userIndex)) u->SetUserStatus(status);
  }
  void removeTable(int) override {}
  fr::UserPtr getOfflineUser(std::int32_t) override { return nullptr; }
  void removeOfflineByTableId(int) override {}
  void removeOfflineUser(std::int64_t, const fr::UserPtr&) override {}
};

std::vector<double> parseList(const std::string& s) {
  std::vector<double> out;
  std::stringstream ss(s);
  std::string item;
  while (std::getline(ss, item, ',')) out.push_back(std::atof(item.c_str()));
  return out;
}

struct Result {
  double perSecond = 0;
  std::int64_t p50 = 0, p99 = 0, p999 = 0, max = 0;
};

// Hands over for `seconds` at `rate` per second in total (0: as fast as the
// senders can), then waits for the workers to drain.
Result phase(std::vector<std::shared_ptr<fr::ThreadsafeTable>>& tables, std::vector<fr::UserPtr>& firstUser,
             int senders, double seconds, double rate) {
  Samples samples(static_cast<std::size_t>(rate > 0 ? rate * seconds * 1.2 + 1000 : 1000));
  gSamples.store(&samples);
  std::atomic<std::int64_t> sent{0};
  const auto start = Clock::now();
  const auto end = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  std::vector<std::thread> threads;
  for (int s = 0; s < senders; ++s) {
    threads.emplace_back([&, s] {
      const double perSender = rate / senders;
      std::size_t t = static_cast<std::size_t>(s);
      std::int64_t mine = 0;
      for (;;) {
        const auto now = Clock::now();
        if (now >= end) break;
        if (rate > 0) {
          const auto due = start + std::chrono::duration_cast<Clock::duration>(
                                       std::chrono::duration<double>(static_cast<double>(mine) / perSender));
          if (due > now) {
            std::this_thread::sleep_until(due);
            continue;
          }
        }
        auto& table = tables[t % tables.size()];
        table->onTableMessage(firstUser[t % tables.size()], "CMD_ACTION", std::to_string(nowNs()));
        t += static_cast<std::size_t>(senders);
        ++mine;
      }
      sent.fetch_add(mine);
    });
  }
  for (auto& th : threads) th.join();
  const auto sendEnd = Clock::now();
  while (samples.handled.load() < sent.load() && Clock::now() < sendEnd + std::chrono::seconds(30)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  const auto doneAt = Clock::now();
  gSamples.store(nullptr);
  Result r;
  r.perSecond = static_cast<double>(samples.handled.load()) / std::chrono::duration<double>(doneAt - start).count();
  std::vector<std::int64_t> v(samples.ns.begin(),
                              samples.ns.begin() + static_cast<std::ptrdiff_t>(
                                                       std::min(samples.n.load(), samples.ns.size())));
  if (!v.empty()) {
    std::sort(v.begin(), v.end());
    auto at = [&](double q) { return v[std::min(v.size() - 1, static_cast<std::size_t>(q * v.size()))]; };
    r.p50 = at(0.50);
    r.p99 = at(0.99);
    r.p999 = at(0.999);
    r.max = v.back();
  }
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  int nTables = 1000, senders = 8, poolThreads = 64;
  double seconds = 5;
  std::vector<double> rates;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string k = argv[i], v = argv[i + 1];
    if (k == "--tables") nTables = std::atoi(v.c_str());
    else if (k == "--senders") senders = std::atoi(v.c_str());
    else if (k == "--seconds") seconds = std::atof(v.c_str());
    else if (k == "--work-us") gWorkUs = std::atoi(v.c_str());
    else if (k == "--rate") rates = parseList(v);
    else if (k == "--pool") poolThreads = std::atoi(v.c_str());
  }
  baloot::log::Export(baloot::log::New("error", "error", "", 0));

  baloot::utils::NetContext net(2);
  baloot::utils::Pool tablesPool("tables", poolThreads);
  baloot::utils::Pool tasks("tasks", 8);
  auto gate = std::make_shared<BenchGate>();
  auto host = std::make_shared<BenchHost>();
  host->gate = gate;
  fr::TableEnv env;
  env.tables = &tablesPool;
  env.tasks = &tasks;
  env.net = &net;
  env.gate = gate;

  std::vector<std::shared_ptr<fr::ThreadsafeTable>> tables;
  std::vector<fr::UserPtr> firstUser;
  std::int32_t index = 0;
  for (int t = 1; t <= nTables; ++t) {
    auto table = fr::newThreadSafeTable(t, 0, host, env);
    table->setTableSink(host->game.CreateTableSink(table.get(), ""));
    for (int c = 0; c < 4; ++c) {
      auto u = std::make_shared<baloot::user::UserInfo>(++index);
      u->SetUserId(100000 + index);
      u->SetUserStatus(baloot::user::UserStatus_Free);
      gate->users[index] = u;
    }
    tables.push_back(table);
  }
  for (int t = 0; t < nTables; ++t) {
    for (int c = 0; c < 4; ++c) tables[t]->AddTableUser_sync(t * 4 + c + 1, c, false, false);
    firstUser.push_back(gate->GetUserInfo(t * 4 + 1));
  }

  std::printf("tables=%d senders=%d work=%dus pool=%d cores=%u\n", nTables, senders, gWorkUs, poolThreads,
              std::thread::hardware_concurrency());
  const Result sat = phase(tables, firstUser, senders, seconds, 0);
  std::printf("saturate: %.0f hand-overs/s (latency under a growing backlog: p50 %.3f ms p99 %.3f ms)\n",
              sat.perSecond, sat.p50 / 1e6, sat.p99 / 1e6);
  if (rates.empty()) rates = {sat.perSecond * 0.25, sat.perSecond * 0.5, sat.perSecond * 0.75};
  for (double rate : rates) {
    const Result r = phase(tables, firstUser, senders, seconds, rate);
    std::printf("rate %.0f/s: handled %.0f/s  p50 %.3f ms  p99 %.3f ms  p99.9 %.3f ms  max %.3f ms\n", rate,
                r.perSecond, r.p50 / 1e6, r.p99 / 1e6, r.p999 / 1e6, r.max / 1e6);
  }
  for (auto& t : tables) t->Destroy();
  tablesPool.Stop();
  tasks.Stop();
  return 0;
}
