// The gate: the connection side of the server frame. It keeps every client
// (connections, robots and connection-less logins) in one registry keyed by
// user index, runs the WebSocket server, holds one client per user id, and
// is how the rest of the server reaches a connected user (lookups, sends,
// broadcasts and money writes).
//
// The gate is a process-wide singleton made by `Run`; the package functions
// below act on it and do nothing (or give none) before it runs.
//
// Thread-safety: every function here may be called from any thread but the
// network threads (several call platform services and wait). The registry
// map is guarded by a reader/writer lock that is never held across a call
// into the sink or a platform service; the index counter has a lock of its
// own.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <utility>

#include "network/ws_server.h"
#include "servers/insecureframe/gate/client.h"
#include "servers/insecureframe/gate/sink.h"
#include "servers/transaction/writemoney.h"
#include "servers/user/userinfo.h"
#include "utils/status.h"

namespace baloot::insecureframe::gate {

class Gate {
 public:
  Gate(std::shared_ptr<GateSink> sink, GateSettings settings, GateThreads threads);
  ~Gate();
  Gate(const Gate&) = delete;
  Gate& operator=(const Gate&) = delete;

  // 1, 2, 3, ...
  std::int32_t GenUserIndex();
  std::shared_ptr<client> getUser(std::int32_t userIndex) const;
  std::shared_ptr<user::UserInfo> getUserInfo(std::int32_t userIndex) const;
  // The first client whose record holds `userId`.
  std::shared_ptr<client> getUserByUserID(std::int64_t userId) const;
  // The same among logged-in clients only: a record still in its login may
  // lack its partner account.
  std::shared_ptr<client> getLoginedUserByUserID(std::int64_t userId) const;
  // Registers the client, then tells the sink.
  void addUser(std::int32_t userIndex, std::shared_ptr<client> c);
  void removeUser(std::int32_t userIndex);
  // Waits until the client of `userIndex` is no longer in the registry;
  // false when `limit` passed first. Blocks: never on a network thread.
  bool waitUserGone(std::int32_t userIndex, std::chrono::milliseconds limit);
  // One user id, one client. Under the login lock and the registry's write
  // lock `commit` (the client's last check, its logged-in mark and its
  // answer; it must not wait on anything) runs and, when it holds, every
  // other logged-in client of `userId` is marked logged out in the same
  // step; then, outside the locks, each of those hears "logout" and leaves
  // the registry, and the sink hears that `userIndex` logged in. A client
  // whose login has not committed holds no user yet. False (nothing done)
  // when commit refused or userId <= 0.
  bool userLogined(std::int32_t userIndex, std::int64_t userId, const std::function<bool()>& commit);
  // One envelope, serialised once, to every logged-in client. The client of
  // `subject` (a user index; the user the news is about) gets it at once;
  // the others may get it a little later, together with more.
  void broadcastData(const std::string& msg, const std::string& data, std::int32_t subject = -1);
  bool kickUser(std::int32_t userIndex);
  // Drops the first client of `userId` from the registry without closing it.
  void silentRemoveUser(std::int64_t userId);
  void refreshGold(std::int32_t userIndex);
  int userCount() const;

  GateSink& sink() const { return *sink_; }
  const GateSettings& settings() const { return settings_; }
  const GateThreads& threads() const { return threads_; }
  // Runs `fn` on the tasks pool after `delay`.
  void later(std::chrono::milliseconds delay, std::function<void()> fn);

  // The partner account of the user's last login through this gate (0: none
  // or not a partner login); a money write that finds no stored binding
  // for a partner login says so.
  void notePartnerLogin(std::int64_t userId, std::int64_t vrqUid);
  std::int64_t lastPartnerLogin(std::int64_t userId) const;

  // Starts the WebSocket server with the sink's settings; `self` is what
  // the connection factory gives each client. On failure no server is kept.
  utils::Status startServer(const std::shared_ptr<Gate>& self);
  void stopServer();
  int port() const;

 private:
  // Wakes the waiters of waitUserGone after clients left the registry.
  void noteLeave();

  const std::shared_ptr<GateSink> sink_;
  const GateSettings settings_;
  const GateThreads threads_;

