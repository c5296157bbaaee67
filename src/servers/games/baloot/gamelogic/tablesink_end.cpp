// The end of a deal and the end of a match; the payout itself is Settlement's.
#include "servers/games/baloot/config/rooms.h"
#include "servers/games/baloot/gamelogic/tablesink.h"
#include "servers/games/baloot/gamelogic/tablesink_detail.h"

namespace baloot::gamelogic {

// With isCalc false the scene's gameEnd is skipped and only the phase is set, so everything below
// works on the scores as they already stand.
void tablesink::enterGameEndPhase(bool isCalc) {
  GameScene& s = gameScene;
  if (isCalc) {
    s.gameEnd();
  } else {
    s.PhaseIndex = 0;
    s.Phase = Phase_GameEnd;
  }
  const bool isPrivate = table->IsPrivate();
  if (!isPrivate && roomInfo->LevelParam >= 100) {
    for (int c = 0; c < CHAIR_COUNT; ++c) {
      PlayerInfo& p = player(c);
      p.LevelValue = 0;
      if (p.FinalCalcScore != 0) {
        // Multiplying before dividing keeps the integer result exact for longer: a score of 16 at
        // LevelParam 150 gives 16 * 150 * 10 / 100 = 240.
        p.LevelValue = table->AddExperience(p.userID, p.FinalCalcScore * roomInfo->LevelParam * 10 / 100);
      }
    }
  }
  // Chairs 0 and 1 stand for the two teams, as partners sit at 0 and 2 and at 1 and 3.
  s.scoreHistory.push_back(perRoundScores{player(0).FinalCalcScore, player(1).FinalCalcScore});
  auto winAll = [this](std::int64_t a, std::int64_t b) {
    // The ids are captured by value, so the task does not depend on the scene, which may have
    // moved on.
    inTask([a, b](TableServices& svc) {
      svc.DoRecord(a, Record_BalootWinAllScore, 1);
      svc.DoRecord(b, Record_BalootWinAllScore, 1);
    });
  };
  if (player(0).FinalCalcScore == 0) {
    winAll(player(1).userID, player(3).userID);
  } else if (player(1).FinalCalcScore == 0) {
    winAll(player(0).userID, player(2).userID);
  }
  statisticsRobotAction();
  // The chat list must be stored under this deal's GameIndex before it is cleared for the next
  // one.
  s.statics.push_back(robotChatActionList{s.GameIndex, s.robotChatList});
  s.robotChatList.clear();
  s.robotSendChatCount = 0;
  resetGameTimer();
  reportTaskAndUpdateGameScore();
  // Sent only while the match goes on, and built before the EndScore values are cleared below.
  if (!s.isGameFinish() && !isSurrenderAccepted()) {
    table->SendGameData(-1, "CMD_SMALL_RESULT", s.getScene(-1, true, false, env.isLadderRoom > 0));
  }
  // For ScoreToWin -3 the sum stays below -1 at GameIndex 0 and 1, so EndScore is cleared; at 2 it
  // reaches -1 and EndScore is kept.
  if ((s.ScoreToWin < -1 && s.ScoreToWin + s.GameIndex < -1) || (!isPrivate && s.ScoreToWin == -1)) {
    for (auto& p : s.Players) p.EndScore = 0;
  }
}

void tablesink::reportTaskAndUpdateGameScore() {
  GameScene& s = gameScene;
  const bool isPrivate = table->IsPrivate();
  for (int c = 0; c < CHAIR_COUNT; ++c) {
    PlayerInfo& p = player(c);
    if (!p.IsValid || !userAt(c)) continue;
    std::int64_t score = 0;
    // A bet of 100 with doublings 2 and 2 makes the score 400, so EndScore is 500 for a winner and
    // -300 for a loser. On equal scores the buyer's team counts as the winner.
    if (!isPrivate && s.ScoreToWin == -1) {
      std::int64_t times = 1;
      for (const auto& d : s.DoublingDetails) times *= d.DoublingTimes;
      score = p.bet * times;
      const std::int64_t other = player(prevChair(c)).FinalCalcScore;
      const bool buyerTeam = isChair(s.BuyChair) && sameTeam(c, s.BuyChair);
      if (p.FinalCalcScore < other || (p.FinalCalcScore == other && !buyerTeam)) score = -score;
      p.EndScore = p.bet + score;
    }
    table->UpdateGameScore(p.userID, p.TotalScore);
    if (isPrivate && env.isLadderRoom > 0) {
      settlement.addLadderScore(p, score);
    }
    std::vector<std::int64_t> actions;
    if (s.FinalClub == Suit_Sun) actions.push_back(TaskAction_Baloot_Sun);
    // The thresholds add up: a change of 105 reports both the 80 and the 100 action.
    if (p.TotalChangeScore >= 80) actions.push_back(TaskAction_Baloot80);
    if (p.TotalChangeScore >= 100) actions.push_back(TaskAction_Baloot100);
    if (p.TotalChangeScore >= 120) actions.push_back(TaskAction_Baloot120);
    if (!actions.empty()) {
      inTask([uid = p.userID, actions](TableServices& svc) {
        for (std::int64_t a : actions) svc.DoTaskAction(uid, a, 1);
      });
    }
  }
}

void tablesink::enterEndPhase() {
  GameScene& s = gameScene;
  const auto winners = s.getWinner();
  logf("tablesink.enterEndPhase getWinners:%v", winners);
  const bool isPrivate = table->IsPrivate();
  if (winners.empty()) {
    logf("tablesink.enterEndPhase getWinners = 0");
    if (isPrivate) table->PrivateRoomSetWinners({});
  } else {
    const std::int64_t first = winners.front();
    const std::int64_t total = player(first).bet > 0 ? s.getTotalBet(first) : 0;
    // The division drops any remainder: 1000 between two winners is 500 each. Shares are written
    // before settleChair runs, and other chairs keep the EndScore they had.
    const std::int64_t share = total / static_cast<std::int64_t>(winners.size());
    if (share != 0) {
      for (auto w : winners) player(w).EndScore = share;
    }
    settlement.forfeitAbsentStakes(ScoreType_End);
    for (int c = 0; c < CHAIR_COUNT; ++c) {
      PlayerInfo& p = player(c);
      if (!p.IsValid || !userAt(c)) continue;
      settlement.settleChair(c, ScoreType_End, "normal", gofmt::Sprintf("totalpoits:%v", p.roundScores),
                  static_cast<int>(p.roundScores.size()));
    }
    if (roomInfo->RoomID == 0 && !isPrivate) {
      for (int c = 0; c < CHAIR_COUNT; ++c) {
        PlayerInfo& p = player(c);
        // Cleared for every chair first, so robots and empty chairs do not carry an old value into
        // the scene sent below.
        p.LevelValue = 0;
        auto u = userAt(c);
        if (u && !u->IsRobot()) p.LevelValue = table->AddExperience(p.userID, 100);
      }
    }
    s.Phase = Phase_End;
    notifySceneAll();
    if (isPrivate) {
      std::vector<std::int64_t> ids;
      for (auto w : winners) ids.push_back(player(w).userID);
      table->PrivateRoomSetWinners(ids);
      writePrivateBetRecords();
    }
  }
  // endGame dumps the scene and gathers its statistics, so it has to run before resetScene. A
  // match without winners also ends through these two calls.
  endGame();
  resetScene();
}

// Called after the winners have been handed to the table. The set count written is the number of
// round scores.
void tablesink::writePrivateBetRecords() {
  for (int c = 0; c < CHAIR_COUNT; ++c) {
    const PlayerInfo& p = player(c);
    if (!p.IsValid || !userAt(c)) continue;
    auto [fee, prize] = table->PrivateRoomGetFeeAndPrize(p.userID);
    logf("writePrivateBetRecords user[%d] fee[%d],prize[%d]", p.userID, fee, prize);
    table->WriteBetRecordWithSetcount(p.userID, fee, prize, 1.0, roomType,
                                      gofmt::Sprintf("totalpoits:%v", p.roundScores), roomInfo->RoomName,
                                      static_cast<int>(p.roundScores.size()));
  }
}

void tablesink::endGame() {
  GameScene& s = gameScene;
  logf("--------endGame-----------");
  // The dump and the statistics come before the indexes are zeroed, so they still see the finished
  // match.
  s.dump(true);
  statisticsScoreHistoryToExcel();
  statisRobotChatCount();
  s.PhaseIndex = 0;
  s.GameIndex = 0;
  s.Index = 0;
  surrenderInfo.isSurrendering = false;
  // Old timers go first; killing them later would also remove the ones set below.
  table->KillAllTimer();
  // A private table only gets the delay timer and leaves before EndGame and the ready timers. At
  // BaseScore 0 its EndScore is the plain point total.
  if (table->IsPrivate()) {
    table->SetTimer(TIMER_DELAY_END, 1000);
    if (roomInfo->BaseScore == 0) {
      for (auto& p : s.Players)
        if (p.IsValid) p.EndScore = p.TotalScore;
    }
    return;
  }
  table->EndGame();
  bool robots = false;
  for (int c = 0; c < CHAIR_COUNT; ++c) {
    auto u = userAt(c);
    if (!u) continue;
    if (u->IsRobot()) {
      robots = true;
      continue;
    }
    // Each human chair has its own timer, chair 2 using TIMER_READY_0 + 2, so these ids must stay
    // consecutive. Robots share the single removal timer below.
    table->SetTimer(TIMER_READY_0 + c, static_cast<int>(SEC_READY));
    player(c).isEndToStart = true;
  }
  if (robots) table->SetTimer(TIMER_REMOVE_ROBOT, static_cast<int>(1000 + random(1000)));
}

}  // namespace baloot::gamelogic
