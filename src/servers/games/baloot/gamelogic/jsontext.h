// JSON text appended straight to a string, in exactly the form the JSON
// library's compact dump gives the same records: the scene is rewritten for
// every action and a tree per push costs more than the table's own work.
// Only what the scene holds is written: integers, booleans, arrays of them
// and objects under fixed ASCII keys (no text value needs escaping).
//
// Thread-safety: pure functions on the caller's string.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "servers/games/baloot/gamelogic/gamedefs.h"
#include "servers/games/baloot/gamelogic/ladderinfo.h"

namespace baloot::gamelogic::jsontext {

void appendInt(std::string& out, std::int64_t v);
inline void appendBool(std::string& out, bool v) { out += v ? std::string_view("true") : std::string_view("false"); }
void appendInts(std::string& out, const std::vector<std::int64_t>& v);
// `count` copies of `v`, as an array.
void appendRepeated(std::string& out, std::int64_t v, std::size_t count);

// `"name":`, after a comma unless it opens its object.
inline void appendKey(std::string& out, std::string_view name) {
  if (!out.empty() && out.back() != '{') out += ',';
  out += '"';
  out += name;
  out += "\":";
}

inline void field(std::string& out, std::string_view name, std::int64_t v) {
  appendKey(out, name);
  appendInt(out, v);
}
inline void field(std::string& out, std::string_view name, bool v) {
  appendKey(out, name);
  appendBool(out, v);
}
inline void field(std::string& out, std::string_view name, const std::vector<std::int64_t>& v) {
  appendKey(out, name);
  appendInts(out, v);
}

// The records' own forms; a project without its cards when `withCards` is false.
void appendJson(std::string& out, const SingleProject& p, bool withCards = true);
void appendJson(std::string& out, const DoublingData& d);
void appendJson(std::string& out, const DoublingDetail& d);
void appendJson(std::string& out, const WinningStreak& w);
void appendJson(std::string& out, const UserLadderInfo& l);

// An array of records written by appendJson.
template <class T>
void appendArray(std::string& out, const std::vector<T>& items) {
  out += '[';
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ',';
    appendJson(out, items[i]);
  }
  out += ']';
}

}  // namespace baloot::gamelogic::jsontext
