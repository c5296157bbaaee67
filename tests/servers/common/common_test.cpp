/*
 * Checks that GetTimeStamp falls between two clock readings and that DumpJson gives compact,
 * ordered text.
 */
#include "servers/common/common.h"

#include <gtest/gtest.h>

#include <chrono>

namespace baloot::common {
namespace {

std::int64_t unixNow() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

TEST(GetTimeStampTest, IsUnixSecondsNow) {
  std::int64_t before = unixNow();
  std::int64_t ts = GetTimeStamp();
  std::int64_t after = unixNow();
  EXPECT_LE(before, ts);
  EXPECT_LE(ts, after);
}

TEST(DumpJsonTest, CompactInInsertionOrderAndSurvivesBadUtf8) {
  nlohmann::ordered_json j;
  j["Zed"] = 1;
  // Byte ff is invalid UTF-8 and comes out as U+FFFD, bytes ef bf bd. Splitting the literal keeps
  // "b" out of the hex escape.
  j["Alpha"] = "a\xff" "b";
  j["List"] = nullptr;
  EXPECT_EQ(DumpJson(j), "{\"Zed\":1,\"Alpha\":\"a\xef\xbf\xbd" "b\",\"List\":null}");
}

}  // namespace
}  // namespace baloot::common
