// A "dbengine" stand-in for tests and for running the server on one machine:
// it answers "Execute" and "ExecuteRs" by reading the batch that the server's
// statement builder writes (nothing else is run) and carrying out the named
// stored procedure against a SQLite file.
//
// The file holds accounts (password, device and profile), gold and chip
// balances with a log of money writes, bet records, play counts, game status,
// room pings and referrer records. A new file is seeded with the demo players
// demo1..demo4 (user ids 1001..1004, password "demo") and a pool of robot
// accounts. Passwords are kept as salted SHA-256 digests; a robot gets a fresh
// random password at each logon, which stops working at its logoff.
//
// Thread-safety: every method may be called from any thread. One mutex
// serialises the batches and each batch runs in one SQLite transaction, so a
// balance is read and written by one batch at a time.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "servers/micros/common/rpc.h"

struct sqlite3;

namespace baloot::devplatform::dbengine {

constexpr std::int64_t kDemoFirstUserId = 1001;
constexpr int kDemoCount = 4;
constexpr std::int64_t kRobotFirstUserId = 900001;
constexpr int kRobotCount = 40;

class Engine : public std::enable_shared_from_this<Engine> {
 public:
  // Opens the database file at `path`, making and seeding it when it has no
  // accounts yet; null with `err` set on failure.
  static std::shared_ptr<Engine> Open(const std::string& path, std::string* err);
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // The service's methods by name, shaped like the RPC service handlers.
  std::map<std::string, micros::common::Handler> Methods();

  // "Execute": rows as a JSON array of objects keyed by column name.
  std::string Execute(const std::string& payload, std::string* reply, const std::string& peer);
  // "ExecuteRs": rows as lists of values in column order.
  std::string ExecuteRs(const std::string& payload, std::string* reply, const std::string& peer);

 private:
  explicit Engine(sqlite3* db) : db_(db) {}
  struct Outcome;
  // Runs one batch in its own transaction; the empty text or an error text.
  std::string run(const std::string& payload, Outcome& out);

  std::mutex mu_;  // one batch at a time on db_
  sqlite3* db_;
};

}  // namespace baloot::devplatform::dbengine
