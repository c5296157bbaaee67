// The table's robots and card control: the deal start with its doubling
// record, the marks of card control, and a robot's (or an automatic
// player's) turn. Robots here act with the simple rules below so that no
// deal waits on them.
#include <algorithm>
#include <cstdio>

#include "servers/games/baloot/config/rooms.h"
#include "servers/games/baloot/gamelogic/tablesink.h"
#include "servers/games/baloot/gamelogic/tablesink_detail.h"
#include "servers/user/const.h"

namespace baloot::gamelogic {

namespace {

bool dealsTo(const frame::UserPtr& u) {
  if (!u) return false;
  const auto st = u->GetUserStatus();
  return st > user::UserStatus_Free && st != user::UserStatus_Watch;
}

}  // namespace

// --- Card control and the doubling record -------------------------------------------

std::int64_t tablesink::checkNeedControlPlayer() {
  if (!roomInfo->IsOpenCardLibrary) return 0;
  int humans = 0;
  for (const auto& p : gameScene.Players) humans += p.isRobot ? 0 : 1;
  if (humans != 1) return 0;
  const std::int64_t gameType = roomInfo->IsCorrectionMode ? 102 : (roomInfo->IsDoublingMode ? 101 : 100);
  const bool isMatch = table->GetOwner() == -1;
  std::int64_t result = 0;
  for (int c = 0; c < CHAIR_COUNT; ++c) {
    auto u = userAt(c);
    if (!u || u->IsRobot()) continue;
    const std::int64_t base = isMatch ? u->GetBaseScore() : roomInfo->BaseScore;
    if (base <= 0) continue;  // no control without a stake to measure it by
    auto [poolType, prob] = services->GetUserPoolType(u->GetUserId(), GAMEID, gameType, base,
                                                      table->GetUserChipOrGoldByUser(u), isMatch);
    (void)prob;
    if (poolType == 0) continue;
    PlayerInfo& p = player(c);
    p.isControl = true;
    p.controlType = poolType;
    const std::int64_t pool = std::abs(services->GetUserWaterPool(u->GetUserId()));
    p.controlDoubling = std::min<std::int64_t>(pool / base / 2, MAX_DOUBLING_LIMIT);
    p.averageDoubling = gameScene.ScoreToWin == -1 ? p.controlDoubling : p.controlDoubling / (6 + random(4));
    result = poolType;
  }
  return result;
}

void tablesink::checkNeedControlRobot() {
  if (!roomInfo->IsOpenCardLibrary) return;
  const std::int64_t chair = gameScene.getControlRobot();
  if (!detail::isChair(chair)) return;
  const std::int64_t type = services->GetInventoryType(GAMEID, roomInfo->RoomName);
  if (type > 0) {
    player(chair).controlType = type;
    player(chair).isControl = true;
  }
}

std::tuple<std::int64_t, std::int64_t, bool> tablesink::getControlChair() {
  if (!roomInfo->IsOpenCardLibrary) return {-1, -1, false};
  std::int64_t deck = -1, controlled = -1;
  for (int c = 0; c < CHAIR_COUNT; ++c) {
    const PlayerInfo& p = player(c);
    if (!userAt(c) || !p.isControl) continue;
    bool windup = false;
    for (const auto& o : gameScene.Players) windup = windup || o.TotalScore >= WINDUP_SCORE;
    const std::int64_t next = player((c + 1) % 4).TotalScore;
    const bool picked = roomInfo->IsDoublingMode || gameScene.GameIndex == 0 || windup ||
                        (p.controlType == 1 && next < p.TotalScore) || (p.controlType == 2 && next > p.TotalScore);
    if (!picked) continue;
    controlled = c;
    if (p.controlType == 2) {
      deck = c;
    } else {
      deck = random(10000) % 2 == 1 ? (c + 1) % 4 : (c + 3) % 4;
    }
  }
  return {deck, controlled, false};
}

std::int64_t tablesink::getDoubling(std::int64_t controlChair) {
  if (!detail::isChair(controlChair) || !roomInfo->IsDoublingMode) return -1;
  const PlayerInfo& p = player(controlChair);
  std::int64_t left = p.controlDoubling;
  if (left <= 0) return left;
  const PlayerInfo& counted = p.controlType == 2 ? p : player((controlChair + 1) % 4);
  for (const auto& d : counted.Doublings) left -= d.DoublingTotalTimes;
  return left < p.averageDoubling ? 0 : p.averageDoubling;
}

void tablesink::gameStart() {
  GameScene& s = gameScene;
  auto [deckChair, controlChair, newUser] = getControlChair();
  const std::int64_t doubling = getDoubling(controlChair);
  const bool newUserTable = roomInfo->RoomID == 0 && !table->IsPrivate();
  if (newUserTable) {
    deckChair = -1;
    for (int c = 0; c < CHAIR_COUNT; ++c) {
      auto u = userAt(c);
      if (u && !u->IsRobot()) {
        deckChair = c;
        break;
      }
    }
    newUser = true;
  }
  logic->shuffle(roomInfo->Test, deckChair, s.FirstActionChair, doubling, newUser);
  auto deal = [&](int c, Cards cards) {
    PlayerInfo& p = player(c);
    p.HandCards = cards;
    p.bakHandCards.insert(p.bakHandCards.end(), cards.begin(), cards.end());
  };
  if (newUserTable || roomInfo->IsOpenCardLibrary) {
    for (int c = 0; c < CHAIR_COUNT; ++c)
      if (dealsTo(userAt(c))) deal(c, logic->getNormalCards());
  } else {
    std::vector<std::pair<std::int64_t, int>> order;
    for (int c = 0; c < CHAIR_COUNT; ++c) {
      auto u = userAt(c);
      const std::int64_t w = (!u || u->IsRobot()) ? 0 : services->GetUserCardLibraryrWeightValue(player(c).userID);
      order.emplace_back(w, c);
    }
    std::stable_sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    for (auto [w, c] : order) {
      (void)w;
      if (dealsTo(userAt(c))) deal(c, logic->getNormalCardsInControl(player(c).userID));
    }
  }
  s.PublicCard = logic->getOneCard();
  s.Phase = Phase_Start;
  s.PhaseIndex = 0;
  s.LastTurn = -1;
  ++s.Index;
  const bool jack = roomInfo->IsDoublingMode && isValidCard(s.PublicCard) && getCardValue(s.PublicCard) == CardValueJ;
  table->SetTimer(TIMER_GAME, jack ? 5000 : 2000);
  LastOpraTime = now();
  logf("tablesink.gameStart[%d]", table->GetTableID());
  if (s.GameIndex == 0) {
    s.dump(false);
    return;
  }
  table->NotifySceneChanged(-1);
  if (jack) {
    addDoublingData(Doubling_PublicCard_J);
    sendShowDoublingMsg({Doubling_PublicCard_J});
  }
}

namespace {

std::int64_t multiplier(const std::vector<std::int64_t>& roomValues, std::int64_t type) {
  if (type < 0 || type >= VALUE_DOUBLING_LEN) return 1;
  if (static_cast<std::int64_t>(roomValues.size()) == VALUE_DOUBLING_LEN) {
    return roomValues[static_cast<std::size_t>(type)];
  }
  return value_doubling[static_cast<std::size_t>(type)];
}

}  // namespace

void tablesink::addDoublingData(std::int64_t doublingType) {
  static const std::vector<std::int64_t> kNone;
  const auto& values = roomInfo->ValueDoubling ? *roomInfo->ValueDoubling : kNone;
  const std::int64_t m = multiplier(values, doublingType);
  for (auto& d : gameScene.DoublingDetails) {
    if (d.DoublingType == doublingType) {
      d.DoublingTimes *= m;
      return;
    }
  }
  gameScene.DoublingDetails.push_back(DoublingData{doublingType, m});
}

void tablesink::sendShowDoublingMsg(const std::vector<std::int64_t>& types) {
  static const std::vector<std::int64_t> kNone;
  const auto& values = roomInfo->ValueDoubling ? *roomInfo->ValueDoubling : kNone;
  std::int64_t times = 1;
  for (auto t : types) times *= multiplier(values, t);
  nlohmann::ordered_json j{{"Index", gameScene.Index}, {"Times", times}};
  table->SendGameData(-1, "CMD_SHOWDOUBLING", dumpText(j));
}

// --- Robots ---------------------------------------------------------------------------

void tablesink::checkIsNeedRobot() {
  const auto phase = gameScene.Phase;
  if (phase != Phase_Free && phase != Phase_End) {
    std::printf("游戏阶段=====ts.gameScene.Phase%lld", static_cast<long long>(phase));
    return;
  }
  if (roomInfo->RobotCount == 0) {
    std::printf("游戏阶段=====ts.roomInfo.RobotCount%lld", static_cast<long long>(roomInfo->RobotCount));
    return;
  }
  if (table->IsPrivate()) {
    std::printf("游戏阶段=====ts.table.IsPrivate");
    return;
  }
  int count = 0, humans = 0;
  for (int c = 0; c < CHAIR_COUNT; ++c) {
    auto u = userAt(c);
    if (!u) continue;
    if (u->GetUserStatus() > user::UserStatus_Free) ++count;
    if (!u->IsRobot()) ++humans;
  }
  if (count > 3) {
    std::printf("游戏阶段=====玩家数大于椅子数=====");
    return;
  }
  logf("-------checkIsNeedRobot. need: %d ------", CHAIR_COUNT - count);
  if (CHAIR_COUNT - count <= 0 || humans == 0) return;
  // The robot is asked for once the current call has returned; its arrival
  // is the robot manager's job and never waited for here.
  table->Post([this] {
    const auto ph = gameScene.Phase;
    if (ph != Phase_Free && ph != Phase_End) return;
    services->GetOneRobotEnterTable(table->GetTableID(), roomInfo->MinGold, roomInfo->MaxGold);
  });
}

void tablesink::removeOneRobot() {
  const auto phase = gameScene.Phase;
  if (phase != Phase_Free && phase != Phase_End) return;
  for (int c = 0; c < CHAIR_COUNT; ++c) {
    auto u = userAt(c);
    if (!u || !u->IsRobot()) continue;
    table->Post([this, c] { table->KickUserByChair(c, false); });
  }
}

std::int64_t tablesink::getRobotActionTime(std::int64_t, bool isNeedDiminishing) {
  const auto phase = gameScene.Phase;
  if (phase == Phase_FirstBuy || phase == Phase_SecondBuy) return 1000 + random(2000);
  const bool leads = isNeedDiminishing && simulator && simulator->getRoundOutedPlayerCount() == 0;
  std::int64_t min = leads ? roomInfo->MinRobotFirstOutMS : roomInfo->MinRobotNotFirstOutMS;
  std::int64_t max = leads ? roomInfo->MaxRobotFirstOutMS : roomInfo->MaxRobotNotFirstOutMS;
  if (min < MIN_OUT_MS) min = leads ? MS_MinRobotFirstOut : MS_MinRobotNotFirstOut;
  std::int64_t range = max - min;
  if (range <= 0) range = leads ? 300 : 200;
  return min + random(range);
}

namespace {

bool mustAct(const GameScene& s, std::int64_t c) {
  const PlayerInfo& p = s.Players[static_cast<std::size_t>(c)];
  switch (s.Phase) {
    case Phase_Reshuffle: return p.CanDoReshuffle && p.ReshuffleAction == Reshuffle_None;
    case Phase_FirstBuy:
    case Phase_SecondBuy:
    case Phase_Double:
      return (s.WhoseTurn == c || s.WhoseTurn == -1) && !p.CanAction.empty() &&
             p.CanAction.front() != Action_Buy_Invaild;
    case Phase_ChooseTrump:
    case Phase_CloseOpen:
    case Phase_Play: return s.WhoseTurn == c;
    default: return false;
  }
}

}  // namespace

void tablesink::checkRobotAction() {
  for (int c = 0; c < CHAIR_COUNT; ++c) {
    table->KillTimer(TIMER_ROBOT_ACTION_0 + c);
    const PlayerInfo& p = player(c);
    if (!p.isRobot || !p.IsValid || !mustAct(gameScene, c)) continue;
    table->SetTimer(TIMER_ROBOT_ACTION_0 + c,
                    static_cast<int>(getRobotActionTime(c, gameScene.Phase == Phase_Play)));
  }
}

// One decision for a chair that does not decide itself: the phase's default
// answer, with a bid of Hokum after a deal that everybody passed and the
// simulator's best card in play.
static void actFor(tablesink& ts, std::int64_t c, bool bestCard) {
  GameScene& s = ts.gameScene;
  if (!mustAct(s, c)) return;
  PlayerInfo& p = ts.player(c);
  switch (s.Phase) {
    case Phase_FirstBuy:
    case Phase_SecondBuy: {
      std::int64_t bid = p.CanAction.front();
      if (bestCard && ts.allPassCount > 0 && detail::holds(p.CanAction, Action_Buy_Hokum)) bid = Action_Buy_Hokum;
      ts.dealBuy(c, bid);
      break;
    }
    case Phase_Double: ts.dealDouble(c, p.CanAction.front()); break;
    case Phase_Reshuffle: ts.dealReshuffle(c, Reshuffle_Pass); break;
    case Phase_ChooseTrump: ts.dealChooseTrump(getBestTrumpType(p.HandCards, s.PublicCard)); break;
    case Phase_CloseOpen: ts.dealCloseOrOpen(Action_Buy_Open); break;
    case Phase_Play: {
      if (p.HandCards.empty()) break;
      ActionResult r{false, ""};
      if (p.CanGawah) {
        r = ts.dealGawah();
      } else if (bestCard && ts.simulator) {
        const bool quick = ts.room().RoomType == 3 || ts.env.isLadderRoom > 0;
        r = ts.dealOutCard(ts.simulator->getBestOutCard(c, quick), {});
      } else if (!p.BigCards.empty()) {
        r = ts.dealOutCard(p.BigCards.front(), {});
      } else {
        r = ts.dealOutCard(ts.logic->worstCard(p.HandCards, s.RoundType), {});
      }
      if (!r.first && s.Phase == Phase_Play && s.WhoseTurn == c) {
        const Cards hand = p.HandCards;
        for (auto card : hand)
          if (ts.dealOutCard(card, {}).first) break;
      }
      break;
    }
    default: break;
  }
}

void tablesink::onTimerRobotAction(std::int64_t chairId) {
  if (!player(chairId).isRobot) return;
  actFor(*this, chairId, true);
}

void tablesink::onTimerAutoAction(std::int64_t chairId) {
  if (!player(chairId).AutoOut) return;
  actFor(*this, chairId, false);
}

void tablesink::sendRobotChatAction(std::int64_t, std::int64_t, std::int64_t, std::int64_t) {}

}  // namespace baloot::gamelogic
