// The one place where the service clients and this process's RPC service
// reach the RPC transport.
//
// Every client package asks `ClientPool()` for its service's client and this
// process's own services start through `RunService`. By default they reach the
// process-wide pool and `common::run`; a test or the local platform stand-in
// installs a `Transport` that answers in-process instead.
//
// Thread-safety: the accessors may be called from any thread. `SetTransport`
// is meant for test set-up and tear-down, while no call is in flight.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "servers/micros/common/discovery.h"
#include "servers/micros/common/rpc.h"
#include "servers/micros/common/settings.h"

namespace baloot::micros {

// The registry address every service client uses: the RPC layer's setting,
// the local Consul agent unless a test or a deployment moves it.
inline std::string consulAddr() { return common::RegistryAddress(); }

class Transport {
 public:
  virtual ~Transport() = default;
  // The pool the service clients take their clients from.
  virtual common::clientpool* Pool() = 0;
  // Starts a service of this process serving the connections `admit`
  // allows (everyone when empty); null when it could not listen.
  virtual std::shared_ptr<common::Server> Run(const std::string& name, std::map<std::string, common::Handler> methods,
                                              const std::string& registry, common::PeerCheck admit) = 0;
  // The addresses ("tcp@ip:port") the registry lists for `serviceName`.
  virtual std::vector<std::string> ServiceAddresses(const std::string& serviceName) = 0;
};

namespace transport_detail {

// The process's own transport: the shared pool and service runner.
class RealTransport : public Transport {
 public:
  common::clientpool* Pool() override { return common::GetClientPool(); }
  std::shared_ptr<common::Server> Run(const std::string& name, std::map<std::string, common::Handler> methods,
                                      const std::string& registry, common::PeerCheck admit) override {
    return common::run(name, std::move(methods), registry, std::move(admit));
  }
  // The servers ("ip:port") of the service's registry watcher, the one the
  // service's client uses; none while the registry lists no server of it.
  std::vector<std::string> ServiceAddresses(const std::string& serviceName) override {
    auto d = common::getDiscovery(serviceName, consulAddr());
    return d ? d->Servers() : std::vector<std::string>{};
  }
};

inline std::atomic<Transport*>& installed() {
  static std::atomic<Transport*> t{nullptr};
  return t;
}

}  // namespace transport_detail

// Routes every call through `t` from now on; null restores the real transport.
inline void SetTransport(Transport* t) { transport_detail::installed().store(t); }

// The transport in use.
inline Transport& CurrentTransport() {
  static transport_detail::RealTransport real;
  Transport* t = transport_detail::installed().load();
  return t ? *t : real;
}

inline common::clientpool* ClientPool() { return CurrentTransport().Pool(); }

inline std::shared_ptr<common::Server> RunService(const std::string& name,
                                                  std::map<std::string, common::Handler> methods,
                                                  const std::string& registry, common::PeerCheck admit = {}) {
  return CurrentTransport().Run(name, std::move(methods), registry, std::move(admit));
}

}  // namespace baloot::micros
