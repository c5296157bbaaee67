#include "utils/netcontext.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "wait.h"

namespace baloot::utils {
namespace {

using namespace std::chrono_literals;

// The thread that runs a handler posted to `ctx`.
std::thread::id threadOf(boost::asio::io_context& ctx) {
  std::promise<std::thread::id> id;
  boost::asio::post(ctx, [&] {
    EXPECT_TRUE(OnNetThread());
    id.set_value(std::this_thread::get_id());
  });
  return id.get_future().get();
}

// Each loop has a thread of its own, and only that thread runs its handlers:
// a connection placed on a loop never changes threads.
TEST(NetContext, EachLoopRunsOnOneThreadOfItsOwn) {
  for (int n : {1, 2, 4}) {
    SCOPED_TRACE(n);
    NetContext net(n);
    ASSERT_EQ(net.Threads(), n);
    EXPECT_EQ(&net.Context(), &net.Loop(0));
    std::set<std::thread::id> owners;
    for (int i = 0; i < n; ++i) {
      const auto owner = threadOf(net.Loop(i));
      owners.insert(owner);
      // Many handlers queued at once from another thread: all on the owner.
      std::mutex mu;
      std::set<std::thread::id> seen;
      std::atomic<int> left{200};
      for (int k = 0; k < 200; ++k) {
        boost::asio::post(net.Loop(i), [&] {
          {
            std::lock_guard lock(mu);
            seen.insert(std::this_thread::get_id());
          }
          --left;
        });
      }
      ASSERT_TRUE(testsupport::Eventually([&] { return left.load() == 0; }));
      EXPECT_EQ(seen, std::set<std::thread::id>{owner});
    }
    EXPECT_EQ(owners.size(), static_cast<std::size_t>(n));
    EXPECT_EQ(owners.count(std::this_thread::get_id()), 0u);
    EXPECT_FALSE(OnNetThread());
  }
}

TEST(NetContext, NextHandsOutEveryLoopInTurn) {
  NetContext net(3);
  std::vector<boost::asio::io_context*> got;
  for (int i = 0; i < 6; ++i) got.push_back(&net.Next());
  const std::set<boost::asio::io_context*> first(got.begin(), got.begin() + 3);
  EXPECT_EQ(first, (std::set<boost::asio::io_context*>{&net.Loop(0), &net.Loop(1), &net.Loop(2)}));
  for (int i = 0; i < 3; ++i) EXPECT_EQ(got[i], got[i + 3]);
}

// Stop ends every loop, joining each thread while its loop still has work
// queued and I/O outstanding; what was queued never runs.
TEST(NetContext, StopJoinsEveryThreadAndDropsQueuedWork) {
  NetContext net(3);
  std::vector<std::unique_ptr<testsupport::Door>> doors;
  std::vector<std::shared_ptr<boost::asio::steady_timer>> waits;
  std::atomic<int> late{0};
  for (int i = 0; i < net.Threads(); ++i) {
    auto t = std::make_shared<boost::asio::steady_timer>(net.Loop(i), 1h);
    t->async_wait([&late](const boost::system::error_code&) { ++late; });
    waits.push_back(t);
    doors.push_back(std::make_unique<testsupport::Door>());
    boost::asio::post(net.Loop(i), [d = doors.back().get()] { d->Wait(); });
    boost::asio::post(net.Loop(i), [&late] { ++late; });
  }
  for (auto& d : doors) ASSERT_TRUE(d->Arrived());
  std::promise<void> stopped;
  std::thread stopper([&] {
    net.Stop();
    stopped.set_value();
  });
  // Each loop is told to stop before its thread is let go.
  ASSERT_TRUE(testsupport::Eventually([&] {
    for (int i = 0; i < net.Threads(); ++i) {
      if (!net.Loop(i).stopped()) return false;
    }
    return true;
  }));
  for (auto& d : doors) d->Open();
  stopped.get_future().get();
  stopper.join();
  EXPECT_EQ(late.load(), 0);
  net.Stop();  // again: nothing left to join
  waits.clear();
}

// Work left on one loop may hold I/O objects of another; the destructor
// drops it whatever the loops' order.
TEST(NetContext, DestroyDropsWorkHoldingObjectsOfOtherLoops) {
  auto net = std::make_unique<NetContext>(2);
  net->Stop();
  for (int from = 0; from < 2; ++from) {
    auto t = std::make_shared<boost::asio::steady_timer>(net->Loop(1 - from), 1h);
    t->async_wait([t](const boost::system::error_code&) {});
    boost::asio::post(net->Loop(from), [t] { t->cancel(); });
  }
  net.reset();
}

}  // namespace
}  // namespace baloot::utils
