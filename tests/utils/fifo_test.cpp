#include "utils/fifo.h"

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <string>

namespace baloot::utils {
namespace {

// Pushes and pops in patterns that wrap the ring and grow it while wrapped;
// the order must be a deque's.
TEST(FifoTest, KeepsOrderThroughWrapAndGrowth) {
  struct Case {
    int pushes, pops;  // per round
  };
  for (const Case c : {Case{1, 1}, Case{3, 2}, Case{5, 4}, Case{7, 1}, Case{2, 2}}) {
    Fifo<std::string> f;
    std::deque<std::string> want;
    int next = 0;
    for (int round = 0; round < 40; ++round) {
      for (int i = 0; i < c.pushes; ++i, ++next) {
        f.push_back(std::to_string(next));
        want.push_back(std::to_string(next));
      }
      for (int i = 0; i < c.pops && !want.empty(); ++i) {
        ASSERT_FALSE(f.empty());
        EXPECT_EQ(f.front(), want.front()) << c.pushes << "/" << c.pops << " round " << round;
        f.pop_front();
        want.pop_front();
      }
      EXPECT_EQ(f.size(), want.size());
    }
  }
}

// A popped element is released at once, not when its slot is reused.
TEST(FifoTest, PopReleasesTheElement) {
  Fifo<std::shared_ptr<int>> f;
  auto p = std::make_shared<int>(1);
  f.push_back(p);
  f.push_back(std::make_shared<int>(2));
  f.pop_front();
  EXPECT_EQ(p.use_count(), 1);
  f.clear();
  EXPECT_TRUE(f.empty());
  f.push_back(p);
  EXPECT_EQ(*f.front(), 1);
}

}  // namespace
}  // namespace baloot::utils
