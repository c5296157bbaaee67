// Surrender: a player offers to give up the match, his partner answers, and
// an accepted surrender ends the match after the running deal.
#include "log/log.h"
#include "servers/games/baloot/config/rooms.h"
#include "servers/games/baloot/gamelogic/tablesink.h"
#include "servers/games/baloot/gamelogic/tablesink_detail.h"

namespace baloot::gamelogic {

// Carries a surrender from the request to the settlement, with surrenderInfo as the shared state.
// recvSurrender opens a request and starts a timer for the partner, and recvSurrenderResult
// records his answer. An accepted request stays set while the deal is played out; gameEndTimeOut
// then reads it through isSurrenderAccepted and calls enterSurrenderEndPhase. A refused one is
// closed, so a new request is possible while LeftSurrenderCount lasts.
bool tablesink::isSurrenderAccepted() const {
  return surrenderInfo.isSurrendering && isChair(surrenderInfo.WhoseSurrender) &&
         surrenderInfo.SurrenderResult == Surrender_Success;
}

// Every check comes before the first change, so a rejected request leaves the state and the count
// as they were.
bool tablesink::recvSurrender(std::int32_t userIndex, const std::string&) {
  auto u = table->GetPlayer(userIndex);
  if (!u) {
    logf("tablesink.recvSurrender,user[%d] not exist", userIndex);
    return false;
  }
  const std::int64_t chair = chairOf(u);
  if (!isChair(chair)) {
    logf("tablesink.recvSurrender invalid chair %d", chair);
    return false;
  }
  if (surrenderInfo.isSurrendering) {
    logf("tablesink.recvSurrender isSurrendering");
    return false;
  }
  if (gameScene.LeftSurrenderCount <= 0) {
    logf("tablesink.recvSurrender max operatorCount:%d", gameScene.LeftSurrenderCount);
    return false;
  }
  // Only a running match can be given up, and only with a partner to ask.
  const auto phase = gameScene.Phase;
  if (phase == Phase_Free || phase == Phase_End || !player(chair).IsValid) {
    logf("tablesink.recvSurrender no match %d", phase);
    return false;
  }
  auto partner = userAt(partnerOf(chair));
  if (!partner) {
    logf("tablesink.recvSurrender no partner %d", chair);
    return false;
  }
  surrenderInfo.isSurrendering = true;
  // The request uses up one try even if the partner refuses, because a refusal does not give it
  // back.
  --gameScene.LeftSurrenderCount;
  surrenderInfo.WhoseSurrender = chair;
  // Surrender_None marks the request as undecided, which recvSurrenderResult requires before it
  // takes an answer.
  surrenderInfo.SurrenderResult = Surrender_None;
  const std::string body = dumpText(surrenderInfo);
  table->SendGameData(userIndex, "CMD_SURRENDER_RESULT", body);
  table->SendGameData(partner->GetUserIndex(), "CMD_SURRENDER_RESULT", body);
  // A robot answers after one second plus a random part; a human partner gets five seconds.
  if (partner->IsRobot()) {
    table->SetTimer(TIMER_ROBOT_SURRENDER, static_cast<int>(1000 + random(2000)));
  } else {
    table->SetTimer(TIMER_SURRENDER, 5000);
  }
  return true;
}

bool tablesink::recvSurrenderResult(std::int32_t userIndex, const std::string& data) {
  auto u = table->GetPlayer(userIndex);
  if (!u) {
    logf("tablesink.recvSurrenderResult,user[%d] not exist", userIndex);
    return false;
  }
  const std::int64_t chair = chairOf(u);
  if (!isChair(chair)) {
    logf("tablesink.recvSurrenderResult invalid chair %d", chair);
    return false;
  }
  // Only an undecided request takes an answer.
  if (!surrenderInfo.isSurrendering || surrenderInfo.SurrenderResult != Surrender_None) {
    logf("tablesink.recvSurrenderResult not isSurrendering");
    return false;
  }
  // The answer must come from the partner, so neither the asker nor an opponent can decide it.
  if (!isChair(surrenderInfo.WhoseSurrender) || chair != partnerOf(surrenderInfo.WhoseSurrender)) {
    logf("tablesink.recvSurrenderResult not CorrentChair:%d", chair);
    return false;
  }
  // Parsing with exceptions off gives a discarded value on bad text. The data must be a bare
  // integer, not an object.
  auto j = nlohmann::json::parse(data, nullptr, false);
  if (j.is_discarded() || !j.is_number_integer()) {
    logf("tablesink.recvSurrenderResult Unmarshal failed %s", log::Escape(data));
    return false;
  }
  const std::int64_t answer = j.get<std::int64_t>();
  if (answer != Surrender_Success && answer != Surrender_Failed) {
    logf("tablesink.recvSurrenderResult cmd ERROR %d", answer);
    return false;
  }
  surrenderInfo.SurrenderResult = answer;
  table->KillTimer(TIMER_SURRENDER);
  // Written before a refusal clears isSurrendering, so the asker receives the request as it stood
  // when answered.
  const std::string body = dumpText(surrenderInfo);
  if (answer == Surrender_Success) {
    player(surrenderInfo.WhoseSurrender).IsSurrender = true;
    table->SendGameData(-1, "CMD_SURRENDER_RESULT", body);
  } else {
    surrenderInfo.isSurrendering = false;
    if (auto asker = userAt(surrenderInfo.WhoseSurrender)) {
      table->SendGameData(asker->GetUserIndex(), "CMD_SURRENDER_RESULT", body);
    }
  }
  return true;
}

void tablesink::enterSurrenderEndPhase() {
  GameScene& s = gameScene;
  const std::int64_t who = surrenderInfo.WhoseSurrender;
  // The chairs on either side of the one who gave up are his opponents, and so the winners.
  const std::vector<std::int64_t> winners = {prevChair(who), nextChair(who)};
  const std::int64_t total = player(winners[0]).bet > 0 ? s.getTotalBet(winners[0]) : 0;
  // The winners share the total equally: 4000 gives each an EndScore of 2000. A total of 0 leaves
  // EndScore untouched.
  const std::int64_t half = total / 2;
  if (half != 0) {
    for (auto w : winners) player(w).EndScore = half;
  }
  settlement.forfeitAbsentStakes(scoreType_Surrender);
  for (int c = 0; c < CHAIR_COUNT; ++c) {
    PlayerInfo& p = player(c);
    if (!p.IsValid || !userAt(c)) continue;
    // Fixed totals of 0 and 152 replace the points played so far, and must be in place before
    // settleChair runs.
    p.TotalScore = sameTeam(c, who) ? 0 : 152;
    settlement.settleChair(c, scoreType_Surrender, "SurrenderGold", "Surrender", 1);
  }
  s.Phase = Phase_End;
  // Players are notified and the winners' ids read before resetScene clears the match.
  notifySceneAll();
  if (table->IsPrivate()) {
    table->PrivateRoomSetWinners({player(winners[0]).userID, player(winners[1]).userID});
    writePrivateBetRecords();
  }
  endGame();
  resetScene();
}

}  // namespace baloot::gamelogic
