// Client of the push-message service "remotemessage".
//
// Thread-safety: any thread that may block (clients, tables, tasks pools).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace baloot::micros::remotemessage::proto {

struct Request {
  std::string Name;
  std::int64_t UserId = 0;
  std::int64_t DeviceType = 0;
  std::string Token;
  std::string Title;
  std::string Content;
  std::vector<std::int64_t> UserIds;
  template <class V>
  void Fields(V& v) {
    v("Name", Name);
    v("UserId", UserId);
    v("DeviceType", DeviceType);
    v("Token", Token);
    v("Title", Title);
    v("Content", Content);
    v("UserIds", UserIds);
  }
};

struct Response {
  std::string Data;
  template <class V>
  void Fields(V& v) {
    v("Data", Data);
  }
};

// Stores the user's push token (a secret: never logged).
void SetUserToken(std::int64_t userId, std::int64_t deviceType, const std::string& token);

}  // namespace baloot::micros::remotemessage::proto
