// A forward reader of plain JSON for the few texts read on every message (the
// envelope, a table action): their usual shape is read in one pass without
// a tree. Each step either takes what it reads or says false; on false the
// caller leaves the whole text to the full reader (DecodeRecord), which stays
// the reference. So a step only needs to be right when it says true: it
// takes ASCII strings with the short escapes and plain integers, and
// declines everything else.
//
// Thread-safety: a cursor belongs to one call.
#pragma once

#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>

namespace baloot::common {

class JsonCursor {
 public:
  explicit JsonCursor(std::string_view text) : p_(text.data()), end_(text.data() + text.size()) {}

  void SkipSpace() {
    while (p_ != end_ && (*p_ == ' ' || *p_ == '\t' || *p_ == '\n' || *p_ == '\r')) ++p_;
  }
  bool Take(char c) {
    if (p_ == end_ || *p_ != c) return false;
    ++p_;
    return true;
  }
  // `w` exactly, e.g. a quoted key or "null".
  bool TakeWord(std::string_view w) {
    if (static_cast<std::size_t>(end_ - p_) < w.size() || std::string_view(p_, w.size()) != w) return false;
    p_ += w.size();
    return true;
  }
  // Only white space is left.
  bool AtEnd() {
    SkipSpace();
    return p_ == end_;
  }

  // One object that ends the text: `member()` reads a key with its colon
  // and value from the key's opening quote, or says false to decline.
  template <class F>
  bool ReadObject(F&& member) {
    SkipSpace();
    if (!Take('{')) return false;
    SkipSpace();
    if (Take('}')) return AtEnd();
    for (;;) {
      if (!member()) return false;
      SkipSpace();
      if (Take('}')) return AtEnd();
      if (!Take(',')) return false;
      SkipSpace();
    }
  }
  // The colon after a key, with the white space around it.
  bool TakeColon() {
    SkipSpace();
    if (!Take(':')) return false;
    SkipSpace();
    return true;
  }

  // A string of ASCII characters and the two-character escapes.
  bool ReadString(std::string& out) {
    if (!Take('"')) return false;
    const char* run = p_;
    out.clear();
    for (;;) {
      if (p_ == end_) return false;
      const auto c = static_cast<unsigned char>(*p_);
      if (c < 0x20 || c >= 0x80) return false;
      if (c == '"') {
        out.append(run, p_);
        ++p_;
        return true;
      }
      if (c != '\\') {
        ++p_;
        continue;
      }
      out.append(run, p_);
      if (++p_ == end_) return false;
      switch (*p_) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        default: return false;
      }
      run = ++p_;
    }
  }

  // An integer as JSON writes it (no leading zeros, no fraction or
  // exponent) within the range of int64.
  bool ReadInt(std::int64_t& out) {
    const char* digits = p_ != end_ && *p_ == '-' ? p_ + 1 : p_;
    if (digits == end_ || *digits < '0' || *digits > '9') return false;
    if (*digits == '0' && digits + 1 != end_ && digits[1] >= '0' && digits[1] <= '9') return false;
    auto [q, ec] = std::from_chars(p_, end_, out);
    if (ec != std::errc()) return false;
    if (q != end_ && (*q == '.' || *q == 'e' || *q == 'E')) return false;
    p_ = q;
    return true;
  }

 private:
  const char* p_;
  const char* end_;
};

}  // namespace baloot::common
