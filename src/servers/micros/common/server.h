// The server side of our RPC services: one TCP listener serving one or more
// named services, and the registry entries that make them discoverable.
//
// `RpcServer` reads frames on the network threads and answers each request
// on the worker pool, so a handler may block. A request for a service or
// method it does not have is answered with the framework's error text. What
// one connection may hold is bounded (settings.h): a frame must be complete
// within the read deadline, and the requests waiting for a worker or for
// their answer to be written are counted; past either bound the connection
// is closed.
// `Registry` writes the Consul key-value entries of the services (a session
// with a time to live holds each entry) and refreshes them periodically with
// the call and connection rates.
//
// Used by `run` for this process's own service and by the platform stand-in
// host. Thread-safe: every public method may be called from any thread but
// the network threads.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "servers/micros/common/rpc.h"

namespace baloot::micros::common {

class RpcServer {
 public:
  static std::shared_ptr<RpcServer> Create();
  virtual ~RpcServer() = default;

  // Adds or replaces a service's method table.
  virtual void AddService(const std::string& name, std::map<std::string, Handler> methods) = 0;
  // Serves only the connections `admit` allows (asked on a worker before
  // anything is read; a refused one is closed with a log line). Set it
  // before Serve.
  virtual void SetAdmission(PeerCheck admit) = 0;
  // Binds and listens on host:port (port 0: any free port); false with the
  // error text when it cannot.
  virtual bool Listen(const std::string& host, int port, std::string& err) = 0;
  // Starts accepting connections.
  virtual void Serve() = 0;
  // Closes the listener and every connection; handlers under way go on.
  virtual void Stop() = 0;
  // Waits for the handlers under way, which run the services' code: after
  // it, nothing of the server uses what the services use. Never on a
  // network thread; from a handler it waits for the others.
  virtual void Join() = 0;
  virtual int Port() const = 0;
  // Calls answered and connections accepted since the last call.
  virtual void TakeCounts(std::uint64_t& calls, std::uint64_t& connections) = 0;
};

class Registry {
 public:
  // Entries for services served at `serviceAddress` ("tcp@ip:port"), whose
  // rates come from `server`.
  static std::shared_ptr<Registry> Create(const std::string& consulAddr, const std::string& serviceAddress,
                                          std::shared_ptr<RpcServer> server);
  virtual ~Registry() = default;
  // Writes the base-path entry and starts the refresh; false with the error
  // text when the registry cannot be reached.
  virtual bool Start(std::string& err) = 0;
  // Writes the service's folder entry and its address entry. When a write
  // fails (false with the error text) the service stays listed and the
  // refresh writes what is missing once the registry answers again.
  virtual bool Register(const std::string& name, const std::string& metadata, std::string& err) = 0;
  // Stops the refresh; the entries then expire.
  virtual void Stop() = 0;
};

// "tcp@%s:%d" of the local IPv4 address and `port`.
std::string getServiceAddress(int port);

// The query text `meta` with "calls" and "connections" set to the rates.
std::string SetRates(const std::string& meta, double calls, double connections);

}  // namespace baloot::micros::common
