// Load driver: many tables, each one human played by a script and three
// robots, run in real time on a few worker threads as the server's table
// workers would run them (one table at a time per worker, in due order).
// Table time runs `--speed` times faster than the wall clock so that a run
// of seconds covers many matches; each worker serves its tables' timers and
// the human's actions when they fall due.
//
// Reports: decisions per second (robot and human actions), the latency from
// the moment a human's action is due to the end of its handling (its pushes
// are made within that call, so waiting behind other tables counts), the
// tables that stalled (no progress for a minute of table time), and the
// resident memory per table.
//
//   tableload [--tables N] [--threads N] [--seconds S] [--speed X]
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <unistd.h>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "fake_table.h"
#include "log/log.h"
#include "quiet_services.h"
#include "servers/games/baloot/config/rooms.h"
#include "servers/games/baloot/gamelogic/tablesink.h"

namespace {

using namespace baloot;
using namespace baloot::gamelogic;
using Clock = std::chrono::steady_clock;

using testsupport::QuietServices;

constexpr std::int64_t kThinkMs = 400;       // table time a scripted human takes to act
constexpr std::int64_t kStallMs = 60000;     // table time without progress that counts as a stall
constexpr std::int32_t kHuman = 1;           // the human's user index on every table

struct Table {
  testsupport::FakeTable fake;
  std::unique_ptr<tablesink> sink;
  std::unique_ptr<SeededRandom> rnd;
  std::int64_t humanDue = -1;     // table time of the human's next action; -1 none
  std::int64_t lastProgress = 0;  // table time of the last handled event
  std::int32_t nextRobot = 1000;
  bool stalled = false;
  int matches = 0;
};

struct Stats {
  std::vector<double> latencyUs;  // from when the action was due
  std::vector<double> serviceUs;  // the handling call alone
  std::int64_t actions = 0;
};

std::int64_t rssKb() {
  std::ifstream f("/proc/self/status");
  std::string line;
  while (std::getline(f, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::atoll(line.c_str() + 6);
  }
  return 0;
}

config::RoomInfo loadRoom() {
  config::RoomInfo r;
  r.RoomID = 3;
  r.RoomName = "load";
  r.BaseScore = 100;
  r.TaxRate = 10;
  r.ScoreToWin = 152;
  r.MaxSurrenderCount = 1;
  r.RobotCount = 3;
  return r;
}

void fillChairs(Table& t) {
  for (int c = 0; c < 4; ++c) {
    if (t.fake.chairs[static_cast<std::size_t>(c)]) continue;
    if (c == 0) {
      t.fake.SitDown(0, kHuman, 1, 10000000);
    } else {
      ++t.nextRobot;
      t.fake.SitDown(c, t.nextRobot, t.nextRobot, 10000000, true);
    }
  }
  auto human = t.fake.chairs[0];
  if (human && human->GetUserStatus() == user::UserStatus_Sit) {
    t.fake.SetUserReadyStatus(kHuman, true);
    t.fake.RunPosts();
  }
}

// The human's action now, or none when nothing is his to decide.
std::optional<std::string> humanAction(Table& t) {
  const GameScene& s = t.sink->gameScene;
  const PlayerInfo& me = s.Players[0];
  if (!me.IsValid) return std::nullopt;
  auto first = [&]() -> std::optional<std::int64_t> {
    if (me.CanAction.empty() || me.CanAction.front() == Action_Buy_Invaild) return std::nullopt;
    return me.CanAction.front();
  };
  char text[96];
  switch (s.Phase) {
    case Phase_FirstBuy:
    case Phase_SecondBuy:
      if (s.WhoseTurn != 0 && s.WhoseTurn != -1) return std::nullopt;
      if (auto a = first()) {
        std::snprintf(text, sizeof text, R"({"Action":%d,"Param":%lld})", static_cast<int>(Action_Buy),
                      static_cast<long long>(*a));
        return text;
      }
      return std::nullopt;
    case Phase_Double:
      if (auto a = first()) {
        std::snprintf(text, sizeof text, R"({"Action":%d,"Param":%lld})", static_cast<int>(Action_Double),
                      static_cast<long long>(*a));
        return text;
      }
      return std::nullopt;
    case Phase_Play: {
      if (s.WhoseTurn != 0 || me.HandCards.empty()) return std::nullopt;
      std::int64_t card = me.HandCards.front();
      if (!me.BigCards.empty()) {
        card = me.BigCards.front();
      } else {
        for (std::int64_t c : me.HandCards) {
          if (t.sink->logic->canOut(c, s.RoundType, me.HandCards)) {
            card = c;
            break;
          }
        }
      }
      std::snprintf(text, sizeof text, R"({"Action":%d,"Param":%lld})", static_cast<int>(Action_OutCard),
                    static_cast<long long>(card));
      return text;
    }
    default: return std::nullopt;
  }
}

std::int64_t nextDue(const Table& t) {
  std::int64_t due = -1;
  for (const auto& [id, timer] : t.fake.timers)
    if (due < 0 || timer.due < due) due = timer.due;
  if (t.humanDue >= 0 && (due < 0 || t.humanDue < due)) due = t.humanDue;
  return due;
}

void runWorker(std::vector<Table*> tables, Clock::time_point start, Clock::time_point stop, double speed,
               Stats& stats) {
  auto wallOf = [&](std::int64_t tableMs) {
    return start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double, std::milli>(
                       static_cast<double>(tableMs) / speed));
  };
  for (;;) {
    Table* best = nullptr;
    std::int64_t bestDue = -1;
    for (Table* t : tables) {
      const std::int64_t d = nextDue(*t);
      if (d >= 0 && (bestDue < 0 || d < bestDue)) {
        best = t;
        bestDue = d;
      }
    }
    if (!best) return;
    const auto dueWall = wallOf(bestDue);
    if (dueWall >= stop) return;
    std::this_thread::sleep_until(dueWall);
    Table& t = *best;
    if (t.humanDue >= 0 && t.humanDue <= bestDue && (t.fake.timers.empty() || t.humanDue <= nextDue(t))) {
      t.humanDue = -1;
      t.fake.now = std::max(t.fake.now, bestDue);
      if (auto text = humanAction(t)) {
        const auto begin = Clock::now();
        t.fake.Message(kHuman, "CMD_ACTION", *text);
        const auto end = Clock::now();
        // From when the action was due: time spent behind other tables counts.
        stats.latencyUs.push_back(std::chrono::duration<double, std::micro>(end - dueWall).count());
        stats.serviceUs.push_back(std::chrono::duration<double, std::micro>(end - begin).count());
        ++stats.actions;
      }
    } else {
      const int id = t.fake.FireNext();
      if (id >= TIMER_ROBOT_ACTION_0 && id < TIMER_ROBOT_ACTION_0 + 4) ++stats.actions;
    }
    t.lastProgress = t.fake.now;
    if (t.fake.sent.size() > 256) t.fake.ClearRecords();  // the stand-in's records are not the table's memory
    if (t.fake.endGames > t.matches) t.matches = t.fake.endGames;
    fillChairs(t);
    if (t.humanDue < 0 && humanAction(t)) t.humanDue = t.fake.now + kThinkMs;
  }
}

}  // namespace

