/*
 * Sends a user's push token to the "remotemessage" service and waits for the answer, whose content
 * is not used; a failure is only logged.
 */
#include "servers/micros/remotemessage/proto/remotemessage.h"

#include "servers/micros/servicecall.h"

namespace baloot::micros::remotemessage::proto {

void SetUserToken(std::int64_t userId, std::int64_t deviceType, const std::string& token) {
  Request req;
  req.UserId = userId;
  req.DeviceType = deviceType;
  req.Token = token;
  Response resp;
  CallService("remotemessage", "SetUserToken", req, &resp,
              OnFail{"remotemessage.SetUserToken failed to call: %v"});
}

}  // namespace baloot::micros::remotemessage::proto
