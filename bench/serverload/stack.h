// The server as a user meets it, started for a load run: its own
// redis-server, the platform stand-in `devplatform` and the built `baloot`,
// in a fresh temporary folder on free loopback ports, with the demo settings
// of scripts/demo/baloot and two rooms without robots added for the run.
// The stand-in seeds four demo accounts; the run needs four per table, so
// more are added to its database (same password "demo") before the server
// starts.
//
// Thread-safety: start and stop from one thread, before any other thread of
// the program runs (children are made with fork).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace serverload {

// The names of the rooms the run plays in: the demo's real-time room and its
// one-deal room, both without robots so that only the driver's players sit.
inline constexpr char kRealTimeRoom[] = "bench_realtime";
inline constexpr char kOneDealRoom[] = "bench_onedeal";

// A free TCP port on loopback (the system's pick).
int FreePort();

// Clock ticks of CPU the process has used (user + system); -1 when unknown.
std::int64_t CpuTicks(pid_t pid);
// Its resident memory in kB; -1 when unknown.
std::int64_t RssKb(pid_t pid);

class Stack {
 public:
  Stack(std::string balootBin, std::string devplatformBin);
  ~Stack();
  Stack(const Stack&) = delete;
  Stack& operator=(const Stack&) = delete;

  // Starts the three with demo accounts 1001 .. 1000+`accounts`; false with
  // `err` told why when a piece did not come up within `wait`.
  bool Start(int accounts, std::string& err, std::chrono::seconds wait = std::chrono::seconds(60));
  // SIGTERM to each (the server first), SIGKILL to what has not ended soon.
  void Stop();

  int port() const { return port_; }
  pid_t serverPid() const { return game_; }
  const std::string& dir() const { return dir_; }
  // Leaves the folder (settings, logs) in place when the run ends.
  void Keep() { keep_ = true; }

 private:
  bool startPlatform(std::string& err, std::chrono::seconds wait);
  bool addAccounts(int accounts, std::string& err);
  bool writeSettings(std::string& err);

  std::string balootBin_, devplatformBin_, dir_, walletKey_;
  int port_ = 0, redisPort_ = 0, consulPort_ = 0, rpcPort_ = 0, walletPort_ = 0, privateRoomPort_ = 0, webPort_ = 0;
  pid_t redis_ = -1, platform_ = -1, game_ = -1;
  bool keep_ = false;
};

}  // namespace serverload
