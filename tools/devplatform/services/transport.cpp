/*
 * Carries RPC calls inside one process, with no network between. A call goes from a pooled client
 * into dispatch, which logs it, finds the service's method table and runs the handler on the
 * caller's own thread. In the other direction, Run keeps the method table of a server being
 * started, and CallStarted calls into it as a given peer. The shared state sits behind mu_, and
 * handlers and admission checks run with mu_ released so that they can use the transport
 * themselves. PayloadJson separately turns payload bytes into readable JSON.
 */
#include "devplatform/services/transport.h"

#include <msgpack.hpp>

namespace baloot::devplatform::services {

namespace {

// Copies what it reads, so the result outlives the msgpack handle. Strings are taken by pointer
// and size because they are not zero-terminated.
nlohmann::ordered_json toJson(const msgpack::object& o) {
  using nlohmann::ordered_json;
  switch (o.type) {
    case msgpack::type::NIL:
      return nullptr;
    case msgpack::type::BOOLEAN:
      return o.via.boolean;
    case msgpack::type::POSITIVE_INTEGER:
      // Read as unsigned, so that numbers above the signed 64-bit maximum keep their value.
      return o.via.u64;
    case msgpack::type::NEGATIVE_INTEGER:
      return o.via.i64;
    case msgpack::type::FLOAT32:
    case msgpack::type::FLOAT64:
      return o.via.f64;
    case msgpack::type::STR:
      return std::string(o.via.str.ptr, o.via.str.size);
    case msgpack::type::BIN:
      return std::string(o.via.bin.ptr, o.via.bin.size);
    case msgpack::type::ARRAY: {
      ordered_json a = ordered_json::array();
      for (std::uint32_t i = 0; i < o.via.array.size; ++i) a.push_back(toJson(o.via.array.ptr[i]));
      return a;
    }
    case msgpack::type::MAP: {
      ordered_json m = ordered_json::object();
      for (std::uint32_t i = 0; i < o.via.map.size; ++i) {
        const auto& kv = o.via.map.ptr[i];
        // JSON keys must be strings, so a key of another type is written as its JSON text: the
        // integer 7 becomes "7". If the map also has the string "7", the later value wins.
        std::string key = kv.key.type == msgpack::type::STR ? std::string(kv.key.via.str.ptr, kv.key.via.str.size)
                                                             : toJson(kv.key).dump();
        m[key] = toJson(kv.val);
      }
      return m;
    }
    default:
      return "<ext>";
  }
}

}  // namespace

// Bytes that do not unpack come back as a text with the reason, not as an exception.
nlohmann::ordered_json PayloadJson(std::string_view bytes) {
  try {
    msgpack::object_handle oh = msgpack::unpack(bytes.data(), bytes.size());
    return toJson(oh.get());
  } catch (const std::exception& e) {
    return std::string("<not msgpack: ") + e.what() + ">";
  }
}

class InProcessTransport::LocalClient : public micros::common::XClient {
 public:
  LocalClient(InProcessTransport& t, std::string service) : t_(t), service_(std::move(service)) {}
  std::string Call(const std::string& method, const std::string& payload, std::string* reply) override {
    return t_.dispatch(service_, method, payload, reply);
  }

 private:
  InProcessTransport& t_;
  std::string service_;
};

class InProcessTransport::LocalPool : public micros::common::clientpool {
 public:
  explicit LocalPool(InProcessTransport& t) : t_(t) {}
  std::shared_ptr<micros::common::XClient> GetClient(const std::string& serviceName, const std::string&) override {
    std::lock_guard<std::mutex> lock(t_.mu_);
    // One client is cached per service and shared by its callers; the second argument plays no
    // part. made_ goes up only when a client is created, so repeated gets between two removals
    // count once.
    auto& c = t_.clients_[serviceName];
    if (!c) {
      c = std::make_shared<LocalClient>(t_, serviceName);
      ++t_.made_[serviceName];
    }
    return c;
  }
  void RemoveClient(const std::string& serviceName, const std::shared_ptr<micros::common::XClient>& which) override {
    std::lock_guard<std::mutex> lock(t_.mu_);
    auto it = t_.clients_.find(serviceName);
    if (it == t_.clients_.end() || !it->second) return;
    // A null pointer drops whichever client is cached, any other only itself. If two callers give
    // up on client A and a new client B was made after the first removal, the second removal of A
    // leaves B alone and dropped_ stays at 1.
    if (which && which != it->second) return;
    t_.clients_.erase(it);
    ++t_.dropped_[serviceName];
  }

