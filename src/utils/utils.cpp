/*
 * Times pieces of work and logs the slow ones, tests whether a TCP port can be listened on, and
 * creates an error file with a start banner. A timing reads the clock when a TimeCost function
 * builds its Stopper and again when that stopper first runs, then compares the difference with the
 * threshold. The clock and the threshold are atomics, so threads share them without a lock.
 */
#include "utils/utils.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>

#include "log/log.h"

namespace baloot::utils {

std::atomic<std::int64_t> min_trace_time{0};

namespace {

constexpr std::int64_t kDefaultTraceMs = 200;

std::atomic<CostClockFn> gCostClock{nullptr};

// Both ends of a timing read the clock here, so swapping it between them makes the difference
// meaningless.
std::chrono::steady_clock::time_point costNow() {
  CostClockFn clock = gCostClock.load();
  return clock ? clock() : std::chrono::steady_clock::now();
}

}  // namespace

void SetCostClock(CostClockFn clock) { gCostClock.store(clock); }

Stopper::Stopper(std::string funcName, std::chrono::steady_clock::time_point start)
    : funcName_(std::move(funcName)), name_(&funcName_), start_(start) {}

Stopper::Stopper(const std::string* funcName, std::chrono::steady_clock::time_point start)
    : name_(funcName), start_(start) {}

Stopper::Stopper(std::function<std::string()> nameOf, std::chrono::steady_clock::time_point start)
    : name_(nullptr), nameOf_(std::move(nameOf)), start_(start) {}

// A name stored in the stopper moves with it, so name_ must point at the new copy; a caller's name
// keeps its address.
Stopper::Stopper(Stopper&& other) noexcept
    : funcName_(std::move(other.funcName_)),
      name_(other.name_ == &other.funcName_ ? &funcName_ : other.name_),
      nameOf_(std::move(other.nameOf_)),
      start_(other.start_),
      done_(other.done_) {
  other.done_ = true;
}

Stopper::~Stopper() { (*this)(); }

void Stopper::operator()() {
  if (done_) return;
  done_ = true;
  // At a threshold of 200, 199.9 ms truncates to 199 and is not logged.
  auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(costNow() - start_);
  // The threshold compares whole milliseconds; the log shows the exact time.
  if (std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count() >= min_trace_time.load()) {
    log::Release("%v run cost %v", name_ != nullptr ? *name_ : nameOf_(), elapsed);
  }
}

namespace {

// The start of a timing; the first one sets the default threshold.
std::chrono::steady_clock::time_point startTiming() {
  std::int64_t unset = 0;
  // Only 0 is replaced: 50 set beforehand stays, while an explicit 0 becomes 200 at the next
  // timing.
  min_trace_time.compare_exchange_strong(unset, kDefaultTraceMs);
  return costNow();
}

}  // namespace

Stopper TimeCost(std::string func_name) { return Stopper(std::move(func_name), startTiming()); }

Stopper TimeCostOf(const std::string& func_name) { return Stopper(&func_name, startTiming()); }

Stopper TimeCostLazy(std::function<std::string()> name_of) { return Stopper(std::move(name_of), startTiming()); }

bool CheckPortInUse(int port) {
  if (port < 0 || port > 65535) return false;
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return true;
  // As a server's listener would: a port held only by closing connections is free.
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_ANY);
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  // Failure of either step counts as in use, whatever the cause, so a port the process may not
  // bind reads as taken.
  bool inUse = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 1) != 0;
  ::close(fd);
  return inUse;
}

void SetErrorFile(const std::string& logFilename, const std::string& startMsg) {
  // Opening without truncation keeps what an existing file holds.
  int fd = ::open(logFilename.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_SYNC | O_CLOEXEC, 0644);
  if (fd >= 0) ::close(fd);

  std::time_t now = std::chrono::system_clock::to_time_t(log::Now());
  std::tm tm{};
  ::localtime_r(&now, &tm);
  char when[32];
  std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S", &tm);
  std::fprintf(stderr, "Process created \n[%s]%s\n", when, startMsg.c_str());
  std::fflush(stderr);
}

}  // namespace baloot::utils
