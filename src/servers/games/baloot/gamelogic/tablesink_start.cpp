// The match and deal start of a table, the ready checks, and the phase timer
// with the automatic action of a player who lets it run out.
#include <algorithm>

#include "servers/games/baloot/config/rooms.h"
#include "servers/games/baloot/gamelogic/tablesink.h"
#include "servers/games/baloot/gamelogic/tablesink_detail.h"
#include "servers/user/const.h"

namespace baloot::gamelogic {

namespace {

// Brings a table from ready players to the first card and keeps each phase moving by the clock.
// checkAndStartGame leads to startGame, which takes the stakes through canStartGame and sets a
// delay; checkStartGame then checks the seats again without charging and begins the deal. From
// there resetGameTimer arms the clock for the current phase and dealGameTimeOut acts for whoever
// let it run out. A player's bet is the stake still owed back: it is set after the money is taken
// and zeroed when returned, so no path here returns it twice.
constexpr std::int64_t kDefaultPhaseMs = 20000;
constexpr std::int64_t kLastCardMs = 700;
constexpr std::int64_t kStartDelayMs = 1500;
constexpr std::int64_t kPrivateStartDelayMs = 3000;
constexpr std::int64_t kSlowChatMs = 5000;

// A room time: below 100 seconds, else milliseconds; 0 is the default.
std::int64_t roomTimeMs(std::int64_t v) {
  // 15 becomes 15000 and 2500 stays 2500. The border matters: 99 is 99 seconds, while 100 is a
  // tenth of a second.
  const std::int64_t ms = v < 100 ? v * 1000 : v;
  return ms == 0 ? kDefaultPhaseMs : ms;
}

bool isReadyStatus(std::int64_t status) {
  // An offline player keeps his seat and counts as ready; resetGameTimer gives him the short
  // clock.
  return status == user::UserStatus_Ready || status == user::UserStatus_Offline;
}

}  // namespace

// Starts a match when every chair holds a ready user. It also runs while a start is waiting in
// Phase_Free, which is why startGame first returns stakes.
void tablesink::checkAndStartGame() {
  const auto phase = gameScene.Phase;
  if (phase != Phase_Free && phase != Phase_GameEnd && phase != Phase_End) return;
  int count = 0;
  for (int c = 0; c < CHAIR_COUNT; ++c) {
    auto u = userAt(c);
    if (!u) continue;
    const auto status = u->GetUserStatus();
    // These users are left out of the count, so the table falls short of CHAIR_COUNT below. Any
    // other status that is not ready ends the check at once.
    if (status == user::UserStatus_NotLogin || status == user::UserStatus_Free || status == user::UserStatus_Watch) {
      continue;
    }
    if (!isReadyStatus(status)) {
      logf("-----checkAndStartGame: chair[%d]: %d,  status: %d", c, u->GetUserId(), status);
      return;
    }
    ++count;
  }
  logf("-----checkAndStartGame : %d ", count);
  if (count == CHAIR_COUNT) startGame();
}

// Settles what happens to a user between matches: he is marked ready, moved to watching, or, as a
// robot, removed.
void tablesink::checkUserReadyStatus(int chairId) {
  const auto phase = gameScene.Phase;
  if (phase != Phase_Free && phase != Phase_GameEnd && phase != Phase_End) {
    logf("tablesink.checkUserReadyStatus status not right %d", phase);
    return;
  }
  auto u = userAt(chairId);
  if (!u) {
    logf("tablesink.checkUserReadyStatus user not exist %d", chairId);
    return;
  }
  const std::int32_t index = u->GetUserIndex();
  // Between two deals of a match the user is marked ready whatever his status.
  if (phase == Phase_GameEnd) {
    table->SetUserReadyStatus(index, true);
    return;
  }
  if (u->IsRobot()) {
    bool humanWaits = false;
    for (int c = 0; c < CHAIR_COUNT; ++c) {
      auto o = userAt(c);
      // Depends on the order of the status constants: a human counts as waiting when his status
      // lies above UserStatus_Free.
      if (o && !o->IsRobot() && o->GetUserStatus() > user::UserStatus_Free) humanWaits = true;
    }
    // A robot stays for a waiting human or in a test room; otherwise it leaves, so robots do not
    // keep a table to themselves.
    if (humanWaits || roomInfo->Test) {
      table->SetUserReadyStatus(index, true);
    } else {
      logf("tablesink.checkUserReadyStatus: %d ", u->GetUserId());
      table->Post([this, index] { table->KickUser(index, false); });
    }
    return;
  }
  if (isReadyStatus(u->GetUserStatus())) return;
  logf("tablesink.checkUserReadyStatus kicking [%d]: %d ", chairId, u->GetUserId());
  table->Post([this, index] { table->UserWatch(index); });
}

// The order matters: old stakes go back, the scene is reset, new stakes are taken, and the timer
// is set last.
void tablesink::startGame() {
  // A start that is still waiting for its delay holds stakes; they go back
  // before the records are reset for the new start.
  if (gameScene.Phase == Phase_Free) {
    for (int c = 0; c < CHAIR_COUNT; ++c) {
      PlayerInfo& p = player(c);
      if (p.IsValid && p.bet > 0) {
        writeMoney(p.userID, p.bet, 0, ScoreType_Return);
        p.bet = 0;
        p.IsValid = false;
      }
    }
  }
  resetScene();
  surrenderInfo = SurrenderInfo{};
  // On failure canStartGame has already returned the stakes and ended the match, so nothing is
  // left to undo.
  if (!canStartGame(true)) return;
  std::int64_t delay = kStartDelayMs;
  if (table->GetOwner() > 0) {
    notifySceneAll();
    delay = kPrivateStartDelayMs;
  }
  table->SetTimer(TIMER_START_GAME, static_cast<int>(delay));
}

// With needCost it checks and charges chair by chair; without it, it checks seats and status and
// changes nothing. If chair 2 fails while charging, abortMatch gives chairs 0 and 1 their stakes
// back.
bool tablesink::canStartGame(bool needCost) {
  bool ok = true;
  for (int c = 0; c < CHAIR_COUNT && ok; ++c) {
    auto u = userAt(c);
    if (!u) {
      ok = false;
      break;
    }
    const auto status = u->GetUserStatus();
    if (!isReadyStatus(status)) {
      logf("ts.startGame chair[%d] userStatue = %d", c, status);
      ok = false;
      break;
    }
    if (!needCost) continue;
    // Read before the stake is taken, so the room limits and the figure given to initData are both
    // from before the charge.
    const std::int64_t gold = table->GetUserChipOrGoldByUser(u);
    const std::int64_t uid = u->GetUserId();
    // A MaxGold of 0 means there is no upper limit.
    if (gold < roomInfo->MinGold || (roomInfo->MaxGold > 0 && gold > roomInfo->MaxGold)) {
      logf("tablesink.startGame %d 金币不足，站起", uid, gold, roomInfo->MinGold, roomInfo->MaxGold);
      const std::int32_t index = u->GetUserIndex();
      if (u->IsRobot()) {
        table->Post([this, index] { table->KickUser(index, false); });
      } else {
        table->Post([this, index] { table->UserWatch(index); });
      }
      ok = false;
      break;
    }
    // The bet is recorded after the money is written, so a refused write leaves no stake to
    // return.
    if (!writeMoney(uid, -roomInfo->BaseScore, 0, ScoreType_Bet)) {
      ok = false;
      break;
    }
    PlayerInfo& p = player(c);
    p.initData(uid, gold, 0);
    p.IsValid = true;
    p.userID = uid;
    p.bet = roomInfo->BaseScore;
    p.isRobot = u->IsRobot();
  }
  if (ok) return true;
  logf("游戏开始，用户不足");
  // In the check without cost the caller aborts by itself; doing it here too would end the match
  // twice.
  if (needCost) abortMatch();
  return false;
}

// Ends a match without a result. Stakes are returned before resetScene because the return needs
// the player records.
void tablesink::abortMatch() {
  gameScene.Phase = Phase_End;
  gameScene.PhaseIndex = 0;
  for (int c = 0; c < CHAIR_COUNT; ++c) {
    PlayerInfo& p = player(c);
    if (p.IsValid && p.bet > 0) {
      writeMoney(p.userID, p.bet, 0, ScoreType_Return);
      p.bet = 0;
    }
  }
  if (table->IsPrivate()) table->PrivateRoomSetWinners({});
  endGame();
  resetScene();
}

// Runs after the start delay, when a player may have left, so the seats are checked again before
// anything is dealt.
void tablesink::checkStartGame() {
  if (!canStartGame(false)) {
    // Stakes were taken when the start was ordered; nobody loses them.
    abortMatch();
    if (!table->IsPrivate()) notifySceneAll();
    return;
  }
  if (robotChat.randomRobotSays(30, RobotChatAction_EnterRoom)) table->SetTimer(TIMER_ROBOT_REPLY, 1500);
  for (std::int64_t i = 1; i <= 3; ++i) {
    // The old banker's seat moves by 3, then 2, then 1 chairs, so on a table of four the chair
    // just before him is tried first. The first valid player found becomes banker.
    const std::int64_t c = chairFrom(gameScene.Banker, CHAIR_COUNT - i);
    if (player(c).IsValid) {
      gameScene.Banker = c;
      break;
    }
  }
  gameScene.gameInit(nextChair(gameScene.Banker));
  if (checkNeedControlPlayer() <= 0) checkNeedControlRobot();
  const bool isPrivate = table->IsPrivate();
  if (!isPrivate && roomInfo->IsDoublingMode && player(0).enterGold != 0 && player(0).bet != 0) {
    // The limit is the number of whole stakes the poorest player can cover: at a stake of 1000,
    // gold of 5000 and 2300 gives 2. Here -1 means no player counted yet, and a zero bet is
    // skipped because it would divide by zero.
    std::int64_t limit = -1;
    for (int c = 0; c < CHAIR_COUNT; ++c) {
      const PlayerInfo& p = player(c);
      if (p.bet == 0) continue;
      const std::int64_t times = p.enterGold / p.bet;
      limit = limit < 0 ? times : std::min(limit, times);
    }
    gameScene.maxDoublingTime = limit;
  }
  if (roomInfo->RoomID == 0 && !isPrivate) {
    for (int c = 0; c < CHAIR_COUNT; ++c) {
      auto u = userAt(c);
      if (u && !u->IsRobot()) {
        // The first human found gets the first turn. The banker moves to the chair before him so
        // that the chair after the banker, which leads the play, is still his. This must follow
        // gameInit, which was given a different first chair.
        gameScene.WhoseTurn = c;
        gameScene.FirstActionChair = c;
        gameScene.Banker = prevChair(c);
        break;
      }
    }
  }
  gameStart();
  table->StartGame();
  if (roomInfo->IsDoublingMode && isValidCard(gameScene.PublicCard) && getCardValue(gameScene.PublicCard) == 4) {
    addDoublingData(Doubling_PublicCard_J);
    sendShowDoublingMsg({Doubling_PublicCard_J});
  }
  logf("tablesink.startGame[%d]", table->GetTableID());
}

void tablesink::dealGamePlay() {
  logf("------dealGamePlay -----");
  gameScene.Phase = Phase_FirstBuy;
  gameScene.PhaseIndex = 0;
  for (int c = 0; c < CHAIR_COUNT; ++c) {
    if (!userAt(c)) continue;
    PlayerInfo& p = player(c);
    if (c == gameScene.WhoseTurn) {
      // Pass stands first on purpose of the clock: bidTimeOut plays the front entry, so an
      // unanswered first bid is a pass.
      p.CanAction = {Action_Buy_Pass, Action_Buy_Hokum, Action_Buy_Sun};
      p.IsReshuffleTime = true;
    } else {
      // An emptied list keeps the other chairs out, since the timeout and robot code read a filled
      // one as the right to act.
      p.CanAction.clear();
    }
  }
  notifySceneAll();
  resetGameTimer();
}

// Moves the deal from bidding to play, with the lead at the chair after the banker.
void tablesink::onPlayerFirstOutCard() {
  GameScene& s = gameScene;
  s.WhoseTurn = nextChair(s.Banker);
  ++s.RoundIndex;
  s.LastTurn = -1;
  s.Phase = Phase_Play;
  s.PhaseIndex = 0;
  allPassCount = 0;

  // Each deal gets a new simulator, filled with the final contract and the four real hands.
  // onTimerRobotAction asks it for cards, so it must be ready before the timer is reset below.
  simulator.emplace(newSimulatorScene(*random_));
  simulator->initData(s.TrumpType, s.FinalClub, s.BuyChair, s.BaseTimes, s.IsBO1, s.IsClose);
  for (int c = 0; c < CHAIR_COUNT; ++c) {
    fakerInfo& f = simulator->fakers[static_cast<std::size_t>(c)];
    f.initCardTypesReccord();
    f.handCards = player(c).HandCards;
    f.actionProb = player(c).robotActionProb;
  }

  std::int64_t delay = 0;
  for (int c = 0; c < CHAIR_COUNT; ++c) {
    PlayerInfo& p = player(c);
    const Cards hand = p.HandCards;
    const auto tips = logic->getBestProject(hand);
    p.ProjectTips.assign(tips.begin(), tips.end());
    if (!p.ProjectTips.empty() && p.ProjectTips[0] > 0 && isMostOverKInHandCard(hand, s.TrumpType)) {
      robotChat.say(RobotChatAction_GoodHandCard, p.userID, -1, delay);
      // Spaces the remarks 2500 ms apart, so a third one comes at 5000 ms.
      delay += 2500;
    }
    if (isAllBelow10InHandCard(hand)) {
      robotChat.say(RobotChatAction_BadHandCard, p.userID, -1, delay);
      delay += 2500;
    }
  }
  notifySceneAll();
  resetGameTimer();
}

// Returns milliseconds despite its name. SEC_RESHUFFLE skips roomTimeMs because it is a fixed time
// and not a room setting.
std::int64_t tablesink::getSecond(std::int64_t phase) const {
  switch (phase) {
    case Phase_FirstBuy:
    case Phase_SecondBuy: return roomTimeMs(roomInfo->SecBuy);
    case Phase_ChooseTrump: return roomTimeMs(roomInfo->SecChooseTrump);
    case Phase_Reshuffle: return SEC_RESHUFFLE;
    case Phase_Double: return roomTimeMs(roomInfo->SecDouble);
    case Phase_CloseOpen: return roomTimeMs(roomInfo->SecCloseOpen);
    case Phase_Play: {
      const auto w = gameScene.WhoseTurn;
      // With a single card left there is nothing to choose, so the clock is cut to 700 ms.
      if (isChair(w) && player(w).HandCards.size() == 1) return kLastCardMs;
      return roomTimeMs(roomInfo->SecPlay);
    }
    default: return kDefaultPhaseMs;
  }
}

void tablesink::checkAutoPlayerAction() {
  for (int c = 0; c < CHAIR_COUNT; ++c) {
    const PlayerInfo& p = player(c);
    if (!p.isRobot && p.AutoOut && !p.CanAction.empty()) {
      // Each chair has its own timer, so the TIMER_AUTO_ACTION ids must run on without a gap for
      // CHAIR_COUNT chairs.
      table->SetTimer(TIMER_AUTO_ACTION_0 + c, static_cast<int>(SEC_AUTO));
    }
  }
}

// Must be called after Phase, WhoseTurn and the CanAction lists are set, because the length and
// the kind of timer come from them.
void tablesink::resetGameTimer() {
  LastOpraTime = now();
  // Timers left from the last step are stopped first, or one could answer for a player in the new
  // phase.
  for (int c = 0; c < CHAIR_COUNT; ++c) table->KillTimer(TIMER_AUTO_ACTION_0 + c);
  GameScene& s = gameScene;
  switch (s.Phase) {
    case Phase_Start: table->SetTimer(TIMER_GAME, static_cast<int>(SEC_START)); break;
    case Phase_Reshuffle:
      for (int c = 0; c < CHAIR_COUNT; ++c) {
        const PlayerInfo& p = player(c);
        if (!p.isRobot && p.AutoOut && p.CanDoReshuffle && p.ReshuffleAction == Reshuffle_None) {
          table->SetTimer(TIMER_AUTO_ACTION_0 + c, static_cast<int>(SEC_AUTO));
        }
      }
      table->SetTimer(TIMER_GAME, static_cast<int>(SEC_RESHUFFLE));
      break;
    case Phase_GameEnd: {
      // With ScoreToWin at -3 in a ladder room, GameIndex 0 and 1 give -3 and -2 and a pause of
      // 6000 ms; GameIndex 2 gives -1 and 500 ms.
      const bool longPause = env.isLadderRoom == 1 && s.GameIndex + s.ScoreToWin < -1;
      table->SetTimer(TIMER_GAME, longPause ? 6000 : 500);
      break;
    }
    case Phase_Correct: table->SetTimer(TIMER_GAME, 60000); break;
    default: {
      const auto w = s.WhoseTurn;
      if (w == -1) {
        checkAutoPlayerAction();
        table->SetTimer(TIMER_GAME, static_cast<int>(getSecond(s.Phase)));
        break;
      }
      if (!isChair(w)) return;
      auto u = userAt(w);
      // An empty chair on turn could not answer, so the match is called off and the stakes go
      // back.
      if (!u) {
        logf("resetGameTimer Phase:%d ChairId:%d nnot exist", s.Phase, w);
        abortMatch();
        return;
      }
      const PlayerInfo& p = player(w);
      // A human who is offline or already played for gets the short clock. Robots keep the full
      // time, as they act on their own timer.
      const bool fast = !u->IsRobot() && (p.AutoOut || u->GetUserStatus() == user::UserStatus_Offline);
      table->SetTimer(TIMER_GAME, static_cast<int>(fast ? SEC_AUTO : getSecond(s.Phase)));
      break;
    }
  }
  if (s.Phase == Phase_Play) {
    // Just the chair on turn keeps a slow-play chat timer, started afresh with each turn.
    for (int c = 0; c < CHAIR_COUNT; ++c) table->KillTimer(TIMER_ROBOT_SEND_CHAT_0 + c);
    if (isChair(s.WhoseTurn)) {
      table->SetTimer(TIMER_ROBOT_SEND_CHAT_0 + static_cast<int>(s.WhoseTurn), static_cast<int>(kSlowChatMs));
    }
  }
  checkRobotAction();
}

// A chair that is answered for by the clock plays on automatically after.
void tablesink::markAutoOut(std::int64_t chair) {
  if (!player(chair).isRobot) player(chair).AutoOut = true;
}

// Gives each phase its default answer through the same functions a player's own move uses.
void tablesink::dealGameTimeOut() {
  GameScene& s = gameScene;
  const auto w = s.WhoseTurn;
  switch (s.Phase) {
    case Phase_Free: gameStart(); break;
    case Phase_Start: dealGamePlay(); break;
    case Phase_FirstBuy:
    case Phase_SecondBuy: bidTimeOut(); break;
    case Phase_ChooseTrump: {
      if (!isChair(w)) {
        logf("tablesink.dealGameTimeOut invalid whoseturn");
        break;
      }
      markAutoOut(w);
      dealChooseTrump(getBestTrumpType(player(w).HandCards, s.PublicCard));
      break;
    }
    case Phase_Reshuffle:
      // The phase is tested again on each pass because an answer can move the game on, and the
      // remaining chairs must not answer in the next phase.
      for (int c = 0; c < CHAIR_COUNT && s.Phase == Phase_Reshuffle; ++c) {
        const PlayerInfo& p = player(c);
        if (p.ReshuffleAction != Reshuffle_None || !p.CanDoReshuffle) continue;
        markAutoOut(c);
        dealReshuffle(c, Reshuffle_Pass);
      }
      break;
    case Phase_Double:
      for (int c = 0; c < CHAIR_COUNT && s.Phase == Phase_Double; ++c) {
        PlayerInfo& p = player(c);
        // The front entry of CanAction is the default answer, so the order in which the list is
        // filled decides what a timeout does.
        if (p.CanAction.empty() || p.CanAction.front() == Action_Buy_Invaild) continue;
        p.AutoOut = true;
        dealDouble(c, p.CanAction.front());
      }
      break;
    case Phase_CloseOpen:
      if (!isChair(w)) {
        logf("tablesink.dealGameTimeOut invalid whoseturn");
        break;
      }
      markAutoOut(w);
      dealCloseOrOpen(Action_Buy_Open);
      break;
    case Phase_Play: playTimeOut(); break;
    case Phase_GameEnd: gameEndTimeOut(); break;
    case Phase_End: break;
    case Phase_Correct: onTimerCorrectStart(); break;
    default: logf("tablesink.dealGameTimeOut unreachable"); break;
  }
}

// Bids the front entry for the chair on turn, or, with WhoseTurn at -1, for each chair with
// options until the phase changes.
void tablesink::bidTimeOut() {
  GameScene& s = gameScene;
  const auto w = s.WhoseTurn;
  auto bidFirst = [&](std::int64_t c) {
    const auto& can = player(c).CanAction;
    if (can.empty() || can.front() == Action_Buy_Invaild) return;
    markAutoOut(c);
    dealBuy(c, can.front());
  };
  if (w == -1) {
    const auto phase = s.Phase;
    for (int c = 0; c < CHAIR_COUNT && s.Phase == phase; ++c) bidFirst(c);
  } else if (isChair(w)) {
    bidFirst(w);
  } else {
    logf("tablesink.dealGameTimeOut invalid whoseturn");
  }
}

void tablesink::playTimeOut() {
  GameScene& s = gameScene;
  const auto w = s.WhoseTurn;
  if (!isChair(w)) {
    logf("tablesink.dealGameTimeOut invalid whoseturn");
    return;
  }
  PlayerInfo& p = player(w);
  if (p.HandCards.empty()) return;
  ActionResult r{false, ""};
  // A last card does not mark the player as automatic, since the 700 ms clock hardly lets him play
  // it himself.
  if (p.HandCards.size() == 1) {
    r = dealOutCard(p.HandCards.front(), {});
  } else {
    markAutoOut(w);
    if (p.CanGawah) {
      r = dealGawah();
    } else if (!p.BigCards.empty()) {
      r = dealOutCard(p.BigCards.front(), {});
    } else {
      r = dealOutCard(logic->worstCard(p.HandCards, s.RoundType), {});
    }
  }
  // A refused fallback would stall the deal: any card the rules allow.
  if (!r.first && s.Phase == Phase_Play && s.WhoseTurn == w) {
    // Works on a copy, because a card that is accepted changes the hand while the loop runs over
    // it.
    const Cards hand = p.HandCards;
    for (auto card : hand) {
      if (dealOutCard(card, {}).first) break;
    }
  }
}

void tablesink::gameEndTimeOut() {
  GameScene& s = gameScene;
  // Read before nextGame, since it decides both whether another deal follows and which ending is
  // used.
  const bool surrendered = isSurrenderAccepted();
  if (s.nextGame(surrendered)) {
    gameStart();
    const std::int64_t diff = player(0).TotalScore - player(1).TotalScore;
    if (diff >= 80 || diff <= -80) {
      // Chairs 0 and 1 sit on opposite teams. Totals of 30 and 115 differ by -85, so the team of
      // chair 0 is the one trailing.
      const std::int64_t trailing = diff > 0 ? 1 : 0;
      robotChat.teamRobotSays(trailing, RobotChatAction_LoseOverEighty, 0);
    }
  } else if (surrendered) {
    enterSurrenderEndPhase();
  } else {
    enterEndPhase();
  }
}

}  // namespace baloot::gamelogic
