// An in-process stand-in for the RPC transport: the service clients' calls
// reach method tables in this process (the platform stand-ins, or a test's
// own), and this process's own services are started as tables that a test
// or the private-room stand-in can call.
//
// Every call is recorded with its service, method, MessagePack payload and
// the address it came from; clients are counted as the real pool would make
// and drop them, so a test can see which failures drop a client.
//
// Thread-safety: every member may be called from any thread. A method table
// runs on the calling thread, without the transport's lock held.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "servers/micros/common/rpc.h"
#include "servers/micros/transport_hook.h"

namespace baloot::devplatform::services {

using Methods = std::map<std::string, micros::common::Handler>;

// A MessagePack payload as JSON with its keys in wire order; a text that is
// not MessagePack gives a JSON text holding an error note.
nlohmann::ordered_json PayloadJson(std::string_view msgpack);

// Wraps a typed answer into a method: decodes Req, lets `answer` fill Resp,
// encodes it. A payload that is not a Req is answered with an error.
template <class Req, class Resp, class F>
micros::common::Handler Answer(F answer) {
  return [answer](const std::string& payload, std::string* reply, const std::string&) -> std::string {
    Req req;
    if (!micros::common::DecodeRecord(payload, req)) return "msgpack: cannot decode request";
    Resp resp;
    answer(req, resp);
    if (reply) *reply = micros::common::EncodeRecord(resp);
    return "";
  };
}

struct Call {
  std::string service;
  std::string method;
  std::string payload;  // MessagePack bytes as sent
  bool wantsReply = false;
};

struct Started {
  std::string name;
  Methods methods;
  std::string registry;
  micros::common::PeerCheck admit;  // empty: everyone
};

class InProcessTransport : public micros::Transport {
 public:
  InProcessTransport();
  ~InProcessTransport() override;

  // Answers calls to `service` with `methods` (replacing earlier ones).
  void Serve(const std::string& service, Methods methods);
  // Every call to `service` fails with `error` (as a transport failure) until
  // Heal; the method is not reached.
  void Fail(const std::string& service, const std::string& error = "rpc: connection refused");
  void Heal(const std::string& service);

  std::vector<Call> Calls() const;
  // Calls of one service, in order.
  std::vector<Call> CallsTo(const std::string& service) const;
  void ClearCalls();
  // Clients opened for the service so far.
  int ClientsMade(const std::string& service) const;
  // Clients of the service dropped from the pool so far.
  int ClientsDropped(const std::string& service) const;

  // Run fails (as a service that cannot listen) while this is set.
  void RefuseListen(bool refuse);
  std::vector<Started> StartedServices() const;
  // Calls `method` of a service started through Run as if from `peer`; a
  // peer its admission refuses gets "rpc: connection refused".
  std::string CallStarted(const std::string& name, const std::string& method, const std::string& payload,
                          std::string* reply, const std::string& peer = "127.0.0.1:40000") const;

  // The addresses the registry lists for a service.
  void SetServiceAddresses(const std::string& service, std::vector<std::string> addresses);

  micros::common::clientpool* Pool() override;
  std::shared_ptr<micros::common::Server> Run(const std::string& name, Methods methods, const std::string& registry,
                                              micros::common::PeerCheck admit) override;
  std::vector<std::string> ServiceAddresses(const std::string& serviceName) override;

 private:
  class LocalClient;
  class LocalPool;
  friend class LocalClient;
  friend class LocalPool;

  std::string dispatch(const std::string& service, const std::string& method, const std::string& payload,
                       std::string* reply);

  mutable std::mutex mu_;  // guards every member below
  std::map<std::string, std::shared_ptr<const Methods>> services_;
  std::map<std::string, std::string> failing_;
  std::vector<Call> calls_;
  std::map<std::string, std::shared_ptr<micros::common::XClient>> clients_;
  std::map<std::string, int> made_;
  std::map<std::string, int> dropped_;
  bool refuseListen_ = false;
  std::vector<Started> started_;
  std::map<std::string, std::vector<std::string>> addresses_;
  std::unique_ptr<LocalPool> pool_;
};

// Installs a transport for the life of the object and restores the real one.
class ScopedTransport {
 public:
  explicit ScopedTransport(micros::Transport& t) { micros::SetTransport(&t); }
  ~ScopedTransport() { micros::SetTransport(nullptr); }
  ScopedTransport(const ScopedTransport&) = delete;
  ScopedTransport& operator=(const ScopedTransport&) = delete;
};

}  // namespace baloot::devplatform::services
