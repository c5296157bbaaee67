// Client of the ladder service "ladderservice": ladder records and scores of
// players, and the registration of this server's ladder rooms.
//
// Thread-safety: any thread that may block; table workers call it during
// settlement, which blocks that worker until the service answers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace baloot::micros::ladderservice::proto {

// Travels nested under "GameRoomInfo": its GameId and ServerAddr clash with
// the request's own.
struct GameRoomInfo {
  // RegisterLadderRoom fills this one and leaves Request::GameId at 0; the other calls do the
  // reverse.
  std::int64_t GameId = 0;
  std::int64_t BaseScore = 0;
  std::int64_t MinGold = 0;
  std::int64_t MaxGold = 0;
  std::int64_t AdditionalPercent = 0;
  std::string ServerAddr;
  std::string RoomName;
  std::string GameRule;
  template <class V>
  void Fields(V& v) {
    // The quoted names here and in the records below are the wire keys. A member may be renamed
    // freely, but its key must stay as the service knows it.
    v("GameId", GameId);
    v("BaseScore", BaseScore);
    v("MinGold", MinGold);
    v("MaxGold", MaxGold);
    v("AdditionalPercent", AdditionalPercent);
    v("ServerAddr", ServerAddr);
    v("RoomName", RoomName);
    v("GameRule", GameRule);
  }
};

// One request record for all ladder methods. A call sets only the fields it uses and the rest go
// out as 0 or empty, so a new field needs a default that the other methods can carry.
struct Request {
  std::string Name;
  std::int64_t UserId = 0;
  std::int64_t GameId = 0;
  std::int64_t Score = 0;
  std::string ServerAddr;
  GameRoomInfo Room;
  template <class V>
  void Fields(V& v) {
    v("Name", Name);
    v("UserId", UserId);
    v("GameId", GameId);
    v("Score", Score);
    v("ServerAddr", ServerAddr);
    v.Embed("GameRoomInfo", Room);
  }
};

// Element of both SettlementRecord::Records and UserLadderInfo::Records, so a change of its keys
// affects both lists.
struct WinningStreak {
  std::int64_t Point = 0;
  std::int64_t WinCount = 0;
  std::int64_t WinType = 0;
  template <class V>
  void Fields(V& v) {
    v("Point", Point);
    v("WinCount", WinCount);
    v("WinType", WinType);
  }
};

// Travels inside Response as a plain member, so a reply that carries no settlement shows zeros and
// an empty list rather than an absent value.
struct SettlementRecord {
  std::int64_t TotalPoint = 0;
  std::int64_t WinNumber = 0;
  std::int64_t WinPoint = 0;
  std::int64_t LoseNumber = 0;
  std::int64_t LosePoint = 0;
  std::vector<WinningStreak> Records;
  std::int64_t AdditionalPercent = 0;
  template <class V>
  void Fields(V& v) {
    v("TotalPoint", TotalPoint);
    v("WinNumber", WinNumber);
    v("WinPoint", WinPoint);
    v("LoseNumber", LoseNumber);
    v("LosePoint", LosePoint);
    v("Records", Records);
    v("AdditionalPercent", AdditionalPercent);
  }
};

// The rank part of UserLadderInfo, kept as a record of its own and embedded there.
struct LadderInfo {
  std::int64_t Ladder = 0;
  std::int64_t Level = 0;
  std::int64_t Star = 0;
  template <class V>
  void Fields(V& v) {
    v("Ladder", Ladder);
    v("Level", Level);
    v("Star", Star);
  }
};

struct UserLadderInfo {
  LadderInfo Ladder;
  std::int64_t Point = 0;
  std::int64_t MaxConWin = 0;
  std::int64_t WinCount = 0;
  std::int64_t LoseCount = 0;
  std::int64_t DrawCount = 0;
  std::int64_t CurConWin = 0;
  std::vector<WinningStreak> Records;
  template <class V>
  void Fields(V& v) {
    // The embedded name is that of the type, LadderInfo, and not that of the member, Ladder.
    v.Embed("LadderInfo", Ladder);
    v("Point", Point);
    v("MaxConWin", MaxConWin);
    v("WinCount", WinCount);
    v("LoseCount", LoseCount);
    v("DrawCount", DrawCount);
    v("CurConWin", CurConWin);
    v("Records", Records);
  }
};

// One reply record for all ladder methods. GetUserLadderInfo reads UL, GetUserConsecutiveWinCount
// reads Value, and AddUserLadderScore reads Value together with Success.
struct Response {
  std::string Data;
  // Optional, so that an absent record differs from a player whose numbers are all 0.
  std::optional<UserLadderInfo> UL;
  SettlementRecord Settlement;
  bool Success = false;
  std::int64_t Value = 0;
  template <class V>
  void Fields(V& v) {
    v("Data", Data);
    v("UL", UL);
    v("Settlement", Settlement);
    v("Success", Success);
    v("Value", Value);
  }
};

// Empty after a failure and also when the answer holds no record.
std::optional<UserLadderInfo> GetUserLadderInfo(std::int64_t userId, std::int64_t gameId);
// Value; 0 after a failure.
std::int64_t GetUserConsecutiveWinCount(std::int64_t userId, std::int64_t gameId);
// Returns nothing, so the caller cannot act on a failed registration.
void RegisterLadderRoom(std::int64_t gameId, const std::string& roomName, const std::string& gameRule,
                        std::int64_t base, std::int64_t min, std::int64_t max, std::int64_t additionalPercent,
                        const std::string& serverAddr);
// (Value, Success); (0, false) after a failure.
std::pair<std::int64_t, bool> AddUserLadderScore(std::int64_t userId, std::int64_t gameId, const std::string& roomName,
                                                 std::int64_t score);

}  // namespace baloot::micros::ladderservice::proto
