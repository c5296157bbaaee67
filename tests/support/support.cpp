#include "support.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "utils/utils.h"

namespace baloot::testsupport {

void WriteFile(const std::string& path, const std::string& text, mode_t mode) {
  std::ofstream(path, std::ios::trunc) << text;
  ::chmod(path.c_str(), mode);
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

mode_t FileMode(const std::string& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

namespace {

// Ports handed to tests: multiples of kStride in [kFirstPort, kLastPort],
// each with the one kPairOffset above it, all below the ephemeral range
// (32768 by default on Linux). The ports between two candidates are never
// handed out, so a test may take "the next port" of its own (a server that
// moves up from a taken port) without meeting another test's.
constexpr int kFirstPort = 10000;
constexpr int kPairOffset = 100;
constexpr int kLastPort = 30000;
constexpr int kStride = 4;

// Takes the machine-wide lock of `port`: the descriptor that holds it, or -1
// when another process (or an earlier call) holds it. The lock ends when the
// descriptor is closed, at the latest with the process.
int lockPort(int port) {
  static const std::string dir = [] {
    auto d = std::filesystem::temp_directory_path() / "baloot-test-ports";
    std::error_code ec;
    std::filesystem::create_directories(d, ec);
    ::chmod(d.c_str(), 01777);
    return d.string();
  }();
  const std::string path = dir + "/" + std::to_string(port);
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return -1;
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

HeldPort::HeldPort(int port) {
  fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
  int one = 1;
  ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_ANY);
  a.sin_port = htons(static_cast<uint16_t>(port));
  ok_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(fd_, 4) == 0;
}

HeldPort::~HeldPort() { ::close(fd_); }

int FreePort() {
  constexpr int kCandidates = (kLastPort - kFirstPort) / kStride;
  static std::mutex mu;
  static int next = [] {
    std::random_device rd;
    return static_cast<int>(rd() % static_cast<unsigned>(kCandidates));
  }();
  std::lock_guard lock(mu);
  for (int tries = 0; tries < kCandidates; ++tries) {
    const int port = kFirstPort + next * kStride;
    next = (next + 1) % kCandidates;
    const int low = lockPort(port);
    if (low < 0) continue;
    const int high = lockPort(port + kPairOffset);
    // Free on every address, as the servers under test bind them; both
    // stay locked.
    if (high >= 0 && !utils::CheckPortInUse(port) && !utils::CheckPortInUse(port + kPairOffset)) return port;
    if (high >= 0) ::close(high);
    ::close(low);
  }
  throw std::runtime_error("FreePort: no free port left");
}

int DialLoopback(int port, int receiveBuffer) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  timeval tv{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  if (receiveBuffer > 0) ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

TempDir::TempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "bltest.XXXXXX").string();
  if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("TempDir: mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

RedisServer::RedisServer(std::string password) : password_(std::move(password)), port_(FreePort()) {}

RedisServer::~RedisServer() { Stop(); }

std::string RedisServer::address() const { return "127.0.0.1:" + std::to_string(port_); }

static bool answersPing(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  bool ok = false;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
    const char ping[] = "PING\r\n";
    if (::write(fd, ping, sizeof ping - 1) == static_cast<ssize_t>(sizeof ping - 1)) {
      char buf[64];
      ssize_t n = ::read(fd, buf, sizeof buf);
      // "+PONG" without a password, "-NOAUTH" with one: either way it is up.
      ok = n > 0;
    }
  }
  ::close(fd);
  return ok;
}

bool RedisServer::Start() {
  if (pid_ > 0) return true;
  std::string port = std::to_string(port_);
  pid_ = ::fork();
  if (pid_ == 0) {
    std::vector<std::string> args = {"redis-server", "--port",       port,          "--bind", "127.0.0.1",
                                     "--save",       "",             "--appendonly", "no",    "--dir",
                                     dir_.path(),    "--daemonize", "no",           "--loglevel", "warning"};
    if (!password_.empty()) {
      args.push_back("--requirepass");
      args.push_back(password_);
    }
    std::vector<char*> argv;
    for (auto& s : args) argv.push_back(s.data());
    argv.push_back(nullptr);
    int devnull = ::open("/dev/null", O_WRONLY);
    if (devnull >= 0) ::dup2(devnull, 1);
    ::execvp("redis-server", argv.data());
    std::_Exit(127);
  }
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    if (answersPing(port_)) return true;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  Stop();
  return false;
}

void RedisServer::Stop() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  int status = 0;
  ::waitpid(pid_, &status, 0);
  pid_ = -1;
}

}  // namespace baloot::testsupport
