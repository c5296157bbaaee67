// Cost of the robots' simulations on a table worker: one full play-out of a
// deal, and one bid decision at its largest (a second-round offer of Hokum,
// Sun and Ashkal: three Hokum trump trials, the Hokum re-score, Sun and
// Ashkal, six play-outs).
#include <algorithm>
#include <chrono>
#include <numeric>

#include <benchmark/benchmark.h>

#include "servers/games/baloot/gamelogic/simulator.h"

namespace baloot::gamelogic {
namespace {

// The fixed seed gives both benchmarks the same deals on every run, so timings can be compared.
// Four hands of 8 need CARD_COUNT to be at least 32.
std::vector<std::array<Cards, 4>> randomDeals(std::size_t n) {
  SeededRandom rng(2026);
  std::vector<std::array<Cards, 4>> deals(n);
  for (auto& hands : deals) {
    Cards deck(CARD_COUNT);
    std::iota(deck.begin(), deck.end(), 0);
    // Shuffles from the back: each position swaps with one drawn under the bound i + 1, so a card
    // may also stay where it is.
    for (std::int64_t i = CARD_COUNT - 1; i > 0; --i) std::swap(deck[i], deck[rng.Intn(i + 1)]);
    // Hand i takes deck positions 8i to 8i + 7, so hand 2 gets 16 to 23.
    for (std::size_t i = 0; i < 4; ++i) hands[i].assign(deck.begin() + 8 * i, deck.begin() + 8 * (i + 1));
  }
  return deals;
}

// The bid simulation's score for one candidate contract.
std::int64_t bidScore(const std::array<Cards, 4>& hands, std::int64_t trump, std::int64_t contract,
                      RandomSource& random) {
  simulatorScene sim = makePlayOutScene(SimulatorContract{trump, contract, 0, 1, false, false}, hands, random);
  sim.startSimulatorScene(3, false);
  // The -1 is an ordinary number to the callers, which compare it and add it into their sum.
  if (!sim.isWinScoreBigThanFriend()) return -1;
  // Sun and Ashkal count half: a buyWinScore of 30 stays 30 under Hokum and becomes 15 for them.
  return contract == Suit_Hokum ? sim.buyWinScore : sim.buyWinScore / 2;
}

void BM_PlayOut(benchmark::State& state) {
  const auto deals = randomDeals(1024);
  SeededRandom random(7);
  std::size_t i = 0;
  for (auto _ : state) {
    const auto& hands = deals[i++ % deals.size()];
    // The index has already moved on, so the first pass plays deal 0 with kind 1. Kinds 0 to 3 are
    // Hokum with that trump, 4 is Sun and 5 is Ashkal.
    const std::int64_t kind = static_cast<std::int64_t>(i % 6);
    const SimulatorContract contract{kind < 4 ? kind : CardType_Invalid,
                                     kind < 4 ? Suit_Hokum : kind == 4 ? Suit_Sun : Suit_Ashkal, 0, 1, false, false};
    simulatorScene sim = makePlayOutScene(contract, hands, random);
    sim.startSimulatorScene(static_cast<std::int64_t>(i % 4), false);
    benchmark::DoNotOptimize(sim.buyWinScore);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PlayOut);

void BM_RobotBidDecision(benchmark::State& state) {
  const auto deals = randomDeals(1024);
  SeededRandom random(11);
  std::size_t i = 0;
  // Each decision's own time, for the percentiles a table worker sees.
  std::vector<double> micros;
  // Room for 1,048,576 samples is taken up front, so that no push_back reallocates inside the
  // measured loop; once it is full, further decisions run unrecorded.
  micros.reserve(1 << 20);
  for (auto _ : state) {
    const auto begin = std::chrono::steady_clock::now();
    const auto& hands = deals[i++ % deals.size()];
    const std::int64_t publicSuit = static_cast<std::int64_t>(i % 4);
    std::int64_t bestSuit = -1;
    std::int64_t best = 0;
    for (std::int64_t s = 0; s < 4; ++s) {
      if (s == publicSuit) continue;
      const std::int64_t score = bidScore(hands, s, Suit_Hokum, random);
      // The first suit tried is taken even when it scores -1, so the re-score below has a real
      // suit to play.
      if (bestSuit < 0 || score > best) {
        best = score;
        bestSuit = s;
      }
    }
    std::int64_t result = bidScore(hands, bestSuit, Suit_Hokum, random);
    result += bidScore(hands, CardType_Invalid, Suit_Sun, random);
    result += bidScore(hands, CardType_Invalid, Suit_Ashkal, random);
    benchmark::DoNotOptimize(result);
    if (micros.size() < micros.capacity()) {
      micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - begin).count());
    }
  }
  state.SetItemsProcessed(state.iterations());
  if (!micros.empty()) {
    std::sort(micros.begin(), micros.end());
    const auto at = [&](double q) {
      // The index rounds down: with 1001 samples, 0.99 gives element 990.
      return micros[static_cast<std::size_t>(q * static_cast<double>(micros.size() - 1))];
    };
    state.counters["p50_us"] = at(0.50);
    state.counters["p99_us"] = at(0.99);
  }
}
BENCHMARK(BM_RobotBidDecision)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace baloot::gamelogic
