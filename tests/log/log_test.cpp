/*
 * Checks the logger's exact lines, level filters, file names and fatal exit, mostly by writing to
 * files in a temporary directory and reading them back. The fixture sets the time zone to UTC and
 * the clock to a fixed time, so timestamps and file names are known in advance. Some tests build a
 * Logger on raw file descriptors; others go through New and Export, which the free functions such
 * as Release then write to.
 */
#include "log/log.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "support.h"

namespace baloot::log {
namespace {

using namespace std::chrono;

// Lives outside fixedNow, which captures nothing, so a test moves the time by assigning to it.
system_clock::time_point gFixed;
system_clock::time_point fixedNow() { return gFixed; }

// 2026-03-05 14:07:09 UTC
system_clock::time_point at(int hour, int minute, int second) {
  return sys_days{year{2026} / 3 / 5} + hours{hour} + minutes{minute} + seconds{second};
}

// A file that cannot be opened reads as an empty string, so the comparison fails instead of
// throwing.
std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

class LogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TZ", "UTC", 1);
    // Makes the C library take up the TZ value just set.
    tzset();
    gFixed = at(14, 7, 9);
    SetClock(&fixedNow);
  }
  void TearDown() override { SetClock(nullptr); }
  testsupport::TempDir dir_;
};

// On the console the colour is reset before the message, so it covers the level tag alone; the
// file line has no colour codes.
TEST_F(LogTest, ConsoleAndFileLinesAreByteExact) {
  struct Case {
    int level;
    std::string console;
    std::string file;
  };
  const Case cases[] = {
      {0, "03-05 14:07:09 \x1b[0m [D] \x1b[0m hello 7\n", "03-05 14:07:09[D]hello 7\n"},
      {1, "03-05 14:07:09 \x1b[97;46m [R] \x1b[0m hello 7\n", "03-05 14:07:09[R]hello 7\n"},
      {2, "03-05 14:07:09 \x1b[97;41m [E] \x1b[0m hello 7\n", "03-05 14:07:09[E]hello 7\n"},
  };
  for (const auto& c : cases) {
    std::string con = dir_ / ("console" + std::to_string(c.level));
    std::string file = dir_ / ("file" + std::to_string(c.level));
    int cfd = ::open(con.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    {
      // The inner block ends the logger before its console descriptor is closed and both files are
      // read.
      Logger l(debugLevel, debugLevel, cfd);
      l.SetFile(::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644));
      if (c.level == 0) l.Debug("hello %v", 7);
      if (c.level == 1) l.Release("hello %v", 7);
      if (c.level == 2) l.Error("hello %v", 7);
    }
    ::close(cfd);
    EXPECT_EQ(readAll(con), c.console) << "level " << c.level;
    EXPECT_EQ(readAll(file), c.file) << "level " << c.level;
  }
}

TEST_F(LogTest, MessageEndingInNewlineGetsNoSecondOne) {
  std::string file = dir_ / "f";
  // The console level filters out both Release messages, so no real console descriptor is needed.
  Logger l(fatalLevel, debugLevel, -1);
  l.SetFile(::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644));
  l.Release("a\n");
  l.Release("b");
  l.SetFile(-1);
  EXPECT_EQ(readAll(file), "03-05 14:07:09[R]a\n03-05 14:07:09[R]b\n");
}

// The first level is the console's, the second the file's: of d, r and e, the console keeps e and
// the file r and e.
TEST_F(LogTest, LevelsFilterEachOutputApart) {
  std::string con = dir_ / "c";
  std::string file = dir_ / "f";
  int cfd = ::open(con.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  {
    Logger l(errorLevel, releaseLevel, cfd);
    l.SetFile(::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644));
    l.Debug("d");
    l.Release("r");
    l.Error("e");
  }
  ::close(cfd);
  EXPECT_EQ(readAll(con), "03-05 14:07:09 \x1b[97;41m [E] \x1b[0m e\n");
  EXPECT_EQ(readAll(file), "03-05 14:07:09[R]r\n03-05 14:07:09[E]e\n");
}

// Case does not matter, and an unknown or empty name falls back to debugLevel.
TEST_F(LogTest, LevelNames) {
  EXPECT_EQ(getLevelByString("Release"), releaseLevel);
  EXPECT_EQ(getLevelByString("ERROR"), errorLevel);
  EXPECT_EQ(getLevelByString("Fatal"), fatalLevel);
  EXPECT_EQ(getLevelByString("debug"), debugLevel);
  EXPECT_EQ(getLevelByString("warn"), debugLevel);
  EXPECT_EQ(getLevelByString(""), debugLevel);
}

TEST_F(LogTest, FileNamesAndHourChangeRefresh) {
  std::string path = dir_ / "log/baloot";
  // Debug file level: hourly files; release: one file per day.
  auto hourly = New("debug", "debug", path, 0);
  ASSERT_TRUE(hourly->HasFile());
  EXPECT_TRUE(std::filesystem::exists(path + "/2026030514.log"));
  auto daily = New("debug", "release", path, 0);
  EXPECT_TRUE(std::filesystem::exists(path + "/20260305.log"));

  Export(hourly);
  // Moves from hour 14 to 15, so the refresh has to switch to a new hourly file before the next
  // line is written.
  gFixed = at(15, 0, 0);
  RecreateFileLog(path, 0);
  Release("after");
  EXPECT_EQ(readAll(path + "/2026030515.log"), "03-05 15:00:00[R]after\n");

  Export(daily);
  Release("one");
  // The day is the same, so the file name is too, and the refresh must not truncate it: "one" has
  // to survive.
  RecreateFileLog(path, 0);
  Release("two");
  EXPECT_EQ(readAll(path + "/20260305.log"), "03-05 15:00:00[R]one\n03-05 15:00:00[R]two\n");
  // Replaces the exported logger, so later tests do not write into this test's directory.
  Export(std::make_shared<Logger>(debugLevel, debugLevel));
}

TEST_F(LogTest, EmptyPathGivesConsoleOnlyLogger) {
  testing::internal::CaptureStdout();
  auto l = New("release", "debug", "", 0);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_FALSE(l->HasFile());
  EXPECT_EQ(out.find("createFileLogger"), std::string::npos);
}

// EXPECT_EXIT runs the block in a child process, so the exit ends only the child and the files it
// wrote can be checked here. The joining thread would return normally if Fatal did not end the
// process.
TEST_F(LogTest, FatalWritesBothAndExitsWithOneFromAnyThread) {
  std::string con = dir_ / "c";
  std::string file = dir_ / "f";
  EXPECT_EXIT(
      {
        int cfd = ::open(con.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        auto* l = new Logger(fatalLevel, fatalLevel, cfd);
        l->SetFile(::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644));
        std::thread t([l] { l->Fatal("bye %d", 3); });
        t.join();
      },
      ::testing::ExitedWithCode(1), "");
  EXPECT_EQ(readAll(con), "03-05 14:07:09 \x1b[97;45m [F] \x1b[0m bye 3\n");
  EXPECT_EQ(readAll(file), "03-05 14:07:09[F]bye 3\n");
}

// A control byte becomes \x and two hexadecimal digits; 300 characters are cut to 256.
TEST(LogEscape, ControlCharactersEscapedAndCut) {
  EXPECT_EQ(Escape("a\nb\x1b"), "a\\x0ab\\x1b");
  EXPECT_EQ(Escape(std::string(300, 'x')).size(), 256u);
}

}  // namespace
}  // namespace baloot::log
