/*
 * Converts ladder records and their winning streaks to and from ordered JSON. The overloads sit in
 * the types' own namespace, where nlohmann finds them by argument-dependent lookup, so converting
 * Records runs the streak overload on its elements.
 */
#include "servers/games/baloot/gamelogic/ladderinfo.h"

namespace baloot::micros::ladderservice::proto {

void to_json(nlohmann::ordered_json& j, const WinningStreak& w) {
  j = nlohmann::ordered_json{{"Point", w.Point}, {"WinCount", w.WinCount}, {"WinType", w.WinType}};
}

// A missing key reads as 0, but a key that holds a value of another kind, such as a string, makes
// value() throw.
void from_json(const nlohmann::ordered_json& j, WinningStreak& w) {
  w.Point = j.value("Point", std::int64_t{0});
  w.WinCount = j.value("WinCount", std::int64_t{0});
  w.WinType = j.value("WinType", std::int64_t{0});
}

void to_json(nlohmann::ordered_json& j, const UserLadderInfo& l) {
  j = nlohmann::ordered_json{{"Ladder", l.Ladder.Ladder}, {"Level", l.Ladder.Level},   {"Star", l.Ladder.Star},
                             {"Point", l.Point},         {"MaxConWin", l.MaxConWin}, {"WinCount", l.WinCount},
                             {"LoseCount", l.LoseCount}, {"DrawCount", l.DrawCount}, {"CurConWin", l.CurConWin},
                             {"Records", l.Records}};
}

// With {"Ladder":3,"Star":2} the level is 0 and Records is empty, whatever l held before.
void from_json(const nlohmann::ordered_json& j, UserLadderInfo& l) {
  l.Ladder.Ladder = j.value("Ladder", std::int64_t{0});
  l.Ladder.Level = j.value("Level", std::int64_t{0});
  l.Ladder.Star = j.value("Star", std::int64_t{0});
  l.Point = j.value("Point", std::int64_t{0});
  l.MaxConWin = j.value("MaxConWin", std::int64_t{0});
  l.WinCount = j.value("WinCount", std::int64_t{0});
  l.LoseCount = j.value("LoseCount", std::int64_t{0});
  l.DrawCount = j.value("DrawCount", std::int64_t{0});
  l.CurConWin = j.value("CurConWin", std::int64_t{0});
  l.Records = j.value("Records", std::vector<WinningStreak>{});
}

}  // namespace baloot::micros::ladderservice::proto
