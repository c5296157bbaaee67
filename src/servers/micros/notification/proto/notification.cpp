/*
 * Sends one notice for a user and waits for the answer, which it reduces to a bool.
 */
#include "servers/micros/notification/proto/notification.h"

#include "servers/micros/servicecall.h"

namespace baloot::micros::notification::proto {

bool AddNotification(std::int64_t userId, std::int64_t notificationId, const std::string& data) {
  Request_AddNotification req;
  req.UserId = userId;
  req.NotificationId = notificationId;
  req.Data = data;
  Response resp;
  if (!CallService("notification", "AddNotification", req, &resp, OnFail{"notification failed to call: %v"})) {
    return false;
  }
  // A call that went through with another RetCode, the default 0 included, still yields false.
  return resp.RetCode == 1;
}

}  // namespace baloot::micros::notification::proto
