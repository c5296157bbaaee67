/*
 * Builds the text of a T-SQL batch that declares and sets variables for the parameters, calls a
 * stored procedure with them and selects the results back. AddParamter() only stores; the checks
 * run in GenSql(), which takes the value's text from literal() and puts it into the SQL that
 * declaration() writes for the type. A value that does not fit its type stops the whole batch: an
 * error is logged and an empty string comes back, so callers must test for it.
 */
#include "database/statement.h"

#include <cmath>
#include <limits>
#include <optional>

#include "log/gofmt.h"
#include "log/log.h"

namespace baloot::database {

namespace {

bool isOutput(const Parameter& p) { return p.IO == AdParamOutput || p.IO == AdParamInputOutput; }

// Every single quote doubled, so the text can never close its literal.
std::string quoteBody(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    out += c;
    if (c == '\'') out += '\'';
  }
  return out;
}

// An empty string passes too, and declaration() then writes it as 0x, the empty binary.
bool isHexDigits(std::string_view s) {
  for (char c : s) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
  }
  return true;
}

// The range of an integer parameter type: a value outside it would be cut or
// refused by the server only once the batch runs.
struct IntRange {
  std::int64_t lo, hi;
};
std::optional<IntRange> intRange(std::int64_t type) {
  switch (type) {
    case AdTinyInt: return IntRange{0, 255};
    case AdSmallInt: return IntRange{-32768, 32767};
    case AdInteger: return IntRange{std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()};
    case AdBigint: return IntRange{std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max()};
    default: return std::nullopt;
  }
}

// The value as the literal that its parameter type allows, or none when it
// does not fit the type.
std::optional<std::string> literal(std::int64_t type, const Value& value) {
  const auto& v = value.v;
  switch (type) {
    case AdTinyInt:
    case AdSmallInt:
    case AdInteger:
    case AdBigint: {
      const auto* i = std::get_if<std::int64_t>(&v);
      // The dereference relies on intRange() covering the four types of this case; a type added
      // here needs a range there. For AdTinyInt, 255 gives "255" and 256 gives none.
      const IntRange r = *intRange(type);
      if (i && *i >= r.lo && *i <= r.hi) return gofmt::V(*i);
      return std::nullopt;
    }
    case AdFloat:
      if (const auto* i = std::get_if<std::int64_t>(&v)) return gofmt::V(*i);
      // NaN and infinity have no SQL literal, so they count as not fitting.
      if (const auto* d = std::get_if<double>(&v); d && std::isfinite(*d)) return gofmt::FloatV(*d);
      return std::nullopt;
    case AdBinary:
      if (const auto* b = std::get_if<Bytes>(&v)) {
        return gofmt::Sprintf("%x", std::string_view(reinterpret_cast<const char*>(b->data()), b->size()));
      }
      if (const auto* s = std::get_if<std::string>(&v); s && isHexDigits(*s)) return *s;
      return std::nullopt;
    default: {
      // Text types: the value's plain text form.
      std::string text;
      if (const auto* i = std::get_if<std::int64_t>(&v)) text = gofmt::V(*i);
      if (const auto* d = std::get_if<double>(&v)) text = gofmt::FloatV(*d);
      if (const auto* b = std::get_if<bool>(&v)) text = *b ? "true" : "false";
      if (const auto* s = std::get_if<std::string>(&v)) text = *s;
      if (const auto* b = std::get_if<Bytes>(&v)) text.assign(b->begin(), b->end());
      // A NUL ends the text early in some drivers and logs: never sent.
      if (text.find('\0') != std::string::npos) return std::nullopt;
      // Only the body: declaration() adds the outer quotes, so O'Neil for an AdVarChar named @n
      // ends up as set @n='O''Neil'.
      return quoteBody(text);
    }
  }
}

