#include "devplatform/host/host.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "devplatform/consul/consul.h"
#include "servers/micros/common/rpc.h"
#include "servers/micros/common/settings.h"
#include "support.h"

namespace baloot::devplatform {
namespace {

namespace mc = micros::common;
using namespace std::chrono_literals;

struct Sum {
  std::int64_t A = 0;
  std::int64_t B = 0;
  template <class V>
  void Fields(V& v) {
    v("A", A);
    v("B", B);
  }
};

struct Total {
  std::int64_t Total = 0;
  std::string From;
  template <class V>
  void Fields(V& v) {
    v("Total", Total);
    v("From", From);
  }
};

using testsupport::Eventually;

class HostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The update interval is half the entry lifetime, so a live host renews in time while a
    // stopped one vanishes quickly. Both are set before a test creates its host.
    mc::SetRegistryUpdateInterval(50ms);
    mc::SetRegistryEntryTtl(100ms);
    ASSERT_TRUE(consul.Start());
  }
  ConsulStandIn consul;
};

TEST_F(HostTest, TypedServiceIsRegisteredAndCalledThroughThePool) {
  Host host(consul.address());
  ASSERT_TRUE(host.Start());
  ASSERT_TRUE(host.Register("adder", {{"Add", TypedHandler<Sum, Total>([](const Sum& in, Total& out, const std::string& peer) {
                                         out.Total = in.A + in.B;
                                         // The peer comes as host:port and the client's port
                                         // varies, so the part before the colon is kept for
                                         // comparison.
                                         out.From = peer.substr(0, peer.find(':'));
                                         return std::string();
                                       })}}));
  std::string key = "zelkor/adder/tcp@127.0.0.1:" + std::to_string(host.port());
  EXPECT_TRUE(consul.Get(key).has_value());
  EXPECT_EQ(consul.Get("zelkor/adder"), std::optional<std::string>("adder"));

  auto client = mc::GetClientPool()->GetClient("adder", consul.address());
  Total out;
  EXPECT_EQ(mc::CallRecord(*client, "Add", Sum{2, 40}, &out), "");
  EXPECT_EQ(out.Total, 42);
  EXPECT_EQ(out.From, "127.0.0.1");
  // Undecodable input is answered by the typed wrapper itself, without running the lambda.
  EXPECT_EQ(client->Call("Add", "\xc1", nullptr), "stand-in: cannot decode request");

  host.Stop();
  // Polls, because the entry may outlive Stop for a moment.
  EXPECT_TRUE(Eventually([&] { return !consul.Get(key).has_value(); }));
}

TEST_F(HostTest, ServicesAddedBeforeStartAreRegisteredAtStart) {
  Host host(consul.address());
  // Accepted even with no methods, but nothing is published until Start.
  ASSERT_TRUE(host.Register("early", {}));
  EXPECT_TRUE(consul.Keys("zelkor/early/").empty());
  ASSERT_TRUE(host.Start());
  EXPECT_EQ(consul.Keys("zelkor/early/").size(), 1u);
}

TEST_F(HostTest, StartFailsWhenTheRegistryIsUnreachable) {
  // The address still names the port that was in use, where nothing listens any more. Register
  // succeeds all the same; the failure shows at Start.
  consul.Stop();
  Host host(consul.address());
  ASSERT_TRUE(host.Register("lost", {}));
  EXPECT_FALSE(host.Start());
}

}  // namespace
}  // namespace baloot::devplatform
