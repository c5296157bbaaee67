// The robots' canned table chat: which robot speaks and when, the limits per
// deal and per match, and the relay of a chat through the table chat, after
// its delay, as if the robot's client had sent it.
//
// Thread-safety: the table's worker only, like the sink that owns it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "servers/games/baloot/gamelogic/random.h"

namespace baloot::gamelogic {

class tablesink;

class RobotChat {
 public:
  explicit RobotChat(tablesink& sink) : sink_(sink) {}
  RobotChat(const RobotChat&) = delete;
  RobotChat& operator=(const RobotChat&) = delete;

  // The robot `sender` (a user id) says `action` to `receiver` (-1: to no
  // one) after `delayMs`, unless the match's or the deal's chats are used
  // up or `sender` is not a robot at the table.
  void say(std::int64_t action, std::int64_t sender, std::int64_t receiver, std::int64_t delayMs);
  // From a drawn chair on, the first chair that `eligible` accepts and that
  // holds a robot; -1 for none. `eligible` is asked before the robot test,
  // for each chair walked, so the draws it makes keep their order.
  std::int64_t drawRobot(const std::function<bool(std::int64_t chair)>& eligible);
  // A drawn robot of `team` (teamOf) says `action` after `delayMs`; false
  // when the team has no robot.
  bool teamRobotSays(std::int64_t team, std::int64_t action, std::int64_t delayMs);
  // From a drawn chair on, each chair passes with `percent` in 100; the
  // first robot that passes says `action`. False when none spoke.
  bool randomRobotSays(std::int64_t percent, std::int64_t action);

  // TIMER_ROBOT_REPLY: a robot answers the greeting.
  void onReplyTimer();
  // TIMER_ROBOT_SEND_CHAT_0 + chair: the chair still has not played; at its
  // second slow turn another robot hurries it.
  void onSlowTurnTimer(std::int64_t chairId);

 private:
  // The deal's chat statistics count one more `action`.
  void count(std::int64_t action);

  tablesink& sink_;  // owns this; outlives it
};

// The chat text of a robot's chat action (empty for an unknown action);
// `random` draws the variants.
std::string robotChatText(std::int64_t action, std::int64_t sender, std::int64_t receiver, RandomSource& random);

}  // namespace baloot::gamelogic
