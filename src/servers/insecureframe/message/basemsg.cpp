#include "servers/insecureframe/message/basemsg.h"

#include "servers/common/common.h"
#include "servers/common/jsoncursor.h"

namespace baloot::insecureframe::message {

namespace {

// Bytes each ASCII byte gains once escaped: 1 for a two-character escape,
// 5 for \u00XX, 0 for the others.
constexpr unsigned char kExtra[128] = {
    5, 5, 5, 5, 5, 5, 5, 5, 1, 1, 1, 5, 1, 1, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5,
    0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};

}  // namespace

// Byte for byte as common::DumpJson writes a string, without its quotes.
// Every push goes through here with a scene of a few kilobytes as its Data,
// so plain ASCII is measured, then written in place; other text (names in
// any script, or bad UTF-8 to be replaced) goes through the library.
void AppendEscaped(std::string& out, std::string_view s) {
  std::size_t extra = 0;
  for (unsigned char c : s) {
    if (c >= 0x80) {
      const std::string quoted = common::DumpJson(nlohmann::ordered_json(std::string(s)));
      out.append(quoted, 1, quoted.size() - 2);
      return;
    }
    extra += kExtra[c];
  }
  const std::size_t at = out.size();
  out.resize(at + s.size() + extra);
  char* w = out.data() + at;
  for (unsigned char c : s) {
    if (kExtra[c] == 0) {
      *w++ = static_cast<char>(c);
      continue;
    }
    *w++ = '\\';
    switch (c) {
      case '"': *w++ = '"'; break;
      case '\\': *w++ = '\\'; break;
      case '\b': *w++ = 'b'; break;
      case '\f': *w++ = 'f'; break;
      case '\n': *w++ = 'n'; break;
      case '\r': *w++ = 'r'; break;
      case '\t': *w++ = 't'; break;
      default:
        *w++ = 'u';
        *w++ = '0';
        *w++ = '0';
        *w++ = "0123456789abcdef"[c >> 4];
        *w++ = "0123456789abcdef"[c & 15];
    }
  }
}

namespace {

void appendQuoted(std::string& out, std::string_view s) {
  out += '"';
  AppendEscaped(out, s);
  out += '"';
}

}  // namespace

std::string Marshal(const BaseMsg& m) { return Marshal(m.Msg, m.Data); }

std::string Marshal(std::string_view msg, std::string_view data) {
  std::string out;
  out.reserve(msg.size() + data.size() + data.size() / 4 + 24);  // a scene escapes about a fifth
  out += "{\"Msg\":";
  appendQuoted(out, msg);
  out += ",\"Data\":";
  appendQuoted(out, data);
  out += '}';
  return out;
}

std::string EnvelopeHead(std::string_view msg) {
  std::string out = "{\"Msg\":";
  appendQuoted(out, msg);
  out += ",\"Data\":\"";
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

// Every client message is read on a network thread; nearly all of them are
// an object of the two keys, spelt exactly, with ASCII strings. Those are
// read here in one pass without a JSON tree. Anything else (other keys or
// spellings, a repeated key, \u escapes, non-ASCII bytes, any doubt) gives
// false and is left to the full reader, which is the reference.
bool readQuick(std::string_view text, Envelope& e) {
  common::JsonCursor in(text);
  bool seenMsg = false;
  bool seenData = false;
  return in.ReadObject([&] {
    std::string* field = nullptr;
    if (in.TakeWord("\"Msg\"")) {
      if (seenMsg) return false;
      seenMsg = true;
      field = &e.Msg;
    } else if (in.TakeWord("\"Data\"")) {
      if (seenData) return false;
      seenData = true;
      field = &e.Data;
    } else {
      return false;
    }
    return in.TakeColon() && (in.TakeWord("null") || in.ReadString(*field));
  });
}

}  // namespace

std::optional<BaseMsg> Unmarshal(std::string_view frame) {
  Envelope e;
  if (!readQuick(frame, e)) {
    e = Envelope{};
    if (!DecodeRecord(frame, e)) return std::nullopt;
  }
  BaseMsg m{std::move(e.Msg), std::move(e.Data)};
  if (m.Msg.empty() && m.Data.empty()) m.Data = std::string(frame);
  return m;
}

}  // namespace baloot::insecureframe::message
