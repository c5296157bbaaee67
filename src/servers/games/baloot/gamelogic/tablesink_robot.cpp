// Robots at the table: asking the robot manager for robots to fill empty
// chairs, sending them away at a match's end, the delay before a robot acts,
// and the automatic decisions of a human in automatic play. A robot's turn
// itself is in tablesink_robotbid.cpp, its chat in robotchat.cpp.
//
// The robot manager is never waited for: a robot is asked for in a task of
// the frame's (GetOneRobotEnterTable) and arrives later through the frame's
// own sitting and ready calls.
#include <algorithm>
#include <cstdio>

#include "servers/games/baloot/config/rooms.h"
#include "servers/games/baloot/gamelogic/tablesink.h"
#include "servers/games/baloot/gamelogic/tablesink_detail.h"
#include "servers/user/const.h"

namespace baloot::gamelogic {

namespace {

bool freeOrEnd(std::int64_t phase) { return phase == Phase_Free || phase == Phase_End; }

// The shortest wait before a table with a waiting human looks for robots
// again (a room's robot wait of 0 would look without pause).
constexpr std::int64_t kRobotRecheckMinMs = 1000;

}  // namespace

// --- Filling and clearing chairs ---------------------------------------------------

void tablesink::checkIsNeedRobot() {
  const auto phase = gameScene.Phase;
  if (!freeOrEnd(phase)) {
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
    recheckRobots();
    return;
  }
  const int need = CHAIR_COUNT - count;
  logf("-------checkIsNeedRobot. need: %d ------", need);
  if (need <= 0 || humans == 0) {
    recheckRobots();
    return;
  }
  table->PostAfter(std::chrono::milliseconds(roomInfo->RobotEnterRoomTime * 1000 - 500), [this] {
    const auto ph = gameScene.Phase;
    if (!freeOrEnd(ph)) {
      std::printf("游戏阶段=====ts.gameScene.Phase%lld", static_cast<long long>(ph));
      return;
    }
    // A chair taken in the meantime needs no robot; asking would only log
    // one in for nothing.
    bool empty = false;
    for (int c = 0; c < CHAIR_COUNT; ++c) empty = empty || !userAt(c);
    if (empty) services->GetOneRobotEnterTable(table->GetTableID(), roomInfo->MinGold, roomInfo->MaxGold);
    recheckRobots();
  });
}

void tablesink::recheckRobots() {
  bool readyHuman = false, waiting = false;
  for (int c = 0; c < CHAIR_COUNT; ++c) {
    auto u = userAt(c);
    if (!u) {
      waiting = true;
      continue;
    }
    const bool ready = u->GetUserStatus() == user::UserStatus_Ready;
    if (u->IsRobot()) {
      waiting = waiting || !ready;
    } else {
      readyHuman = readyHuman || ready;
    }
  }
  if (!readyHuman || !waiting) return;
  // A robot that sits and gets ready brings the next check sooner: its ready
  // mark sets this timer again.
  table->SetTimer(TIMER_ADD_ROBOT,
                  static_cast<int>(std::max<std::int64_t>(roomInfo->RobotEnterRoomTime * 1000, kRobotRecheckMinMs)));
}

void tablesink::removeOneRobot() {
  if (!freeOrEnd(gameScene.Phase)) return;
  for (int c = 0; c < CHAIR_COUNT; ++c) {
    if (!isRobot(userAt(c))) continue;
    table->Post([this, c] {
      if (isRobot(userAt(c))) table->KickUserByChair(c, false);
    });
  }
}

// --- When robots act -----------------------------------------------------------------

std::int64_t tablesink::getRobotActionTime(std::int64_t chairId, bool isNeedDiminishing) {
  const GameScene& s = gameScene;
  const config::RoomInfo& r = *roomInfo;
  if (s.Phase == Phase_FirstBuy || s.Phase == Phase_SecondBuy) return 1000 + random(2000);
  auto rangeOf = [](std::int64_t max, std::int64_t min, std::int64_t fallback) {
    const std::int64_t range = max - min;
    return range <= 0 ? fallback : range;
  };
  if (!isNeedDiminishing) {
    const std::int64_t min = r.MinRobotNotFirstOutMS < MIN_OUT_MS ? MS_MinRobotNotFirstOut : r.MinRobotNotFirstOutMS;
    return min + random(rangeOf(r.MaxRobotNotFirstOutMS, r.MinRobotNotFirstOutMS, 200));
  }
  int onTrick = 0;
  for (const auto& p : s.Players) onTrick += p.CurrentCard != NO_CARD ? 1 : 0;
  const std::int64_t turn = isChair(s.WhoseTurn) ? s.WhoseTurn : chairId;
  const std::int64_t k = 8 - static_cast<std::int64_t>(player(turn).HandCards.size());
  std::int64_t min, range, cut, fallbackCut;
  if (onTrick == 0) {
    min = r.MinRobotFirstOutMS < MIN_OUT_MS ? MS_MinRobotFirstOut : r.MinRobotFirstOutMS;
    range = rangeOf(r.MaxRobotFirstOutMS, r.MinRobotFirstOutMS, 300);
    cut = r.DiminishingFirstOutMS * k;
    fallbackCut = MS_DiminishingFirstOut * k;
  } else {
    // Here a configured 500 counts as too small as well.
    min = r.MinRobotNotFirstOutMS <= MIN_OUT_MS ? MS_MinRobotNotFirstOut : r.MinRobotNotFirstOutMS;
    range = rangeOf(r.MaxRobotNotFirstOutMS, r.MinRobotNotFirstOutMS, 200);
    cut = r.DiminishingNotFirstOutMS * k;
    fallbackCut = MS_DiminishingNotFirstOut * k;
  }
  if (cut <= 0 || min - cut < MIN_OUT_MS) cut = fallbackCut;
  return min + random(range) - cut;
}

void tablesink::checkRobotAction() {
  const GameScene& s = gameScene;
  if (s.Phase == Phase_Start || s.Phase == Phase_GameEnd) return;
  if (s.Phase == Phase_Reshuffle) {
    for (int c = 0; c < CHAIR_COUNT; ++c) {
      const PlayerInfo& p = player(c);
      if (!isRobot(userAt(c)) || !p.CanDoReshuffle || p.ReshuffleAction != Reshuffle_None) continue;
      table->SetTimer(TIMER_ROBOT_ACTION_0 + c, static_cast<int>(500 + random(500)));
      return;
    }
    return;
  }
  if (s.WhoseTurn != -1) {
    if (!isChair(s.WhoseTurn) || !isRobot(userAt(s.WhoseTurn))) return;
    table->SetTimer(TIMER_ROBOT_ACTION_0 + static_cast<int>(s.WhoseTurn),
                    static_cast<int>(getRobotActionTime(s.WhoseTurn, s.Phase == Phase_Play)));
    return;
  }
  // Several may act: one after another, a second apart, from a random chair.
  const std::int64_t start = random(CHAIR_COUNT);
  std::int64_t at = -1;
  for (std::int64_t i = 0; i < CHAIR_COUNT; ++i) {
    const std::int64_t c = chairFrom(start, i);
    if (!isRobot(userAt(c)) || player(c).CanAction.empty()) continue;
    at = at < 0 ? getRobotActionTime(c, false) : at + 1000;
    table->SetTimer(TIMER_ROBOT_ACTION_0 + static_cast<int>(c), static_cast<int>(at));
  }
}

void tablesink::onTimerAutoAction(std::int64_t chairId) {
  if (!isChair(chairId)) return;
  GameScene& s = gameScene;
  if (s.WhoseTurn != -1 && s.Phase != Phase_Reshuffle) {
    logf("tablesink.onTimerAutoAction WhoseTurn != -1");
    return;
  }
  PlayerInfo& p = player(chairId);
  if (!p.AutoOut) {
    logf("tablesink.onTimerAutoAction not Auto");
    return;
  }
  switch (s.Phase) {
    case Phase_FirstBuy:
    case Phase_SecondBuy:
    case Phase_Double: {
      const std::int64_t action = p.CanAction.empty() ? Action_Buy_Invaild : p.CanAction.front();
      if (action == Action_Buy_Invaild) return;
      if (s.Phase == Phase_Double) dealDouble(chairId, action);
      if (s.Phase == Phase_FirstBuy || s.Phase == Phase_SecondBuy) dealBuy(chairId, action);
      return;
    }
    case Phase_Reshuffle: dealReshuffle(chairId, Reshuffle_Pass); return;
    default: logf("tablesink.onTimerAutoAction not Correct Phase"); return;
  }
}

}  // namespace baloot::gamelogic