 private:
  InProcessTransport& t_;
};

InProcessTransport::InProcessTransport() : pool_(std::make_unique<LocalPool>(*this)) {}
InProcessTransport::~InProcessTransport() = default;

void InProcessTransport::Serve(const std::string& service, Methods methods) {
  std::lock_guard<std::mutex> lock(mu_);
  // The new table replaces the old one whole. A dispatch already running holds its own pointer and
  // finishes on the old table.
  services_[service] = std::make_shared<const Methods>(std::move(methods));
}

// dispatch checks this before it looks for the service, so it also works for a name that was never
// served, and the table stays in place for Heal.
void InProcessTransport::Fail(const std::string& service, const std::string& error) {
  std::lock_guard<std::mutex> lock(mu_);
  failing_[service] = error;
}

void InProcessTransport::Heal(const std::string& service) {
  std::lock_guard<std::mutex> lock(mu_);
  failing_.erase(service);
}

std::vector<Call> InProcessTransport::Calls() const {
  std::lock_guard<std::mutex> lock(mu_);
  return calls_;
}

std::vector<Call> InProcessTransport::CallsTo(const std::string& service) const {
  std::vector<Call> out;
  for (auto& c : Calls()) {
    if (c.service == service) out.push_back(c);
  }
  return out;
}

void InProcessTransport::ClearCalls() {
  std::lock_guard<std::mutex> lock(mu_);
  calls_.clear();
}

int InProcessTransport::ClientsMade(const std::string& service) const {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = made_.find(service);
  return it == made_.end() ? 0 : it->second;
}

int InProcessTransport::ClientsDropped(const std::string& service) const {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = dropped_.find(service);
  return it == dropped_.end() ? 0 : it->second;
}

void InProcessTransport::RefuseListen(bool refuse) {
  std::lock_guard<std::mutex> lock(mu_);
  refuseListen_ = refuse;
}

std::vector<Started> InProcessTransport::StartedServices() const {
  std::lock_guard<std::mutex> lock(mu_);
  return started_;
}

std::string InProcessTransport::CallStarted(const std::string& name, const std::string& method,
                                            const std::string& payload, std::string* reply,
                                            const std::string& peer) const {
  micros::common::Handler h;
  micros::common::PeerCheck admit;
  {
    std::lock_guard<std::mutex> lock(mu_);
    for (const auto& s : started_) {
      if (s.name != name) continue;
      auto it = s.methods.find(method);
      if (it == s.methods.end()) return "rpcx: can't find method " + method;
      // Copied out so that the call can run after unlocking. The search goes on after a match, so
      // among servers started under one name the last one is called.
      h = it->second;
      admit = s.admit;
    }
  }
  if (!h) return "rpcx: can't find service " + name;
  // The admission runs outside the lock: it may ask this transport for addresses.
  if (admit && !admit(peer)) return "rpc: connection refused";
  return h(payload, reply, peer);
}

void InProcessTransport::SetServiceAddresses(const std::string& service, std::vector<std::string> addresses) {
  std::lock_guard<std::mutex> lock(mu_);
  addresses_[service] = std::move(addresses);
}

micros::common::clientpool* InProcessTransport::Pool() { return pool_.get(); }

namespace {
class LocalServer : public micros::common::Server {
 public:
  explicit LocalServer(std::string name) : name_(std::move(name)) {}
  // Nothing listens here; every started server reports the same port.
  int Port() const override { return 6000; }
  std::string Name() const override { return name_; }

 private:
  std::string name_;
};
}  // namespace

std::shared_ptr<micros::common::Server> InProcessTransport::Run(const std::string& name, Methods methods,
                                                               const std::string& registry,
                                                               micros::common::PeerCheck admit) {
  std::lock_guard<std::mutex> lock(mu_);
  // A refused start leaves no entry in started_, and the caller gets a null pointer to handle. An
  // entry added below stays after the returned server is released, so CallStarted still reaches
  // it.
  if (refuseListen_) return nullptr;
  started_.push_back(Started{name, std::move(methods), registry, std::move(admit)});
  return std::make_shared<LocalServer>(name);
}

std::vector<std::string> InProcessTransport::ServiceAddresses(const std::string& serviceName) {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = addresses_.find(serviceName);
  return it == addresses_.end() ? std::vector<std::string>{} : it->second;
}

std::string InProcessTransport::dispatch(const std::string& service, const std::string& method,
                                         const std::string& payload, std::string* reply) {
  std::shared_ptr<const Methods> methods;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Logged first, so calls that fail or name an unknown service or method appear in Calls too.
    calls_.push_back(Call{service, method, payload, reply != nullptr});
    auto f = failing_.find(service);
    if (f != failing_.end()) return f->second;
    auto s = services_.find(service);
    if (s == services_.end()) return "rpcx: can't find service " + service;
    methods = s->second;
  }
  auto m = methods->find(method);
  if (m == methods->end()) return "rpcx: can't find method " + method;
  std::string out;
  // The handler writes to a local text, so the caller's reply changes only on success. It also
  // runs when reply is null, and its error is still returned.
  std::string err = m->second(payload, &out, "127.0.0.1:6000");
  if (err.empty() && reply) *reply = std::move(out);
  return err;
}

}  // namespace baloot::devplatform::services
