// Correction mode: in a room that lets rule breaches through, a chair claims
// that an opponent broke a rule (or that a Sawa was false), names two cards
// as proof, and the deal simulator's records judge it; the whole deal goes
// to the claimer's team when the claim is right, to the other team when not.
#include <vector>

#include "servers/games/baloot/config/config.h"
#include "servers/games/baloot/gamelogic/tablesink.h"
#include "servers/games/baloot/gamelogic/tablesink_detail.h"

namespace baloot::gamelogic {

using detail::accept;
using detail::refuse;

ActionResult tablesink::dealCorrectionStart(std::int64_t chairId, std::int64_t mode) {
  GameScene& s = gameScene;
  if (s.Phase != Phase_Play) {
    logf("tablesink.dealCorrectionStart incorrect phase %d", s.Phase);
    return refuse("Wrong Phase");
  }
  if (s.isCorrectEnd) return refuse("have Corrected");
  if (!room().IsCorrectionMode) return refuse("not CorrectionMode");
  if (chairId == s.SawaChair) return refuse("SawaChair");
  if (!s.CanCorrect) return refuse("Can Not Operator");
  if (!isChair(chairId)) {
    logf("tablesink.dealCorrectionStart invalid chair %d", chairId);
    return refuse("Wrong ChairId");
  }
  // Only the two kinds of claim exist; anything else would leave a claim
  // that no proof can settle.
  if (mode != Correct_Normal && mode != Correct_Sawa) {
    logf("tablesink.dealCorrectionStart invalid mode %d", mode);
    return refuse("Invaild CorrectMode");
  }

  detail::killDealTimers(*table);  // a pending Sawa settlement included
  s.isCorrectEnd = true;
  s.CorrectMode = mode;
  s.WhoseTurn = chairId;
  detail::recordAction(s, chairId, Action_CorrectionStart, mode);
  s.PhaseIndex = 0;
  s.ShowAllCards = true;
  s.Phase = Phase_Correct;

  // A Sawa claim cannot be contested by the claimer's own team.
  const bool ownSawa = mode == Correct_Sawa && sameTeam(chairId, s.SawaChair);
  if (simulator && simulator->haveWrongAction(s.CorrectMode, s.SawaChair) && !ownSawa) {
    notifySceneAll();
    s.dump(false);
    resetGameTimer();  // the claimer's time to name the proof
    return accept();
  }
  s.CorrectResult = 0;
  ++s.PhaseIndex;
  notifySceneAll();
  table->SetTimer(TIMER_CORRECTFINISH, static_cast<int>(SEC_CORRECTFINISH));
  return accept();
}

ActionResult tablesink::dealCorrectionFinish(std::int64_t correctType, const std::vector<std::int64_t>& cards) {
  GameScene& s = gameScene;
  if (s.Phase != Phase_Correct) {
    logf("tablesink.dealCorrectionFinish incorrect phase %d", s.Phase);
    return refuse("Wrong Phase");
  }
  if (!room().IsCorrectionMode) return refuse("not CorrectionMode");
  if (s.CorrectMode == Correct_Invaild) return refuse("Invaild CorrectMode");
  if (cards.size() != 2) return refuse("Wrong Cards");
  if (s.PhaseIndex != 0) return refuse("Wrong Phase Index");
  for (std::int64_t c : cards) {
    if (!isValidCard(c)) {
      logf("tablesink.dealCorrectionFinish invalid card %d", c);
      return refuse("Wrong Cards");
    }
  }
  if (!isChair(s.WhoseTurn)) {
    logf("tablesink.dealCorrectionFinish invalid WhoseTurn %d", s.WhoseTurn);
    return refuse("Wrong WhoseTurn");
  }

  detail::killDealTimers(*table);
  const std::int64_t claimer = s.WhoseTurn;
  detail::recordAction(s, claimer, Action_CorrectionFinish, correctType, cards);
  ++s.PhaseIndex;
  s.CorrectCards.insert(s.CorrectCards.end(), cards.begin(), cards.end());

  bool right = false;
  if (simulator) {
    right = s.CorrectMode == Correct_Sawa ? simulator->checkWrongActionInSawa(s.SawaChair, cards)
                                          : simulator->checkWrongActionInNormal(claimer, correctType, cards);
  }
  s.CorrectResult = right ? 1 : 0;
  s.ShowAllCards = true;
  s.CorrectType = correctType;
  notifySceneAll();
  table->SetTimer(TIMER_CORRECTFINISH, static_cast<int>(SEC_CORRECTFINISH));  // the result stays on screen
  return accept();
}

void tablesink::onTimerCorrectStart() {
  GameScene& s = gameScene;
  detail::killDealTimers(*table);
  s.CorrectResult = 0;
  s.ShowAllCards = true;
  ++s.Index;
  ++s.PhaseIndex;
  notifySceneAll();
  table->SetTimer(TIMER_CORRECTFINISH, static_cast<int>(SEC_CORRECTFINISH));
}

void tablesink::onTimerCorrectFinish() {
  GameScene& s = gameScene;
  if (!isChair(s.WhoseTurn)) {
    logf("tablesink.onTimerCorrectFinish invalid WhoseTurn %d", s.WhoseTurn);
    return;
  }
  const std::int64_t winner = s.CorrectResult != 0 ? s.WhoseTurn : prevChair(s.WhoseTurn);
  const std::int64_t total = s.FinalClub == Suit_Hokum ? HOKUM_TOTAL_SCORE : SUN_TOTAL_SCORE;
  for (std::int64_t c = 0; c < CHAIR_COUNT; ++c) {
    PlayerInfo& p = player(c);
    if (s.CorrectMode == Correct_Normal && p.HaveBaloot && !detail::hasBalootProject(p)) {
      p.Projects.push_back(detail::balootProject(s.TrumpType));
      if (room().IsDoublingMode) addDoublingData(Doubling_Project_Baloot);
    }
    p.WinCardScore = sameTeam(c, winner) ? total : 0;
  }
  std::int64_t won = 0;
  for (const auto& p : s.Players) won += p.WinCardNumber;
  player(winner).WinCardNumber += CARD_COUNT - won;
  for (auto& p : s.Players) p.HandCards.clear();
  s.RoundWinner = winner;
  onTimerNewRound();
}

}  // namespace baloot::gamelogic
