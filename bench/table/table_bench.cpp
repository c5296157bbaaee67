// Complete matches through the table-sink interface on one thread (the
// work one table worker does per match), with the stand-in table and no
// platform calls: the logic's own cost, without the network.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>

#include "fake_table.h"
#include "log/log.h"
#include "quiet_services.h"
#include "servers/games/baloot/config/rooms.h"
#include "servers/games/baloot/gamelogic/tablesink.h"

namespace {

using namespace baloot;
using namespace baloot::gamelogic;

using testsupport::QuietServices;

// One match from the four ready marks to the settlement; the first bidder
// of every deal bids Sun, everything else is the players' time-outs.
void playMatch(std::int64_t target, std::shared_ptr<TableServices> services, RandomSource& rnd) {
  testsupport::FakeTable table;
  config::RoomInfo room;
  room.RoomID = 3;
  room.RoomName = "bench";
  room.BaseScore = 100;
  room.TaxRate = 10;
  room.ScoreToWin = target;
  room.MaxSurrenderCount = 1;
  TableSinkEnv env;
  env.services = std::move(services);
  env.random = &rnd;
  tablesink sink(&table, room.RoomName, room, env);
  table.sink = &sink;
  for (int c = 0; c < 4; ++c) table.SitDown(c, 100 + c, 1000 + c, 100000);
  for (int c = 0; c < 4; ++c) table.SetUserReadyStatus(100 + c, true);
  table.RunPosts();
  table.KillTimer(TIMER_ADD_ROBOT);  // no robots in this room
  for (int step = 0; step < 100000 && table.endGames == 0; ++step) {
    GameScene& s = sink.gameScene;
    if (s.Phase == Phase_FirstBuy && s.BuyChair == -1 && s.WhoseTurn >= 0 && s.WhoseTurn < 4) {
      const auto& can = s.Players[static_cast<std::size_t>(s.WhoseTurn)].CanAction;
      if (std::find(can.begin(), can.end(), Action_Buy_Sun) != can.end()) {
        table.Message(100 + static_cast<int>(s.WhoseTurn), "CMD_ACTION", R"({"Action":0,"Param":2})");
        continue;
      }
    }
    if (table.FireNext() < 0) break;
  }
  if (table.endGames == 0) std::abort();
}

void BM_MatchesOnOneWorker(benchmark::State& state) {
  log::Export(log::New("fatal", "fatal", "", 0));  // the logic's debug lines are not what is measured
  auto services = std::make_shared<QuietServices>();
  SeededRandom rnd(7);
  for (auto _ : state) playMatch(state.range(0), services, rnd);
  state.SetItemsProcessed(state.iterations());
  state.SetLabel(state.range(0) == -1 ? "one deal" : "to 152 points");
}
BENCHMARK(BM_MatchesOnOneWorker)->Arg(-1)->Arg(152)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
