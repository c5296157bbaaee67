// Card play: a card with its checks, the Baloot call, the projects of the
// first trick, the end of a trick and the next one; Sawa (the leader claims
// every remaining trick, judged after a pause) and Gawah (the chair the
// scene found unbeatable takes them at once). The deal simulator is kept in
// step with every card: the forced cards, the Sawa and correction checks and
// the robots read it.
#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "servers/games/baloot/config/config.h"
#include "servers/games/baloot/gamelogic/cardcommon.h"
#include "servers/games/baloot/gamelogic/tablesink.h"
#include "servers/games/baloot/gamelogic/tablesink_detail.h"

namespace baloot::gamelogic {

using detail::accept;
using detail::refuse;

namespace {

constexpr std::int64_t kBadgeProjectAction = 1002;

// Sawa and Gawah find the points still to be won by subtracting both teams' scores from this
// total. Every contract other than Suit_Hokum takes the Sun total.
std::int64_t totalCardPoints(std::int64_t contract) {
  return contract == Suit_Hokum ? HOKUM_TOTAL_SCORE : SUN_TOTAL_SCORE;
}

// The sum runs over all four chairs, so a won card must be counted at one chair only. Sawa and
// Gawah rely on this when they credit every card left to a single winner.
std::int64_t cardsWon(const GameScene& s) {
  std::int64_t n = 0;
  for (const auto& p : s.Players) n += p.WinCardNumber;
  return n;
}

// Every Baloot not yet called is called now: the hands are about to be shown
// or given away. In doubling mode each call records its factor; the message
// goes out at once, or is left in `remembered` for the caller's one message.
void callPendingBaloots(tablesink& t, std::vector<std::int64_t>* remembered) {
  // Must run while the hands are still held, so both callers use it before they show or clear
  // them. A chair that already has a Baloot among its projects is skipped, so none is called
  // twice.
  for (std::int64_t c = 0; c < CHAIR_COUNT; ++c) {
    PlayerInfo& p = t.player(c);
    if (!p.HaveBaloot || detail::hasBalootProject(p)) continue;
    p.Projects.push_back(detail::balootProject(t.gameScene.TrumpType));
    t.table->SendGameData(-1, "CMD_CALL_BALOOT", detail::chairText(c));
    if (!t.room().IsDoublingMode) continue;
    t.addDoublingData(Doubling_Project_Baloot);
    if (remembered != nullptr) {
      remembered->push_back(Doubling_Project_Baloot);
    } else {
      t.sendShowDoublingMsg({Doubling_Project_Baloot});
    }
  }
}

}  // namespace

// One card passes through four steps that share `play`: the check fills in which rules the card
// breaks, the removal records them, the application updates scene and simulator, and the last step
// passes the turn or closes the trick. The check writes to `play` alone, so a card it refuses
// leaves the scene as it was.
ActionResult tablesink::dealOutCard(std::int64_t card, const std::vector<std::int64_t>& projects) {
  OutCardPlay play;
  if (auto checked = checkOutCard(card, play); !checked.ok()) return refuse(checked);
  if (!takeOutCard(card, play)) return refuse("Card Not Exist");
  applyOutCard(card, projects, play);
  // Counted after the card is applied, so the card just played is included: three cards pass the
  // turn, the fourth closes the trick.
  int onTrick = 0;
  for (const auto& p : gameScene.Players) onTrick += p.CurrentCard != NO_CARD ? 1 : 0;
  if (onTrick < CHAIR_COUNT) {
    passTurn(play);
  } else {
    closeTrick(play);
  }
  return accept();
}

// Outside correction mode a card that breaks a card rule is refused here. In correction mode the
// breach is only noted in `play`, and takeOutCard turns it into a record. Wrong phase, no turn, an
// invalid card, a pending Sawa or a missing simulator refuse the card in both modes.
utils::Status tablesink::checkOutCard(std::int64_t card, OutCardPlay& play) {
  const GameScene& s = gameScene;
  const bool inCorrection = room().IsCorrectionMode;
  if (s.Phase != Phase_Play) {
    logf("tablesink.dealOutCard incorrect phase %d", s.Phase);
    return utils::Status::Error("Wrong Phase");
  }
  if (!isChair(s.WhoseTurn)) {
    logf("tablesink.dealOutCard incorrect WhoseTurn %d", s.WhoseTurn);
    return utils::Status::Error("Wrong WhoseTurn");
  }
  play.chair = s.WhoseTurn;
  const PlayerInfo& me = player(play.chair);
  // No card at all is refused before any rule looks it up; a card the
  // chair does not hold meets the rules first and is refused by them, or
  // by the removal from the hand.
  if (!isValidCard(card)) {
    logf("tablesink.dealOutCard removeCard failed %d", card);
    return utils::Status::Error("Card Not Exist");
  }
  // No suit has been set for the trick yet, so this chair leads. The flag is kept because
  // applyOutCard sets RoundType, after which the scene no longer tells a lead from a follow.
  play.leads = s.RoundType == CardType_Invalid;
  play.hokum = s.FinalClub == Suit_Hokum;
  // In a closed Hokum deal trump may not be led while the hand holds another suit; a hand of
  // nothing but trumps is exempt. Dividing a card by 8 gives its suit.
  play.closedTrumpLead =
      play.hokum && play.leads && s.IsClose && card / 8 == s.TrumpType && !me.IsAllTrumpCard(s.TrumpType);
  if (!inCorrection && play.closedTrumpLead) {
    logf("tablesink.dealOutCard OutCard Fail");
    return utils::Status::Error("Wrong Card");
  }
  if (isChair(s.SawaChair)) return utils::Status::Error("is In Sawa");
  if (!simulator) {
    logf("tablesink.dealOutCard no simulator");
    return utils::Status::Error("Wrong Phase");
  }
  const fakerInfo& seat = simulator->fakers[static_cast<std::size_t>(play.chair)];
  // An empty forced list means no obligation, not that nothing may be played. The simulator's list
  // is read because passTurn fills it in both modes, while the player's own BigCards stays
  // unfilled in correction mode.
  play.breaksForced = !seat.bigCards.empty() && !detail::holds(seat.bigCards, card);
  if (play.breaksForced && !inCorrection) {
    logf("tablesink.dealOutCard not Out BigCard %d, BigCard%s", card, getCardsHex(me.BigCards));
    return utils::Status::Error("Wrong BigCard");
  }
  play.followsSuit = logic->canOut(card, s.RoundType, me.HandCards);
  if (!play.followsSuit && !inCorrection) {
    logf("tablesink.dealOutCard removeCard failed %d", card);
    return utils::Status::Error("Wrong Card Type");
  }
  return {};
}

bool tablesink::takeOutCard(std::int64_t card, const OutCardPlay& play) {
  const GameScene& s = gameScene;
  PlayerInfo& me = player(play.chair);
  // Copied before the removal, since the suggestions below must come from the hand as it was when
  // the card was chosen.
  const Cards kept = me.HandCards;
  if (!me.removeCard(card)) {
    logf("tablesink.dealOutCard removeCard failed %d", card);
    return false;
  }
  if (!room().IsCorrectionMode) return true;
  // Every card leaves a record; one that broke a rule names the rule and
  // the cards that were allowed, so that a correction claim can be judged.
  fakerInfo& seat = simulator->fakers[static_cast<std::size_t>(play.chair)];
  // Stays empty when no rule was broken and is still appended, so the list gains one entry for
  // each card played.
  correction rec;
  if (play.closedTrumpLead) {
    // Every non-trump card was a permitted lead. At least one exists, because the flag is not set
    // for a hand that is all trumps.
    for (std::int64_t c : kept) {
      if (c / 8 != s.TrumpType) rec.suggestCards.push_back(c);
    }
    rec.correctCard = card;
    rec.correctType = CorrectType_Close;
  }
  if (play.breaksForced) {
    for (std::int64_t c : kept) {
      if (detail::holds(seat.bigCards, c)) rec.suggestCards.push_back(c);
    }
    rec.correctCard = card;
    // Separates a forced card missed when trump itself was led from one missed when another suit
    // was led.
    rec.correctType = s.RoundType == s.TrumpType ? CorrectType_BigCardInHokum : CorrectType_TrumpCard;
  }
  // Comes last, so a card that breaks both this rule and the forced-card rule ends with
  // CorrectType_SameType, while the suggestions of both are gathered.
  if (!play.followsSuit) {
    for (std::int64_t c : kept) {
      if (canOutCard(c, s.RoundType, kept)) rec.suggestCards.push_back(c);
    }
    rec.correctCard = card;
    rec.correctType = CorrectType_SameType;
  }
  seat.correctionList.push_back(std::move(rec));
  return true;
}

void tablesink::applyOutCard(std::int64_t card, const std::vector<std::int64_t>& projects, OutCardPlay& play) {
  GameScene& s = gameScene;
  const std::int64_t chair = play.chair;
  PlayerInfo& me = player(chair);
  fakerInfo& seat = simulator->fakers[static_cast<std::size_t>(chair)];
  // The simulator holds its own copy of each hand, so the card must leave there too, or later
  // forced cards and robot choices would be worked out from a stale hand.
  seat.removeCard(card);
  // Failing to follow the led suit is taken as a sign that the chair has none of it. A lead tells
  // nothing, and RoundType is not set yet at that point.
  if (!play.leads && card / 8 != s.RoundType) seat.updataACardTypeToNotExist(s.RoundType);

  // The right to Gawah lasts only until the chair plays a card. IsCallBiggest is cleared here
  // before the test further down may set it again for this card.
  me.CanGawah = false;
  me.IsCallBiggest = false;
  detail::recordChoice(s, chair, Action_OutCard, card, projects);
  ++s.PhaseIndex;

  const bool doublingMode = room().IsDoublingMode;
  if (play.hokum && (card == s.TrumpType * 8 + CardValueQ || card == s.TrumpType * 8 + CardValueK) &&
      me.outAllBalootCard(s.TrumpType)) {
    me.Projects.push_back(detail::balootProject(s.TrumpType));
    table->SendGameData(-1, "CMD_CALL_BALOOT", detail::chairText(chair));
    if (doublingMode) {
      addDoublingData(Doubling_Project_Baloot);
      // Factors are collected in `play` and sent as one message by passTurn or closeTrick,
      // whichever ends this card.
      play.doublings.push_back(Doubling_Project_Baloot);
    }
  }

  // Projects count only with the card of the first trick and only as a list of exactly four
  // entries; a list of another size is ignored without refusing the card.
  if (s.RoundIndex == 1 && projects.size() == 4) {
    me.analysisProject(projects, s.FinalClub);
    std::vector<std::int64_t> scores;
    for (const auto& p : me.Projects) scores.push_back(p.taskScore);
    // The user id and scores are captured by value, so the task does not depend on the player's
    // state when it runs.
    inTask([uid = me.userID, scores](TableServices& svc) {
      for (std::int64_t score : scores) svc.DoBadgeAction(uid, kBadgeProjectAction, 1, score);
    });
  }
  if (doublingMode && s.RoundIndex == 1 && !me.Projects.empty()) {
    for (const auto& p : me.Projects) {
      addDoublingData(p.Type);  // project types equal Doubling_Project_Sira .. _Baloot
      play.doublings.push_back(p.Type);
    }
  }

  if (s.RoundIndex == 2 && !me.Projects.empty()) {
    inTask([uid = me.userID](TableServices& svc) { svc.DoRecord(uid, Record_Project, 1); });
    const std::int64_t first = me.Projects.front().Type;
    if (first >= PROJECT_FIFTY) {
      const PlayerInfo& partner = player(partnerOf(chair));
      if (partner.isRobot) {
        robotChat.say(RobotChatAction_FriendGetBigProject, partner.userID, me.userID, 3500);
        // Leaves room for the partner's line at 3500 ms. If an opposing robot then speaks at 6000,
        // the next line, perhaps one from closeTrick, waits until 8500.
        play.chatDelay = 6000;
      }
    }
    if (first >= PROJECT_HUNDRED &&
        robotChat.teamRobotSays(opponentsOf(chair), RobotChatAction_EmenyGetBigProject, play.chatDelay)) {
      play.chatDelay += 2500;
    }
  }

  // A side-suit lead whose higher cards are all gone counts as the biggest
  // card: the partner need not over-trump it.
  if (play.hokum && play.leads && card / 8 != s.TrumpType && !isBiggestCard(card, s.TrumpType) &&
      isScoreCard(card, Hand{}, s.GameOutCardHistory, s.TrumpType)) {
    // passTurn reads this when the partner's turn comes and treats the trick as already held by
    // their side.
    me.IsCallBiggest = true;
  }
  if (play.leads) {
    // Must follow the checks that rely on the old value, and must reach the simulator before
    // passTurn asks it for the next chair's forced cards.
    s.RoundType = card / 8;
    simulator->roundType = s.RoundType;
    // The card has already left the hand, so six cards remaining out of eight means this is the
    // lead to the second trick. Corrections open from there.
    if (room().IsCorrectionMode && me.HandCards.size() == 6) s.CanCorrect = true;
  }
  // Added last, so that the test above for gone higher cards sees only the cards played before
  // this one.
  s.GameOutCardHistory.push_back(card);
}

void tablesink::passTurn(OutCardPlay& play) {
  GameScene& s = gameScene;
  s.LastTurn = play.chair;
  s.WhoseTurn = nextChair(play.chair);
  const std::int64_t next = s.WhoseTurn;
  if (play.hokum) {
    const PlayerInfo& partner = player(partnerOf(next));
    const bool friendBiggest = partner.CurrentCard != NO_CARD &&
                               (isBiggestCard(partner.CurrentCard, s.TrumpType) || partner.IsCallBiggest);
    // Forced cards exist only under Hokum and depend on whether the next chair's partner already
    // holds the trick. They are worked out once the played card is in the simulator, and copied to
    // the player before the move empties the local list.
    Cards forced = simulator->getCanOutCards(next, friendBiggest);
    if (!room().IsCorrectionMode) player(next).BigCards = forced;
    simulator->fakers[static_cast<std::size_t>(next)].bigCards = std::move(forced);
  }
  if (!play.doublings.empty()) sendShowDoublingMsg(play.doublings);
  resetGameTimer();
  notifySceneAll();
}

void tablesink::closeTrick(OutCardPlay& play) {
  GameScene& s = gameScene;
  table->KillTimer(TIMER_GAME);
  for (int c = 0; c < CHAIR_COUNT; ++c) table->KillTimer(TIMER_ROBOT_SEND_CHAT_0 + c);
  // Taken before endAOutCardRound settles the trick, in chair order, so the index getWinner
  // returns is a chair.
  std::array<std::int64_t, 4> trick{};
  for (std::size_t c = 0; c < 4; ++c) trick[c] = s.Players[c].CurrentCard;
  const std::int64_t winner = logic->getWinner(trick, s.RoundType);
  logf("end a round outCards = %s roundType = %d,winner = %d", getCardsHex(trick), s.RoundType, winner);
  if (!isChair(winner)) return;  // four real cards always have a winner

  for (std::int64_t c = 0; c < CHAIR_COUNT; ++c) {
    PlayerInfo& p = player(c);
    fakerInfo& f = simulator->fakers[static_cast<std::size_t>(c)];
    // consecutiveWinCardCount is a team run, raised for both partners and mirrored in the
    // simulator. selfConsecutiveWinCardCount belongs to one chair and drops to 0 even when the
    // partner wins.
    if (sameTeam(c, winner)) {
      ++p.consecutiveWinCardCount;
      ++f.consecutiveWinCardCount;
    } else {
      p.consecutiveWinCardCount = 0;
      f.consecutiveWinCardCount = 0;
    }
    p.selfConsecutiveWinCardCount = c == winner ? p.selfConsecutiveWinCardCount + 1 : 0;
  }
  const bool doublingMode = room().IsDoublingMode;
  const PlayerInfo& won = player(winner);
  // Each trick from the fifth of a run onwards adds a factor, so a run of seven gives three. The
  // robot lines below test for exactly 5 and are said once per run.
  if (won.consecutiveWinCardCount >= 5 && doublingMode) {
    addDoublingData(Doubling_ConsecutiveWinOverFour);
    play.doublings.push_back(Doubling_ConsecutiveWinOverFour);
  }
  if (won.consecutiveWinCardCount == 5 && doublingMode &&
      robotChat.teamRobotSays(opponentsOf(winner), RobotChatAction_LoseOverFive, play.chatDelay)) {
    play.chatDelay += 2500;
  }
  if (won.selfConsecutiveWinCardCount == 5 && won.isRobot) {
    robotChat.say(RobotChatAction_SelfWinOverFive, won.userID, -1, play.chatDelay);
    play.chatDelay += 2500;
    const PlayerInfo& partner = player(partnerOf(winner));
    if (partner.isRobot) robotChat.say(RobotChatAction_FriendWinOverFive, partner.userID, -1, play.chatDelay);
  }

  const std::int64_t points = s.endAOutCardRound(winner);
  for (std::int64_t c = 0; c < CHAIR_COUNT; ++c) {
    if (sameTeam(c, winner)) simulator->fakers[static_cast<std::size_t>(c)].addScore(points);
  }
  for (std::int64_t c = 0; c < CHAIR_COUNT; ++c) {
    fakerInfo& f = simulator->fakers[static_cast<std::size_t>(c)];
    simulator->gameOutCardHistory.push_back(f.currentCard);
    f.currentCard = NO_CARD;
    // Forced cards belong to the finished trick. Left in place, they would restrict the next
    // leader, who is free of them.
    f.bigCards.clear();
    player(c).BigCards.clear();
  }
  if (!play.doublings.empty()) sendShowDoublingMsg(play.doublings);
  notifySceneAll();
  bool cardsLeft = false;
  for (const auto& p : s.Players) cardsLeft = cardsLeft || !p.HandCards.empty();
  table->SetTimer(TIMER_NEWROUND, cardsLeft ? 1000 : 1800);
}

void tablesink::onTimerNewRound() {
  GameScene& s = gameScene;
  // Also called directly by onTimerSawa, after it has emptied the hands, which leads to the
  // end-of-deal path below.
  if (s.Phase == Phase_End) return;
  bool cardsLeft = false;
  for (const auto& p : s.Players) cardsLeft = cardsLeft || !p.HandCards.empty();
  if (cardsLeft) {
    s.newOutCardRound();
    if (simulator) {
      if (s.RoundIndex == 2) {
        // Once the second trick opens, every chair has played its first card, so the projects
        // declared with those cards are complete and can be given to the simulator.
        for (std::size_t c = 0; c < 4; ++c) simulator->fakers[c].projects = s.Players[c].Projects;
      }
      simulator->roundType = s.RoundType;
    }
    if (!room().IsCorrectionMode) s.checkCanGawah();
    resetGameTimer();
    ++s.Index;
    notifySceneAll();
    return;
  }
  if (room().IsCorrectionMode) {
    // The other team may still claim a correction before the deal ends.
    table->SetTimer(TIMER_CORRECTDELAY, static_cast<int>(SCE_CORRECT_DELAY));
    return;
  }
  s.newOutCardRound();
  enterGameEndPhase(true);
}

ActionResult tablesink::dealSawa() {
  GameScene& s = gameScene;
  if (s.Phase != Phase_Play) {
    logf("tablesink.dealSawa incorrect phase %d", s.Phase);
    return refuse("Wrong Phase");
  }
  if (!isChair(s.WhoseTurn)) {
    logf("tablesink.dealSawa not correct WhoseTurn %d", s.WhoseTurn);
    return refuse("Wrong WhoseTurn");
  }
  // A claim covers whole tricks, so it is accepted only from the chair about to lead.
  if (s.RoundType != CardType_Invalid) {
    logf("tablesink.dealSawa Not First OutCard");
    return refuse("Not First OutCard");
  }
  if (isChair(s.SawaChair)) {
    logf("tablesink.dealSawa Already Sawa");
    return refuse("Already Sawa");
  }
  const std::int64_t claimer = s.WhoseTurn;
  callPendingBaloots(*this, nullptr);
  if (room().IsCorrectionMode) s.CanCorrect = true;
  // Stops the turn's timers so that no automatic play interrupts the pause. WhoseTurn stays on the
  // claimer, which is how onTimerSawa knows who claimed.
  detail::killDealTimers(*table);

  detail::recordAction(s, claimer, Action_Sawa, claimer);
  ++s.PhaseIndex;
  s.ShowAllCards = true;
  // From here checkOutCard refuses every card until the claim is judged.
  s.SawaChair = claimer;
  notifySceneAll();
  // In correction mode the pause is the other team's window to contest it.
  table->SetTimer(TIMER_SAWA, room().IsCorrectionMode ? static_cast<int>(SEC_SAWA) : 2200);
  return accept();
}

void tablesink::onTimerSawa() {
  GameScene& s = gameScene;
  if (s.Phase != Phase_Play) {
    logf("tablesink.dealSawa incorrect phase %d", s.Phase);
    return;
  }
  const std::int64_t claimer = s.WhoseTurn;
  if (!isChair(claimer)) return;
  // In correction mode this stands without comparing hands, as the claim was open to contest
  // during the pause.
  std::int64_t winner = claimer;
  if (!room().IsCorrectionMode && simulator) {
    // The claim holds when no other hand has a card at or above any of the
    // claimer's cards in its suit; the first chair that does takes the rest
    // (the partner's find goes to the next opponent).
    const Cards& mine = player(claimer).HandCards;
    bool decided = false;
    for (std::int64_t n = 0; n < CHAIR_COUNT && !decided; ++n) {
      for (std::int64_t c : mine) {
        if (simulator->isBiggerThanAll(c, c / 8, player(n).HandCards)) continue;
        if (n == claimer) break;
        winner = n == partnerOf(claimer) ? prevChair(claimer) : n;
        decided = true;
        break;
      }
    }
  }
  // WinCardScore is a team total carried by both partners, so one chair from each team is enough.
  // With teams on 40 and 30, the rest is the total less 70, and both winning partners receive it.
  const std::int64_t rest =
      totalCardPoints(s.FinalClub) - player(winner).WinCardScore - player(prevChair(winner)).WinCardScore;
  for (std::int64_t c = 0; c < CHAIR_COUNT; ++c) {
    if (sameTeam(c, winner)) player(c).WinCardScore += rest;
  }
  s.ShowAllCards = true;
  s.CanCorrect = false;
  // Goes to one chair only, bringing the count over all chairs to exactly CARD_COUNT.
  player(winner).WinCardNumber += CARD_COUNT - cardsWon(s);
  // Empty hands make the call below treat the last trick as played.
  for (auto& p : s.Players) p.HandCards.clear();
  s.RoundWinner = winner;
  onTimerNewRound();
}

ActionResult tablesink::dealGawah() {
  GameScene& s = gameScene;
  if (s.Phase != Phase_Play) {
    logf("tablesink.dealGawah incorrect phase %d", s.Phase);
    return refuse("Wrong Phase");
  }
  if (!isChair(s.WhoseTurn)) {
    logf("tablesink.dealGawah not correct WhoseTurn %d", s.WhoseTurn);
    return refuse("Wrong WhoseTurn");
  }
  const std::int64_t chair = s.WhoseTurn;
  PlayerInfo& me = player(chair);
  if (!me.CanGawah) {
    logf("tablesink.dealGawah can not Gawah");
    return refuse("Wrong Action");
  }

  // Cleared at once, so a repeated request is refused and the remaining points cannot be given
  // twice.
  me.CanGawah = false;
  detail::recordAction(s, chair, Action_Gawah, chair);
  ++s.PhaseIndex;
  table->KillTimer(TIMER_GAME);

  // Chairs 0 and 1 sit on opposite teams, so their totals cover all points won so far.
  const std::int64_t rest = totalCardPoints(s.FinalClub) - player(0).WinCardScore - player(1).WinCardScore;
  me.winCardScore += rest;
  for (std::int64_t c = 0; c < CHAIR_COUNT; ++c) {
    PlayerInfo& p = player(c);
    if (sameTeam(c, chair)) {
      p.WinCardScore += rest;
      p.WinCardChangeScore = rest;
    } else {
      p.WinCardChangeScore = 0;
    }
  }

  std::vector<std::int64_t> doublings;
  const bool doublingMode = room().IsDoublingMode;
  callPendingBaloots(*this, &doublings);

  s.ShowAllCards = true;
  // Read before WinCardNumber grows. Four cards make a trick, so 12 cards left extend the run of
  // both partners by 3.
  const std::int64_t left = CARD_COUNT - cardsWon(s);
  const std::int64_t before = me.consecutiveWinCardCount;
  me.consecutiveWinCardCount += left / 4;
  player(partnerOf(chair)).consecutiveWinCardCount += left / 4;
  me.WinCardNumber += left;
  if (me.consecutiveWinCardCount >= 5 && doublingMode) {
    // One factor for every trick of the run beyond the fourth not yet counted.
    for (std::int64_t k = me.consecutiveWinCardCount - std::max<std::int64_t>(before, 4); k > 0; --k) {
      addDoublingData(Doubling_ConsecutiveWinOverFour);
      doublings.push_back(Doubling_ConsecutiveWinOverFour);
    }
  }
  if (!doublings.empty()) sendShowDoublingMsg(doublings);
  // Sent before the hands are cleared, so that the players see the cards behind the Gawah. The
  // timer then finds empty hands and ends the deal.
  notifySceneAll();
  for (auto& p : s.Players) p.HandCards.clear();
  s.RoundWinner = chair;
  table->SetTimer(TIMER_NEWROUND, 2200);
  return accept();
}

}  // namespace baloot::gamelogic
