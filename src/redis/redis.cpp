/*
 * Runs Redis commands over a capped pool of hiredis connections and listens on a channel for
 * published messages. A command borrows a connection as a `Lease`, copies the reply out, and the
 * lease's destructor hands the connection back to the idle list or frees it. The pool's mutex
 * guards that list and the count of open connections, but is not held while dialing or talking to
 * Redis. `Subscriber` keeps one lease for as long as its subscription lasts and retries after a
 * pause. The free functions at the end forward to one process-wide pool, which `InitPool` must
 * create first.
 */
#include "redis/redis.h"

#include <hiredis/hiredis.h>
#include <sys/socket.h>

#include <initializer_list>
#include <string_view>
#include <vector>

#include "log/log.h"
#include "utils/blocking.h"

namespace baloot::redis {

namespace {

// One command's reply, copied out of hiredis.
struct Reply {
  bool ok = false;  // false: I/O failure or an error reply
  std::string err;
  // A REDIS_REPLY_* constant, or 0 when no reply came.
  int type = 0;
  std::string str;
};

// Passes each argument with its length, so keys and values may hold spaces or zero bytes. The
// views must stay valid until the call returns.
Reply command(redisContext* c, std::initializer_list<std::string_view> args) {
  std::vector<const char*> argv;
  std::vector<size_t> lens;
  for (auto a : args) {
    argv.push_back(a.data());
    lens.push_back(a.size());
  }
  Reply out;
  auto* r = static_cast<redisReply*>(redisCommandArgv(c, static_cast<int>(argv.size()), argv.data(), lens.data()));
  if (r == nullptr) {
    out.err = c->errstr;
    return out;
  }
  out.type = r->type;
  if (r->type == REDIS_REPLY_ERROR) {
    out.err.assign(r->str, r->len);
  } else {
    out.ok = true;
    if (r->type == REDIS_REPLY_STRING || r->type == REDIS_REPLY_STATUS) out.str.assign(r->str, r->len);
  }
  freeReplyObject(r);
  return out;
}

// "host:port", "[v6]:port" or a bare host (port 6379).
void splitAddr(const std::string& addr, std::string& host, int& port) {
  auto colon = addr.rfind(':');
  port = 6379;
  host = addr;
  if (colon != std::string::npos && addr.find(']', colon) == std::string::npos) {
    host = addr.substr(0, colon);
    try {
      port = std::stoi(addr.substr(colon + 1));
    } catch (const std::exception&) {
      // "host:" or "host:abc" ends here; `dial` then refuses the port as out of range.
      port = -1;
    }
  }
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
}

}  // namespace

// Emptying the source makes its destructor do nothing, so a connection is returned to the pool
// only once.
Pool::Lease::Lease(Lease&& o) noexcept : pool_(o.pool_), ctx_(o.ctx_), broken_(o.broken_) {
  o.pool_ = nullptr;
  o.ctx_ = nullptr;
}

Pool::Lease& Pool::Lease::operator=(Lease&& o) noexcept {
  if (this != &o) {
    // The connection held so far goes back first, or its place in `active_` would stay taken.
    release();
    pool_ = o.pool_;
    ctx_ = o.ctx_;
    broken_ = o.broken_;
    o.pool_ = nullptr;
    o.ctx_ = nullptr;
  }
  return *this;
}

Pool::Lease::~Lease() { release(); }

void Pool::Lease::release() {
  // An error reply leaves `err` at 0, so that connection is reused; after an I/O error it is
  // freed.
  if (ctx_ != nullptr) pool_->put(ctx_, broken_ || ctx_->err != 0);
  ctx_ = nullptr;
  pool_ = nullptr;
}

Pool::Pool(PoolSettings s) : s_(std::move(s)) {}

Pool::~Pool() {
  // Only idle connections are freed here. A lease keeps a plain pointer to the pool, so it must
  // end before the pool does.
  for (auto& i : idle_) redisFree(i.ctx);
}

std::chrono::steady_clock::time_point Pool::now() const {
  return s_.Now ? s_.Now() : std::chrono::steady_clock::now();
}

// The caller holds `mu_`. Connections return to the front, so the back is the one idle longest and
// the loop can stop at the first fresh one. A timeout of 0 or less turns expiry off.
void Pool::pruneLocked(std::chrono::steady_clock::time_point t) {
  if (s_.IdleTimeout <= std::chrono::milliseconds::zero()) return;
  while (!idle_.empty() && t - idle_.back().since > s_.IdleTimeout) {
    redisFree(idle_.back().ctx);
    idle_.pop_back();
    --active_;
  }
}

// Reuses the most recently returned connection, else dials. At the limit, or when dialing fails,
// it returns an empty lease at once instead of waiting.
Pool::Lease Pool::Get() {
  utils::AssertMayBlock("redis call");
  {
    std::lock_guard lock(mu_);
    pruneLocked(now());
    if (!idle_.empty()) {
      auto* c = idle_.front().ctx;
      idle_.pop_front();
      return Lease(this, c);
    }
    if (active_ >= s_.MaxActive) return Lease();
    // The place is taken before the lock is released: with `MaxActive` 10 and 9 open, a second
    // caller arriving during the dial sees 10 and gets an empty lease.
    ++active_;
  }
  auto* c = dial();
  if (c == nullptr) {
    std::lock_guard lock(mu_);
    --active_;
    return Lease();
  }
  return Lease(this, c);
}

redisContext* Pool::dial() {
  std::string host;
  int port = 0;
  splitAddr(s_.Addr, host, port);
  const auto ms = s_.ConnectTimeout.count();
  // 1500 ms becomes 1 s and 500000 µs.
  timeval tv{static_cast<time_t>(ms / 1000), static_cast<suseconds_t>((ms % 1000) * 1000)};
  redisContext* c = port > 0 && port < 65536 ? redisConnectWithTimeout(host.c_str(), port, tv) : nullptr;
  // hiredis can return a context that carries an error; it still has to be freed.
  if (c == nullptr || c->err != 0) {
    log::Release("redis.Dial failed %v", c != nullptr ? std::string(c->errstr) : "invalid address " + s_.Addr);
    if (c != nullptr) redisFree(c);
    return nullptr;
  }
  redisEnableKeepAlive(c);
  if (!s_.Password.empty() && !command(c, {"AUTH", s_.Password}).ok) {
    redisFree(c);
    log::Release("connect redis invalid password");
    return nullptr;
  }
  // A new connection starts on database 0, so only other databases need selecting.
  if (s_.DB > 0) command(c, {"SELECT", std::to_string(s_.DB)});
  return c;
}

void Pool::put(redisContext* c, bool broken) {
  std::lock_guard lock(mu_);
  if (broken) {
    redisFree(c);
    --active_;
    return;
  }
  auto t = now();
  idle_.push_front(Idle{c, t});
  // The newcomer is at the front, so the longest idle one is dropped; with `MaxIdle` 0 that is the
  // newcomer itself.
  if (static_cast<int>(idle_.size()) > s_.MaxIdle) {
    redisFree(idle_.back().ctx);
    idle_.pop_back();
    --active_;
  }
  pruneLocked(t);
}

int Pool::Active() const {
  std::lock_guard lock(mu_);
  // Counts leased and idle connections, and those still being dialed.
  return active_;
}

bool Pool::String_SetEx(const std::string& key, const std::string& value, int seconds) {
  auto l = Get();
  if (!l) {
    log::Release("String_SetEx no redis connection");
    return false;
  }
  // The value stays out of the log: it can be a login token.
  auto r = command(l.ctx_, {"SETEX", key, std::to_string(seconds), value});
  // Redis answers a `seconds` of 0 or less with an error, which ends here too.
  if (!r.ok) {
    log::Release("String_SetEx key=%v seconds=%v err=%v", key, seconds, r.err);
    return false;
  }
  return true;
}

StringReply Pool::String_Get(const std::string& key) {
  auto l = Get();
  if (!l) {
    log::Release("String_Get no redis connection");
    return {"", false};
  }
  auto r = command(l.ctx_, {"GET", key});
  // A missing key gives a nil reply, so it comes back as "" with true, as does a failed command;
  // false means only that no connection was available.
  if (!r.ok || r.type != REDIS_REPLY_STRING) return {"", true};
  return {std::move(r.str), true};
}

void Pool::Key_Del(const std::string& key) {
  auto l = Get();
  if (!l) {
    log::Release("Key_Del no redis connection");
    return;
  }
  auto r = command(l.ctx_, {"DEL", key});
  if (!r.ok) log::Release("Key_Del key=%v err=%v", key, r.err);
}

Subscriber::Subscriber(std::shared_ptr<Pool> pool, std::function<void(const std::string&)> onCommand,
                       std::chrono::milliseconds retry, std::string channel)
    : pool_(std::move(pool)), onCommand_(std::move(onCommand)), retry_(retry), channel_(std::move(channel)) {}

void Subscriber::Run() {
  for (;;) {
    subscribeOnce();
    std::unique_lock lock(mu_);
    // The predicate is checked before waiting, so a `Stop` made during or before the attempt ends
    // the loop without the pause.
    if (cv_.wait_for(lock, retry_, [this] { return stopped_; })) return;
  }
}

void Subscriber::Stop() {
  std::lock_guard lock(mu_);
  stopped_ = true;
  // Shutting the socket down wakes the thread blocked in `redisGetReply`, which then fails and
  // lets `subscribeOnce` return.
  if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
  cv_.notify_all();
}

void Subscriber::subscribeOnce() {
  Pool::Lease l;
  if (pool_) l = pool_->Get();
  if (!l) {
    log::Release("Subscribe error conn == nil");
    return;
  }
  redisContext* c = l.ctx_;
  {
    std::lock_guard lock(mu_);
    // Checked under the same lock that publishes `fd_`: either `Stop` finds the socket, or this
    // sees `stopped_`.
    if (stopped_) return;
    fd_ = c->fd;
  }
  // The connection is in subscriber mode from here on: never reuse it.
  l.broken_ = true;
  const char* argv[] = {"SUBSCRIBE", channel_.c_str()};
  const size_t lens[] = {9, channel_.size()};
  void* raw = redisCommandArgv(c, 2, argv, lens);
  for (;;) {
    auto* r = static_cast<redisReply*>(raw);
    if (r == nullptr || r->type == REDIS_REPLY_ERROR) {
      std::string err = r == nullptr ? std::string(c->errstr) : std::string(r->str, r->len);
      if (r != nullptr) freeReplyObject(r);
      std::lock_guard lock(mu_);
      // Cleared before the lease closes the socket, so `Stop` cannot shut down a descriptor number
      // that has since been reused.
      fd_ = -1;
      if (!stopped_) log::Release("Subscribe error %v", err);
      return;
    }
    if (r->type == REDIS_REPLY_ARRAY && r->elements == 3 && r->element[0]->type == REDIS_REPLY_STRING) {
      std::string_view kind(r->element[0]->str, r->element[0]->len);
      if (kind == "message" && r->element[2]->type == REDIS_REPLY_STRING) {
        // Runs on the subscribing thread without `mu_`; the next message is not read until it
        // returns.
        onCommand_(std::string(r->element[2]->str, r->element[2]->len));
      } else if ((kind == "subscribe" || kind == "unsubscribe") && r->element[2]->type == REDIS_REPLY_INTEGER) {
        log::Release("%s: %s %d\n", std::string(r->element[1]->str, r->element[1]->len), kind,
                     r->element[2]->integer);
      }
    }
    freeReplyObject(r);
    raw = nullptr;
    // Blocks until the next message; a failure becomes a null reply, handled at the top of the
    // loop.
    if (redisGetReply(c, &raw) != REDIS_OK) raw = nullptr;
  }
}

namespace {

std::mutex gPoolMu;  // guards gPool
std::shared_ptr<Pool> gPool;

}  // namespace

// Only the first call has an effect. It opens no connection; the first `Get` does.
void InitPool(const std::string& serverUrl, const std::string& password, int db) {
  std::lock_guard lock(gPoolMu);
  if (gPool) {
    log::Release("redis.InitPool already inited");
    return;
  }
  log::Release("redis.InitPool %v %v", serverUrl, db);
  PoolSettings s;
  s.Addr = serverUrl;
  s.Password = password;
  s.DB = db;
  gPool = std::make_shared<Pool>(std::move(s));
}

// Null before `InitPool`. The returned copy keeps the pool alive while the caller uses it.
std::shared_ptr<Pool> RedisClient() {
  std::lock_guard lock(gPoolMu);
  return gPool;
}

bool String_SetEx(const std::string& key, const std::string& value, int seconds) {
  auto p = RedisClient();
  if (!p) {
    log::Release("String_SetEx no redis connection");
    return false;
  }
  return p->String_SetEx(key, value, seconds);
}

StringReply String_Get(const std::string& key) {
  auto p = RedisClient();
  if (!p) {
    log::Release("String_Get no redis connection");
    return {"", false};
  }
  return p->String_Get(key);
}

void Key_Del(const std::string& key) {
  auto p = RedisClient();
  if (!p) {
    log::Release("Key_Del no redis connection");
    return;
  }
  p->Key_Del(key);
}

// Occupies the calling thread. The pool is fetched once, here, so `InitPool` has to come first.
void Subscribe(std::function<void(const std::string&)> onCommand) {
  Subscriber s(RedisClient(), std::move(onCommand));
  s.Run();
}

}  // namespace baloot::redis
