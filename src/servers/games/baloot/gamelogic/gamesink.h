// What the Baloot game offers the server frame: its identity, the settings
// the frame, the gate and the robot manager read, and the making of each
// table's logic.
//
// The sink holds no state: every answer is read from the settings and the
// loaded rooms (config/) at the time of the call, so a reload of the rooms
// reaches the next answer. Room lookups go by the exact room name and never
// find the new-user room, except `HasRoom`, which knows every configured
// room; the first-room getters read the first room of the list and answer 0
// (or an empty text) while no room is loaded.
//
// Thread-safety: every method may be called from any thread that may block
// (connection loops, table workers, the robot manager, tasks) and from
// several at once; `OnPlatformConfig` runs on the Redis subscriber's thread
// and blocks on the platform-configuration service.
#pragma once

#include <memory>
#include <string>

#include "servers/insecureframe/frame/sinks.h"

namespace baloot::gamelogic {

inline constexpr char GAMENAME[] = "baloot";

class gamesink : public insecureframe::frame::GameSink, public insecureframe::frame::GameSink_LadderRoom {
 public:
  // GameSink
  std::shared_ptr<insecureframe::frame::TableSink> CreateTableSink(insecureframe::frame::Table* table,
                                                                   const std::string& data) override;
  std::string GetCertFile() override;
  int GetChairCount() override;
  int GetGameID() override;
  std::string GetGameName() override;
  std::string GetKeyFile() override;
  int GetMinRoomCount(const std::string& roomData) override;
  std::int64_t GetOfflineSeconds() override;
  int GetRobotCount() override;
  std::pair<std::int64_t, std::int64_t> GetRobotGoldLimit() override;
  int GetRobotOnlineSec() override;
  std::vector<std::string> GetRoomDatas() override;
  int GetRoomLevel(const std::string& data) override;
  std::string GetRoomName() override;
  int GetRoomRobotCount(const std::string& roomName) override;
  std::pair<std::int64_t, std::int64_t> GetRoomRobotGoldLimit(const std::string& roomName) override;
  std::string GetServerAddr() override;
  int GetServerPort() override;
  int GetVersionID() override;
  bool IsChipRoom() override;
  bool IsPrivateRoom() override;
  void OnPlatformConfig(const std::string& key) override;
  // A room of the list or the new-user room.
  bool HasRoom(const std::string& data) override;

  // GameSink_LadderRoom
  int GetAdditionalPercent(const std::string& roomName) override;
  int GetBaseScore(const std::string& roomName) override;
  std::int64_t GetMaxGold(const std::string& roomName) override;
  std::int64_t GetMinGold(const std::string& roomName) override;
  bool IsLadderRoom() override;
};

}  // namespace baloot::gamelogic
