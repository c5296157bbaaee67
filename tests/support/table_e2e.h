// One table behind the real gate: WebSocket players, a real redis-server,
// the database and service stand-ins (the gate tests' fixture), a small
// gate sink that hands each client's messages to the table as the frame
// would, and a fake frame host that keeps offline records.
#pragma once

#include <optional>

#include "gate_fixture.h"
#include "frame_fakes.h"
#include "servers/insecureframe/frame/table.h"
#include "servers/insecureframe/gate/gate.h"

namespace baloot::insecureframe::frame::test {

using gate::test::Player;
using testsupport::FakeGameSink;
using testsupport::FakeTableHost;
using testsupport::RecordingTableSink;

// Forwards a logged-in client's messages to one table: a few frame
// commands, everything else as a table message. A seated player whose
// connection ends during a game is kept offline; his next login returns him.
class TableGateSink : public gate::test::FakeSink {
 public:
  std::shared_ptr<ThreadsafeTable> table;
  std::shared_ptr<FakeTableHost> host;

  bool OnGameMessage(std::int32_t userIndex, std::int64_t userID, const std::string& msg,
                     const std::string& data) override;
  void OnUserExit(std::int32_t userIndex) override;
  void OnUserLogined(std::int32_t userIndex) override;

  std::mutex offlineMu;
  std::map<std::int64_t, std::int32_t> offlineByUserId;  // user id -> old user index
};

class TableE2E : public gate::test::GateTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Logs a player in by password and drains what the login sent.
  std::unique_ptr<Player> login(std::int64_t userId);
  // Sends and waits for the table to have handled everything before.
  void settle();
  // The messages `p` received up to now, named `name`, in order.
  static std::vector<message::BaseMsg> named(const std::vector<message::BaseMsg>& all, const std::string& name);

  std::optional<utils::Pool> tables;
  std::shared_ptr<FakeGameSink> game = std::make_shared<FakeGameSink>();
  std::shared_ptr<FakeTableHost> host = std::make_shared<FakeTableHost>(game);
  std::shared_ptr<TableGateSink> tsink = std::make_shared<TableGateSink>();
  std::shared_ptr<ThreadsafeTable> table;
  std::shared_ptr<RecordingTableSink> logic;
};

}  // namespace baloot::insecureframe::frame::test
