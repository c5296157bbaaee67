// One client of the gate: a WebSocket connection's message loop and logins,
// or a connection-less client (a robot, or a user logged in by the server).
//
// A connection's messages are read one at a time and handled on a strand of
// the clients pool, in order; the reader asks for the next frame at once
// only when the loop has nothing else of the client, else once the loop took
// the previous one: at most two wait for the loop, and the network threads
// never wait on a handler. A "ping" that finds nothing of its client queued or in hand is
// answered on the network thread that read it (its echo only queues a
// write), so replies keep the order of the messages. A client without a
// connection is driven by its owner's calls.
//
// Thread-safety: every public method may be called from any thread but the
// network threads (logins and Destroy call platform services). The
// connection, the destroyed mark, the logged-in mark and the idle clock are
// atomic or guarded by conn_mu_; the user record has its own lock.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "utils/periodic.h"
#include "utils/pool.h"
#include "network/ws_server.h"
#include "servers/insecureframe/message/basemsg.h"
#include "servers/user/userinfo.h"

namespace baloot::insecureframe::gate {

class Gate;

class client : public network::Agent, public std::enable_shared_from_this<client> {
 public:
  // Prefer NewClient.
  client(std::int32_t userIndex, std::shared_ptr<network::WSConn> conn, std::shared_ptr<Gate> gate, bool isRobot);
  ~client() override;

  // Registers the client and, with a connection, starts its loop; returns at
  // once. `done` (may be empty) is called once when the loop has ended.
  void Run(std::function<void()> done) override;
  // The connection was closed after the loop ended: runs Destroy.
  void OnClose() override;

  // Queues one envelope on the connection. True also when nothing is sent
  // (robot, no connection, destroyed); a refused write is logged only.
  bool WriteMsg(const message::BaseMsg& msg);
  // The same for an envelope already turned into JSON.
  bool WriteText(const std::string& cmdName, std::string json);
  // The same for an envelope that many clients are sent (a broadcast): the
  // connection queues the one buffer, never a copy. With `now` (news about
  // this client's own user) it never waits for company.
  bool WriteShared(const std::shared_ptr<const std::string>& json, bool now = false);
  // Graceful close of the connection; without one, Destroy at once.
  void Close();
  // Tells the frame, starts the leave records of a completed login, closes
  // the socket and leaves the registry after the leave delay. Runs once.
  void Destroy();
  // "127.0.0.1" for a robot or a client without a connection, else the
  // connection's IP.
  std::string IP() const;

  std::int32_t UserIndex() const { return userIndex_; }
  const std::shared_ptr<user::UserInfo>& UserInfo() const { return userInfo_; }
  bool IsRobot() const { return isRobot_; }
  // True from a successful login until a newer login elsewhere logs it out.
  bool IsLogined() const { return logined_.load(); }
  // Messages read and handed to the loop that it has not finished yet.
  int QueuedMessages() const { return queued_.load(); }

  // The password login; the robot manager calls it with a request of its own.
  void Login(const std::string& msg, const std::string& data);
  // The server's login of a connection-less client by user id.
  void forceLogin(std::int64_t userId);
  // Reloads gold and chip from the database and tells every logged-in client.
  void refreshGold();
  // True when `token` is the stored login token of the user; renews it.
  bool checkSection(std::int64_t userID, const std::string& token);
  // The first step of being logged out by a newer login (called under the
  // gate's login lock): no longer logged in, and never again; false when
  // already marked.
  bool markLoggedOut();
  // The rest: the sink hears of the exit, the record is cleared and the
  // peer hears why.
  void logout();

 private:
  void readNext(const std::shared_ptr<network::WSConn>& conn);
  void handleMsg(const message::BaseMsg& m);
  // True when the sink took the message on this (network) thread.
  bool handOverAtOnce(const message::BaseMsg& m);
  bool checkPing();
  // Answers a "ping" on `conn` with `frame`, its echo; never waits on the
  // network.
  void echoPing(network::WSConn& conn, std::string frame);
  // Ends the client's context once: stops the loop and the checker.
  void onMainExit(const std::string& reason);
  std::shared_ptr<network::WSConn> connection() const;
  // The connection that writes go to; none for a robot, a client without
  // one, or a destroyed client (it sends nothing).
  std::shared_ptr<network::WSConn> writable() const;
  // Logs a write the connection refused.
  static void noteRefusal(const std::string& err);

  void loginByIMei(const std::string& msg, const std::string& data);
  void loginByToken(const std::string& msg, const std::string& data);
  void doLoginByToken(std::int64_t userId, const std::string& token, const std::string& msg, std::int64_t partnerId,
                      std::int64_t versionCode, const user::VrqAccount& vrq);
  std::string genSection(std::int64_t vrqUid);
  // `userId` is the user the flow logged in; the login fails when a newer
  // login has taken the record meanwhile.
  void onLoginSuccess(std::int64_t userId, const std::string& msg, std::int64_t code, std::int64_t isGuest,
                      std::int64_t chipSend, bool isRegister);
  // `logText` replaces the reason in the log line when the reason carries
  // client text that must stay out of logs.
  void onLoginFailed(const std::string& reason, const std::string& logText = "");
  bool bindAgent(std::int64_t userId, std::int64_t higherUserId, const std::string& ipAddress);
  void setLoginTime();

  const std::int32_t userIndex_;
  const bool isRobot_;
  const std::string ip_;  // fixed at creation
  const std::shared_ptr<Gate> gate_;
  const std::shared_ptr<user::UserInfo> userInfo_;
  utils::Strand strand_;  // the message loop
  // The online and offline game-status writes of this client, in the order
  // they were made: a quick leave must not be overtaken by the login's write.
  utils::Strand statusWrites_;

  mutable std::mutex conn_mu_;                // guards conn_, endReason_, ticker_, done_
  std::shared_ptr<network::WSConn> conn_;     // none once destroyed
  std::string endReason_;
  std::shared_ptr<utils::Periodic> ticker_;
  std::function<void()> done_;

  std::atomic<bool> ended_{false};      // the context ended
  std::atomic<int> queued_{0};          // messages posted to strand_ and not yet handled
  std::atomic<bool> destroyed_{false};
  std::atomic<bool> logined_{false};
  std::atomic<bool> loggedOut_{false};  // by a newer login; no login after it
  std::atomic<std::int64_t> lastPing_{0};      // steady clock, ns
  std::atomic<std::int64_t> loginTimeMs_{0};   // Log_login_time, Unix ms
  std::atomic<std::int64_t> loginGold_{0};
  int wakes_ = 0;  // checker wakes; only the checker touches it
};

// A client with a cleared record (a robot's marked as robot, any other's with
// the client's IP).
std::shared_ptr<client> NewClient(std::int32_t userIndex, std::shared_ptr<network::WSConn> conn,
                                  std::shared_ptr<Gate> gate, bool isRobot);

}  // namespace baloot::insecureframe::gate
