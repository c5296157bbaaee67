// A host for stand-in RPC services of the platform: one loopback port that
// serves any number of named services, each a table of method handlers,
// registered in a Consul (stand-in) registry like a real platform service.
//
//   Host host(consul.address());
//   host.Register("dbengine", {{"Execute", TypedHandler<Req, Resp>(
//       [](const Req& in, Resp& out, const std::string& peer) { ...; return std::string(); })}});
//   host.Start();
//
// Without a registry address the services are only served, which is how the
// fixed fallback peer is played.
//
// Thread-safe: every method may be called from any thread but the network
// threads. Handlers run on the worker pool, several at once.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "servers/micros/common/record.h"
#include "servers/micros/common/rpc.h"

namespace baloot::micros::common {
class RpcServer;
class Registry;
}  // namespace baloot::micros::common

namespace baloot::devplatform {

class Host {
 public:
  explicit Host(std::string consulAddr = "");
  ~Host();
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  // Listens on 127.0.0.1:port (0: a free port) and registers the services
  // added so far; false when it cannot listen or the registry refuses.
  bool Start(int port = 0);
  // Adds (or replaces) a service; registered at once when already started.
  bool Register(const std::string& name, std::map<std::string, micros::common::Handler> methods);
  // Closes the port and every connection and stops the refresh, so that the
  // registry entries expire.
  void Stop();
  int port() const;
  // "127.0.0.1:<port>"
  std::string address() const;

 private:
  const std::string consulAddr_;
  std::mutex mu_;
  std::shared_ptr<micros::common::RpcServer> server_;
  std::shared_ptr<micros::common::Registry> registry_;  // guarded by mu_
  std::map<std::string, bool> names_;                    // services added; guarded by mu_
  int port_ = 0;
  bool started_ = false;  // guarded by mu_
};

// A handler over wire records: decodes the request, runs `f`, encodes the
// reply. A request that does not decode is answered with an error.
template <typename Req, typename Resp>
micros::common::Handler TypedHandler(std::function<std::string(const Req&, Resp&, const std::string&)> f) {
  return [f = std::move(f)](const std::string& payload, std::string* reply, const std::string& peer) -> std::string {
    Req req{};
    if (!micros::common::DecodeRecord(payload, req)) return "stand-in: cannot decode request";
    Resp resp{};
    std::string err = f(req, resp, peer);
    if (err.empty() && reply) *reply = micros::common::EncodeRecord(resp);
    return err;
  };
}

}  // namespace baloot::devplatform
