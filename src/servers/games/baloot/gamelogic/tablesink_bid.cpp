// Bidding, reshuffle votes, the doubling chain, close/open, the second-round
// trump choice, the redeal after all passed and the dealing of the left
// cards. The bidding state machine itself is GameScene's; these handlers
// check an action, record it, hand it over and pick the next timer.
#include <string>
#include <vector>

#include "servers/games/baloot/config/config.h"
#include "servers/games/baloot/gamelogic/cardcommon.h"
#include "servers/games/baloot/gamelogic/tablesink.h"
#include "servers/games/baloot/gamelogic/tablesink_detail.h"
#include "servers/user/const.h"

namespace baloot::gamelogic {

using detail::accept;
using detail::refuse;

namespace {

// The bidder's team may double a Sun contract: it reached 101 while the
// other team stays at 99 or less.
bool isPlayerEnterChasing(const GameScene& scene, std::int64_t chair) {
  return scene.Players[static_cast<std::size_t>(chair)].TotalScore >= 101 &&
         scene.Players[static_cast<std::size_t>(prevChair(chair))].TotalScore <= 99;
}

// The doubling factor of an overbid by the other team in doubling mode; -1 for none.
std::int64_t overbidDoubling(std::int64_t held, std::int64_t bid) {
  if (held == Action_Buy_Hokum && bid == Action_Buy_Ashkal) return Doubling_Hokum_to_Ashkal;
  if (held == Action_Buy_Hokum && bid == Action_Buy_Sun) return Doubling_Hokum_to_Sun;
  if (held == Action_Buy_Ashkal && bid == Action_Buy_Sun) return Doubling_Ashkal_to_Sun;
  if (held == Action_Buy_Sun && bid == Action_Buy_Sun) return Doubling_Sun_to_Sun;
  return -1;
}

std::string showCardTypeText(std::int64_t type, std::int64_t chair) {
  return dumpText(nlohmann::ordered_json{{"Type", type}, {"Chair", chair}});
}

// Shows an answer for `ms` before the next choices open; the pause's end
// restarts the phase clock. The clock of the answered step stops here: run
// out during the pause, it would answer the new choices for chairs that
// were never shown them.
void pauseBeforeNextChoice(frame::Table& table, int ms) {
  table.KillTimer(TIMER_GAME);
  table.SetTimer(TIMER_DOUBLE_CHANGE, ms);
}

}  // namespace

ActionResult tablesink::checkBuy(std::int64_t chairId, std::int64_t buyAction) {
  const GameScene& s = gameScene;
  if (s.Phase != Phase_FirstBuy && s.Phase != Phase_SecondBuy) {
    logf("tablesink.dealBuy incorrect phase %d", s.Phase);
    return refuse("Wrong Phase");
  }
  if (!isChair(chairId)) {
    logf("tablesink.dealBuy not the chairId %d", chairId);
    return refuse("Wrong chairId");
  }
  const PlayerInfo& me = player(chairId);
  if (buyAction < Action_Buy_Pass || buyAction >= Action_Buy_Invaild || !detail::holds(me.CanAction, buyAction)) {
    logf("tablesink.dealBuy Chair:%d Can not do the buy action %d", chairId, buyAction);
    return refuse("Wrong Action");
  }
  if (s.WhoseTurn != -1 && s.WhoseTurn != chairId) {
    logf("tablesink.dealBuy not the chairId %d", chairId);
    return refuse("Wrong chairId");
  }
  return accept();
}

void tablesink::announceBuy(std::int64_t chairId, std::int64_t buyAction, std::int64_t held) {
  GameScene& s = gameScene;
  if (room().IsDoublingMode && !sameTeam(chairId, s.BuyChair)) {
    const std::int64_t type = overbidDoubling(held, buyAction);
    if (type >= 0) {
      addDoublingData(type);
      sendShowDoublingMsg({type});
    }
  }

  // Some bids are shown to everyone before their outcome replaces them.
  bool early = false;
  if (buyAction == Action_Buy_ConfirmHokum || buyAction == Action_Buy_SwitchSun) {
    early = true;
  } else if (buyAction == Action_Buy_Sun && held != Action_Buy_Hokum &&
             (!s.isEnterAshkal || chairId == s.FirstActionChair) && isPlayerEnterChasing(s, chairId)) {
    early = true;
  } else if (s.canReshuffle(buyAction, chairId)) {
    early = true;
  }
  if (chairId == s.Banker && s.Phase == Phase_FirstBuy && buyAction == Action_Buy_Pass && held <= 0) early = true;
  if (early) {
    ++s.PhaseIndex;
    notifySceneAll();
  }
}

ActionResult tablesink::dealBuy(std::int64_t chairId, std::int64_t buyAction) {
  if (auto r = checkBuy(chairId, buyAction); !r.first) return r;
  GameScene& s = gameScene;
  for (auto& p : s.Players) p.IsReshuffleTime = false;
  player(chairId).CanAction.clear();
  detail::recordChoice(s, chairId, Action_Buy, buyAction);
  s.buyPhase = s.Phase;

  const std::int64_t held = s.BuyAction;
  announceBuy(chairId, buyAction, held);

  if (s.WhoseTurn == s.Banker && held <= 0 && s.Phase == Phase_SecondBuy && buyAction == Action_Buy_Pass) {
    s.WhoseTurn = -1;
    ++s.PhaseIndex;
    notifySceneAll();
    ++allPassCount;
    table->SetTimer(TIMER_ALL_PASS, 500);
    return accept();
  }
  const bool changesBuyer = buyAction == Action_Buy_Hokum || buyAction == Action_Buy_Sun ||
                            buyAction == Action_Buy_Ashkal || held <= 0;
  if (changesBuyer) {
    buyerChanged(chairId, buyAction);
  } else {
    buyerKept(chairId, buyAction);
  }
  return accept();
}

void tablesink::buyerChanged(std::int64_t chairId, std::int64_t buyAction) {
  GameScene& s = gameScene;
  const std::int64_t phaseBefore = s.Phase;
  const std::int64_t r = s.resetBuyActionOfChangeBuyChair(buyAction, chairId);
  if (s.isEnterReshuffle(buyAction)) {
    s.reshuffleResult = r;
    resetGameTimer();
  } else if (r != 0) {
    table->SetTimer(TIMER_SEND_LEFT_CARD, static_cast<int>(SEC_SEND_LEFT_CARD));
  } else {
    resetGameTimer();
  }
  if (s.Phase == phaseBefore) {
    ++s.PhaseIndex;
  } else {
    detail::forgetLastActions(s);
  }
  if (phaseBefore == Phase_FirstBuy && s.Phase == Phase_SecondBuy) {
    // The second round opens after a short pause that shows the last pass.
    table->SetTimer(TIMER_BUY_CHANGE, 100);
  } else {
    notifySceneAll();
  }
}

void tablesink::buyerKept(std::int64_t chairId, std::int64_t buyAction) {
  GameScene& s = gameScene;
  const std::int64_t phaseBefore = s.Phase;
  const std::int64_t result = s.resetBuyActionOfNotChangeBuyChair(chairId, buyAction);
  const bool firstRoundConfirm = buyAction == Action_Buy_ConfirmHokum && phaseBefore == Phase_FirstBuy;
  if (firstRoundConfirm) {
    table->SendGameData(-1, "CMD_SHOW_CARDTYPE", showCardTypeText(s.TrumpType, chairId));
    detail::clearAllActions(s);
  }
  ++s.Index;
  notifySceneAll();
  if (result == 1) {
    if (firstRoundConfirm) {
      // The confirmation stays on screen for 2.2 s before the doubling choices.
      detail::offerToOtherTeam(s, s.BuyChair, Action_Buy_Double);
      pauseBeforeNextChoice(*table, 2200);
    } else {
      resetGameTimer();
    }
  } else if (result == 2) {
    table->SetTimer(TIMER_SEND_LEFT_CARD, static_cast<int>(SEC_SEND_LEFT_CARD));
  }
  if (s.Phase != phaseBefore) detail::forgetLastActions(s);
}

ActionResult tablesink::dealReshuffle(std::int64_t chairId, std::int64_t action) {
  GameScene& s = gameScene;
  if (s.Phase != Phase_Reshuffle) {
    logf("tablesink.dealReshuffle incorrect phase %d", s.Phase);
    return refuse("Wrong Phase");
  }
  bool otherConfirmed = false;
  for (std::int64_t c = 0; c < CHAIR_COUNT; ++c) {
    const PlayerInfo& p = player(c);
    if (c != chairId && p.CanDoReshuffle && p.ReshuffleAction == Reshuffle_Confirm) otherConfirmed = true;
  }
  if (!isChair(chairId) || !player(chairId).CanDoReshuffle || player(chairId).ReshuffleAction != Reshuffle_None ||
      otherConfirmed || (action != Reshuffle_Pass && action != Reshuffle_Confirm)) {
    logf("tablesink.dealReshuffle Can not do the action %d", action);
    return refuse("Wrong Action");
  }

  PlayerInfo& me = player(chairId);
  me.ReshuffleAction = action;
  detail::recordChoice(s, chairId, Action_Reshuffle, action);
  ++s.PhaseIndex;

  if (action == Reshuffle_Confirm) {
    s.WhoseTurn = -1;
    s.reshuffleResult = -1;
    notifySceneAll();
    table->SetTimer(TIMER_ALL_PASS, 3000);  // the deal is dealt anew
    return accept();
  }
  for (const auto& p : s.Players) {
    if (p.CanDoReshuffle && p.ReshuffleAction != Reshuffle_Pass) {
      notifySceneAll();
      return accept();
    }
  }
  // Everyone passed: the bidding goes on where the vote interrupted it.
  s.Phase = s.reshufflePhase;
  s.PhaseIndex = 0;
  s.LastTurn = s.BuyChair;
  if (s.reshuffleResult != 0) {
    table->SetTimer(TIMER_SEND_LEFT_CARD, static_cast<int>(SEC_SEND_LEFT_CARD));
  } else {
    resetGameTimer();
  }
  notifySceneAll();
  return accept();
}

ActionResult tablesink::dealDouble(std::int64_t chairId, std::int64_t buyAction) {
  GameScene& s = gameScene;
  if (s.Phase != Phase_Double) {
    logf("tablesink.dealDouble incorrect phase %d", s.Phase);
    return refuse("Wrong Phase");
  }
  if (!isChair(chairId) || buyAction < Action_Buy_Pass || buyAction >= Action_Buy_Invaild ||
      !detail::holds(player(chairId).CanAction, buyAction)) {
    logf("tablesink.dealDouble Can not do the buy action %d", buyAction);
    return refuse("Wrong Action");
  }

  PlayerInfo& me = player(chairId);
  detail::recordChoice(s, chairId, Action_Double, buyAction);
  ++s.PhaseIndex;
  for (auto& p : s.Players) p.IsReshuffleTime = false;

  if (buyAction != Action_Buy_Pass && room().IsDoublingMode) {
    addDoublingData(buyAction);  // Doubling_Call_Double .. _Coffee equal the answers
    sendShowDoublingMsg({buyAction});
  }

  // A Sun or Ashkal contract has one Double and no close/open.
  if (buyAction == Action_Buy_Double && s.FinalClub != Suit_Hokum) {
    detail::clearAllActions(s);
    s.BaseTimes = 2;
    s.BuyChair = chairId;
    table->SetTimer(TIMER_SEND_LEFT_CARD, static_cast<int>(SEC_SEND_LEFT_CARD));
    notifySceneAll();
    return accept();
  }

  // A chair that still has a choice; for a raise it is the acting chair itself.
  bool open = false;
  for (std::int64_t c = 0; c < CHAIR_COUNT; ++c) {
    if (c == s.BuyChair) continue;
    const PlayerInfo& p = player(c);
    if (!p.CanAction.empty() && p.LastActionData != 0) open = true;
  }
  if (!open) {
    detail::clearAllActions(s);
    table->SetTimer(TIMER_SEND_LEFT_CARD, static_cast<int>(SEC_SEND_LEFT_CARD));
    notifySceneAll();
    return accept();
  }

  me.CanAction.clear();
  if (buyAction == Action_Buy_Pass) {
    notifySceneAll();  // the partner may still answer
    return accept();
  }
  if (buyAction == Action_Buy_Coffee) {
    s.IsClose = false;
    detail::clearAllActions(s);
    s.BaseTimes = 1;
    s.BuyChair = chairId;
    s.IsBO1 = true;
    table->SetTimer(TIMER_SEND_LEFT_CARD, static_cast<int>(SEC_SEND_LEFT_CARD));
    notifySceneAll();
    return accept();
  }
  s.BaseTimes = buyAction - 4;
  s.BuyChair = chairId;
  detail::clearAllActions(s);
  notifySceneAll();
  if (s.BaseTimes % 2 == 1) {
    // Triple: the other team may answer with a Four; a Triple opens the game.
    s.WhoseTurn = -1;
    s.IsClose = false;
    detail::offerToOtherTeam(s, chairId, buyAction + 1);
  } else {
    // Double or Four: the raiser chooses close or open.
    s.WhoseTurn = s.BuyChair;
    s.Phase = Phase_CloseOpen;
    s.PhaseIndex = 0;
  }
  pauseBeforeNextChoice(*table, 100);
  return accept();
}

ActionResult tablesink::dealCloseOrOpen(std::int64_t action) {
  GameScene& s = gameScene;
  if (s.Phase != Phase_CloseOpen) {
    logf("tablesink.dealCloseOrOpen incorrect phase %d", s.Phase);
    return refuse("Wrong Phase");
  }
  if (action != Action_Buy_Close && action != Action_Buy_Open) {
    logf("tablesink.dealCloseOrOpen incorrect action %d", action);
    return refuse("Wrong Action");
  }
  if (!isChair(s.WhoseTurn)) {
    logf("tablesink.dealCloseOrOpen Wrong WhoseTurn:%d", s.WhoseTurn);
    return refuse("Wrong ChairId");
  }
  const std::int64_t chair = s.WhoseTurn;
  PlayerInfo& me = player(chair);
  if (me.LastAction == Action_CloseOrOpen) {
    logf("tablesink.dealCloseOrOpen already do CloseOrOpen");
    return refuse("Wrong Done Action");
  }

  s.IsClose = action == Action_Buy_Close;
  logic->setIsFirstOutCardClose(s.IsClose);
  detail::recordChoice(s, chair, Action_CloseOrOpen, action);
  s.WhoseTurn = -1;
  ++s.PhaseIndex;
  notifySceneAll();

  // Triple after a Double, Coffee after a Four.
  detail::offerToOtherTeam(s, s.LastTurn, s.BaseTimes + 5);
  s.Phase = Phase_Double;
  s.PhaseIndex = 0;
  pauseBeforeNextChoice(*table, 600);
  return accept();
}

ActionResult tablesink::dealChooseTrump(std::int64_t t) {
  GameScene& s = gameScene;
  if (s.Phase != Phase_ChooseTrump) {
    logf("tablesink.dealChooseTrump incorrect phase %d", s.Phase);
    return refuse("Wrong Phase");
  }
  if (t < CardType_Diamond || t > CardType_Spade || (isValidCard(s.PublicCard) && t == s.PublicCard / 8)) {
    logf("tablesink.dealChooseTrump incorrect Type %d", t);
    return refuse("Wrong Type");
  }
  if (!isChair(s.WhoseTurn)) {  // the phase is only entered with the buyer's turn
    logf("tablesink.dealChooseTrump Wrong WhoseTurn:%d", s.WhoseTurn);
    return refuse("Wrong ChairId");
  }
  const std::int64_t chair = s.WhoseTurn;
  s.FinalClub = Suit_Hokum;
  s.TrumpType = t;
  table->SendGameData(-1, "CMD_SHOW_CARDTYPE", showCardTypeText(t, chair));

  detail::recordChoice(s, chair, Action_ChooseTrump, t);
  ++s.PhaseIndex;
  s.WhoseTurn = -1;
  notifySceneAll();

  for (auto& p : s.Players) sortBySortValue(p.HandCards, t);
  detail::offerToOtherTeam(s, s.BuyChair, Action_Buy_Double);
  s.Phase = Phase_Double;
  s.PhaseIndex = 0;
  pauseBeforeNextChoice(*table, 2200);
  return accept();
}

void tablesink::onTimerBuyFailed() {
  GameScene& s = gameScene;
  if (s.Phase == Phase_End) return;
  if (isSurrenderAccepted()) {
    // The surrendering team gives the opponents a Sun deal of 26 points.
    s.BuyChair = prevChair(surrenderInfo.WhoseSurrender);
    s.FinalClub = Suit_Sun;
    s.LastWinChair = s.BuyChair;
    for (std::int64_t c : {s.BuyChair, partnerOf(s.BuyChair)}) {
      player(c).FinalCalcScore = 26;
      player(c).TotalScore += 26;
    }
    enterGameEndPhase(false);
    return;
  }
  for (std::int64_t step : {3, 2, 1}) {
    const std::int64_t c = chairFrom(s.Banker, step);
    if (player(c).IsValid) {
      s.Banker = c;
      break;
    }
  }
  s.gameInit(nextChair(s.Banker));
  gameStart();
  // Later deals announce themselves in gameStart.
  if (s.GameIndex == 0) {
    notifySceneAll();
    if (room().IsDoublingMode && isValidCard(s.PublicCard) && getCardValue(s.PublicCard) == CardValueJ) {
      addDoublingData(Doubling_PublicCard_J);
      sendShowDoublingMsg({Doubling_PublicCard_J});
    }
  }
}

void tablesink::sendLeftCard() {
  GameScene& s = gameScene;
  logic->setTrumpAndSuit(s.TrumpType, s.FinalClub);
  s.Phase = Phase_SendLeftCard;
  s.PhaseIndex = 0;

  const std::int64_t publicChair = s.FinalClub == Suit_Ashkal ? partnerOf(s.BuyChair) : s.BuyChair;
  int dealt = 0;
  for (std::int64_t c = 0; c < CHAIR_COUNT; ++c) {
    const frame::UserPtr user = userAt(c);
    if (!user) continue;
    const std::int64_t status = user->GetUserStatus();
    if (status <= user::UserStatus_Free || status == user::UserStatus_Watch) continue;
    PlayerInfo& p = player(c);
    const int n = c == publicChair ? 2 : static_cast<int>(SURPLUS_SEND_CARD);
    for (int i = 0; i < n; ++i) {
      const std::int64_t card = logic->getOneCard();
      p.HandCards.push_back(card);
      p.LeftSendCards.push_back(card);
    }
    if (c == publicChair) {
      p.HandCards.push_back(s.PublicCard);
      p.LeftSendCards.push_back(s.PublicCard);
    }
    if (s.FinalClub == Suit_Hokum && isChair(s.TrumpType) && detail::holds(p.HandCards, s.TrumpType * 8 + CardValueK) &&
        detail::holds(p.HandCards, s.TrumpType * 8 + CardValueQ)) {
      p.HaveBaloot = true;
    }
    sortBySortValue(p.HandCards, s.TrumpType);
    ++dealt;
  }
  if (dealt < CHAIR_COUNT) {
    logf("sendLeftCard 用户不足");
    abortMatch();
    return;
  }
  // The full hands go into the action log without counting as scene changes.
  for (std::int64_t c = 0; c < CHAIR_COUNT; ++c) {
    s.userActions.push_back(userAction{c, Action_RoundStart, 0, player(c).HandCards});
  }
  table->SetTimer(TIMER_START_OUT_CARD, static_cast<int>(SEC_START_OUT_CARD));
  notifySceneAll();
}

}  // namespace baloot::gamelogic
