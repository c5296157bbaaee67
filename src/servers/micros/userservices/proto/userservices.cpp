/*
 * Asks the "userservices" service about a user's level, profile, VIP state and robot flag, and
 * sends it experience and record counts. Some functions test CallService's result and choose their
 * own fallback; others ignore it and rely on CallService resetting the reply to a fresh Response
 * on failure.
 */
#include "servers/micros/userservices/proto/userservices.h"

#include "servers/micros/servicecall.h"

namespace baloot::micros::userservices::proto {

namespace {
const char* const kService = "userservices";

Request userRequest(std::int64_t userId) {
  Request req;
  req.UserId = userId;
  return req;
}
}  // namespace

LevelBaseInfo GetUserLevel(std::int64_t userId) {
  Response resp;
  CallService(kService, "GetUserLevel", userRequest(userId), &resp, OnFail{"level failed to call: %v"});
  // Needs no check of the result: after a failure this is the LevelBase of a fresh Response, never
  // a partly decoded one.
  return resp.LevelBase;
}

std::int64_t AddExperience(std::int64_t userId, std::int64_t exp) {
  Request req = userRequest(userId);
  req.Exp = exp;
  Response resp;
  CallService(kService, "AddExperience", req, &resp, OnFail{"level failed to call AddExperience :  %v"});
  // A failed call yields a fresh Response's RetCode, so the code alone does not prove that the
  // service answered.
  return resp.RetCode;
}

void DoRecord(std::int64_t userId, std::int64_t recordId, std::int64_t count) {
  Request_record req;
  req.UserId = userId;
  req.RecordId = recordId;
  req.Count = count;
  // Unlike the other calls here, a failure is logged at release level.
  CallService(kService, "DoRecord", req, OnFail{"DoRecord failed to call: %v", log::releaseLevel});
}

bool IsRobot(std::int64_t userId) {
  Response resp;
  CallService(kService, "IsRobot", userRequest(userId), &resp, OnFail{"IsRobot failed to call: %v"});
  return resp.Success;
}

std::optional<UserHotInfo> GetUserInfo(std::int64_t userId) {
  Response resp;
  // Tested so that a failed call gives an empty result instead of a default-filled user.
  if (!CallService(kService, "GetUserInfo", userRequest(userId), &resp, OnFail{"userservices failed to call: %v"})) {
    return std::nullopt;
  }
  return resp.UserInfo;
}

std::optional<proto::UserVip> GetUserVipInfo(std::int64_t userId) {
  Request_vip req;
  req.UserId = userId;
  Reponse_vip resp;
  // The log text says vipservice, but the client used, and dropped on failure, is the one pooled
  // for "userservices".
  if (!CallService(kService, "GetUserVip", req, &resp, OnFail{"vipservice.GetUserVip failed to call: %v"})) {
    return std::nullopt;
  }
  return resp.UserVip;
}

bool CanKickPrivateRoomUser(std::int64_t userId, std::int64_t toUserId) {
  Request_vip req;
  req.UserId = userId;
  req.ToUserId = toUserId;
  Reponse_vip resp;
  if (!CallService(kService, "CanKickPrivateRoomUser", req, &resp,
                   OnFail{"vipservice.CanKickPrivateRoomUser failed to call: %v"})) {
    // No answer counts as no permission, so a kick needs an explicit Success from the service.
    return false;
  }
  return resp.Success;
}

}  // namespace baloot::micros::userservices::proto
