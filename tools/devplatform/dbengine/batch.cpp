/*
 * Reads a SQL batch strictly from left to right and turns it into a Batch, without any general SQL
 * grammar. ParseBatch picks one of three shapes by the opening words, then the read helpers take
 * declarations, exec arguments and the final select in turn. They share one Reader, whose position
 * moves forward only over text it has accepted, and they fill the same Batch, so each step relies
 * on the ones before it. A mismatch ends the parse with the position reached.
 */
#include "devplatform/dbengine/batch.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <unordered_set>

#include "log/gofmt.h"

namespace baloot::devplatform::dbengine {

namespace {

bool isIdentStart(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
bool isIdentChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

class Reader {
 public:
  explicit Reader(std::string_view t) : t_(t) {}

  bool done() const { return pos_ == t_.size(); }
  std::size_t pos() const { return pos_; }

  // Consumes `s` only on a full match, otherwise the position stays put, so callers can try one
  // literal after another. At the end of the text the substring is empty and the match simply
  // fails.
  bool lit(std::string_view s) {
    if (t_.substr(pos_, s.size()) != s) return false;
    pos_ += s.size();
    return true;
  }
  bool peek(std::string_view s) const { return t_.substr(pos_, s.size()) == s; }

  std::optional<std::string> ident() {
    if (pos_ >= t_.size() || !isIdentStart(t_[pos_])) return std::nullopt;
    std::size_t b = pos_;
    while (pos_ < t_.size() && isIdentChar(t_[pos_])) ++pos_;
    return std::string(t_.substr(b, pos_ - b));
  }
  std::optional<std::string> var() {
    std::size_t b = pos_;
    if (!lit("@")) return std::nullopt;
    auto id = ident();
    if (!id) {
      // A lone "@" is given back, so a failed read leaves the position where it began.
      pos_ = b;
      return std::nullopt;
    }
    return "@" + *id;
  }
  std::optional<std::int64_t> integer() {
    std::int64_t v = 0;
    // from_chars takes a leading minus but no plus or spaces. A value beyond 64 bits, such as
    // 9223372036854775808, is refused without moving the position.
    auto [p, ec] = std::from_chars(t_.data() + pos_, t_.data() + t_.size(), v);
    if (ec != std::errc() || p == t_.data() + pos_) return std::nullopt;
    pos_ = static_cast<std::size_t>(p - t_.data());
    return v;
  }
  // A decimal number as the builder writes floats: -?d+(.d+)?(e[+-]d+)?
  std::optional<double> number() {
    std::size_t b = pos_;
    if (pos_ < t_.size() && t_[pos_] == '-') ++pos_;
    if (!digits()) return reset(b);
    // A point must have digits after it: "12.5" is read whole, while "12." is refused and the
    // position returns to its start.
    if (lit(".") && !digits()) return reset(b);
    if (lit("e")) {
      if (!lit("+") && !lit("-")) return reset(b);
      if (!digits()) return reset(b);
    }
    std::string s(t_.substr(b, pos_ - b));
    char* end = nullptr;
    double d = std::strtod(s.c_str(), &end);
    // The finite check refuses a well-formed number too large for a double, such as 1e+400.
    if (end != s.c_str() + s.size() || !std::isfinite(d)) return reset(b);
    return d;
  }
  // 'text' with every quote doubled inside.
  std::optional<std::string> quoted() {
    std::size_t b = pos_;
    if (!lit("'")) return std::nullopt;
    std::string out;
    while (pos_ < t_.size()) {
      char c = t_[pos_++];
      if (c != '\'') {
        // The first quote not followed by another ends the text: 'it''s' gives it's. Text that
        // runs out before a closing quote is refused as a whole.
        out += c;
      } else if (pos_ < t_.size() && t_[pos_] == '\'') {
        out += '\'';
        ++pos_;
      } else {
        return out;
      }
    }
    pos_ = b;
    return std::nullopt;
  }
  std::optional<std::string> hexBytes() {
    std::size_t b = pos_;
    while (pos_ < t_.size() && hexValue(t_[pos_]) >= 0) ++pos_;
    std::string_view h = t_.substr(b, pos_ - b);
    std::string out;
    // An odd count is read as T-SQL does, with a leading zero digit.
    std::size_t i = 0;
    // "ABC" becomes the bytes 0A and BC: the single digit goes first, then the rest pair up. No
    // digits at all gives an empty string, not a failure.
    if (h.size() % 2 == 1) out += static_cast<char>(hexValue(h[i++]));
    for (; i < h.size(); i += 2) out += static_cast<char>(hexValue(h[i]) * 16 + hexValue(h[i + 1]));
    return out;
  }

 private:
  bool digits() {
    std::size_t b = pos_;
    while (pos_ < t_.size() && std::isdigit(static_cast<unsigned char>(t_[pos_]))) ++pos_;
    return pos_ > b;
  }
  std::optional<double> reset(std::size_t b) {
    pos_ = b;
    return std::nullopt;
  }

  std::string_view t_;
  std::size_t pos_ = 0;
};

struct TypeWord {
  std::string_view word;
  SqlType type;
  bool sized;
};

constexpr TypeWord kTypes[] = {
    {"TINYINT", SqlType::TinyInt, false},     {"SMALLINT", SqlType::SmallInt, false},
    {"INT", SqlType::Int, false},             {"BIGINT", SqlType::BigInt, false},
    {"CHAR(", SqlType::Char, true},           {"VARCHAR(", SqlType::VarChar, true},
    {"VARBINARY(", SqlType::VarBinary, true}, {"DECIMAL(18, 4)", SqlType::Decimal, false},
    {"NVARCHAR(", SqlType::NVarChar, true},
};

bool readType(Reader& r, BatchParam& p) {
  for (const auto& t : kTypes) {
    if (!r.peek(t.word)) continue;
    // "INT" is a prefix of nothing else here, but make sure the word ends.
    Reader probe = r;
    // The match is tried on a copy, so a word that fails the ending check leaves the caller's
    // reader untouched. Sized words carry their opening parenthesis, which already ends the word.
    probe.lit(t.word);
    if (!t.sized && !probe.peek(";")) continue;
    r = probe;
    p.type = t.type;
    if (t.sized) {
      auto n = r.integer();
      if (!n || *n < 0 || !r.lit(")")) return false;
      p.len = *n;
    }
    return true;
  }
  return false;
}

bool readValue(Reader& r, BatchParam& p) {
  // The literal's form follows the declared type: bare digits for integers, N before the quote for
  // NVARCHAR, and a space before "=0x" for VARBINARY. A literal of another form is refused, never
  // converted.
  switch (p.type) {
    case SqlType::TinyInt:
    case SqlType::SmallInt:
    case SqlType::Int:
    case SqlType::BigInt: {
      if (!r.lit("=")) return false;
      auto v = r.integer();
      if (!v) return false;
      p.value.kind = SqlValue::Kind::Integer;
      p.value.i = *v;
      return true;
    }
    case SqlType::Decimal: {
      if (!r.lit("=")) return false;
      auto v = r.number();
      if (!v) return false;
      p.value.kind = SqlValue::Kind::Float;
      p.value.d = *v;
      return true;
    }
    case SqlType::VarBinary: {
      if (!r.lit(" =0x")) return false;
      p.value.kind = SqlValue::Kind::Bytes;
      // Dereferenced without a check because hexBytes returns a string in every case.
      p.value.s = *r.hexBytes();
      return true;
    }
    case SqlType::NVarChar:
      if (!r.lit("=N")) return false;
      break;
    default:
      if (!r.lit("=")) return false;
  }
  auto s = r.quoted();
  if (!s) return false;
  p.value.kind = SqlValue::Kind::Text;
  p.value.s = std::move(*s);
  return true;
}

// `declared` holds the names read so far: a batch may declare many, and a
// scan of the list for each one would make reading quadratic.
bool readDeclaration(Reader& r, Batch& b, std::unordered_set<std::string>& declared) {
  BatchParam p;
  auto name = r.var();
  // Reads for example "@a INT; set @a=5". The set must repeat the declared name; "@ab=5" would
  // match "@a" and then fail in readValue, where "=" is expected.
  if (!name || !r.lit(" ") || !readType(r, p) || !r.lit("; set ") || !r.lit(*name)) return false;
  p.name = *name;
  if (!readValue(r, p)) return false;
  // A repeated name is refused, so a later lookup by name finds one parameter at most.
  if (!declared.insert(p.name).second) return false;
  b.params.push_back(std::move(p));
  return true;
}

// exec arguments: the declared names in order, outputs marked.
bool readArguments(Reader& r, Batch& b) {
  for (std::size_t i = 0; i < b.params.size(); ++i) {
    if (i > 0 && !r.lit(",")) return false;
    // A longer name sharing the prefix fails at the separator that follows.
    if (!r.lit(b.params[i].name)) return false;
    b.params[i].output = r.lit(" OUTPUT");
  }
  return true;
}

bool readSelect(Reader& r, Batch& b) {
  std::vector<std::string> outs;
  // Relies on the output marks that readArguments set, so it must run after it. The names have to
  // appear in declaration order.
  for (const auto& p : b.params) {
    if (p.output) outs.push_back(p.name);
  }
  // With nothing to return, no select is expected; any text still left is refused by the done
  // check in ParseBatch.
  if (!b.returnValue && outs.empty()) return true;
  if (!r.lit(" ;select ")) return false;
  if (b.returnValue) {
    if (!r.lit(" @RETURN_VALUE")) return false;
    b.selected.push_back("@RETURN_VALUE");
    if (!outs.empty() && !r.lit(",")) return false;
  }
  for (std::size_t i = 0; i < outs.size(); ++i) {
    if (i > 0 && !r.lit(",")) return false;
    if (!r.lit(outs[i])) return false;
    b.selected.push_back(outs[i]);
  }
  return true;
}

std::optional<Batch> fail(const Reader& r, std::string* err) {
  // The offset is the end of the last piece accepted, which can lie before the character that is
  // actually wrong.
  if (err) *err = gofmt::Sprintf("dbengine: batch not understood at offset %d", r.pos());
  return std::nullopt;
}

}  // namespace

std::optional<Batch> ParseBatch(std::string_view text, std::string* err) {
  Reader r(text);
  Batch b;
  if (r.lit("update Money set Amount=")) {
    auto amount = r.integer();
    if (!amount || !r.lit(" where  UserId=")) return fail(r, err);
    auto user = r.integer();
    if (!user || !r.done()) return fail(r, err);
    b.goldUpdate = true;
    b.updateAmount = *amount;
    b.updateUserId = *user;
    return b;
  }
  if (r.lit("exec ")) {
    auto proc = r.ident();
    if (!proc || !r.done()) return fail(r, err);
    b.proc = *proc;
    return b;
  }
  if (!r.lit("declare ")) return fail(r, err);
  // The extra leading space tells this apart from an ordinary declaration, which starts with "@"
  // right after "declare ". Without a match nothing is consumed.
  b.returnValue = r.lit(" @RETURN_VALUE int; declare ");
  std::unordered_set<std::string> declared;
  for (;;) {
    if (!readDeclaration(r, b, declared)) return fail(r, err);
    // The longer separator has to be tried first: ";" alone would also match its beginning and end
    // the declarations too early.
    if (r.lit("; declare ")) continue;
    if (r.lit(";")) break;
    return fail(r, err);
  }
  if (!r.lit(b.returnValue ? " exec @RETURN_VALUE = " : " exec ")) return fail(r, err);
  auto proc = r.ident();
  if (!proc || !r.lit(" ")) return fail(r, err);
  b.proc = *proc;
  // For "declare @a INT; set @a=5; exec P @a" this reads "@a", expects no select and ends at the
  // end of the text, leaving proc "P" and one integer parameter of 5.
  if (!readArguments(r, b) || !readSelect(r, b) || !r.done()) return fail(r, err);
  return b;
}

}  // namespace baloot::devplatform::dbengine
