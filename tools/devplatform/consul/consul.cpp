/*
 * Serves a small in-memory part of Consul's HTTP interface on loopback: keys with blocking
 * queries, sessions that expire, and agent services. doAccept makes an HttpSession per connection;
 * it reads one request, passes it to Impl::handle with a callback, and reads the next after the
 * answer is written. All network handlers and timers run on the one thread that Start launches,
 * while the public methods may be called from other threads, so the shared maps are guarded by mu.
 * Each change to the keys raises index and wakes the blocked queries, which then answer with a
 * fresh listing. Start must succeed before requests are served, and Stop ends the thread.
 */
#include "devplatform/consul/consul.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <nlohmann/json.hpp>

#include <atomic>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <random>
#include <thread>

#include "servers/micros/common/consul.h"

namespace baloot::devplatform {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using Request = http::request<http::string_body>;
using Response = http::response<http::string_body>;
namespace mc = micros::common::consul;

namespace {

// The session is the lock holder's id, empty when nobody holds the key. A createIndex of 0 marks
// an entry that put has just made, because real indexes start at 2.
struct Entry {
  std::string value;
  std::string session;
  std::uint64_t createIndex = 0;
  std::uint64_t modifyIndex = 0;
};

struct Session {
  std::chrono::milliseconds ttl{0};
  std::shared_ptr<asio::steady_timer> timer;  // null without a time to live
};

// Go duration text ("10s", "250ms", "5m"); nullopt when unreadable.
std::optional<std::chrono::milliseconds> parseDuration(const std::string& s) {
  // Accepts one number with one unit: "1.5s" gives 1500 ms, while "10" has no unit and "1m30s"
  // leaves the unit "m30s", so both give nullopt. Negative amounts are refused too, and fractions
  // of a millisecond are cut off.
  std::size_t i = 0;
  double n = 0;
  try {
    n = std::stod(s, &i);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  std::string unit = s.substr(i);
  double ms = unit == "ms" ? n : unit == "s" ? n * 1000 : unit == "m" ? n * 60000 : unit == "h" ? n * 3600000 : -1;
  if (ms < 0) return std::nullopt;
  return std::chrono::milliseconds(static_cast<long long>(ms));
}

}  // namespace

// Handlers hold this object by raw or weak pointer, because the io_context that queues them is a
// member: an owning pointer in a queued handler would form a cycle.
struct ConsulStandIn::Impl : std::enable_shared_from_this<ConsulStandIn::Impl> {
  asio::io_context io;
  tcp::acceptor acceptor{io};
  std::thread thread;
  int port = 0;

  mutable std::mutex mu;
  std::map<std::string, Entry> kv;                       // guarded by mu
  std::map<std::string, Session> sessions;               // guarded by mu
  std::map<std::string, nlohmann::json> agentServices;  // guarded by mu
  // Weak, so a query that ended by timeout frees its timer; the dead entry stays here until the
  // next change clears the list.
  std::vector<std::weak_ptr<asio::steady_timer>> waiters;  // blocked queries; guarded by mu
  std::uint64_t index = 1;                               // guarded by mu
  std::atomic<std::uint64_t> immediateLists{0};
  std::atomic<bool> unavailable{false};
  std::string lastSessionRequest;  // guarded by mu
  bool hold = false;                                               // guarded by mu
  std::vector<std::pair<Request, std::function<void(Response)>>> held;  // guarded by mu
  std::mt19937_64 rng{std::random_device{}()};

  // With mu held: the store changed; wake every blocked query.
  void changed() {
    ++index;
    for (auto& w : waiters) {
      // changed() can run on a caller's thread through Put or Delete, and a timer must not be used
      // from two threads at once, so the cancel is posted to the network thread.
      if (auto t = w.lock()) asio::post(io, [t] { t->cancel(); });
    }
    waiters.clear();
  }

  // Needs mu held. With index at 4, a new key gets createIndex 5; changed() then raises index to
  // 5, which becomes modifyIndex. That is why one is set before changed() and the other after. An
  // empty session leaves the present holder in place, so a plain write does not release a lock.
  void put(const std::string& key, const std::string& value, const std::string& session) {
    Entry& e = kv[key];
    if (e.createIndex == 0) e.createIndex = index + 1;
    e.value = value;
    if (!session.empty()) e.session = session;
    changed();
    e.modifyIndex = index;
  }

