// Small helpers shared by the table sink's action handlers (bidding, card
// play, correction). Internal to the package; used on the table's worker.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "servers/games/baloot/gamelogic/chairs.h"
#include "servers/games/baloot/gamelogic/gamedefs.h"
#include "servers/games/baloot/gamelogic/gamescene.h"
#include "servers/games/baloot/gamelogic/tablesink.h"

namespace baloot::gamelogic::detail {

inline bool holds(const std::vector<std::int64_t>& list, std::int64_t v) {
  return std::find(list.begin(), list.end(), v) != list.end();
}

// A chair's move as the clients see it: its last action, the scene's last
// turn and the action log (which counts the scene's Index up).
inline void recordAction(GameScene& s, std::int64_t chair, std::int64_t action, std::int64_t data,
                         std::vector<std::int64_t> ext = {}) {
  s.LastTurn = chair;
  s.Players[static_cast<std::size_t>(chair)].LastAction = action;
  s.addAction(chair, action, data, std::move(ext));
}

// A bid or a card: recorded, and its value shown beside the chair.
inline void recordChoice(GameScene& s, std::int64_t chair, std::int64_t action, std::int64_t value,
                         std::vector<std::int64_t> ext = {}) {
  s.Players[static_cast<std::size_t>(chair)].LastActionData = value;
  recordAction(s, chair, action, value, std::move(ext));
}

inline ActionResult accept() { return {true, std::string()}; }
inline ActionResult refuse(const char* reason) { return {false, reason}; }
// A handler's step refused: the reason, as the handler gives it on.
inline ActionResult refuse(const utils::Status& step) { return {false, step.message()}; }

inline void clearAllActions(GameScene& scene) {
  for (auto& p : scene.Players) p.CanAction.clear();
}

// Every chair's last action forgotten, as clients see a new phase.
inline void forgetLastActions(GameScene& scene) {
  for (auto& p : scene.Players) {
    p.LastAction = Action_Invalid;
    p.LastActionData = -1;
  }
}

// The team of `chair` gets no choice; the other team gets [Pass, answer].
inline void offerToOtherTeam(GameScene& scene, std::int64_t chair, std::int64_t answer) {
  for (std::int64_t c = 0; c < CHAIR_COUNT; ++c) {
    PlayerInfo& p = scene.Players[static_cast<std::size_t>(c)];
    if (sameTeam(c, chair)) {
      p.CanAction.clear();
    } else {
      p.CanAction = {Action_Buy_Pass, answer};
      p.IsReshuffleTime = true;
    }
  }
}

inline SingleProject balootProject(std::int64_t trump) {
  return SingleProject{PROJECT_BALOOT,
                       value_project[PROJECT_BALOOT],
                       {trump * 8 + CardValueQ, trump * 8 + CardValueK},
                       0};
}

inline bool hasBalootProject(const PlayerInfo& p) {
  return std::any_of(p.Projects.begin(), p.Projects.end(),
                     [](const SingleProject& s) { return s.Type == PROJECT_BALOOT; });
}

// Every timer of the table but the surrender vote's, which outlives the
// deal's own timers at a Sawa or a correction.
inline void killDealTimers(frame::Table& table) {
  for (int id = 0; id < TIMER_COUNT; ++id) {
    if (id != TIMER_SURRENDER && id != TIMER_ROBOT_SURRENDER) table.KillTimer(id);
  }
}

// The chair number as the JSON body of "CMD_CALL_BALOOT".
inline std::string chairText(std::int64_t chair) { return std::to_string(chair); }

}  // namespace baloot::gamelogic::detail
