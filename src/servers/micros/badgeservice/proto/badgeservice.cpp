/*
 * Wraps two badge service calls that share one service name and failure setting; both block the
 * caller.
 */
#include "servers/micros/badgeservice/proto/badgeservice.h"

#include "servers/micros/servicecall.h"

namespace baloot::micros::badgeservice::proto {

namespace {
const char* const kService = "badgeservice";
const OnFail kFail{"badgeservice failed to call: %v"};
}  // namespace

std::vector<BadgePosition> GetBadgeWearAndShow(std::int64_t userId) {
  Request req;
  req.UserId = userId;
  Response resp;
  if (!CallService(kService, "GetBadgeWearAndShow", req, &resp, kFail)) return {};
  // RetCode is not looked at, so an empty list can mean no badges as well as a failed call.
  return resp.Badges;
}

void DoAction(std::int64_t userId, std::int64_t action, std::int64_t progress, const Scope& param) {
  Request req;
  req.UserId = userId;
  req.Action = action;
  req.Progress = progress;
  req.Param = param;
  // Filled by the call but not read: callers cannot tell whether the action counted.
  Response resp;
  CallService(kService, "DoAction", req, &resp, kFail);
}

}  // namespace baloot::micros::badgeservice::proto
