/*
 * Lets robots speak in the table chat. A trigger walks the chairs from a drawn start to find a
 * robot and hands its user id to `say`, which checks the match and deal limits and posts a delayed
 * task on the table. That task counts the action, builds the text and sends it through the sink.
 * The limits and counters live in the sink's `gameScene`, and `robotSendChatCount` rises only when
 * the task runs, not when the chat is requested.
 */
#include "servers/games/baloot/gamelogic/robotchat.h"

#include <array>

#include "log/gofmt.h"
#include "servers/games/baloot/gamelogic/chairs.h"
#include "servers/games/baloot/gamelogic/tablesink.h"

namespace baloot::gamelogic {

namespace {

// The array length is the bound of the draw, so an id can be added to a list without changing
// another number.
template <std::size_t N>
std::int64_t pick(const std::array<std::int64_t, N>& ids, RandomSource& random) {
  return ids[static_cast<std::size_t>(random.Intn(static_cast<std::int64_t>(N)))];
}

}  // namespace

std::string robotChatText(std::int64_t action, std::int64_t sender, std::int64_t receiver, RandomSource& random) {
  // The tests come before the draw, so an action outside the range, or the one with its own
  // three-way draw below, takes no number here. Drawing first would shift every later number of a
  // seeded replay. The range follows the order of the enumerators.
  const bool firstHalf = action >= RobotChatAction_LoseOverFive && action <= RobotChatAction_EmenyGetBigProject &&
                         action != RobotChatAction_FriendGetBigProject && random.Intn(100) < 50;
  switch (action) {
    case RobotChatAction_MuiltyTimeOut: return gofmt::Sprintf("1/7/%d", sender);
    case RobotChatAction_LoseOverFive:
      return firstHalf ? gofmt::Sprintf("1/5/%d", sender) : gofmt::Sprintf("2/7/%d", sender);
    case RobotChatAction_LoseOverEighty:
      return firstHalf ? gofmt::Sprintf("1/5/%d", sender) : gofmt::Sprintf("2/8/%d", sender);
    case RobotChatAction_FriendGetBigProject: {
      // Three equal parts of 0..89: 12 gives a `3/` text, the only kind that carries the receiver,
      // 45 gives `1/9/`, and 75 gives a `2/` text.
      const std::int64_t r = random.Intn(90);
      if (r < 30) {
        return gofmt::Sprintf("3/%d/%d/%d", pick(std::array<std::int64_t, 3>{1, 6, 7}, random), sender, receiver);
      }
      if (r < 60) return gofmt::Sprintf("1/9/%d", sender);
      return gofmt::Sprintf("2/%d/%d", pick(std::array<std::int64_t, 3>{0, 3, 15}, random), sender);
    }
    case RobotChatAction_SelfWinOverFive:
      return firstHalf ? gofmt::Sprintf("1/8/%d", sender)
                       : gofmt::Sprintf("2/%d/%d", pick(std::array<std::int64_t, 2>{16, 17}, random), sender);
    case RobotChatAction_GoodHandCard:
      return firstHalf ? gofmt::Sprintf("1/9/%d", sender)
                       : gofmt::Sprintf("2/%d/%d", pick(std::array<std::int64_t, 4>{0, 16, 12, 6}, random), sender);
    case RobotChatAction_BadHandCard:
      return firstHalf ? gofmt::Sprintf("1/5/%d", sender)
                       : gofmt::Sprintf("2/%d/%d", pick(std::array<std::int64_t, 3>{1, 5, 8}, random), sender);
    case RobotChatAction_EmenyGetBigProject:
      return firstHalf ? gofmt::Sprintf("1/5/%d", sender)
                       : gofmt::Sprintf("2/%d/%d", pick(std::array<std::int64_t, 3>{8, 14, 2}, random), sender);
    case RobotChatAction_EnterRoom: return gofmt::Sprintf("1/0/%d", sender);
    case RobotChatAction_Reply: return gofmt::Sprintf("1/1/%d", sender);
    case RobotChatAction_FriendWinOverFive: return gofmt::Sprintf("1/2/%d", sender);
    default: return std::string();
  }
}

void RobotChat::count(std::int64_t action) {
  for (auto& a : sink_.gameScene.robotChatList) {
    if (a.chatType == action) {
      ++a.count;
      return;
    }
  }
  sink_.gameScene.robotChatList.push_back(robotChatAction{1, action});
}

void RobotChat::say(std::int64_t action, std::int64_t sender, std::int64_t receiver, std::int64_t delayMs) {
  GameScene& s = sink_.gameScene;
  if (s.robotSendChatCount >= s.robotSendChatMaxCount) return;
  // A one-deal match (its target mapped to -1) counts by tricks; any other
  // match allows one chat per deal.
  if (s.ScoreToWin == -1) {
    // Integer division: `RoundIndex` 0 to 3 allows 2 chats so far and 4 to 7 allows 4, with the
    // match maximum still applying above.
    if (s.robotSendChatCount >= (s.RoundIndex / 4 + 1) * 2) return;
  } else {
    if (s.robotSendChatCount >= s.GameIndex + 1 || s.isSendChat) return;
    // Set at once, because the count rises only after the delay; without the flag a second request
    // during the delay could pass the test above.
    s.isSendChat = true;
  }
  auto u = sink_.table->GetUserByUserId(sender);
  if (!u || !u->IsRobot()) return;
  const std::int32_t index = u->GetUserIndex();
  // The seat index is fixed now, but the text and its random variant are made when the delay ends.
  // The task holds `this`, so the object must still exist then.
  sink_.table->PostAfter(std::chrono::milliseconds(delayMs), [this, action, sender, receiver, index] {
    count(action);
    sink_.recvChatMsg(index, robotChatText(action, sender, receiver, *sink_.random_));
    ++sink_.gameScene.robotSendChatCount;
  });
}

std::int64_t RobotChat::drawRobot(const std::function<bool(std::int64_t chair)>& eligible) {
  const std::int64_t start = sink_.random(CHAIR_COUNT);
  for (std::int64_t i = 0; i < CHAIR_COUNT; ++i) {
    const std::int64_t c = chairFrom(start, i);
    if (eligible(c) && sink_.player(c).isRobot) return c;
  }
  return -1;
}

bool RobotChat::teamRobotSays(std::int64_t team, std::int64_t action, std::int64_t delayMs) {
  const std::int64_t c = drawRobot([team](std::int64_t chair) { return teamOf(chair) == team; });
  if (c < 0) return false;
  // `say` may still drop the chat at a limit, so true means only that the team has a robot.
  say(action, sink_.player(c).userID, -1, delayMs);
  return true;
}

bool RobotChat::randomRobotSays(std::int64_t percent, std::int64_t action) {
  const std::int64_t c = drawRobot([this, percent](std::int64_t) { return sink_.random(100) <= percent; });
  if (c < 0) return false;
  say(action, sink_.player(c).userID, -1, 0);
  return true;
}

void RobotChat::onReplyTimer() { randomRobotSays(60, RobotChatAction_Reply); }

void RobotChat::onSlowTurnTimer(std::int64_t chairId) {
  PlayerInfo& slow = sink_.player(chairId);
  // A timer that fires after the turn has moved on changes nothing, not even the count.
  if (slow.outTimeCount >= 2 || sink_.gameScene.WhoseTurn != chairId) return;
  const std::int64_t c = drawRobot([chairId](std::int64_t chair) { return chair != chairId; });
  if (c >= 0 && slow.outTimeCount == 1) {
    say(RobotChatAction_MuiltyTimeOut, sink_.player(c).userID, slow.userID, 0);
  }
  // Counts 0, 1, 2: the first slow turn is only counted, the second may bring a chat, and from
  // then on the method returns early.
  ++slow.outTimeCount;
}

}  // namespace baloot::gamelogic
