#include "servers/insecureframe/message/basemsg.h"

#include "servers/common/common.h"

namespace baloot::insecureframe::message {

namespace {

// Appends `s` as a JSON string, byte for byte as common::DumpJson writes it.
// Every push goes through here with a scene of a few kilobytes as its Data,
// so plain ASCII is escaped in one pass; other text (names in any script,
// or bad UTF-8 to be replaced) goes through the library as before.
void appendQuoted(std::string& out, const std::string& s) {
  for (unsigned char c : s) {
    if (c >= 0x80) {
      out += common::DumpJson(nlohmann::ordered_json(s));
      return;
    }
  }
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  std::size_t plain = 0;  // start of the run not yet copied
  for (std::size_t i = 0; i < s.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(s, plain, i - plain);
    plain = i + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 15];
    }
  }
  out.append(s, plain, s.size() - plain);
  out += '"';
}

}  // namespace

std::string Marshal(const BaseMsg& m) {
  std::string out;
  out.reserve(m.Msg.size() + m.Data.size() + m.Data.size() / 8 + 24);
  out += "{\"Msg\":";
  appendQuoted(out, m.Msg);
  out += ",\"Data\":";
  appendQuoted(out, m.Data);
  out += '}';
  return out;
}

namespace {
struct Envelope {
  std::string Msg;
  std::string Data;
  template <class V>
  void Fields(V& v) {
    v("Msg", Msg);
    v("Data", Data);
  }
};
}  // namespace

std::optional<BaseMsg> Unmarshal(std::string_view frame) {
  Envelope e;
  if (!DecodeRecord(frame, e)) return std::nullopt;
  BaseMsg m{std::move(e.Msg), std::move(e.Data)};
  if (m.Msg.empty() && m.Data.empty()) m.Data = std::string(frame);
  return m;
}

}  // namespace baloot::insecureframe::message