  // With mu held.
  void invalidate(const std::string& id) {
    // Ends a session and deletes every key it holds, which is how a lock disappears when its owner
    // stops renewing. An unknown id changes nothing and wakes nobody.
    auto it = sessions.find(id);
    if (it == sessions.end()) return;
    if (it->second.timer) it->second.timer->cancel();
    sessions.erase(it);
    for (auto e = kv.begin(); e != kv.end();) {
      e = e->second.session == id ? kv.erase(e) : std::next(e);
    }
    changed();
  }

  // With mu held: (re)arms the session's expiry.
  void arm(const std::string& id, Session& s) {
    if (!s.timer) return;
    // Expiry comes at twice the requested time: a TTL of "10s" ends the session 20 s after its
    // last renewal. Setting the new time also cancels a pending wait, whose handler then returns
    // on its error code.
    s.timer->expires_after(s.ttl * 2);
    s.timer->async_wait([weak = weak_from_this(), id, t = s.timer.get()](const boost::system::error_code& e) {
      if (e) return;
      auto self = weak.lock();
      if (!self) return;
      std::lock_guard<std::mutex> l(self->mu);
      // The session is looked up again by id because it may be gone by now; t is only compared,
      // never dereferenced, so a dead timer does no harm.
      auto it = self->sessions.find(id);
      // A renewal re-armed the timer after this expiry was queued.
      if (it == self->sessions.end() || it->second.timer.get() != t || it->second.timer->expiry() > std::chrono::steady_clock::now()) return;
      self->invalidate(id);
    });
  }

  // Locks mu itself, so callers must have released it: the mutex is not recursive. Entries and the
  // index header are read under the same lock and therefore belong together.
  Response listing(const Request& req, const std::string& key, bool recurse) {
    Response res{http::status::ok, req.version()};
    nlohmann::json out = nlohmann::json::array();
    std::lock_guard<std::mutex> l(mu);
    for (auto it = kv.lower_bound(key); it != kv.end(); ++it) {
      // The map is sorted, so all keys with the prefix follow each other from lower_bound, and the
      // first mismatch ends the scan. Without recurse only the exact key passes.
      if (recurse ? it->first.compare(0, key.size(), key) != 0 : it->first != key) break;
      nlohmann::json e = {{"Key", it->first},
                          {"Value", mc::Base64Encode(it->second.value)},
                          {"Flags", 0},
                          {"CreateIndex", it->second.createIndex},
                          {"ModifyIndex", it->second.modifyIndex},
                          {"LockIndex", it->second.session.empty() ? 0 : 1}};
      if (!it->second.session.empty()) e["Session"] = it->second.session;
      out.push_back(std::move(e));
    }
    // Set even on a 404, so that a client can block on a key that does not exist yet.
    res.set("X-Consul-Index", std::to_string(index));
    if (out.empty()) {
      res.result(http::status::not_found);
    } else {
      res.set(http::field::content_type, "application/json");
      res.body() = out.dump();
    }
    return res;
  }

