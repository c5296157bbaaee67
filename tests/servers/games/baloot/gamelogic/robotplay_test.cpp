/*
 * Checks which card the robot strategy picks in small hand-built positions, and what some of its
 * helpers return. Table rows describe a deal as text with the expected card, and one parameterized
 * test turns each row into a scene, applies the row's hook, fills in the forced cards and asks for
 * the best card. Random choices are scripted per row, so a result depends on the position and the
 * listed draws alone. The plain tests at the end build scenes the same way but call the helpers
 * directly, changing the scene between checks.
 */
#include <functional>

#include <gtest/gtest.h>

#include "servers/games/baloot/gamelogic/simulator.h"
#include "simfixture.h"

namespace baloot::gamelogic {
namespace {

using namespace testing;  // NOLINT: the fixture builders

// The deal lists the contract, the hands by chair, the leader and the cards already on the trick,
// which are not repeated in the hands. Turns run downwards: leader 3 with three cards means chairs
// 3, 2 and 1 have played and chair 0 chooses. Every row below is built so that chair 0 chooses,
// with chair 2 as partner and chairs 1 and 3 as enemies.
struct PlayCase {
  const char* name;
  DealText deal;
  const char* expected;
  std::deque<std::int64_t> draws = {};
  bool quick = false;
  std::function<void(simulatorScene&)> setup = nullptr;
};

// GoogleTest finds this by its name and signature and prints the row's name in place of the raw
// bytes of the struct.
void PrintTo(const PlayCase& c, std::ostream* os) { *os << c.name; }

class RobotPlay : public ::testing::TestWithParam<PlayCase> {};

// The seat to play gets its forced cards as the table would give them.
TEST_P(RobotPlay, ChoosesTheRuleCard) {
  const PlayCase& c = GetParam();
  FixedRandom random(c.draws);
  simulatorScene sim = testing::makeDeal(c.deal, random);
  // The hook runs before the forced cards are worked out, so both they and the choice see the
  // changed scene.
  if (c.setup) c.setup(sim);
  const std::int64_t chair = testing::toPlay(c.deal);
  sim.fakers[static_cast<std::size_t>(chair)].bigCards = sim.getCanOutCards(chair, false);
  EXPECT_EQ(getCardHex(sim.getBestOutCard(chair, c.quick)), getCardHex(card(c.expected)));
}

// Replaces chair 2's list of played cards, and touches neither the hands nor the common history.
void partnerPlayed(simulatorScene& sim, const char* text) { sim.fakers[2].outedCards = cards(text); }

// Three rows share the hands with CK and HK. With no history a draw of 1 gives HK; once the
// partner has played CA the same draw gives CK, and after C10 a draw of 0 gives HK, so the
// partner's card outweighs the draw.
const PlayCase kSunCases[] = {
    {"SunLeadsItsOnlyMaster", {sun(), {"CA D7 H8", "C10 D8 H9", "CK DJ HJ", "CQ DQ HQ"}, 0, ""}, "CA"},
    {"SunLeadsMasterWherePartnerPlayedAce",
     {sun(), {"CK HK S7", "C7 H7 S8", "C8 H8 S9", "C9 H9 SJ"}, 0, ""},
     "CK",
     {1},
     false,
     [](simulatorScene& s) { partnerPlayed(s, "CA"); }},
    {"SunLeadsMasterWherePartnerPlayedTenLast",
     {sun(), {"CK HK S7", "C7 H7 S8", "C8 H8 S9", "C9 H9 SJ"}, 0, ""},
     "HK",
     {0},
     false,
     [](simulatorScene& s) { partnerPlayed(s, "C10"); }},
    {"SunDrawsAmongMastersOfEqualPriority",
     {sun(), {"CK HK S7", "C7 H7 S8", "C8 H8 S9", "C9 H9 SJ"}, 0, ""},
     "HK",
     {1}},
    {"SunLeadsLowCardInPartnersMasterSuit", {sun(), {"D7 C9 C10", "DA C8 H7", "D9 CA H8", "DK CK H9"}, 0, ""}, "C9"},
    {"SunKeepsGuardedTenFromLead",
     {sun(), {"D7 D10 S8 S9", "DA SA HA", "DQ SQ H9", "DK SK H8"}, 0, ""},
     "S8"},
    {"SunSecondKingBeatenByNextAcePlaysSmallest",
     {sun(), {"C8 H7 HK", "C7 D7", "H8 CJ", "HA C9"}, 1, "HQ"},
     "H7"},
    {"SunSecondKingWinsWhenNextCannotBeat", {sun(), {"C8 H7 HK", "HA D7", "H8 CJ", "H9 C9"}, 1, "HQ"}, "HK"},
    {"SunLastPartnerWinsThrowsRichestNonMasterOfLedSuit",
     {sun(), {"H7 S7 SQ S10", "SK C7", "H8 C8", "H9 C9"}, 3, "S9 SA S8"},
     "SQ"},
    {"SunLastPartnerWinsVoidThrowsRichestNonMaster",
     {sun(), {"CK C9 H10 HA", "CA D7", "H8 D8", "HK D9"}, 3, "S9 SA S8"},
     "CK"},
    {"SunThirdPartnerHoldsTrickPlaysSmallest", {sun(), {"C7 H8 H10", "C8", "C9", "H9 CQ"}, 2, "HA H7"}, "H8"},
    {"SunThirdPartnerBeatenWinsItself", {sun(), {"C7 H8 HA", "C8", "C9", "H10 CQ"}, 2, "HK H7"}, "HA"},
};
// The row name becomes part of the test name, so it must be unique within its table and hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Sun, RobotPlay, ::testing::ValuesIn(kSunCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Puts chair 0 in a state where isNeedConsecutiveWin holds, as long as the other team is not
// ahead.
void needsConsecutiveWin(simulatorScene& s) {
  s.fakers[0].consecutiveWinCardCount = 4;
  s.fakers[0].winCardScore = 90;
}

// Spades are trump in these rows. Several come in pairs that differ in one hand: when chair 1 or 3
// holds a single diamond beside a trump, it could ruff the next diamond, so DA goes first; with
// two diamonds there, D10 or DK is played instead.
const PlayCase kHokumCases[] = {
    {"HokumLeadsTopTrumpWhileOthersHoldTrump",
     {hokum(), {"D7 H8 SJ", "D8 H9 S9", "DA CQ S7", "C7 DK HK"}, 0, ""},
     "SJ"},
    {"HokumNoTopTrumpLeadWhenEnemiesShowedVoid",
     {hokum(), {"D7 H8 SJ", "C8 D8 H9", "S7 DA CQ", "C7 DK HK"}, 0, ""},
     "D7",
     {},
     false,
     [](simulatorScene& s) {
       // Index 3 is spades, and 0 marks the suit as one the seat no longer has. With both enemies
       // out of trump, SJ would only draw the partner's S7.
       s.fakers[1].cardTypesRecord[3] = 0;
       s.fakers[3].cardTypesRecord[3] = 0;
     }},
    {"HokumClosedLeadsSideCardNotTrump",
     {hokum(testing::kSpades, true), {"D7 H8 S9 SJ", "D8 H9 SA", "DQ HQ S7", "DK HK S8"}, 0, ""},
     "D7"},
    {"HokumLeadsRichestMasterWhenEnemyCanRuff",
     {hokum(), {"D10 DA H7 S7", "D9 H8 S8", "C7 C8 C9", "DK DQ HK"}, 0, ""},
     "DA",
     {0, 0}},
    {"HokumDrawsMasterWhenSuitIsSafe",
     {hokum(), {"D10 DA H7 S7", "D9 D8 S8", "C7 C8 C9", "DK DQ HK"}, 0, ""},
     "D10",
     {0, 0}},
    {"HokumLeadsSuitThePartnerRuffsSafely",
     {hokum(), {"C7 C8 D7 H7", "CA D8 H8 S7", "D9 DQ H9 SJ", "CK DA HA S8"}, 0, ""},
     "C7"},
    {"HokumLeadsLowTrumpTowardsPartnersTopTrump",
     {hokum(), {"D7 H7 S7", "DA HA S8", "D8 H8 SJ", "DK HK S9"}, 0, ""},
     "S7"},
    {"HokumThirdGivesPointsToPartnersSafeTrick",
     {hokum(), {"C7 D8 D10", "C8 S7", "H7 H8", "C9 H9 DK"}, 2, "DA D7"},
     "D10"},
    {"HokumSecondLeavesTrickToPartnersMaster",
     {hokum(), {"D8 S10 SA", "D7 C7", "HA D9 C8", "HK SJ C9"}, 1, "H7"},
     "S10"},
    {"HokumSecondTakesWithRichestMasterUnderRuffThreat",
     {hokum(), {"C8 DK DA", "C7 D8", "H7 H8 H9", "C9 D9 S7"}, 1, "D7"},
     "DA"},
    {"HokumSecondTakesWithFirstMasterWithoutThreat",
     {hokum(), {"C8 DK DA", "C7 D8", "H7 H8 H9", "D9 DJ S7"}, 1, "D7"},
     "DK"},
    {"HokumLastPartnerWinsGivesRichestNonMaster",
     {hokum(), {"C7 D8 DQ DA", "DK S7", "H7 H8", "DJ H9"}, 3, "D7 D10 D9"},
     "DQ"},
    {"HokumLastPartnerWinsVoidDiscardsRichestNonMasterNonAce",
     {hokum(), {"CA CK H10 S7", "DK HA C8", "H7 H8", "DJ C9 S8"}, 3, "D7 D10 D9"},
     "H10"},
    {"HokumLastRuffsWithTrumpThatIsNotMaster",
     {hokum(), {"D7 S7 SJ", "C7 S9", "C8 D8", "C9 D9"}, 3, "HK H8 HA"},
     "S7"},
    {"HokumLastTwoKeepsTopTrump", {hokum(), {"HA SJ", "H7 S9", "D7 D8", "H8 S8"}, 0, ""}, "HA"},
    {"HokumLastTwoQuickKeepsTopTrumpWhenSideCardWins",
     {hokum(), {"HA SJ", "H7 S9", "D7 D8", "H8 S8"}, 0, ""},
     "HA",
     {},
     true},
    {"HokumLastTwoQuickTakesTrumpWhenStreakNeedsTheTrick",
     {hokum(), {"HA SJ", "H7 S9", "D7 D8", "D9 S8"}, 0, ""},
     "SJ",
     {},
     true,
     needsConsecutiveWin},
    {"HokumLastTwoQuickGivesSideCardWithoutStreak",
     {hokum(), {"HA SJ", "H7 S9", "D7 D8", "D9 S8"}, 0, ""},
     "HA",
     {},
     true,
     [](simulatorScene& s) {
       // The shared set-up must come first, since it would write the streak back to 4. With 3 the
       // choice turns from SJ in the row above to HA.
       needsConsecutiveWin(s);
       s.fakers[0].consecutiveWinCardCount = 3;
     }},
};
INSTANTIATE_TEST_SUITE_P(Hokum, RobotPlay, ::testing::ValuesIn(kHokumCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(RobotPlayLastTwo, OneForcedCardSkipsTheRule) {
  FixedRandom random;
  const DealText deal{hokum(), {"S7 SJ", "S9", "D7 D8", "S10 D9"}, 1, "S8"};
  simulatorScene sim = testing::makeDeal(deal, random);
  sim.fakers[0].bigCards = sim.getCanOutCards(0, false);
  // S8 is led and only SJ beats it, so one card is forced. Asserting this first ties the NO_CARD
  // below to the forced card.
  ASSERT_EQ(sim.fakers[0].bigCards, cards("SJ"));
  EXPECT_EQ(sim.getOutCardWhileLastCardIsBiggest(0, false), NO_CARD);
  // Without clearing the forced card, the next check would give NO_CARD for the old reason and
  // prove nothing about the top trump.
  sim.fakers[0].bigCards.clear();
  sim.fakers[3].handCards = cards("S10 SJ");  // no longer the top trump
  EXPECT_EQ(sim.getOutCardWhileLastCardIsBiggest(0, false), NO_CARD);
}

// The cards are those of the Hokum last-two rows, so only the contract differs. Chairs 4 and -1
// lie outside fakers and must give NO_CARD.
TEST(RobotPlayLastTwo, SunAndBadChairsGiveNoCard) {
  FixedRandom random;
  simulatorScene sim = testing::makeDeal({sun(), {"HA SJ", "H7 S9", "D7 D8", "H8 S8"}, 0, ""}, random);
  EXPECT_EQ(sim.getOutCardWhileLastCardIsBiggest(0, false), NO_CARD);
  EXPECT_EQ(sim.getBestOutCard(4, false), NO_CARD);
  EXPECT_EQ(sim.getBestOutCard(-1, true), NO_CARD);
}

TEST(RobotPlayHelpers, CardsExceptMastersKeepOrder) {
  EXPECT_EQ(simulatorScene::getCardsExpectMaxCardsInBigCards(cards("D7 SA H9 C8"), cards("SA C8")), cards("D7 H9"));
  EXPECT_TRUE(simulatorScene::getCardsExpectMaxCardsInBigCards(cards("D7"), cards("D7")).empty());
}

// The first argument is the led suit, here diamonds, and the second the chair. Chair 0 can follow
// and gives D10, which ranks above DK; chair 1 has no diamond and gives its trump SJ; chair 2 has
// neither and gives its first card; chair 3 is empty.
TEST(RobotPlayHelpers, MaxCanOutCardInHokumFallsBackToTrumpThenFirstCard) {
  FixedRandom random;
  simulatorScene sim = testing::makeDeal({hokum(), {"D7 D10 DK", "C7 S8 SJ", "C8 H9", ""}, 0, ""}, random);
  EXPECT_EQ(sim.getMaxCanOutCardInHokum(0, 0), card("D10"));
  EXPECT_EQ(sim.getMaxCanOutCardInHokum(0, 1), card("SJ"));
  EXPECT_EQ(sim.getMaxCanOutCardInHokum(0, 2), card("C8"));
  EXPECT_EQ(sim.getMaxCanOutCardInHokum(0, 3), NO_CARD);
}

TEST(RobotPlayHelpers, ConsecutiveWinNeedsStreakScoreAndLead) {
  FixedRandom random;
  simulatorScene sim = testing::makeDeal({hokum(), {"D7", "D8", "D9", "D10"}, 0, ""}, random);
  needsConsecutiveWin(sim);
  EXPECT_TRUE(sim.isNeedConsecutiveWin(0));
  // Chair 1 now has 100 points against 90, so the streak alone is not enough.
  sim.fakers[1].winCardScore = 100;  // the other team is ahead
  EXPECT_FALSE(sim.isNeedConsecutiveWin(0));
  // Project points of the partner count for the team: 90 + 20 = 110 passes 100 again.
  sim.fakers[2].projects.push_back(SingleProject{PROJECT_SIRA, 20, cards("H7 H8 H9"), 0});
  EXPECT_TRUE(sim.isNeedConsecutiveWin(0));
  // 81 + 20 = 101 would still be ahead, so the refusal shows that the seat's own card points must
  // also be high enough.
  sim.fakers[0].winCardScore = 81;
  EXPECT_FALSE(sim.isNeedConsecutiveWin(0));
}

}  // namespace
}  // namespace baloot::gamelogic
