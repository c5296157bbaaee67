// The table worker's text work for one scene broadcast: what the views share
// built once, then each chair's scene and its envelope, as every action
// pushes them (without the sockets).
#include <benchmark/benchmark.h>

#include "scene_fixture.h"
#include "servers/games/baloot/gamelogic/gamescene.h"
#include "servers/insecureframe/message/basemsg.h"

namespace {

using namespace baloot::gamelogic;
namespace message = baloot::insecureframe::message;

// A deal in play with what a scene usually carries besides the hands: a
// project, a doubling, ladder records and a trick history.
GameScene playing() {
  GameScene s = baloot::testsupport::MidDealScene();
  s.LeftSec = 12;
  s.DoublingDetails = {{1, 2}};
  s.GameOutCardHistory = {0, 8, 16, 24, 1, 9, 17, 25};
  for (PlayerInfo& p : s.Players) {
    p.IsValid = true;
    p.Doublings = {{1, 2}};
    p.LadderInfo.Ladder = {3, 2, 1};
    p.LadderInfo.Point = 1200;
    p.LadderInfo.Records = {{10, 3, 1}, {20, 5, 2}};
  }
  s.Players[1].Projects = {SingleProject{PROJECT_SIRA, 20, {10, 11, 12}, 0}};
  s.Players[1].CanAction = {5};
  return s;
}

void BM_SceneViews(benchmark::State& state) {
  const GameScene s = playing();
  for (auto _ : state) benchmark::DoNotOptimize(s.getSceneViews(false));
}
BENCHMARK(BM_SceneViews);

// The views and the four chairs' framed scenes.
void BM_SceneBroadcast(benchmark::State& state) {
  const GameScene s = playing();
  for (auto _ : state) {
    const SceneViews v = s.getSceneViews(false);
    for (std::int64_t c = 0; c < CHAIR_COUNT; ++c) {
      benchmark::DoNotOptimize(message::Marshal({"Table_GameScene", GameScene::getScene(v, c, true, false)}));
    }
  }
}
BENCHMARK(BM_SceneBroadcast);

// The same with the parts escaped once for the four envelopes, as a
// table's broadcast sends them.
void BM_SceneBroadcastFramed(benchmark::State& state) {
  const GameScene s = playing();
  for (auto _ : state) {
    const SceneViews framed = framedSceneViews(s.getSceneViews(false), "Table_GameScene");
    for (std::int64_t c = 0; c < CHAIR_COUNT; ++c) benchmark::DoNotOptimize(GameScene::getScene(framed, c, true, false));
  }
}
BENCHMARK(BM_SceneBroadcastFramed);

}  // namespace

BENCHMARK_MAIN();
