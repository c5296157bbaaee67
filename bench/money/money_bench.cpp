// The cost of the money journal on a settlement: the four settlement writes
// of a match sent straight to the database, and the same through the
// journal (a line on disk, flushed, before each write and after it). The
// database is a stand-in that answers after a fixed delay (0: the journal's
// own cost alone; 1000 us: about a database on the same network).
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "log/log.h"
#include "servers/games/baloot/gamelogic/gamedefs.h"
#include "servers/games/baloot/gamelogic/moneyjournal.h"

namespace {

using namespace baloot;
using namespace baloot::gamelogic;

SendOutcome database(std::chrono::microseconds latency) {
  if (latency.count() > 0) std::this_thread::sleep_for(latency);
  return SendOutcome::Landed;
}

void BM_Settlement(benchmark::State& state) {
  log::Export(log::New("fatal", "fatal", "", 0));
  const bool journalled = state.range(0) != 0;
  const std::chrono::microseconds latency(state.range(1));
  const auto dir = std::filesystem::temp_directory_path() / ("money-bench-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  MoneyJournalSettings settings;
  settings.path = dir / "money.journal";
  auto opened = MoneyJournal::Open(settings, [](const MoneyWrite&) { return SendOutcome::Landed; });
  if (!opened.ok()) {
    state.SkipWithError(opened.status().message().c_str());
    return;
  }
  auto journal = std::move(opened).value();
  auto send = [latency](const MoneyWrite&) { return database(latency); };
  std::int64_t match = 0;
  for (auto _ : state) {
    const std::string id = "match-" + std::to_string(++match);
    for (std::int64_t user = 1001; user <= 1004; ++user) {
      const MoneyWrite w{id, user, user % 2 == 0 ? 190 : 0, user % 2 == 0 ? 10 : 0, ScoreType_End, "room"};
      if (journalled) {
        benchmark::DoNotOptimize(journal->Write(w, send));
      } else {
        benchmark::DoNotOptimize(send(w));
      }
    }
  }
  state.SetItemsProcessed(state.iterations());
  state.SetLabel(journalled ? "journalled" : "direct");
  journal.reset();
  std::filesystem::remove_all(dir);
}

BENCHMARK(BM_Settlement)
    ->ArgNames({"journal", "db_us"})
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({0, 1000})
    ->Args({1, 1000})
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
