// The outcome of an operation that may fail, as a value: `Status` is success
// or a failure with its message; `Result<T>` is a T or the failure's Status.
// Errors cross layer boundaries as these values (plus a log line where the
// failure happens), never as exceptions; where a fixed signature wants a
// bool or an error text, the edge converts.
//
// Thread-safety: plain values. Distinct objects may be used from different
// threads at once; one object needs outside synchronisation only when one of
// the threads changes it.
#pragma once

#include <optional>
#include <string>
#include <utility>

namespace baloot::utils {

class Status {
 public:
  // Success.
  Status() = default;

  // A failure with `message`, the text a caller logs or hands on as is.
  static Status Error(std::string message) { return Status(std::move(message)); }

  // True on success.
  bool ok() const { return !failed_; }

  // The failure's message; empty on success.
  const std::string& message() const { return message_; }

 private:
  explicit Status(std::string message) : failed_(true), message_(std::move(message)) {}

  bool failed_ = false;  // a failure may carry an empty message; ok() must not read it
  std::string message_;
};

template <typename T>
class Result {
 public:
  // A success holding `value`.
  Result(T value) : value_(std::move(value)) {}  // NOLINT: implicit, so `return value;` reads plainly

  // A failure. `status` must not be ok: a success needs its value.
  Result(Status status) : status_(std::move(status)) {  // NOLINT: implicit, so `return Status::Error(..)` works
    if (status_.ok()) status_ = Status::Error("Result made from an ok Status without a value");
  }

  // True when a value is held.
  bool ok() const { return value_.has_value(); }

  // Success or the failure; ok() exactly when a value is held.
  const Status& status() const { return status_; }

  // The value; only when ok().
  T& value() & { return *value_; }
  const T& value() const& { return *value_; }
  T&& value() && { return std::move(*value_); }

  // The value, or `fallback` when failed.
  T value_or(T fallback) const& { return value_ ? *value_ : std::move(fallback); }

 private:
  std::optional<T> value_;  // held exactly when status_ is ok
  Status status_;
};

}  // namespace baloot::utils
