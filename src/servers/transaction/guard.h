// What every transaction shares around its call: reading result rows by
// column, the guard that turns a failure inside a transaction into two log
// lines (the failure, then the call stack), and decoding JSON rows into
// output records by column name.
//
// Thread-safety: pure functions; a RowReader belongs to one task.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "log/log.h"
#include "servers/common/fieldreader.h"
#include "servers/transaction/dboperator.h"

namespace baloot::transaction {

// A result column that is missing or of another type. Reading stops there,
// leaving what was read so far.
struct ReadFailure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class RowReader {
 public:
  explicit RowReader(const Row& row) : row_(row) {}
  std::size_t size() const { return row_.size(); }
  // A 64-bit integer column.
  std::int64_t Int(std::size_t col) const;
  // A text column.
  std::string Text(std::size_t col) const;
  // A byte string holding a decimal number, as a floating value (0 when its
  // text is not a number).
  double DecimalBytes(std::size_t col) const;

 private:
  const Cell& at(std::size_t col) const;
  const Row& row_;
};

// The current call stack, one frame a line.
std::string CallStack();

// Logs `format` with the failure and then "%s" with the call stack, at `level`.
void LogRecover(std::int64_t level, std::string_view format, std::string_view failure);

// Runs `body`; a failure inside it is logged by LogRecover and swallowed.
template <typename F>
void Guard(std::int64_t level, std::string_view format, F&& body) {
  try {
    body();
  } catch (const std::exception& e) {
    LogRecover(level, format, e.what());
  } catch (...) {
    LogRecover(level, format, "unknown failure");
  }
}

// Runs `sql` with ExecuteRs; when a row came back sets `state` true at once
// and hands the first row to `read`. No row leaves `state` as it was.
template <typename F>
void ReadFirstRow(const std::string& sql, bool& state, F&& read) {
  std::vector<Row> rows = CenterDB.ExecSql(sql);
  if (rows.empty()) return;
  state = true;
  RowReader r(rows.front());
  read(r);
}

// The rows of a JSON answer's first result, for a log line: values of keys
// that name a password are hidden, client text is escaped and the line cut.
std::string LoggableReply(const std::string& text);

// Decodes a JSON array of objects into records that list their fields with
// `Fields`, column names matched to field names without regard to case;
// "null" gives no rows. Returns the empty text or the error.
template <typename T>
std::string DecodeJsonRows(const std::string& text, std::vector<T>& out) {
  out.clear();
  nlohmann::json doc = nlohmann::json::parse(text, nullptr, false);
  if (doc.is_discarded()) {
    return text.empty() ? "unexpected end of JSON input" : "invalid character in JSON input";
  }
  if (doc.is_null()) return "";
  if (!doc.is_array()) return "json: cannot unmarshal non-array into rows";
  for (const auto& obj : doc) {
    T rec{};
    if (!obj.is_null()) {
      if (!obj.is_object()) return "json: cannot unmarshal non-object into a row";
      common::FieldReader r(obj, "", common::ReadRules{.typeInErrors = true});
      rec.Fields(r);
      if (!r.err().empty()) return r.err();
    }
    out.push_back(std::move(rec));
  }
  return "";
}

}  // namespace baloot::transaction
