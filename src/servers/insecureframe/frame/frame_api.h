// What the frame offers the game directly: its start, the room publication,
// the displayed online count and a robot for a table.
//
// Thread-safety: every function may be called from any thread but the
// network threads; each does nothing before the frame runs.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "servers/insecureframe/frame/sinks.h"
#include "servers/insecureframe/gate/sink.h"
#include "utils/status.h"

namespace baloot::insecureframe::frame {

// Settings of the frame that have no key in the server's settings file, and
// its periods (tests shorten them).
struct FrameSettings {
  gate::GateSettings gate;
  gate::GateThreads threads;  // empty slots: the process's own (tables: the table workers)
  std::chrono::milliseconds offlineSweepPeriod = std::chrono::seconds(10);
  std::chrono::milliseconds robotRoomCheckPeriod = std::chrono::seconds(60);
  std::chrono::milliseconds robotRoomCheckDelay = std::chrono::seconds(10);
  std::chrono::milliseconds privateRoomPingPeriod = std::chrono::seconds(30);
  // The answer time of a private room's dismissal vote.
  std::chrono::milliseconds privateRoomDismissWait = std::chrono::seconds(120);
  // How long a dismissed room of a one-chair game stays before its removal.
  std::chrono::milliseconds dismissedRoomWait = std::chrono::seconds(120);
  // How long a forced entry waits for the closed client of the user it
  // forces in to leave before it seats him all the same.
  std::chrono::milliseconds forcedEntryLeaveWait = std::chrono::seconds(3);
  std::chrono::milliseconds robotCheckPeriod = std::chrono::seconds(5);
  std::chrono::milliseconds channelRetry = std::chrono::seconds(60);
  // A table hand-over not taken within this is dropped.
  std::chrono::milliseconds handOverLimit = std::chrono::seconds(2);
  // Unix seconds for offline times and robot online times; null: the system
  // clock (tests move time by hand).
  std::function<std::int64_t()> now;
  // The tables' steady clock, which stamps hand-overs and measures their
  // age; null: the steady clock (tests move it by hand).
  std::function<std::chrono::steady_clock::time_point()> clock;
};

// Starts the frame and the connection side (gate, WebSocket server,
// monitor, Redis channel, robot manager, private-room service). Returns once
// they run; false (with an error line) when a part could not start.
bool RunFrameWithLogServer(std::shared_ptr<GameSink> gameSink, const std::string& redisUrl,
                           const std::string& redisPsw, int redisDb, const std::string& logPath,
                           FrameSettings settings = {});
// The same start, giving why it failed instead of logging it, so that the
// process's entry point decides what a failed start means. After a failure
// nothing of the frame runs and it may be started again.
utils::Status StartFrame(std::shared_ptr<GameSink> gameSink, const std::string& redisUrl,
                         const std::string& redisPsw, int redisDb, const std::string& logPath,
                         FrameSettings settings = {});
// Stops what RunFrameWithLogServer started (tests and tools).
void StopFrame();

// Publishes one room (Redis keys, ladder or private-room service).
void UpdateRoomList(const std::string& roomName, const std::string& ruleDesc, const std::string& gameRule,
                    int roomType);
// Refreshes one room's displayed online count after a user entered or left.
void UpdateRoomOnline(const std::string& roomName, int roomType);

// Asks the robot manager to seat one robot with gold in [min, max] at the
// table; never waits for the robot (a job on the clients pool).
void GetOneRobotEnterTable(int tableId, std::int64_t minGold, std::int64_t maxGold);

}  // namespace baloot::insecureframe::frame
