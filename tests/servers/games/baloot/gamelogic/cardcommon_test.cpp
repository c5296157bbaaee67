/*
 * Pins down the card rules as free functions: points and ranking, trick winners, legal plays,
 * projects and the judgements built on them. Cards are plain numbers from 0 to 31, and much of the
 * input lies outside that range, because the functions must answer for such values too. Legal
 * plays take two steps: getForcedCards fills a list that getLegalCards then reads. HeldCards, a
 * hand that also keeps its cards as bits, is driven by random changes beside an ordinary list and
 * must agree with it after each one.
 */
#include "servers/games/baloot/gamelogic/cardcommon.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <limits>

#include "servers/games/baloot/gamelogic/random.h"

namespace baloot::gamelogic {
namespace {

// A card is its suit base plus its rank, so the heart King is 16 + 6 = 22. The base is eight times
// the suit type.
constexpr std::int64_t D = 0, C = 8, H = 16, S = 24;  // suit bases
// Ranks are positions within a suit, not strength: the ten is 3 and the King 6, yet the ten
// compares higher (13 against 10).
constexpr std::int64_t r7 = 0, r8 = 1, r9 = 2, r10 = 3, rJ = 4, rQ = 5, rK = 6, rA = 7;

TEST(CardCommon, CompareValuesAndPointsPerRank) {
  struct Row {
    // The plain columns hold when the card's suit is not trump, the trump columns when it is. The
    // nine and the Jack are the ranks that change.
    std::int64_t rank, plainPoints, plainCompare, trumpPoints, trumpCompare;
  };
  const Row rows[] = {{r7, 0, 0, 0, 0},   {r8, 0, 1, 0, 1},    {r9, 0, 2, 14, 20}, {r10, 10, 13, 10, 13},
                      {rJ, 2, 6, 20, 24}, {rQ, 3, 8, 3, 8},    {rK, 4, 10, 4, 10}, {rA, 11, 18, 11, 18}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.rank);
    EXPECT_EQ(getCardPoint(H + r.rank, CardType_Invalid), r.plainPoints);
    EXPECT_EQ(getCardCompareValue(H + r.rank, CardType_Spade), r.plainCompare);
    EXPECT_EQ(getCardPoint(H + r.rank, CardType_Heart), r.trumpPoints);
    EXPECT_EQ(getCardCompareValue(H + r.rank, CardType_Heart), r.trumpCompare);
    // Hearts sort at 200 plus the compare value, so the trump nine gives 220 and the trump Jack
    // 224.
    EXPECT_EQ(getCardSortValue(H + r.rank, CardType_Heart), 200 + r.trumpCompare);
  }
  std::int64_t plain = 0, trump = 0;
  for (std::int64_t c = S; c < S + 8; ++c) {
    plain += getCardPoint(c, CardType_Invalid);
    trump += getCardPoint(c, CardType_Spade);
  }
  EXPECT_EQ(plain, 30);
  EXPECT_EQ(trump, 62);
  // One trump suit and three plain ones make up a Hokum deck: 3 * 30 + 62 = 152. Sun has no trump,
  // hence 4 * 30 = 120.
  EXPECT_EQ(3 * plain + trump, HOKUM_TOTAL_SCORE);
  EXPECT_EQ(4 * plain, SUN_TOTAL_SCORE);
}

TEST(CardCommon, NonCardsSortAfterEveryCardWithoutOverflow) {
  const std::int64_t big = std::numeric_limits<std::int64_t>::max();
  const std::int64_t small = std::numeric_limits<std::int64_t>::min();
  std::int64_t highestCard = 0;
  for (std::int64_t c = 0; c < CARD_COUNT; ++c) {
    // Takes the maximum with and without a trump suit, since naming spades raises the spade Jack
    // from 6 to 24.
    highestCard = std::max({highestCard, getCardSortValue(c, CardType_Invalid), getCardSortValue(c, CardType_Spade)});
  }
  // The large values catch arithmetic on an unchecked number: big / 8 + 1 is 2^60, and eight times
  // that no longer fits in 64 bits.
  for (std::int64_t v : {std::int64_t{-1}, std::int64_t{32}, std::int64_t{-9}, big, small, big / 8 + 1, small / 8}) {
    SCOPED_TRACE(v);
    EXPECT_GT(getCardSortValue(v, CardType_Spade), highestCard);
  }
  // The order among the three non-cards is left open; the checks cover just the two real cards in
  // front.
  std::vector<std::int64_t> hand = {small, S + rA, big, -1, D + r7};
  sortBySortValue(hand, CardType_Invalid);
  EXPECT_EQ(hand[0], D + r7);
  EXPECT_EQ(hand[1], S + rA);
}

TEST(CardCommon, TypeValueAndTexts) {
  EXPECT_EQ(getCardType(H + r10), CardType_Heart);
  EXPECT_EQ(getCardValue(H + r10), CardValue10);
  EXPECT_EQ(getCardType(32), CardType_Invalid);
  EXPECT_EQ(getCardType(-1), CardType_Invalid);
  EXPECT_EQ(getCardValue(40), -1);
  EXPECT_EQ(getCardPoint(-9, CardType_Invalid), 0);  // no lookup for a card that is none
  // A compare value of -1 ranks a non-card below even a seven, whose value is 0.
  EXPECT_EQ(getCardCompareValue(32, CardType_Heart), -1);
  EXPECT_EQ(getCardHex(H + r10), "♥10");
  EXPECT_EQ(getCardHex(32), "n/a");
  // One-character ranks are padded with a space to the width of "10", which explains the gap
  // before the bracket.
  EXPECT_EQ(getCardsHex(std::vector<std::int64_t>{D + r7, S + rA}), "[♦7 ♠A ]");
  EXPECT_EQ(getCardsHex(std::vector<std::int64_t>{}), "[]");
  // Biggest means biggest within the card's own suit: the Ace in a plain suit, the Jack in trump.
  EXPECT_TRUE(isBiggestCard(D + rA, CardType_Invalid));
  EXPECT_TRUE(isBiggestCard(D + rA, CardType_Heart));
  EXPECT_FALSE(isBiggestCard(H + rA, CardType_Heart));
  EXPECT_TRUE(isBiggestCard(H + rJ, CardType_Heart));
  EXPECT_FALSE(isBiggestCard(D + rJ, CardType_Heart));
  // The result is indexed by suit type and keeps the input order inside a suit: the diamond Ace
  // stays ahead of the seven.
  auto bySuit = sortCards(std::vector<std::int64_t>{S + r7, D + rA, S + r8, D + r7});
  EXPECT_EQ(bySuit[0], (Cards{D + rA, D + r7}));
  EXPECT_TRUE(bySuit[1].empty());
  EXPECT_EQ(bySuit[3], (Cards{S + r7, S + r8}));
}

TEST(CardCommon, TrickWinner) {
  struct Row {
    // Indexed by chair. A value that is no card, such as 32, stands for a chair without a play.
    std::array<std::int64_t, 4> cards;
    // The winner is an index into cards, or -1 when no chair has a real card.
    std::int64_t led, trump, winner;
  };
  const Row rows[] = {
      {{D + r7, S + rA, D + r10, D + r9}, CardType_Diamond, CardType_Invalid, 2},  // off-suit Ace cannot win
      {{D + r7, S + r7, D + r10, D + rA}, CardType_Diamond, CardType_Spade, 1},    // any trump beats the led suit
      {{H + rA, H + r9, H + rJ, H + r10}, CardType_Heart, CardType_Heart, 2},      // trump Jack over nine over Ace
      {{H + rA, H + r9, H + r10, H + r8}, CardType_Heart, CardType_Heart, 1},      // trump nine over Ace
      {{C + r9, C + rA, C + r10, 32}, CardType_Club, CardType_Invalid, 1},         // a missing card never wins
      {{32, 32, 32, 32}, CardType_Club, CardType_Invalid, -1},
      {{32, S + r7, H + r8, C + r9}, CardType_Diamond, CardType_Invalid, 1},  // nothing led or trump: the first card
      {{H + r7, H + rA, H + rA, 32}, CardType_Heart, CardType_Invalid, 1},    // equal ranks: the earlier chair
      {{-3, 40, -40, D + r7}, CardType_Diamond, CardType_Invalid, 3},          // values outside the deck never win
      {{-3, 40, 33, -1}, CardType_Diamond, CardType_Spade, -1},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(getWinner(r.cards, r.led, r.trump), r.winner) << getCardsHex(r.cards);
  }
  // The ranks explain the table above: -2 for a non-card, -1 for a card neither led nor trump, and
  // 100 plus the compare value for trump. An off-suit card thus still beats an empty chair, and
  // when four off-suit or missing cards meet, the first real one wins.
  EXPECT_EQ(getCardRank(40, 0, 0), -2);
  EXPECT_EQ(getCardRank(C + rA, CardType_Diamond, CardType_Heart), -1);
  EXPECT_EQ(getCardRank(H + r7, CardType_Diamond, CardType_Heart), 100);
}

TEST(CardCommon, FollowSuit) {
  const Cards hand = {C + r7, H + r8, H + rK};
  // Three conditions meet here: the card must be in the hand, and it must be of the led suit
  // unless nothing was led or the hand has none of that suit.
  EXPECT_TRUE(canOutCard(H + rK, CardType_Heart, hand));
  EXPECT_FALSE(canOutCard(C + r7, CardType_Heart, hand));
  EXPECT_TRUE(canOutCard(C + r7, CardType_Invalid, hand));
  EXPECT_TRUE(canOutCard(C + r7, CardType_Spade, hand));  // void in the led suit
  EXPECT_FALSE(canOutCard(S + r7, CardType_Spade, hand));  // not in hand
  EXPECT_FALSE(canOutCard(40, CardType_Invalid, hand));
}

// Hokum with spades trump; chair 3 is to play after chairs 0, 1 (2 has not played).
TEST(CardCommon, ForcedOverTrumpAndLegalCards) {
  const std::int64_t trump = CardType_Spade;
  struct Row {
    const char* name;
    std::array<std::int64_t, 4> current;
    // chair indexes current, and the chair two places away is the partner. For chair 2, an Ace at
    // index 0 is the partner's and leaves the hand free, while the same Ace at index 1 is an
    // opponent's and forces a trump.
    std::int64_t chair, led;
    Cards hand;
    bool friendBiggest;
    std::int64_t contract;
    // An empty forced list means no duty to trump, not that nothing may be played. Legal then
    // falls back to the led suit, and to the whole hand when that suit is missing.
    Cards forced, legal;
  };
  // Over-trumping goes by trump order. Against the spade King (10) the seven (0) is too low and
  // the Ace (18) is forced; against the ten (13) both the nine (20) and the Ace qualify.
  const Row rows[] = {
      {"void in led side suit, opponent winning: must trump", {D + r7, D + rA, 32, 32}, 2, CardType_Diamond,
       {S + r7, S + rQ, H + rA}, false, Suit_Hokum, {S + r7, S + rQ}, {S + r7, S + rQ}},
      {"holds led suit: only follow", {D + r7, D + rA, 32, 32}, 2, CardType_Diamond,
       {D + r8, S + rJ, H + rA}, false, Suit_Hokum, {}, {D + r8}},
      {"partner winning: free", {D + rA, D + r7, 32, 32}, 2, CardType_Diamond, {S + r7, H + rA}, false,
       Suit_Hokum, {}, {S + r7, H + rA}},
      {"opponent trumped: only higher trumps", {D + r7, S + rK, 32, 32}, 2, CardType_Diamond,
       {S + r7, S + rA, H + rA}, false, Suit_Hokum, {S + rA}, {S + rA}},
      {"opponent trumped higher than all: free", {D + r7, S + rJ, 32, 32}, 2, CardType_Diamond,
       {S + r7, S + rA, H + rA}, false, Suit_Hokum, {}, {S + r7, S + rA, H + rA}},
      {"trump led: must over-trump", {32, S + r10, 32, 32}, 2, CardType_Spade, {S + r7, S + r9, S + rA, H + rA},
       false, Suit_Hokum, {S + r9, S + rA}, {S + r9, S + rA}},
      {"trump led, cannot beat: follow with any trump", {32, S + rJ, 32, 32}, 2, CardType_Spade,
       {S + r7, S + r9, H + rA}, false, Suit_Hokum, {}, {S + r7, S + r9}},
      {"partner called biggest: free", {D + r7, D + r8, 32, 32}, 2, CardType_Diamond, {S + r7, H + rA}, true,
       Suit_Hokum, {}, {S + r7, H + rA}},
      {"Sun: no forced cards", {D + rA, D + r7, 32, 32}, 2, CardType_Diamond, {S + r7, H + rA}, false, Suit_Sun,
       {}, {S + r7, H + rA}},
      {"leading: free", {32, 32, 32, 32}, 2, CardType_Invalid, {S + r7, H + rA}, false, Suit_Hokum, {},
       {S + r7, H + rA}},
  };
  // Both buffers are reused from row to row, so the functions must drop old contents: the second
  // row expects an empty forced list right after the first one filled it with two cards.
  std::vector<std::int64_t> forced, legal;
  forced.reserve(8);
  legal.reserve(8);
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    getForcedCards(r.hand, r.current, r.chair, r.led, trump, r.contract, r.friendBiggest, forced);
    EXPECT_EQ(forced, r.forced);
    // Needs the forced list just computed for this row, so the two calls cannot change places.
    getLegalCards(r.hand, r.led, forced, legal);
    EXPECT_EQ(legal, r.legal);
  }
}

