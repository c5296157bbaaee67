/*
 * Answers the server frame's questions about the game by fetching the current configuration on
 * each call. Values for the whole server come from config::GetServer, values of one room go
 * through byName, and values the frame asks for without naming a room are taken from the first
 * loaded room through firstRoom. Both helpers fall back to a zero value instead of failing, so a
 * caller cannot tell an unknown room from one configured with 0. Table creation is handed to
 * newTableSink.
 */
#include "servers/games/baloot/gamelogic/gamesink.h"

#include "log/log.h"
#include "servers/games/baloot/config/config.h"
#include "servers/games/baloot/gamelogic/gamedefs.h"
#include "servers/games/baloot/gamelogic/tablesink_factory.h"

namespace baloot::gamelogic {

namespace {

// A setting of the room named `name` in the loaded list; `none` when there
// is no such room.
template <class T, class F>
T byName(const std::string& name, F get, T none = T{}) {
  // One fetched list serves both the lookup and the read. Callers spell out T, which the getter
  // alone cannot determine, and the field is cast to it.
  auto rooms = config::GetRooms();
  const config::RoomInfo* r = config::FindRoom(*rooms, name);
  return r ? static_cast<T>(get(*r)) : none;
}

// A setting of the first loaded room; `none` while no room is loaded.
template <class T, class F>
T firstRoom(F get, T none = T{}) {
  auto rooms = config::GetRooms();
  // front() on an empty list is undefined, so emptiness is tested first, on the same fetched list.
  return rooms->Rooms.empty() ? none : static_cast<T>(get(rooms->Rooms.front()));
}

}  // namespace

std::shared_ptr<insecureframe::frame::TableSink> gamesink::CreateTableSink(insecureframe::frame::Table* table,
                                                                           const std::string& data) {
  auto sink = newTableSink(table, data);
  // Never a table with a zeroed room: no matching room means no table.
  if (!sink) log::Error("gamesink.CreateTableSink no room for [%v]", log::Escape(data));
  // The null result is passed on after logging, so the caller has to check it.
  return sink;
}

std::string gamesink::GetCertFile() { return config::GetServer().CertFile; }
int gamesink::GetChairCount() { return static_cast<int>(CHAIR_COUNT); }
int gamesink::GetGameID() { return static_cast<int>(GAMEID); }
std::string gamesink::GetGameName() { return GAMENAME; }
std::string gamesink::GetKeyFile() { return config::GetServer().KeyFile; }

int gamesink::GetMinRoomCount(const std::string& roomData) {
  return byName<int>(roomData, [](const config::RoomInfo& r) { return r.MinRoom; });
}

std::int64_t gamesink::GetOfflineSeconds() { return config::GetServer().OfflineSeconds; }

int gamesink::GetRobotCount() {
  return firstRoom<int>([](const config::RoomInfo& r) { return r.RobotCount; });
}

// Both limits are 0 while no room is loaded.
std::pair<std::int64_t, std::int64_t> gamesink::GetRobotGoldLimit() {
  return firstRoom<std::pair<std::int64_t, std::int64_t>>(
      [](const config::RoomInfo& r) { return std::make_pair(r.MinRobotGold, r.MaxRobotGold); });
}

int gamesink::GetRobotOnlineSec() {
  return firstRoom<int>([](const config::RoomInfo& r) { return r.RobotOnlineSec; });
}

// The names come in list order, so the first belongs to the room that the getters without a room
// name read. Each is a key that the getters by room name accept.
std::vector<std::string> gamesink::GetRoomDatas() {
  auto rooms = config::GetRooms();
  std::vector<std::string> names;
  names.reserve(rooms->Rooms.size());
  for (const auto& r : rooms->Rooms) names.push_back(r.RoomName);
  return names;
}

int gamesink::GetRoomLevel(const std::string& data) {
  return byName<int>(data, [](const config::RoomInfo& r) { return r.LockLevel; });
}

std::string gamesink::GetRoomName() { return config::GetServer().ServerName; }

// Unlike GetRobotCount, this reads the named room and not the first one.
int gamesink::GetRoomRobotCount(const std::string& roomName) {
  return byName<int>(roomName, [](const config::RoomInfo& r) { return r.RobotCount; });
}

std::pair<std::int64_t, std::int64_t> gamesink::GetRoomRobotGoldLimit(const std::string& roomName) {
  return byName<std::pair<std::int64_t, std::int64_t>>(
      roomName, [](const config::RoomInfo& r) { return std::make_pair(r.MinRobotGold, r.MaxRobotGold); });
}

std::string gamesink::GetServerAddr() {
  return firstRoom<std::string>([](const config::RoomInfo& r) { return r.ServerIP; });
}

int gamesink::GetServerPort() { return static_cast<int>(config::GetServer().ServerPort); }
int gamesink::GetVersionID() { return static_cast<int>(config::GetServer().VersionID); }
// The flag is a number in the settings: 0 and negative values both mean off.
bool gamesink::IsChipRoom() { return config::GetServer().IsChipRoom > 0; }
bool gamesink::IsPrivateRoom() { return config::GetServer().IsPrivateRoom > 0; }
void gamesink::OnPlatformConfig(const std::string& key) { config::OnConfigChanged(key); }

// True does not promise that the getters by name find the room: they search only the list, so for
// the new-user room they answer 0.
bool gamesink::HasRoom(const std::string& data) {
  if (config::FindRoom(*config::GetRooms(), data) != nullptr) return true;
  auto newUser = config::GetNewUserRoom();
  // The new-user room may be absent or have no name; the emptiness test keeps an empty `data` from
  // matching an unnamed one.
  return newUser && !newUser->RoomName.empty() && newUser->RoomName == data;
}

int gamesink::GetAdditionalPercent(const std::string& roomName) {
  return byName<int>(roomName, [](const config::RoomInfo& r) { return r.AdditionalPercent; });
}

int gamesink::GetBaseScore(const std::string& roomName) {
  return byName<int>(roomName, [](const config::RoomInfo& r) { return r.BaseScore; });
}

// 0 also stands for an unknown room, so it must not be read as a configured limit without knowing
// that the room is listed.
std::int64_t gamesink::GetMaxGold(const std::string& roomName) {
  return byName<std::int64_t>(roomName, [](const config::RoomInfo& r) { return r.MaxGold; });
}

std::int64_t gamesink::GetMinGold(const std::string& roomName) {
  return byName<std::int64_t>(roomName, [](const config::RoomInfo& r) { return r.MinGold; });
}

bool gamesink::IsLadderRoom() { return config::GetServer().IsLadderRoom > 0; }

}  // namespace baloot::gamelogic
