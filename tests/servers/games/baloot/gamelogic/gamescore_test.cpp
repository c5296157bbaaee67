/*
 * Checks how a GameScene settles deals and matches, by setting its fields by hand and calling one
 * step at a time. The scoring tests build a deal that is over except for the settlement, call
 * gameEnd and read the scores left on the chairs. The match tests ask isGameFinish and nextGame
 * whether another deal follows, and getWinner and getTotalBet who takes the pot and how large it
 * is. The trick tests close a trick with endAOutCardRound and then open the next with
 * newOutCardRound, which needs the RoundWinner left by the first call.
 */
#include <gtest/gtest.h>

#include "servers/games/baloot/gamelogic/gamescene.h"

namespace baloot::gamelogic {
namespace {

// A finished deal bought by chair 0 (side 0/2 against 1/3).
struct Deal {
  const char* name;
  std::int64_t contract;
  // In the cases below these add up to 152 in Hokum and 120 in Sun, because gameEnd itself adds
  // the last trick's 10: 81 and 71 become 91 and 71, 162 in all.
  std::int64_t buyCards, otherCards;  // card points before the last trick
  bool buyerTookLast;
  std::int64_t buyProjects, otherProjects;
  // 1 is an undoubled deal. Above 1 the winning side takes all the points, times this number.
  std::int64_t baseTimes;
  bool coffee, correctEnd;
  std::int64_t finalBuy, finalOther;
};

// Sets up a played-out deal without playing a card. The name and the two expected scores are not
// read here, so tests that check other results can pass zeros for the scores. The deal's fields
// are written after initData and gameInit, so neither call can overwrite them.
GameScene finished(const Deal& d) {
  GameScene s;
  s.initData(1, 152, 0);
  s.Banker = 1;
  s.gameInit(0);
  s.Phase = Phase_Play;
  s.BuyChair = 0;
  s.FinalClub = d.contract;
  // Hokum alone has a trump suit; Sun and Ashkal deals carry CardType_Invalid.
  s.TrumpType = d.contract == Suit_Hokum ? CardType_Spade : CardType_Invalid;
  s.BaseTimes = d.baseTimes;
  s.IsBO1 = d.coffee;
  s.isCorrectEnd = d.correctEnd;
  // The last trick goes to the buyer's partner or to chair 3, so its 10 points must be credited by
  // side and not just to the buyer's own chair.
  s.LastWinChair = d.buyerTookLast ? 2 : 3;
  for (std::int64_t c = 0; c < 4; ++c) {
    s.Players[static_cast<std::size_t>(c)].IsValid = true;
    // Both partners carry the whole side's points, not a half each, which is also how
    // endAOutCardRound leaves them.
    s.Players[static_cast<std::size_t>(c)].WinCardScore = c % 2 == 0 ? d.buyCards : d.otherCards;
  }
  // A project lies with one chair but counts for its side: chair 2 shares in chair 0's, and chair
  // 1 in chair 3's.
  if (d.buyProjects > 0) s.Players[0].Projects = {SingleProject{PROJECT_FIFTY, d.buyProjects, {0, 1, 2, 3}, 50}};
  if (d.otherProjects > 0) s.Players[3].Projects = {SingleProject{PROJECT_SIRA, d.otherProjects, {8, 9, 10}, 20}};
  return s;
}

// Covers the conversion from card points to deal scores. Hokum divides by 10 with a 5 going down
// (85 gives 8, 86 gives 9); Sun divides by 5, so 65 gives 13 and a full 130 gives 26.
TEST(DealScore, WorkedCases) {
  const std::int64_t H = Suit_Hokum, Sun = Suit_Sun;
  // A buyer who fails loses everything: 40+10 and a project of 20 make 70 against 112, so the
  // other side gets 16 for the deal and 2 for the project. Projects can also save him, as 70+50
  // beats 92+20. A sweep pays a fixed 44 in Sun or 25 in Hokum, and the loser's projects are
  // dropped, not handed over: with 20 declared against it the sweep still pays 25. Doubling
  // multiplies the full deal: 26 times 2, or 16 times 3.
  const Deal deals[] = {
      {"Hokum 81+10 against 71", H, 81, 71, true, 0, 0, 1, false, false, 9, 7},
      {"Hokum 86/76 with the last trick: other side loses 1", H, 76, 76, true, 0, 0, 1, false, false, 9, 7},
      {"Sun 65/65 with the last trick: 13 and 13", Sun, 55, 65, true, 0, 0, 1, false, false, 13, 13},
      {"Ashkal counts as Sun", Suit_Ashkal, 55, 65, true, 0, 0, 1, false, false, 13, 13},
      {"equal 81/81 undoubled: the buyer makes it", H, 71, 81, true, 0, 0, 1, false, false, 8, 8},
      {"equal 81/81 doubled: the buyer fails and loses all", H, 71, 81, true, 0, 0, 2, false, false, 0, 32},
      {"buyer sweeps in Sun", Sun, 120, 0, true, 0, 0, 1, false, false, 44, 0},
      {"a correction end never sweeps", Sun, 120, 0, true, 0, 0, 1, false, true, 26, 0},
      {"buyer swept: 90 for the other side", H, 0, 152, false, 0, 0, 1, false, false, 0, 25},
      {"a sweep takes the other side's projects", H, 152, 0, true, 0, 20, 1, false, false, 25, 0},
      {"projects decide: 70+50 against 92+20", H, 60, 92, true, 50, 20, 1, false, false, 12, 11},
      {"projects lost by the failing buyer", H, 40, 112, true, 20, 0, 1, false, false, 0, 18},
      {"doubled Sun: the winner takes all, times 2", Sun, 60, 60, true, 0, 0, 2, false, false, 52, 0},
      {"tripled Hokum", H, 81, 71, true, 0, 0, 3, false, false, 48, 0},
      {"rounding: 85 gives 8 (no -1 without two sixes)", H, 75, 77, true, 0, 0, 1, false, false, 8, 8},
  };
  for (const auto& d : deals) {
    SCOPED_TRACE(d.name);
    GameScene s = finished(d);
    s.gameEnd();
    EXPECT_EQ(s.Phase, Phase_GameEnd);
    EXPECT_EQ(s.WhoseTurn, -1);
    EXPECT_EQ(s.Players[0].FinalCalcScore, d.finalBuy);
    EXPECT_EQ(s.Players[2].FinalCalcScore, d.finalBuy);
    EXPECT_EQ(s.Players[1].FinalCalcScore, d.finalOther);
    EXPECT_EQ(s.Players[3].FinalCalcScore, d.finalOther);
    // The match total started at 0, so after one deal it equals the deal's score.
    EXPECT_EQ(s.Players[0].TotalScore, d.finalBuy);
    EXPECT_EQ(s.Players[3].roundScores, std::vector<std::int64_t>{d.finalOther});
    // The closing action packs four scores into one number, three decimal digits each, with the
    // sides alternating: 9 and 7 give 9007009007. That no longer fits in 32 bits, and a score of
    // 1000 would spill into its neighbour.
    const std::int64_t packed = d.finalBuy * 1000000000 + d.finalOther * 1000000 + d.finalBuy * 1000 + d.finalOther;
    // A fatal check, because back() on an empty list is undefined.
    ASSERT_FALSE(s.userActions.empty());
    EXPECT_EQ(s.userActions.back().Action, Action_GameEnd);
    EXPECT_EQ(s.userActions.back().Data, packed);
  }
}

TEST(DealScore, RawPointsAndLastTrick) {
  GameScene s = finished({"", Suit_Hokum, 81, 71, true, 50, 0, 1, false, false, 0, 0});
  // Differs from WinCardScore in the first letter only: this one holds what the chair won itself,
  // the other what its side won.
  s.Players[2].winCardScore = 30;
  s.gameEnd();
  // 81 in cards, 10 for the last trick and 50 for the project, before any division.
  EXPECT_EQ(s.Players[0].TotalChangeScore, 141);
  EXPECT_EQ(s.Players[1].TotalChangeScore, 71);
  EXPECT_EQ(s.Players[2].winCardScore, 40);  // the last trick's 10 for its taker
  EXPECT_EQ(calcFinalPonit(85), 8);
  EXPECT_EQ(calcFinalPonit(86), 9);
  EXPECT_EQ(calcFinalPonit(0), 0);
}

TEST(DealScore, CoffeeDecidesTheMatch) {
  // The buyer makes a Coffee deal: all points, and the match score 152.
  GameScene made = finished({"", Suit_Hokum, 81, 71, true, 0, 0, 1, true, false, 0, 0});
  // An earlier total that must be replaced, not added to: the result is 152, not 192 or 56.
  made.Players[0].TotalScore = 40;
  made.gameEnd();
  EXPECT_EQ(made.Players[0].FinalCalcScore, 16);
  EXPECT_EQ(made.Players[0].TotalScore, SCORE_TO_WIN);
  EXPECT_EQ(made.Players[2].roundScores, std::vector<std::int64_t>{SCORE_TO_WIN});
  EXPECT_EQ(made.Players[1].FinalCalcScore, 0);
  EXPECT_EQ(made.Players[1].TotalScore, 0);
  EXPECT_TRUE(made.isGameFinish());

  // Level points in Coffee: the buyer fails, the other side takes the match.
  GameScene level = finished({"", Suit_Hokum, 71, 81, true, 0, 0, 1, true, false, 0, 0});
  // 71+10 is level with 81. The same points undoubled and without Coffee would give 8 to each
  // side.
  level.gameEnd();
  EXPECT_EQ(level.Players[0].FinalCalcScore, 0);
  EXPECT_EQ(level.Players[1].FinalCalcScore, 16);
  EXPECT_EQ(level.Players[1].TotalScore, SCORE_TO_WIN);
  EXPECT_EQ(level.Players[0].TotalScore, 0);
}

TEST(DealScore, DoublingRecord) {
  GameScene s = finished({"", Suit_Hokum, 81, 71, true, 0, 0, 2, false, false, 0, 0});
  s.GameIndex = 3;
  s.DoublingDetails = {{Doubling_Call_Double, 2}, {Doubling_Project_Fifty, 3}};
  s.gameEnd();
  // The factors are multiplied, 2 times 3. BaseTimes is 2 here, so the record follows
  // DoublingDetails.
  EXPECT_EQ(s.currentRoundDoubling, 6);
  ASSERT_EQ(s.Players[0].Doublings.size(), 1u);
  EXPECT_EQ(s.Players[0].Doublings[0].RoundIndex, 3);
  EXPECT_EQ(s.Players[0].Doublings[0].DoublingTotalTimes, 6);
  // The losing side gets no record, and getTotalBet later reads the winner's records.
  EXPECT_TRUE(s.Players[1].Doublings.empty());

  GameScene plain = finished({"", Suit_Hokum, 81, 71, true, 0, 0, 1, false, false, 0, 0});
  plain.gameEnd();
  // A deal without doubling leaves 0, not a factor of 1.
  EXPECT_EQ(plain.currentRoundDoubling, 0);
  EXPECT_TRUE(plain.Players[0].Doublings.empty());
}

// Without a buyer gameEnd still moves to the end phase but logs no action, so a caller cannot
// count on a closing entry in userActions.
TEST(DealScore, NoBuyerScoresNothing) {
  GameScene s;
  s.initData(1, 152, 0);
  s.gameEnd();
  EXPECT_EQ(s.Phase, Phase_GameEnd);
  EXPECT_TRUE(s.userActions.empty());
}

TEST(MatchEnd, FinishAndNextDeal) {
  struct Row {
    const char* name;
    // A positive target is a score to reach. A negative one is a number of deals, and as gameIndex
    // counts from 0, the third of three deals has index 2.
    std::int64_t target, gameIndex;
    bool coffee;
    std::array<std::int64_t, 4> totals;
    bool finished;
  };
  // Reaching the target is not enough, as one side must also be ahead. A match of fixed length
  // ends after its last deal even when the totals are level.
  const Row rows[] = {
      {"target reached", 152, 4, false, {160, 140, 160, 140}, true},
      {"exactly at the target", 152, 4, false, {152, 140, 152, 140}, true},
      {"level at or above the target: play on", 152, 4, false, {160, 160, 160, 160}, false},
      {"below the target", 152, 4, false, {151, 100, 151, 100}, false},
      {"third of three deals", -3, 2, false, {0, 0, 0, 0}, true},
      {"second of three deals", -3, 1, false, {0, 0, 0, 0}, false},
      {"Coffee", 152, 0, true, {0, 0, 0, 0}, true},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    GameScene s;
    s.initData(1, r.target, 0);
    s.Banker = 0;
    s.GameIndex = r.gameIndex;
    s.IsBO1 = r.coffee;
    for (std::size_t c = 0; c < 4; ++c) {
      s.Players[c].TotalScore = r.totals[c];
      s.Players[c].IsValid = true;
    }
    // Asked before nextGame, which raises the GameIndex that a match of fixed length is judged by.
    EXPECT_EQ(s.isGameFinish(), r.finished);
    EXPECT_EQ(s.nextGame(false), !r.finished);
    // The index goes up even when the match is over and nextGame returned false.
    EXPECT_EQ(s.GameIndex, r.gameIndex + 1);
    if (!r.finished) {
      // The deal passes to the next lower chair, wrapping from 0 to 3, and the chair below the new
      // banker acts first.
      EXPECT_EQ(s.Banker, 3);
      EXPECT_EQ(s.WhoseTurn, 2);
      EXPECT_EQ(s.FirstActionChair, 2);
    }
  }
}

TEST(MatchEnd, NextDealSkipsInvalidChairsAndSurrender) {
  GameScene s;
  s.initData(1, 152, 0);
  s.Banker = 0;
  s.Players[1].IsValid = true;
  EXPECT_TRUE(s.nextGame(false));
  EXPECT_EQ(s.Banker, 1);  // chairs 3 and 2 are empty
  // A surrender stops earlier than a finished match does: neither the index nor the banker moves.
  EXPECT_FALSE(s.nextGame(true));
  EXPECT_EQ(s.GameIndex, 1);
  EXPECT_EQ(s.Banker, 1);
}

TEST(MatchEnd, WinnersAndPot) {
  GameScene s;
  s.initData(1, 152, 0);
  for (auto& p : s.Players) {
    p.IsValid = true;
    p.bet = 100;
  }
  s.Players[0].TotalScore = s.Players[2].TotalScore = 150;
  s.Players[1].TotalScore = s.Players[3].TotalScore = 160;
  EXPECT_EQ(s.getWinner(), (std::vector<std::int64_t>{1, 3}));
  s.Players[0].TotalScore = s.Players[2].TotalScore = 160;
  s.BuyChair = 2;
  EXPECT_EQ(s.getWinner(), (std::vector<std::int64_t>{0, 2}));  // all level: the buyer's side

  // Four bets of 100. The argument is a chair of the winning side.
  EXPECT_EQ(s.getTotalBet(1), 400);  // no doubled deal won
  EXPECT_EQ(s.Players[0].EndScore, 0);

  // Two doubled deals won, at 2 and 4 times. The times are added, giving 6, and maxDoublingTime
  // then limits the sum to 3.
  s.Players[1].Doublings = {{1, 2}, {2, 4}};
  s.maxDoublingTime = 3;
  EXPECT_EQ(s.getTotalBet(1), 100 + 300 + 100 + 300);
  // A loser owes 300 and has already bet 100, so the other 200 is recorded as a negative EndScore.
  EXPECT_EQ(s.Players[0].EndScore, -200);
  EXPECT_EQ(s.Players[2].EndScore, -200);
  EXPECT_EQ(s.Players[1].EndScore, 0);
  // -1 lifts the limit, so the losers owe the full 6 times 100.
  s.maxDoublingTime = -1;
  EXPECT_EQ(s.getTotalBet(1), 100 + 600 + 100 + 600);
}

// Chair 0 bought Hokum in spades; the first trick has just been played.
GameScene afterFirstTrick() {
  GameScene s;
  s.initData(1, 152, 0);
  s.Banker = 1;
  s.gameInit(0);
  s.Phase = Phase_Play;
  s.BuyChair = 0;
  s.FinalClub = Suit_Hokum;
  s.TrumpType = CardType_Spade;
  s.RoundIndex = 1;
  s.RoundType = CardType_Heart;
  // A card is its suit times 8 plus its rank, with hearts from 16 and spades from 24.
  const std::array<std::int64_t, 4> played = {16 + 7, 16 + 3, 24 + 0, 16 + 0};  // heart A, heart 10, spade 7, heart 7
  for (std::size_t c = 0; c < 4; ++c) {
    s.Players[c].CurrentCard = played[c];
    // One card stays in each hand, so this does not count as the last trick.
    s.Players[c].HandCards = {static_cast<std::int64_t>(c)};
    s.Players[c].BigCards = {1};
  }
  return s;
}

TEST(Tricks, CloseAndOpen) {
  GameScene s = afterFirstTrick();
  const std::int64_t index = s.Index;
  // The caller names the winner, here chair 2 with the only trump. The return value is the trick's
  // points, 21.
  EXPECT_EQ(s.endAOutCardRound(2), 11 + 10 + 0 + 0);
  EXPECT_EQ(s.Players[0].WinCardScore, 21);
  EXPECT_EQ(s.Players[2].WinCardScore, 21);
  EXPECT_EQ(s.Players[1].WinCardScore, 0);
  EXPECT_EQ(s.Players[2].winCardScore, 21);
  EXPECT_EQ(s.Players[0].winCardScore, 0);
  EXPECT_EQ(s.Players[0].WinCardChangeScore, 21);
  EXPECT_EQ(s.Players[1].WinCardChangeScore, 0);
  EXPECT_EQ(s.Players[2].WinCardNumber, 4);
  EXPECT_EQ(s.RoundWinner, 2);
  EXPECT_EQ(s.WhoseTurn, -1);
  EXPECT_EQ(s.Index, index + 1);
  EXPECT_EQ(s.userActions.back().ChairId, -1);
  EXPECT_EQ(s.userActions.back().Action, Action_RoundEnd);
  // The closing entry belongs to no chair and carries the suit that was led.
  EXPECT_EQ(s.userActions.back().Data, CardType_Heart);
  EXPECT_TRUE(s.userActions.back().ExtData.empty());
  for (const auto& p : s.Players) {
    EXPECT_EQ(p.CurrentCard, NO_CARD);
    EXPECT_TRUE(p.BigCards.empty());
  }
  s.Players[1].CallProject = PROJECT_SIRA;
  s.Players[1].IsCallBiggest = true;
  s.newOutCardRound();
  EXPECT_EQ(s.RoundIndex, 2);
  EXPECT_EQ(s.RoundType, CardType_Invalid);
  EXPECT_EQ(s.WhoseTurn, 2);
  // 4 is no chair and stands for "no winner yet", while the old winner now has the turn to lead.
  EXPECT_EQ(s.RoundWinner, 4);
  EXPECT_EQ(s.LastWinChair, -1);  // cards remain
  EXPECT_EQ(s.Players[1].CallProject, PROJECT_INVALID);
  EXPECT_FALSE(s.Players[1].IsCallBiggest);

  // The last trick: its winner is the deal's last winner.
  for (auto& p : s.Players) p.HandCards.clear();
  // Set by hand, since no second trick was closed in this scene.
  s.RoundWinner = 3;
  s.newOutCardRound();
  EXPECT_EQ(s.LastWinChair, 3);

  GameScene bad = afterFirstTrick();
  bad.newOutCardRound();  // no winner yet: nothing moves but the counter
  EXPECT_EQ(bad.RoundIndex, 2);
  EXPECT_EQ(bad.Players[0].CurrentCard, 16 + 7);
}

TEST(Tricks, ProjectsComparedAfterTheFirstTrick) {
  auto project = [](std::int64_t type, Cards cards) {
    return SingleProject{type, value_project[static_cast<std::size_t>(type)], std::move(cards), 0};
  };
  struct Row {
    const char* name;
    SingleProject buyer, other;
    bool buyerKeeps, otherKeeps;
  };
  // The kind of project decides before the height of its cards: the fifty wins with 7 to 10
  // against a queen, king and ace. Between two siras the higher cards win.
  const Row rows[] = {
      {"fifty beats sira", project(PROJECT_FIFTY, {0, 1, 2, 3}), project(PROJECT_SIRA, {13, 14, 15}), true, false},
      {"higher sira wins", project(PROJECT_SIRA, {0, 1, 2}), project(PROJECT_SIRA, {13, 14, 15}), false, true},
      {"equal projects go to the other side", project(PROJECT_SIRA, {24, 25, 26}), project(PROJECT_SIRA, {24, 25, 26}),
       false, true},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    GameScene s = afterFirstTrick();
    s.Players[2].Projects = {r.buyer};
    s.Players[2].CallProject = r.buyer.Type;
    s.Players[2].bakProjects = {r.buyer};
    s.Players[1].Projects = {r.other};
    s.Players[1].CallProject = r.other.Type;
    // The trick has to be closed first, as newOutCardRound does nothing but count when there is no
    // winner.
    s.endAOutCardRound(0);
    s.newOutCardRound();
    EXPECT_EQ(s.Players[2].Projects.empty(), !r.buyerKeeps);
    EXPECT_EQ(s.Players[1].Projects.empty(), !r.otherKeeps);
    // The backup list keeps the declaration even when the comparison removes it from Projects.
    EXPECT_EQ(s.Players[2].bakProjects.size(), 1u);
  }
  // One side without projects: every declaration counts.
  GameScene s = afterFirstTrick();
  s.Players[1].Projects = {project(PROJECT_SIRA, {13, 14, 15})};
  s.Players[1].CallProject = PROJECT_SIRA;
  s.compareProject();
  EXPECT_EQ(s.Players[1].Projects.size(), 1u);
}

TEST(Tricks, GawahFlag) {
  GameScene s = afterFirstTrick();
  s.TrumpType = CardType_Heart;
  s.WhoseTurn = 0;
  // In trumps the jack and the nine rank above the ace, although their card numbers are lower, so
  // chair 1's heart ace cannot beat them.
  s.Players[0].HandCards = {16 + 4, 16 + 2};  // heart J, heart 9
  s.Players[1].HandCards = {16 + 7, 0};
  s.Players[2].HandCards = {8, 9};
  s.Players[3].HandCards = {24, 25};
  s.checkCanGawah();
  EXPECT_TRUE(s.Players[0].CanGawah);
  s.Players[1].HandCards = {16 + 3, 0};  // a heart 10 beats neither
  s.checkCanGawah();
  EXPECT_TRUE(s.Players[0].CanGawah);
  s.Players[0].HandCards = {16 + 2, 16 + 1};  // heart 9, heart 8: the 10 beats the 8
  s.checkCanGawah();
  EXPECT_FALSE(s.Players[0].CanGawah);
  // The highest trump alone is not enough, and the flag stays down.
  s.Players[0].HandCards = {16 + 4};  // fewer than two cards
  s.checkCanGawah();
  EXPECT_FALSE(s.Players[0].CanGawah);
}

}  // namespace
}  // namespace baloot::gamelogic