TEST(CardCommon, Runs) {
  // 7-8-9-10-J-Q of spades and 8-9-10 of diamonds: spades are searched first.
  const Cards hand = {S + r7, S + r8, S + r9, S + r10, S + rJ, S + rQ, D + r8, D + r9, D + r10};
  // Returns the top card of the run. Longer runs are cut from the top: out of 7 to Q, three cards
  // give 10-J-Q and five give 8 to Q.
  EXPECT_EQ(haveSerial(3, hand), (std::pair<std::int64_t, bool>{S + rQ, true}));
  EXPECT_EQ(haveSira(hand).first, (Cards{S + r10, S + rJ, S + rQ}));
  EXPECT_EQ(haveHundred(hand, Suit_Sun).first, (Cards{S + r8, S + r9, S + r10, S + rJ, S + rQ}));
  // The pair is turned round compared with haveSerial: found comes first, then the top card, or -1
  // without a run.
  EXPECT_EQ(haveSerialInAType(CardType_Diamond, 3, hand), (std::pair<bool, std::int64_t>{true, D + r10}));
  EXPECT_EQ(haveSerialInAType(CardType_Diamond, 4, hand), (std::pair<bool, std::int64_t>{false, -1}));
  EXPECT_FALSE(haveSira(Cards{H + rQ, H + rK, S + rA}).second);  // runs stay in their suit
  EXPECT_TRUE(haveSira(Cards{H + rQ, H + rK, H + rA}).second);
  // The hand is unsorted and holds a stray heart, yet the run comes back in ascending order.
  EXPECT_EQ(haveFifty(Cards{C + r9, H + r7, C + r10, C + rQ, C + rJ}).first, (Cards{C + r9, C + r10, C + rJ, C + rQ}));
}

