/*
 * Holds the client and server ends of the RPC plumbing. GetClient answers from a map keyed by
 * service name or opens a client fed by a registry watcher, with a fixed local peer as the
 * fallback; RemoveClient takes a client out of the map and has it closed on a task thread. On the
 * server side, run binds a port, starts a Registry for that address, announces the service and
 * begins serving.
 */
#include "servers/micros/common/rpc.h"

#include <cstdio>
#include <mutex>
#include <random>
#include <shared_mutex>
#include <vector>

#include <nlohmann/json.hpp>

#include "log/log.h"
#include "servers/micros/common/client.h"
#include "servers/micros/common/consul.h"
#include "servers/micros/common/discovery.h"
#include "servers/micros/common/server.h"
#include "servers/micros/common/settings.h"
#include "utils/singleflight.h"
#include "utils/threads.h"

namespace baloot::micros::common {

namespace {

// One service's client and the hook registered on it (null for a client
// bound to the fallback peer).
struct rpc_client {
  std::shared_ptr<XClientImpl> xclient;
  std::shared_ptr<client_event> plugin;

  // The hook comes off before the close, so it is no longer registered while the client shuts
  // down. Needs a non-null xclient, which open() provides on both of its paths.
  void close() {
    if (plugin) xclient->SetHook(nullptr);
    xclient->Close();
    plugin.reset();
    xclient.reset();
  }
};

class Pool : public clientpool {
 public:
  std::shared_ptr<XClient> GetClient(const std::string& serviceName, const std::string& consulAddr) override {
    {
      // A shared lock lets lookups for existing clients proceed side by side.
      std::shared_lock<std::shared_mutex> r(lock_);
      auto it = clients_.find(serviceName);
      if (it != clients_.end()) return it->second.xclient;
    }
    // At most one client is made per service, and the registry is asked
    // with no lock held.
    return opening_.Do(serviceName, [&] { return open(serviceName, consulAddr); });
  }

  void RemoveClient(const std::string& serviceName, const std::shared_ptr<XClient>& which) override {
    std::unique_lock<std::shared_mutex> l(lock_);
    auto it = clients_.find(serviceName);
    if (it == clients_.end()) return;
    // A non-null `which` must still be the stored client. A late report about an old client
    // therefore cannot remove the one that has since replaced it; null removes whichever is
    // stored.
    if (which && it->second.xclient != which) return;
    rpc_client c = std::move(it->second);
    clients_.erase(it);
    // The connection-close hook calls this from inside a client's own
    // connection handling, which must not wait for the close.
    utils::Tasks().Post([c]() mutable { c.close(); });
  }

 private:
  std::shared_ptr<XClient> open(const std::string& serviceName, const std::string& consulAddr) {
    {
      // Another call may have stored a client between the lookup in GetClient and this point.
      std::shared_lock<std::shared_mutex> r(lock_);
      auto it = clients_.find(serviceName);
      if (it != clients_.end()) return it->second.xclient;  // opened meanwhile
    }
    rpc_client c;
    if (auto d = getDiscovery(serviceName, consulAddr)) {
      c.xclient = std::make_shared<XClientImpl>(serviceName, d, "");
      c.plugin = std::make_shared<client_event>(serviceName, c.xclient);
      c.xclient->SetHook(c.plugin);
    } else {
      log::Release("clientpool.openConnection [%s] [%s] failed", serviceName, consulAddr);
      // The fallback client is stored like a normal one, so later GetClient calls keep returning
      // it until RemoveClient takes it out; only then is the registry asked again.
      c.xclient = std::make_shared<XClientImpl>(serviceName, nullptr, gofmt::Sprintf("127.0.0.1:%d", FallbackPort()));
    }
    std::unique_lock<std::shared_mutex> l(lock_);
    clients_.emplace(serviceName, c);
    return c.xclient;
  }

  std::shared_mutex lock_;  // never held across a registry call
  std::map<std::string, rpc_client> clients_;  // guarded by lock_
  utils::SingleFlight<std::shared_ptr<XClient>> opening_;
};

std::mutex serviceMu;
std::string serviceId;                                // guarded by serviceMu
// shared_ptr<void> still destroys the object through its real type, so the list needs no knowledge
// of what it holds.
std::vector<std::shared_ptr<void>> runningServices;  // kept for the process's life; guarded by serviceMu

// Ties the server and its registry to one handle, so both live at least as long as the handle
// does.
class RunningService : public Server {
 public:
  RunningService(std::string name, std::shared_ptr<RpcServer> server, std::shared_ptr<Registry> registry)
      : name_(std::move(name)), server_(std::move(server)), registry_(std::move(registry)) {}
  int Port() const override { return server_->Port(); }
  std::string Name() const override { return name_; }

