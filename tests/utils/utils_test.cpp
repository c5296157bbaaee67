/*
 * Tests the timing log, the port check and the start banner with scripted time, real sockets and
 * captured output. The TimeCost tests move gCostNow by hand and compare the logged line, so
 * durations are exact and nothing sleeps. The port tests open real listeners through listenOn, and
 * the banner test points file descriptor 2 at a file while SetErrorFile runs. The clocks, the
 * threshold and descriptor 2 belong to the whole process, so they are put back after use.
 */
#include "utils/utils.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "log/log.h"
#include "logcapture.h"
#include "support.h"

namespace baloot::utils {
namespace {

using namespace std::chrono;

std::string readAll(const std::string& path) {
  // A file that cannot be opened reads as an empty string, just like an empty file.
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// scriptedNow takes no arguments, so the time it reports sits in a global that tests advance
// between start and stop.
steady_clock::time_point gCostNow;
steady_clock::time_point scriptedNow() { return gCostNow; }

// Captures the process log; messages are compared without their time header.
class TimeCostTest : public ::testing::Test {
 protected:
  void SetUp() override { SetCostClock(&scriptedNow); }
  void TearDown() override { SetCostClock(nullptr); }
  std::string logged() { return log_.Messages(); }
  testsupport::LogCapture log_;
};

TEST_F(TimeCostTest, LogsWholeMillisecondsAtThresholdWithExactTime) {
  struct Case {
    nanoseconds elapsed;
    std::string line;  // empty: nothing logged
  };
  const Case cases[] = {
      {nanoseconds(0), ""},
      {milliseconds(199) + microseconds(999), ""},  // 199.999 ms counts as 199
      {milliseconds(200), "work run cost 200ms\n"},
      {microseconds(215347), "work run cost 215.347ms\n"},
      {microseconds(1203400), "work run cost 1.2034s\n"},
  };
  for (const auto& c : cases) {
    log_.Clear();
    gCostNow = steady_clock::time_point(hours(1));
    auto stop = TimeCost("work");
    gCostNow += c.elapsed;
    stop();
    EXPECT_EQ(logged(), c.line) << c.elapsed.count() << "ns";
  }
}

TEST_F(TimeCostTest, ThresholdBecomes200OnFirstUseAndCanBeSet) {
  // Zero acts as "not set yet": the first TimeCost turns it into 200. A value set by hand is kept,
  // as the 50 below shows.
  min_trace_time = 0;
  { auto stop = TimeCost("first"); }
  EXPECT_EQ(min_trace_time.load(), 200);

  min_trace_time = 50;
  gCostNow = steady_clock::time_point(hours(1));
  auto stop = TimeCost("tuned");
  gCostNow += milliseconds(50);
  stop();
  EXPECT_EQ(logged(), "tuned run cost 50ms\n");
  // Left at 50, the threshold would let the 199 ms run in the lazy-name test write a line.
  min_trace_time = 200;
}

TEST_F(TimeCostTest, StopperRunsOnceOnEveryWayOut) {
  gCostNow = steady_clock::time_point(hours(1));
  {
    auto stop = TimeCost("explicit");
    gCostNow += milliseconds(300);
    stop();
    // If the second stop() logged too, it would add a line for 600ms; only the 300ms line is
    // expected.
    gCostNow += milliseconds(300);
    stop();
  }  // and not again here
  try {
    auto stop = TimeCost("thrown");
    gCostNow += milliseconds(400);
    throw std::runtime_error("boom");
  } catch (const std::runtime_error&) {
  }
  // The stopper leaves the lambda alive, so its end must not log; the single line comes from the
  // call afterwards.
  auto moved = [] {
    auto stop = TimeCost("moved");
    gCostNow += milliseconds(500);
    return stop;
  }();
  moved();
  EXPECT_EQ(logged(), "explicit run cost 300ms\nthrown run cost 400ms\nmoved run cost 500ms\n");
}

// A costly name is made only for the line: never for fast work, once for
// slow work.
TEST_F(TimeCostTest, ALazyNameIsMadeOnlyWhenTheLineIsWritten) {
  int made = 0;
  auto nameOf = [&made] {
    ++made;
    return std::string("lazy");
  };
  gCostNow = steady_clock::time_point(hours(1));
  {
    auto stop = TimeCostLazy(nameOf);
    gCostNow += milliseconds(199);
  }
  // 199 ms is one short of the threshold, so the stopper's destructor must not call nameOf.
  EXPECT_EQ(made, 0);
  auto moved = [&] {
    auto stop = TimeCostLazy(nameOf);
    gCostNow += milliseconds(250);
    return stop;
  }();
  moved();
  moved();
  EXPECT_EQ(made, 1);
  EXPECT_EQ(logged(), "lazy run cost 250ms\n");
}

// Takes host in host byte order and returns a listening descriptor that the caller must close, or
// -1 when bind or listen fails.
int listenOn(in_addr_t host, int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // As a server's listener: connections of an earlier test on this port
  // that are still closing do not hold it.
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(host);
  a.sin_port = htons(static_cast<uint16_t>(port));
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 1) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

TEST(CheckPortInUseTest, BusyWhenAnotherSocketListens) {
  // A listener on loopback alone and one on all addresses must both count as busy.
  for (in_addr_t host : {INADDR_LOOPBACK, INADDR_ANY}) {
    int port = testsupport::FreePort();
    int fd = listenOn(host, port);
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(CheckPortInUse(port)) << "host " << host;
    ::close(fd);
  }
}

TEST(CheckPortInUseTest, FreePortIsFreeAgainAfterwards) {
  int port = testsupport::FreePort();
  EXPECT_FALSE(CheckPortInUse(port));
  // Binding the same port right after the check shows that the check kept no socket of its own
  // open.
  int fd = listenOn(INADDR_ANY, port);
  EXPECT_GE(fd, 0) << "the test left the port bound";
  if (fd >= 0) ::close(fd);
}

TEST(CheckPortInUseTest, NumbersThatAreNoPortAreNotInUse) {
  // Cut to 16 bits, 65536 would become port 0 and 70000 port 4464, so the range has to be tested
  // before any narrowing.
  for (int port : {-1, 65536, 70000}) EXPECT_FALSE(CheckPortInUse(port)) << port;
}

system_clock::time_point bannerTime() { return sys_days{year{2026} / 3 / 5} + hours{14} + minutes{7} + seconds{9}; }

// Runs `fn` with standard error going to a file and returns what it wrote.
template <typename F>
std::string captureStderr(const std::string& path, F fn) {
  // Flushing before each switch of descriptor 2 keeps earlier output out of the file and the
  // output of fn inside it.
  std::fflush(stderr);
  int saved = ::dup(2);
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ::dup2(fd, 2);
  ::close(fd);
  fn();
  std::fflush(stderr);
  ::dup2(saved, 2);
  ::close(saved);
  return readAll(path);
}

TEST(SetErrorFileTest, CreatesEmptyFileAndWritesBanner) {
  setenv("TZ", "UTC", 1);
  tzset();
  log::SetClock(&bannerTime);
  ::umask(022);
  testsupport::TempDir dir;
  std::string errLog = dir / "err.log";
  std::string banner = captureStderr(dir / "stderr", [&] { SetErrorFile(errLog, "baloot starting"); });
  // TZ is UTC, so the scripted 14:07:09 appears unshifted.
  EXPECT_EQ(banner, "Process created \n[2026-03-05 14:07:09]baloot starting\n");
  struct stat st{};
  ASSERT_EQ(::stat(errLog.c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);

  // An existing file keeps its content; a file that cannot be made still gets the banner.
  { std::ofstream(errLog) << "old\n"; }
  captureStderr(dir / "stderr", [&] { SetErrorFile(errLog, "again"); });
  EXPECT_EQ(readAll(errLog), "old\n");
  // The parent directory does not exist, so the file cannot be created, and SetErrorFile must not
  // create the directory either.
  banner = captureStderr(dir / "stderr", [&] { SetErrorFile(dir / "missing/err.log", "baloot starting"); });
  EXPECT_EQ(banner, "Process created \n[2026-03-05 14:07:09]baloot starting\n");
  EXPECT_FALSE(std::filesystem::exists(dir / "missing"));
  log::SetClock(nullptr);
}

}  // namespace
}  // namespace baloot::utils