TEST(CardCommon, FourOfAKindAndAces) {
  const Cards aces = {D + rA, C + rA, H + rA, S + rA, D + r7};
  // These are the four Aces by number. In Hokum they make a hundred; in Sun haveHundred refuses
  // them, as they count as four hundred there.
  EXPECT_EQ(haveHundred(aces, Suit_Hokum).first, (Cards{7, 15, 23, 31}));
  EXPECT_FALSE(haveHundred(aces, Suit_Sun).second);
  EXPECT_TRUE(isIncludeTheProject(aces, PROJECT_FOURHUNDRED, Suit_Hokum).second);
  EXPECT_TRUE(isIncludeTheProject(aces, PROJECT_FOURHUNDRED, Suit_Sun).second);
  EXPECT_FALSE(isIncludeTheProject(aces, PROJECT_BALOOT, Suit_Hokum).second);
  const Cards nines = {D + r9, C + r9, H + r9, S + r9};
  EXPECT_FALSE(haveHundred(nines, Suit_Hokum).second);  // only 10 and above count
  const Cards tensAndKings = {D + rK, C + rK, H + rK, S + rK, D + r10, C + r10, H + r10, S + r10};
  // The Kings stand first in the hand, but the tens are returned, so hand order does not decide
  // between two fours.
  EXPECT_EQ(haveHundred(tensAndKings, Suit_Sun).first, (Cards{D + r10, C + r10, H + r10, S + r10}));
}

