#include <gtest/gtest.h>

#include "servers/micros/common/discovery.h"
#include "servers/micros/common/server.h"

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

}  // namespace
}  // namespace baloot::micros::common
