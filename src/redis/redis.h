// Redis access: the server's only door to Redis.
//
// One process-wide connection pool (`InitPool`), three helpers for text keys
// with an expiry (`String_SetEx`, `String_Get`, `Key_Del`) and the subscriber
// of the platform's notification channel ("mexil_channel"). Every command is
// sent as an argument vector; no command text is ever built from values.
//
// The pool keeps at most 3 idle connections, opens at most 1000 and never
// waits for a free one: a request beyond that fails at once. Idle
// connections older than the idle time-out (300 s) are closed when the pool
// is next used. A new connection sends AUTH when a password is set and
// SELECT when the database is above 0. The password never reaches a log.
//
// Thread-safety: every function and method here may be called from any
// thread; each helper call borrows its own connection. The helpers block on
// Redis: call them from the clients, tables or tasks pools, never from `net`.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

struct redisContext;

namespace baloot::redis {

struct PoolSettings {
  std::string Addr;      // "host:port"
  std::string Password;  // empty: no AUTH
  int DB = 0;            // SELECT when above 0
  int MaxIdle = 3;
  int MaxActive = 1000;
  std::chrono::milliseconds IdleTimeout = std::chrono::seconds(300);  // 0 or less: never
  std::chrono::milliseconds ConnectTimeout = std::chrono::seconds(30);
  std::function<std::chrono::steady_clock::time_point()> Now;  // null: the steady clock
};

// GET's outcome: `Ok` is false only when no connection could be had; a
// missing key and a failed GET both give an empty `Value` with `Ok` true.
struct StringReply {
  std::string Value;
  bool Ok = false;
};

class Pool {
 public:
  // A borrowed connection, given back when destroyed. The pool must outlive
  // its leases.
  class Lease {
   public:
    Lease() = default;
    Lease(Lease&& o) noexcept;
    Lease& operator=(Lease&& o) noexcept;
    ~Lease();
    explicit operator bool() const { return ctx_ != nullptr; }

   private:
    friend class Pool;
    friend class Subscriber;
    Lease(Pool* p, redisContext* c) : pool_(p), ctx_(c) {}
    void release();

    Pool* pool_ = nullptr;
    redisContext* ctx_ = nullptr;
    bool broken_ = false;  // close instead of keeping it idle
  };

  explicit Pool(PoolSettings s);
  ~Pool();
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  // A connection, or an empty lease when none can be had (all in use,
  // Redis unreachable, password refused).
  Lease Get();

  bool String_SetEx(const std::string& key, const std::string& value, int seconds);
  StringReply String_Get(const std::string& key);
  void Key_Del(const std::string& key);

  // Connections open (idle and borrowed).
  int Active() const;

 private:
  struct Idle {
    redisContext* ctx;
    std::chrono::steady_clock::time_point since;
  };
  std::chrono::steady_clock::time_point now() const;
  redisContext* dial();
  void put(redisContext* c, bool broken);
  void pruneLocked(std::chrono::steady_clock::time_point t);

  const PoolSettings s_;
  mutable std::mutex mu_;    // guards idle_ and active_
  std::deque<Idle> idle_;    // most recently returned first
  int active_ = 0;           // open connections, idle ones included
};

// Listens on a channel and hands every payload to `onCommand`, on the thread
// that called Run, one at a time, in order. A failed subscription (no
// connection, Redis gone) is tried again after `retry`, for as long as it
// takes. The subscription holds one pool connection while it lives.
class Subscriber {
 public:
  Subscriber(std::shared_ptr<Pool> pool, std::function<void(const std::string&)> onCommand,
             std::chrono::milliseconds retry = std::chrono::seconds(60), std::string channel = "mexil_channel");

  // Blocks until Stop.
  void Run();
  // Ends Run from any thread.
  void Stop();

 private:
  void subscribeOnce();

  const std::shared_ptr<Pool> pool_;
  const std::function<void(const std::string&)> onCommand_;
  const std::chrono::milliseconds retry_;
  const std::string channel_;

  std::mutex mu_;  // guards stopped_ and fd_
  std::condition_variable cv_;
  bool stopped_ = false;
  int fd_ = -1;  // socket of the live subscription, shut down by Stop
};

// Makes the process pool once; later calls only log.
void InitPool(const std::string& serverUrl, const std::string& password, int db);

// The process pool; null until InitPool ran.
std::shared_ptr<Pool> RedisClient();

// SETEX key seconds value on the process pool; true when Redis accepted it.
bool String_SetEx(const std::string& key, const std::string& value, int seconds);
// GET key on the process pool.
StringReply String_Get(const std::string& key);
// DEL key on the process pool; a failure is only logged.
void Key_Del(const std::string& key);

// Subscribes to "mexil_channel" on the process pool and calls `onCommand`
// with every payload, for the life of the process (never returns). Run it on
// a thread of its own.
void Subscribe(std::function<void(const std::string&)> onCommand);

}  // namespace baloot::redis