TEST(CardCommon, CardCountOfAMask) {
  // Edge patterns: no bit, the lowest, the highest, the full mask, one bit in each byte, alternate
  // bytes, and the full mask without its two ends.
  for (std::uint32_t bits : {0u, 1u, 0x80000000u, 0xffffffffu, 0x01010101u, 0xff00ff00u, 0x7ffffffeu}) {
    EXPECT_EQ(cardCount(bits), std::popcount(bits)) << bits;
  }
  SeededRandom rng(77);
  for (int i = 0; i < 10000; ++i) {
    // The bound 2^32 lets the draw cover the whole 32-bit range.
    const auto bits = static_cast<std::uint32_t>(rng.Intn(std::int64_t{1} << 32));
    ASSERT_EQ(cardCount(bits), std::popcount(bits)) << bits;
  }
}

// A held hand keeps its bits equal to the list's through every kind of
// change, duplicates and non-cards (bad peer data) included, and the rules
// that read the bits answer as they do for the list.
TEST(CardCommon, HeldCardsBitsFollowTheListThroughEveryChange) {
  SeededRandom rng(424242);
  // About one draw in eight comes from -30 to 49, which mixes non-cards with real ones; the rest
  // are real cards.
  const auto anyValue = [&rng] { return rng.Intn(8) == 0 ? rng.Intn(80) - 30 : rng.Intn(CARD_COUNT); };
  const auto anyList = [&](std::int64_t n) {
    Cards cards;
    for (std::int64_t i = 0; i < n; ++i) cards.push_back(rng.Intn(3) == 0 ? anyValue() : rng.Intn(CARD_COUNT));
    return cards;
  };
  // held is under test and model is the plain list it must match. Each branch below applies the
  // same change to both.
  HeldCards held;
  Cards model;
  std::vector<std::int64_t> fast, plain;
  for (int step = 0; step < 20000; ++step) {
    const std::int64_t op = rng.Intn(9);
    SCOPED_TRACE(testing::Message() << "step " << step << " op " << op);
    switch (op) {
      case 0: {  // a new hand, by copy or by move
        Cards cards = anyList(rng.Intn(10));
        model = cards;
        if (rng.Intn(2) == 0) {
          held = cards;
        } else {
          // The model took its copy beforehand, so emptying cards by the move does no harm.
          held = std::move(cards);
        }
        break;
      }
      case 1: {
        const std::int64_t c = anyValue();
        held.push_back(c);
        model.push_back(c);
        break;
      }
      case 2: {  // taking a card held, perhaps twice, or one not held
        // The emptiness test has to come first, because an index cannot be drawn from an empty
        // list. Otherwise three draws in four pick a card that is held.
        const std::int64_t c = !model.empty() && rng.Intn(4) != 0
                                   ? model[static_cast<std::size_t>(rng.Intn(static_cast<std::int64_t>(model.size())))]
                                   : anyValue();
        // The return values must agree on whether a card was found. The list comparison after the
        // switch then shows whether the same copy of a duplicate went.
        const bool took = takeCard(model, c);
        EXPECT_EQ(held.take(c), took);
        break;
      }
      case 3: {
        const Cards more = anyList(rng.Intn(4));
        held.insert(held.end(), more.begin(), more.end());
        model.insert(model.end(), more.begin(), more.end());
        break;
      }
      case 4: {
        // Runs from -1 to 4, so sorting is also tried with numbers that name no suit.
        const std::int64_t trump = rng.Intn(6) - 1;
        sortBySortValue(held, trump);
        sortBySortValue(model, trump);
        break;
      }
      case 5:
        held.clear();
        model.clear();
        break;
      case 6: {
        const std::int64_t n = rng.Intn(3);
        const std::int64_t c = anyValue();
        // A count of two puts the same card in twice; a count of zero empties the hand.
        held.assign(static_cast<std::size_t>(n), c);
        model.assign(static_cast<std::size_t>(n), c);
        break;
      }
      case 7: {
        const Cards cards = anyList(rng.Intn(9));
        held.assign(cards.begin(), cards.end());
        model = cards;
        break;
      }
      default: {
        const Cards cards = anyList(rng.Intn(9));
        // Two ways of assigning nothing in a row. If either left old bits behind, the cards pushed
        // next would show it.
        held = {};
        held = std::initializer_list<std::int64_t>{};
        for (std::int64_t c : cards) held.push_back(c);
        model = cards;
        break;
      }
    }
    ASSERT_EQ(held.list(), model);
    ASSERT_EQ(held.bits(), cardBits(model));
    // distinct() promises two things at once: each entry is a real card and no card repeats.
    const bool allDistinctCards =
        std::all_of(model.begin(), model.end(), [](std::int64_t c) { return isValidCard(c); }) &&
        distinctCardMask(model).has_value();
    ASSERT_EQ(held.distinct(), allDistinctCards);

    const std::int64_t roundType = rng.Intn(5);
    const std::int64_t trump = rng.Intn(5);
    // Goes one step past the deck at both ends, so -1 and 32 are asked about as well.
    for (std::int64_t c = -1; c <= CARD_COUNT; ++c) {
      ASSERT_EQ(canOutCard(c, roundType, held), canOutCard(c, roundType, Hand(model))) << c;
      ASSERT_EQ(held.holds(c), std::find(model.begin(), model.end(), c) != model.end()) << c;
    }
    const std::array<std::int64_t, 4> current = {anyValue(), rng.Intn(2) == 0 ? NO_CARD : anyValue(), NO_CARD,
                                                 NO_CARD};
    // The same question is put through the held hand and through the bare list, into separate
    // buffers.
    getForcedCards(held, current, 3, roundType, trump, Suit_Hokum, false, fast);
    getForcedCards(Hand(model), current, 3, roundType, trump, Suit_Hokum, false, plain);
    ASSERT_EQ(fast, plain);
    // Copied because fast is the output of the next call, while forced must stay intact as input
    // for both.
    const Cards forced = fast;
    getLegalCards(held, roundType, forced, fast);
    getLegalCards(Hand(model), roundType, forced, plain);
    ASSERT_EQ(fast, plain);
    // One search object answers the whole series of types, from four hundred down to sira, so a
    // difference left behind by one call would surface in a later one.
    ProjectSearch fromHeld(held), fromList{Hand(model)};
    for (std::int64_t type = PROJECT_FOURHUNDRED; type >= PROJECT_SIRA; --type) {
      ASSERT_EQ(fromHeld.take(type, Suit_Sun), fromList.take(type, Suit_Sun)) << type;
    }
  }
}

