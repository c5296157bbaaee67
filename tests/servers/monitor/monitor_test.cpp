/*
 * Talks to the HTTP monitor over real loopback sockets with hand-written requests and checks the
 * status, headers and body that come back. monitor::Run returns while the server goes on answering
 * in the same process, so a test can connect right after starting it. The fixture builds its
 * directory tree before it starts a monitor on a free port; the later tests start their own with
 * other log paths. Requests ask for Connection: close because the reader collects bytes until the
 * peer closes.
 */
#include "servers/monitor/monitor.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "support.h"

namespace baloot::monitor {
namespace {

namespace fs = std::filesystem;

// A hung server fails the test instead of hanging it: reads time out.
int connectTo(int port) { return testsupport::DialLoopback(port); }

// One send may take only part of the text, so the loop resumes at done. An error ends it quietly
// and leaves the caller to judge by the reply. MSG_NOSIGNAL makes a write to a closed peer return
// an error rather than raise SIGPIPE and kill the test process.
void sendAll(int fd, const std::string& text) {
  for (std::size_t done = 0; done < text.size();) {
    ssize_t n = ::send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

struct Reply {
  int status = 0;
  std::string head;
  std::string body;
  // The CRLF in front pins the name to the start of a header line. The match is case-sensitive,
  // and an absent header gives the same "" as an empty one.
  std::string header(const std::string& name) const {
    auto at = head.find("\r\n" + name + ": ");
    if (at == std::string::npos) return "";
    // The 4 skips the CRLF before the name and the colon and space after it.
    at += name.size() + 4;
    return head.substr(at, head.find("\r\n", at) - at);
  }
};

Reply readReply(int fd) {
  std::string raw;
  char buf[4096];
  // Stops when the peer closes or a read fails or times out; whatever arrived by then is still
  // parsed.
  for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) raw.append(buf, static_cast<std::size_t>(n));
  Reply r;
  auto split = raw.find("\r\n\r\n");
  if (split == std::string::npos || raw.compare(0, 9, "HTTP/1.1 ") != 0) return r;
  // "HTTP/1.1 " is 9 characters long, so "HTTP/1.1 404 Not Found" yields 404. Without a complete
  // head the status stays 0, which no test expects.
  r.status = std::stoi(raw.substr(9, 3));
  // Keeps the CRLF that ends the last header, so header() finds an end for that one too.
  r.head = raw.substr(0, split + 2);
  r.body = raw.substr(split + 4);
  return r;
}

// One request on its own connection; the target goes out exactly as given.
Reply request(int port, const std::string& target, const std::string& method = "GET") {
  int fd = connectTo(port);
  if (fd < 0) return {};
  sendAll(fd, method + " " + target + " HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n");
  Reply r = readReply(fd);
  ::close(fd);
  return r;
}

void writeFile(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// log/baloot holds two log files, a fifo and symlinks leading inside and out;
// outside/ holds a file that must never be served.
class MonitorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir_ / "log/baloot");
    fs::create_directories(dir_ / "outside");
    writeFile(dir_ / "log/baloot/20260305.log", "line one\nline two\n");
    writeFile(dir_ / "log/baloot/2026030514.log", "hourly\n");
    writeFile(dir_ / "outside/secret.txt", "secret");
    ::mkfifo((dir_ / "log/baloot/pipe").c_str(), 0644);
    fs::create_symlink("20260305.log", dir_ / "log/baloot/today");
    // A relative link target counts from the link's own directory, so two steps up from log/baloot
    // reach the temporary root.
    fs::create_symlink("../../outside/secret.txt", dir_ / "log/baloot/out");
    fs::create_symlink(dir_ / "outside", dir_ / "log/baloot/outdir");
    port_ = testsupport::FreePort();
    monitor::Run(port_, dir_ / "log");
  }
  testsupport::TempDir dir_;
  int port_ = 0;
};

TEST_F(MonitorTest, ListsLogDirectory) {
  Reply r = request(port_, "/logs/baloot/");
  EXPECT_EQ(r.status, 200);
  EXPECT_NE(r.body.find("<a href=\"20260305.log\">20260305.log</a>"), std::string::npos) << r.body;
  EXPECT_NE(r.body.find("<a href=\"2026030514.log\">2026030514.log</a>"), std::string::npos) << r.body;

  r = request(port_, "/logs/");
  EXPECT_EQ(r.status, 200);
  EXPECT_NE(r.body.find("<a href=\"baloot/\">baloot/</a>"), std::string::npos) << r.body;

  // Without the final slash a browser would resolve the listing's relative links against /logs/,
  // hence the redirect.
  r = request(port_, "/logs/baloot");
  EXPECT_EQ(r.status, 301);
  EXPECT_EQ(r.header("Location"), "/logs/baloot/");
}

TEST_F(MonitorTest, ServesFileBytes) {
  Reply r = request(port_, "/logs/baloot/20260305.log");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "line one\nline two\n");
  EXPECT_EQ(r.header("Content-Type"), "text/plain; charset=utf-8");