  // Answers `req` through `respond`, at once or when a blocking query ends.
  void handle(const Request& req, std::function<void(Response)> respond) {
    std::string target(req.target());
    // The target is cut at "?" before unescaping, so an escaped question mark inside a key is not
    // mistaken for the start of the query.
    std::string path = mc::Unescape(target.substr(0, target.find('?')), false);
    std::map<std::string, std::string> q;
    if (auto qm = target.find('?'); qm != std::string::npos) {
      // When a parameter is repeated, its first value counts.
      for (auto& [k, vs] : mc::ParseQuery(std::string_view(target).substr(qm + 1))) q[k] = vs.front();
    }
    auto text = [&](http::status st, std::string body) {
      Response res{st, req.version()};
      res.body() = std::move(body);
      return res;
    };
    if (unavailable.load()) return respond(text(http::status::internal_server_error, "No cluster leader"));
    {
      std::lock_guard<std::mutex> l(mu);
      if (hold) {
        // The request is copied, since the caller's reference need not last until SetHold(false)
        // replays it.
        held.emplace_back(req, std::move(respond));
        return;
      }
    }
    const std::string kvPrefix = "/v1/kv/";
    if (path.compare(0, kvPrefix.size(), kvPrefix) == 0) {
      std::string key = path.substr(kvPrefix.size());
      bool recurse = q.count("recurse") > 0;
      if (req.method() == http::verb::get) {
        std::uint64_t wantIndex = 0;
        if (q.count("index")) {
          try {
            wantIndex = std::stoull(q["index"]);
          } catch (const std::exception&) {
            return respond(text(http::status::bad_request, "bad index"));
          }
        }
        std::unique_lock<std::mutex> l(mu);
        // The client sends the last index it saw. With index at 5, a query with 4 has missed a
        // change and is answered at once, while one with 5 waits for the next change.
        if (wantIndex == 0 || wantIndex < index) {
          l.unlock();
          // Counts full listings only: recursive reads without an index, or with index 0.
          if (wantIndex == 0 && recurse) immediateLists.fetch_add(1);
          return respond(listing(req, key, recurse));
        }
        // A missing or unreadable wait becomes 5 minutes, and longer waits are capped at 10
        // minutes.
        auto wait = parseDuration(q.count("wait") ? q["wait"] : "5m").value_or(std::chrono::minutes(5));
        if (wait > std::chrono::minutes(10)) wait = std::chrono::minutes(10);
        auto timer = std::make_shared<asio::steady_timer>(io, wait);
        waiters.push_back(timer);
        // Timeout and wake-up take the same path, so the error code is ignored: either way the
        // client gets the current state. The handler's copy of timer keeps it alive, as waiters
        // holds only a weak pointer. mu is still held here, so no change can slip in between the
        // index check and the registration.
        timer->async_wait([this, timer, req, key, recurse, respond](const boost::system::error_code&) {
          respond(listing(req, key, recurse));
        });
        return;
      }
      if (req.method() == http::verb::put) {
        // respond is called with mu held here and in the branches below, so it must not take mu
        // itself; the callback from HttpSession only posts.
        std::lock_guard<std::mutex> l(mu);
        std::string session = q.count("acquire") ? q["acquire"] : "";
        if (!session.empty()) {
          if (!sessions.count(session)) return respond(text(http::status::internal_server_error, "invalid session"));
          auto it = kv.find(key);
          // A key held by another session answers "false" with status 200, and the value stays as
          // it was. The holder itself may acquire again and overwrite the value.
          if (it != kv.end() && !it->second.session.empty() && it->second.session != session) {
            return respond(text(http::status::ok, "false"));
          }
        }
        put(key, req.body(), session);
        return respond(text(http::status::ok, "true"));
      }
      if (req.method() == http::verb::delete_) {
        std::lock_guard<std::mutex> l(mu);
        for (auto it = kv.lower_bound(key); it != kv.end();) {
          // With recurse every key under the prefix goes; an empty key then matches the whole
          // store. The index rises even if nothing was removed.
          if (recurse ? it->first.compare(0, key.size(), key) != 0 : it->first != key) break;
          it = kv.erase(it);
        }
        changed();
        return respond(text(http::status::ok, "true"));
      }
    }
    if (req.method() == http::verb::put && path == "/v1/session/create") {
      // Parsing with exceptions off yields a discarded value for bad JSON, which the next line
      // turns into a 400. An empty body counts as an empty object.
      auto body = nlohmann::json::parse(req.body().empty() ? std::string("{}") : req.body(), nullptr, false);
      if (body.is_discarded() || !body.is_object()) return respond(text(http::status::bad_request, "bad session"));
      std::lock_guard<std::mutex> l(mu);
      lastSessionRequest = req.body();
      char id[37];
      std::uint64_t a = rng(), b = rng();
      // Two 64-bit random numbers fill the 32 hex digits of a UUID-shaped id; with 4 dashes and
      // the closing null that makes the 37 bytes of id.
      std::snprintf(id, sizeof id, "%08x-%04x-%04x-%04x-%012llx", static_cast<unsigned>(a >> 32),
                    static_cast<unsigned>((a >> 16) & 0xffff), static_cast<unsigned>(a & 0xffff),
                    static_cast<unsigned>(b >> 48), static_cast<unsigned long long>(b & 0xffffffffffffULL));
      Session s;
      if (body.contains("TTL") && body["TTL"].is_string()) {
        auto ttl = parseDuration(body["TTL"].get<std::string>());
        if (!ttl) return respond(text(http::status::bad_request, "bad TTL"));
        s.ttl = *ttl;
        s.timer = std::make_shared<asio::steady_timer>(io);
      }
      // The stored copy shares the timer with s, so arm() works on the same timer that later
      // renewals find in the map.
      Session& stored = sessions[id] = s;
      arm(id, stored);
      return respond(text(http::status::ok, nlohmann::json{{"ID", id}}.dump()));
    }
    const std::string renew = "/v1/session/renew/", destroy = "/v1/session/destroy/";
    if (req.method() == http::verb::put && path.compare(0, renew.size(), renew) == 0) {
      std::string id = path.substr(renew.size());
      std::lock_guard<std::mutex> l(mu);
      auto it = sessions.find(id);
      if (it == sessions.end()) return respond(text(http::status::not_found, "Session id '" + id + "' not found"));
      arm(id, it->second);
      return respond(text(http::status::ok, nlohmann::json::array({{{"ID", id}}}).dump()));
    }
    if (req.method() == http::verb::put && path.compare(0, destroy.size(), destroy) == 0) {
      std::lock_guard<std::mutex> l(mu);
      invalidate(path.substr(destroy.size()));
      return respond(text(http::status::ok, "true"));
    }
    if (req.method() == http::verb::put && path == "/v1/agent/service/register") {
      auto body = nlohmann::json::parse(req.body(), nullptr, false);
      if (body.is_discarded() || !body.is_object()) return respond(text(http::status::bad_request, "bad service"));
      // The ID names the entry, with Name as the fallback; registering the same id again replaces
      // the earlier body.
      std::string id = body.contains("ID") && body["ID"].is_string() ? body["ID"].get<std::string>()
                       : body.contains("Name") && body["Name"].is_string() ? body["Name"].get<std::string>()
                                                                            : "";
      if (id.empty()) return respond(text(http::status::bad_request, "missing service name"));
      std::lock_guard<std::mutex> l(mu);
      agentServices[id] = body;
      return respond(text(http::status::ok, ""));
    }
    if (req.method() == http::verb::get && path == "/v1/agent/services") {
      std::lock_guard<std::mutex> l(mu);
      nlohmann::json out = nlohmann::json::object();
      for (const auto& [id, s] : agentServices) out[id] = s;
      return respond(text(http::status::ok, out.dump()));
    }
    respond(text(http::status::not_found, "not found"));
  }
};

namespace {

// One connection. Each pending handler owns the session through shared_from_this, so it lives as
// long as a read, an answer or a write is outstanding. Requests are handled strictly one after
// another, which lets req_ and res_ be reused.
class HttpSession : public std::enable_shared_from_this<HttpSession> {
 public:
  HttpSession(tcp::socket s, ConsulStandIn::Impl* impl) : stream_(std::move(s)), impl_(impl) {}
  void Start() { read(); }

