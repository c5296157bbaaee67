// Stand-in for the platform's private-room service "privateroom": keeps
// rooms with their status, seats, scores, winners, fee and prize, the rules
// servers registered and the online counts they reported, and can ask a
// game server's own private-room service to create a room.
//
// Room numbers count from 100001. A new room is Free (1); UserSit answers 1
// when the chair is free or already the user's, 0 otherwise.
//
// Thread-safety: every member may be called from any thread.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "devplatform/services/transport.h"
#include "servers/micros/privateroom/proto/privateroom.h"

namespace baloot::devplatform::services {

class PrivateRoomService {
 public:
  struct Room {
    std::int64_t RoomNo = 0;
    std::int64_t Owner = 0;
    std::int64_t GameId = 0;
    std::string GameName;
    std::string Addr;
    std::int64_t TableId = 0;
    std::int64_t Status = 1;
    bool Dismissed = false;
    std::string RoomType = "normal";
    std::int64_t Fee = 0;
    std::int64_t Prize = 0;
    std::map<std::int64_t, micros::privateroom::proto::RoomUser> Users;  // by chair
    std::vector<std::int64_t> Winners;
  };
  struct Rule {
    std::string Addr;
    std::int64_t GameId = 0;
    std::string GameName;
    std::string RuleDesc;
    std::string RuleData;
  };

  Methods methods();

  std::optional<Room> GetRoom(std::int64_t roomNo) const;
  // Sets a room's fee, prize and type for the calls that read them.
  void SetFeeAndPrize(std::int64_t roomNo, std::int64_t fee, std::int64_t prize);
  void SetRoomType(std::int64_t roomNo, const std::string& type);
  // Refuses the next room creations with this error text (empty: accept).
  void RefuseCreate(const std::string& errorMsg);
  std::map<std::string, Rule> Rules() const;  // by rule name
  std::optional<std::int64_t> Online(const std::string& addr) const;

  // Asks the game server registered as `addr` (started through `t`) to create
  // a room; the room number it answered, or the call's error.
  static std::int64_t AskCreate(const InProcessTransport& t, const std::string& addr, std::int64_t creator,
                                const std::string& rule, std::int64_t target, std::int64_t userCount,
                                std::int64_t playTimeout, std::string* error = nullptr);

 private:
  mutable std::mutex mu_;
  std::int64_t nextRoomNo_ = 100001;
  std::string refuseCreate_;
  std::map<std::int64_t, Room> rooms_;
  std::map<std::string, Rule> rules_;
  std::map<std::string, std::int64_t> online_;
};

}  // namespace baloot::devplatform::services
