// The gate against real parts: a real redis-server, the database stand-in
// through the dbengine client's pool seam, the other platform services
// in-process, the wallet stand-in over HTTP, and WebSocket clients over
// loopback. The sink is a recording fake.
#pragma once

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "devplatform/services/standins.h"
#include "devplatform/services/transport.h"
#include "devplatform/wallet/wallet.h"
#include "utils/netcontext.h"
#include "utils/pool.h"
#include "servers/insecureframe/gate/gate.h"
#include "servers/insecureframe/message/basemsg.h"
#include "logcapture.h"
#include "support.h"
#include "ws_client.h"
// The log capture and the database stand-in of the transaction tests.
#include "background_writes.h"
#include "db_fixture.h"

namespace baloot::insecureframe::gate::test {

inline constexpr const char* kSignKey = "0123456789abcdefghijklmnopqr";  // 28 characters

using testsupport::LogCapture;

// The frame's side, recorded.
class FakeSink : public GateSink {
 public:
  std::string GetCertFile() override { return ""; }
  int GetChipRoom() override { return chipRoom ? 1 : 0; }
  int GetGameID() override { return 37; }
  std::string GetGameName() override { return "baloot"; }
  std::string GetKeyFile() override { return ""; }
  int GetRobotCount() override { return 0; }
  std::pair<std::int64_t, std::int64_t> GetRobotGoldLimit() override { return {0, 0}; }
  int GetRobotOnlineSec() override { return 0; }
  std::string GetRoomName() override { return "BalootTest"; }
  int GetServerPort() override { return port; }
  int GetVersionID() override { return 1; }
  bool IsChipRoom() override { return chipRoom; }
  bool IsLadderRoom() override { return false; }
  bool IsPrivateRoom() override { return false; }
  bool OnGameMessage(std::int32_t userIndex, std::int64_t userID, const std::string& msg,
                     const std::string& data) override;
  AtOnce OnGameMessageAtOnce(std::int32_t userIndex, std::int64_t userID, const std::string& msg,
                             const std::string& data) override;
  void OnPlatformConfig(const std::string& key) override;
  void OnUserEnter(std::int32_t userIndex) override;
  void OnUserExit(std::int32_t userIndex) override;
  void OnUserLogined(std::int32_t userIndex) override;

  struct GameMessage {
    std::int32_t userIndex;
    std::int64_t userID;
    std::string msg;
    std::string data;
  };
  // Waits (bounded) until `pred` holds under the lock.
  template <class P>
  bool WaitFor(P pred) {
    std::unique_lock<std::mutex> lk(mu);
    return cv.wait_for(lk, std::chrono::seconds(10), pred);
  }
  int Count(const std::vector<std::int32_t>& v, std::int32_t idx) {
    std::lock_guard<std::mutex> lk(mu);
    return static_cast<int>(std::count(v.begin(), v.end(), idx));
  }

  int port = 0;
  bool chipRoom = false;
  // Runs on the client's loop for each game message, after it was recorded.
  std::function<void(const GameMessage&)> onMessage;
  // Chooses what the network thread does with a message (unset: every
  // message to the client's loop); those taken there are recorded in
  // `atOnce` with whether a network thread took them.
  std::function<AtOnce(const GameMessage&)> chooseAtOnce;
  std::vector<std::pair<GameMessage, bool>> atOnce;
  std::mutex mu;
  std::condition_variable cv;
  std::vector<GameMessage> messages;
  std::vector<std::string> configs;
  std::vector<std::int32_t> entered, exited, logined;
};

// One player's WebSocket connection.
class Player {
 public:
  explicit Player(int port);
  bool connected() const { return ok_; }
  void Send(const std::string& msg, const std::string& data);
  void SendRaw(const std::string& frame);
  // The next message; none when the connection ended.
  std::optional<message::BaseMsg> Next();
  // Skips messages until one named `name`; none when the connection ended.
  std::optional<message::BaseMsg> Until(const std::string& name);
  // Sends a ping and reads up to its echo: every message queued before the
  // ping is returned, in order.
  std::vector<message::BaseMsg> Drain();
  // True when the server ends the connection (no more messages).
  bool Ends();
  network::testing::ClientMsg Raw() { return ws_.Read(); }

 private:
  network::testing::WsClient ws_;
  bool ok_ = false;
  int pings_ = 0;
};

// A door a thread waits at until the test opens it (bounded, so that a
// fault shows as a failed expectation rather than a hang).
class Latch {
 public:
  // Marks the arrival, then waits for Open.
  void Wait();
  // True once a thread arrived.
  bool Arrived();
  void Open();
  // True once a waiter went on (opened or timed out).
  bool Passed();

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool arrived_ = false, open_ = false, passed_ = false;
};

class GateTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // Starts the gate; `configure` may change the settings first.
  void start(const std::function<void(GateSettings&)>& configure = {});

  // Logs a player in by password and gives the reply's JSON.
  nlohmann::json passwordLogin(Player& p, std::int64_t userId, const std::string& password = "demo");
  nlohmann::json deviceLogin(Player& p, const std::string& imei, std::int64_t vrqUid,
                             const nlohmann::json& extra = nlohmann::json::object());
  // Runs `before` ahead of every database batch that names `proc`; a
  // non-empty result fails the batch with that error. An empty `proc` puts
  // the plain stand-in back.
  void interceptProcedure(const std::string& proc, std::function<std::string()> before);
  // The same for batches naming any of `procs`.
  void interceptProcedures(const std::vector<std::string>& procs, std::function<std::string()> before);
  // Batches naming `proc` wait at the latch given (only the first of them
  // when `firstOnly`).
  std::shared_ptr<Latch> holdProcedure(const std::string& proc, bool firstOnly = false);
  // The first `count` batches naming any of `procs` wait, each at a latch of
  // its own in the order they arrive (later ones pass): several platform
  // calls held at once and let go in any order.
  std::vector<std::shared_ptr<Latch>> holdCalls(const std::vector<std::string>& procs, int count);
  // A cell of the database stand-in.
  std::string query(const std::string& sql) const;

  static testsupport::RedisServer& redisServer();

  LogCapture logs;
  transaction::test::StandIn db;
  devplatform::services::InProcessTransport transport;
  devplatform::services::StandIns standins;
  std::optional<devplatform::services::ScopedTransport> scoped;
  devplatform::wallet::WalletStandIn wallet{kSignKey};
  utils::NetContext net{2};
  std::optional<utils::Pool> clients;
  std::optional<utils::Pool> tasks;
  std::optional<testsupport::BackgroundWrites> writes;
  std::shared_ptr<FakeSink> sink = std::make_shared<FakeSink>();
  int port = 0;
};

}  // namespace baloot::insecureframe::gate::test
