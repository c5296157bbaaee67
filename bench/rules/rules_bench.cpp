// Complete Baloot deals per second on one core: shuffle and deal, bidding
// until a contract stands, 32 legal plays with projects, and the deal score.
#include <benchmark/benchmark.h>

#include "dealdriver.h"

namespace {

using namespace baloot::gamelogic;

void BM_CompleteDeal(benchmark::State& state) {
  SeededRandom random(1);
  dealdriver::DealDriver driver(random);
  std::int64_t deals = 0;
  for (auto _ : state) {
    // A deal that every chair passed is dealt again, as at a table.
    while (!driver.playDeal()) {
    }
    benchmark::DoNotOptimize(driver.scene.Players[0].FinalCalcScore);
    ++deals;
    // Keep the match from growing its records without end.
    if (driver.scene.userActions.size() > 4096) driver.scene.initData(1, SCORE_TO_WIN, 0);
  }
  state.SetItemsProcessed(deals);
}
BENCHMARK(BM_CompleteDeal);

void BM_LegalCards(benchmark::State& state) {
  const Cards hand = {0, 3, 9, 17, 24, 26, 29, 31};
  const std::array<std::int64_t, 4> current = {1, 27, 32, 32};
  std::vector<std::int64_t> forced, legal;
  forced.reserve(8);
  legal.reserve(8);
  for (auto _ : state) {
    getForcedCards(hand, current, 2, CardType_Diamond, CardType_Spade, Suit_Hokum, false, forced);
    getLegalCards(hand, CardType_Diamond, forced, legal);
    benchmark::DoNotOptimize(legal.data());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LegalCards);

}  // namespace

BENCHMARK_MAIN();
