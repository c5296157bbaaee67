// Surrender requests, answers, time-outs and the surrender settlement.
#include <gmock/gmock.h>

#include "tablesink_match_fixture.h"

namespace baloot::gamelogic::testing {
namespace {

// Chairs 0 and 2 play as partners against 1 and 3, so a request from one chair is for the chair
// opposite to answer. Both helpers turn the chair into a user index and pass on whether the table
// took the message.
class SurrenderTest : public TableSinkTest {
 protected:
  // Stops at the first buying phase and clears the records, so the message counts in a test begin
  // with its own request.
  void StartPlaying(std::vector<bool> robots = {false, false, false, false}, std::int64_t target = 152) {
    Make(testRoom(target));
    SeatFour(robots);
    ASSERT_TRUE(RunToPhase(Phase_FirstBuy));
    table.ClearRecords();
  }
  bool Ask(int chair) { return table.Message(Index(chair), "CMD_SURRENDER", ""); }
  bool Answer(int chair, const std::string& body) { return table.Message(Index(chair), "CMD_SURRENDER_RESULT", body); }
};

TEST_F(SurrenderTest, AnAcceptedSurrenderEndsTheMatchAfterTheDealWithTheOpponentsAt152) {
  StartPlaying();
  ASSERT_TRUE(Ask(0));
  EXPECT_EQ(table.SentNamed("CMD_SURRENDER_RESULT").size(), 2u);  // asker, then partner
  EXPECT_EQ(table.Delay(TIMER_SURRENDER), 5000);
  ASSERT_TRUE(Answer(2, "1"));
  // The answer has to take the timer down, because its running out counts as a refusal.
  EXPECT_FALSE(table.Pending(TIMER_SURRENDER));
  auto all = table.SentNamed("CMD_SURRENDER_RESULT");
  // An acceptance goes out under -1, no single user's index, while a refusal carries the asker's.
  EXPECT_EQ(all.back().userIndex, -1);
  EXPECT_EQ(all.back().data, R"({"WhoseSurrender":0,"SurrenderResult":1})");
  EXPECT_TRUE(scene().Players[0].IsSurrender);
  EXPECT_EQ(scene().Phase, Phase_FirstBuy);  // the deal goes on

  std::vector<std::int64_t> totals;
  // The scores must be caught while the phase is Phase_End, since the table is back in Phase_Free
  // once RunToMatchEnd returns. The empty check keeps the first snapshot only.
  table.onNotify = [&](int) {
    if (scene().Phase == Phase_End && totals.empty()) {
      for (const auto& p : scene().Players) totals.push_back(p.TotalScore);
    }
  };
  ASSERT_TRUE(RunToMatchEnd());
  EXPECT_EQ(totals, (std::vector<std::int64_t>{0, 152, 0, 152}));
  EXPECT_TRUE(table.SentNamed("CMD_SMALL_RESULT").empty());
  auto paid = MoneyOfType(scoreType_Surrender);
  // The losers get a settlement entry too, with an amount of zero or less.
  ASSERT_EQ(paid.size(), 4u);
  std::int64_t taxes = 0;
  for (const auto& m : paid) {
    taxes += m.tax;
    const bool winner = m.userId == Uid(1) || m.userId == Uid(3);
    EXPECT_EQ(m.amount > 0, winner) << m.userId;
  }
  std::int64_t sum = 0;
  for (int c = 0; c < 4; ++c) sum += table.GoldOf(Uid(c));
  // Gold only moves between the four players, so what is missing from their starting total must
  // equal the tax.
  EXPECT_EQ(sum + taxes, 4 * kGold);
  int records = 0;
  // The comparison adds 1 for a matching record and 0 for another.
  for (const auto& b : table.bets) records += b.betDesc == "SurrenderGold" && b.resultDesc == "Surrender";
  EXPECT_EQ(records, 4);
  EXPECT_EQ(scene().Phase, Phase_Free);
  EXPECT_FALSE(sink->surrenderInfo.isSurrendering);
}

TEST_F(SurrenderTest, ARefusalIsToldToTheAskerAloneAndUsesUpTheRequest) {
  StartPlaying();
  ASSERT_TRUE(Ask(1));
  ASSERT_TRUE(Answer(3, "2"));
  auto sent = table.SentNamed("CMD_SURRENDER_RESULT");
  EXPECT_EQ(sent.back().userIndex, Index(1));
  EXPECT_EQ(sent.back().data, R"({"WhoseSurrender":1,"SurrenderResult":2})");
  EXPECT_FALSE(sink->surrenderInfo.isSurrendering);
  // No request is open any more, so this one fails on the used-up count, as the log line shows.
  EXPECT_FALSE(Ask(1));
  EXPECT_TRUE(table.Logged("tablesink.recvSurrender max operatorCount:0"));
}

TEST_F(SurrenderTest, AHumanPartnerWhoDoesNotAnswerRefuses) {
  StartPlaying();
  ASSERT_TRUE(Ask(0));
  // Fires the timer by hand instead of waiting out its 5000 ms.
  ASSERT_TRUE(table.Fire(TIMER_SURRENDER));
  EXPECT_EQ(sink->surrenderInfo.SurrenderResult, Surrender_Failed);
  EXPECT_FALSE(sink->surrenderInfo.isSurrendering);
}

TEST_F(SurrenderTest, ARobotPartnerAcceptsAfterItsDelay) {
  // The flags go by chair, so the robot is chair 2, the partner of the asker in chair 0.
  StartPlaying({false, false, true, false});
  ASSERT_TRUE(Ask(0));
  const auto delay = table.Delay(TIMER_ROBOT_SURRENDER);
  EXPECT_GE(delay, 1000);
  EXPECT_LT(delay, 3000);
  // A robot partner gets its own timer in place of the human's, so only one of the two can decide
  // the request.
  EXPECT_FALSE(table.Pending(TIMER_SURRENDER));
  ASSERT_TRUE(table.Fire(TIMER_ROBOT_SURRENDER));
  EXPECT_TRUE(sink->isSurrenderAccepted());
}

TEST_F(SurrenderTest, BadRequestsAndAnswersAreRefusedWithTheirLogLineAndChangeNothing) {
  StartPlaying();
  ASSERT_TRUE(Ask(0));
  struct Case {
    int chair;
    const char* body;
    const char* log;
  };
  // In turn: an opponent with a valid body, then the partner with a number out of range, a word
  // and a JSON object. Each must leave the request undecided, or the next case and the acceptance
  // below would meet a different state.
  for (auto c : {Case{1, "1", "not CorrentChair:1"}, Case{2, "3", "cmd ERROR 3"},
                 Case{2, "yes", "Unmarshal failed yes"}, Case{2, "{}", "Unmarshal failed"}}) {
    EXPECT_FALSE(Answer(c.chair, c.body)) << c.body;
    EXPECT_TRUE(table.Logged(c.log)) << c.log;
    EXPECT_EQ(sink->surrenderInfo.SurrenderResult, Surrender_None);
  }
  // An open request blocks the other team's as well.
  EXPECT_FALSE(Ask(1));
  EXPECT_TRUE(table.Logged("tablesink.recvSurrender isSurrendering"));
  EXPECT_FALSE(table.Message(999, "CMD_SURRENDER", ""));
  EXPECT_TRUE(table.Logged("tablesink.recvSurrender,user[999] not exist"));
  // Decided once: a second answer is refused.
  ASSERT_TRUE(Answer(2, "1"));
  EXPECT_FALSE(Answer(2, "2"));
  EXPECT_TRUE(table.Logged("tablesink.recvSurrenderResult not isSurrendering"));
  EXPECT_TRUE(sink->isSurrenderAccepted());
}

TEST_F(SurrenderTest, NoRequestOutsideAMatchAndNoneLeftOverIntoTheNext) {
  Make(testRoom(-1));
  for (int c = 0; c < 4; ++c) table.SitDown(c, Index(c), Uid(c), kGold);
  EXPECT_FALSE(Ask(0));
  EXPECT_FALSE(sink->surrenderInfo.isSurrendering);
  EXPECT_FALSE(table.Pending(TIMER_SURRENDER));
  // Plants an open, undecided request of chair 0, which the start of the match has to clear.
  sink->surrenderInfo = SurrenderInfo{0, Surrender_None, true};  // left from an earlier match
  for (int c = 0; c < 4; ++c) {
    table.SetUserReadyStatus(Index(c), true);
    table.RunPosts();
  }
  EXPECT_FALSE(sink->surrenderInfo.isSurrendering);
}

TEST_F(SurrenderTest, AReturningPlayerOfTheAskingTeamSeesAnOpenRequest) {
  StartPlaying();
  ASSERT_TRUE(Ask(0));
  table.ClearRecords();
  sink->OnUserReplay(2);
  sink->OnUserReplay(1);
  auto sent = table.SentNamed("CMD_SURRENDER_RESULT");
  // Chair 2 is the asker's partner and gets the request again; chair 1 is an opponent and gets
  // nothing, hence one message for two replays.
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].userIndex, Index(2));
}

}  // namespace
}  // namespace baloot::gamelogic::testing
