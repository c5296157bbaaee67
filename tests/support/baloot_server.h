// The whole server as a user meets it, for end-to-end tests: a real
// redis-server, the platform stand-in `devplatform` (demo accounts 1001..1004
// with password "demo", robot accounts) and the built `baloot` process,
// started from settings files in a temporary folder, every port free.
//
// Thread-safety: use one object from one thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "process.h"
#include "support.h"

namespace baloot::testsupport {

// A room whose match is one deal (target -1), with no robots and phase
// timers of a few seconds (values of 100 and more count as milliseconds):
// scripted players answer at once, so the timers act only where nobody
// answers, yet a player slowed by a busy machine keeps his turn. Tests
// change what they need before `Start`.
nlohmann::ordered_json OneDealRoom(const std::string& name);

// What the platform's database holds of one user's money in a Baloot match
// (game 37: stakes are rows of type 3700, settlements of type 3701).
struct MatchMoney {
  int stakes = 0;               // stake rows
  std::int64_t staked = 0;      // their sum (negative)
  int settlements = 0;          // settlement rows
  std::int64_t paid = 0;        // their sum
  std::int64_t tax = 0;         // their tax
  std::int64_t gold = -1;       // the account's gold now
};

// One row of the platform's money log.
struct MoneyRow {
  std::int64_t id = 0;
  std::int64_t type = 0;     // the score type with the game's offset (3700 a stake, ...)
  std::int64_t amount = 0;   // as asked
  std::int64_t applied = 0;  // as moved
  std::int64_t tax = 0;
  std::int64_t retCode = 0;
};

class BalootServer {
 public:
  // `balootBin` and `devplatformBin` are the built programs.
  BalootServer(std::string balootBin, std::string devplatformBin);
  ~BalootServer();
  BalootServer(const BalootServer&) = delete;
  BalootServer& operator=(const BalootServer&) = delete;

  // The settings written at `Start` ("baloot/server.json", "rooms.json",
  // "extra.json"); the ports, Redis, registry and wallet are filled in.
  nlohmann::ordered_json server;
  nlohmann::ordered_json rooms = {{"Rooms", nlohmann::ordered_json::array()}};
  nlohmann::ordered_json extra;
  // "baloot/newuserroom.json", written only when it is an object.
  nlohmann::ordered_json newUserRoom;

  // Starts Redis, the stand-in and the server, and waits (at most `wait`)
  // until the server takes WebSocket connections. False, with `err` told
  // why, when a piece did not come up.
  bool Start(std::string& err, std::chrono::milliseconds wait = std::chrono::seconds(30));
  // SIGTERM to the server; its wait status, none when it did not end.
  std::optional<int> Stop();
  // SIGKILL to the server, as a crash; true once it has ended.
  bool Kill();
  // Starts the server again after `Stop` or `Kill`, in the same folder with
  // the same settings (its money journal kept), and waits as `Start` does.
  bool Restart(std::string& err, std::chrono::milliseconds wait = std::chrono::seconds(30));

  // Faults of the platform stand-in. `KillPlatform` sends SIGKILL and waits
  // for the end; `RestartPlatform` starts it again on the same ports and the
  // same SQLite file. `FreezePlatform` (SIGSTOP) leaves its sockets open and
  // silent until `ThawPlatform` (SIGCONT).
  bool KillPlatform();
  bool RestartPlatform(std::string& err, std::chrono::milliseconds wait = std::chrono::seconds(30));
  bool FreezePlatform();
  bool ThawPlatform();

  // The port the server serves WebSocket on (after `Start`: the one it
  // really took).
  int port() const { return port_; }
  int privateRoomPort() const { return privateRoomPort_; }
  const std::string& dir() const { return dir_.path(); }
  // The stand-in's SQLite file and one cell of it ("<none>" when no row).
  std::string dbPath() const { return dir_ / "dev.db"; }
  std::string Cell(const std::string& sql) const;
  // A cell as a number; `fallback` when it is not one.
  std::int64_t Number(const std::string& sql, std::int64_t fallback = -1) const;
  MatchMoney MoneyOf(std::int64_t userId) const;
  // A user's money rows after row `afterId`, oldest first.
  std::vector<MoneyRow> MoneyRows(std::int64_t userId, std::int64_t afterId = 0) const;
  // The newest money row's id (0 when there is none).
  std::int64_t LastMoneyRow() const;
  // The server's money journal as it is on disk now.
  std::string Journal() const;
  // A partner account's gold as the wallet stand-in reports it; none when
  // the stand-in does not answer or knows no such account.
  std::optional<std::int64_t> WalletGold(std::int64_t partnerUserId) const;
  // What the server and the stand-in wrote, for failure messages.
  std::string Output() const;
  // Everything the server processes started so far wrote (its log lines),
  // the earlier ones first.
  std::string ServerLog() const;

 private:
  // Starts the stand-in on the ports chosen; false (with `err`) when it did
  // not come up, `taken` telling whether a port was taken.
  bool startPlatform(std::string& err, std::chrono::milliseconds wait, bool& taken);
  // Writes the settings and starts the server; false with `err` when it did
  // not come up.
  bool startGame(std::string& err, std::chrono::milliseconds wait);
  // Waits until the started server takes WebSocket connections.
  bool serving(std::string& err, std::chrono::milliseconds wait);

  TempDir dir_;
  RedisServer redis_;
  std::string balootBin_, devplatformBin_;
  int port_;
  int consulPort_, rpcPort_, walletPort_, privateRoomPort_;
  std::unique_ptr<Process> platform_, game_;
  // What the processes replaced by a restart wrote.
  std::string earlierGame_, earlierPlatform_;
};

}  // namespace baloot::testsupport
