// The process-wide pool of RPC clients of the platform's services, and the
// start of an RPC service of this process.
//
// Callers: any thread of the clients, tables or tasks pools (never the
// network threads: a call blocks until the peer answers or fails).
//
// A service client package does:
//   auto c = GetClientPool()->GetClient("dbengine", consulAddr);
//   std::string err = CallRecord(*c, "Execute", req, &resp);
//   if (!err.empty()) { log ...; GetClientPool()->RemoveClient("dbengine", c); }
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "servers/micros/common/record.h"

namespace baloot::micros::common {

// Whether a call may have reached its peer. A caller that must never have a
// request applied twice (a money write) sends again only what was NotSent.
enum class Delivery {
  Answered,  // the peer answered: its reply or its own error
  NotSent,   // the request provably never left this process
  Unknown,   // sent, then no answer (connection lost, deadline passed)
};

// A call's error text (empty on success) and how far it got.
struct CallOutcome {
  std::string err;
  Delivery delivery = Delivery::Answered;
};

// One service's client: knows the service's servers and keeps one
// connection per server it has used. Thread-safe.
class XClient {
 public:
  virtual ~XClient() = default;
  // Calls `method` with MessagePack `payload`; on success fills `reply` (when
  // not null) with the reply payload and returns the empty text, otherwise
  // returns the error text (a transport failure or the service's own error).
  virtual std::string Call(const std::string& method, const std::string& payload, std::string* reply) = 0;
  // The same, saying also how far a failed call got. A client that cannot
  // tell counts every failure as Unknown.
  virtual CallOutcome CallTracked(const std::string& method, const std::string& payload, std::string* reply) {
    CallOutcome o{Call(method, payload, reply), Delivery::Answered};
    if (!o.err.empty()) o.delivery = Delivery::Unknown;
    return o;
  }
};

// The pool of clients, one per service name. Thread-safe.
class clientpool {
 public:
  virtual ~clientpool() = default;
  // The service's client, made on first use (exactly one per service).
  virtual std::shared_ptr<XClient> GetClient(const std::string& serviceName, const std::string& consulAddr) = 0;
  // Drops the service's client when the pool still holds `which` (any
  // client when `which` is null); it is closed once its calls are done.
  virtual void RemoveClient(const std::string& serviceName, const std::shared_ptr<XClient>& which = nullptr) = 0;
};

// The process-wide pool, made on first use.
clientpool* GetClientPool();

// Encodes `req`, calls `method` and decodes the reply into `resp` (when not
// null). Returns the empty text or the error text.
template <typename Req, typename Resp>
std::string CallRecord(XClient& client, const std::string& method, const Req& req, Resp* resp) {
  std::string reply;
  std::string err = client.Call(method, EncodeRecord(req), resp ? &reply : nullptr);
  if (!err.empty()) return err;
  if (resp && !DecodeRecord(reply, *resp)) return "msgpack: cannot decode reply of " + method;
  return "";
}

// One method of a service this process offers: gets the request payload and
// the caller's address ("ip:port"); fills `reply` and returns the empty text,
// or returns an error text that the caller receives as the call's error.
using Handler = std::function<std::string(const std::string& payload, std::string* reply, const std::string& peer)>;

// Whether a connection from `peer` ("ip:port") may be served; asked once per
// connection, on a worker, before anything is read from it.
using PeerCheck = std::function<bool(const std::string& peer)>;

// A started service; lives until the process ends.
class Server {
 public:
  virtual ~Server() = default;
  virtual int Port() const = 0;
  virtual std::string Name() const = 0;
};

// The Consul service id of the service `run` registered ("%s_%s_%d" of name,
// local address and port), or "".
std::string ServiceId();

// The text of the first non-loopback IPv4 address of the machine, or "".
std::string GetLocalIp();

// Starts an RPC service named `name` answering `methods` (each request on
// the worker pool) on a port between 6000 and 6999 chosen by binding, and
// registers it in the registry at `consulAddr`. Null, with a log line and no
// registry entry, when it could not listen or the registry is unreachable.
// With `admit`, only the connections it allows are served.
std::shared_ptr<Server> run(const std::string& name, std::map<std::string, Handler> methods,
                            const std::string& consulAddr, PeerCheck admit = {});

}  // namespace baloot::micros::common
