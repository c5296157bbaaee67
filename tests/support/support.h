// Shared test fixtures: free loopback ports, temporary folders, a bounded
// wait and a real redis-server on a free loopback port.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>

#include "wait.h"

namespace baloot::testsupport {

// Writes `text` over `path` and sets its mode.
void WriteFile(const std::string& path, const std::string& text, mode_t mode = 0644);
// The whole file; empty when it cannot be read.
std::string ReadFile(const std::string& path);
// The permission bits of `path` (0 when it does not exist).
mode_t FileMode(const std::string& path);

// A TCP port for a test's listener, with the port 100 above it (where a
// gate puts its monitor). Both are free on every address and reserved for
// this process until it ends: they lie below the kernel's range for
// outgoing connections, so no client socket takes them, and a lock file per
// port keeps other test processes of the machine off them. The three ports
// above the one returned are never handed out, to this process or another.
int FreePort();

// A plain TCP connection to 127.0.0.1:`port`, or -1. Reads on it time out
// after 10 s, so a peer that never answers fails a test instead of hanging
// it; `receiveBuffer` > 0 sets its receive buffer first.
int DialLoopback(int port, int receiveBuffer = 0);

// A TCP listener held on every IPv4 address, so that `port` counts as taken
// for a server that tries to listen there; let go with the object.
class HeldPort {
 public:
  explicit HeldPort(int port);
  ~HeldPort();
  HeldPort(const HeldPort&) = delete;
  HeldPort& operator=(const HeldPort&) = delete;
  // False when the port could not be taken.
  bool ok() const { return ok_; }

 private:
  int fd_ = -1;
  bool ok_ = false;
};

// A fresh folder under the system's temporary folder, removed with the object.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  // Full path of `name` inside the folder.
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// A redis-server child process on 127.0.0.1 with no persistence. Start()
// returns once it answers PING; Stop() ends it; Start() again reuses the port.
class RedisServer {
 public:
  explicit RedisServer(std::string password = "");
  ~RedisServer();
  RedisServer(const RedisServer&) = delete;
  RedisServer& operator=(const RedisServer&) = delete;

  bool Start();
  void Stop();
  int port() const { return port_; }
  const std::string& password() const { return password_; }
  // "127.0.0.1:<port>"
  std::string address() const;

 private:
  TempDir dir_;
  std::string password_;
  int port_;
  pid_t pid_ = -1;
};

}  // namespace baloot::testsupport
