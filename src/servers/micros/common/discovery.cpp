/*
 * Keeps the address list of a service current by turning registry keys into "ip:port" texts.
 * getDiscovery looks in a process-wide map and, on a miss, runs Open for the first listing, starts
 * Watch and stores the watcher. From then on next() issues a query whose callback replaces the
 * list and calls next() again, so the chain feeds itself until Stop. Open has to come before
 * Watch, because the chain starts from the index that Open stored.
 */
#include "servers/micros/common/discovery.h"

#include <map>

#include "log/log.h"
#include "servers/micros/common/consul.h"
#include "servers/micros/common/settings.h"
#include "utils/periodic.h"
#include "utils/singleflight.h"
#include "utils/threads.h"

namespace baloot::micros::common {

Discovery::Discovery(std::string serviceName, std::string consulAddr)
    : serviceName_(std::move(serviceName)),
      consulAddr_(std::move(consulAddr)),
      prefix_(std::string(kBasePath) + "/" + serviceName_ + "/") {}

std::vector<std::string> Discovery::Servers() const {
  std::lock_guard<std::mutex> l(mu_);
  return servers_;
}

std::vector<std::string> Discovery::ServersIn(const std::string& prefix, const std::vector<std::string>& keys) {
  std::vector<std::string> out;
  for (const auto& k : keys) {
    // The size test also drops the prefix key itself, which has no name after it.
    if (k.size() <= prefix.size() || k.compare(0, prefix.size(), prefix) != 0) continue;
    std::string rest = k.substr(prefix.size());
    if (rest.find('/') != std::string::npos || rest.rfind("tcp@", 0) != 0) continue;
    out.push_back(rest.substr(4));
  }
  return out;
}

namespace {

std::vector<std::string> keysOf(const consul::ListResult& r) {
  std::vector<std::string> keys;
  for (const auto& p : r.pairs) keys.push_back(p.key);
  return keys;
}

}  // namespace

// Waits for the registry, so it must not run on a network thread. The list and index are replaced
// together, and a failure leaves both as they were.
bool Discovery::Open(std::string& err) {
  consul::ListResult r = consul::List(consulAddr_, prefix_);
  if (!r.ok) {
    err = r.err;
    return false;
  }
  auto servers = ServersIn(prefix_, keysOf(r));
  if (servers.empty()) {
    err = "no server of " + serviceName_;
    return false;
  }
  std::lock_guard<std::mutex> l(mu_);
  servers_ = std::move(servers);
  index_ = r.index;
  return true;
}

void Discovery::Watch() { next(); }

// Does not cancel a query under way: its answer may still replace the list, and the chain ends
// when next() sees the flag.
void Discovery::Stop() {
  std::lock_guard<std::mutex> l(mu_);
  stopped_ = true;
}

void Discovery::next() {
  {
    std::lock_guard<std::mutex> l(mu_);
    if (stopped_) return;
  }
  // Index 0 would make this a plain listing instead of a blocking query, so 1 stands in for it. If
  // the index was 57 and an answer carries 12, index_ becomes 0 and the next query asks with 1.
  std::uint64_t index = index_ == 0 ? 1 : index_;
  // The callback holds a shared_ptr to the watcher, so the watcher lives as long as its chain
  // runs, even if nobody else refers to it.
  consul::ListAsync(consulAddr_, prefix_, index, WatchWait(), [self = shared_from_this()](consul::ListResult r) {
    if (!r.ok) {
      log::Debug("discovery [%s] watch failed: %v", self->serviceName_, r.err);
      utils::After(utils::Net(), WatchRetryDelay(), [self] { self->next(); });
      return;
    }
    // An index that went backwards means the registry restarted.
    self->index_ = r.index < self->index_ ? 0 : r.index;
    {
      std::lock_guard<std::mutex> l(self->mu_);
      self->servers_ = ServersIn(self->prefix_, keysOf(r));
    }
    self->next();
  });
}

namespace {

struct discoverypool {
  std::mutex lock;  // never held across a registry call
  std::map<std::string, std::shared_ptr<Discovery>> clients;  // guarded by lock
  utils::SingleFlight<std::shared_ptr<Discovery>> opening;    // first listings under way
};

discoverypool& discovery_mgr() {
  static discoverypool* p = new discoverypool;
  return *p;
}

}  // namespace

std::shared_ptr<Discovery> getDiscovery(const std::string& serviceName, const std::string& consulAddr) {
  discoverypool& pool = discovery_mgr();
  auto stored = [&]() -> std::shared_ptr<Discovery> {
    std::lock_guard<std::mutex> l(pool.lock);
    auto it = pool.clients.find(serviceName);
    return it == pool.clients.end() ? nullptr : it->second;
  };
  // The service name alone is the key: once a watcher is stored, the consulAddr of later calls is
  // not used.
  if (auto d = stored()) return d;
  // One first listing per service at a time, with no lock held; callers
  // that come meanwhile share its outcome.
  return pool.opening.Do(serviceName, [&]() -> std::shared_ptr<Discovery> {
    // A caller can miss in the first lookup and get here just after another listing has finished;
    // without this second lookup it would build a duplicate watcher.
    if (auto d = stored()) return d;  // made meanwhile
    auto d = std::make_shared<Discovery>(serviceName, consulAddr);
    std::string err;
    if (!d->Open(err)) {
      d->Stop();
      log::Release("discoverypool.openConnection [%s] [%s] failed", serviceName, consulAddr);
      log::Debug("discoverypool [%s]: %v", serviceName, err);
      return nullptr;
    }
    log::Debug("discoverypool openConnection %s", serviceName);
    d->Watch();
    std::lock_guard<std::mutex> l(pool.lock);
    pool.clients.emplace(serviceName, d);
    return d;
  });
}

}  // namespace baloot::micros::common
