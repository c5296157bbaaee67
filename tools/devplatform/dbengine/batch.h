// The batch texts that the server's statement builder writes, read back into
// a procedure name and typed parameters. Only that exact form is accepted
// (and the one plain gold update of the device login); anything else is
// refused with the offset where reading stopped, so a value can only ever be
// a value.
//
// Thread-safety: pure functions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace baloot::devplatform::dbengine {

enum class SqlType { TinyInt, SmallInt, Int, BigInt, Char, VarChar, VarBinary, Decimal, NVarChar };

struct SqlValue {
  enum class Kind { Integer, Float, Text, Bytes } kind = Kind::Integer;
  std::int64_t i = 0;
  double d = 0;
  std::string s;  // text, or the raw bytes of a VARBINARY
};

struct BatchParam {
  std::string name;  // with its "@"
  SqlType type = SqlType::Int;
  std::int64_t len = 0;
  SqlValue value;
  bool output = false;
};

struct Batch {
  // "update Money set Amount=%d where  UserId=%d"
  bool goldUpdate = false;
  std::int64_t updateAmount = 0;
  std::int64_t updateUserId = 0;

  std::string proc;
  bool returnValue = false;
  std::vector<BatchParam> params;
  // Names of the final select, in order ("@RETURN_VALUE" first when wanted).
  std::vector<std::string> selected;
};

// The batch, or none with `err` saying where reading stopped (never quoting
// the text: it may hold a password).
std::optional<Batch> ParseBatch(std::string_view text, std::string* err);

}  // namespace baloot::devplatform::dbengine
