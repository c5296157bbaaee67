// Every blocking entry point checks that it is not on a net thread: called
// from one, the check fires before anything waits.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <functional>
#include <future>
#include <string>
#include <vector>

#include "mayblock.h"
#include "redis/redis.h"
#include "servers/coreservice/client/client.h"
#include "servers/micros/common/consul.h"
#include "servers/micros/common/settings.h"
#include "servers/micros/dbengine/proto/dbengine.h"
#include "servers/micros/servicecall.h"
#include "support.h"
#include "utils/netcontext.h"

namespace baloot {
namespace {

namespace mc = micros::common;

TEST(BlockingEntryPoints, EachFiresOnANetThread) {
  // Nothing listens at these: every call fails at once, after the check.
  const std::string dead = "127.0.0.1:" + std::to_string(testsupport::FreePort());
  mc::SetRegistryAddress(dead);
  mc::SetFallbackPort(testsupport::FreePort());
  mc::SetRpcCallTimeoutSec(2);
  redis::PoolSettings rs;
  rs.Addr = dead;
  redis::Pool redisPool(rs);

  struct Case {
    const char* what;
    std::function<void()> call;
  };
  const Case cases[] = {
      {"redis call", [&] { redisPool.String_Get("k"); }},
      {"consul call", [&] { mc::consul::Http(dead, "GET", "/v1/kv/x", ""); }},
      {"consul list", [&] { mc::consul::List(dead, "zelkor/"); }},
      {"platform service call",
       [] { micros::CallService("svc", "Method", micros::NoReply{}, micros::OnFail{"failed %v"}); }},
      {"dbengine Execute", [] { micros::dbengine::proto::Execute("SELECT 1"); }},
      {"dbengine ExecuteRs", [] { micros::dbengine::proto::ExecuteRs("SELECT 1"); }},
      {"core service call", [] { coreservice::client::DoRequest("Msg", "{}"); }},
  };
  // The calls' own I/O runs on the process's loop, so this one may wait.
  utils::NetContext net(1);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> calls;
    {
      testsupport::MayBlockWatch watch;
      std::promise<void> done;
      boost::asio::post(net.Context(), [&] {
        c.call();
        done.set_value();
      });
      done.get_future().get();
      calls = watch.Calls();
    }
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.front(), c.what);

    // Off the net threads the same call passes the check.
    testsupport::MayBlockWatch quiet;
    c.call();
    EXPECT_TRUE(quiet.Calls().empty());
  }
}

}  // namespace
}  // namespace baloot
