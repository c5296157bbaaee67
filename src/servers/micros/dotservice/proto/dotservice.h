// Client of the statistics-event service "dotservice".
//
// Thread-safety: any thread that may block (clients, tables, tasks pools).
#pragma once

#include <cstdint>
#include <string>

namespace baloot::micros::dotservice::proto {

struct DotScope {
  std::string Scene;
  std::int64_t Action = 0;
  std::string Extra;
  std::string IpAddress;
  template <class V>
  void Fields(V& v) {
    v("Scene", Scene);
    v("Action", Action);
    v("Extra", Extra);
    v("IpAddress", IpAddress);
  }
};

struct Request_AddDot {
  std::int64_t UserId = 0;
  DotScope Scope;
  template <class V>
  void Fields(V& v) {
    v("UserId", UserId);
    v.Embed("DotScope", Scope);
  }
};

struct Response {
  std::int64_t RetCode = 0;
  std::string Data;
  template <class V>
  void Fields(V& v) {
    v("RetCode", RetCode);
    v("Data", Data);
  }
};

void AddDot(std::int64_t userId, const DotScope& scope);

}  // namespace baloot::micros::dotservice::proto