  r = request(port_, "/logs/baloot/today");  // a symlink that stays inside
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "line one\nline two\n");

  // %32 is the character 2, so the decoded name is 2026030514.log.
  r = request(port_, "/logs/baloot/%32026030514.log");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "hourly\n");

  // HEAD reports the length a GET would send, two lines of 9 bytes each, but no body.
  r = request(port_, "/logs/baloot/20260305.log", "HEAD");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.header("Content-Length"), "18");
  EXPECT_EQ(r.body, "");
}

// Targets with dot-dot steps, plain or escaped, or with bad escapes get 400. Paths that lead
// outside through a link, and the fifo, get 403. The double slash leaves an absolute path after
// the prefix, which a path join could take in place of the log directory.
TEST_F(MonitorTest, RefusesWhatIsNotALogBelowTheDirectory) {
  struct Case {
    std::string target;
    int status;
  };
  const Case cases[] = {
      {"/logs/baloot/missing.log", 404},
      {"/logs/../outside/secret.txt", 400},
      {"/logs/baloot/../../outside/secret.txt", 400},
      {"/logs/%2e%2e/outside/secret.txt", 400},
      {"/logs/baloot/%2E%2E/%2e%2e/outside/secret.txt", 400},
      {"/logs/baloot%2f..%2f..%2foutside%2fsecret.txt", 400},
      {"/logs/%zz", 400},
      {"/logs/baloot/20260305.log%00", 400},
      {"/logs//" + (dir_ / "outside/secret.txt"), 403},
      {"/logs/baloot/out", 403},
      {"/logs/baloot/outdir/secret.txt", 403},
      {"/logs/baloot/outdir/", 403},
      {"/logs/baloot/pipe", 403},
      {"/elsewhere", 404},
  };
  for (const auto& c : cases) {
    Reply r = request(port_, c.target);
    EXPECT_EQ(r.status, c.status) << c.target;
    // Several targets contain this word themselves, so an error page that echoed the path would
    // fail here too.
    EXPECT_EQ(r.body.find("secret"), std::string::npos) << c.target;
  }
  // The file exists, so the 405 comes from the method and not from the path.
  EXPECT_EQ(request(port_, "/logs/baloot/20260305.log", "POST").status, 405);
}

TEST_F(MonitorTest, ServesDiagnostics) {
  Reply r = request(port_, "/debug/vars");
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.header("Content-Type"), "application/json; charset=utf-8");
  // With exceptions turned off, malformed JSON gives a discarded value, which the is_object check
  // below reports.
  auto vars = nlohmann::json::parse(r.body, nullptr, false);
  ASSERT_TRUE(vars.is_object()) << r.body;
  EXPECT_EQ(vars["pid"], ::getpid());
  EXPECT_GE(vars["threads"].get<int>(), 3);  // this one and at least two net threads
  EXPECT_GT(vars["open_fds"].get<int>(), 0);
  EXPECT_GT(vars["rss_bytes"].get<long>(), 0);
  EXPECT_GE(vars["uptime_seconds"].get<long>(), 0);

  r = request(port_, "/debug/pprof/");
  EXPECT_EQ(r.status, 200);
  // The main thread's line: its id is the process id.
  EXPECT_NE(r.body.find("\n" + std::to_string(::getpid()) + " "), std::string::npos) << r.body;

  EXPECT_EQ(request(port_, "/debug/pprof").header("Location"), "/debug/pprof/");
}

TEST_F(MonitorTest, StalledClientDoesNotHoldUpOthers) {
  int stalled = connectTo(port_);
  ASSERT_GE(stalled, 0);
  // The request breaks off inside the Host value, so the server has to keep this connection
  // waiting while it answers the next one.
  sendAll(stalled, "GET /debug/vars HTTP/1.1\r\nHost: local");

  Reply r = request(port_, "/logs/baloot/2026030514.log");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "hourly\n");

  sendAll(stalled, "host\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(readReply(stalled).status, 200);
  ::close(stalled);
}

