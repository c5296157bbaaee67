// Client of the notification service "notification": per-user notices
// (balance changes after money writes).
//
// Thread-safety: any thread that may block (clients, tables, tasks pools).
#pragma once

#include <cstdint>
#include <string>

namespace baloot::micros::notification::proto {

struct Request_AddNotification {
  std::int64_t UserId = 0;
  std::int64_t NotificationId = 0;
  std::string Data;
  template <class V>
  void Fields(V& v) {
    v("UserId", UserId);
    v("NotificationId", NotificationId);
    v("Data", Data);
  }
};

struct Response {
  std::string Data;
  std::int64_t RetCode = 0;
  template <class V>
  void Fields(V& v) {
    v("Data", Data);
    v("RetCode", RetCode);
  }
};

// True only when the service answered RetCode 1.
bool AddNotification(std::int64_t userId, std::int64_t notificationId, const std::string& data);

}  // namespace baloot::micros::notification::proto
