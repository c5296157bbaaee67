#include "servers/micros/common/settings.h"

#include <atomic>
#include <mutex>

namespace baloot::micros::common {

namespace {

std::atomic<double> callTimeoutSec{30.0};
std::atomic<int> fallbackPort{8600};
std::atomic<long long> updateMs{10000};
std::atomic<long long> ttlMs{10000};
std::atomic<long long> watchWaitMs{60000};
std::atomic<long long> watchRetryMs{1000};
std::mutex registryMu;
std::string& registryAddr() {
  static std::string a = "127.0.0.1:8500";
  return a;
}

}  // namespace

double RpcCallTimeoutSec() { return callTimeoutSec.load(); }
void SetRpcCallTimeoutSec(double seconds) { callTimeoutSec.store(seconds); }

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
void SetRegistryEntryTtl(std::chrono::milliseconds d) { ttlMs.store(d.count()); }

std::chrono::milliseconds ConnectTimeout() { return std::chrono::milliseconds(1000); }

std::chrono::milliseconds WatchWait() { return std::chrono::milliseconds(watchWaitMs.load()); }
void SetWatchWait(std::chrono::milliseconds d) { watchWaitMs.store(d.count()); }
std::chrono::milliseconds WatchRetryDelay() { return std::chrono::milliseconds(watchRetryMs.load()); }
void SetWatchRetryDelay(std::chrono::milliseconds d) { watchRetryMs.store(d.count()); }

}  // namespace baloot::micros::common
