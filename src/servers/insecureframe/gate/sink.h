// What the gate asks of the room server (`GateSink`, implemented by the game
// frame) and the settings the gate takes at start.
//
// Thread-safety: the gate calls a sink from any thread of the clients and
// tasks pools (and from the Redis subscriber's thread for
// `OnPlatformConfig`), never from a network thread except
// `OnGameMessageAtOnce`; an implementation must allow concurrent calls.
// Setting getters must not block.
#pragma once

#include <chrono>
#include <functional>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "utils/threads.h"
#include "servers/insecureframe/gate/Utils/utils.h"

namespace baloot::insecureframe::gate {

class GateSink {
 public:
  virtual ~GateSink() = default;
  // TLS certificate file of the WebSocket server; empty: plain TCP.
  virtual std::string GetCertFile() = 0;
  // 1 in a chip room, else 0.
  virtual int GetChipRoom() = 0;
  virtual int GetGameID() = 0;
  // "zavovezizodozariru" chooses text frames; any other name binary ones.
  virtual std::string GetGameName() = 0;
  virtual std::string GetKeyFile() = 0;
  virtual int GetRobotCount() = 0;
  // (min, max) gold of a robot.
  virtual std::pair<std::int64_t, std::int64_t> GetRobotGoldLimit() = 0;
  virtual int GetRobotOnlineSec() = 0;
  // This server's name (the `ServerName` setting).
  virtual std::string GetRoomName() = 0;
  // WebSocket port; the monitor listens on this port + 100.
  virtual int GetServerPort() = 0;
  virtual int GetVersionID() = 0;
  virtual bool IsChipRoom() = 0;
  virtual bool IsLadderRoom() = 0;
  virtual bool IsPrivateRoom() = 0;
  // A logged-in client's message that the gate does not handle itself; true
  // when handled. userID is the client's user id at the time.
  virtual bool OnGameMessage(std::int32_t userIndex, std::int64_t userID, const std::string& msg,
                             const std::string& data) = 0;
  // The same for a message that can be handed on without blocking (a post
  // to its table's worker): called on the network thread that read it, when
  // nothing else of the client is queued, so that it skips the client's
  // loop. `Later`: not such a message; the client's loop takes it.
  enum class AtOnce { Later, Handled, Unhandled };
  virtual AtOnce OnGameMessageAtOnce(std::int32_t /*userIndex*/, std::int64_t /*userID*/,
                                     const std::string& /*msg*/, const std::string& /*data*/) {
    return AtOnce::Later;
  }
  // The platform's notice that configuration `key` changed.
  virtual void OnPlatformConfig(const std::string& key) = 0;
  // A client joined the registry.
  virtual void OnUserEnter(std::int32_t userIndex) = 0;
  // A client ended, was logged out by a newer login, or a message found no
  // client for the index.
  virtual void OnUserExit(std::int32_t userIndex) = 0;
  // A login of that client succeeded.
  virtual void OnUserLogined(std::int32_t userIndex) = 0;
};

// Settings that have no key in the server's settings file, and the periods
// of the connection checks (tests shorten them).
struct GateSettings {
  Utils::WalletSettings wallet;              // empty: left as configured before
  std::vector<std::string> trustedProxies;   // peers whose "X-Real-IP" counts; empty: none
  std::string listenHost;                    // WebSocket listen address; empty: every interface
  std::string monitorHost = "127.0.0.1";
  bool startMonitor = true;
  std::chrono::milliseconds checkPeriod = std::chrono::seconds(5);   // idle checker's wake
  std::chrono::seconds idleLimit = std::chrono::seconds(180);        // silence allowed, whole seconds
  int renewEveryWakes = 100;                                         // token renewal every n-th wake
  std::chrono::milliseconds leaveDelay = std::chrono::milliseconds(50);
  std::chrono::milliseconds failCloseDelay = std::chrono::milliseconds(100);
  std::chrono::milliseconds returnAwardDelay = std::chrono::seconds(1);
  // Runs once the gate can write money (its instance is set), before its
  // WebSocket server accepts anyone: the start's recovery of money writes.
  std::function<void()> beforeAccept;
};

// The threads the gate uses (design: net never blocks; each client's
// messages on a strand of `clients`; fire-and-forget calls on `tasks`). All
// must outlive the gate.
using GateThreads = utils::Threads;

}  // namespace baloot::insecureframe::gate
