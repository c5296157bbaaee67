// The frame end to end: the real frame start (gate, WebSocket server, Redis
// pool and channel, robot manager) against a real redis-server, the
// database stand-in, the platform stand-ins and the wallet stand-in, with
// the recording test game. Periods are short and the frame's clock is moved
// by hand.
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include "gate_fixture.h"
#include "frame_fakes.h"
#include "frame_peer.h"
#include "servers/insecureframe/frame/frame.h"
#include "servers/insecureframe/frame/table.h"
#include "wait.h"

namespace baloot::insecureframe::frame::test {

using gate::test::Player;
using testsupport::Eventually;

class FrameTest : public gate::test::GateTest {
 protected:
  void SetUp() override;
  void TearDown() override;
  // Starts the frame; `configure` may change the settings first.
  void startFrame(const std::function<void(FrameSettings&)>& configure = {});
  // The settings startFrame starts with.
  FrameSettings frameSettings();

  // A connected, logged-in demo player (1001..1004), with the login's
  // messages read.
  std::unique_ptr<Player> login(std::int64_t userId);
  // The next message named `name` whose JSON body satisfies `pred`.
  // Keys keep the order they came in.
  nlohmann::ordered_json until(Player& p, const std::string& name,
                               const std::function<bool(const nlohmann::ordered_json&)>& pred = {});
  // The status change of `userId` to `newStatus` as `p` receives it.
  nlohmann::ordered_json statusChange(Player& p, std::int64_t userId, int newStatus);

  std::shared_ptr<user::UserInfo> userOf(std::int64_t userId) { return gate::GetUserByUserId(userId); }
  // The registered table with that id, or none.
  TablePtr table(int tableId);
  // The key's remaining life in seconds (-2 missing, -1 no expiry).
  long long ttl(const std::string& key);

  std::shared_ptr<testsupport::TestGame> game = std::make_shared<testsupport::TestGame>();
  std::shared_ptr<GameFrame> frame;
  std::optional<utils::Pool> tablesPool;
  std::atomic<std::int64_t> clock{1'700'000'000};
};

}  // namespace baloot::insecureframe::frame::test
