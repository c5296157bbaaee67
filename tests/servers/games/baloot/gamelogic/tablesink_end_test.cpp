// Deal end and settlement arithmetic on prepared scenes: shares, truncating
// tax, experience, records and tasks, private-table endings.
#include <gmock/gmock.h>

#include "tablesink_match_fixture.h"

namespace baloot::gamelogic::testing {
namespace {

// The scenes are written directly instead of being played, and one end phase is then called. Each
// Prepare starts from cleared records, so a test may use it more than once.
class EndTest : public TableSinkTest {
 protected:
  // Four seated players in a match with the given stakes and match scores.
  void Prepare(config::RoomInfo room, std::int64_t bet, std::vector<std::int64_t> totals) {
    Make(room);
    // Drops what building the table recorded, so that later counts belong to the settlement alone.
    table.ClearRecords();
    table.startGames = 1;  // the frame's game runs
    table.endGames = 0;
    for (int c = 0; c < 4; ++c) table.Seat(c, Index(c), Uid(c), kGold, false, user::UserStatus_Play);
    scene().Phase = Phase_GameEnd;
    scene().BuyChair = 0;
    for (int c = 0; c < 4; ++c) {
      PlayerInfo& p = scene().Players[static_cast<std::size_t>(c)];
      p.IsValid = true;
      p.userID = Uid(c);
      p.bet = bet;
      // The match score decides who wins: the tests give 160 to the winners and 100 to the losers.
      p.TotalScore = totals[static_cast<std::size_t>(c)];
      // Three deals, which show up later as the set count and in the result text.
      p.roundScores = {9, 16, 26};
    }
  }
  // Finds the chair's settlement write and ignores returned stakes. If there is none, the test
  // fails but still gets an empty entry, static so that the reference stays valid. A reference
  // into the list is good until the next Prepare clears it.
  const testsupport::FakeTable::Money& EndWrite(int c) {
    for (const auto& m : table.money)
      if (m.userId == Uid(c) && m.scoreType == ScoreType_End) return m;
    ADD_FAILURE() << "no settlement write for chair " << c;
    static testsupport::FakeTable::Money none;
    return none;
  }
};

// The pot is 4 x 250 = 1000, so two winners get 500 each, a gain of 250. Five per cent of that is
// 12.5, cut to 12, and 500 - 12 = 488 is paid out. Losers get a write of 0.
TEST_F(EndTest, WinnersShareThePotAndPayTaxOnTheirGainTruncated) {
  auto room = testRoom();
  room.TaxRate = 5;
  Prepare(room, 250, {160, 100, 160, 100});
  sink->enterEndPhase();
  for (int c : {0, 2}) {
    EXPECT_EQ(EndWrite(c).amount, 488);
    EXPECT_EQ(EndWrite(c).tax, 12);
  }
  for (int c : {1, 3}) {
    EXPECT_EQ(EndWrite(c).amount, 0);
    EXPECT_EQ(EndWrite(c).tax, 0);
  }
  ASSERT_EQ(table.bets.size(), 4u);
  EXPECT_EQ(table.bets[0].resultDesc, "totalpoits:[9 16 26]");
  EXPECT_EQ(table.bets[0].setCount, 3);
  EXPECT_EQ(table.bets[0].betDesc, "normal");
  EXPECT_EQ(table.bets[0].win, 488);
  int maxWin = 0;
  for (const auto& r : services->records) maxWin += r.id == Record_MaxWin ? 1 : 0;
  // One record for each of the two winners and none for the losers.
  EXPECT_EQ(maxWin, 2);
  EXPECT_EQ(services->inventory, 4);  // every human, none under card control
  EXPECT_TRUE(table.Logged("tablesink.enterEndPhase getWinners:[0 2]"));
  EXPECT_EQ(table.endGames, 1);
  EXPECT_EQ(scene().Phase, Phase_Free);
}

TEST_F(EndTest, APotThatDoesNotDivideEvenlyIsTruncated) {
  auto room = testRoom();
  // Without tax the amounts paid are the bare shares of the pot.
  room.TaxRate = 0;
  Prepare(room, 101, {160, 100, 160, 100});
  sink->enterEndPhase();
  EXPECT_EQ(EndWrite(0).amount, 202);  // 404 / 2
  // Chair 2 drops to 100 here, so winners are picked by chair and a partner does not share by
  // right.
  Prepare(room, 101, {160, 100, 100, 100});
  sink->enterEndPhase();
  EXPECT_EQ(EndWrite(0).amount, 404);  // one winner takes it all
}

// With no winner there is nothing to divide by, so the money part is skipped, yet the game still
// has to be closed.
TEST_F(EndTest, NoValidChairWritesNoMoneyAndOnlyClosesTheTable) {
  Prepare(testRoom(), 100, {0, 0, 0, 0});
  for (auto& p : scene().Players) p.IsValid = false;
  sink->enterEndPhase();
  EXPECT_TRUE(table.money.empty());
  EXPECT_TRUE(table.Logged("tablesink.enterEndPhase getWinners = 0"));
  EXPECT_EQ(table.endGames, 1);
}

TEST_F(EndTest, APrivateTableNamesItsWinnersWritesItsRecordsAndEndsLater) {
  table.isPrivate = true;
  table.owner = 77;
  // Fee 50 and prize 180 come from the table, and the bet records below carry them in place of the
  // stake of 100 and a share of the pot.
  table.feeAndPrize[Uid(0)] = {50, 180};
  Prepare(testRoom(), 100, {160, 100, 160, 100});
  table.privateRoomType = "gold";
  sink->OnPrivateRoomStatusChanged(0, 1);
  sink->enterEndPhase();
  ASSERT_EQ(table.privateWinners.size(), 1u);
  EXPECT_EQ(table.privateWinners[0], (std::vector<std::int64_t>{Uid(0), Uid(2)}));
  ASSERT_EQ(table.bets.size(), 4u);
  EXPECT_EQ(table.bets[0].bet, 50);
  EXPECT_EQ(table.bets[0].win, 180);
  EXPECT_EQ(table.bets[0].betDesc, "gold");
  EXPECT_EQ(table.bets[0].resultDesc, "totalpoits:[9 16 26]");
  // A private table is not closed at once; the end waits for its own timer of one second.
  EXPECT_EQ(table.endGames, 0);
  EXPECT_EQ(table.Delay(TIMER_DELAY_END), 1000);
  ASSERT_TRUE(table.Fire(TIMER_DELAY_END));
  EXPECT_EQ(table.endGames, 1);
}

// With 150 a score of 16 earns 240, which is 15 a point. At 99 the parameter is not scaled down
// but earns nothing, and a score of 0 earns nothing either.
TEST_F(EndTest, ExperienceNeedsALevelParamOfAHundred) {
  struct Case {
    std::int64_t levelParam, score, exp;
  };
  for (auto c : {Case{150, 16, 240}, Case{99, 16, 0}, Case{150, 0, 0}}) {
    auto room = testRoom();
    room.LevelParam = c.levelParam;
    Prepare(room, 100, {0, 0, 0, 0});
    table.experience.clear();
    scene().Players[0].FinalCalcScore = c.score;
    scene().Players[1].FinalCalcScore = 5;
    sink->enterGameEndPhase(false);
    // Stays 0 when chair 0 has no entry, so a missing write and a write of 0 count as the same.
    std::int64_t given = 0;
    for (auto [uid, exp] : table.experience)
      if (uid == Uid(0)) given = exp;
    EXPECT_EQ(given, c.exp) << c.levelParam << " " << c.score;
  }
}

// A deal of 26 to 0 is a clean sweep and is recorded for both partners, although the score is set
// on chair 0 alone.
TEST_F(EndTest, WinAllRecordsAndTaskActionsFollowTheDealsScores) {
  Prepare(testRoom(), 100, {0, 0, 0, 0});
  scene().Players[0].FinalCalcScore = 26;
  scene().Players[1].FinalCalcScore = 0;
  scene().Players[0].TotalChangeScore = 120;
  scene().Players[1].TotalChangeScore = 99;
  scene().FinalClub = Suit_Sun;
  sink->enterGameEndPhase(false);
  std::vector<std::int64_t> winAll;
  for (const auto& r : services->records)
    if (r.id == Record_BalootWinAllScore) winAll.push_back(r.userId);
  EXPECT_EQ(winAll, (std::vector<std::int64_t>{Uid(0), Uid(2)}));
  std::vector<std::int64_t> chair0, chair1;
  for (const auto& t : services->tasks) {
    if (t.userId == Uid(0)) chair0.push_back(t.id);
    if (t.userId == Uid(1)) chair1.push_back(t.id);
  }
  // The order is compared as well. Chair 0 won the deal and has a change of 120; chair 1, with no
  // points and 99, gets just the first two.
  EXPECT_EQ(chair0, (std::vector<std::int64_t>{54, 51, 52, 53}));
  EXPECT_EQ(chair1, (std::vector<std::int64_t>{54, 51}));
  EXPECT_EQ(scene().scoreHistory.size(), 1u);
  EXPECT_EQ(table.Delay(TIMER_GAME), 500);
  EXPECT_EQ(table.SentNamed("CMD_SMALL_RESULT").size(), 1u);
}

// --- Phase time-outs ------------------------------------------------------------------

TEST_F(TableSinkTest, ALastCardIsPlayedAfter700msWithoutAutomaticPlay) {
  Make(testRoom());
  SeatFour();
  // Waits for a state with a real turn owner; the test for WhoseTurn >= 0 comes first because -1
  // would index outside the players.
  ASSERT_TRUE(RunUntil([&] {
    const auto& s = scene();
    return s.Phase == Phase_Play && s.WhoseTurn >= 0 &&
           s.Players[static_cast<std::size_t>(s.WhoseTurn)].HandCards.size() == 1 && table.Pending(TIMER_GAME);
  }));
  // A player who has been deciding for himself so far.
  scene().Players[static_cast<std::size_t>(scene().WhoseTurn)].AutoOut = false;
  // The clock was started under the old setting, so it has to be computed again after AutoOut is
  // changed.
  sink->resetGameTimer();
  // Kept, because playing the card moves the turn on.
  const auto w = scene().WhoseTurn;
  EXPECT_EQ(table.Delay(TIMER_GAME), 700);
  ASSERT_TRUE(table.Fire(TIMER_GAME));
  EXPECT_TRUE(scene().Players[static_cast<std::size_t>(w)].HandCards.empty());
  // Having the last card played for him is no lapse of the player, so it does not switch him to
  // automatic play as the missed bid in the next test does.
  EXPECT_FALSE(scene().Players[static_cast<std::size_t>(w)].AutoOut);
}

TEST_F(TableSinkTest, APlayerWhoLetsTheBidTimeRunOutIsPlayedAutomatically) {
  Make(testRoom());
  SeatFour();
  ASSERT_TRUE(RunToPhase(Phase_FirstBuy));
  const auto w = scene().WhoseTurn;
  EXPECT_EQ(table.Delay(TIMER_GAME), 20000);
  // The clock bids in his place, which is why his last action is a bid he never sent.
  ASSERT_TRUE(table.Fire(TIMER_GAME));
  EXPECT_TRUE(scene().Players[static_cast<std::size_t>(w)].AutoOut);
  EXPECT_EQ(scene().Players[static_cast<std::size_t>(w)].LastAction, Action_Buy);
}

TEST_F(TableSinkTest, InTheNewUserRoomTheFirstHumanActsFirst) {
  auto room = testRoom();
  room.RoomID = 0;
  Make(room);
  // The flag marks seats that are not human, so chair 2 is the first human.
  SeatFour({true, true, false, false});
  ASSERT_TRUE(table.Fire(TIMER_START_GAME));
  EXPECT_EQ(scene().WhoseTurn, 2);
  EXPECT_EQ(scene().FirstActionChair, 2);
  // The banker follows from the first actor: he sits one chair above him, so that the turn passes
  // from 3 to 2.
  EXPECT_EQ(scene().Banker, 3);
}

}  // namespace
}  // namespace baloot::gamelogic::testing