TEST(CardCommon, ProjectComparison) {
  auto p = [](std::int64_t type, Cards cards) {
    // The value is looked up by type, so a row cannot pair a project with the wrong worth.
    return SingleProject{type, value_project[static_cast<std::size_t>(type)], std::move(cards), 0};
  };
  struct Row {
    SingleProject a, b;
    bool aBigger, bBigger;
  };
  // The rows go through the tie-breaks in turn. The type decides first, so a fifty up to the ten
  // beats a sira up to the Ace; then the height of the run; then the suit, spades over diamonds.
  // Equal projects are not bigger in either direction, and the Baloot outranks even four hundred.
  const Row rows[] = {
      {p(PROJECT_FIFTY, {D + r7, D + r8, D + r9, D + r10}), p(PROJECT_SIRA, {S + rQ, S + rK, S + rA}), true, false},
      {p(PROJECT_SIRA, {D + r8, D + r9, D + r10}), p(PROJECT_SIRA, {S + r7, S + r8, S + r9}), true, false},
      {p(PROJECT_SIRA, {S + r8, S + r9, S + r10}), p(PROJECT_SIRA, {D + r8, D + r9, D + r10}), true, false},
      {p(PROJECT_SIRA, {S + r8, S + r9, S + r10}), p(PROJECT_SIRA, {S + r8, S + r9, S + r10}), false, false},
      {p(PROJECT_BALOOT, {H + rQ, H + rK}), p(PROJECT_FOURHUNDRED, {7, 15, 23, 31}), true, false},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.a.getProjectHex() + " vs " + r.b.getProjectHex());
    EXPECT_EQ(r.a.isBiggerThan(r.b), r.aBigger);
    EXPECT_EQ(r.b.isBiggerThan(r.a), r.bBigger);
  }
  EXPECT_EQ(p(PROJECT_SIRA, {D + r7, D + r8, D + r9}).getProjectHex(), "sira:[♦7 ♦8 ♦9 ]");
  EXPECT_EQ(p(PROJECT_FOURHUNDRED, {7, 15, 23, 31}).getProjectHex(), "400:[♦A ♣A ♥A ♠A ]");
  EXPECT_EQ((SingleProject{PROJECT_INVALID, 0, {1}, 0}.getProjectHex()), "");
}

