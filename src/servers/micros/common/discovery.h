// Registry watchers: the servers of one service as the Consul registry lists
// them under "zelkor/<service>/", followed by blocking queries.
//
// `getDiscovery` keeps one watcher per service for the whole process; a
// client opened again for a service reuses it.
//
// Thread-safe: `Servers` may be called from any thread; the watcher updates
// its list on a network thread under its own mutex.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace baloot::micros::common {

class Discovery : public std::enable_shared_from_this<Discovery> {
 public:
  Discovery(std::string serviceName, std::string consulAddr);
  // The servers' addresses ("ip:port"), in registry order.
  std::vector<std::string> Servers() const;
  // The first listing; false when the registry cannot be asked or lists no
  // server of the service.
  bool Open(std::string& err);
  // Follows the registry's changes until Stop.
  void Watch();
  void Stop();

  // The addresses of the direct children of `prefix` ("zelkor/<service>/")
  // among `keys`, whose last element reads "tcp@ip:port".
  static std::vector<std::string> ServersIn(const std::string& prefix, const std::vector<std::string>& keys);

 private:
  void next();

  const std::string serviceName_;
  const std::string consulAddr_;
  const std::string prefix_;
  mutable std::mutex mu_;
  std::vector<std::string> servers_;  // guarded by mu_
  std::uint64_t index_ = 0;          // touched by one query at a time
  bool stopped_ = false;             // guarded by mu_
};

// The service's watcher, made and stored on first success; null when the
// registry cannot list the service (a later call tries again).
std::shared_ptr<Discovery> getDiscovery(const std::string& serviceName, const std::string& consulAddr);

}  // namespace baloot::micros::common