  mutable std::shared_mutex userList_lock;                 // guards userlist
  std::map<std::int32_t, std::shared_ptr<client>> userlist;
  std::mutex leaveMu;                                      // pairs with leaveCv
  std::condition_variable leaveCv;                         // woken whenever clients leave userlist
  std::mutex loginLock;                                    // one login commit at a time
  std::mutex lockIndex;                                    // guards userIndex
  std::int32_t userIndex = 0;                              // last index handed out
  std::unique_ptr<network::WSServer> wsServer;
  mutable std::mutex partnerLoginsLock;                    // guards partnerLogins
  std::map<std::int64_t, std::int64_t> partnerLogins;      // user id -> partner id, partner logins only
};

// Builds the registry, starts the WebSocket server on the sink's port and,
// unless the settings say otherwise, the monitor on that port + 100.
// Returns once both listen. Called once by the frame start. When the
// WebSocket server cannot start, gives its failure and no gate remains.
utils::Status Run(std::shared_ptr<GateSink> sink, const std::string& logPath, GateSettings settings,
                  GateThreads threads);
// Stops the WebSocket server and forgets the gate (tests and tools; the
// server itself never stops its gate).
void Stop();
// The gate made by Run; null before.
std::shared_ptr<Gate> Instance();
// The port the WebSocket server listens on.
int Port();

std::shared_ptr<user::UserInfo> GetUserInfo(std::int32_t userIndex);
std::shared_ptr<user::UserInfo> GetUserByUserId(std::int64_t userId);
void BroadcastData(const std::string& msg, const std::string& data, std::int32_t subject = -1);
bool KickUser(std::int32_t userIndex);
// Gate::waitUserGone of the gate; true at once before Run.
bool WaitUserGone(std::int32_t userIndex, std::chrono::milliseconds limit);
void SilentRemoveUser(std::int64_t userId);
void RefreshGold(std::int32_t userIndex);
// Clients in the registry, robots and connection-less clients included.
int GetUserCount();
// Registers a client of the gate that has no connection (the robot manager
// makes robots this way, then calls its Login).
std::shared_ptr<client> NewConnectionlessClient(bool isRobot);

// The handler of the platform channel's payloads ("RefreshGold",
// "RefreshChip", "RefreshRedisConfig").
void RecvChannelData(const std::string& data);

// Logs `userId` in without a connection and gives the new client's record
// (holding the user id even when the profile read failed); none before Run.
std::shared_ptr<user::UserInfo> LoginAUser(std::int64_t userId);

// One envelope to the client of `userIndex`. None there: the sink hears of
// the user's exit and the result is false.
bool SendMessage(std::int32_t userIndex, const std::string& msg, const std::string& data);
// The same with the envelope already written (message::Marshal's bytes).
bool SendFrame(std::int32_t userIndex, const std::string& msg, std::string frame);

using MoneyResult = transaction::MoneyWriteResult;

// A table's money write of `userId`: writes the database (a robot's balance
// only in memory, never below 0), then, only when the write gave a row,
// tells the partner wallet of a partner account; keeps the balances and
// tells every logged-in client. A non-zero return code is logged at error
// level.
MoneyResult WriteUserMoney(std::int64_t userId, std::int64_t amount, std::int64_t tax, std::int64_t status,
                           std::int64_t scoreType, const std::string& sourceName, bool isChip);
// The gold write that may move less than asked; gives the amount moved.
std::int64_t WriteUserMoneyWithModifyAmount(std::int64_t userId, std::int64_t amount, std::int64_t tax,
                                            std::int64_t status, std::int64_t scoreType,
                                            const std::string& sourceName, bool isChip);

// The Data of "Frame_UserScoreChange": {"UserId","Gold","Chip","VrqGold"}.
std::string ScoreChangeText(std::int64_t userId, std::int64_t gold, std::int64_t chip, std::int64_t vrqGold);

// Redis keys of the login token and of the partner account bound to it.
std::string SectionKey(std::int64_t userId);
std::string SectionVrqKey(std::int64_t userId);
constexpr int EXPIRE_TIME = 1800;
// Redis key of the partner account of the user's last login, kept well past
// the token (a user's partner id is no secret) and renewed at every login.
std::string PartnerBindingKey(std::int64_t userId);
constexpr int PARTNER_BINDING_EXPIRE_TIME = 90 * 24 * 3600;

}  // namespace baloot::insecureframe::gate
