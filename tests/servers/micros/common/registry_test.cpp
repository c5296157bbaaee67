#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "devplatform/consul/consul.h"
#include "servers/micros/common/discovery.h"
#include "servers/micros/common/server.h"
#include "servers/micros/common/settings.h"
#include "support.h"

namespace baloot::micros::common {
namespace {

TEST(Registry, RatesAreSetInTheQueryText) {
  struct Case {
    std::string meta;
    double calls, conns;
    std::string want;
  };
  const Case cases[] = {
      {"", 0, 0, "calls=0.00&connections=0.00"},
      {"", 12.345, 0.5, "calls=12.35&connections=0.50"},
      {"group=a b&calls=9&connections=1", 1, 2, "calls=1.00&connections=2.00&group=a+b"},
      {"z=%2F&a=1&a=2", 0.004, 0, "a=1&a=2&calls=0.00&connections=0.00&z=%2F"},
  };
  for (const auto& c : cases) EXPECT_EQ(SetRates(c.meta, c.calls, c.conns), c.want) << c.meta;
}

TEST(Registry, OnlyDirectChildrenOfTheServiceFolderAreServers) {
  const std::string prefix = "zelkor/db/";
  std::vector<std::string> keys = {
      "zelkor/db",                       // the folder entry
      "zelkor/db/",                      // a folder marker
      "zelkor/db/tcp@10.0.0.1:6001",     // a server
      "zelkor/db/sub/tcp@10.0.0.2:6002",  // deeper: not a server of db
      "zelkor/dbx/tcp@10.0.0.3:6003",    // another service
      "zelkor/db/udp@10.0.0.4:6004",     // not TCP
      "zelkor/db/tcp@10.0.0.5:6005",
  };
  EXPECT_EQ(Discovery::ServersIn(prefix, keys), (std::vector<std::string>{"10.0.0.1:6001", "10.0.0.5:6005"}));
}

TEST(Registry, ServiceAddressUsesTheLocalAddress) {
  EXPECT_EQ(getServiceAddress(6123), "tcp@" + GetLocalIp() + ":6123");
}

// A registry that stalls must not hold up the registry object: its writes
// run with no lock held, so Stop (which takes the object's lock) returns
// while a write waits for its answer. The stand-in keeps its requests
// unanswered meanwhile.
class StalledRegistry : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(consul.Start()); }
  void TearDown() override {
    consul.SetHold(false);
    if (reg) reg->Stop();
  }

  void start(std::chrono::milliseconds refresh) {
    const auto interval = RegistryUpdateInterval();
    SetRegistryUpdateInterval(refresh);
    reg = Registry::Create(consul.address(), "tcp@10.0.0.1:6001", RpcServer::Create());
    std::string err;
    ASSERT_TRUE(reg->Start(err)) << err;
    SetRegistryUpdateInterval(interval);
  }

  // True when Stop returns while the registry keeps the write unanswered
  // (bounded, so that a held lock shows as a failure, not a hang).
  bool stopReturnsWhileHeld() {
    auto stop = std::async(std::launch::async, [r = reg] { r->Stop(); });
    bool returned = stop.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    consul.SetHold(false);
    return returned;
  }

  devplatform::ConsulStandIn consul;
  std::shared_ptr<Registry> reg;
};

TEST_F(StalledRegistry, ARegistrationWaitingForTheRegistryHoldsNoLock) {
  start(std::chrono::seconds(10));
  consul.SetHold(true);
  auto registering = std::async(std::launch::async, [this] {
    std::string err;
    return reg->Register("svc_a", "", err);
  });
  ASSERT_TRUE(testsupport::Eventually([&] { return consul.IsHeld("/v1/kv/zelkor/svc_a"); }));
  EXPECT_TRUE(stopReturnsWhileHeld());
  // The registration itself goes on once the registry answers.
  EXPECT_TRUE(registering.get());
  EXPECT_TRUE(consul.Get("zelkor/svc_a/tcp@10.0.0.1:6001").has_value());
}

TEST_F(StalledRegistry, ARefreshWaitingForTheRegistryHoldsNoLock) {
  start(std::chrono::milliseconds(20));
  std::string err;
  ASSERT_TRUE(reg->Register("svc_a", "", err)) << err;
  consul.SetHold(true);
  // Whichever step of a refresh the hold caught: only the refresh asks now.
  ASSERT_TRUE(testsupport::Eventually([&] { return consul.IsHeld("/v1/"); }));
  EXPECT_TRUE(stopReturnsWhileHeld());
}

}  // namespace
}  // namespace baloot::micros::common
