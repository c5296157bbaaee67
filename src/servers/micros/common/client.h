// The framework client of one service: picks a random server of the
// service per call, keeps one multiplexed connection per server it has used
// and retries a call on the same server only while its request has not left
// this process. Internal to the pool; the pool hands it out as XClient.
//
// Thread-safe: Call, SetHook and Close may be called from any thread but the
// network threads (Call blocks until the answer, a failure or the deadline).
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "servers/micros/common/rpc.h"

namespace baloot::micros::common {

class Discovery;
class Conn;

// The hook the pool registers on a client: its connection closed.
class client_event {
 public:
  client_event(std::string name, std::weak_ptr<XClient> which) : serviceName(std::move(name)), client(std::move(which)) {}
  // Logs and drops the service's client, when the pool still holds it.
  void ClientConnectionClose();

  const std::string serviceName;
  const std::weak_ptr<XClient> client;
};

class XClientImpl : public XClient, public std::enable_shared_from_this<XClientImpl> {
 public:
  // With a watcher the servers come from it; otherwise the one fixed peer
  // `fallbackAddr` ("ip:port") serves, and any failure drops the client.
  XClientImpl(std::string serviceName, std::shared_ptr<Discovery> discovery, std::string fallbackAddr);
  ~XClientImpl() override;

  std::string Call(const std::string& method, const std::string& payload, std::string* reply) override;
  CallOutcome CallTracked(const std::string& method, const std::string& payload, std::string* reply) override;

  // Installs (or, with null, removes) the connection-close hook.
  void SetHook(std::shared_ptr<client_event> hook);
  // Closes every connection once the calls in flight have finished; calls
  // made after that fail.
  void Close();

  bool IsFallback() const { return discovery_ == nullptr; }
  const std::shared_ptr<Discovery>& discovery() const { return discovery_; }

 private:
  std::shared_ptr<Conn> connFor(const std::string& addr);
  void onConnClosed();
  void closeConns();

  const std::string serviceName_;
  const std::shared_ptr<Discovery> discovery_;
  const std::string fallbackAddr_;
  std::mutex mu_;
  std::map<std::string, std::shared_ptr<Conn>> conns_;  // by server address; guarded by mu_
  std::shared_ptr<client_event> hook_;                   // guarded by mu_
  int inflight_ = 0;                                     // calls inside Call; guarded by mu_
  bool closing_ = false;                                 // Close was asked; guarded by mu_
  bool closed_ = false;                                  // connections closed; guarded by mu_
};

}  // namespace baloot::micros::common