 private:
  void read() {
    req_ = {};
    http::async_read(stream_, buf_, req_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
      if (ec) return;
      // Both are taken from the request now, as the answer may come much later from a timer or a
      // released hold.
      auto keep = self->req_.keep_alive();
      auto version = self->req_.version();
      self->impl_->handle(self->req_, [self, keep, version](Response res) {
        // Blocking queries answer from a timer; all writes go through the stand-in's one thread.
        asio::post(self->stream_.get_executor(), [self, keep, version, res = std::move(res)]() mutable {
          res.version(version);
          res.keep_alive(keep);
          res.prepare_payload();
          // async_write only refers to the message, so it has to live in a member until the write
          // completes.
          self->res_ = std::move(res);
          http::async_write(self->stream_, self->res_, [self, keep](beast::error_code ec, std::size_t) {
            if (ec || !keep) {
              beast::error_code ignored;
              self->stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
              return;
            }
            self->read();
          });
        });
      });
    });
  }

  beast::tcp_stream stream_;
  ConsulStandIn::Impl* impl_;  // outlives every session: they live in its io_context
  beast::flat_buffer buf_;
  Request req_;
  Response res_;
};

// Accepts one connection and then queues itself again; an error from the acceptor ends the chain.
void doAccept(ConsulStandIn::Impl* impl) {
  impl->acceptor.async_accept([impl](beast::error_code ec, tcp::socket s) {
    if (ec) return;
    std::make_shared<HttpSession>(std::move(s), impl)->Start();
    doAccept(impl);
  });
}

}  // namespace

ConsulStandIn::ConsulStandIn() : impl_(std::make_shared<Impl>()) {}

ConsulStandIn::~ConsulStandIn() { Stop(); }

// Returns false when any step of opening the listener fails, with no thread started. Port 0 lets
// the system choose, so the real port is read back from the socket. The first accept is queued
// before the thread starts, because run() returns at once when there is no work.
bool ConsulStandIn::Start(int port) {
  beast::error_code ec;
  auto& a = impl_->acceptor;
  a.open(tcp::v4(), ec);
  if (!ec) a.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) a.bind(tcp::endpoint(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)), ec);
  if (!ec) a.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return false;
  impl_->port = a.local_endpoint().port();
  doAccept(impl_.get());
  impl_->thread = std::thread([impl = impl_.get()] { impl->io.run(); });
  return true;
}