int main(int argc, char** argv) {
  int tables = 1000, threads = 8;
  double seconds = 20, speed = 10;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--tables")) tables = std::atoi(argv[i + 1]);
    if (!std::strcmp(argv[i], "--threads")) threads = std::atoi(argv[i + 1]);
    if (!std::strcmp(argv[i], "--seconds")) seconds = std::atof(argv[i + 1]);
    if (!std::strcmp(argv[i], "--speed")) speed = std::atof(argv[i + 1]);
  }
  log::Export(log::New("fatal", "fatal", "", 0));
  // The logic's bare prints to standard output are not the report.
  std::fflush(stdout);
  FILE* report = fdopen(dup(1), "w");
  if (!std::freopen("/dev/null", "w", stdout)) return 2;
  const std::int64_t rssBefore = rssKb();
  auto services = std::make_shared<QuietServices>();
  const config::RoomInfo room = loadRoom();
  std::vector<std::unique_ptr<Table>> all;
  for (int n = 0; n < tables; ++n) {
    auto t = std::make_unique<Table>();
    t->fake.tableId = n;
    t->rnd = std::make_unique<SeededRandom>(static_cast<std::uint64_t>(n + 1));
    TableSinkEnv env;
    env.services = services;
    env.random = t->rnd.get();
    Table* raw = t.get();
    env.now = [raw] { return Clock::time_point(std::chrono::milliseconds(raw->fake.now)); };
    t->sink = std::make_unique<tablesink>(&t->fake, room.RoomName, room, env);
    t->fake.sink = t->sink.get();
    fillChairs(*t);
    all.push_back(std::move(t));
  }
  const std::int64_t rssSeated = rssKb();

  std::vector<std::vector<Table*>> shares(static_cast<std::size_t>(threads));
  for (int n = 0; n < tables; ++n) shares[static_cast<std::size_t>(n % threads)].push_back(all[static_cast<std::size_t>(n)].get());
  std::vector<Stats> stats(static_cast<std::size_t>(threads));
  const auto start = Clock::now();
  const auto stop = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  std::vector<std::thread> workers;
  for (int w = 0; w < threads; ++w) {
    workers.emplace_back(runWorker, shares[static_cast<std::size_t>(w)], start, stop, speed,
                         std::ref(stats[static_cast<std::size_t>(w)]));
  }
  for (auto& w : workers) w.join();
  const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  const std::int64_t rssEnd = rssKb();

  std::vector<double> lat, service;
  std::int64_t actions = 0;
  for (auto& s : stats) {
    lat.insert(lat.end(), s.latencyUs.begin(), s.latencyUs.end());
    service.insert(service.end(), s.serviceUs.begin(), s.serviceUs.end());
    actions += s.actions;
  }
  std::sort(lat.begin(), lat.end());
  std::sort(service.begin(), service.end());
  auto pctOf = [](const std::vector<double>& v, double p) {
    return v.empty() ? 0.0 : v[static_cast<std::size_t>(p * static_cast<double>(v.size() - 1))];
  };
  auto pct = [&](double p) { return pctOf(lat, p); };
  const std::int64_t endTableMs = static_cast<std::int64_t>(seconds * 1000 * speed);
  int stalled = 0, matches = 0, noMatch = 0;
  for (auto& t : all) {
    matches += t->matches;
    if (t->matches == 0) ++noMatch;
    if (endTableMs - t->lastProgress > kStallMs) ++stalled;
  }
  std::fprintf(report, "tables %d, threads %d, %.1f s wall at %.0fx table time (%.0f s of table time)\n", tables, threads,
              elapsed, speed, elapsed * speed);
  std::fprintf(report, "decisions %lld (%.0f/s), human actions %zu, matches finished %d, tables without a finished match %d\n",
              static_cast<long long>(actions), static_cast<double>(actions) / elapsed, lat.size(), matches, noMatch);
  std::fprintf(report, "human action to its pushes: p50 %.0f us, p99 %.0f us, max %.0f us\n", pct(0.5), pct(0.99),
              lat.empty() ? 0.0 : lat.back());
  std::fprintf(report, "handling call alone: p50 %.0f us, p99 %.0f us\n", pctOf(service, 0.5), pctOf(service, 0.99));
  std::fprintf(report, "stalled tables %d\n", stalled);
  std::fprintf(report, "memory: %.1f KiB per seated table, %.1f KiB per table after the run\n",
              static_cast<double>(rssSeated - rssBefore) / tables, static_cast<double>(rssEnd - rssBefore) / tables);
  std::fclose(report);
  return stalled == 0 ? 0 : 1;
}
