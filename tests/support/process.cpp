/*
 * Runs a child program with its output sent to files, and can shut a listening socket held by
 * another process. The Process constructor forks and execs; Wait polls Running, which reaps the
 * child and keeps its status in status_. Once that is set the pid is not signalled or waited for
 * again, as the system may reuse it. ShutDownListener goes from port to inode to descriptor
 * through /proc.
 */
#include "process.h"

#include "wait.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace baloot::testsupport {

namespace {

std::string readAll(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace

Process::Process(std::vector<std::string> args, const std::string& cwd, const Env& env) {
  const std::string outPath = out_ / "stdout";
  const std::string errPath = out_ / "stderr";
  pid_ = ::fork();
  if (pid_ == 0) {
    int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // _Exit leaves the forked copy without running the test's exit handlers or flushing its
    // buffers. Status 126 marks a failed setup, 127 a failed execv.
    if (out < 0 || err < 0) std::_Exit(126);
    ::dup2(out, 1);
    ::dup2(err, 2);
    if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) std::_Exit(126);
    // Added to the inherited environment, replacing variables of the same name.
    for (const auto& [k, v] : env) ::setenv(k.c_str(), v.c_str(), 1);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    std::_Exit(127);
  }
}

Process::~Process() {
  if (pid_ > 0 && !status_) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
}

std::string Process::Stdout() const { return readAll(out_ / "stdout"); }
std::string Process::Stderr() const { return readAll(out_ / "stderr"); }

bool Process::WaitStdout(const std::string& text, std::chrono::milliseconds wait) {
  return Eventually([&] { return Stdout().find(text) != std::string::npos; }, wait);
}

bool Process::Running() {
  if (pid_ <= 0 || status_) return false;
  int status = 0;
  // WNOHANG returns 0 while the child runs. A child can be reaped only once, so its status must be
  // kept here.
  if (::waitpid(pid_, &status, WNOHANG) == pid_) {
    status_ = status;
    return false;
  }
  return true;
}

std::optional<int> Process::Wait(std::chrono::milliseconds wait) {
  // The result can be ignored, because status_ stays empty after a timeout.
  Eventually([&] { return !Running(); }, wait);
  return status_;
}

std::optional<int> Process::Terminate(std::chrono::milliseconds wait) {
  if (Running()) ::kill(pid_, SIGTERM);
  auto status = Wait(wait);
  if (!status && pid_ > 0) {
    ::kill(pid_, SIGKILL);
    int s = 0;
    ::waitpid(pid_, &s, 0);
    // Stored so that the destructor and Running see the child as ended, while the caller gets none
    // and can tell a forced kill.
    status_ = s;
    return std::nullopt;
  }
  return status;
}

std::string DescribeStatus(int status) {
  if (WIFEXITED(status)) return "exited " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return "killed by signal " + std::to_string(WTERMSIG(status));
  return "status " + std::to_string(status);
}

namespace {

// The inode of the listening TCP socket on 127.0.0.1:`port` in the network
// table of `pid` (state 0A is LISTEN); empty when there is none.
std::string listenerInode(pid_t pid, int port) {
  char local[32];
  std::snprintf(local, sizeof local, "0100007F:%04X", port);
  std::ifstream table("/proc/" + std::to_string(pid) + "/net/tcp");
  std::string line;
  std::getline(table, line);  // the header
  while (std::getline(table, line)) {
    std::istringstream in(line);
    std::string slot, addr, remote, state, queues, timer, retr, uid, timeout, inode;
    in >> slot >> addr >> remote >> state >> queues >> timer >> retr >> uid >> timeout >> inode;
    if (addr == local && state == "0A") return inode;
  }
  return "";
}

}  // namespace

bool ShutDownListener(pid_t pid, int port, std::string* err) {
  const std::string inode = listenerInode(pid, port);
  if (inode.empty()) {
    if (err) *err = "no listener on 127.0.0.1:" + std::to_string(port);
    return false;
  }
  const std::string dir = "/proc/" + std::to_string(pid) + "/fd";
  const std::string want = "socket:[" + inode + "]";
  int target = -1;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (dirent* e = ::readdir(d)) {
      char link[128];
      const std::string path = dir + "/" + e->d_name;
      const ssize_t n = ::readlink(path.c_str(), link, sizeof link - 1);
      // Skips "." and "..", which are not links. readlink adds no terminating zero, so the length
      // n is used below.
      if (n <= 0) continue;
      if (std::string(link, static_cast<std::size_t>(n)) == want) {
        target = std::atoi(e->d_name);
        break;
      }
    }
    ::closedir(d);
  }
  if (target < 0) {
    if (err) *err = "no descriptor of " + want;
    return false;
  }
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  const int fd = pidfd < 0 ? -1 : static_cast<int>(::syscall(SYS_pidfd_getfd, pidfd, target, 0));
  // The fetched descriptor is a duplicate for the same socket: shutdown therefore acts on the
  // other process's listener, while close drops only this copy.
  const bool ok = fd >= 0 && ::shutdown(fd, SHUT_RDWR) == 0;
  // Read before the close calls, which could change errno.
  if (!ok && err) *err = std::string("taking the socket: ") + std::strerror(errno);
  if (fd >= 0) ::close(fd);
  if (pidfd >= 0) ::close(pidfd);
  return ok;
}

}  // namespace baloot::testsupport
