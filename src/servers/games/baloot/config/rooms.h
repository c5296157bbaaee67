// The rooms of this server: the room record `RoomInfo`, its rule text, the
// loaded room list and the new-user room.
//
// A room file is one JSON object per room with every record below flattened
// into it; keys match without regard to letter case and unknown keys are
// ignored. The rule text of a room is its `RoomInfoBase` alone, as compact
// JSON in field order; it is what clients, Redis and the ladder and
// private-room services receive, and what a private table is made from.
//
// Thread-safety: the records are plain values. The room list and the
// new-user room are replaced as a whole (a reload runs on the Redis
// subscriber's thread); every reader takes a snapshot and keeps seeing that
// snapshot complete, however long it holds it. All functions may be called
// from any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace baloot::config {

// Marks a field that written JSON leaves out when it is empty, false or 0.
struct OmitEmpty {};

// Phase times: below 100 seconds, else milliseconds; 0 means 20 seconds.
struct TimerConfig {
  std::int64_t SecBuy = 0;
  std::int64_t SecChooseTrump = 0;
  std::int64_t SecPlay = 0;
  std::int64_t SecCloseOpen = 0;
  std::int64_t SecDouble = 0;
  template <class V>
  void Fields(V& v) {
    v("SecBuy", SecBuy);
    v("SecChooseTrump", SecChooseTrump);
    v("SecPlay", SecPlay);
    v("SecCloseOpen", SecCloseOpen);
    v("SecDouble", SecDouble);
  }
};

// The options a private room offers; published in the rule text only.
struct PrivateRoomConfig {
  std::vector<std::int64_t> TargetOptions;
  std::vector<std::int64_t> UserCountOptions;
  std::vector<std::int64_t> EnrollFeeOptions;
  std::vector<std::int64_t> PlayTimeOptions;
  template <class V>
  void Fields(V& v) {
    v("TargetOptions", TargetOptions, OmitEmpty{});
    v("UserCountOptions", UserCountOptions, OmitEmpty{});
    v("EnrollFeeOptions", EnrollFeeOptions, OmitEmpty{});
    v("PlayTimeOptions", PlayTimeOptions, OmitEmpty{});
  }
};

struct LadderRoomConfig {
  bool IsCorrectionMode = false;
  std::int64_t AdditionalPercent = 0;  // ladder bonus percent
  template <class V>
  void Fields(V& v) {
    v("IsCorrectionMode", IsCorrectionMode, OmitEmpty{});
    v("AdditionalPercent", AdditionalPercent, OmitEmpty{});
  }
};

// What clients and the platform see of a room (its rule text).
struct RoomInfoBase : TimerConfig, PrivateRoomConfig, LadderRoomConfig {
  std::int64_t RoomID = 0;  // RoomID - 1 is the room type of the online count; 0 deals for new users
  std::string RoomName;     // the room's key everywhere
  std::string RoomDesc;
  std::int64_t MinGold = 0;
  std::int64_t MaxGold = 0;  // 0 or less: no upper bound
  std::int64_t BaseScore = 0;
  std::int64_t TaxRate = 0;     // percent of a positive win
  std::int64_t ScoreToWin = 0;  // target points; negative: a number of deals
  std::string ServerIP;         // the room's WebSocket address, set at load when the server names its IP
  std::int64_t ServerPort = 0;
  std::int64_t IsDual = 0;
  // Absent in the file: written as null (an empty list as []).
  std::optional<std::vector<std::int64_t>> ValueDoubling;
  bool IsDoublingMode = false;
  bool IsOpenCardLibrary = false;
  std::int64_t LevelParam = 0;
  std::int64_t MaxSurrenderCount = 0;
  std::int64_t RoomType = 0;  // 3: a quick room
  std::int64_t LockLevel = 0;

  template <class V>
  void Fields(V& v) {
    v("RoomID", RoomID);
    v("RoomName", RoomName);
    v("RoomDesc", RoomDesc);
    v("MinGold", MinGold);
    v("MaxGold", MaxGold);
    v("BaseScore", BaseScore);
    v("TaxRate", TaxRate);
    v("ScoreToWin", ScoreToWin);
    v("ServerIP", ServerIP);
    v("ServerPort", ServerPort);
    v("IsDual", IsDual);
    v("ValueDoubling", ValueDoubling);
    v("IsDoublingMode", IsDoublingMode);
    v("IsOpenCardLibrary", IsOpenCardLibrary);
    v("LevelParam", LevelParam);
    v("MaxSurrenderCount", MaxSurrenderCount);
    v("RoomType", RoomType);
    v("LockLevel", LockLevel);
    v.Embed("TimerConfig", static_cast<TimerConfig&>(*this));
    v.Embed("PrivateRoomConfig", static_cast<PrivateRoomConfig&>(*this));
    v.Embed("LadderRoomConfig", static_cast<LadderRoomConfig&>(*this));
  }
};

