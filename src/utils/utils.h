// Small process utilities: the slow-call timer, the port-in-use test and the
// error file with the start banner.
//
// Thread-safety: every function may be called from any thread. The stopper
// that TimeCost returns belongs to the caller's thread until it has run.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

namespace baloot::utils {

// Slow-call threshold in milliseconds; 0 until the first TimeCost call makes
// it 200. Set it before timing starts to change it.
extern std::atomic<std::int64_t> min_trace_time;

// The clock TimeCost reads; tests install a scripted one (nullptr restores
// the steady clock).
using CostClockFn = std::chrono::steady_clock::time_point (*)();
void SetCostClock(CostClockFn clock);

// Ends one timed piece of work. Runs once: on the first call of operator(),
// else when it is destroyed, so every way out of the caller's scope stops it.
// It logs "%v run cost %v" at release level when the work took at least
// min_trace_time whole milliseconds.
class [[nodiscard]] Stopper {
 public:
  Stopper(std::string funcName, std::chrono::steady_clock::time_point start);
  // Names the work by `funcName`, which must outlive the stopper (no copy:
  // for hot paths with a constant name).
  Stopper(const std::string* funcName, std::chrono::steady_clock::time_point start);
  // Names the work by `nameOf()`, called only when the line is written.
  Stopper(std::function<std::string()> nameOf, std::chrono::steady_clock::time_point start);
  ~Stopper();
  Stopper(Stopper&& other) noexcept;
  Stopper(const Stopper&) = delete;
  Stopper& operator=(const Stopper&) = delete;
  Stopper& operator=(Stopper&&) = delete;

  void operator()();

 private:
  std::string funcName_;
  const std::string* name_;  // &funcName_, or the caller's constant name; null: nameOf_
  std::function<std::string()> nameOf_;
  std::chrono::steady_clock::time_point start_;
  bool done_ = false;  // set once the cost was checked, or when moved from
};

// Notes the time now and returns the stopper of `func_name`. The name is
// written to the log as given: never pass secrets in it.
Stopper TimeCost(std::string func_name);
// The same for a name that outlives the stopper (a constant): no copy.
Stopper TimeCostOf(const std::string& func_name);
// The same for a name that is costly to make (a message body): `name_of`
// runs only when the work was slow.
Stopper TimeCostLazy(std::function<std::string()> name_of);

// True when TCP `port` cannot be listened on on all local IPv4 addresses.
// A port outside 0..65535 is not a port: false.
bool CheckPortInUse(int port);

// Creates `logFilename` (append, synchronous writes, 0644; a failed open is
// ignored and nothing is written to it) and writes the start banner
// "Process created \n[<local time>]<startMsg>\n" to standard error.
void SetErrorFile(const std::string& logFilename, const std::string& startMsg);

}  // namespace baloot::utils
