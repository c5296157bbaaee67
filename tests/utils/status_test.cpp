/*
 * Checks how Status and Result carry success or failure through copies, moves and conversions.
 * Each test builds its own objects, so their order does not matter. parsePositive supplies the
 * results for the first ResultTest; the later ones convert statuses and values directly.
 */
#include "utils/status.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace baloot::utils {
namespace {

TEST(StatusTest, SuccessAndFailureKeepTheirMessage) {
  Status ok;
  EXPECT_TRUE(ok.ok());
  EXPECT_EQ(ok.message(), "");

  Status bad = Status::Error("listen tcp :80: Address already in use");
  EXPECT_FALSE(bad.ok());
  EXPECT_EQ(bad.message(), "listen tcp :80: Address already in use");

  // A failure without words is still a failure.
  EXPECT_FALSE(Status::Error("").ok());

  // The copy is taken before the move and later serves as the expected message, since bad may no
  // longer hold it.
  Status copy = bad;
  Status moved = std::move(bad);
  EXPECT_FALSE(copy.ok());
  EXPECT_FALSE(moved.ok());
  EXPECT_EQ(moved.message(), copy.message());
}

Result<int> parsePositive(int v) {
  // Both returns rely on implicit conversion to Result<int>: 0 takes the failure branch, 7 the
  // value branch.
  if (v <= 0) return Status::Error("not positive");
  return v;
}

TEST(ResultTest, HoldsEitherTheValueOrTheFailure) {
  Result<int> good = parsePositive(7);
  ASSERT_TRUE(good.ok());
  EXPECT_TRUE(good.status().ok());
  EXPECT_EQ(good.value(), 7);
  EXPECT_EQ(good.value_or(-1), 7);

  Result<int> bad = parsePositive(0);
  EXPECT_FALSE(bad.ok());
  EXPECT_FALSE(bad.status().ok());
  EXPECT_EQ(bad.status().message(), "not positive");
  EXPECT_EQ(bad.value_or(-1), -1);
}

TEST(ResultTest, AnOkStatusWithoutAValueIsAFailure) {
  // Otherwise ok() would claim a value that is not there.
  Result<int> r{Status()};
  EXPECT_FALSE(r.ok());
  EXPECT_FALSE(r.status().ok());
}

TEST(ResultTest, MovesItsValueAndItsFailure) {
  Result<std::unique_ptr<int>> owned = std::make_unique<int>(5);
  Result<std::unique_ptr<int>> to = std::move(owned);
  ASSERT_TRUE(to.ok());
  // A unique_ptr cannot be copied, so this builds only if value() on an expiring Result hands over
  // ownership.
  std::unique_ptr<int> p = std::move(to).value();
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(*p, 5);

  Result<std::vector<std::string>> failed = Status::Error("gone");
  Result<std::vector<std::string>> movedFailure = std::move(failed);
  EXPECT_FALSE(movedFailure.ok());
  EXPECT_EQ(movedFailure.status().message(), "gone");
}

}  // namespace
}  // namespace baloot::utils
