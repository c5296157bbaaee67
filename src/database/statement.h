// One stored-procedure call and the T-SQL batch text that runs it.
//
// A `Statement` names the procedure and lists typed parameters; `GenSql`
// declares one variable per parameter, assigns its value, executes the
// procedure with the variables and selects the return value and the outputs.
// Values never become SQL on their own: every parameter is typed, a numeric
// type accepts only a number, a VARBINARY only bytes or hexadecimal digits,
// and text is quoted with every single quote doubled. A value that does not
// fit its type (an integer out of its type's range, a text holding a NUL
// byte) makes `GenSql` refuse the whole batch.
//
// A batch may carry a password or a token: never log a batch text.
//
// Thread-safety: a Statement is built and used by one task.
#pragma once

#include <concepts>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace baloot::database {

// Parameter direction codes.
constexpr std::int64_t AdParamInput = 0;
constexpr std::int64_t AdParamOutput = 1;
constexpr std::int64_t AdParamInputOutput = 2;

// Parameter type codes.
constexpr std::int64_t AdTinyInt = 0;
constexpr std::int64_t AdSmallInt = 1;
constexpr std::int64_t AdInteger = 2;
constexpr std::int64_t AdBigint = 3;
constexpr std::int64_t AdChar = 4;
constexpr std::int64_t AdVarChar = 5;
constexpr std::int64_t AdBinary = 6;
constexpr std::int64_t AdFloat = 7;
constexpr std::int64_t AdNVarChar = 8;

using Bytes = std::vector<std::uint8_t>;

// A parameter's value: an integer, a floating value, a boolean, a text or
// raw bytes (written as hexadecimal digits).
struct Value {
  std::variant<std::int64_t, double, bool, std::string, Bytes> v{std::int64_t{0}};

  Value() = default;
  template <std::integral T>
    requires(!std::same_as<T, bool> && (std::signed_integral<T> || sizeof(T) < 8))
  Value(T x) : v(static_cast<std::int64_t>(x)) {}
  Value(bool b) : v(b) {}
  Value(double d) : v(d) {}
  Value(float f) : v(static_cast<double>(f)) {}
  Value(std::string s) : v(std::move(s)) {}
  Value(std::string_view s) : v(std::string(s)) {}
  Value(const char* s) : v(std::string(s)) {}
  Value(Bytes b) : v(std::move(b)) {}
};

struct Parameter {
  std::int64_t IO = AdParamInput;
  std::string Name;  // with its leading "@"
  std::int64_t Type = AdInteger;
  Value Data;
  std::int64_t DataLen = 0;  // declared length of the sized types
};

struct Statement {
  std::vector<Parameter> Params;
  bool NeedReturnValue = false;
  std::string ProcName;

  void SetProcName(std::string name) { ProcName = std::move(name); }
  void SetNeedReturnValue(bool b) { NeedReturnValue = b; }
  // Appends one parameter.
  void AddParamter(std::string name, std::int64_t io, std::int64_t t, std::int64_t dataLen, Value value);
  // The batch text; empty when there is no procedure name or a value does
  // not fit its parameter's type (both logged at error level).
  std::string GenSql() const;
};

// An empty statement.
Statement NewStatement();

}  // namespace baloot::database
