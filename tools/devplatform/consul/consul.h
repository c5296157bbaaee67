// A stand-in for the Consul agent on loopback: the key-value store with
// blocking index queries, sessions whose time to live deletes the entries
// they hold, and the agent's service registration. It serves exactly the
// calls the RPC layer makes; everything else is answered 404.
//
// Like Consul, a session is invalidated only after twice its time to live
// has passed without a renewal.
//
// Thread-safe: every method may be called from any thread. Requests are
// served on the stand-in's own thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace baloot::devplatform {

class ConsulStandIn {
 public:
  ConsulStandIn();
  ~ConsulStandIn();
  ConsulStandIn(const ConsulStandIn&) = delete;
  ConsulStandIn& operator=(const ConsulStandIn&) = delete;

  // Listens on 127.0.0.1:port (0: a free port); false when it cannot.
  bool Start(int port = 0);
  void Stop();
  int port() const;
  // "127.0.0.1:<port>"
  std::string address() const;

  // The store, as a test sees it.
  std::optional<std::string> Get(const std::string& key) const;
  // The session holding `key`, "" when none.
  std::string SessionOf(const std::string& key) const;
  void Put(const std::string& key, const std::string& value);
  void Delete(const std::string& key);
  std::vector<std::string> Keys(const std::string& prefix) const;
  // The JSON text of the agent registration with this id, "" when none.
  std::string AgentService(const std::string& id) const;
  // Recursive listings asked without an index (first listings of watchers).
  std::uint64_t ImmediateLists() const;
  // While set, every request is answered 500, like an agent that lost its
  // servers.
  void SetUnavailable(bool unavailable);
  // While set, requests are kept unanswered (tests: a registry that stalls);
  // clearing it answers them.
  void SetHold(bool hold);
  // True when a request kept by the hold, not yet answered, has a target
  // ("/v1/kv/zelkor/db/?recurse") that starts with `targetPrefix`.
  bool IsHeld(const std::string& targetPrefix) const;
  // The body of the last session creation request, "" when none.
  std::string LastSessionRequest() const;

  struct Impl;  // shared with the stand-in's connections

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace baloot::devplatform
