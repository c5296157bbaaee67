/*
 * Checks the guard that reports blocking calls made on network threads, and the periodic jobs that
 * run on such threads or on a pool. AssertMayBlock is called from the test thread, a pool and a
 * net thread, with a watch collecting the reports. The Periodic tests follow a job from start
 * through its ticks to its end, by its own return value or by Stop, and compare it with the list
 * of running jobs.
 */
#include "utils/blocking.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <atomic>
#include <future>
#include <string>
#include <vector>

#include "mayblock.h"
#include "support.h"
#include "utils/netcontext.h"
#include "utils/periodic.h"
#include "utils/pool.h"

namespace baloot::utils {
namespace {

using testsupport::MayBlockWatch;

// Runs `fn` on a thread of `net` and waits for it.
void onNet(NetContext& net, const std::function<void()>& fn) {
  std::promise<void> done;
  boost::asio::post(net.Context(), [&] {
    fn();
    done.set_value();
  });
  done.get_future().get();
}

TEST(MayBlock, FiresOnANetThreadOnly) {
  MayBlockWatch watch;
  NetContext net(1);
  Pool pool("p", 1);
  AssertMayBlock("on the caller");
  std::promise<void> pooled;
  pool.Post([&] {
    AssertMayBlock("on a pool");
    pooled.set_value();
  });
  // Waits for the pool's check to have run; otherwise the empty list would prove nothing.
  pooled.get_future().get();
  EXPECT_TRUE(watch.Calls().empty());

  onNet(net, [] { AssertMayBlock("redis call"); });
  EXPECT_EQ(watch.Calls(), std::vector<std::string>{"redis call"});
}

#ifndef NDEBUG
// The test build dies at the fault, naming the call.
TEST(MayBlockDeathTest, TheTestBuildAbortsNamingTheCall) {
  // The threadsafe style runs the test anew in a child process, and the net thread is created
  // inside the death statement, so it exists there.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        NetContext net(1);
        onNet(net, [] { AssertMayBlock("consul call"); });
      },
      "blocking call consul call made on a net thread");
}
#endif

TEST(Periodic, TicksRunOnTheNetOrOnThePoolAsAsked) {
  NetContext net(1);
  Pool pool("p", 2);
  for (Pool* where : {static_cast<Pool*>(nullptr), &pool}) {
    std::promise<bool> onNetThread;
    std::atomic<int> ticks{0};
    auto job = Periodic::Start(Job::Test, net, std::chrono::milliseconds(1), [&] {
      // The promise may be set once only, so the third tick alone reports its thread and then ends
      // the job by returning false.
      if (++ticks == 3) onNetThread.set_value(OnNetThread());
      return ticks < 3;
    }, where);
    EXPECT_EQ(onNetThread.get_future().get(), where == nullptr);
    // A tick that says no more ends the job and takes it off the list.
    EXPECT_TRUE(testsupport::Eventually([&] { return RunningJobs().empty(); }));
    EXPECT_EQ(ticks.load(), 3);
  }
}

TEST(Periodic, RunningJobsAreListedUntilStopped) {
  NetContext net(1);
  std::atomic<int> ticks{0};
  auto job = Periodic::Start(Job::Test, net, std::chrono::milliseconds(1), [&] {
    ++ticks;
    return true;
  });
  EXPECT_EQ(RunningJobs(), std::vector<Job>{Job::Test});
  EXPECT_STREQ(JobName(Job::RegistryRefresh), "registry refresh");
  ASSERT_TRUE(testsupport::Eventually([&] { return ticks.load() >= 2; }));
  job->Stop();
  EXPECT_TRUE(RunningJobs().empty());
  // At most the tick under way when Stop came finishes.
  int seen = ticks.load();
  // With one net thread, this empty handler runs after a tick already under way there, so that
  // tick is over.
  onNet(net, [] {});
  std::promise<void> later;
  // Leaves time for about twenty more periods, so a job that had not stopped would exceed the one
  // tick allowed.
  After(net, std::chrono::milliseconds(20), [&] { later.set_value(); });
  later.get_future().get();
  EXPECT_LE(ticks.load(), seen + 1);
}

}  // namespace
}  // namespace baloot::utils
