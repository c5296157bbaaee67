#include "utils/pool.h"
#include "utils/taskgroup.h"
#include "wait.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <set>
#include <thread>
#include <utility>
#include <vector>

namespace baloot::utils {
namespace {

TEST(StrandTest, RunsOneAtATimeInOrder) {
  Pool pool("t", 8);
  constexpr int kStrands = 8;
  constexpr int kItems = 500;
  std::vector<std::unique_ptr<Strand>> strands;
  std::vector<std::vector<int>> seen(kStrands);
  std::vector<std::atomic<int>> inside(kStrands);
  std::atomic<bool> overlap{false};
  std::atomic<int> left{kStrands * kItems};
  std::promise<void> all;
  for (int s = 0; s < kStrands; ++s) strands.push_back(std::make_unique<Strand>(pool));
  for (int i = 0; i < kItems; ++i) {
    for (int s = 0; s < kStrands; ++s) {
      strands[s]->Post([&, s, i] {
        if (inside[s].fetch_add(1) != 0) overlap = true;
        seen[s].push_back(i);
        inside[s].fetch_sub(1);
        if (left.fetch_sub(1) == 1) all.set_value();
      });
    }
  }
  ASSERT_EQ(all.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_FALSE(overlap);
  for (int s = 0; s < kStrands; ++s) {
    ASSERT_EQ(seen[s].size(), static_cast<size_t>(kItems));
    for (int i = 0; i < kItems; ++i) ASSERT_EQ(seen[s][i], i);
  }
}

// A strand without a pool runs its jobs through the runner that the post
// which started them named: a long queue goes on in a second job through the
// same runner, in order, and an emptied strand asks the next post's runner.
TEST(StrandTest, APostsRunnerRunsTheJobsItStarts) {
  Strand strand;
  std::vector<std::function<void()>> first, second;
  const auto deferTo = [](std::vector<std::function<void()>>& jobs) {
    return [&jobs](std::function<void()> job) { jobs.push_back(std::move(job)); };
  };
  std::vector<int> seen;
  static constexpr int kItems = 100;  // more than one job runs at a time
  for (int i = 0; i < kItems; ++i) strand.Post([&seen, i] { seen.push_back(i); }, deferTo(first));
  ASSERT_EQ(first.size(), 1u);
  EXPECT_TRUE(seen.empty());
  for (std::size_t j = 0; j < first.size(); ++j) {
    auto job = std::move(first[j]);  // a job may hand on to the next
    job();
  }
  EXPECT_GT(first.size(), 1u);
  ASSERT_EQ(seen.size(), static_cast<std::size_t>(kItems));
  for (int i = 0; i < kItems; ++i) EXPECT_EQ(seen[static_cast<std::size_t>(i)], i);
  strand.Post([&seen] { seen.push_back(kItems); }, deferTo(second));
  ASSERT_EQ(second.size(), 1u);
  second.front()();
  EXPECT_EQ(seen.back(), kItems);
}

// A long queue goes on through the runner of the job then at its front, so
// a runner is asked at most once and only to run its own post's job first:
// the owner of a runner whose job has run may be gone.
TEST(StrandTest, ALongQueueGoesOnThroughTheRunnerOfTheJobAtItsFront) {
  Strand strand;
  std::deque<std::pair<int, std::function<void()>>> jobs;  // the post whose runner was asked, the job
  std::vector<int> seen;
  static constexpr int kItems = 200;  // several jobs' worth
  for (int i = 0; i < kItems; ++i) {
    strand.Post([&seen, i] { seen.push_back(i); },
                [&jobs, i](std::function<void()> job) { jobs.emplace_back(i, std::move(job)); });
  }
  std::set<int> asked;
  while (!jobs.empty()) {
    auto [post, job] = std::move(jobs.front());
    jobs.pop_front();
    EXPECT_TRUE(asked.insert(post).second) << "runner of post " << post << " asked again";
    const std::size_t first = seen.size();
    job();
    ASSERT_GT(seen.size(), first);
    EXPECT_EQ(seen[first], post);
  }
  EXPECT_GT(asked.size(), 1u);
  ASSERT_EQ(seen.size(), static_cast<std::size_t>(kItems));
  for (int i = 0; i < kItems; ++i) EXPECT_EQ(seen[static_cast<std::size_t>(i)], i);
}

TEST(PoolTest, GrowsForBlockedWorkUpToItsMaximum) {
  Pool pool("t", 3);
  std::promise<void> release;
  auto gate = release.get_future().share();
  std::atomic<int> started{0};
  for (int i = 0; i < 5; ++i) {
    pool.Post([&, gate] {
      ++started;
      gate.wait();
    });
  }
  for (int i = 0; i < 1000 && started < 3; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(started.load(), 3);
  EXPECT_EQ(pool.Threads(), 3u);
  release.set_value();
  // The destructor runs the two that waited.
}

TEST(PoolTest, StopRunsWhatIsQueuedThenDropsPosts) {
  Pool pool("t", 1);
  std::promise<void> release;
  auto gate = release.get_future().share();
  std::atomic<int> ran{0};
  pool.Post([gate] { gate.wait(); });
  for (int i = 0; i < 3; ++i) pool.Post([&ran] { ++ran; });
  std::thread stopper([&pool] { pool.Stop(); });
  release.set_value();
  stopper.join();
  EXPECT_EQ(ran.load(), 3);

  auto captured = std::make_shared<int>(0);
  pool.Post([&ran, captured] { ++ran; });
  EXPECT_EQ(captured.use_count(), 1);  // dropped at once, not kept queued
  EXPECT_EQ(ran.load(), 3);
  pool.Stop();  // a second stop is harmless
}

// Work running when the pool stops may post more and wait for it (a task
// waiting on a strand of its own pool): the other threads stay to run it
// instead of ending once the queue is empty.
TEST(PoolTest, StopRunsWhatRunningWorkPostsAndWaitsFor) {
  Pool pool("t", 2);
  std::promise<void> secondIdle;
  std::promise<bool> posted;
  pool.Post([&] {
    // Both threads exist: this one, and the one that ran the post below.
    secondIdle.get_future().wait();
    if (!testsupport::Eventually([&] { return pool.Stopping(); })) {
      posted.set_value(false);
      return;
    }
    auto done = std::make_shared<std::promise<void>>();
    auto waited = done->get_future();
    pool.Post([done] { done->set_value(); });
    posted.set_value(waited.wait_for(std::chrono::seconds(30)) == std::future_status::ready);
  });
  pool.Post([&] { secondIdle.set_value(); });
  auto outcome = posted.get_future();
  std::thread stopper([&pool] { pool.Stop(); });
  EXPECT_TRUE(outcome.get());
  stopper.join();
  EXPECT_EQ(pool.Threads(), 2u);
}

// A task that hangs until its test lets it go.
class Latch {
 public:
  void Wait() { gate_.wait(); }
  void Open() { release_.set_value(); }

 private:
  std::promise<void> release_;
  std::shared_future<void> gate_ = release_.get_future().share();
};

TEST(TaskGroupTest, WaitReturnsOnlyOnceEveryTaskAndTimerHoldHasEnded) {
  Pool pool("t", 4);
  TaskGroup group(pool);
  Latch latch;
  std::atomic<int> ran{0};
  for (int i = 0; i < 3; ++i) {
    group.Post([&] {
      latch.Wait();
      ++ran;
    });
  }
  auto hold = group.Reserve();  // a timer's task, not posted yet
  EXPECT_EQ(group.Pending(), 4u);
  EXPECT_FALSE(group.Wait(std::chrono::milliseconds(20)));
  latch.Open();
  EXPECT_FALSE(group.Wait(std::chrono::milliseconds(20)));  // the hold still counts
  hold.Post([&] { ++ran; });
  EXPECT_TRUE(group.Wait());
  EXPECT_EQ(ran.load(), 4);
  EXPECT_EQ(group.Pending(), 0u);
  { auto unused = group.Reserve(); }  // given back when dropped
  EXPECT_EQ(group.Pending(), 0u);
}

TEST(TaskGroupTest, AParentCountsItsChildrensTasksAndATaskWaitingForItsGroupSkipsItself) {
  Pool pool("t", 4);
  TaskGroup parent(pool);
  auto child = std::make_unique<TaskGroup>(pool, &parent);
  Latch latch;
  std::atomic<bool> innerWaited{false};
  child->Post([&] {
    latch.Wait();
    // A task that waits for a group it counts in waits for the others only.
    innerWaited = parent.Wait();
  });
  child.reset();  // the owner may go while its task runs
  EXPECT_EQ(parent.Pending(), 1u);
  latch.Open();
  EXPECT_TRUE(parent.Wait());
  EXPECT_TRUE(innerWaited.load());
}

TEST(TaskGroupTest, WorkAStoppedPoolDropsNoLongerCounts) {
  Pool pool("t", 1);
  TaskGroup group(pool);
  pool.Stop();
  group.Post([] {});
  auto hold = group.Reserve();
  hold.Post([] {});
  EXPECT_EQ(group.Pending(), 0u);
  EXPECT_TRUE(group.Wait(std::chrono::milliseconds(0)));
}

}  // namespace
}  // namespace baloot::utils
