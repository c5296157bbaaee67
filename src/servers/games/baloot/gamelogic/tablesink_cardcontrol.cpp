// Card control and the doubling record: the marks set at a match's start
// from the water-pool answers, the chair whose deck the card library
// composes at each deal, the deal start that applies them, and the list of
// doublings of the deal.
//
// The service answers are peer data: a failed call gives its zero answer
// (no control), a pool type below 0 is not a type we know and marks nobody,
// and a base stake of 0 or less means no control at all. A composed deck is
// used only when it holds every card once (cardlogic::shuffle).
#include <algorithm>
#include <limits>

#include "servers/games/baloot/config/rooms.h"
#include "servers/games/baloot/gamelogic/tablesink.h"
#include "servers/games/baloot/gamelogic/tablesink_detail.h"
#include "servers/user/const.h"

namespace baloot::gamelogic {

namespace {

// True for a user whose status is above Free and is not Watch. gameStart tests it before drawing,
// so a chair that fails takes no hand from the deck.
bool dealsTo(const frame::UserPtr& u) {
  if (!u) return false;
  const auto st = u->GetUserStatus();
  return st > user::UserStatus_Free && st != user::UserStatus_Watch;
}

// |v| without overflow for the most negative value.
std::int64_t magnitude(std::int64_t v) {
  if (v == std::numeric_limits<std::int64_t>::min()) return std::numeric_limits<std::int64_t>::max();
  return v < 0 ? -v : v;
}

// The room's own table counts only when it has exactly VALUE_DOUBLING_LEN entries; otherwise
// value_doubling is used. A type outside the range gives 1, which leaves the callers' products
// unchanged.
std::int64_t multiplier(const std::vector<std::int64_t>& roomValues, std::int64_t type) {
  if (type < 0 || type >= VALUE_DOUBLING_LEN) return 1;
  if (static_cast<std::int64_t>(roomValues.size()) == VALUE_DOUBLING_LEN) {
    return roomValues[static_cast<std::size_t>(type)];
  }
  return value_doubling[static_cast<std::size_t>(type)];
}

}  // namespace

// The pool's sign is dropped, so 5000 and -5000 at base 100 both give 5000 / 100 / 2 = 25, or
// MAX_DOUBLING_LIMIT if that is lower. The early return also keeps a zero base out of the
// division.
std::int64_t controlDoublingOf(std::int64_t poolValue, std::int64_t baseScore) {
  if (baseScore <= 0) return 0;
  return std::min<std::int64_t>(magnitude(poolValue) / baseScore / 2, MAX_DOUBLING_LIMIT);
}

// Returns the pool type of the player it marked, or 0 when nobody was marked. The head count reads
// isRobot from the scene's Players, while the loop below reads the seated users, so both must be
// filled in before this call.
std::int64_t tablesink::checkNeedControlPlayer() {
  if (!roomInfo->IsOpenCardLibrary) return 0;
  int humans = 0;
  for (const auto& p : gameScene.Players) humans += p.isRobot ? 0 : 1;
  if (humans != 1) return 0;
  // Correction mode is tested first, so a room with both flags is asked about as 102.
  const std::int64_t gameType = roomInfo->IsCorrectionMode ? 102 : (roomInfo->IsDoublingMode ? 101 : 100);
  const bool isMatch = table->GetOwner() == -1;
  std::int64_t result = 0;
  for (int c = 0; c < CHAIR_COUNT; ++c) {
    auto u = userAt(c);
    if (!u || u->IsRobot()) continue;
    const std::int64_t base = isMatch ? u->GetBaseScore() : roomInfo->BaseScore;
    if (base <= 0) {
      logf("tablesink.checkNeedControlPlayer no control at base score %d for user %d", base, u->GetUserId());
      continue;
    }
    // The water pool weighs the player's gold, in a chip room too.
    auto [poolType, prob] =
        services->GetUserPoolType(u->GetUserId(), GAMEID, gameType, base, u->GetUserGold(), isMatch);
    (void)prob;
    if (poolType == 0) continue;
    if (poolType < 0) {
      logf("tablesink.checkNeedControlPlayer pool type %d out of range for user %d", poolType, u->GetUserId());
      continue;
    }
    PlayerInfo& p = player(c);
    p.isControl = true;
    p.controlType = poolType;
    p.controlDoubling = controlDoublingOf(services->GetUserWaterPool(u->GetUserId()), base);
    // With ScoreToWin at -1 one deal may use the whole budget. Otherwise it is split into
    // portions: a budget of 25 with a divisor of 6 gives 4 per deal, the figure getDoubling hands
    // out.
    p.averageDoubling = gameScene.ScoreToWin == -1 ? p.controlDoubling : p.controlDoubling / (6 + random(4));
    result = poolType;
  }
  return result;
}

void tablesink::checkNeedControlRobot() {
  if (!roomInfo->IsOpenCardLibrary) return;
  const std::int64_t chair = gameScene.getControlRobot();
  if (!isChair(chair)) return;
  const std::int64_t type = services->GetInventoryType(GAMEID, roomInfo->RoomName);
  // Zero and negative types leave the robot's existing marks as they were. Only the type and the
  // flag are set here, not the doubling budget that getDoubling reads.
  if (type > 0) {
    player(chair).controlType = type;
    player(chair).isControl = true;
  }
}

// Gives the chair the deck is composed for, then the controlled chair, both -1 when no one is
// picked. The loop does not stop at a match, so with several picked chairs the last one decides.
std::tuple<std::int64_t, std::int64_t, bool> tablesink::getControlChair() {
  if (!roomInfo->IsOpenCardLibrary) return {-1, -1, false};
  bool windup = false;
  for (const auto& o : gameScene.Players) windup = windup || o.TotalScore >= WINDUP_SCORE;
  std::int64_t deck = -1, controlled = -1;
  for (int c = 0; c < CHAIR_COUNT; ++c) {
    const PlayerInfo& p = player(c);
    if (!userAt(c) || !p.isControl) continue;
    const std::int64_t next = player(prevChair(c)).TotalScore;
    // Outside doubling rooms, the first deal and the windup, the score decides. At 90 against the
    // neighbour's 60, type 1 is picked and type 2 is not; equal scores pick neither.
    const bool picked = roomInfo->IsDoublingMode || gameScene.GameIndex == 0 || windup ||
                        (p.controlType == 1 && next < p.TotalScore) || (p.controlType == 2 && next > p.TotalScore);
    if (!picked) continue;
    controlled = c;
    // Type 2 gets the composed deck itself; for other types it goes to one of the two neighbouring
    // chairs.
    if (p.controlType == 2) {
      deck = c;
    } else {
      deck = random(10000) % 2 == 1 ? prevChair(c) : nextChair(c);
    }
  }
  return {deck, controlled, false};
}

// Returns -1 when there is no controlled chair or the room has no doubling, and a budget that is
// already 0 or less as it stands.
std::int64_t tablesink::getDoubling(std::int64_t controlChair) {
  if (!isChair(controlChair) || !roomInfo->IsDoublingMode) return -1;
  const PlayerInfo& p = player(controlChair);
  std::int64_t left = p.controlDoubling;
  if (left <= 0) return left;
  // Type 2 is charged for its own past doublings, other types for those of the chair before. With
  // a budget of 25 and a portion of 4, 20 used leaves 5 and returns 4, while 22 used leaves 3 and
  // returns 0.
  const PlayerInfo& counted = p.controlType == 2 ? p : player(prevChair(controlChair));
  for (const auto& d : counted.Doublings) left -= d.DoublingTotalTimes;
  return left < p.averageDoubling ? 0 : p.averageDoubling;
}

void tablesink::gameStart() {
  GameScene& s = gameScene;
  auto [deckChair, controlChair, newUser] = getControlChair();
  const std::int64_t doubling = getDoubling(controlChair);
  const bool newUserTable = roomInfo->RoomID == 0 && !table->IsPrivate();
  // This table replaces the library's choice with the first human chair, or -1 if there is none.
  // The doubling worked out above from the controlled chair is still passed to shuffle.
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
  // HandCards is replaced but bakHandCards is appended to, so whatever the backup held before the
  // deal stays in front.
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
    // The highest weight draws first, and the stable sort keeps chair order among equals: weights
    // 0, 7, 0, 7 deal to chairs 1, 3, 0, 2. Robots and empty chairs weigh 0.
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
  // The validity test comes first so that getCardValue is not asked about an invalid card. A jack
  // lengthens the timer from 2000 to 5000.
  const bool jack = roomInfo->IsDoublingMode && isValidCard(s.PublicCard) && getCardValue(s.PublicCard) == CardValueJ;
  table->SetTimer(TIMER_GAME, jack ? 5000 : 2000);
  LastOpraTime = now();
  logf("tablesink.gameStart[%d]", table->GetTableID());
  // The first deal returns here, before the scene is sent and before a jack's doubling is
  // recorded.
  if (s.GameIndex == 0) {
    s.dump(false);
    return;
  }
  notifySceneAll();
  if (jack) {
    addDoublingData(Doubling_PublicCard_J);
    sendShowDoublingMsg({Doubling_PublicCard_J});
  }
}

// Keeps one entry per type: a type with multiplier 2 added twice ends at 4. The entries are later
// multiplied together in reportTaskAndUpdateGameScore.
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

// Times is the product for the given types alone, not the deal's running total, and is 1 for an
// empty list.
void tablesink::sendShowDoublingMsg(const std::vector<std::int64_t>& types) {
  static const std::vector<std::int64_t> kNone;
  const auto& values = roomInfo->ValueDoubling ? *roomInfo->ValueDoubling : kNone;
  std::int64_t times = 1;
  for (auto t : types) times *= multiplier(values, t);
  nlohmann::ordered_json j{{"Index", gameScene.Index}, {"Times", times}};
  table->SendGameData(-1, "CMD_SHOWDOUBLING", dumpText(j));
}

}  // namespace baloot::gamelogic
