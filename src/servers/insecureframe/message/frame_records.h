// Bodies of the frame's client messages: "Frame_Sit" and
// "Frame_WatchTable" (`SitTable`), "Frame_UserStatusChange"
// (`UserStatusChange`), the "Frame_ADReward" answer (`AdRewarded`) and the
// private-room kick (`KickUser`).
// Keys are the field names, in declaration order.
//
// Thread-safety: plain records and pure functions.
#pragma once

#include <cstdint>
#include <string>

#include "servers/common/common.h"

namespace baloot::insecureframe::message {

struct SitTable {
  std::int64_t TableId = 0;
  std::int64_t ChairId = 0;  // -1: any free chair
  template <class V>
  void Fields(V& v) {
    v("TableId", TableId);
    v("ChairId", ChairId);
  }
};

struct UserStatusChange {
  std::int64_t UserId = 0;
  std::int64_t OldStatus = 0;
  std::int64_t NewStatus = 0;
  std::int64_t TableId = -1;
  std::int64_t ChairId = -1;
  template <class V>
  void Fields(V& v) {
    v("UserId", UserId);
    v("OldStatus", OldStatus);
    v("NewStatus", NewStatus);
    v("TableId", TableId);
    v("ChairId", ChairId);
  }
};

struct AdRewarded {
  std::int64_t UserId = 0;
  std::int64_t Gold = 0;
  std::int64_t SerialNo = 0;
  template <class V>
  void Fields(V& v) {
    v("UserId", UserId);
    v("Gold", Gold);
    v("SerialNo", SerialNo);
  }
};

// The body of the private-room kick messages ("Frame_PrivateRoom_KickUser"
// both ways, "Frame_PrivateRoom_BeKicked"). Written by KickUserJson.
struct KickUser {
  std::int64_t ToUserId = 0;  // left out when 0
  bool Success = false;       // always written
  std::int64_t UserId = 0;    // left out when 0
  std::string ErrMsg;         // left out when empty
  template <class V>
  void Fields(V& v) {
    v("ToUserId", ToUserId);
    v("Success", Success);
    v("UserId", UserId);
    v("ErrMsg", ErrMsg);
  }
};

inline std::string KickUserJson(const KickUser& k) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  if (k.ToUserId != 0) j["ToUserId"] = k.ToUserId;
  j["Success"] = k.Success;
  if (k.UserId != 0) j["UserId"] = k.UserId;
  if (!k.ErrMsg.empty()) j["ErrMsg"] = k.ErrMsg;
  return common::DumpJson(j);
}

// The record's JSON text with its keys in declaration order.
template <class R>
std::string ToJson(R record) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  auto put = [&j](const char* key, const auto& value) { j[key] = value; };
  record.Fields(put);
  return common::DumpJson(j);
}

}  // namespace baloot::insecureframe::message
