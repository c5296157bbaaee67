/*
 * Turns each function's arguments into one Request, sends it to the "privateroom" service through
 * CallService and reduces the Response to a plain value. The calling thread blocks until the
 * answer comes, and nothing is kept here between calls. Failures never throw from this layer's own
 * logic: they become a log line plus a fallback value, or nothing at all for the void functions.
 * The small helpers fill the room and user fields and fix the service name and failure report, so
 * the functions differ mainly in the fields they add and the fallback they choose.
 */
#include "servers/micros/privateroom/proto/privateroom.h"

#include "servers/micros/servicecall.h"

namespace baloot::micros::privateroom::proto {

namespace {

const char* const kService = "privateroom";
// Shared by the calls below, so the log line carries the error text but not the method that
// failed. Level and drop keep their defaults: a debug line, then the client leaves the pool.
const OnFail kFail{"privateroom failed to call: %v"};

// For calls that pass a reply record. On false, CallService has already reset `resp` to a fresh
// Response, so no half-decoded field survives.
bool call(const std::string& method, const Request& req, Response* resp) {
  return CallService(kService, method, req, resp, kFail);
}

Request roomRequest(std::int64_t roomNo) {
  Request req;
  req.RoomNo = roomNo;
  return req;
}

// Room first, then user. Both are std::int64_t, so swapped arguments would compile unnoticed.
Request seatRequest(std::int64_t roomNo, std::int64_t userId) {
  Request req = roomRequest(roomNo);
  req.UserId = userId;
  return req;
}

// The reply's Success, false after a failure.
bool succeeded(const std::string& method, const Request& req) {
  Response resp;
  // A failed call and an answer with Success false both give false; only the log tells them apart.
  return call(method, req, &resp) && resp.Success;
}

}  // namespace

std::pair<std::int64_t, std::string> CreatePrivateRoomByGameServer(std::int64_t userId, std::int64_t gameId,
                                                                   const std::string& gameName,
                                                                   const std::string& addr, std::int64_t tableId) {
  Request req;
  req.UserId = userId;
  req.GameId = gameId;
  req.GameName = gameName;
  req.Addr = addr;
  req.TableId = tableId;
  Response resp;
  // The fixed text stands for a failed call only. When the service answers, its own RoomNo and
  // ErrorMsg pass through unchanged, so a refusal keeps the service's wording.
  if (!call("CreatePrivateRoomByGameServer", req, &resp)) return {0, "server error"};
  return {resp.RoomNo, resp.ErrorMsg};
}

void SetRoomStatus(std::int64_t roomNo, std::int64_t status) {
  Request req = roomRequest(roomNo);
  req.Status = status;
  CallService(kService, "SetRoomStatus", req, kFail);
}

std::int64_t GetRoomStatus(std::int64_t roomNo) {
  Response resp;
  // The caller cannot tell this 0 from an answered Status of 0.
  if (!call("GetRoomStatus", roomRequest(roomNo), &resp)) return 0;
  return resp.Status;
}

void RegisterGameRule(const std::string& addr, std::int64_t gameId, const std::string& gameName,
                      const std::string& ruleName, const std::string& ruleDesc, const std::string& ruleData) {
  Request req;
  req.Addr = addr;
  req.GameId = gameId;
  req.GameName = gameName;
  req.RuleName = ruleName;
  req.RuleDesc = ruleDesc;
  req.RuleData = ruleData;
  Response resp;
  // The result is dropped: the caller does not learn whether the rule was registered, and a
  // failure shows only in the log.
  call("RegisterGameRule", req, &resp);
}

void UpdateServerOnline(const std::string& addr, std::int64_t online) {
  Request req;
  req.Addr = addr;
  req.Online = online;
  // Keeps kFail's text and level but overrides the drop, so a failed update does not cost the
  // other calls their pooled client.
  CallService(kService, "UpdateServerOnline", req, OnFail{kFail.format, kFail.level, Drop::Never});
}

bool ClosePrivateRoom(std::int64_t roomNo) {
  // The guard is local to this function; the other room calls send room 0 as given.
  if (roomNo == 0) return false;
  return succeeded("ClosePrivateRoom", roomRequest(roomNo));
}

bool DismissPrivateRoom(std::int64_t roomNo) { return succeeded("DismissPrivatRoom", roomRequest(roomNo)); }

std::int64_t UserSit(std::int64_t roomNo, std::int64_t userId, std::int64_t chairId) {
  Request req = seatRequest(roomNo, userId);
  req.ChairId = chairId;
  Response resp;
  // -1 keeps a failed call apart from an answered RetCode of 0, which is also the value a fresh
  // Response holds.
  if (!call("UserSit", req, &resp)) return -1;
  return resp.RetCode;
}

bool UserChangeChair(std::int64_t roomNo, std::int64_t userId, std::int64_t chairId) {
  Request req = seatRequest(roomNo, userId);
  req.ChairId = chairId;
  return succeeded("UserChangeChair", req);
}

bool UserLeave(std::int64_t roomNo, std::int64_t userId) { return succeeded("UserLeave", seatRequest(roomNo, userId)); }

void UpdateUserGameScore(std::int64_t roomNo, std::int64_t userId, std::int64_t scoreDelta) {
  Request req = seatRequest(roomNo, userId);
  // The change is sent as given, negative values included. The function returns nothing, so a
  // caller cannot learn that a delta went unacknowledged.
  req.Score = scoreDelta;
  CallService(kService, "UpdateUserGameScore", req, kFail);
}

void SetWinners(std::int64_t roomNo, const std::vector<std::int64_t>& winners) {
  Request req = roomRequest(roomNo);
  // An empty list is sent too, not skipped.
  req.Winners = winners;
  Response resp;
  call("SetWinners", req, &resp);
}

std::optional<RoomUser> GetUserRoomInfo(std::int64_t userId, std::int64_t roomNo) {
  Response resp;
  // The parameters come user first but seatRequest takes the room first, hence the swap. Empty
  // means either a failed call or an answer without a User.
  if (!call("GetUserRoomInfo", seatRequest(roomNo, userId), &resp)) return std::nullopt;
  return resp.User;
}

std::string GetRoomType(std::int64_t roomNo) {
  Response resp;
  if (!call("GetRoomType", roomRequest(roomNo), &resp)) return "";
  return resp.Data;
}

std::pair<std::int64_t, std::int64_t> GetFeeAndPrize(std::int64_t roomNo, std::int64_t userId) {
  Response resp;
  // Failure looks the same as a room with no fee and no prize.
  if (!call("GetUserFeeAndPrize", seatRequest(roomNo, userId), &resp)) return {0, 0};
  return {resp.Fee, resp.Prize};
}

}  // namespace baloot::micros::privateroom::proto
