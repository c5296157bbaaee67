// The frame's side of the gate for drivers that load the gate alone: it
// answers what the gate asks at start and takes no game messages.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "servers/insecureframe/gate/sink.h"

namespace baloot::bench {

class NullGateSink : public insecureframe::gate::GateSink {
 public:
  explicit NullGateSink(std::string roomName) : roomName_(std::move(roomName)) {}
  std::string GetCertFile() override { return ""; }
  int GetChipRoom() override { return 0; }
  int GetGameID() override { return 37; }
  std::string GetGameName() override { return "baloot"; }
  std::string GetKeyFile() override { return ""; }
  int GetRobotCount() override { return 0; }
  std::pair<std::int64_t, std::int64_t> GetRobotGoldLimit() override { return {0, 0}; }
  int GetRobotOnlineSec() override { return 0; }
  std::string GetRoomName() override { return roomName_; }
  int GetServerPort() override { return 0; }
  int GetVersionID() override { return 1; }
  bool IsChipRoom() override { return false; }
  bool IsLadderRoom() override { return false; }
  bool IsPrivateRoom() override { return false; }
  bool OnGameMessage(std::int32_t, std::int64_t, const std::string&, const std::string&) override { return false; }
  void OnPlatformConfig(const std::string&) override {}
  void OnUserEnter(std::int32_t) override {}
  void OnUserExit(std::int32_t) override {}
  void OnUserLogined(std::int32_t) override {}

 private:
  const std::string roomName_;
};

}  // namespace baloot::bench
