/*
 * Writes integers, integer arrays and the game's small records as compact JSON at the end of a
 * string the caller owns. Each record opens its brace first, because appendKey decides on the
 * comma by looking at the last character written. The order of the field calls is the key order in
 * the output, so moving one changes the text.
 */
#include "servers/games/baloot/gamelogic/jsontext.h"

#include <charconv>

namespace baloot::gamelogic::jsontext {

void appendInt(std::string& out, std::int64_t v) {
  // The longest value, -9223372036854775808, takes 20 characters, so the conversion cannot run out
  // of room and its error code is not checked.
  char buf[24];
  const auto end = std::to_chars(buf, buf + sizeof buf, v).ptr;
  out.append(buf, end);
}

void appendInts(std::string& out, const std::vector<std::int64_t>& v) {
  out += '[';
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (i > 0) out += ',';
    appendInt(out, v[i]);
  }
  out += ']';
}

// Value 32 with count 3 gives [32,32,32]; count 0 gives [].
void appendRepeated(std::string& out, std::int64_t v, std::size_t count) {
  out += '[';
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) out += ',';
    appendInt(out, v);
  }
  out += ']';
}

void appendJson(std::string& out, const SingleProject& p, bool withCards) {
  out += '{';
  field(out, "Type", p.Type);
  field(out, "Score", p.Score);
  appendKey(out, "Cards");
  if (withCards) {
    appendInts(out, p.Cards);
  } else {
    // The key stays with an empty array, so both forms have the same fields.
    out += "[]";
  }
  out += '}';
}

void appendJson(std::string& out, const DoublingData& d) {
  out += '{';
  field(out, "DoublingType", d.DoublingType);
  field(out, "DoublingTimes", d.DoublingTimes);
  out += '}';
}

void appendJson(std::string& out, const DoublingDetail& d) {
  out += '{';
  field(out, "RoundIndex", d.RoundIndex);
  field(out, "DoublingTotalTimes", d.DoublingTotalTimes);
  out += '}';
}

void appendJson(std::string& out, const WinningStreak& w) {
  out += '{';
  field(out, "Point", w.Point);
  field(out, "WinCount", w.WinCount);
  field(out, "WinType", w.WinType);
  out += '}';
}

void appendJson(std::string& out, const UserLadderInfo& l) {
  out += '{';
  // The inner Ladder record is flattened: its three values stand beside Point, not in an object of
  // their own.
  field(out, "Ladder", l.Ladder.Ladder);
  field(out, "Level", l.Ladder.Level);
  field(out, "Star", l.Ladder.Star);
  field(out, "Point", l.Point);
  field(out, "MaxConWin", l.MaxConWin);
  field(out, "WinCount", l.WinCount);
  field(out, "LoseCount", l.LoseCount);
  field(out, "DrawCount", l.DrawCount);
  field(out, "CurConWin", l.CurConWin);
  appendKey(out, "Records");
  appendArray(out, l.Records);
  out += '}';
}

}  // namespace baloot::gamelogic::jsontext
