// A player's ladder record as the ladder service reports it, in the form the
// scene text carries it. Plain values owned by one table worker.
#pragma once

#include <cstdint>
#include <vector>

#include <nlohmann/json.hpp>

namespace baloot::gamelogic {

struct WinningStreak {
  std::int64_t Point = 0;
  std::int64_t WinCount = 0;
  std::int64_t WinType = 0;
};

struct UserLadderInfo {
  std::int64_t Ladder = 0;
  std::int64_t Level = 0;
  std::int64_t Star = 0;
  std::int64_t Point = 0;
  std::int64_t MaxConWin = 0;
  std::int64_t WinCount = 0;
  std::int64_t LoseCount = 0;
  std::int64_t DrawCount = 0;
  std::int64_t CurConWin = 0;
  std::vector<WinningStreak> Records;
};

void to_json(nlohmann::ordered_json& j, const WinningStreak& w);
void from_json(const nlohmann::ordered_json& j, WinningStreak& w);
void to_json(nlohmann::ordered_json& j, const UserLadderInfo& l);
void from_json(const nlohmann::ordered_json& j, UserLadderInfo& l);

}  // namespace baloot::gamelogic
