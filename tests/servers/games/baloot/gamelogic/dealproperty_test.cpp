#include <gtest/gtest.h>

#include <numeric>

#include "dealdriver.h"

namespace baloot::gamelogic {
namespace {

// Random legal deals always play out to a score: every card is legal, every
// card is played once, and the score adds up.
TEST(DealProperty, RandomLegalDealsAlwaysScore) {
  SeededRandom random(20261217);
  dealdriver::DealDriver driver(random);
  driver.checkHandBits = true;
  int played = 0;
  std::array<int, 3> contracts{};
  for (int i = 0; i < 3000; ++i) {
    if (!driver.playDeal()) continue;
    ++played;
    const GameScene& s = driver.scene;
    ++contracts[static_cast<std::size_t>(s.FinalClub)];
    SCOPED_TRACE(testing::Message() << "deal " << i << " contract " << s.FinalClub << " buyer " << s.BuyChair);
    ASSERT_EQ(s.Phase, Phase_GameEnd);
    ASSERT_EQ(s.GameOutCardHistory.size(), 32u);
    std::vector<std::int64_t> seen = s.GameOutCardHistory;
    std::sort(seen.begin(), seen.end());
    std::vector<std::int64_t> deck(32);
    std::iota(deck.begin(), deck.end(), 0);
    ASSERT_EQ(seen, deck);

    const std::int64_t buyer = s.BuyChair, other = (s.BuyChair + 1) % 4;
    const auto& b = s.Players[static_cast<std::size_t>(buyer)];
    const auto& o = s.Players[static_cast<std::size_t>(other)];
    const std::int64_t cardTotal = s.FinalClub == Suit_Hokum ? HOKUM_TOTAL_SCORE : SUN_TOTAL_SCORE;
    ASSERT_EQ(b.WinCardScore + o.WinCardScore, cardTotal);
    std::int64_t projects = 0, tricks = 0;
    for (const auto& p : s.Players) {
      EXPECT_TRUE(p.HandCards.empty());
      tricks += p.WinCardNumber;
      for (const auto& pr : p.Projects) projects += pr.Score;
    }
    ASSERT_EQ(tricks, 32);
    ASSERT_EQ(b.TotalChangeScore + o.TotalChangeScore, cardTotal + LAST_WIN_SCORE + projects);
    EXPECT_GE(b.FinalCalcScore, 0);
    EXPECT_GE(o.FinalCalcScore, 0);
    EXPECT_GT(b.FinalCalcScore + o.FinalCalcScore, 0);
    // A doubled deal goes wholly to one side.
    EXPECT_TRUE(s.BaseTimes == 1 || b.FinalCalcScore == 0 || o.FinalCalcScore == 0);
    EXPECT_EQ(s.Players[static_cast<std::size_t>((buyer + 2) % 4)].FinalCalcScore, b.FinalCalcScore);
  }
  EXPECT_GT(played, 1000);
  for (int n : contracts) EXPECT_GT(n, 20);  // Hokum, Sun and Ashkal all played
  EXPECT_GT(driver.forcedTurns, 100);
  EXPECT_EQ(driver.illegalPlays, 0);
  EXPECT_EQ(driver.stuckTurns, 0);
  // Each hand's bits matched its list after every change of every deal.
  EXPECT_GT(driver.handsChecked, 3000 * 4 * 2);
  EXPECT_EQ(driver.handBitsMismatches, 0);
  EXPECT_EQ(driver.handsOutOfOrder, 0);
}

}  // namespace
}  // namespace baloot::gamelogic
