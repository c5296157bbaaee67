// A child process for end-to-end tests.
//
// The child runs a program with its arguments in a folder of the test's
// choosing, with extra environment variables; its standard output and error
// go to files that the test reads back while it runs. Every wait is bounded,
// so a child that hangs fails the test instead of stalling it; a child still
// running when the object goes is killed.
//
// Thread-safety: use one object from one thread.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support.h"

namespace baloot::testsupport {

class Process {
 public:
  using Env = std::vector<std::pair<std::string, std::string>>;
  // Starts args[0] (a path) with the rest as its arguments; an empty `cwd`
  // keeps the test's own folder.
  explicit Process(std::vector<std::string> args, const std::string& cwd = "", const Env& env = {});
  ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  pid_t pid() const { return pid_; }
  // What the child wrote so far.
  std::string Stdout() const;
  std::string Stderr() const;
  // True once the child's standard output holds `text` (at most `wait`).
  bool WaitStdout(const std::string& text, std::chrono::milliseconds wait = std::chrono::seconds(20));
  // The wait status once the child has ended (at most `wait`); none while it runs.
  std::optional<int> Wait(std::chrono::milliseconds wait = std::chrono::seconds(20));
  // SIGTERM, then the wait status; a child that does not end within `wait`
  // is killed and none is returned.
  std::optional<int> Terminate(std::chrono::milliseconds wait = std::chrono::seconds(30));
  bool Running();

 private:
  TempDir out_;  // the output files
  pid_t pid_ = -1;
  std::optional<int> status_;
};

// "exited N" or "killed by signal N": a wait status for a failure message.
std::string DescribeStatus(int status);

// Shuts down, from outside, the socket on which process `pid` listens on
// 127.0.0.1:`port` (taken from it with pidfd_getfd): its listener then
// accepts nothing any more, as when the socket fails. False, with `err`
// told why, when there is no such socket or it cannot be reached.
bool ShutDownListener(pid_t pid, int port, std::string* err);

}  // namespace baloot::testsupport