struct RobotConfig {
  std::int64_t MinRobotGold = 0;
  std::int64_t MaxRobotGold = 0;
  std::int64_t RobotOnlineSec = 0;  // first room: a robot's time before it is retired
  std::int64_t RobotCount = 0;      // first room: robots kept logged in; by name: robots per table
  std::int64_t MinRoom = 0;         // tables kept open with robots
  std::int64_t MinRobotNotFirstOutMS = 0;
  std::int64_t MaxRobotNotFirstOutMS = 0;
  std::int64_t DiminishingNotFirstOutMS = 0;
  std::int64_t MinRobotFirstOutMS = 0;
  std::int64_t MaxRobotFirstOutMS = 0;
  std::int64_t DiminishingFirstOutMS = 0;
  std::int64_t RobotEnterRoomTime = 0;  // seconds a human waits alone for a robot
  template <class V>
  void Fields(V& v) {
    v("MinRobotGold", MinRobotGold);
    v("MaxRobotGold", MaxRobotGold);
    v("RobotOnlineSec", RobotOnlineSec);
    v("RobotCount", RobotCount);
    v("MinRoom", MinRoom);
    v("MinRobotNotFirstOutMS", MinRobotNotFirstOutMS);
    v("MaxRobotNotFirstOutMS", MaxRobotNotFirstOutMS);
    v("DiminishingNotFirstOutMS", DiminishingNotFirstOutMS);
    v("MinRobotFirstOutMS", MinRobotFirstOutMS);
    v("MaxRobotFirstOutMS", MaxRobotFirstOutMS);
    v("DiminishingFirstOutMS", DiminishingFirstOutMS);
    v("RobotEnterRoomTime", RobotEnterRoomTime);
  }
};

// One room's settings.
struct RoomInfo : RoomInfoBase, RobotConfig {
  bool Test = false;  // test room: statistics workbooks, robots ready alone, test dealing
  std::int64_t DifferInSun = 0;  // read with the room; nothing uses them
  std::int64_t DifferInHokum = 0;
  std::int64_t MinWinPercent = 0;
  template <class V>
  void Fields(V& v) {
    v.Embed("RoomInfoBase", static_cast<RoomInfoBase&>(*this));
    v.Embed("RobotConfig", static_cast<RobotConfig&>(*this));
    v("Test", Test);
    v("DifferInSun", DifferInSun);
    v("DifferInHokum", DifferInHokum);
    v("MinWinPercent", MinWinPercent);
  }
};

// The content of a room-list file: {"Rooms": [...]}.
struct Rooms {
  std::vector<RoomInfo> Rooms;
  template <class V>
  void Fields(V& v) {
    v("Rooms", Rooms);
  }
};

// The rule text of a room: its RoomInfoBase as compact JSON in field order.
nlohmann::ordered_json RuleJson(const RoomInfoBase& room);
std::string RuleText(const RoomInfoBase& room);
// The whole room (every key) as JSON in field order.
nlohmann::ordered_json RoomJson(const RoomInfo& room);

// Decodes one room object (a room file, a private table's rule text). False,
// with `err` naming the key, when the text is not a JSON object or a key has
// the wrong kind of value.
bool DecodeRoom(std::string_view text, RoomInfo& room, std::string* err = nullptr);
// Decodes {"Rooms": [...]}; likewise.
bool DecodeRoomList(std::string_view text, Rooms& rooms, std::string* err = nullptr);

// The loaded room list; never null (empty before the first load).
std::shared_ptr<const Rooms> GetRooms();
// The loaded new-user room; null before one was loaded.
std::shared_ptr<const RoomInfo> GetNewUserRoom();
// Replace the room list / the new-user room as a whole.
void SetRooms(Rooms rooms);
void SetNewUserRoom(RoomInfo room);

// The first room of `rooms` whose RoomName equals `name` exactly; null when
// none does. The pointer lives as long as the snapshot it points into.
const RoomInfo* FindRoom(const Rooms& rooms, std::string_view name);
// A copy of the loaded room named `name`; none when there is none.
std::optional<RoomInfo> GetRoomByName(std::string_view name);
// A copy of the first loaded room; none when no room is loaded.
std::optional<RoomInfo> GetFirstRoom();

}  // namespace baloot::config
