/*
 * Holds the process-wide settings of the RPC code, readable and changeable from several threads
 * while it runs. Each number or duration sits in its own atomic, durations as millisecond counts,
 * so one value is never torn but two are not changed together. The registry address is a string
 * and goes through a mutex instead. Only the call timeout's setter checks its argument.
 */
#include "servers/micros/common/settings.h"

#include <atomic>
#include <mutex>

#include "log/log.h"

namespace baloot::micros::common {

namespace {

// Pool threads read these until the pools stop at exit, after ordinary
// statics are gone: everything here is constant-initialized and trivially
// destroyed, or never freed.
constinit std::atomic<double> callTimeoutSec{30.0};
constinit std::atomic<int> fallbackPort{8600};
constinit std::atomic<long long> updateMs{10000};
constinit std::atomic<long long> ttlMs{10000};
constinit std::atomic<long long> watchWaitMs{60000};
constinit std::atomic<long long> watchRetryMs{1000};
constinit std::atomic<long long> readDeadlineMs{30000};
constinit std::atomic<int> maxPendingAnswers{1000};
constinit std::mutex registryMu;
// Hands out a reference to the shared string, so the caller must hold registryMu for as long as it
// uses it.
std::string& registryAddr() {
  static std::string* a = new std::string("127.0.0.1:8500");
  return *a;
}

}  // namespace

double RpcCallTimeoutSec() { return callTimeoutSec.load(); }
bool SetRpcCallTimeoutSec(double seconds) {
  // Written as a negation so that NaN, which compares false with everything, is refused too; the
  // old value then stays.
  if (!(seconds > 0)) {
    log::Error("rpc call timeout %v refused: it must be above 0", seconds);
    return false;
  }
  callTimeoutSec.store(seconds);
  return true;
}

// Returns a copy made under the lock, so a later change cannot touch the caller's text.
std::string RegistryAddress() {
  std::lock_guard<std::mutex> l(registryMu);
  return registryAddr();
}
void SetRegistryAddress(const std::string& hostPort) {
  std::lock_guard<std::mutex> l(registryMu);
  registryAddr() = hostPort;
}

int FallbackPort() { return fallbackPort.load(); }
void SetFallbackPort(int port) { fallbackPort.store(port); }

std::chrono::milliseconds RegistryUpdateInterval() { return std::chrono::milliseconds(updateMs.load()); }
void SetRegistryUpdateInterval(std::chrono::milliseconds d) { updateMs.store(d.count()); }
std::chrono::milliseconds RegistryEntryTtl() { return std::chrono::milliseconds(ttlMs.load()); }
// Read when a session is created; sessions that are merely renewed keep their earlier time to
// live.
void SetRegistryEntryTtl(std::chrono::milliseconds d) { ttlMs.store(d.count()); }

std::chrono::milliseconds RpcReadDeadline() { return std::chrono::milliseconds(readDeadlineMs.load()); }
void SetRpcReadDeadline(std::chrono::milliseconds d) { readDeadlineMs.store(d.count()); }
// A session compares before counting: at 1000, the request arriving with 1000 pending closes the
// connection.
int RpcMaxPendingAnswers() { return maxPendingAnswers.load(); }
void SetRpcMaxPendingAnswers(int n) { maxPendingAnswers.store(n); }

std::chrono::milliseconds ConnectTimeout() { return std::chrono::milliseconds(1000); }

std::chrono::milliseconds WatchWait() { return std::chrono::milliseconds(watchWaitMs.load()); }
void SetWatchWait(std::chrono::milliseconds d) { watchWaitMs.store(d.count()); }
std::chrono::milliseconds WatchRetryDelay() { return std::chrono::milliseconds(watchRetryMs.load()); }
void SetWatchRetryDelay(std::chrono::milliseconds d) { watchRetryMs.store(d.count()); }

}  // namespace baloot::micros::common
