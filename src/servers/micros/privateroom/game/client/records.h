// Records of this process's private-room RPC service, as the platform's
// private-room service sends them and reads the replies.
//
// Thread-safety: plain values.
#pragma once

#include <cstdint>
#include <string>

namespace baloot::micros::privateroom::game::client {

// GameRule is a room's rule name or its JSON rule text. UserCount must be 2 to 4, and Target and
// PlayTimeout must be among the options of the room found.
struct Request_Create {
  std::int64_t Creator = 0;
  std::string GameRule;
  std::int64_t Target = 0;
  std::int64_t UserCount = 0;
  std::int64_t PlayTimeout = 0;
  template <class V>
  void Fields(V& v) {
    v("Creator", Creator);
    v("GameRule", GameRule);
    v("Target", Target);
    v("UserCount", UserCount);
    v("PlayTimeout", PlayTimeout);
  }
};

// Shared by OnRoomStatusChanged and OnRoomDismissed; the latter passes on only RoomNo.
struct Request_StatusChanged {
  std::int64_t RoomNo = 0;
  std::int64_t OldStatus = 0;
  std::int64_t NewStatus = 0;
  template <class V>
  void Fields(V& v) {
    v("RoomNo", RoomNo);
    v("OldStatus", OldStatus);
    v("NewStatus", NewStatus);
  }
};

struct Request_ForceUserEnter {
  std::int64_t UserId = 0;
  std::int64_t RoomNo = 0;
  // Counted from 0 and below the configured chair count: 0 to 3 with 4 chairs.
  std::int64_t ChairId = 0;
  template <class V>
  void Fields(V& v) {
    v("UserId", UserId);
    v("RoomNo", RoomNo);
    v("ChairId", ChairId);
  }
};

// The sink's answer to this request comes back in Reply::Data.
struct Request_ExtraParams {
  std::int64_t RoomNo = 0;
  std::int64_t UserId = 0;
  std::int64_t ParamId = 0;
  std::string Data;
  template <class V>
  void Fields(V& v) {
    v("RoomNo", RoomNo);
    v("UserId", UserId);
    v("ParamId", ParamId);
    v("Data", Data);
  }
};

// CreatePrivateRoom fills RetCode and SetExtraParam fills Data; the other methods answer with the
// defaults.
struct Reply {
  std::string Data;
  std::int64_t RetCode = 0;
  template <class V>
  void Fields(V& v) {
    v("Data", Data);
    v("RetCode", RetCode);
  }
};

}  // namespace baloot::micros::privateroom::game::client
