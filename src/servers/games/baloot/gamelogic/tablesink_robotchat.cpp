// The robots' canned table chat: which texts an action produces, the limits
// per deal, and the delayed relay through the table chat as if the robot's
// client had sent it.
#include <array>

#include "log/gofmt.h"
#include "servers/games/baloot/gamelogic/tablesink.h"

namespace baloot::gamelogic {

namespace {

// Decides whether a robot may chat, and sends the text later. sendRobotChatAction checks the
// limits and the sender at once, then queues a job that records the action, draws the text with
// robotChatText and passes it to recvChatMsg. The totals live in gameScene, and robotSendChatCount
// rises when the job runs, not when it is queued.
template <std::size_t N>
std::int64_t pick(const std::array<std::int64_t, N>& ids, RandomSource& random) {
  return ids[static_cast<std::size_t>(random.Intn(static_cast<std::int64_t>(N)))];
}

}  // namespace

std::string robotChatText(std::int64_t action, std::int64_t sender, std::int64_t receiver, RandomSource& random) {
  // The range test depends on the order of the action constants, so a new one placed between these
  // two also draws the coin. Actions outside the range use up no random number here.
  const bool firstHalf = action >= RobotChatAction_LoseOverFive && action <= RobotChatAction_EmenyGetBigProject &&
                         action != RobotChatAction_FriendGetBigProject && random.Intn(100) < 50;
  switch (action) {
    case RobotChatAction_MuiltyTimeOut: return gofmt::Sprintf("1/7/%d", sender);
    case RobotChatAction_LoseOverFive:
      return firstHalf ? gofmt::Sprintf("1/5/%d", sender) : gofmt::Sprintf("2/7/%d", sender);
    case RobotChatAction_LoseOverEighty:
      return firstHalf ? gofmt::Sprintf("1/5/%d", sender) : gofmt::Sprintf("2/8/%d", sender);
    case RobotChatAction_FriendGetBigProject: {
      // Three equal parts of 30 out of 90. The first is the one text that also names the receiver.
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

// Keeps one entry per action with its count, starting at 1 when the action is first sent.
void tablesink::updateRobotChatAction(std::int64_t action) {
  for (auto& a : gameScene.robotChatList) {
    if (a.chatType == action) {
      ++a.count;
      return;
    }
  }
  gameScene.robotChatList.push_back(robotChatAction{1, action});
}

void tablesink::sendRobotChatAction(std::int64_t action, std::int64_t sender, std::int64_t receiver,
                                    std::int64_t delayMs) {
  GameScene& s = gameScene;
  if (s.robotSendChatCount >= s.robotSendChatMaxCount) return;
  // A one-deal match (its target mapped to -1) counts by tricks; any other
  // match allows one chat per deal.
  if (s.ScoreToWin == -1) {
    // The allowance grows by two every four rounds: 2 in rounds 1 to 3, 4 in rounds 4 to 7.
    if (s.robotSendChatCount >= (s.RoundIndex / 4 + 1) * 2) return;
  } else {
    if (s.robotSendChatCount >= s.GameIndex + 1 || s.isSendChat) return;
    // Set when the chat is queued, because the count rises only after the delay and would let a
    // second request through meanwhile.
    s.isSendChat = true;
  }
  auto u = table->GetUserByUserId(sender);
  if (!u || !u->IsRobot()) return;
  // The job keeps the index instead of the user object, and the text is drawn when the delay is
  // over.
  const std::int32_t index = u->GetUserIndex();
  runAfter(delayMs, [this, action, sender, receiver, index] {
    updateRobotChatAction(action);
    recvChatMsg(index, robotChatText(action, sender, receiver, *random_));
    ++gameScene.robotSendChatCount;
  });
}

}  // namespace baloot::gamelogic
