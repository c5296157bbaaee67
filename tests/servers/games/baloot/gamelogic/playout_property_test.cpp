// Play-outs of random deals: every contract kind, buyer, doubling and start
// seat. Each must play 32 legal cards (follow suit, forced over-trumps) and
// end with a score that keeps every point of the deck.
#include <algorithm>
#include <numeric>

#include <gtest/gtest.h>

#include "servers/games/baloot/gamelogic/simulator.h"

namespace baloot::gamelogic {
namespace {

// One seeded set-up: hands is indexed by chair, start is the chair that leads the first trick, and
// quick is handed to the robot strategy unchanged.
struct RandomDeal {
  SimulatorContract contract;
  std::array<Cards, 4> hands;
  std::int64_t start = 0;
  bool quick = false;
};

RandomDeal drawDeal(std::uint64_t seed) {
  SeededRandom rng(seed);
  Cards deck(CARD_COUNT);
  std::iota(deck.begin(), deck.end(), 0);
  // Each place from 31 down to 1 swaps with a random place at or below it. All fields come from
  // this one source, so adding or reordering a draw changes the deals of every seed.
  for (std::int64_t i = CARD_COUNT - 1; i > 0; --i) std::swap(deck[i], deck[rng.Intn(i + 1)]);
  RandomDeal d;
  // Chair i takes eight cards in a row, so chair 2 gets places 16 to 23 and the four hands use up
  // the deck.
  for (std::size_t i = 0; i < 4; ++i) d.hands[i].assign(deck.begin() + 8 * i, deck.begin() + 8 * (i + 1));
  const std::int64_t kind = rng.Intn(6);  // 0..3 Hokum with that trump, 4 Sun, 5 Ashkal
  d.contract.suit = kind < 4 ? Suit_Hokum : kind == 4 ? Suit_Sun : Suit_Ashkal;
  d.contract.trumpType = kind < 4 ? kind : CardType_Invalid;
  d.contract.buyChair = rng.Intn(4);
  d.contract.baseTimes = 1 + rng.Intn(4);
  d.contract.isBO1 = rng.Intn(4) == 0;
  // For kind 4 and 5 the && skips the draw, so start and quick then come one draw earlier.
  d.contract.isClose = kind < 4 && rng.Intn(3) == 0;
  d.start = rng.Intn(4);
  d.quick = rng.Intn(2) == 1;
  return d;
}

TEST(PlayOutProperty, RandomDealsPlay32LegalCardsAndScore) {
  for (std::uint64_t seed = 1; seed <= 1500; ++seed) {
    SCOPED_TRACE(::testing::Message() << "seed " << seed);
    const RandomDeal d = drawDeal(seed);

    SeededRandom playRandom(seed * 7919);
    simulatorScene sim = makePlayOutScene(d.contract, d.hands, playRandom);
    sim.startSimulatorScene(d.start, d.quick);
    ASSERT_EQ(sim.playOutCount(), CARD_COUNT);
    ASSERT_TRUE(sim.isGameEnd());
    Cards history = sim.gameOutCardHistory;
    std::sort(history.begin(), history.end());
    Cards all(CARD_COUNT);
    std::iota(all.begin(), all.end(), 0);
    // Sorted, the history must read 0 to 31, which rules out a repeated card as well as a missing
    // one.
    ASSERT_EQ(history, all);
    std::int64_t points = 0;
    for (const auto& f : sim.fakers) points += f.winCardScore;
    // Ashkal takes the Sun total. The last-trick bonus comes on top of the card points.
    const std::int64_t deckPoints = d.contract.suit == Suit_Hokum ? HOKUM_TOTAL_SCORE : SUN_TOTAL_SCORE;
    ASSERT_EQ(points, deckPoints + LAST_WIN_SCORE);
    if (d.contract.isBO1) {
      ASSERT_TRUE(sim.buyWinScore == SCORE_TO_WIN || sim.buyWinScore == -SCORE_TO_WIN) << sim.buyWinScore;
    } else {
      // baseTimes is 1 to 4, so the division is defined, and a negative score that is a multiple
      // also leaves 0.
      ASSERT_EQ(sim.buyWinScore % d.contract.baseTimes, 0);
    }

    // The same deal card by card: every strategy choice is a legal card, and
    // the result matches the play-out.
    SeededRandom replayRandom(seed * 7919);
    // The same seed as the first run matters because the robots draw while choosing.
    simulatorScene replay = makePlayOutScene(d.contract, d.hands, replayRandom);
    // This run does not go through startSimulatorScene, so projects are worked out here before the
    // first card and the score after the last.
    replay.calcProject();
    std::int64_t chair = d.start;
    for (int play = 0; play < CARD_COUNT; ++play) {
      const fakerInfo& f = replay.fakers[static_cast<std::size_t>(chair)];
      const std::int64_t card = replay.getBestOutCard(chair, d.quick);
      ASSERT_TRUE(canOutCard(card, replay.roundType, f.handCards))
          << "play " << play << " chair " << chair << " card " << getCardHex(card) << " hand "
          << getCardsHex(f.handCards) << " led " << replay.roundType;
      if (!f.bigCards.empty()) {
        ASSERT_TRUE(f.isOutBigCards(card)) << "play " << play << " chair " << chair << " card " << getCardHex(card)
                                           << " forced " << getCardsHex(f.bigCards);
      }
      // The returned chair plays next and indexes fakers on the following pass, so a negative one
      // must stop the test.
      chair = replay.playOutCard(chair, card);
      ASSERT_GE(chair, 0);
    }
    replay.calcBuyWinScore();
    ASSERT_EQ(replay.gameOutCardHistory, sim.gameOutCardHistory);
    ASSERT_EQ(replay.buyWinScore, sim.buyWinScore);
  }
}

}  // namespace
}  // namespace baloot::gamelogic
