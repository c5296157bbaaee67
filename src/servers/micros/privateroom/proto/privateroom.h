// Client of the platform's private-room service "privateroom": the frame
// reports its rooms, seats, scores and winners and asks about rooms.
//
// Thread-safety: any thread that may block; table workers call it, which
// blocks that worker until the service answers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace baloot::micros::privateroom::proto {

// One request record serves every call; fields a call does not set travel as zero.
struct Request {
  std::string Name;
  std::int64_t UserId = 0;
  std::int64_t GameId = 0;
  std::string GameName;
  std::string Addr;
  std::int64_t TableId = 0;
  std::int64_t RoomNo = 0;
  std::int64_t Status = 0;
  std::string RuleName;
  std::string RuleDesc;
  std::string RuleData;
  std::int64_t Online = 0;
  std::int64_t Target = 0;
  std::int64_t UserCount = 0;
  std::int64_t Fee = 0;
  std::int64_t Prize = 0;
  std::string RoomType;
  std::int64_t PlayTimeout = 0;
  std::int64_t TableUserCount = 0;
  std::string NickName;
  std::int64_t FaceId = 0;
  std::string FaceUrl;
  std::int64_t ChairId = 0;
  std::int64_t Score = 0;
  std::int64_t BaseScore = 0;
  std::int64_t SetCount = 0;
  std::vector<std::int64_t> Winners;
  std::int64_t SecAfter = 0;
  bool IsPublic = false;
  std::string ExtraInfo;
  template <class V>
  void Fields(V& v) {
    v("Name", Name);
    v("UserId", UserId);
    v("GameId", GameId);
    v("GameName", GameName);
    v("Addr", Addr);
    v("TableId", TableId);
    v("RoomNo", RoomNo);
    v("Status", Status);
    v("RuleName", RuleName);
    v("RuleDesc", RuleDesc);
    v("RuleData", RuleData);
    v("Online", Online);
    v("Target", Target);
    v("UserCount", UserCount);
    v("Fee", Fee);
    v("Prize", Prize);
    v("RoomType", RoomType);
    v("PlayTimeout", PlayTimeout);
    v("TableUserCount", TableUserCount);
    v("NickName", NickName);
    v("FaceId", FaceId);
    v("FaceUrl", FaceUrl);
    v("ChairId", ChairId);
    v("Score", Score);
    v("BaseScore", BaseScore);
    v("SetCount", SetCount);
    v("Winners", Winners);
    v("SecAfter", SecAfter);
    v("IsPublic", IsPublic);
    v("ExtraInfo", ExtraInfo);
  }
};

struct RoomUser {
  std::int64_t UserId = 0;
  std::string NickName;
  std::int64_t ChairId = 0;
  std::int64_t Score = 0;
  std::int64_t FaceId = 0;
  std::string FaceUrl;
  std::int64_t BaseScore = 0;
  std::int64_t SetCount = 0;
  template <class V>
  void Fields(V& v) {
    v("UserId", UserId);
    v("NickName", NickName);
    v("ChairId", ChairId);
    v("Score", Score);
    v("FaceId", FaceId);
    v("FaceUrl", FaceUrl);
    v("BaseScore", BaseScore);
    v("SetCount", SetCount);
  }
};

struct Response {
  std::string Data;
  std::int64_t RoomNo = 0;
  std::string ErrorMsg;
  std::int64_t Status = 0;
  bool Success = false;
  std::int64_t RetCode = 0;
  std::optional<RoomUser> User;
  std::int64_t Fee = 0;
  std::int64_t Prize = 0;
  template <class V>
  void Fields(V& v) {
    v("Data", Data);
    v("RoomNo", RoomNo);
    v("ErrorMsg", ErrorMsg);
    v("Status", Status);
    v("Success", Success);
    v("RetCode", RetCode);
    v("User", User);
    v("Fee", Fee);
    v("Prize", Prize);
  }
};

// (RoomNo, ErrorMsg); (0, "server error") after a failure.
std::pair<std::int64_t, std::string> CreatePrivateRoomByGameServer(std::int64_t userId, std::int64_t gameId,
                                                                   const std::string& gameName,
                                                                   const std::string& addr, std::int64_t tableId);
void SetRoomStatus(std::int64_t roomNo, std::int64_t status);
// Status; 0 after a failure.
std::int64_t GetRoomStatus(std::int64_t roomNo);
void RegisterGameRule(const std::string& addr, std::int64_t gameId, const std::string& gameName,
                      const std::string& ruleName, const std::string& ruleDesc, const std::string& ruleData);
// A failure keeps the service's client in the pool.
void UpdateServerOnline(const std::string& addr, std::int64_t online);
// Success; false after a failure, and for room 0 without a call.
bool ClosePrivateRoom(std::int64_t roomNo);
bool DismissPrivateRoom(std::int64_t roomNo);
// RetCode; -1 after a failure.
std::int64_t UserSit(std::int64_t roomNo, std::int64_t userId, std::int64_t chairId);
bool UserChangeChair(std::int64_t roomNo, std::int64_t userId, std::int64_t chairId);
bool UserLeave(std::int64_t roomNo, std::int64_t userId);
void UpdateUserGameScore(std::int64_t roomNo, std::int64_t userId, std::int64_t scoreDelta);
void SetWinners(std::int64_t roomNo, const std::vector<std::int64_t>& winners);
std::optional<RoomUser> GetUserRoomInfo(std::int64_t userId, std::int64_t roomNo);
// Data; empty after a failure.
std::string GetRoomType(std::int64_t roomNo);
// (Fee, Prize); (0, 0) after a failure.
std::pair<std::int64_t, std::int64_t> GetFeeAndPrize(std::int64_t roomNo, std::int64_t userId);

}  // namespace baloot::micros::privateroom::proto
