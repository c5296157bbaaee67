// The rules engine and the robots' play-outs are tuned for speed; these checks
// hold their results to what the plain algorithms give. The card helpers are
// compared with straightforward references over many random inputs (messy
// ones too: duplicates and numbers outside the deck, as peer data may hold).
// Whole seeded deals and play-outs are folded into one digest each, recorded
// from the plain engine, so any change of a card, a score or a random draw
// shows.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <numeric>
#include <random>
#include <vector>

#include "dealdriver.h"
#include "servers/games/baloot/gamelogic/cardcommon.h"
#include "servers/games/baloot/gamelogic/simulator.h"
#include "servers/games/baloot/gamelogic/simulator_internal.h"

namespace baloot::gamelogic {
namespace {

// --- References: the plain algorithms ------------------------------------

std::pair<bool, std::int64_t> refSerialInAType(std::int64_t suit, std::int64_t length, Hand cards) {
  std::vector<std::int64_t> same;
  for (std::int64_t c : cards) {
    if (isValidCard(c) && c / 8 == suit && same.size() < static_cast<std::size_t>(CARD_COUNT)) same.push_back(c);
  }
  if (length <= 0 || static_cast<std::int64_t>(same.size()) < length) return {false, -1};
  std::sort(same.begin(), same.end(), std::greater<>());
  const auto len = static_cast<std::size_t>(length);
  for (std::size_t i = 0; i + len <= same.size(); ++i) {
    if (same[i] - same[i + len - 1] == length - 1) return {true, same[i]};
  }
  return {false, -1};
}

void refSortBySortValue(std::vector<std::int64_t>& cards, std::int64_t trump) {
  std::sort(cards.begin(), cards.end(), [trump](std::int64_t a, std::int64_t b) {
    return getCardSortValue(a, trump) < getCardSortValue(b, trump);
  });
}

std::vector<std::int64_t> refLegalCards(Hand hand, std::int64_t roundType, Hand forced) {
  std::vector<std::int64_t> out;
  const bool mustFollow = roundType != CardType_Invalid && std::any_of(hand.begin(), hand.end(), [&](std::int64_t c) {
                            return isValidCard(c) && c / 8 == roundType;
                          });
  for (std::int64_t c : hand) {
    if (!isValidCard(c) || (mustFollow && c / 8 != roundType)) continue;
    if (!forced.empty() && std::find(forced.begin(), forced.end(), c) == forced.end()) continue;
    out.push_back(c);
  }
  return out;
}

bool refHolds(Hand hand, std::int64_t card) { return std::find(hand.begin(), hand.end(), card) != hand.end(); }

bool refCanOutCard(std::int64_t card, std::int64_t roundType, Hand hand) {
  if (!isValidCard(card) || !refHolds(hand, card)) return false;
  if (roundType == CardType_Invalid || card / 8 == roundType) return true;
  return std::none_of(hand.begin(), hand.end(), [&](std::int64_t c) { return isValidCard(c) && c / 8 == roundType; });
}

std::int64_t refCardRank(std::int64_t card, std::int64_t roundType, std::int64_t trump) {
  if (!isValidCard(card)) return -2;
  if (card / 8 == trump) return getCardCompareValue(card, trump) + 100;
  if (card / 8 == roundType) return getCardCompareValue(card, trump);
  return -1;
}

std::int64_t refWinner(const std::array<std::int64_t, 4>& cards, std::int64_t roundType, std::int64_t trump) {
  std::int64_t winner = -1, best = -2;
  for (std::size_t i = 0; i < 4; ++i) {
    const std::int64_t rank = refCardRank(cards[i], roundType, trump);
    if (rank > best) {
      best = rank;
      winner = static_cast<std::int64_t>(i);
    }
  }
  return winner;
}

// --- Inputs ----------------------------------------------------------------

// Distinct real cards, as a table holds them.
Cards cleanHand(SeededRandom& rng, std::int64_t size) {
  Cards deck(CARD_COUNT);
  std::iota(deck.begin(), deck.end(), 0);
  for (std::int64_t i = CARD_COUNT - 1; i > 0; --i) std::swap(deck[i], deck[rng.Intn(i + 1)]);
  return Cards(deck.begin(), deck.begin() + size);
}

// Duplicates, negatives and numbers past the deck mixed in.
Cards messyHand(SeededRandom& rng) {
  Cards hand(static_cast<std::size_t>(rng.Intn(14)));
  for (auto& c : hand) c = rng.Intn(10) == 0 ? rng.Intn(80) - 30 : rng.Intn(CARD_COUNT);
  return hand;
}

Cards anyHand(SeededRandom& rng) { return rng.Intn(3) == 0 ? messyHand(rng) : cleanHand(rng, rng.Intn(10)); }

// --- Digest ----------------------------------------------------------------

struct Digest {
  std::uint64_t h = 1469598103934665603ull;
  void add(std::int64_t v) {
    for (int i = 0; i < 8; ++i) {
      h ^= static_cast<std::uint64_t>(v) >> (8 * i) & 0xff;
      h *= 1099511628211ull;
    }
  }
  void add(Hand cards) {
    add(static_cast<std::int64_t>(cards.size()));
    for (std::int64_t c : cards) add(c);
  }
  void add(const std::vector<SingleProject>& projects) {
    add(static_cast<std::int64_t>(projects.size()));
    for (const auto& p : projects) {
      add(p.Type);
      add(p.Score);
      add(p.Cards);
      add(p.taskScore);
    }
  }
};

// --- Card helpers against their references --------------------------------

TEST(RulesEquivalence, SerialDetectionMatchesThePlainSearch) {
  SeededRandom rng(101);
  for (int i = 0; i < 20000; ++i) {
    const Cards hand = anyHand(rng);
    for (std::int64_t length = -1; length <= 9; ++length) {
      for (std::int64_t suit = -1; suit <= 4; ++suit) {
        ASSERT_EQ(haveSerialInAType(suit, length, hand), refSerialInAType(suit, length, hand))
            << "hand " << testing::PrintToString(hand) << " suit " << suit << " length " << length;
      }
      std::pair<std::int64_t, bool> want{-1, false};
      for (std::int64_t suit = CardType_Spade; suit >= CardType_Diamond; --suit) {
        auto [found, top] = refSerialInAType(suit, length, hand);
        if (found) {
          want = {top, true};
          break;
        }
      }
      ASSERT_EQ(haveSerial(length, hand), want) << "hand " << testing::PrintToString(hand) << " length " << length;
    }
  }
}

TEST(RulesEquivalence, SortOrderMatchesTheComparisonSort) {
  SeededRandom rng(202);
  for (int i = 0; i < 30000; ++i) {
    // Long lists too, past the size where a sort changes its method.
    Cards cards = i % 50 == 0 ? Cards(static_cast<std::size_t>(17 + rng.Intn(30))) : anyHand(rng);
    if (i % 50 == 0) {
      for (auto& c : cards) c = rng.Intn(60) - 10;
    }
    for (std::int64_t trump : {-1, 0, 1, 2, 3, 4, 9}) {
      Cards got = cards, want = cards;
      sortBySortValue(got, trump);
      refSortBySortValue(want, trump);
      ASSERT_EQ(got, want) << "input " << testing::PrintToString(cards) << " trump " << trump;
    }
  }
}

// Different real cards of every number 0..32 sort alike as a list, as a
// held hand and read in order from their bits: a hand's few cards take the
// suit tables, more cards the place bits.
TEST(RulesEquivalence, DifferentCardsOfAnyNumberSortInOrder) {
  SeededRandom rng(203);
  for (int i = 0; i < 3300; ++i) {
    const std::int64_t size = i % 33;
    Cards cards = cleanHand(rng, size);
    const std::uint32_t bits = cardBits(cards);
    // Non-cards follow the cards in the order given (where the sort keeps
    // equal keys in order: up to 16 entries).
    if (i % 2 == 0 && size <= 14) {
      cards.push_back(NO_CARD);
      cards.push_back(-7);
    }
    for (std::int64_t trump : {-1, 0, 1, 2, 3, 4, 9}) {
      Cards want = cards;
      std::stable_sort(want.begin(), want.end(), [trump](std::int64_t a, std::int64_t b) {
        return getCardSortValue(a, trump) < getCardSortValue(b, trump);
      });
      Cards got = cards;
      sortBySortValue(got, trump);
      ASSERT_EQ(got, want) << "input " << testing::PrintToString(cards) << " trump " << trump;
      HeldCards held;
      held = cards;
      sortBySortValue(held, trump);
      ASSERT_EQ(held.list(), want) << "input " << testing::PrintToString(cards) << " trump " << trump;

      const OrderedCards ordered = orderedCards(bits, trump);
      ASSERT_EQ(ordered.count, size);
      if (size > OrderedCards::kMaxCards) continue;
      Cards fromBits;
      for (std::int64_t k = 0; k < ordered.count; ++k) fromBits.push_back(ordered[k]);
      want.resize(static_cast<std::size_t>(size));  // the cards without the non-cards
      ASSERT_EQ(fromBits, want) << "input " << testing::PrintToString(cards) << " trump " << trump;
    }
  }
}

// Five dealt cards are the next five of the deck, one at a time as
// getOneCard gives them, in sort order: whole decks at every cursor, and
// decks holding cards twice or numbers past the deck.
TEST(RulesEquivalence, DealtFiveAreTheNextCardsSorted) {
  SeededRandom rng(209);
  SeededRandom deckRandom(210);
  cardlogic logic(deckRandom);
  for (int i = 0; i < 4000; ++i) {
    logic.shuffle(false, -1, 0, -1, false);
    if (i % 3 == 1) {
      for (auto& c : logic.cards) {
        if (rng.Intn(8) == 0) c = rng.Intn(3) == 0 ? rng.Intn(80) - 30 : rng.Intn(CARD_COUNT);
      }
    }
    logic.currentCardIndex = rng.Intn(40) - 4;
    cardlogic want(logic);
    Cards wantCards;
    for (int k = 0; k < BUY_PHRSE_HOLD_CARD; ++k) wantCards.push_back(want.getOneCard());
    std::stable_sort(wantCards.begin(), wantCards.end(), [](std::int64_t a, std::int64_t b) {
      return getCardSortValue(a, CardType_Invalid) < getCardSortValue(b, CardType_Invalid);
    });
    const std::int64_t cursor = logic.currentCardIndex;
    Cards got = {1, 2, 3, 4, 5, 6, 7};  // room with stale cards in it
    logic.getNormalCards(got);
    ASSERT_EQ(got, wantCards) << "deck " << testing::PrintToString(logic.cards) << " cursor " << cursor;
    ASSERT_EQ(logic.currentCardIndex, want.currentCardIndex) << "cursor " << cursor;
  }
}

TEST(RulesEquivalence, LegalCardsMatchFollowSuitAndForcedFilter) {
  SeededRandom rng(303);
  std::vector<std::int64_t> legal;
  for (int i = 0; i < 30000; ++i) {
    const Cards hand = anyHand(rng);
    Cards forced;
    switch (rng.Intn(4)) {
      case 0: break;
      case 1: forced = messyHand(rng); break;
      default:
        for (std::int64_t c : hand) {
          if (rng.Intn(2) == 0) forced.push_back(c);
        }
    }
    for (std::int64_t led = -1; led <= 4; ++led) {
      getLegalCards(hand, led, forced, legal);
      ASSERT_EQ(legal, refLegalCards(hand, led, forced))
          << "hand " << testing::PrintToString(hand) << " forced " << testing::PrintToString(forced) << " led " << led;
    }
  }
}

// Follow suit, as the rules and a table's deck logic answer it, for cards in
// and out of the hand and the deck, led suits in and out of 0..3.
TEST(RulesEquivalence, FollowSuitMatchesThePlainSearch) {
  SeededRandom rng(707);
  SeededRandom deckRandom(708);
  cardlogic logic(deckRandom);
  for (int i = 0; i < 5000; ++i) {
    const Cards hand = anyHand(rng);
    for (std::int64_t card = -2; card <= CARD_COUNT + 1; ++card) {
      for (std::int64_t led : {-1, 0, 1, 2, 3, 4, 6}) {
        const bool want = refCanOutCard(card, led, hand);
        ASSERT_EQ(canOutCard(card, led, hand), want)
            << "hand " << testing::PrintToString(hand) << " card " << card << " led " << led;
        // The deck logic also lets a non-card the hand holds through to the
        // rules, which refuse it. It logs each card not held: fewer rounds.
        if (i % 100 == 0) {
          ASSERT_EQ(logic.canOut(card, led, hand), refHolds(hand, card) && want) << "card " << card << " led " << led;
        }
      }
    }
  }
}

// Taking a card out of a hand, as a play does, against a search and an
// erase: the first of two equal entries goes, the rest keep their order.
TEST(RulesEquivalence, TakingACardMatchesSearchAndErase) {
  SeededRandom rng(910);
  for (int i = 0; i < 20000; ++i) {
    const Cards hand = anyHand(rng);
    for (std::int64_t card = -2; card <= CARD_COUNT + 1; ++card) {
      Cards got = hand, want = hand;
      const auto at = std::find(want.begin(), want.end(), card);
      const bool held = at != want.end();
      if (held) want.erase(at);
      ASSERT_EQ(takeCard(got, card), held) << "hand " << testing::PrintToString(hand) << " card " << card;
      ASSERT_EQ(got, want) << "hand " << testing::PrintToString(hand) << " card " << card;
    }
  }
}

// Compare values, trick ranks and winners under every trump and led suit,
// with non-cards and ties (a hand holding a card twice) among the four.
// Card points looked up are those of the rule: trump values in the trump
// suit, regular ones elsewhere, none for a non-card.
TEST(RulesEquivalence, CardPointsMatchTheRule) {
  for (std::int64_t trump = -2; trump <= 9; ++trump) {
    for (std::int64_t card = -40; card <= 70; ++card) {
      const std::int64_t want = !isValidCard(card)  ? 0
                                : card / 8 == trump ? value_trump[static_cast<std::size_t>(card % 8)]
                                                    : value_regular[static_cast<std::size_t>(card % 8)];
      ASSERT_EQ(getCardPoint(card, trump), want) << "card " << card << " trump " << trump;
    }
  }
}

TEST(RulesEquivalence, TrickWinnerMatchesTheRankRules) {
  SeededRandom rng(809);
  const std::array<std::int64_t, 8> suits = {-3, -1, 0, 1, 2, 3, 4, 7};
  for (std::int64_t trump : suits) {
    for (std::int64_t card = 0; card < CARD_COUNT; ++card) {
      ASSERT_EQ(compareValueRow(trump)[static_cast<std::size_t>(card)], getCardCompareValue(card, trump))
          << "card " << card << " trump " << trump;
    }
    for (std::int64_t led : suits) {
      for (std::int64_t card = -40; card <= 40; ++card) {
        ASSERT_EQ(getCardRank(card, led, trump), refCardRank(card, led, trump))
            << "card " << card << " led " << led << " trump " << trump;
      }
    }
  }
  for (int i = 0; i < 200000; ++i) {
    std::array<std::int64_t, 4> cards{};
    for (auto& c : cards) c = rng.Intn(8) == 0 ? rng.Intn(70) - 20 : rng.Intn(CARD_COUNT);
    if (rng.Intn(10) == 0) cards[static_cast<std::size_t>(rng.Intn(4))] = cards[0];
    const std::int64_t trump = suits[static_cast<std::size_t>(rng.Intn(8))];
    const std::int64_t led = suits[static_cast<std::size_t>(rng.Intn(8))];
    ASSERT_EQ(getWinner(cards, led, trump), refWinner(cards, led, trump))
        << "cards " << testing::PrintToString(cards) << " led " << led << " trump " << trump;
  }
}

// Seeded draws are those of the standard 64-bit Mersenne Twister and its
// uniform distribution: saved seeds replay the same deals. Several refills
// deep, for seeds at the ends of the range, and for bounds whose draws are
// often thrown back (just above a quarter of the engine's range).
TEST(RulesEquivalence, SeededDrawsMatchTheStandardEngine) {
  for (std::uint64_t seed : {0ull, 1ull, 2026ull, 0x8000000000000000ull, ~0ull}) {
    SCOPED_TRACE(seed);
    MersenneTwister64 engine(seed);
    std::mt19937_64 want(seed);
    for (int i = 0; i < 5000; ++i) ASSERT_EQ(engine(), want()) << "draw " << i;

    SeededRandom random(seed);
    std::mt19937_64 plain(seed);
    const std::array<std::int64_t, 9> bounds = {1,  2,  3,  7,  32, 1000003, (std::int64_t{1} << 62) + 1,
                                                (std::int64_t{1} << 61) * 3, INT64_MAX};
    for (int i = 0; i < 20000; ++i) {
      const std::int64_t n = bounds[static_cast<std::size_t>(i) % bounds.size()];
      ASSERT_EQ(random.Intn(n), std::uniform_int_distribution<std::int64_t>(0, n - 1)(plain)) << "draw " << i;
    }
    EXPECT_EQ(random.Intn(0), 0);
    EXPECT_EQ(random.Intn(-5), 0);
    // Refused bounds draw nothing: the sequences still agree.
    EXPECT_EQ(random.Intn(INT64_MAX), std::uniform_int_distribution<std::int64_t>(0, INT64_MAX - 1)(plain));
  }
}

// The robots' stack lists: past their inline room they carry on on the heap,
// and copies and moves keep every entry in order.
TEST(RulesEquivalence, SmallCardListsKeepEveryEntry) {
  for (std::size_t n : {0u, 1u, 15u, 16u, 17u, 40u}) {
    Cards want;
    sim::SmallCards list;
    for (std::size_t i = 0; i < n; ++i) {
      const auto c = static_cast<std::int64_t>(i * 7 % 37) - 3;
      want.push_back(c);
      list.push_back(c);
    }
    SCOPED_TRACE(n);
    EXPECT_EQ(Cards(list), want);
    const sim::SmallCards copy = list;
    EXPECT_EQ(Cards(copy), want);
    sim::SmallCards assigned;
    assigned.push_back(99);
    assigned = copy;
    EXPECT_EQ(Cards(assigned), want);
    sim::SmallCards moved = std::move(assigned);
    EXPECT_EQ(Cards(moved), want);
    sim::SmallCards moveAssigned;
    moveAssigned = std::move(moved);
    EXPECT_EQ(Cards(moveAssigned), want);
    EXPECT_EQ(Cards(sim::filter(moveAssigned, [](std::int64_t c) { return c % 2 == 0; })),
              Cards(sim::filter(want, [](std::int64_t c) { return c % 2 == 0; })));
  }
}

// --- Whole engine digests ---------------------------------------------------

// Projects of random hands, clean and messy, by each detector and by the
// declaration a deck logic offers.
TEST(RulesEquivalence, ProjectDetectionDigest) {
  SeededRandom rng(404);
  SeededRandom deckRandom(405);
  cardlogic logic(deckRandom);
  Digest d;
  for (int i = 0; i < 20000; ++i) {
    const Cards hand = anyHand(rng);
    for (std::int64_t type = -1; type <= PROJECT_BALOOT + 1; ++type) {
      for (std::int64_t contract : {Suit_Hokum, Suit_Sun, Suit_Ashkal}) {
        auto [cards, ok] = isIncludeTheProject(hand, type, contract);
        d.add(cards);
        d.add(ok ? 1 : 0);
      }
    }
    for (std::int64_t contract : {Suit_Hokum, Suit_Sun}) {
      logic.suit = contract;
      for (std::int64_t n : logic.getBestProject(hand)) d.add(n);
    }
  }
  EXPECT_EQ(d.h, 8685793936791999198ull) << "digest changed: projects are found differently";
}

// A held hand's project counts are those of its list: hands of different
// cards of every size, many of them built around a run or four of a kind
// (or only just short of one), and messy hands.
TEST(RulesEquivalence, HeldHandProjectCountsMatchTheList) {
  SeededRandom rng(407);
  SeededRandom deckRandom(408);
  cardlogic logic(deckRandom);
  std::int64_t withProjects = 0;
  for (int i = 0; i < 20000; ++i) {
    Cards hand = i % 4 == 0 ? messyHand(rng) : cleanHand(rng, rng.Intn(10));
    if (i % 4 == 1) {
      // A run of two or three, or three or four of one rank, plus the hand.
      const std::int64_t suit = rng.Intn(4), rank = rng.Intn(8);
      Cards core;
      if (rng.Intn(2) == 0) {
        for (std::int64_t r = rank; r < std::min<std::int64_t>(8, rank + 2 + rng.Intn(2)); ++r) core.push_back(suit * 8 + r);
      } else {
        for (std::int64_t s = 0; s < 3 + rng.Intn(2); ++s) core.push_back(s * 8 + rank);
      }
      for (std::int64_t c : core) {
        if (std::find(hand.begin(), hand.end(), c) == hand.end()) hand.push_back(c);
      }
    }
    HeldCards held;
    held = hand;
    for (std::int64_t contract : {Suit_Hokum, Suit_Sun, Suit_Ashkal}) {
      logic.suit = contract;
      const auto want = logic.getBestProject(Hand(hand));
      ASSERT_EQ(logic.getBestProject(held), want) << "hand " << testing::PrintToString(hand) << " contract " << contract;
      withProjects += want != std::array<std::int64_t, 4>{};
    }
  }
  EXPECT_GT(withProjects, 5000);
}

// Declared projects of random hands, clean and messy, as a player's
// declaration and a robot seat's analysis take them.
TEST(RulesEquivalence, ProjectDeclarationDigest) {
  SeededRandom rng(606);
  Digest d;
  for (int i = 0; i < 20000; ++i) {
    PlayerInfo player;
    player.HandCards = anyHand(rng);
    player.CurrentCard = rng.Intn(3) == 0 ? NO_CARD : rng.Intn(40) - 4;
    std::vector<std::int64_t> counts(static_cast<std::size_t>(rng.Intn(5)));
    for (auto& n : counts) n = rng.Intn(3);
    const std::int64_t contract = rng.Intn(3);
    player.analysisProject(counts, contract);
    d.add(player.CallProject);
    d.add(player.Projects);
    d.add(player.bakProjects);

    fakerInfo seat;
    seat.handCards = player.HandCards;
    seat.analysisProject(contract);
    d.add(seat.projects);
  }
  EXPECT_EQ(d.h, 3131992207340521997ull) << "digest changed: projects are declared differently";
}

// Plays `deals` seeded deals and folds each into a digest: contract, every
// card played, projects and scores. `more` adds the cards as dealt, the last
// trick's winner, trick counts, match totals and the source's next draw.
std::uint64_t dealsDigest(std::uint64_t seed, int deals, bool more) {
  SeededRandom random(seed);
  dealdriver::DealDriver driver(random);
  Digest d;
  for (int i = 0; i < deals; ++i) {
    if (!driver.playDeal()) {
      d.add(-1);
      continue;
    }
    const GameScene& s = driver.scene;
    d.add(s.FinalClub);
    d.add(s.TrumpType);
    d.add(s.BuyChair);
    d.add(s.BaseTimes);
    if (more) {
      d.add(s.PublicCard);
      d.add(s.LastWinChair);
    }
    d.add(s.GameOutCardHistory);
    for (const auto& p : s.Players) {
      if (more) {
        d.add(p.bakHandCards);
        d.add(p.LeftSendCards);
      }
      d.add(p.WinCardScore);
      if (more) d.add(p.WinCardNumber);
      d.add(p.TotalChangeScore);
      d.add(p.FinalCalcScore);
      if (more) {
        d.add(p.TotalScore);
        d.add(p.HaveBaloot ? 1 : 0);
      }
      d.add(p.CallProject);
      d.add(p.Projects);
    }
    if (s.userActions.size() > 4096) driver.scene.initData(1, SCORE_TO_WIN, 0);
  }
  d.add(driver.illegalPlays);
  d.add(driver.stuckTurns);
  d.add(driver.forcedTurns);
  if (more) d.add(random.Intn(1 << 30));
  return d.h;
}

// Complete seeded deals: every card played, every project and score.
TEST(RulesEquivalence, CompleteDealDigest) {
  EXPECT_EQ(dealsDigest(505, 1500, false), 6868287037350247515ull) << "digest changed: deals play or score differently";
}

// Many more deals, from the bench's seed, with the dealt cards and match
// totals too.
TEST(RulesEquivalence, ManySeededDealsDigest) {
  EXPECT_EQ(dealsDigest(1, 20000, true), 11862869231340091048ull)
      << "digest changed: deals play or score differently";
}

// Robot play-outs of random deals under every contract, as the bid decision
// runs them: each card, each seat's projects and points, the score and the
// random draws (the robots draw while choosing).
TEST(RulesEquivalence, RobotPlayOutDigest) {
  Digest d;
  for (std::uint64_t seed = 1; seed <= 1500; ++seed) {
    SeededRandom rng(seed);
    std::array<Cards, 4> hands;
    const Cards deck = cleanHand(rng, CARD_COUNT);
    for (std::size_t i = 0; i < 4; ++i) hands[i].assign(deck.begin() + 8 * i, deck.begin() + 8 * (i + 1));
    const std::int64_t kind = rng.Intn(6);
    SimulatorContract contract;
    contract.suit = kind < 4 ? Suit_Hokum : kind == 4 ? Suit_Sun : Suit_Ashkal;
    contract.trumpType = kind < 4 ? kind : CardType_Invalid;
    contract.buyChair = rng.Intn(4);
    contract.baseTimes = 1 + rng.Intn(4);
    contract.isBO1 = rng.Intn(4) == 0;
    contract.isClose = kind < 4 && rng.Intn(3) == 0;
    const std::int64_t start = rng.Intn(4);
    const bool quick = rng.Intn(2) == 1;
    // Part of the deal still to come, as in a bid: five cards each.
    if (seed % 3 == 0) {
      for (auto& h : hands) h.resize(5);
    }

    SeededRandom playRandom(seed * 7919);
    simulatorScene sim = makePlayOutScene(contract, hands, playRandom);
    sim.startSimulatorScene(start, quick);
    d.add(sim.playOutCount());
    d.add(sim.gameOutCardHistory);
    d.add(sim.buyWinScore);
    d.add(sim.isWinScoreBigThanFriend() ? 1 : 0);
    for (const auto& f : sim.fakers) {
      d.add(f.winCardScore);
      d.add(f.outedCards);
      d.add(f.projects);
      for (std::int64_t v : f.cardTypesRecord) d.add(v);
    }
    d.add(playRandom.Intn(1 << 30));
  }
  EXPECT_EQ(d.h, 3650888520804745527ull) << "digest changed: robots play or score differently";
}

// The robot strategies asked mid-trick on table-like states that play-outs
// never reach: partial hands, hands holding a card twice, forced cards,
// suits marked void, every contract.
TEST(RulesEquivalence, RobotChoiceDigest) {
  Digest d;
  for (std::uint64_t seed = 1; seed <= 3000; ++seed) {
    SeededRandom rng(seed + 90000);
    const std::int64_t kind = rng.Intn(6);
    simulatorScene sim(rng);
    sim.initData(kind < 4 ? kind : CardType_Invalid, kind < 4 ? Suit_Hokum : kind == 4 ? Suit_Sun : Suit_Ashkal,
                 rng.Intn(4), 1 + rng.Intn(2), rng.Intn(4) == 0, kind < 4 && rng.Intn(3) == 0);
    const Cards deck = cleanHand(rng, CARD_COUNT);
    const std::size_t held = 1 + static_cast<std::size_t>(rng.Intn(8));
    for (std::size_t i = 0; i < 4; ++i) {
      fakerInfo& f = sim.fakers[i];
      f.initCardTypesReccord();
      f.handCards.assign(deck.begin() + 8 * i, deck.begin() + 8 * i + held);
      if (seed % 7 == 0) f.handCards.push_back(deck[static_cast<std::size_t>(rng.Intn(CARD_COUNT))]);
      sortBySortValue(f.handCards, sim.trumpType);
      for (std::int64_t suit = 0; suit < 4; ++suit) {
        if (rng.Intn(5) == 0) f.updataACardTypeToNotExist(suit);
      }
      f.outedCards.assign(deck.begin() + 8 * i + held, deck.begin() + 8 * (i + 1));
      f.winCardScore = rng.Intn(60);
      f.consecutiveWinCardCount = rng.Intn(6);
    }
    sim.gameOutCardHistory.clear();
    for (const auto& f : sim.fakers) {
      sim.gameOutCardHistory.insert(sim.gameOutCardHistory.end(), f.outedCards.begin(), f.outedCards.end());
    }
    // Some seats have played to the trick already, from the leader on.
    const std::int64_t leader = rng.Intn(4);
    const std::int64_t played = rng.Intn(4);
    for (std::int64_t k = 0; k < played; ++k) {
      fakerInfo& f = sim.fakers[static_cast<std::size_t>((leader + 3 * k) % 4)];
      if (f.handCards.size() < 2) break;
      const auto at = static_cast<std::size_t>(rng.Intn(static_cast<std::int64_t>(f.handCards.size())));
      const std::int64_t card = f.handCards[at];
      f.removeCard(card);
      if (sim.roundType == CardType_Invalid) sim.roundType = card / 8;
    }
    const std::int64_t chair = (leader + 3 * played) % 4;
    sim.fakers[static_cast<std::size_t>(chair)].bigCards = sim.getCanOutCards(chair, rng.Intn(4) == 0);

    for (std::int64_t who = 0; who < CHAIR_COUNT; ++who) {
      for (std::int64_t refer = -1; refer <= 4; ++refer) {
        d.add(sim.getBigCardsThanAllEnemyHandCardsInHokum(who, refer, refer % 2 == 0, refer != 1, refer < 2));
        d.add(sim.getBigCardsThanAllEnemyHandCardsInHokum(who, refer, false, true, refer >= 2));
        d.add(sim.getBigCardsThanAllEnemyHandCardsInSun(who, refer));
        d.add(sim.canBigOnNextRoundInHokum(who, refer) ? 1 : 0);
      }
      d.add(sim.getTrumpCardBiggerThanAllEmenyInHokum(sim.fakers[static_cast<std::size_t>(who)].handCards, who,
                                                     sim.roundType));
      d.add(sim.isOtherPlayerHaveTrumpCardInHokum(who) ? 1 : 0);
      d.add(sim.isEnemyExistTrumpTypeInHokum(who) ? 1 : 0);
      d.add(sim.getCardTypeWhileFriendCanWinInHokum(who));
      d.add(sim.worstCard(who));
    }
    d.add(sim.getOutCardWhileSelfCanWinInHokum(chair));
    const auto [friendCard, friendSuit] = sim.getOutCardWhileFriendCanWinInHokum(chair);
    d.add(friendCard);
    d.add(friendSuit);
    d.add(sim.getOutCardWhileFriendIsWinnerInHokum(chair));
    d.add(sim.getMinValueCardInHokum(chair));
    d.add(sim.getMinValueCardInSun(chair));
    d.add(sim.getBigCardsThanOutCardsInSun(chair));
    d.add(sim.getOutCardWhileSelfCanWinInSun(chair, (chair + 3) % 4));
    d.add(sim.getOutCardWhileSelfCanWinInSun(chair, -1));
    d.add(sim.getOutCardWhileFriendCanWinInSun(chair));
    d.add(sim.getBestOutCard(chair, seed % 2 == 0));
    d.add(rng.Intn(1 << 30));
  }
  EXPECT_EQ(d.h, 8935478282471526655ull) << "digest changed: robots choose differently";
}

}  // namespace
}  // namespace baloot::gamelogic
