/*
 * Checks the text that Sprintf and FloatV give for Go-style verbs, durations, floats and wrong
 * argument lists. The table calls Sprintf while it is being built, so the loop only compares
 * finished strings.
 */
#include "log/gofmt.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace baloot::gofmt {
namespace {

using namespace std::chrono_literals;

struct Point {
  int x, y;
};
// Found through the namespace of Point, which is how a type gets its own %v text. It appends, as
// out may already hold earlier output.
void go_format(std::string& out, const Point& p) { out += Sprintf("{%d %d}", p.x, p.y); }

// Rounding works on the stored binary value: 1.005 lies just below its decimal form and gives
// 1.00, while 2.25 is an exact tie and goes to the even 2.2.
TEST(GoFmt, VerbsMatchGo) {
  struct Case {
    std::string got, want;
  };
  std::vector<int> list{1, 2};
  std::optional<int> none;
  const Case cases[] = {
      {Sprintf("%v run cost %v", "f", 215347us), "f run cost 215.347ms"},
      {Sprintf("%v", 1203400us), "1.2034s"},
      {Sprintf("%v %v %v", 0ns, 1500ns, 123s), "0s 1.5\u00b5s 2m3s"},
      {Sprintf("%v", 3600s), "1h0m0s"},
      {Sprintf("%v %v", list, true), "[1 2] true"},
      {Sprintf("%v %v %v %v", 0.1, 1e6, 123456.0, 1e-5), "0.1 1e+06 123456 1e-05"},
      {Sprintf("%v %v", 2.0, -0.5), "2 -0.5"},
      {Sprintf("%.2f|%5.1f|%f", 1.005, 2.25, 1.5), "1.00|  2.2|1.500000"},
      {Sprintf("%02d-%02d %3d|%-3d|%+d", 3, 5, 7, 7, 7), "03-05   7|7  |+7"},
      {Sprintf("%x %X %s %q", 255, 255, std::string("ab"), "a\"b\n"), "ff FF ab \"a\\\"b\\n\""},
      {Sprintf("%x", std::string("\x01\xff")), "01ff"},
      {Sprintf("%d%%", 50), "50%"},
      {Sprintf("%d", -5), "-5"},
      {Sprintf("%05d", -42), "-0042"},
      {Sprintf("%v %v", Point{1, 2}, none), "{1 2} <nil>"},
      {Sprintf("%d %d", 1), "1 %!d(MISSING)"},
      {Sprintf("%d", "x"), "%!d(string=x)"},
      {Sprintf("a", 1), "a%!(EXTRA 1)"},
      {Sprintf("%v", static_cast<std::uint64_t>(18446744073709551615ULL)), "18446744073709551615"},
      {Sprintf("%v", static_cast<std::int64_t>(-9223372036854775807LL - 1)), "-9223372036854775808"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

// The exponent form starts at 1e+06, so 100000 stays plain.
TEST(GoFmt, FloatShortestRoundTrips) {
  EXPECT_EQ(FloatV(0.30000000000000004), "0.30000000000000004");
  EXPECT_EQ(FloatV(100000), "100000");
  EXPECT_EQ(FloatV(1234567), "1.234567e+06");
  EXPECT_EQ(FloatV(0.0001), "0.0001");
  EXPECT_EQ(FloatV(0), "0");
}

}  // namespace
}  // namespace baloot::gofmt
