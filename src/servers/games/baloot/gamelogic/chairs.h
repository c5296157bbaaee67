// Chair arithmetic of the four-seat table. Partners sit opposite (chairs 0
// and 2, 1 and 3) and the turn passes from a chair to the one numbered below
// it (0, 3, 2, 1, 0, ...). A team's deal and match scores are kept on both
// of its chairs, so any chair of a team stands for it.
//
// Thread-safety: pure functions, any thread.
#pragma once

#include <cstdint>

#include "servers/games/baloot/gamelogic/gamedefs.h"

namespace baloot::gamelogic {

// A seat number of the table.
constexpr bool isChair(std::int64_t chair) { return chair >= 0 && chair < CHAIR_COUNT; }

// The chair opposite, on the same team.
constexpr std::int64_t partnerOf(std::int64_t chair) { return (chair + 2) % CHAIR_COUNT; }

// The chair whose turn follows `chair`'s.
constexpr std::int64_t nextChair(std::int64_t chair) { return (chair + 3) % CHAIR_COUNT; }

// The chair whose turn came before `chair`'s; on the other team, so it also
// stands for the opponents' team scores.
constexpr std::int64_t prevChair(std::int64_t chair) { return (chair + 1) % CHAIR_COUNT; }

// 0 for chairs 0 and 2, 1 for chairs 1 and 3.
constexpr std::int64_t teamOf(std::int64_t chair) { return chair % 2; }

constexpr bool sameTeam(std::int64_t a, std::int64_t b) { return teamOf(a) == teamOf(b); }

// The team `chair` plays against.
constexpr std::int64_t opponentsOf(std::int64_t chair) { return teamOf(prevChair(chair)); }

// The chair `offset` seats on from `start` in seat-number order: a walk over
// every chair from a drawn one visits chairFrom(start, 0 .. 3).
constexpr std::int64_t chairFrom(std::int64_t start, std::int64_t offset) { return (start + offset) % CHAIR_COUNT; }

}  // namespace baloot::gamelogic
