// Whole matches through the table-sink interface: stakes, deals, settlement
// with tax, and every way a match can end early.
#include <gmock/gmock.h>

#include <algorithm>
#include <string>
#include <vector>

#include "logcapture.h"
#include "support.h"
#include "tablesink_match_fixture.h"

namespace baloot::gamelogic::testing {
namespace {

using ::testing::HasSubstr;

// Plays whole matches on a fake table and checks where every unit of gold ends up. SeatFour takes
// a stake of 100 from each of four players who start with 10000, and the fixture's run helpers
// then fire timers and bid until a phase or the match end is reached. Each test steps in at a
// chosen point, with a leave, a failed write, an ended table or a reopened journal, and reads the
// recorded money writes, bet records and timers. A stake has to end in a settlement, a return or a
// forfeit. The later tests cover ready clocks, robots and phase times.
TEST_F(TableSinkTest, FourReadyPlayersPayTheStakeAndTheMatchStartsAfterTheDelay) {
  Make(testRoom());
  SeatFour();
  // The stakes are taken as soon as the fourth player is ready, while the start timer is still
  // pending. Until it fires, the sink holds money for a match that has not begun.
  ASSERT_EQ(MoneyOfType(ScoreType_Bet).size(), 4u);
  for (int c = 0; c < 4; ++c) {
    EXPECT_EQ(table.GoldOf(Uid(c)), kGold - 100);
    EXPECT_TRUE(scene().Players[c].IsValid);
    EXPECT_EQ(scene().Players[c].bet, 100);
  }
  EXPECT_EQ(table.Delay(TIMER_START_GAME), 1500);
  ASSERT_TRUE(table.Fire(TIMER_START_GAME));
  EXPECT_EQ(scene().Phase, Phase_Start);
  EXPECT_EQ(table.startGames, 1);
  for (int c = 0; c < 4; ++c) EXPECT_EQ(scene().Players[c].HandCards.size(), 5u);
}

TEST_F(TableSinkTest, ThreeReadyAndOneSeatedNeverStart) {
  Make(testRoom());
  for (int c = 0; c < 4; ++c) table.SitDown(c, Index(c), Uid(c), kGold);
  for (int c = 0; c < 3; ++c) {
    table.SetUserReadyStatus(Index(c), true);
    table.RunPosts();
  }
  EXPECT_TRUE(table.money.empty());
  EXPECT_FALSE(table.Pending(TIMER_START_GAME));
  // An offline player counts as ready.
  table.chairs[3]->SetUserStatus(user::UserStatus_Offline);
  // The status was set on the user directly, which tells the sink nothing, so the start check is
  // called by hand.
  sink->checkAndStartGame();
  EXPECT_TRUE(table.Pending(TIMER_START_GAME));
}

// The settlement of a finished match: winners share the pot, tax on the gain,
// every unit accounted for.
void ExpectSettled(TableSinkTest& t, testsupport::FakeTable& table, std::int64_t taxRate, const std::string& betDesc) {
  std::int64_t taxes = 0;
  int winners = 0;
  for (const auto& m : table.money) {
    // Stakes, returns and forfeits are left out: only payouts carry tax and decide who won.
    if (m.scoreType != ScoreType_End && m.scoreType != scoreType_Surrender) continue;
    taxes += m.tax;
    if (m.amount > 0) {
      ++winners;
      // The amount is what the winner receives after tax. Adding the tax gives the gross share and
      // taking off the stake of 100 gives the gain: 190 + 10 - 100 = 100, and 10% of that is 10.
      // The stake itself is not taxed.
      EXPECT_EQ(m.tax, taxRate * (m.amount + m.tax - 100) / 100) << m.userId;
    }
  }
  EXPECT_EQ(winners, 2);
  (void)t;
  std::int64_t sum = 0;
  // The sum runs over every user the table has known, not over its chairs, so a player who has
  // left still counts. With two winners at 10090 and two losers at 9900 it gives 39980, and the
  // taxes of 20 bring it to 40000.
  for (const auto& [id, u] : table.known) sum += u->GetUserGold();
  EXPECT_EQ(sum + taxes, 4 * kGold);
  int records = 0;
  for (const auto& b : table.bets) records += b.betDesc == betDesc ? 1 : 0;
  EXPECT_EQ(records, 4);
}

class OneDealTest : public TableSinkTest, public ::testing::WithParamInterface<std::int64_t> {};

// A target of 1 or -1 both mean one deal.
TEST_P(OneDealTest, TheMatchIsSettledWithTaxAfterItsOnlyDeal) {
  auto room = testRoom(GetParam());
  Make(room);
  SeatFour();
  ASSERT_TRUE(RunToMatchEnd());
  EXPECT_EQ(MoneyOfType(ScoreType_End).size(), 4u);
  // A small result is sent between deals, so a match of one deal has none.
  EXPECT_TRUE(table.SentNamed("CMD_SMALL_RESULT").empty());
  ExpectSettled(*this, table, room.TaxRate, "normal");
  // Each winner: a pot of 400 shared by two, a gain of 100 taxed 10%.
  for (const auto& m : MoneyOfType(ScoreType_End)) {
    if (m.amount > 0) {
      EXPECT_EQ(m.amount, 190);
      EXPECT_EQ(m.tax, 10);
      EXPECT_EQ(table.GoldOf(m.userId), kGold - 100 + 190);
    } else {
      EXPECT_EQ(table.GoldOf(m.userId), kGold - 100);
    }
  }
  for (const auto& b : table.bets) {
    EXPECT_EQ(b.setCount, 1);
    EXPECT_THAT(b.resultDesc, HasSubstr("totalpoits:["));
  }
  EXPECT_EQ(scene().Phase, Phase_Free);  // ready for the next match
  EXPECT_EQ(scene().robotSendChatMaxCount, 6);
}

INSTANTIATE_TEST_SUITE_P(Targets, OneDealTest, ::testing::Values(-1, 1));

TEST_F(TableSinkTest, TwoDealMatchShowsTheFirstResultAndSettlesAfterTheSecond) {
  auto room = testRoom(2);  // a target of 2 means two deals
  Make(room);
  SeatFour();
  ASSERT_TRUE(RunToMatchEnd());
  // Only the first deal is followed by another one, so the second goes straight to the final
  // settlement.
  EXPECT_EQ(table.SentNamed("CMD_SMALL_RESULT").size(), 1u);
  ExpectSettled(*this, table, room.TaxRate, "normal");
  for (const auto& b : table.bets) EXPECT_EQ(b.setCount, 2);
}

TEST_F(TableSinkTest, MatchToPointsRunsSeveralDealsAndSettlesOnce) {
  auto room = testRoom(152);
  Make(room);
  SeatFour();
  ASSERT_TRUE(RunToMatchEnd());
  // How many deals it takes to reach 152 depends on the cards, so only a lower bound is checked.
  // The settlement must still happen exactly once, which the four payout rows show.
  EXPECT_GE(table.SentNamed("CMD_SMALL_RESULT").size(), 1u);
  EXPECT_EQ(MoneyOfType(ScoreType_End).size(), 4u);
  ExpectSettled(*this, table, room.TaxRate, "normal");
  // After a public match each human gets a new ready clock.
  for (int c = 0; c < 4; ++c) EXPECT_EQ(table.Delay(TIMER_READY_0 + c), SEC_READY);
}

TEST_F(TableSinkTest, AFailedSettlementWriteIsLoggedAsErrorAndGetsNoPayoutRecord) {
  auto room = testRoom(-1);
  Make(room);
  SeatFour();
  testsupport::LogCapture logs(log::errorLevel);
  std::int64_t failed = 0;
  // Returning true makes the write fail. The first winner to be paid is picked, and any later
  // settlement write for the same user fails too, so trying again could not hide the failure.
  table.failMoney = [&](const testsupport::FakeTable::Money& m) {
    if (m.scoreType == ScoreType_End && m.amount > 0 && failed == 0) failed = m.userId;
    return m.scoreType == ScoreType_End && m.userId == failed;
  };
  ASSERT_TRUE(RunToMatchEnd());
  ASSERT_NE(failed, 0);
  EXPECT_TRUE(logs.Has("user[" + std::to_string(failed) + "]"));
  EXPECT_TRUE(logs.Has("scoreType[1]"));
  int payout = 0;
  for (const auto& b : table.bets) payout += b.userId == failed ? 1 : 0;
  EXPECT_EQ(payout, 0);
  // The other three are still settled: one failed write must not stop the rest. The bet record,
  // the biggest-win record and the inventory update all depend on the user's own write having
  // landed.
  EXPECT_EQ(table.bets.size(), 3u);
  for (const auto& r : services->records) EXPECT_FALSE(r.id == Record_MaxWin && r.userId == failed);
  EXPECT_EQ(services->inventory, 3);
}

// --- A player who leaves ---------------------------------------------------------------

struct FleeCase {
  // Becomes part of the test's name, where gtest accepts no spaces or punctuation.
  const char* name;
  std::int64_t phase;
};

class FleeTest : public TableSinkTest, public ::testing::WithParamInterface<FleeCase> {};

TEST_P(FleeTest, TheLeaverLosesHisStakeAndEveryoneElseGetsTheirsBack) {
  // Two deals are needed for the BetweenDeals case. With a single deal the match would already be
  // decided at Phase_GameEnd, and a leave would settle it instead of counting as a flight.
  Make(testRoom(2));
  SeatFour();
  ASSERT_TRUE(RunToPhase(GetParam().phase));
  table.Leave(2);
  // The leaver's stake was taken at the start and is simply kept, so he stays at 9900, while the
  // other three return to 10000.
  EXPECT_EQ(table.GoldOf(Uid(2)), kGold - 100);
  for (int c : {0, 1, 3}) EXPECT_EQ(table.GoldOf(Uid(c)), kGold) << c;
  ASSERT_EQ(MoneyOfType(ScoreType_Flee).size(), 1u);
  EXPECT_EQ(MoneyOfType(ScoreType_Flee)[0].userId, Uid(2));
  // Only the leaver gets a bet record; for the others the match counts as not played.
  ASSERT_EQ(table.bets.size(), 1u);
  EXPECT_EQ(table.bets[0].betDesc, "fleeGold");
  EXPECT_EQ(table.bets[0].resultDesc, "flee");
  EXPECT_EQ(table.bets[0].win, 0);
  EXPECT_EQ(table.bets[0].bet, 100);
  EXPECT_EQ(scene().Phase, Phase_Free);
  EXPECT_EQ(table.endGames, 1);
  EXPECT_FALSE(table.Pending(TIMER_READY_0 + 2));
  for (int c : {0, 1, 3}) EXPECT_EQ(table.Delay(TIMER_READY_0 + c), SEC_READY);
}

INSTANTIATE_TEST_SUITE_P(Phases, FleeTest,
                         ::testing::Values(FleeCase{"Start", Phase_Start}, FleeCase{"Bidding", Phase_FirstBuy},
                                           FleeCase{"Play", Phase_Play},
                                           FleeCase{"BetweenDeals", Phase_GameEnd}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(TableSinkTest, ALeaveAtAPrivateTableIsNoFlight) {
  table.isPrivate = true;
  table.owner = 55;
  Make(testRoom(2));
  SeatFour();
  ASSERT_TRUE(RunToPhase(Phase_Play));
  table.Leave(2);
  // At a private table the match goes on with the stakes still held, so no money moves at all.
  EXPECT_TRUE(MoneyOfType(ScoreType_Flee).empty());
  EXPECT_TRUE(MoneyOfType(ScoreType_Return).empty());
  EXPECT_EQ(scene().Phase, Phase_Play);
}

TEST_F(TableSinkTest, ALeaveAfterTheDecidedLastDealSettlesTheMatchFirst) {
  auto room = testRoom(-1);
  Make(room);
  SeatFour();
  // The only deal is over but the timer that settles the match has not fired yet. The leave must
  // bring that settlement forward while the leaver is still known, so that he gets his own row and
  // four are written.
  ASSERT_TRUE(RunToPhase(Phase_GameEnd));
  table.Leave(1);
  EXPECT_TRUE(MoneyOfType(ScoreType_Flee).empty());
  EXPECT_EQ(MoneyOfType(ScoreType_End).size(), 4u);
  ExpectSettled(*this, table, room.TaxRate, "normal");
  EXPECT_EQ(scene().Phase, Phase_Free);
  EXPECT_FALSE(table.Pending(TIMER_READY_0 + 1));
}

TEST_F(TableSinkTest, APlayerGoneBeforeTheDelayedStartGetsEveryStakeBack) {
  Make(testRoom());
  SeatFour();
  // The stakes are held but no match is running, so this is not a flight. The leave itself does
  // not have to give anything back: the pending start timer finds the chair empty and returns all
  // four stakes, the leaver's included.
  table.Leave(3);
  EXPECT_TRUE(MoneyOfType(ScoreType_Flee).empty());
  ASSERT_TRUE(table.Fire(TIMER_START_GAME));
  EXPECT_EQ(MoneyOfType(ScoreType_Return).size(), 4u);
  for (int c = 0; c < 4; ++c) EXPECT_EQ(table.GoldOf(Uid(c)), kGold) << c;
  EXPECT_EQ(table.startGames, 0);
  EXPECT_EQ(scene().Phase, Phase_Free);
  for (const auto& p : scene().Players) EXPECT_FALSE(p.IsValid);
}

// The table ends (everyone left within the start delay, a dismissal, the
// server's stop) while it holds stakes: they go back before it is gone; a
// decided match is settled instead, as its timer would have.
struct EndCase {
  const char* name;
  std::int64_t target;
  std::int64_t phase;  // reached before the end; Phase_Free: the start delay
  int returns, settlements;
};

class TableEndTest : public TableSinkTest, public ::testing::WithParamInterface<EndCase> {};

TEST_P(TableEndTest, ATableThatEndsReturnsTheStakesItStillHolds) {
  const EndCase& c = GetParam();
  Make(testRoom(c.target));
  SeatFour();
  // For the start delay the table is already where it should be after seating, so no timer may be
  // fired.
  if (c.phase != Phase_Free) {
    ASSERT_TRUE(RunToPhase(c.phase));
  }
  // Drops the stake writes, so that the list holds only what ending the table causes.
  table.money.clear();
  sink->Destroy();
  EXPECT_EQ(MoneyOfType(ScoreType_Return).size(), static_cast<std::size_t>(c.returns));
  EXPECT_EQ(MoneyOfType(ScoreType_End).size(), static_cast<std::size_t>(c.settlements));
  // Starting gold is expected only after a return; a settled match leaves winners and losers with
  // different sums.
  if (c.returns > 0) {
    for (int ch = 0; ch < 4; ++ch) EXPECT_EQ(table.GoldOf(Uid(ch)), kGold) << ch;
  }
  // Nothing is held any more: a second end writes nothing.
  const auto writes = table.money.size();
  sink->Destroy();
  EXPECT_EQ(table.money.size(), writes);
}

// The first three end an undecided match and return four stakes. In the last one the single deal
// is finished, so there are four settlements and no return.
INSTANTIATE_TEST_SUITE_P(Ends, TableEndTest,
                         ::testing::Values(EndCase{"StartDelay", 152, Phase_Free, 4, 0},
                                           EndCase{"MidDeal", 152, Phase_Play, 4, 0},
                                           EndCase{"BetweenDeals", 152, Phase_GameEnd, 4, 0},
                                           EndCase{"DecidedLastDeal", -1, Phase_GameEnd, 0, 4}),
                         [](const ::testing::TestParamInfo<EndCase>& i) { return std::string(i.param.name); });

// With a journal, the logic's money writes are journalled under the match's
// id, robots' excepted (their money never reaches the database).
TEST_F(TableSinkTest, MoneyWritesAreJournalledUnderTheMatchExceptRobots) {
  testsupport::TempDir dir;
  MoneyJournalSettings js;
  js.path = dir / "money.journal";
  // The callback reports each write as landed, so the journal has no sending failures to deal with
  // here.
  auto opened = MoneyJournal::Open(js, [](const MoneyWrite&) { return SendOutcome::Landed; });
  ASSERT_TRUE(opened.ok()) << opened.status().message();
  auto journal = std::move(opened).value();
  services = std::make_shared<FakeServices>();
  TableSinkEnv env;
  env.services = services;
  env.random = &rnd;
  env.journal = journal.get();
  const auto room = testRoom(-1);
  // The sink is built by hand because it takes the locally opened journal through its environment;
  // the table must then be pointed at the new sink, or its events would go nowhere.
  sink = std::make_unique<tablesink>(&table, room.RoomName, room, env);
  table.sink = sink.get();
  SeatFour({false, false, false, true});
  const std::string match = sink->uniqueId;
  // Three of the four stakes are open, since chair 3 is a robot. Its user id 1003 must not occur
  // in the file either.
  EXPECT_EQ(journal->counts().openStakes, 3);
  const std::string text = testsupport::ReadFile(js.path);
  EXPECT_NE(text.find("match=" + match + " user=1000 amount=-100 tax=0 type=0 room=room3"), std::string::npos)
      << text;
  EXPECT_EQ(text.find("user=1003"), std::string::npos) << text;
  ASSERT_TRUE(RunToMatchEnd());
  // The settlement closes each open stake, so a later start would find nothing to return.
  EXPECT_EQ(journal->counts().openStakes, 0);
}

// A player who leaves a private table while the last deal's result is shown
// keeps his record but not his chair: the settlement pays the three others
// and his stake stays taken. The next start on the same journal returns
// nothing of that match, whether the others' payouts landed or are still to
// be sent again, and returns, once, the stakes of another table's match that
// was under way when the process ended.
struct ForfeitCase {
  const char* name;
  std::int64_t target;
  bool surrender;       // chair 0 gives up in the first bidding and chair 2 agrees
  bool payoutsNotSent;  // the others' payouts never reach the database
};

class ForfeitTest : public TableSinkTest, public ::testing::WithParamInterface<ForfeitCase> {};

TEST_P(ForfeitTest, TheStakeOfAPlayerGoneAtTheSettlementIsNeverReturnedByTheNextStart) {
  const ForfeitCase& c = GetParam();
  testsupport::TempDir dir;
  std::vector<MoneyWrite> sentByJournal;
  // Opens the same file each time, as a restarted process would, and collects what every opened
  // journal sends in one list. A failed open gives null for the caller to check, because gtest's
  // ASSERT macros cannot be used in a function that returns a value.
  auto openJournal = [&]() -> std::unique_ptr<MoneyJournal> {
    MoneyJournalSettings js;
    js.path = dir / "money.journal";
    auto j = MoneyJournal::Open(js, [&](const MoneyWrite& w) {
      sentByJournal.push_back(w);
      return SendOutcome::Landed;
    });
    EXPECT_TRUE(j.ok()) << j.status().message();
    return j.ok() ? std::move(j).value() : nullptr;
  };
  auto j = openJournal();
  ASSERT_TRUE(j);
  // Make copies this pointer into the sink's environment, so it has to be set first.
  journal = j.get();
  table.isPrivate = true;
  table.owner = 55;
  const auto room = testRoom(c.target);
  Make(room);
  SeatFour();

  // Another table's match, under way when the process ends.
  testsupport::FakeTable other;
  // Another table id and users from 2000 up keep the two matches apart, although both write to the
  // same journal.
  other.tableId = 8;
  TableSinkEnv env;
  env.services = services;
  env.random = &rnd;
  env.journal = j.get();
  tablesink otherSink(&other, room.RoomName, room, env);
  other.sink = &otherSink;
  for (int ch = 0; ch < 4; ++ch) other.SitDown(ch, 200 + ch, 2000 + ch, kGold);
  for (int ch = 0; ch < 4; ++ch) {
    other.SetUserReadyStatus(200 + ch, true);
    other.RunPosts();
  }
  // Starting the match leaves four stakes open in the journal, and nothing settles them before the
  // reopening.
  ASSERT_TRUE(other.Fire(TIMER_START_GAME));

  if (c.surrender) {
    ASSERT_TRUE(RunToPhase(Phase_FirstBuy));
    ASSERT_TRUE(table.Message(Index(0), "CMD_SURRENDER", ""));
    ASSERT_TRUE(table.Message(Index(2), "CMD_SURRENDER_RESULT", "1"));
  }
  // Phase_GameEnd alone is not enough: with a target of two deals it also comes after the first,
  // when the match is still open. The extra condition waits for the last deal or for the accepted
  // surrender.
  ASSERT_TRUE(RunUntil([&] {
    return scene().Phase == Phase_GameEnd && (scene().isGameFinish() || sink->isSurrenderAccepted());
  }));
  // Set only now, so that the stakes have landed and just the payouts fail.
  if (c.payoutsNotSent) {
    table.failMoney = [](const testsupport::FakeTable::Money& m) { return m.scoreType != ScoreType_Bet; };
  }
  table.Leave(1);
  ASSERT_TRUE(RunToMatchEnd());
  std::vector<std::int64_t> paid;
  for (const auto& m : table.money)
    if (m.scoreType != ScoreType_Bet) paid.push_back(m.userId);
  // The list also holds failed writes, so it is the same in every case: the chairs still occupied,
  // in chair order, without chair 1.
  EXPECT_EQ(paid, (std::vector<std::int64_t>{Uid(0), Uid(2), Uid(3)}));
  EXPECT_EQ(table.GoldOf(Uid(1)), kGold - 100);

  // The process ends; the next start reads the same file.
  j.reset();
  j = openJournal();
  ASSERT_TRUE(j);
  // The four are the other table's stakes. User 1001's forfeited stake is not among them, and
  // payouts still to be sent again are not counted, so the number is the same in every case.
  EXPECT_EQ(j->Recover(), 4);
  j->RetryDue();
  std::vector<std::string> sent;
  for (const auto& w : sentByJournal) sent.push_back(std::to_string(w.user) + ":" + std::to_string(w.scoreType));
  std::sort(sent.begin(), sent.end());
  // Each entry is a user id and a score type. Both lists are sorted as text, since the order of
  // sending does not matter; "1000:..." therefore comes before "2000:2".
  std::vector<std::string> want = {"2000:2", "2001:2", "2002:2", "2003:2"};
  if (c.payoutsNotSent) {
    const std::string type = std::to_string(c.surrender ? scoreType_Surrender : ScoreType_End);
    for (int ch : {0, 2, 3}) want.push_back(std::to_string(Uid(ch)) + ":" + type);
    std::sort(want.begin(), want.end());
  }
  EXPECT_EQ(sent, want);

  j.reset();
  j = openJournal();
  ASSERT_TRUE(j);
  // The stakes returned in the previous run are marked as done in the file, so a third opening
  // finds nothing and the list of sent writes does not grow.
  EXPECT_EQ(j->Recover(), 0);
  EXPECT_EQ(sentByJournal.size(), want.size());
}

INSTANTIATE_TEST_SUITE_P(
    Settlements, ForfeitTest,
    ::testing::Values(ForfeitCase{"OneDeal", -1, false, false}, ForfeitCase{"LastOfTwoDeals", 2, false, false},
                      ForfeitCase{"Surrender", 152, true, false}, ForfeitCase{"PayoutsSentAgain", -1, false, true}),
    [](const ::testing::TestParamInfo<ForfeitCase>& i) { return std::string(i.param.name); });

TEST_F(TableSinkTest, AFailedStakeWriteUndoesTheStakesAlreadyTaken) {
  Make(testRoom());
  // Chair 2 fails after chairs 0 and 1 have paid, so exactly those two get a return. The failed
  // write moved no gold, which is why all four end at 10000.
  table.failMoney = [](const testsupport::FakeTable::Money& m) {
    return m.scoreType == ScoreType_Bet && m.userId == 1002;
  };
  SeatFour();
  for (int c = 0; c < 4; ++c) EXPECT_EQ(table.GoldOf(Uid(c)), kGold) << c;
  EXPECT_EQ(MoneyOfType(ScoreType_Return).size(), 2u);
  EXPECT_FALSE(table.Pending(TIMER_START_GAME));
  EXPECT_TRUE(table.Logged("游戏开始，用户不足"));
}

TEST_F(TableSinkTest, APlayerBelowTheMinimumBecomesAWatcherAfterTheCallAndStakesGoBack) {
  Make(testRoom());
  for (int c = 0; c < 4; ++c) table.SitDown(c, Index(c), Uid(c), kGold);
  for (int c = 0; c < 3; ++c) {
    table.SetUserReadyStatus(Index(c), true);
    table.RunPosts();
  }
  // The room asks for at least 500, so with 100 this player no longer qualifies, although he is
  // already marked ready.
  table.chairs[2]->SetUserGold(100);  // spent elsewhere after getting ready
  // Marks the last player ready without notifying the sink, so that the start check runs in the
  // explicit call below, and what it defers can be looked at before RunPosts.
  table.chairs[3]->SetUserStatus(user::UserStatus_Ready);
  sink->checkAndStartGame();
  EXPECT_TRUE(table.watches.empty());  // deferred until the call returns
  table.RunPosts();
  EXPECT_EQ(table.watches, std::vector<std::int32_t>{Index(2)});
  for (int c : {0, 1}) EXPECT_EQ(table.GoldOf(Uid(c)), kGold);
  EXPECT_TRUE(table.Logged("tablesink.startGame 1002 金币不足，站起"));
}

TEST_F(TableSinkTest, AnEmptyChairWhoseTurnItIsEndsTheMatchWithStakesReturned) {
  Make(testRoom());
  SeatFour();
  ASSERT_TRUE(RunToPhase(Phase_FirstBuy));
  const auto w = scene().WhoseTurn;
  table.chairs[static_cast<std::size_t>(w)] = nullptr;  // gone without a leave notice
  // Setting the timer needs the player in turn. With his chair empty the match could not go on, so
  // the sink ends it and returns all four stakes, the missing player's too.
  sink->resetGameTimer();
  EXPECT_TRUE(table.Logged("nnot exist"));
  EXPECT_EQ(MoneyOfType(ScoreType_Return).size(), 4u);
  EXPECT_EQ(scene().Phase, Phase_Free);
}

// --- Ready clocks and robots -----------------------------------------------------------

TEST_F(TableSinkTest, ARobotIsReadiedQuicklyAndAHumanWatchesAfterAMinute) {
  Make(testRoom());
  table.SitDown(0, Index(0), Uid(0), kGold, /*robot=*/true);
  EXPECT_EQ(table.Delay(TIMER_READY_0), 100);
  table.SitDown(1, Index(1), Uid(1), kGold);
  EXPECT_EQ(table.Delay(TIMER_READY_0 + 1), SEC_READY);
  // The robot is readied because a human sits in chair 1 by now. With no human at the table the
  // same timer sends the robot away, as the next test shows.
  ASSERT_TRUE(table.Fire(TIMER_READY_0));
  EXPECT_EQ(table.chairs[0]->GetUserStatus(), user::UserStatus_Ready);
  ASSERT_TRUE(table.Fire(TIMER_READY_0 + 1));
  EXPECT_EQ(table.watches, std::vector<std::int32_t>{Index(1)});
}

TEST_F(TableSinkTest, ARobotAloneIsSentAway) {
  Make(testRoom());
  table.SitDown(0, Index(0), Uid(0), kGold, true);
  ASSERT_TRUE(table.Fire(TIMER_READY_0));
  ASSERT_EQ(table.kicks.size(), 1u);
  EXPECT_EQ(table.kicks[0].first, Index(0));
}

TEST_F(TableSinkTest, RobotsPlayAWholeMatchWithOneHuman) {
  auto room = testRoom(-1);
  Make(room);
  SeatFour({false, true, true, true});
  ASSERT_TRUE(RunToMatchEnd());
  // The robots' gold is part of the same total, so their stakes, payouts and taxes have to balance
  // like a human's.
  ExpectSettled(*this, table, room.TaxRate, "normal");
}

// --- Phase times -----------------------------------------------------------------------

TEST_F(TableSinkTest, PhaseTimesReadSecondsBelowAHundredAndMillisecondsAbove) {
  struct Case {
    std::int64_t configured, ms;
  };
  // The limit is 100: 15 is read as seconds and gives 15000 ms, while 100 itself already counts as
  // milliseconds and stays 100. Zero means not configured and falls back to 20000.
  for (auto c : {Case{15, 15000}, Case{0, 20000}, Case{1500, 1500}, Case{100, 100}}) {
    auto room = testRoom();
    room.SecBuy = c.configured;
    Make(room);
    EXPECT_EQ(sink->getSecond(Phase_FirstBuy), c.ms) << c.configured;
  }
  Make(testRoom());
  EXPECT_EQ(sink->getSecond(Phase_Reshuffle), SEC_RESHUFFLE);
  EXPECT_EQ(sink->getSecond(Phase_GameEnd), 20000);
}

}  // namespace
}  // namespace baloot::gamelogic::testing