// One request with the Host header given (none when empty).
Reply requestWithHost(int port, const std::string& host) {
  int fd = connectTo(port);
  if (fd < 0) return {};
  sendAll(fd, "GET /debug/vars HTTP/1.1\r\n" + (host.empty() ? "" : "Host: " + host + "\r\n") +
                  "Connection: close\r\n\r\n");
  Reply r = readReply(fd);
  ::close(fd);
  return r;
}

TEST(MonitorHostTest, OnlyIpLiteralsLocalhostAndTheConfiguredHostAreServed) {
  const int port = testsupport::FreePort();
  monitor::Run(port, "", "127.0.0.1");
  struct Case {
    std::string host;
    int status;
  };
  const Case cases[] = {
      {"127.0.0.1", 200},
      {"127.0.0.1:" + std::to_string(port), 200},
      {"10.2.3.4:1", 200},
      {"localhost", 200},
      {"LocalHost:8080", 200},
      {"[::1]", 200},
      {"[::1]:99", 200},
      {"evil.example", 421},
      {"evil.example:" + std::to_string(port), 421},
      {"localhost.evil.example", 421},
      {"127.0.0.1.nip.io", 421},
      {"localhost:", 200},
      {"localhost:80x", 421},
      {"[evil.example]:80", 421},
      {"::1", 421},
      {"", 421},
  };
  for (const auto& c : cases) EXPECT_EQ(requestWithHost(port, c.host).status, c.status) << c.host;
}

// Starts a monitor on a free port with `workDir` as the working directory.
int runIn(const std::string& workDir, const std::string& logPath) {
  // The working directory belongs to the whole process, so it is put back before any request goes
  // out. A relative log path therefore works only if Run settled it while workDir was current.
  auto cwd = fs::current_path();
  fs::current_path(workDir);
  int port = testsupport::FreePort();
  monitor::Run(port, logPath);
  fs::current_path(cwd);
  return port;
}

TEST(MonitorRunTest, EmptyLogPathServesDiagnosticsOnly) {
  // Even with a log directory in the working directory, an empty path serves none of it.
  testsupport::TempDir dir;
  fs::create_directories(dir / "baloot");
  writeFile(dir / "baloot/20260305.log", "x\n");
  int port = runIn(dir.path(), "");

  EXPECT_EQ(request(port, "/logs/").status, 404);
  EXPECT_EQ(request(port, "/logs/baloot/").status, 404);
  EXPECT_EQ(request(port, "/logs/baloot/20260305.log").status, 404);
  EXPECT_EQ(request(port, "/debug/vars").status, 200);
  EXPECT_EQ(request(port, "/debug/pprof/").status, 200);
}

TEST(MonitorRunTest, RelativeLogPathIsTakenAgainstWorkingDirectoryAtStart) {
  testsupport::TempDir dir;
  fs::create_directories(dir / "log/baloot");
  writeFile(dir / "log/baloot/20260305.log", "x\n");
  int port = runIn(dir.path(), "log");

  Reply r = request(port, "/logs/baloot/");
  EXPECT_EQ(r.status, 200);
  EXPECT_NE(r.body.find("20260305.log"), std::string::npos);
}

// Bound to 127.0.0.1 alone, the monitor leaves the port free on other addresses.
TEST(MonitorRunTest, ListensOnLoopbackByDefault) {
  int port = testsupport::FreePort();
  monitor::Run(port, "");
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = inet_addr("127.0.0.2");
  a.sin_port = htons(static_cast<uint16_t>(port));
  EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0) << "the monitor holds the port on every address";
  ::close(fd);
  // Shows that the monitor is really listening; otherwise the successful bind would prove nothing.
  EXPECT_EQ(request(port, "/debug/vars").status, 200);
}

TEST(MonitorRunTest, PortInUseEndsSilently) {
  int port = testsupport::FreePort();
  monitor::Run(port, "");
  monitor::Run(port, "");  // cannot listen: returns, and the first monitor serves on
  // Ports are 16 bits wide, at most 65535, so this one cannot be listened on; a plain cast would
  // turn it into 4464.
  monitor::Run(70000, "");
  EXPECT_EQ(request(port, "/debug/vars").status, 200);
}

}  // namespace
}  // namespace baloot::monitor