TEST(CardCommon, ScoreCardsAndJudgements) {
  // A score card is one that no card still out can beat in its suit. The ten counts because the
  // Ace is in the same hand; King and ten without the Ace give nothing.
  EXPECT_EQ(getScoreCards(Cards{S + rA, S + r10}, Cards{}, CardType_Invalid, false), (Cards{S + rA, S + r10}));
  EXPECT_EQ(getScoreCards(Cards{S + rK, S + r10}, Cards{}, CardType_Invalid, false), Cards{});
  // The second list holds cards already gone: with Ace and ten in it, the King is the highest
  // left.
  EXPECT_EQ(getScoreCards(Cards{S + rK}, Cards{S + rA, S + r10}, CardType_Invalid, false), Cards{S + rK});
  // Trump: the nine needs the Jack; closed first card leaves trumps out.
  EXPECT_TRUE(isScoreCard(H + r9, Cards{H + rJ, H + r9}, Cards{}, CardType_Heart));
  // The trump Ace needs both the Jack and the nine accounted for, and the nine is missing.
  EXPECT_FALSE(isScoreCard(H + rA, Cards{H + rJ, H + rA}, Cards{}, CardType_Heart));
  EXPECT_EQ(getScoreCards(Cards{H + rJ, D + rA}, Cards{}, CardType_Heart, true), Cards{D + rA});

  // The flag selects trump order. Jack, nine and Ace count and the missing ten stops the run at 3.
  // In plain order the Ace counts and the ten is missing at once, giving 1.
  EXPECT_EQ(getScoreCardNum(Cards{H + rJ, H + r9, H + rA, H + rK}, CardType_Heart, true), 3);
  EXPECT_EQ(getScoreCardNum(Cards{H + rJ, H + r9, H + rA, H + rK}, CardType_Heart, false), 1);
  EXPECT_EQ(getScoreCardNum(Cards{H + rJ, H + r9, H + rK}, CardType_Heart, false), 0);
  EXPECT_EQ(getScoreCardNum(Cards{D, D + 1, D + 2, D + 3, D + 4, D + 5, D + 6, D + 7}, 0, false), 8);

  // 3 hearts, 3 spades, public card a club: hearts win the tie.
  const Cards hand = {H + r7, H + r8, H + r9, S + r7, S + r8, S + r9, C + r7};
  EXPECT_EQ(getBestTrumpType(hand, C + rA), CardType_Heart);
  // The suit of the public card is passed over, so one diamond wins against two clubs. With 32, no
  // card, the clubs are chosen.
  EXPECT_EQ(getBestTrumpType(Cards{C + r7, C + r8, D + r7}, C + rA), CardType_Diamond);
  EXPECT_EQ(getBestTrumpType(Cards{C + r7, C + r8, D + r7}, 32), CardType_Club);

  EXPECT_TRUE(isMostOverKInHandCard(Cards{D + rA, C + rA, H + r10, S + r10, D + rK}, CardType_Invalid));
  // One nine in place of the King is enough to turn the answer.
  EXPECT_FALSE(isMostOverKInHandCard(Cards{D + rA, C + rA, H + r10, S + r10, D + r9}, CardType_Invalid));
  EXPECT_TRUE(isAllBelow10InHandCard(Cards{D + r7, D + rJ, D + rQ, D + rA, D + r10}));
  EXPECT_FALSE(isAllBelow10InHandCard(Cards{D + r7, D + rJ, D + rK, D + rA}));
}

