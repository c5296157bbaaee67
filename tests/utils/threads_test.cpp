#include "utils/threads.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <thread>

namespace baloot::utils {
namespace {

using namespace std::chrono_literals;

TEST(ThreadsTest, SettingsSizeTheThreadsUntilTheFirstIsMade) {
  ThreadSettings s;
  s.NetThreads = 3;
  s.TaskThreads = 2;
  ASSERT_TRUE(SetThreadSettings(s));
  EXPECT_EQ(Net().Threads(), 3);
  EXPECT_FALSE(SetThreadSettings(ThreadSettings{}));
  EXPECT_EQ(Net().Threads(), 3);

  std::promise<void> release;
  auto gate = release.get_future().share();
  std::atomic<int> started{0};
  for (int i = 0; i < 4; ++i) {
    Tasks().Post([&started, gate] {
      ++started;
      gate.wait();
    });
  }
  for (int i = 0; i < 1000 && started < 2; ++i) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(started.load(), 2);
  EXPECT_EQ(Tasks().Threads(), 2u);
  release.set_value();
  // The counter lives on this stack: every task must be done with it.
  for (int i = 0; i < 1000 && started < 4; ++i) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(started.load(), 4);
  EXPECT_EQ(&Tasks(), &Tasks());
  EXPECT_NE(&Clients(), &Tables());
}

// Each exit case runs in a fresh process of its own.
class ThreadsExitTest : public ::testing::Test {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

// A task still waiting on the net loop when the process exits gets its
// answer: the pools are joined while the net threads still run.
TEST_F(ThreadsExitTest, TaskWaitingOnNetFinishesAtExit) {
  EXPECT_EXIT(
      {
        auto started = std::make_shared<std::promise<void>>();
        Tasks().Post([started] {
          auto answered = std::make_shared<std::promise<void>>();
          auto timer = std::make_shared<boost::asio::steady_timer>(Net().Context(), 100ms);
          timer->async_wait([timer, answered](const auto&) { answered->set_value(); });
          started->set_value();
          bool ok = answered->get_future().wait_for(10s) == std::future_status::ready;
          std::fputs(ok ? "net answered\n" : "net silent\n", stderr);
        });
        started->get_future().wait();
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "net answered");
}

void postLate() {
  Tasks().Post([] { std::fputs("late task ran\n", stderr); });
  Strand(Clients()).Post([] { std::fputs("late strand work ran\n", stderr); });
  Tables().Post([] { std::fputs("late table work ran\n", stderr); });
  boost::asio::post(Net().Context(), [] { std::fputs("late net work ran\n", stderr); });
  std::fputs("late posts done\n", stderr);
}

// Exit handlers that ran before the threads were made run after they stopped;
// what they post is dropped, Tables made only then included.
TEST_F(ThreadsExitTest, PostsAfterTheStopAreDropped) {
  EXPECT_EXIT(
      {
        std::atexit(postLate);
        Net();
        Tasks().Post([] {});
        Clients();
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "^late posts done\n$");
}

// A task or a net handler that ends the process stops the threads it runs on.
TEST_F(ThreadsExitTest, ExitFromAPoolOrNetThread) {
  EXPECT_EXIT(
      {
        Tasks().Post([] { std::exit(0); });
        for (;;) std::this_thread::sleep_for(1s);
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_EXIT(
      {
        Tasks();
        boost::asio::post(Net().Context(), [] { std::exit(0); });
        for (;;) std::this_thread::sleep_for(1s);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace baloot::utils