// Declaration and assignment of one parameter; empty for an unknown type.
std::string declaration(const Parameter& p, const std::string& lit) {
  const std::string& n = p.Name;
  switch (p.Type) {
    case AdTinyInt: return gofmt::Sprintf("%s TINYINT; set %s=%v", n, n, lit);
    case AdSmallInt: return gofmt::Sprintf("%s SMALLINT; set %s=%v", n, n, lit);
    case AdInteger: return gofmt::Sprintf("%s INT; set %s=%v", n, n, lit);
    case AdBigint: return gofmt::Sprintf("%s BIGINT; set %s=%v", n, n, lit);
    case AdChar: return gofmt::Sprintf("%s CHAR(%d); set %s='%v'", n, p.DataLen, n, lit);
    case AdVarChar: return gofmt::Sprintf("%s VARCHAR(%d); set %s='%v'", n, p.DataLen, n, lit);
    case AdBinary: return gofmt::Sprintf("%s VARBINARY(%d); set %s =0x%s", n, p.DataLen, n, lit);
    case AdFloat: return gofmt::Sprintf("%s DECIMAL(18, 4); set %s=%v", n, n, lit);
    case AdNVarChar: return gofmt::Sprintf("%s NVARCHAR(%d); set %s=N'%v'", n, p.DataLen, n, lit);
    default: return "";
  }
}

// Tests the span between two constants, so it relies on their numeric order. It has to run before
// literal(), whose default case takes any other type as text.
bool knownType(std::int64_t t) { return t >= AdTinyInt && t <= AdNVarChar; }

}  // namespace

void Statement::AddParamter(std::string name, std::int64_t io, std::int64_t t, std::int64_t dataLen, Value value) {
  Params.push_back(Parameter{io, std::move(name), t, std::move(value), dataLen});
}

std::string Statement::GenSql() const {
  if (ProcName.empty()) {
    log::Error("Statement.GenSql faile no procname");
    return "";
  }
  if (Params.empty()) return gofmt::Sprintf("exec %s", ProcName);

  // With NeedReturnValue, an input @a of 5 and an output @b of 0, both AdInteger, the batch for
  // procedure P is, extra spaces aside: declare @RETURN_VALUE int; declare @a INT; set @a=5;
  // declare @b INT; set @b=0; exec @RETURN_VALUE = P @a,@b OUTPUT ;select @RETURN_VALUE,@b
  std::string sql = "declare ";
  if (NeedReturnValue) sql += " @RETURN_VALUE int; declare ";
  for (std::size_t i = 0; i < Params.size(); ++i) {
    const Parameter& p = Params[i];
    if (i > 0) sql += "; declare ";
    if (!knownType(p.Type)) continue;
    std::optional<std::string> lit = literal(p.Type, p.Data);
    if (!lit) {
      // The value is not named: it may be a secret.
      log::Error("Statement.GenSql %s parameter %s does not fit type %d", ProcName, p.Name, p.Type);
      return "";
    }
    sql += declaration(p, *lit);
  }
  sql += ";";
  sql += NeedReturnValue ? " exec @RETURN_VALUE = " : " exec ";
  sql += ProcName;
  sql += ' ';

  std::string outputs;
  for (std::size_t i = 0; i < Params.size(); ++i) {
    const Parameter& p = Params[i];
    if (i > 0) sql += ',';
    // Variables are passed by position, not by parameter name, so the order of the AddParamter()
    // calls has to match the procedure's own.
    sql += p.Name;
    if (isOutput(p)) {
      sql += " OUTPUT";
      if (!outputs.empty()) outputs += ',';
      outputs += p.Name;
    }
  }
  // OUTPUT changes only the batch's variables, so a select is needed to bring them back, as one
  // row: the return value first, then the outputs in the order they were added.
  if (NeedReturnValue || !outputs.empty()) {
    sql += " ;select ";
    if (NeedReturnValue) {
      sql += " @RETURN_VALUE";
      if (!outputs.empty()) sql += "," + outputs;
    } else {
      sql += outputs;
    }
  }
  return sql;
}

Statement NewStatement() { return Statement{}; }

}  // namespace baloot::database