TEST(CardCommon, Gawah) {
  const std::int64_t trump = CardType_Heart;
  const Cards strong = {H + rJ, H + r9, D + rA};
  const Cards weak1 = {D + r7, C + r8};
  const Cards weak2 = {C + r9, D + r10};
  const Cards weak3 = {S + rA};
  // No other hand holds a heart, and the spade Ace cannot take a diamond trick, so chair 0 wins
  // whatever it leads.
  EXPECT_TRUE(checkCanGawah({strong, weak1, weak2, weak3}, 0, trump));
  // A trump left in another hand beats the side Ace.
  const Cards trumpHolder = {H + r8};
  EXPECT_FALSE(checkCanGawah({Cards{D + rA}, weak1, trumpHolder, weak3}, 0, trump));
  // A chair outside 0 to 3 is refused, whereas an empty hand in a valid chair passes.
  EXPECT_FALSE(checkCanGawah({strong, weak1, weak2, weak3}, 4, trump));
  EXPECT_TRUE(checkCanGawah({Cards{}, weak1, weak2, weak3}, 0, trump));
}

TEST(CardCommon, Texts) {
  EXPECT_EQ(getScoreHistoryDesc({{10, 20}, {3, 4}}), "[10: 20], [3: 4]");
  EXPECT_EQ(getScoreHistoryDesc({}), "");
  // The text shows the first number of each pair; 8 and 11 do not appear.
  EXPECT_EQ(getRobotChatDesc({{2, 8}, {1, 11}}), "[发你好: 2 : 1 ]");
  EXPECT_EQ(doublingTypeName(14), "ConsecutiveWinOverFour");
  EXPECT_EQ(doublingTypeName(15), "Invaild DoublingType");
  EXPECT_EQ(value_doubling[3], 8);
  EXPECT_EQ(phaseName(Phase_Correct), "Correct");
}

}  // namespace
}  // namespace baloot::gamelogic
