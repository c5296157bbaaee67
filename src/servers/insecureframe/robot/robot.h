// The robot manager: keeps the room server's robot players. It logs robots
// in from the platform's robot accounts until the configured number is
// online, retires them after their online time, and seats a free robot at a
// table on request by sending "Frame_Sit" (and "Frame_Ready") through the
// `GateSink` exactly as a client would. A robot is a gate client without a
// connection. There is one manager per process (`RunRobot`); without it
// every request does nothing.
//
// Thread-safety: every function and method may be called from any thread
// but the network threads. `robotList` is guarded by `lock_robot`, which is
// held only around walks and changes of the list, never across a login, a
// logout or a frame command; the count of running passes and logins has a
// lock of its own, held only to count. A request for a robot never waits
// for a table: the login, sit and ready run on the clients pool.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <vector>

#include "servers/insecureframe/gate/gate.h"
#include "servers/insecureframe/gate/sink.h"
#include "utils/periodic.h"

namespace baloot::insecureframe::robot {

struct RobotSettings {
  std::chrono::milliseconds checkPeriod = std::chrono::seconds(5);
  // Unix seconds; null: the system clock (tests move time by hand).
  std::function<std::int64_t()> now;
};

class RobotManager : public std::enable_shared_from_this<RobotManager> {
 public:
  // Prefer NewRobotManager, which also starts the check loop.
  RobotManager(std::shared_ptr<gate::GateSink> sink, std::shared_ptr<gate::Gate> gate, RobotSettings settings);

  // One pass of the check loop: retires above the target, logs one robot in
  // below it, then retires one past its online time.
  void checkOnline();
  void retireOneRobot(bool force);
  bool oneRobotLogin();
  bool oneRobotLoginWithGoldLimit(std::int64_t min, std::int64_t max);
  // Chooses a free robot (or logs one in once) and starts its sit (and
  // ready) on the clients pool; true when a robot was chosen.
  bool getOneRobotEnterTable(std::int64_t tableID, std::int64_t min, std::int64_t max, bool retry, bool ready);
  void oneRobotLogout(std::int32_t userIndex);
  void userExit(std::int32_t userIndex);

  // The user indexes of the list, in login order.
  std::vector<std::int32_t> UserIndexes() const;
  const gate::GateThreads& gateThreads() const { return gate->threads(); }
  // Starts the loop (first pass after one period). Stop ends it and returns
  // once no pass or login of the manager runs any more.
  void Start();
  void Stop();

 private:
  struct robotInfo {
    std::int32_t userIndex = 0;
    std::int64_t lastTick = 0;  // Unix seconds of its last seating; 0 = never
  };
  std::int64_t now() const;
  void runOnTasks(std::function<void()> fn) const;
  // Counts a pass or a request's login as running; false (nothing counted)
  // once the manager stops. `leave` gives the count back.
  bool enter();
  void leave();

  const std::shared_ptr<gate::GateSink> sink;
  const std::shared_ptr<gate::Gate> gate;
  const RobotSettings settings_;
  mutable std::shared_mutex lock_robot;  // guards robotList
  std::vector<robotInfo> robotList;
  std::atomic<bool> isStopping{false};
  // Passes and requests' logins running now, so that Stop can wait for them:
  // no robot client is made once the manager has stopped.
  std::mutex runningMu_;  // guards running_ and check_
  std::condition_variable runningCv_;
  int running_ = 0;
  std::shared_ptr<utils::Periodic> check_;  // the check loop; set by Start
};

// A manager with an empty list; its check loop starts.
std::shared_ptr<RobotManager> NewRobotManager(std::shared_ptr<gate::GateSink> sink,
                                              std::shared_ptr<gate::Gate> gate, RobotSettings settings = {});
// Makes the process's manager when the sink's robot count is above 0.
void RunRobot(std::shared_ptr<gate::GateSink> sink, std::shared_ptr<gate::Gate> gate, RobotSettings settings = {});
// Stops and forgets the process's manager (tests and tools).
void StopRobot();
bool IsRunning();
std::shared_ptr<RobotManager> Instance();
void UserExit(std::int32_t userIndex);
// For the table logic: returns at once; the choice, any login, the sit and
// the ready run on the clients pool, so a table's worker never waits here.
void GetOneRobotEnterTable(std::int64_t tableID, std::int64_t min, std::int64_t max);
// For the frame's robot-room check (on a task of its own).
bool GetOneRobotEnterTableAndReady(std::int64_t tableID, std::int64_t min, std::int64_t max);

}  // namespace baloot::insecureframe::robot
