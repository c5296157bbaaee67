/*
 * Gives the transactions checked access to result cells, logging for caught failures and a
 * redacted form of replies. A missing or wrongly typed column throws ReadFailure, which Guard
 * catches and passes to LogRecover. Replies are parsed, masked and escaped before they are logged.
 */
#include "servers/transaction/guard.h"

#include <execinfo.h>

#include <cctype>
#include <cstdlib>
#include <limits>

namespace baloot::transaction {

const Cell& RowReader::at(std::size_t col) const {
  // Columns count from 0: in a row of 3 cells, column 3 throws here instead of reading past the
  // end.
  if (col >= row_.size()) {
    throw ReadFailure(gofmt::Sprintf("runtime error: index out of range [%d] with length %d", col, row_.size()));
  }
  return row_[col];
}

std::int64_t RowReader::Int(std::size_t col) const {
  // The cell must already hold this type; nothing is converted, so the text "5" throws.
  if (const auto* v = std::get_if<std::int64_t>(&at(col))) return *v;
  throw ReadFailure(gofmt::Sprintf("interface conversion: column %d is not int64", col));
}

std::string RowReader::Text(std::size_t col) const {
  if (const auto* v = std::get_if<std::string>(&at(col))) return *v;
  throw ReadFailure(gofmt::Sprintf("interface conversion: column %d is not string", col));
}

double RowReader::DecimalBytes(std::size_t col) const {
  const auto* v = std::get_if<micros::dbengine::proto::Blob>(&at(col));
  if (!v) throw ReadFailure(gofmt::Sprintf("interface conversion: column %d is not []uint8", col));
  std::string s(v->begin(), v->end());
  char* end = nullptr;
  double d = std::strtod(s.c_str(), &end);
  // The whole text must be a number: "12.50" gives 12.5, while "12x" gives 0 because strtod stops
  // before the x.
  if (s.empty() || end != s.c_str() + s.size()) return 0;
  return d;
}

std::string CallStack() {
  void* frames[48];
  int n = backtrace(frames, 48);
  char** names = backtrace_symbols(frames, n);
  std::string out;
  for (int i = 1; i < n; ++i) {  // this function's own frame is noise
    // backtrace_symbols returns null when it cannot allocate; the frame count still shows.
    out += names ? names[i] : "?";
    out += '\n';
  }
  // The array and its strings are one malloc block, so the single free releases both.
  std::free(names);
  return out;
}

void LogRecover(std::int64_t level, std::string_view format, std::string_view failure) {
  // Guard calls this from its catch handlers, after unwinding, so the trace shows who ran Guard
  // and not the line that threw.
  std::string stack = CallStack();
  switch (level) {
    case log::errorLevel:
      log::Error(format, failure);
      log::Error("%s", stack);
      break;
    case log::debugLevel:
      log::Debug(format, failure);
      log::Debug("%s", stack);
      break;
    default:
      log::Release(format, failure);
      log::Release("%s", stack);
  }
}

namespace {

bool namesSecret(std::string_view key) {
  std::string k;
  // tolower is undefined for negative values, hence the cast to unsigned char first.
  for (char c : key) k += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return k.find("password") != std::string::npos || k.find("pwd") != std::string::npos;
}

void hideSecrets(nlohmann::json& j) {
  if (j.is_array()) {
    for (auto& e : j) hideSecrets(e);
  } else if (j.is_object()) {
    for (auto& [k, v] : j.items()) {
      if (namesSecret(k)) {
        // The whole value is replaced, even an object or array, so nothing nested under such a key
        // survives.
        v = "***";
      } else {
        hideSecrets(v);
      }
    }
  }
}

}  // namespace

std::string LoggableReply(const std::string& text) {
  // With exceptions off, bad text comes back as a discarded value.
  nlohmann::json doc = nlohmann::json::parse(text, nullptr, false);
  if (!doc.is_discarded()) {
    hideSecrets(doc);
    // By default dump throws on invalid UTF-8; the replace handler keeps the log line.
    return log::Escape(doc.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  }
  // Unreadable text is shown only when it cannot be hiding a password.
  if (namesSecret(text)) return gofmt::Sprintf("[%d bytes not shown]", text.size());
  return log::Escape(text);
}

}  // namespace baloot::transaction
