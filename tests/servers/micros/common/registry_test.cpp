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

// A registry that stalls must not hold up the registry object: what a call
// needs is copied under the object's lock and the registry is asked after
// letting go of it. The stand-in keeps its requests unanswered meanwhile.
class StalledRegistry : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(consul.Start());
    reg = Registry::Create(consul.address(), "tcp@10.0.0.1:6001", RpcServer::Create());
    std::string err;
    ASSERT_TRUE(reg->Start(err)) << err;
  }
  void TearDown() override {
    consul.SetHold(false);
    if (reg) reg->Stop();
  }

  std::future<bool> registerAsync(const std::string& name) {
    return std::async(std::launch::async, [this, name] {
      std::string err;
      return reg->Register(name, "", err);
    });
  }

  devplatform::ConsulStandIn consul;
  std::shared_ptr<Registry> reg;
};

TEST_F(StalledRegistry, ARegistrationWaitingForTheRegistryHoldsNoLock) {
  consul.SetHold(true);
  auto first = registerAsync("svc_a");
  ASSERT_TRUE(testsupport::Eventually([&] { return consul.IsHeld("/v1/kv/zelkor/svc_a"); }));
  // With the lock held across the first call, the second would wait for it
  // and never reach the registry.
  auto second = registerAsync("svc_b");
  EXPECT_TRUE(testsupport::Eventually([&] { return consul.IsHeld("/v1/kv/zelkor/svc_b"); }));
  consul.SetHold(false);
  EXPECT_TRUE(first.get());
  EXPECT_TRUE(second.get());
  EXPECT_TRUE(consul.Get("zelkor/svc_a/tcp@10.0.0.1:6001").has_value());
  EXPECT_TRUE(consul.Get("zelkor/svc_b/tcp@10.0.0.1:6001").has_value());
}

TEST_F(StalledRegistry, ARefreshWaitingForTheRegistryHoldsNoLock) {
  const auto interval = RegistryUpdateInterval();
  SetRegistryUpdateInterval(std::chrono::milliseconds(20));
  reg->Stop();
  reg = Registry::Create(consul.address(), "tcp@10.0.0.1:6001", RpcServer::Create());
  std::string err;
  ASSERT_TRUE(reg->Start(err)) << err;
  SetRegistryUpdateInterval(interval);
  ASSERT_TRUE(reg->Register("svc_a", "", err)) << err;

  consul.SetHold(true);
  ASSERT_TRUE(testsupport::Eventually([&] { return consul.IsHeld("/v1/kv/zelkor/svc_a/tcp@10.0.0.1:6001"); }));
  auto other = registerAsync("svc_b");
  EXPECT_TRUE(testsupport::Eventually([&] { return consul.IsHeld("/v1/kv/zelkor/svc_b"); }));
  consul.SetHold(false);
  EXPECT_TRUE(other.get());
  // Stopped while a refresh may be under way: no refresh starts after it.
  reg->Stop();
  reg.reset();
}

}  // namespace
}  // namespace baloot::micros::common
