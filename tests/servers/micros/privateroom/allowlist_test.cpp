// The private-room service's callers as the real transport sees them: the
// addresses the registry lists for "privateroom", followed as they change.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "devplatform/consul/consul.h"
#include "servers/micros/common/settings.h"
#include "servers/micros/privateroom/config/config.h"
#include "servers/micros/privateroom/game/client/records.h"
#include "servers/micros/privateroom/game/server/server.h"
#include "servers/micros/transport_hook.h"
#include "support.h"

namespace baloot::micros::privateroom::game::server {
namespace {

using namespace std::chrono_literals;

// Sink for tests that care about who may call, not about what is passed on. Dismissals are counted
// because OnRoomDismissed is the method both tests call; the other overrides return empty answers
// to complete the interface.
class CountingSink : public IPrivateRoomSink {
 public:
  std::int64_t CreatePrivateRoom(std::int64_t, const std::string&, std::int64_t, std::int64_t, std::int64_t) override {
    return 0;
  }
  void ForceEnterUser(std::int64_t, std::int64_t, std::int64_t) override {}
  void OnRoomDismissed(std::int64_t) override { ++dismissed; }
  void OnRoomStatusChanged(std::int64_t, std::int64_t, std::int64_t) override {}
  std::string SetExtraParam(std::int64_t, std::int64_t, std::int64_t, const std::string&) override { return ""; }
  std::atomic<int> dismissed{0};
};

using testsupport::Eventually;

// Follows one registry entry through a move. Peers connect from port 40001 while the entry says
// 8972, so it is the host that decides and not the port.
TEST(PrivateRoomCallers, AreTheAddressesTheRegistryListsForThePrivateRoomService) {
  devplatform::ConsulStandIn consul;
  ASSERT_TRUE(consul.Start());
  common::SetRegistryAddress(consul.address());
  common::SetWatchWait(200ms);
  // Empty settings name no extra peers, which leaves the registry and loopback as the grounds for
  // being let in.
  config::SetSettings({});
  consul.Put("zelkor/privateroom/tcp@10.0.0.7:8972", "");

  auto sink = std::make_shared<CountingSink>();
  auto dismiss = Methods(sink)["OnRoomDismissed"];
  const std::string payload = common::EncodeRecord(client::Request_StatusChanged{100007, 0, 0});
  auto callFrom = [&](const std::string& peer) { return dismiss(payload, nullptr, peer); };

  EXPECT_EQ(CurrentTransport().ServiceAddresses("privateroom"), std::vector<std::string>{"10.0.0.7:8972"});
  EXPECT_EQ(callFrom("10.0.0.7:40001"), "");
  EXPECT_EQ(callFrom("10.0.0.8:40001"), "not allowed");
  EXPECT_EQ(callFrom("127.0.0.1:40001"), "");
  EXPECT_EQ(sink->dismissed.load(), 2);

  // The service moved: the old address loses its right, the new one gains it.
  consul.Put("zelkor/privateroom/tcp@10.0.0.8:8972", "");
  consul.Delete("zelkor/privateroom/tcp@10.0.0.7:8972");
  // The put and the delete are separate changes that the transport learns of later, so the test
  // polls. Both addresses may be listed in between, hence the wait for exactly one entry; the size
  // is tested before the element is read.
  EXPECT_TRUE(Eventually([&] { return CurrentTransport().ServiceAddresses("privateroom").size() == 1 &&
                                      CurrentTransport().ServiceAddresses("privateroom")[0] == "10.0.0.8:8972"; }));
  EXPECT_EQ(callFrom("10.0.0.8:40001"), "");
  EXPECT_EQ(callFrom("10.0.0.7:40001"), "not allowed");
  EXPECT_EQ(sink->dismissed.load(), 3);
}

TEST(PrivateRoomCallers, AnUnreachableRegistryLeavesLoopbackAndConfiguredPeers) {
  common::SetRegistryAddress("127.0.0.1:1");  // nothing listens there
  config::Settings s;
  s.PrivateRoomPeers = {"10.0.0.9"};
  config::SetSettings(s);
  auto dismiss = Methods(std::make_shared<CountingSink>())["OnRoomDismissed"];
  const std::string payload = common::EncodeRecord(client::Request_StatusChanged{100007, 0, 0});
  EXPECT_EQ(dismiss(payload, nullptr, "10.0.0.9:1"), "");
  EXPECT_EQ(dismiss(payload, nullptr, "127.0.0.1:1"), "");
  EXPECT_EQ(dismiss(payload, nullptr, "10.0.0.7:1"), "not allowed");
  config::SetSettings({});
}

}  // namespace
}  // namespace baloot::micros::privateroom::game::server
