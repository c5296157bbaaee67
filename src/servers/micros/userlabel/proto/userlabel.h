// Client of the user-label service "userlabel": login and leave events.
//
// Thread-safety: any thread that may block (clients, tables, tasks pools).
#pragma once

#include <cstdint>
#include <string>

namespace baloot::micros::userlabel::proto {

struct Scope {
  std::int64_t GameId = 0;
  bool IsFriendRoom = false;
  std::int64_t OnlineSeconds = 0;
  std::int64_t GoldAmount = 0;
  double PayPrice = 0;
  bool IsDiscount = false;
  std::int64_t Num = 0;
  std::string IPAddress;
  std::string IMei;  // a device id: never logged
  std::string UTMSource;
  bool IsRegister = false;
  bool IsReturn = false;
  template <class V>
  void Fields(V& v) {
    v("GameId", GameId);
    v("IsFriendRoom", IsFriendRoom);
    v("OnlineSeconds", OnlineSeconds);
    v("GoldAmount", GoldAmount);
    v("PayPrice", PayPrice);
    v("IsDiscount", IsDiscount);
    v("Num", Num);
    v("IPAddress", IPAddress);
    v("IMei", IMei);
    v("UTMSource", UTMSource);
    v("IsRegister", IsRegister);
    v("IsReturn", IsReturn);
  }
};

struct Request_TriggerEvent {
  std::int64_t UserId = 0;
  std::int64_t TypeId = 0;
  proto::Scope Scope;
  template <class V>
  void Fields(V& v) {
    v("UserId", UserId);
    v("TypeId", TypeId);
    v.Embed("Scope", Scope);
  }
};

void TriggerEvent(std::int64_t userId, std::int64_t typeId, const Scope& scope);

}  // namespace baloot::micros::userlabel::proto
