/*
 * Answers RPC calls with handlers in the same process, through clients that stand in for networked
 * ones. GetClient builds a client at the first request for a name and caches it; Add and
 * RemoveClient drop the cached one, so the next GetClient builds it anew. A name without a service
 * still gets a client, whose calls return an error text.
 */
#include "devplatform/dbengine/localpool.h"

namespace baloot::devplatform::dbengine {

namespace {

class LocalClient : public micros::common::XClient {
 public:
  explicit LocalClient(std::map<std::string, micros::common::Handler> methods) : methods_(std::move(methods)) {}
  std::string Call(const std::string& method, const std::string& payload, std::string* reply) override {
    auto it = methods_.find(method);
    if (it == methods_.end()) return "rpc: can't find method " + method;
    std::string out;
    std::string err = it->second(payload, &out, "127.0.0.1:0");
    // The reply is written on success only, so a failed call leaves the caller's text untouched.
    if (err.empty() && reply) *reply = std::move(out);
    return err;
  }

 private:
  std::map<std::string, micros::common::Handler> methods_;
};

class MissingClient : public micros::common::XClient {
 public:
  std::string Call(const std::string&, const std::string&, std::string*) override { return "rpc: no such service"; }
};

}  // namespace

void LocalPool::Add(const std::string& service, std::map<std::string, micros::common::Handler> methods) {
  std::lock_guard<std::mutex> lk(mu_);
  services_[service] = std::move(methods);
  // A cached client holds its own copy of the earlier handlers, so it must go for the new ones to
  // be seen.
  clients_.erase(service);
}

std::shared_ptr<micros::common::XClient> LocalPool::GetClient(const std::string& serviceName, const std::string&) {
  std::lock_guard<std::mutex> lk(mu_);
  auto& c = clients_[serviceName];
  if (!c) {
    auto it = services_.find(serviceName);
    if (it == services_.end()) {
      c = std::make_shared<MissingClient>();
    } else {
      c = std::make_shared<LocalClient>(it->second);
    }
  }
  return c;
}

void LocalPool::RemoveClient(const std::string& serviceName, const std::shared_ptr<micros::common::XClient>& which) {
  std::lock_guard<std::mutex> lk(mu_);
  auto it = clients_.find(serviceName);
  // With `which` given, a client that has since been replaced is left alone and not counted.
  if (it == clients_.end() || (which && it->second != which)) return;
  clients_.erase(it);
  removed_.fetch_add(1);
}

}  // namespace baloot::devplatform::dbengine
