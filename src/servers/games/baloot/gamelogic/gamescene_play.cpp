// Tricks, project comparison, deal scoring and the match end of GameScene.
#include <algorithm>

#include "log/log.h"
#include "servers/games/baloot/gamelogic/cardcommon.h"
#include "servers/games/baloot/gamelogic/gamescene.h"

namespace baloot::gamelogic {

namespace {

// Carries a deal from a finished trick to the end of the match. endAOutCardRound banks a trick's
// points and leaves its winner in RoundWinner, which newOutCardRound turns into the next leader;
// that step also settles the projects once and, when all hands are empty, records LastWinChair.
// gameEnd needs that chair, the card points and the surviving projects to score the deal.
// isGameFinish and nextGame then judge whether play goes on, while getWinner and getTotalBet work
// from the totals and Doublings gathered deal by deal.
std::size_t at(std::int64_t chair) { return static_cast<std::size_t>(chair); }

}  // namespace

// WinCardScore is the side's total, repeated at both partners; the lower-case winCardScore holds
// only what this chair won himself. An invalid winner changes nothing and yields 0.
std::int64_t GameScene::endAOutCardRound(std::int64_t winner) {
  if (!isChair(winner)) {
    log::Debug("GameScene.endAOutCardRound wrong winner %d", winner);
    return 0;
  }
  std::int64_t points = 0;
  for (auto& p : Players) {
    if (isValidCard(p.CurrentCard)) points += getCardPoint(p.CurrentCard, TrumpType);
    p.CurrentCard = NO_CARD;
    p.BigCards.clear();
  }
  Players[at(winner)].winCardScore += points;
  for (std::int64_t c = 0; c < CHAIR_COUNT; ++c) {
    PlayerInfo& p = Players[at(c)];
    // The winning side's points without a branch: which side wins is random.
    const std::int64_t won = points * static_cast<std::int64_t>(sameTeam(c, winner));
    p.WinCardScore += won;
    p.WinCardChangeScore = won;
  }
  Players[at(winner)].WinCardNumber += 4;
  RoundWinner = winner;
  WhoseTurn = -1;
  addAction(-1, Action_RoundEnd, RoundType);
  return points;
}

void GameScene::newOutCardRound() {
  ++RoundIndex;
  RoundType = CardType_Invalid;
  if (!isChair(RoundWinner)) {
    log::Debug("Wrong RoundWinner:%d", RoundWinner);
    return;
  }
  // ShowAllCards spares the cards on the table for one call: the flag drops here, so the next call
  // clears them.
  if (ShowAllCards) {
    ShowAllCards = false;
  } else {
    for (auto& p : Players) p.CurrentCard = NO_CARD;
  }
  // Empty hands mean the trick just closed was the deal's last. Its winner is saved for the bonus
  // in gameEnd, because RoundWinner is reset below.
  if (std::all_of(Players.begin(), Players.end(), [](const PlayerInfo& p) { return p.HandCards.empty(); })) {
    LastWinChair = RoundWinner;
  }
  // Has to run before the loop below, since compareProject passes over players whose CallProject
  // is already PROJECT_INVALID.
  if (RoundIndex == 2) compareProject();
  for (auto& p : Players) {
    p.CallProject = PROJECT_INVALID;
    p.IsCallBiggest = false;
  }
  LastTurn = -1;
  WhoseTurn = RoundWinner;
  // 4 lies past the last chair, so a repeated call without a newly closed trick stops at the check
  // above.
  RoundWinner = 4;
}

void GameScene::checkCanGawah() {
  if (!isChair(WhoseTurn)) return;
  PlayerInfo& p = Players[at(WhoseTurn)];
  const auto held = static_cast<std::int64_t>(p.HandCards.size());
  // A full hand or fewer than two cards rules the claim out at once; otherwise the answer comes
  // from all four hands, not just the player's own.
  if (held < 2 || held == NORMAL_HOLD_CARD) {
    p.CanGawah = false;
    return;
  }
  const std::array<Hand, 4> hands = {Players[0].HandCards, Players[1].HandCards, Players[2].HandCards,
                                     Players[3].HandCards};
  p.CanGawah = gamelogic::checkCanGawah(hands, WhoseTurn, TrumpType);
}

void GameScene::compareProject() {
  if (!isChair(BuyChair)) return;
  // Each side's biggest first project, the earlier chair's on a tie; read
  // in place rather than copied with its cards.
  const SingleProject* buyBest = nullptr;
  const SingleProject* otherBest = nullptr;
  for (std::int64_t c = 0; c < CHAIR_COUNT; ++c) {
    const PlayerInfo& p = Players[at(c)];
    if (p.CallProject == PROJECT_INVALID || p.Projects.empty()) continue;
    const SingleProject*& best = sameTeam(c, BuyChair) ? buyBest : otherBest;
    if (best == nullptr || p.Projects.front().isBiggerThan(*best)) best = &p.Projects.front();
  }
  // With projects called on one side only there is nothing to compare, and they stand.
  if (buyBest == nullptr || otherBest == nullptr) return;
  // The buying side must be strictly bigger; otherwise its own called projects are the ones
  // cleared.
  const bool buyerWins = buyBest->isBiggerThan(*otherBest);
  for (std::int64_t c = 0; c < CHAIR_COUNT; ++c) {
    PlayerInfo& p = Players[at(c)];
    if (sameTeam(c, BuyChair) != buyerWins && p.CallProject != PROJECT_INVALID) p.Projects.clear();
  }
}

// Call once per deal: totals, roundScores and Doublings are added to, so a second call would count
// the deal twice.
void GameScene::gameEnd() {
  Phase = Phase_GameEnd;
  PhaseIndex = 0;
  if (!isChair(BuyChair)) {
    log::Debug("Serious Error Buy Chair:%d", BuyChair);
    return;
  }
  // The chair before the buyer belongs to the other side. One chair per side is enough for
  // WinCardScore, whereas projects are held per player and need the sum over all four.
  const std::int64_t otherChair = prevChair(BuyChair);
  std::int64_t buyProjects = 0, otherProjects = 0;
  for (std::int64_t c = 0; c < CHAIR_COUNT; ++c) {
    std::int64_t sum = 0;
    for (const auto& p : Players[at(c)].Projects) sum += p.Score;
    (sameTeam(c, BuyChair) ? buyProjects : otherProjects) += sum;
  }
  std::int64_t buyCards = Players[at(BuyChair)].WinCardScore;
  std::int64_t otherCards = Players[at(otherChair)].WinCardScore;
  // The bonus stays out of WinCardScore, so the sweep tests below still find 0 for a side that
  // took no card points.
  if (isChair(LastWinChair)) Players[at(LastWinChair)].winCardScore += LAST_WIN_SCORE;
  std::int64_t buyPoint = buyCards + buyProjects;
  std::int64_t otherPoint = otherCards + otherProjects;
  if (isChair(LastWinChair) && sameTeam(LastWinChair, BuyChair)) {
    buyCards += LAST_WIN_SCORE;
    buyPoint += LAST_WIN_SCORE;
  } else {
    otherCards += LAST_WIN_SCORE;
    otherPoint += LAST_WIN_SCORE;
  }

  const bool doubled = BaseTimes > 1 || IsBO1;
  // A tie fails the buyers only when doubled. With IsBO1 off, 81 against 81 leaves each side its
  // 81 at BaseTimes 1, but at BaseTimes 2 the other side gets all 162.
  const bool failed = buyPoint < otherPoint || (buyPoint == otherPoint && doubled);
  std::int64_t buyTotal = 0, otherTotal = 0;
  if (failed) {
    otherTotal = buyPoint + otherPoint;
    if (Players[at(BuyChair)].WinCardScore == 0 && !isCorrectEnd) otherTotal += ALL_WIN_EXTRA_SCORE;
  } else {
    if (Players[at(otherChair)].WinCardScore == 0 && !isCorrectEnd) {
      buyTotal = buyPoint + ALL_WIN_EXTRA_SCORE;  // a sweep takes the other side's projects too
    } else {
      buyTotal = buyPoint;
      otherTotal = otherPoint;
    }
    if (doubled) {
      buyTotal += otherPoint;
      otherTotal = 0;
    }
  }

  std::int64_t finalBuy = calcFinalPonit(buyTotal);
  std::int64_t finalOther = calcFinalPonit(otherTotal);
  // False whenever one side took everything (failed, swept or doubled), so the corrections below
  // touch only deals that are really shared.
  const bool bothScored = buyTotal > 0 && otherTotal > 0;
  if (FinalClub != Suit_Hokum) {
    finalBuy *= 2;
    finalOther *= 2;
    // Gives back the halves lost in rounding. Without projects, 75 and 55 become 7 and 5, double
    // to 14 and 10, and end as 15 and 11.
    if (buyCards % 10 == 5 && otherCards % 10 == 5 && bothScored) {
      ++finalBuy;
      ++finalOther;
    }
  } else if (buyCards % 10 == 6 && otherCards % 10 == 6 && bothScored) {
    // Both sixes were rounded up, so one point is taken back: 86 and 76 give 9 and 8, then 9 and
    // 7.
    --finalOther;
  }
  finalBuy *= BaseTimes;
  finalOther *= BaseTimes;

  // Three decimal digits per chair, chair 0 foremost: finals of 9, 7, 9, 7 pack to 9007009007.
  // Packed before the IsBO1 step, so the loser's own final is still in it.
  std::int64_t packed = 0;
  for (std::int64_t c = 0; c < CHAIR_COUNT; ++c) {
    packed = packed * 1000 + (sameTeam(c, BuyChair) ? finalBuy : finalOther);
  }

  bool buyWonCoffee = false, otherWonCoffee = false;
  if (IsBO1) {
    // Equal finals go against the buyers. The winning side's TotalScore is then set to
    // SCORE_TO_WIN, while FinalCalcScore keeps the computed final.
    if (finalOther >= finalBuy) {
      otherWonCoffee = true;
      finalBuy = 0;
    } else {
      buyWonCoffee = true;
      finalOther = 0;
    }
  }

  std::int64_t totalTimes = 1;
  // The steps multiply: 2 and then 3 make 6. An undoubled deal leaves currentRoundDoubling as it
  // was.
  for (const auto& d : DoublingDetails) totalTimes *= d.DoublingTimes;
  if (totalTimes > 1) currentRoundDoubling = totalTimes;

  userActions.push_back(userAction{-1, Action_GameEnd, packed, {}});

  for (std::int64_t c = 0; c < CHAIR_COUNT; ++c) {
    PlayerInfo& p = Players[at(c)];
    const bool buying = sameTeam(c, BuyChair);
    const std::int64_t final = buying ? finalBuy : finalOther;
    const bool wonCoffee = buying ? buyWonCoffee : otherWonCoffee;
    const bool wonDoubled = buying ? finalBuy >= finalOther : finalBuy < finalOther;
    const std::int64_t credited = wonCoffee ? SCORE_TO_WIN : final;
    p.TotalScore = wonCoffee ? SCORE_TO_WIN : p.TotalScore + final;
    p.roundScores.push_back(credited);
    p.FinalCalcScore = final;
    p.TotalChangeScore = buying ? buyPoint : otherPoint;
    // Only the side that won a doubled deal gets an entry; getTotalBet adds these up at the end of
    // the match.
    if (wonDoubled && totalTimes > 1) p.Doublings.push_back(DoublingDetail{GameIndex, totalTimes});
  }
  WhoseTurn = -1;
}

bool GameScene::scoreReached() const {
  for (std::int64_t c = 0; c < CHAIR_COUNT; ++c) {
    const std::int64_t score = Players[at(c)].TotalScore;
    // Reaching the target while level with the other side does not end the match: with a target of
    // 100, 104 against 104 plays on and 110 against 104 is over.
    if (score >= ScoreToWin && score != Players[at(prevChair(c))].TotalScore) return true;
  }
  return false;
}

bool GameScene::isGameFinish() const {
  if (IsBO1 && ScoreToWin > 0) return true;
  // A negative target is a number of deals. For -3 this holds from GameIndex 2, the third deal, so
  // ask only once that deal is scored.
  if (ScoreToWin < 0) return GameIndex >= -ScoreToWin - 1;
  return scoreReached();
}

bool GameScene::nextGame(bool surrenderFinished) {
  if (surrenderFinished) return false;
  // The finished deal's index is kept because GameIndex moves on even when the match turns out to
  // be over; only a surrender leaves it alone.
  const std::int64_t g = GameIndex;
  ++GameIndex;
  if (IsBO1 && ScoreToWin > 0) return false;
  if (ScoreToWin >= 0 && scoreReached()) return false;
  if (ScoreToWin < 0 && g >= -ScoreToWin - 1) return false;
  // Tries the seat three steps on from the old dealer first, then two, then one, skipping seats
  // without a valid player. If none qualifies, the dealer stays.
  for (std::int64_t step : {3, 2, 1}) {
    const std::int64_t c = chairFrom(Banker, step);
    if (Players[at(c)].IsValid) {
      Banker = c;
      break;
    }
  }
  gameInit(nextChair(Banker));
  return true;
}

std::vector<std::int64_t> GameScene::getWinner() const {
  std::int64_t best = -10000;
  for (const auto& p : Players) {
    if (p.IsValid && p.TotalScore > best) best = p.TotalScore;
  }
  std::vector<std::int64_t> winners;
  for (std::int64_t c = 0; c < CHAIR_COUNT; ++c) {
    if (Players[at(c)].IsValid && Players[at(c)].TotalScore == best) winners.push_back(c);
  }
  // When all four are level, the side that bought the last deal wins.
  if (winners.size() == 4 && isChair(BuyChair)) {
    winners.clear();
    for (std::int64_t c = 0; c < CHAIR_COUNT; ++c) {
      if (Players[at(c)].IsValid && sameTeam(c, BuyChair)) winners.push_back(c);
    }
  }
  return winners;
}

std::int64_t GameScene::getTotalBet(std::int64_t winner) {
  std::int64_t times = 0;
  if (isChair(winner)) {
    for (const auto& d : Players[at(winner)].Doublings) times += d.DoublingTotalTimes;
  }
  // -1 means no cap on the summed multipliers.
  if (maxDoublingTime != -1 && maxDoublingTime < times) times = maxDoublingTime;
  std::int64_t total = 0;
  for (std::int64_t c = 0; c < CHAIR_COUNT; ++c) {
    PlayerInfo& p = Players[at(c)];
    if (!p.IsValid) continue;
    std::int64_t part = p.bet;
    if (times > 0 && isChair(winner) && !sameTeam(c, winner)) {
      // Each loser pays his bet times over: bet 100 and times 3 put 300 into the pot and set
      // EndScore to -200. Winners add their plain bet.
      part = times * p.bet;
      p.EndScore = p.bet - times * p.bet;
    }
    total += part;
  }
  return total;
}

}  // namespace baloot::gamelogic
