/*
 * Wraps four methods of the ladder service as plain functions. Each fills the fields of the shared
 * Request that its method needs, blocks in CallService, and picks its result out of the shared
 * Response. A failed call becomes a neutral value instead of an exception or error code, and
 * RegisterLadderRoom reports nothing at all.
 */
#include "servers/micros/ladderservice/proto/ladderservice.h"

#include "servers/micros/servicecall.h"

namespace baloot::micros::ladderservice::proto {

namespace {
const char* const kService = "ladderservice";
}  // namespace

std::optional<UserLadderInfo> GetUserLadderInfo(std::int64_t userId, std::int64_t gameId) {
  Request req;
  req.UserId = userId;
  req.GameId = gameId;
  Response resp;
  if (!CallService(kService, "GetUserLadderInfo", req, &resp,
                   OnFail{"ladderservice.GetUserLadderInfo failed to call: %v"})) {
    return std::nullopt;
  }
  // May itself be empty when the service answered without a record, so nullopt does not prove that
  // the call failed.
  return resp.UL;
}

std::int64_t GetUserConsecutiveWinCount(std::int64_t userId, std::int64_t gameId) {
  Request req;
  req.UserId = userId;
  req.GameId = gameId;
  Response resp;
  if (!CallService(kService, "GetUserConsecutiveWinCount", req, &resp,
                   OnFail{"ladderservice.GetUserConsecutiveWinCount failed to call: %v"})) {
    return 0;
  }
  // A real count of 0 looks the same as a failed call.
  return resp.Value;
}

void RegisterLadderRoom(std::int64_t gameId, const std::string& roomName, const std::string& gameRule,
                        std::int64_t base, std::int64_t min, std::int64_t max, std::int64_t additionalPercent,
                        const std::string& serverAddr) {
  Request req;
  // The game id goes into the nested room, not into the request's own GameId.
  req.Room.GameId = gameId;
  req.Room.RoomName = roomName;
  req.Room.GameRule = gameRule;
  req.Room.BaseScore = base;
  req.Room.MinGold = min;
  req.Room.MaxGold = max;
  req.Room.AdditionalPercent = additionalPercent;
  req.Room.ServerAddr = serverAddr;
  CallService(kService, "RegisterLadderRoom", req, OnFail{"ladderservice.RegisterLadderRoom failed to call: %v"});
}

std::pair<std::int64_t, bool> AddUserLadderScore(std::int64_t userId, std::int64_t gameId, const std::string& roomName,
                                                 std::int64_t score) {
  Request req;
  req.UserId = userId;
  req.GameId = gameId;
  req.Score = score;
  // Only the room's name is set; its other fields travel with their defaults.
  req.Room.RoomName = roomName;
  Response resp;
  if (!CallService(kService, "AddUserLadderScore", req, &resp,
                   OnFail{"ladderservice.AddUserLadderScore failed to call: %v"})) {
    return {0, false};
  }
  return {resp.Value, resp.Success};
}

}  // namespace baloot::micros::ladderservice::proto
