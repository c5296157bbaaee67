/*
 * Holds the installed rooms as immutable snapshots behind one mutex and converts room records to
 * and from JSON. Text goes through the Decode functions into a plain record, which the caller may
 * still edit; SetRooms or SetNewUserRoom then freezes it, and the getters share it by pointer.
 */
#include "servers/games/baloot/config/rooms.h"

#include <mutex>
#include <utility>

#include "servers/common/common.h"
#include "servers/games/baloot/config/jsonio.h"

namespace baloot::config {

namespace {

// The loaded rooms. Readers copy a pointer under the lock and read the
// snapshot without it; a load swaps in a new snapshot, never edits one.
std::mutex gMu;
std::shared_ptr<const Rooms>& roomsSlot() {
  static auto* p = new std::shared_ptr<const Rooms>(std::make_shared<const Rooms>());
  return *p;
}
std::shared_ptr<const RoomInfo>& newUserSlot() {
  static auto* p = new std::shared_ptr<const RoomInfo>();
  return *p;
}

}  // namespace

// The static type decides what is written: a RoomInfo passed here loses its robot settings and
// Test flag, while RoomJson keeps them.
nlohmann::ordered_json RuleJson(const RoomInfoBase& room) { return jsonio::ToJson(room); }

std::string RuleText(const RoomInfoBase& room) { return common::DumpJson(RuleJson(room)); }

nlohmann::ordered_json RoomJson(const RoomInfo& room) { return jsonio::ToJson(room); }

bool DecodeRoom(std::string_view text, RoomInfo& room, std::string* err) { return jsonio::Decode(text, room, err); }

bool DecodeRoomList(std::string_view text, Rooms& rooms, std::string* err) {
  return jsonio::Decode(text, rooms, err);
}

std::shared_ptr<const Rooms> GetRooms() {
  std::lock_guard<std::mutex> lock(gMu);
  return roomsSlot();
}

std::shared_ptr<const RoomInfo> GetNewUserRoom() {
  std::lock_guard<std::mutex> lock(gMu);
  return newUserSlot();
}

void SetRooms(Rooms rooms) {
  auto next = std::make_shared<const Rooms>(std::move(rooms));
  // Declared before the lock and so destroyed after it is released: if this was the last
  // reference, the old rooms are freed without holding up readers.
  std::shared_ptr<const Rooms> old;
  std::lock_guard<std::mutex> lock(gMu);
  old = std::exchange(roomsSlot(), std::move(next));
}

void SetNewUserRoom(RoomInfo room) {
  auto next = std::make_shared<const RoomInfo>(std::move(room));
  std::shared_ptr<const RoomInfo> old;
  std::lock_guard<std::mutex> lock(gMu);
  old = std::exchange(newUserSlot(), std::move(next));
}

const RoomInfo* FindRoom(const Rooms& rooms, std::string_view name) {
  for (const auto& r : rooms.Rooms) {
    if (r.RoomName == name) return &r;
  }
  return nullptr;
}

std::optional<RoomInfo> GetRoomByName(std::string_view name) {
  auto rooms = GetRooms();
  // Copies the room, because the pointer from FindRoom may dangle once `rooms` releases its
  // snapshot.
  if (const RoomInfo* r = FindRoom(*rooms, name)) return *r;
  return std::nullopt;
}

std::optional<RoomInfo> GetFirstRoom() {
  auto rooms = GetRooms();
  if (rooms->Rooms.empty()) return std::nullopt;
  return rooms->Rooms.front();
}

}  // namespace baloot::config