// Does nothing without a running thread, so a second call, such as the destructor's after an
// explicit Stop, is harmless. Blocked and held queries get no answer.
void ConsulStandIn::Stop() {
  if (!impl_->thread.joinable()) return;
  impl_->io.stop();
  impl_->thread.join();
}

int ConsulStandIn::port() const { return impl_->port; }

void ConsulStandIn::SetUnavailable(bool unavailable) { impl_->unavailable.store(unavailable); }

void ConsulStandIn::SetHold(bool hold) {
  std::vector<std::pair<Request, std::function<void(Response)>>> release;
  {
    std::lock_guard<std::mutex> l(impl_->mu);
    impl_->hold = hold;
    // The held list is swapped out under the lock and posted after it is released. Each request
    // passes through handle from the start, so it sees the state of that moment and is held again
    // if hold has been set anew.
    if (!hold) release.swap(impl_->held);
  }
  for (auto& [req, respond] : release) {
    // A raw pointer: the io_context lives in Impl, and a queued handler
    // that owned Impl would keep it alive for ever.
    asio::post(impl_->io, [impl = impl_.get(), req = std::move(req), respond = std::move(respond)]() mutable {
      impl->handle(req, std::move(respond));
    });
  }
}

bool ConsulStandIn::IsHeld(const std::string& targetPrefix) const {
  std::lock_guard<std::mutex> l(impl_->mu);
  for (const auto& [req, respond] : impl_->held) {
    // Compares the raw target, query included and still escaped, so the prefix must be given in
    // that form.
    if (req.target().starts_with(targetPrefix)) return true;
  }
  return false;
}

std::string ConsulStandIn::LastSessionRequest() const {
  std::lock_guard<std::mutex> l(impl_->mu);
  return impl_->lastSessionRequest;
}

std::string ConsulStandIn::address() const { return "127.0.0.1:" + std::to_string(impl_->port); }

std::optional<std::string> ConsulStandIn::Get(const std::string& key) const {
  std::lock_guard<std::mutex> l(impl_->mu);
  auto it = impl_->kv.find(key);
  if (it == impl_->kv.end()) return std::nullopt;
  return it->second.value;
}

std::string ConsulStandIn::SessionOf(const std::string& key) const {
  std::lock_guard<std::mutex> l(impl_->mu);
  auto it = impl_->kv.find(key);
  return it == impl_->kv.end() ? "" : it->second.session;
}

void ConsulStandIn::Put(const std::string& key, const std::string& value) {
  std::lock_guard<std::mutex> l(impl_->mu);
  // Uses no session, so a lock on the key keeps its holder, while blocked queries wake as they do
  // for a write over HTTP.
  impl_->put(key, value, "");
}

void ConsulStandIn::Delete(const std::string& key) {
  std::lock_guard<std::mutex> l(impl_->mu);
  impl_->kv.erase(key);
  // Runs even when the key was absent, so blocked queries wake in either case.
  impl_->changed();
}

std::vector<std::string> ConsulStandIn::Keys(const std::string& prefix) const {
  std::lock_guard<std::mutex> l(impl_->mu);
  std::vector<std::string> out;
  for (auto it = impl_->kv.lower_bound(prefix); it != impl_->kv.end() && it->first.compare(0, prefix.size(), prefix) == 0; ++it) {
    out.push_back(it->first);
  }
  return out;
}

std::string ConsulStandIn::AgentService(const std::string& id) const {
  std::lock_guard<std::mutex> l(impl_->mu);
  auto it = impl_->agentServices.find(id);
  return it == impl_->agentServices.end() ? "" : it->second.dump();
}

std::uint64_t ConsulStandIn::ImmediateLists() const { return impl_->immediateLists.load(); }

}  // namespace baloot::devplatform