 private:
  std::string name_;
  std::shared_ptr<RpcServer> server_;
  std::shared_ptr<Registry> registry_;
};

constexpr int kPortBase = 6000;
constexpr int kPortSpan = 1000;
constexpr int kPortTries = 100;

// Binds `server` to a port between 6000 and 6999 (tried at random, then
// 6999); 0 when none could be bound.
int listenOnRandomPort(RpcServer& server, std::string& err) {
  std::mt19937 g(std::random_device{}());
  for (int i = 0; i < kPortTries; ++i) {
    // The remainder lies between 0 and 999: a draw of 4294 gives 294 and so port 6294. Draws may
    // repeat, so 100 tries can cover fewer than 100 ports.
    int port = kPortBase + static_cast<int>(g() % kPortSpan);
    if (server.Listen("", port, err)) return port;
  }
  log::Release("getRandomPort failed");
  int last = kPortBase + kPortSpan - 1;
  return server.Listen("", last, err) ? last : 0;
}

// Adds the service to the agent with a TCP check on its own address. Failures are printed or
// logged and never reach the caller, so run carries on without this record.
void registerConsul(const std::string& consulAddr, const std::string& name, const std::string& ip, int port,
                    const std::string& id) {
  std::string host, p;
  if (!consul::SplitHostPort(consulAddr, host, p)) {
    std::printf("consul client error : bad address %s\n", consulAddr.c_str());
    return;
  }
  // ordered_json keeps the keys in the order written here.
  nlohmann::ordered_json body = {
      {"ID", id},
      {"Name", name},
      {"Address", ip},
      {"Port", port},
      {"Check",
       {{"TCP", gofmt::Sprintf("%s:%d", ip, port)},
        {"Interval", "5s"},
        {"Timeout", "10s"},
        {"DeregisterCriticalServiceAfter", "30s"}}},
  };
  std::string err;
  // The agent's answer changes nothing: the key-value entries already stand.
  if (!consul::AgentRegister(consulAddr, body.dump(), err)) log::Debug("registerConsul [%s]: %v", id, err);
}

}  // namespace

// The pool is never deleted, so it stays valid for calls that arrive while static objects are
// being destroyed at exit.
clientpool* GetClientPool() {
  static Pool* mgr = new Pool;
  return mgr;
}

// Empty until a run has bound its port; with several services it names the one that set it last.
std::string ServiceId() {
  std::lock_guard<std::mutex> l(serviceMu);
  return serviceId;
}

// Returns null when no port can be bound or the registry fails to start. A failure in the later
// announcements is logged, and the service still runs.
std::shared_ptr<Server> run(const std::string& name, std::map<std::string, Handler> methods,
                            const std::string& consulAddr, PeerCheck admit) {
  auto server = RpcServer::Create();
  server->AddService(name, std::move(methods));
  if (admit) server->SetAdmission(std::move(admit));
  std::string err;
  int port = listenOnRandomPort(*server, err);
  if (port == 0) {
    log::Error("side service [%s] cannot listen: %v", name, err);
    return nullptr;
  }
  std::string ip = GetLocalIp();
  std::string id = gofmt::Sprintf("%s_%s_%d", name, ip, port);
  {
    std::lock_guard<std::mutex> l(serviceMu);
    serviceId = id;
  }
  // The "tcp@ip:port" form is what Discovery::ServersIn looks for in the last key element;
  // changing it here alone would hide the service from clients.
  auto registry = Registry::Create(consulAddr, gofmt::Sprintf("tcp@%s:%d", ip, port), server);
  if (!registry->Start(err)) {
    log::Release("%v", err);
    // The port is already bound at this point, so the server is stopped before giving up.
    server->Stop();
    return nullptr;
  }
  registerConsul(consulAddr, name, ip, port, id);
  if (!registry->Register(name, "", err)) log::Release("%v", err);
  server->Serve();
  log::Release("side service [%s] running in port[%d]", name, port);
  auto svc = std::make_shared<RunningService>(name, server, registry);
  std::lock_guard<std::mutex> l(serviceMu);
  // This extra reference keeps the service alive even if the caller drops the returned handle.
  runningServices.push_back(svc);
  return svc;
}

}  // namespace baloot::micros::common
