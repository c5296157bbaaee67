// A client pool that answers the calls of services in this process: each
// call's request is encoded, handed to the service's handler and its reply
// decoded, exactly as over the network, but without a transport. Used by
// tests and by a one-machine host to route "dbengine" to the stand-in.
//
// Thread-safety: Add before use; GetClient, RemoveClient and the clients'
// calls from any thread.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "servers/micros/common/rpc.h"

namespace baloot::devplatform::dbengine {

class LocalPool : public micros::common::clientpool {
 public:
  // Serves `service` with `methods`.
  void Add(const std::string& service, std::map<std::string, micros::common::Handler> methods);

  std::shared_ptr<micros::common::XClient> GetClient(const std::string& serviceName,
                                                     const std::string& consulAddr) override;
  void RemoveClient(const std::string& serviceName,
                    const std::shared_ptr<micros::common::XClient>& which = nullptr) override;

  // How many clients were dropped so far.
  int Removed() const { return removed_.load(); }

 private:
  std::mutex mu_;  // guards services_ and clients_
  std::map<std::string, std::map<std::string, micros::common::Handler>> services_;
  std::map<std::string, std::shared_ptr<micros::common::XClient>> clients_;
  std::atomic<int> removed_{0};
};

}  // namespace baloot::devplatform::dbengine
