// Small card-list helpers shared by the simulator and the robot strategies'
// source files. Internal to the package: pure functions, any thread.
#pragma once

#include <algorithm>
#include <cstdint>

#include "servers/games/baloot/gamelogic/cardcommon.h"
#include "servers/games/baloot/gamelogic/chairs.h"

namespace baloot::gamelogic::sim {

inline bool contains(Hand cards, std::int64_t card) {
  return std::find(cards.begin(), cards.end(), card) != cards.end();
}

inline bool allValid(Hand cards) { return std::all_of(cards.begin(), cards.end(), isValidCard); }

inline bool holdsSuit(Hand cards, std::int64_t suit) {
  return std::any_of(cards.begin(), cards.end(), [suit](std::int64_t c) { return c / 8 == suit; });
}

// The cards of `cards` that pass `keep`, in order.
template <typename Keep>
Cards filter(Hand cards, Keep keep) {
  Cards out;
  for (std::int64_t c : cards) {
    if (keep(c)) out.push_back(c);
  }
  return out;
}

inline Cards ofSuit(Hand cards, std::int64_t suit) {
  return filter(cards, [suit](std::int64_t c) { return c / 8 == suit; });
}

}  // namespace baloot::gamelogic::sim
