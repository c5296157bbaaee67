// A player's ladder record as the ladder service reports it, and its JSON in
// the scene text (the ladder level fields written flat). Plain values owned by
// one table worker.
#pragma once

#include <nlohmann/json.hpp>

#include "servers/micros/ladderservice/proto/ladderservice.h"

namespace baloot::micros::ladderservice::proto {

void to_json(nlohmann::ordered_json& j, const WinningStreak& w);
void from_json(const nlohmann::ordered_json& j, WinningStreak& w);
void to_json(nlohmann::ordered_json& j, const UserLadderInfo& l);
void from_json(const nlohmann::ordered_json& j, UserLadderInfo& l);

}  // namespace baloot::micros::ladderservice::proto

namespace baloot::gamelogic {

using micros::ladderservice::proto::UserLadderInfo;
using micros::ladderservice::proto::WinningStreak;

}  // namespace baloot::gamelogic
