/*
 * Checks the play-out simulator on small fixed deals: which cards a seat is forced to play, how a
 * trick closes, which projects survive, how the deal is scored, and how claims are judged. The
 * tests build a scene with makeDeal or makePlayOutScene, often set seat fields by hand, call one
 * step and read the seats back. Chairs are 0 to 3, partners sit two apart, and play passes from a
 * chair to (chair + 3) % 4. Cards are suit * 8 + rank with suits D, C, H, S as 0 to 3. The
 * FixedRandom sources here have no queued draws, so a draw gives 0 and runs repeat.
 */
#include <numeric>

#include <gtest/gtest.h>

#include "servers/games/baloot/gamelogic/simulator.h"
#include "simfixture.h"

namespace baloot::gamelogic {
namespace {

using namespace testing;  // NOLINT: the fixture builders

// --- Forced over-trump cards -------------------------------------------------

struct ForcedCase {
  // Becomes part of the gtest test name, so it must be unique in the table and use only letters,
  // digits and underscores.
  const char* name;
  // The seat under test is not stored: toPlay derives it from the leader and the number of cards
  // in the trick.
  DealText deal;
  // Passed straight to getCanOutCards. When true the seat is free even though an opponent is
  // winning: the H9 deal that forces S7 and S10 forces nothing once this is set.
  bool friendCallBiggest;
  const char* expected;  // cards, empty for free
};

// gtest finds this by argument-dependent lookup when it prints a parameter, so it must stay in the
// namespace of ForcedCase. Without it a failure would show the struct as raw bytes.
void PrintTo(const ForcedCase& c, std::ostream* os) { *os << c.name; }

// The leading :: is required. Inside baloot::gamelogic a plain testing means the fixture
// namespace, not gtest.
class ForcedCards : public ::testing::TestWithParam<ForcedCase> {};

TEST_P(ForcedCards, AreTheCardsAboveTheWinningOpponent) {
  const ForcedCase& c = GetParam();
  FixedRandom random;
  simulatorScene sim = testing::makeDeal(c.deal, random);
  const std::int64_t chair = testing::toPlay(c.deal);
  sim.fakers[static_cast<std::size_t>(chair)].bigCards = cards("D7");  // stale list from an earlier turn
  // The call must come before the check below, because it is what clears the stale list. It hands
  // the forced cards back without storing them: bigCards ends empty even in the rows where cards
  // are forced.
  EXPECT_EQ(getCardsHex(sim.getCanOutCards(chair, c.friendCallBiggest)), getCardsHex(cards(c.expected)));
  EXPECT_TRUE(sim.fakers[static_cast<std::size_t>(chair)].bigCards.empty());
}

// In these rows the chair to play is 0. Example: leader 3 with "HA H7 S9" puts the cards on chairs
// 3, 2 and 1, and (3 + 3 * 3) % 4 = 0. Chair 1 is an opponent and its S9 is winning; trumps rank
// J, 9, A, 10, K, Q, 8, 7, so of S7, SA and SJ only the Jack is above it. An empty result means no
// restriction, not that the seat has no card to play.
const ForcedCase kForced[] = {
    {"TrumpLedOnlyHigherTrumps", {hokum(), {"S7 SJ", "S8", "", ""}, 1, "S9"}, false, "SJ"},
    {"VoidInSideSuitEveryTrump", {hokum(), {"D7 S7 S10", "", "", ""}, 1, "H9"}, false, "S7 S10"},
    {"VoidOverAnOpponentsRuffHigherTrumpsOnly", {hokum(), {"D7 S7 SA SJ", "", "", ""}, 3, "HA H7 S9"}, false, "SJ"},
    {"HoldingTheLedSuitOnlyFollows", {hokum(), {"H8 S7 SJ", "", "", ""}, 1, "H9"}, false, ""},
    {"PartnerWinningFree", {hokum(), {"D7 S7 S10", "", "", ""}, 2, "HA H7"}, false, ""},
    {"PartnerCalledBiggestFree", {hokum(), {"D7 S7 S10", "", "", ""}, 1, "H9"}, true, ""},
    {"SunNeverForces", {sun(), {"D7 S7 S10", "", "", ""}, 1, "H9"}, false, ""},
    {"NothingLedFree", {hokum(), {"D7 S7 S10", "", "", ""}, 0, ""}, false, ""},
    {"NoHigherTrumpFree", {hokum(), {"D7 S7 S8", "", "", ""}, 3, "HA H7 S9"}, false, ""},
};
// The lambda names each instance after its row, so a failing case can be run alone with a gtest
// filter.
INSTANTIATE_TEST_SUITE_P(Simulator, ForcedCards, ::testing::ValuesIn(kForced),
                         [](const auto& info) { return std::string(info.param.name); });

// Chair 0 leads, chair 3 ruffs (void in diamonds), chair 2 is void too and
// holds a higher trump.
TEST(ForcedCardsPlayOut, PartnersLedAceFreesTheThirdSeatEvenOverARuff) {
  FixedRandom random;
  simulatorScene sim = testing::makeDeal({hokum(), {"DA D7", "D8 D9", "S9 C9", "S8 C8"}, 0, ""}, random);
  // playOutCard returns the chair that plays next, here (0 + 3) % 4 = 3, and leaves that chair's
  // forced cards in its bigCards.
  EXPECT_EQ(sim.playOutCard(0, card("DA")), 3);
  EXPECT_EQ(sim.fakers[3].bigCards, cards("S8"));
  EXPECT_EQ(sim.playOutCard(3, card("S8")), 2);
  // Ruffing a diamond lead shows that chair 3 is out of diamonds, so its record for suit 0 drops
  // to 0.
  EXPECT_EQ(sim.fakers[3].cardTypesRecord[0], 0);
  // Chair 2 holds S9, which beats the S8 ruff, yet it is not forced because its partner led the
  // top diamond.
  EXPECT_TRUE(sim.fakers[2].bigCards.empty());
}

TEST(ForcedCardsPlayOut, PartnersLowLeadLeavesTheThirdSeatForced) {
  FixedRandom random;
  simulatorScene sim = testing::makeDeal({hokum(), {"DK D7", "D8 D9", "S9 C9", "S8 C8"}, 0, ""}, random);
  // The same seats as with the Ace, but D7 is not the highest diamond left. Chair 2 has no diamond
  // and an opponent's S8 is winning, so the S9 is forced.
  sim.playOutCard(0, card("D7"));
  sim.playOutCard(3, card("S8"));
  EXPECT_EQ(sim.fakers[2].bigCards, cards("S9"));
}

TEST(ForcedCardsPlayOut, UnplayedTopOfSuitAlsoFreesTheThirdSeat) {
  FixedRandom random;
  simulatorScene sim = testing::makeDeal({hokum(), {"DK D7", "D8 D9", "S9 C9", "S8 C8"}, 0, ""}, random);
  // The history has to be filled before the King is played, since it is what makes the King top:
  // side suits rank A, 10, K, and both cards above it are gone. The two hearts only complete a
  // trick of four.
  sim.gameOutCardHistory = cards("DA D10 H7 H8");  // the King is now the highest diamond left
  sim.playOutCard(0, card("DK"));
  sim.playOutCard(3, card("S8"));
  EXPECT_TRUE(sim.fakers[2].bigCards.empty());
}

TEST(ForcedCardsPlayOut, PlayedCardMustBeInTheHandAndBadChairsAreRefused) {
  FixedRandom random;
  simulatorScene sim = testing::makeDeal({hokum(), {"DA D7", "", "", ""}, 0, ""}, random);
  // Three refusals that return -1: a card the chair does not hold, a number past the deck (cards
  // run 0 to 31), and a chair outside 0 to 3.
  EXPECT_EQ(sim.playOutCard(0, card("SJ")), -1);
  EXPECT_EQ(sim.playOutCard(0, 40), -1);
  EXPECT_EQ(sim.playOutCard(7, card("DA")), -1);
  // A refused play leaves the hand whole. The hand was dealt as "DA D7" but is compared in
  // ascending card number, D7 = 0 before DA = 7.
  EXPECT_EQ(sim.fakers[0].handCards, cards("D7 DA"));
  EXPECT_TRUE(sim.getCanOutCards(-1, false).empty());
}

// --- Tricks, projects and the play-out score ------------------------------------

TEST(PlayOutTrick, CreditsTheWinnerSeatAloneAndRecordsChairOrder) {
  FixedRandom random;
  // Play order from leader 1 is chairs 1, 0, 3, 2, so chair 1 has SJ, chair 0 HA, chair 3 D10 and
  // chair 2 S9.
  simulatorScene sim = testing::makeDeal({hokum(), {"", "", "", ""}, 1, "SJ HA D10 S9"}, random);
  sim.fakers[2].bigCards = cards("D7");
  sim.endAOutCardRound(1);
  // Trump Jack 20, Ace 11, ten 10 and trump nine 14 make 55. They go to the winning seat only; its
  // partner, chair 3, stays at 0, so a team total has to add both seats.
  EXPECT_EQ(sim.fakers[1].winCardScore, 20 + 11 + 10 + 14);
  EXPECT_EQ(sim.fakers[3].winCardScore, 0);
  // History is appended by chair number 0 to 3, not in the order the cards were played.
  EXPECT_EQ(sim.gameOutCardHistory, cards("HA SJ S9 D10"));
  // Closing the trick also resets the table: no seat has a card out, forced lists are dropped and
  // no suit is led. The winner is kept in lastWinChair, which scoring later uses for the
  // last-trick points.
  EXPECT_EQ(sim.getRoundOutedPlayerCount(), 0);
  EXPECT_TRUE(sim.fakers[2].bigCards.empty());
  EXPECT_EQ(sim.roundType, CardType_Invalid);
  EXPECT_EQ(sim.lastWinChair, 1);
}

// Reduces a seat's projects to their types in stored order, so a comparison checks both which
// projects are left and how many.
std::vector<std::int64_t> projectTypes(const fakerInfo& f) {
  std::vector<std::int64_t> out;
  for (const auto& p : f.projects) out.push_back(p.Type);
  return out;
}

TEST(PlayOutProjects, LosingTeamOfTheComparisonDropsAllProjects) {
  FixedRandom random;
  // Buyer 0 holds a Sira; chair 1 a Fifty, chair 3 a Sira: the other team wins.
  simulatorScene sim = testing::makeDeal(
      {sun(), {"D7 D8 D9 CA", "H7 H8 H9 H10", "C7 S7", "S8 S9 S10 CK"}, 0, ""}, random);
  // The teams are compared by their best project. Chair 1's Fifty beats the buyer's Sira, and
  // chair 3 then keeps its Sira as well because the whole team wins.
  sim.calcProject();
  EXPECT_TRUE(sim.fakers[0].projects.empty());
  EXPECT_EQ(projectTypes(sim.fakers[1]), std::vector<std::int64_t>{PROJECT_FIFTY});
  EXPECT_EQ(projectTypes(sim.fakers[3]), std::vector<std::int64_t>{PROJECT_SIRA});
}

TEST(PlayOutProjects, BuyerNotBiggerLosesAndOneSidedKeepsAll) {
  FixedRandom random;
  // Both Siras start at a 7; the other team's hearts beat the buyer's diamonds by suit.
  simulatorScene tie = testing::makeDeal({sun(), {"D7 D8 D9", "H7 H8 H9", "", ""}, 0, ""}, random);
  tie.calcProject();
  EXPECT_TRUE(tie.fakers[0].projects.empty());
  EXPECT_EQ(projectTypes(tie.fakers[1]), std::vector<std::int64_t>{PROJECT_SIRA});

  simulatorScene oneSided = testing::makeDeal({sun(), {"D7 D8 D9", "", "C7 C8 C9", ""}, 0, ""}, random);
  // Chair 1 now buys and its team has no project, so there is nothing to compare and chairs 0 and
  // 2 both keep theirs.
  oneSided.buyChair = 1;
  oneSided.calcProject();
  EXPECT_EQ(projectTypes(oneSided.fakers[0]), std::vector<std::int64_t>{PROJECT_SIRA});
  EXPECT_EQ(projectTypes(oneSided.fakers[2]), std::vector<std::int64_t>{PROJECT_SIRA});
}

TEST(PlayOutProjects, FourAcesAndBalootInHokum) {
  FixedRandom random;
  simulatorScene sim = testing::makeDeal(
      {hokum(), {"DA CA HA SA", "SQ SK H7 H8 H9", "", ""}, 0, ""}, random);
  sim.calcProject();
  // Four Aces are a Hundred in Hokum, never a Four Hundred.
  EXPECT_EQ(projectTypes(sim.fakers[0]), std::vector<std::int64_t>{PROJECT_HUNDRED});
  // The Sira lost the comparison, the Baloot stays.
  ASSERT_EQ(projectTypes(sim.fakers[1]), std::vector<std::int64_t>{PROJECT_BALOOT});
  // The Baloot is the King and Queen of trumps. It is worth 20 and stays although chair 1's team
  // lost the comparison to the four Aces.
  EXPECT_EQ(sim.fakers[1].projects[0].Cards, cards("SQ SK"));
  EXPECT_EQ(sim.fakers[1].getProjectScore(), 20);

  simulatorScene inSun = testing::makeDeal({sun(), {"DA CA HA SA", "", "", ""}, 0, ""}, random);
  inSun.calcProject();
  EXPECT_EQ(projectTypes(inSun.fakers[0]), std::vector<std::int64_t>{PROJECT_FOURHUNDRED});
  EXPECT_EQ(inSun.fakers[0].getProjectScore(), 200);
}

TEST(PlayOutProjects, ACardCountsInOneProjectOnly) {
  FixedRandom random;
  // Seven spades in a row: one Hundred (five) and nothing from the two left.
  simulatorScene sim = testing::makeDeal({sun(), {"S7 S8 S9 S10 SJ SQ SK", "", "", ""}, 0, ""}, random);
  sim.calcProject();
  ASSERT_EQ(projectTypes(sim.fakers[0]), std::vector<std::int64_t>{PROJECT_HUNDRED});
  // The run is cut from the top: the Hundred takes 9 to King. S7 and S8 remain, too few for a
  // Sira, which needs three in a row.
  EXPECT_EQ(sim.fakers[0].projects[0].Cards, cards("S9 S10 SJ SQ SK"));
}

struct ScoreCase {
  const char* name;
  SimulatorContract contract;  // buyer is chair 0
  // The Hokum rows add up to 152 and the Sun row to 120; the last-trick 10 brings them to 162 and
  // 130. Keep these sums when adding a row, or the expected rounding no longer fits a real deal.
  std::array<std::int64_t, 4> tricks;  // each seat's trick points before the last-trick 10
  std::int64_t lastWinner;
  std::int64_t buyerProject;  // on chair 0
  // Seen from the buyer's side: its points minus the other side's, so a lost contract is negative.
  std::int64_t expected;
};

void PrintTo(const ScoreCase& c, std::ostream* os) { *os << c.name; }

class PlayOutScore : public ::testing::TestWithParam<ScoreCase> {};

TEST_P(PlayOutScore, FollowsTheDealScoring) {
  const ScoreCase& c = GetParam();
  FixedRandom random;
  // No hands are dealt, as no card is played. The trick totals, projects and last winner must all
  // be set before calcBuyWinScore runs.
  simulatorScene sim = makePlayOutScene(c.contract, {}, random);
  for (std::size_t i = 0; i < 4; ++i) sim.fakers[i].winCardScore = c.tricks[i];
  // The second field is the project's score, which is what counts towards the buyer's side; the
  // type is only a label for this case.
  if (c.buyerProject > 0) sim.fakers[0].projects.push_back(SingleProject{PROJECT_SIRA, c.buyerProject, {0}, 0});
  sim.lastWinChair = c.lastWinner;
  sim.calcBuyWinScore();
  EXPECT_EQ(sim.buyWinScore, c.expected);
}

// Works on its own copy of the contract and changes just the multiplier and the single-game flag.
SimulatorContract with(SimulatorContract c, std::int64_t times, bool bo1) {
  c.baseTimes = times;
  c.isBO1 = bo1;
  return c;
}

// Chair 0 buys, so chairs 0 and 2 are added against 1 and 3. HokumDoubledWinnerTakesAll: 90 + 0 +
// 10 = 100 against 50 + 12 = 62, so the buyer's side takes the full 162, which becomes 16 and then
// 32 with base times 2. With the single-game flag the result is a flat 152 either way, and the 81
// against 81 that holds in the first row counts as lost.
const ScoreCase kScores[] = {
    // 81 against 81: the buyer holds with base times 1 (8 - 8).
    {"HokumTieHolds", hokum(), {71, 40, 0, 41}, 0, 0, 0},
    // With base times 2 the tie fails: the others get both sides, 162 -> 16.
    {"HokumDoubledTieFails", with(hokum(), 2, false), {71, 40, 0, 41}, 0, 0, -32},
    // Failed buyer who took no trick himself: 162 + 90 = 252 -> 25.
    {"HokumFailedBuyerWithoutTricksGives90", hokum(), {0, 100, 40, 12}, 1, 0, -25},
    // 107 -> 11, 55 -> 5 (remainder 5 does not round up).
    {"HokumRoundsRemainderAboveFive", hokum(), {97, 30, 0, 25}, 0, 0, 6},
    // Both trick totals end in 6: the other side loses one (11 - (6 - 1)).
    {"HokumBothEndingInSix", hokum(), {96, 30, 0, 26}, 0, 0, 6},
    // Projects count for the buyer's side: 72 + 20 = 92 against 90 holds.
    {"HokumProjectsDecide", hokum(), {62, 80, 0, 10}, 0, 20, 0},
    // Sweep: the seat after the buyer took nothing: 162 + 90 -> 25, other 0.
    {"HokumSweep", hokum(), {152, 0, 0, 0}, 2, 0, 25},
    // Sun doubles: 75 -> 7 -> 14 (+1), 55 -> 5 -> 10 (+1).
    {"SunDoubledAndFives", sun(), {65, 30, 0, 25}, 0, 0, 4},
    {"HokumDoubledWinnerTakesAll", with(hokum(), 2, false), {90, 50, 0, 12}, 0, 0, 32},
    {"Bo1WinIs152", with(hokum(), 1, true), {90, 50, 0, 12}, 0, 0, 152},
    {"Bo1LossIsMinus152", with(hokum(), 1, true), {30, 100, 12, 10}, 1, 0, -152},
    {"Bo1TieIsALoss", with(hokum(), 1, true), {71, 40, 0, 41}, 0, 0, -152},
};
INSTANTIATE_TEST_SUITE_P(Simulator, PlayOutScore, ::testing::ValuesIn(kScores),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PlayOutScoreMargin, BuyerMustBeatHisPartnerBy40) {
  FixedRandom random;
  simulatorScene sim = makePlayOutScene(hokum(), {}, random);
  sim.fakers[0].winCardScore = 60;
  sim.fakers[2].winCardScore = 20;
  // The margin is inclusive: 60 - 20 = 40 passes, 60 - 21 = 39 does not.
  EXPECT_TRUE(sim.isWinScoreBigThanFriend());
  sim.fakers[2].winCardScore = 21;
  EXPECT_FALSE(sim.isWinScoreBigThanFriend());
}

TEST(PlayOut, StopsWithoutScoringWhenASeatHasNoCard) {
  FixedRandom random;
  simulatorScene sim = testing::makeDeal({sun(), {"DA D7", "D8 C7", "D9", "D10"}, 0, ""}, random);
  // A marker value. Finding 77 afterwards shows that the broken-off play-out never wrote a score.
  sim.buyWinScore = 77;
  sim.startSimulatorScene(0, false);
  // Chair 0 wins the first trick with its Ace, leads its last card, and
  // chair 3 has nothing left.
  EXPECT_EQ(sim.playOutCount(), 5);
  EXPECT_EQ(sim.buyWinScore, 77);
}

// --- Comparisons and fallback --------------------------------------------------

TEST(SimulatorCompare, TrumpInTheListBeatsAnySideCard) {
  FixedRandom random;
  simulatorScene sim = makePlayOutScene(hokum(), {}, random);
  // The second argument is the led suit, 2 for hearts. S7 is a trump and beats the heart Ace,
  // whereas the diamond Ace in the next check is off suit and cannot win.
  EXPECT_FALSE(sim.isBiggerThanAll(card("HA"), 2, cards("H7 S7")));
  EXPECT_TRUE(sim.isBiggerThanAll(card("HA"), 2, cards("H10 DA")));
  EXPECT_FALSE(sim.isBiggerThanAll(card("HA"), 2, cards("HA")));  // equal rank is not beaten
  // NO_CARD entries are skipped, so the list may include seats that have not played. The last
  // check uses 32, one past the deck, which is refused.
  EXPECT_TRUE(sim.isBiggerThanAll(card("S7"), 2, Cards{card("HA"), NO_CARD}));
  EXPECT_FALSE(sim.isBiggerThanAll(32, 2, cards("H7")));
}

struct WorstCase {
  const char* name;
  SimulatorContract contract;
  const char* hand;
  // Suit led, 0 to 3. The rows with 4 match no suit, so the seat has nothing to follow.
  std::int64_t roundType;
  const char* expected;
};
void PrintTo(const WorstCase& c, std::ostream* os) { *os << c.name; }
class WorstCard : public ::testing::TestWithParam<WorstCase> {};

TEST_P(WorstCard, IsTheFallbackOfTheSeat) {
  const WorstCase& c = GetParam();
  FixedRandom random;
  simulatorScene sim = makePlayOutScene(c.contract, {cards(c.hand), {}, {}, {}}, random);
  sim.roundType = c.roundType;
  EXPECT_EQ(getCardHex(sim.worstCard(0)), getCardHex(card(c.expected)));
}

// The seat follows suit if it can. Otherwise Hokum with trumps in hand gives up the shortest side
// suit, while Hokum without trumps and Sun use the longest suit. Example: "D10 DK H8 HQ SA SJ" has
// two diamonds and two hearts; the tie goes to the lower suit, and the King is the lowest there
// because the ten outranks it.
const WorstCase kWorst[] = {
    {"FollowsWithItsLowest", hokum(), "D7 H9 HK S7", 2, "H9"},
    {"HokumShortestSideSuitNeverTrump", hokum(), "D10 DK H8 HQ SA SJ", 4, "DK"},
    {"HokumWithoutTrumpLongestSide", hokum(), "D7 H8 HQ HK", 4, "H8"},
    {"HokumOnlyTrumpsFirstCard", hokum(), "S7 SJ", 1, "S7"},
    {"SunLongestSuit", sun(), "D7 D8 H7 H8 H9", 4, "H7"},
    {"SunLongestTieLowerSuit", sun(), "C7 C8 H7 H8", 4, "C7"},
    {"SunDiamondsLongest", sun(), "D7 D8 D9 H7 H8", 1, "D7"},
    {"OneCard", sun(), "HA", 0, "HA"},
};
INSTANTIATE_TEST_SUITE_P(Simulator, WorstCard, ::testing::ValuesIn(kWorst),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SimulatorCompare, WorstCardOfAnEmptyHandIsNoCard) {
  FixedRandom random;
  simulatorScene sim = makePlayOutScene(sun(), {}, random);
  EXPECT_EQ(sim.worstCard(0), NO_CARD);
  EXPECT_EQ(sim.worstCard(4), NO_CARD);
}

TEST(SimulatorCompare, RichestAndPoorestCards) {
  FixedRandom random;
  simulatorScene h = makePlayOutScene(hokum(), {}, random);
  // With false, top cards are passed over: DA and SJ are left out and the ten is taken. With true
  // they compete too, and the trump Jack at 20 beats the Ace at 11.
  EXPECT_EQ(h.getMaxValueCardInCards(cards("DA D10 SJ"), false), card("D10"));
  EXPECT_EQ(h.getMaxValueCardInCards(cards("DA D10 SJ"), true), card("SJ"));
  EXPECT_EQ(h.getMaxValueCardInCards(cards("DA SJ"), false), card("SJ"));  // only top cards: the richest of all
  EXPECT_EQ(h.getMaxValueCardInCards(cards("DK HK"), false), card("DK"));  // first of equals
  EXPECT_EQ(h.getMaxValueCardInCards({}, true), NO_CARD);
  // D7 and H8 are both worth nothing, and the first one listed is taken. S9 is the dearest here
  // because it is a trump.
  EXPECT_EQ(h.getMinValueCardInCards(cards("S9 DQ D7 H8")), card("D7"));
  EXPECT_EQ(h.getMinValueCardInCards({}), NO_CARD);
}

struct MiniCase {
  const char* name;
  std::array<const char*, 4> hands;
  const char* pair;
  bool expected;
};
void PrintTo(const MiniCase& c, std::ostream* os) { *os << c.name; }
class MiniLead : public ::testing::TestWithParam<MiniCase> {};

TEST_P(MiniLead, GuardsATenAgainstAceAndRicherCard) {
  const MiniCase& c = GetParam();
  FixedRandom random;
  std::array<Cards, 4> hands;
  for (std::size_t i = 0; i < 4; ++i) hands[i] = cards(c.hands[i]);
  simulatorScene sim = makePlayOutScene(sun(), hands, random);
  // Chair 0 is about to lead, so its opponents are chairs 1 and 3.
  EXPECT_EQ(sim.canOutMiniCardWhileFirstOut(cards(c.pair), 0), c.expected);
}

// The answer is false only for a ten with one smaller card when the opponents together hold the
// Ace and another card richer than the small one. The Ace does not fill both roles: against HA and
// H9, the pair H10 HK is still allowed because the nine is worth less than the King.
const MiniCase kMini[] = {
    {"AceAndRicherWithOneOpponent", {"H10 H7", "HA HK", "", ""}, "H10 H7", false},
    {"AceAndRicherSplitOverBothOpponents", {"H10 H7", "HA", "", "HQ"}, "H7 H10", false},
    {"NoAce", {"H10 H7", "HK HQ", "", ""}, "H10 H7", true},
    {"AceWithThePartner", {"H10 H7", "HK", "HA", ""}, "H10 H7", true},
    {"NothingRicherThanTheSmallCard", {"H10 HK", "HA H9", "", ""}, "H10 HK", true},
    {"NoTen", {"H9 H7", "HA HK", "", ""}, "H9 H7", true},
    {"NotTwoCards", {"H10 H7 H8", "HA HK", "", ""}, "H10 H7 H8", true},
};
INSTANTIATE_TEST_SUITE_P(Simulator, MiniLead, ::testing::ValuesIn(kMini),
                         [](const auto& info) { return std::string(info.param.name); });

// --- Sawa and correction judgements ------------------------------------------------

TEST(SawaJudgement, AClaimFailsWhenAnyOtherHandBeatsACard) {
  FixedRandom random;
  simulatorScene sim = testing::makeDeal({hokum(), {"SJ HA", "H7 D7", "HK C7", "D8 C8"}, 0, ""}, random);
  EXPECT_FALSE(sim.haveWrongAction(Correct_Sawa, 0));
  // The claim is judged on the hands as they stand at the call, so replacing a hand is enough to
  // change the answer.
  sim.fakers[3].handCards = cards("D8 S7");  // a trump beats the heart Ace
  EXPECT_TRUE(sim.haveWrongAction(Correct_Sawa, 0));
  sim.fakers[3].handCards = cards("D8 C8");
  sim.fakers[2].handCards = cards("HK S9");  // the partner's trump does not beat the Jack but beats the Ace
  EXPECT_TRUE(sim.haveWrongAction(Correct_Sawa, 0));
  EXPECT_FALSE(sim.haveWrongAction(Correct_Sawa, 4));  // nobody claimed
}

TEST(SawaJudgement, SawaCorrectionNeedsOneClaimerCardAndAHigherOneElsewhere) {
  FixedRandom random;
  simulatorScene sim = testing::makeDeal({hokum(), {"SJ HK", "H7 HA", "D7 C7", "D8 C8"}, 0, ""}, random);
  // The two cards may come in either order. One must be in the claimer's hand, and the other must
  // beat it from another seat: chair 1's HA over chair 0's HK.
  EXPECT_TRUE(sim.checkWrongActionInSawa(0, cards("HK HA")));
  EXPECT_TRUE(sim.checkWrongActionInSawa(0, cards("HA HK")));
  EXPECT_FALSE(sim.checkWrongActionInSawa(0, cards("HK H7")));  // lower card
  EXPECT_FALSE(sim.checkWrongActionInSawa(0, cards("HK SJ")));  // both the claimer's
  EXPECT_FALSE(sim.checkWrongActionInSawa(0, cards("D7 HA")));  // neither is the claimer's
  EXPECT_FALSE(sim.checkWrongActionInSawa(0, cards("HK CA")));  // nobody holds it
  EXPECT_FALSE(sim.checkWrongActionInSawa(4, cards("HK HA")));
}

// Chair 1 played the heart 7 where the heart King was due (same-suit rule).
simulatorScene withBreach(RandomSource& random) {
  simulatorScene sim = makePlayOutScene(hokum(), {}, random);
  sim.fakers[0].correctionList.push_back(correction{-1, CorrectType_Invaild, {}});
  // Entries with card -1 record plays without a breach. Chair 1 has one before its breach, so the
  // search has to go past the first entry.
  sim.fakers[1].correctionList.push_back(correction{-1, CorrectType_Invaild, {}});
  // The fields are the card played, the rule broken and the cards that were due; a claim may name
  // any one of the due cards.
  sim.fakers[1].correctionList.push_back(correction{card("H7"), CorrectType_SameType, cards("HK HQ")});
  return sim;
}

TEST(CorrectionJudgement, NormalClaimIsRightAgainstTheOtherTeamOnly) {
  FixedRandom random;
  simulatorScene sim = withBreach(random);
  EXPECT_TRUE(sim.haveWrongAction(Correct_Normal, 4));
  EXPECT_TRUE(sim.checkWrongActionInNormal(0, CorrectType_SameType, cards("H7 HK")));
  // Chair 2 is chair 0's partner and may claim against chair 1 too, with another due card and the
  // cards in reverse order.
  EXPECT_TRUE(sim.checkWrongActionInNormal(2, CorrectType_SameType, cards("HQ H7")));
  EXPECT_FALSE(sim.checkWrongActionInNormal(3, CorrectType_SameType, cards("H7 HK")));  // own team
  EXPECT_FALSE(sim.checkWrongActionInNormal(0, CorrectType_TrumpCard, cards("H7 HK")));  // other rule
  EXPECT_FALSE(sim.checkWrongActionInNormal(0, CorrectType_SameType, cards("H7 HA")));  // not a due card
  EXPECT_FALSE(sim.checkWrongActionInNormal(0, CorrectType_SameType, cards("H8 HK")));  // not the card played
}

TEST(CorrectionJudgement, CleanDealHasNothingToFind) {
  FixedRandom random;
  simulatorScene sim = makePlayOutScene(hokum(), {}, random);
  sim.fakers[2].correctionList.push_back(correction{-1, CorrectType_Invaild, {}});
  // An entry is present but it records no breach, so a filled list alone must not count as a
  // finding.
  EXPECT_FALSE(sim.haveWrongAction(Correct_Normal, 4));
  EXPECT_FALSE(sim.checkWrongActionInNormal(0, CorrectType_SameType, cards("H7 HK")));
}

TEST(CorrectionJudgement, CardsOutsideTheDeckAreRefusedBeforeAnyLookup) {
  FixedRandom random;
  simulatorScene sim = withBreach(random);
  // These hands make HK against HA a valid Sawa claim, as the last check shows. The refusals in
  // the loop therefore come from the card numbers and not from an empty scene.
  sim.fakers[0].handCards = cards("HK");
  sim.fakers[1].handCards = cards("HA");
  // Covers one past the deck, negative and far too large values, each paired with a card that
  // would otherwise match the breach or the claimer's hand.
  const Cards bad[] = {{card("H7"), 32}, {card("H7"), -1}, {card("H7"), 1000000}, {card("HK"), 99}};
  for (const Cards& claim : bad) {
    EXPECT_FALSE(sim.checkWrongActionInNormal(0, CorrectType_SameType, claim));
    EXPECT_FALSE(sim.checkWrongActionInSawa(0, claim));
  }
  EXPECT_FALSE(sim.checkWrongActionInNormal(9, CorrectType_SameType, cards("H7 HK")));
  EXPECT_TRUE(sim.checkWrongActionInSawa(0, cards("HK HA")));
}

TEST(FakerInfo, SmallOperations) {
  fakerInfo f;
  f.handCards = cards("D7 SQ SK");
  f.initCardTypesReccord();
  // The record starts at 1 for each suit whatever the hand holds; there is no club or heart here.
  // It means "not yet known to be void".
  EXPECT_EQ(f.cardTypesRecord, (std::array<std::int64_t, 4>{1, 1, 1, 1}));
  f.updataACardTypeToNotExist(2);
  // Suit 4 is outside the record and is ignored, so only hearts changes.
  f.updataACardTypeToNotExist(4);
  EXPECT_EQ(f.cardTypesRecord, (std::array<std::int64_t, 4>{1, 1, 0, 1}));
  EXPECT_TRUE(f.haveBaloot(3));
  EXPECT_FALSE(f.haveBaloot(4));
  EXPECT_FALSE(f.removeCard(card("HA")));
  // A removal does more than shorten the hand: the card becomes currentCard and joins the seat's
  // played cards. Without the Queen the Baloot is no longer found in the hand.
  EXPECT_TRUE(f.removeCard(card("SQ")));
  EXPECT_EQ(f.handCards, cards("D7 SK"));
  EXPECT_EQ(f.currentCard, card("SQ"));
  EXPECT_TRUE(f.isExistTheCardInOutedCards(card("SQ")));
  EXPECT_FALSE(f.haveBaloot(3));
  EXPECT_FALSE(f.isExistTheCardTypeInHand(1));
  f.initBigCards(cards("D7"));
  EXPECT_TRUE(f.isOutBigCards(card("D7")));
  f.initData();
  EXPECT_TRUE(f.handCards.empty());
  EXPECT_EQ(f.currentCard, NO_CARD);
  EXPECT_EQ(f.actionProb, 100);
}

}  // namespace
}  // namespace baloot::gamelogic
