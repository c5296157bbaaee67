// The process's periodic jobs: every one of them is named in `Job` below and
// runs through `Periodic`, so that what the server does on its own, and how
// often, is visible in one place.
//
// A job's tick runs either on a `net` thread (it must not block: it checks
// state and hands work on) or on a pool (it may block on platform calls).
// Ticks of one job never overlap: the next wait starts when a tick ended.
//
// Thread-safety: every function may be called from any thread. A running
// job keeps itself alive until it is stopped or its tick returns false.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

#include "utils/netcontext.h"
#include "utils/pool.h"

namespace baloot::utils {

// Every periodic job of the server. A new job adds itself here.
enum class Job {
  RegistryRefresh,  // micros: renews this process's registry entries and writes its call rates
  IdleCheck,        // gate: closes a silent connection, renews the login token now and then
  OfflineSweep,     // frame: drops the records of users gone offline
  RobotRoomCheck,   // frame: keeps the robots' rooms filled
  RobotCheck,       // frame: robots join and leave
  PrivateRoomPing,  // frame: tells the private-room service this server lives
  RoomPublication,  // server: publishes the room list and its online counts
  LogRefresh,       // server: moves the log file on at the hour it is set to
  MoneyRetry,       // server: sends again the money writes that never reached the database
  Test,             // the tests' own jobs
};

// The job's name in logs ("registry refresh").
const char* JobName(Job job);

class Periodic {
 public:
  // Calls `tick` every `period` until it returns false or Stop is called:
  // on `pool` when given, else on a net thread of `net`.
  static std::shared_ptr<Periodic> Start(Job job, NetContext& net, std::chrono::milliseconds period,
                                         std::function<bool()> tick, Pool* pool = nullptr);
  // The same, with the first tick after `first` (0: at once) instead of
  // after one period.
  static std::shared_ptr<Periodic> StartAfter(Job job, NetContext& net, std::chrono::milliseconds first,
                                              std::chrono::milliseconds period, std::function<bool()> tick,
                                              Pool* pool = nullptr);
  virtual ~Periodic() = default;
  // No tick starts after this returns (one already running may finish).
  virtual void Stop() = 0;
  virtual Job job() const = 0;
};

// The jobs running now, one entry per running job, in no particular order.
std::vector<Job> RunningJobs();

// Runs `fn` on a net thread of `net` once `delay` has passed (it must not
// block: hand blocking work to a pool).
void After(NetContext& net, std::chrono::milliseconds delay, std::function<void()> fn);

}  // namespace baloot::utils
