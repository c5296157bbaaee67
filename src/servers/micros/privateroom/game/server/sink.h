// What the platform's private-room service asks of this server, as the game
// frame answers it. The frame implements this; our private-room RPC service
// calls it once per request, after checking the caller and the arguments.
//
// Thread-safety: called from the RPC service's threads, several requests at
// once; implementations must be safe to call from any thread.
#pragma once

#include <cstdint>
#include <string>

namespace baloot::micros::privateroom::game::server {

class IPrivateRoomSink {
 public:
  virtual ~IPrivateRoomSink() = default;
  // Makes a room's table; the room number, 0 or below when none was made.
  virtual std::int64_t CreatePrivateRoom(std::int64_t creator, const std::string& ruleName, std::int64_t target,
                                         std::int64_t userCount, std::int64_t playTimeout) = 0;
  virtual void ForceEnterUser(std::int64_t userId, std::int64_t roomNo, std::int64_t chairId) = 0;
  virtual void OnRoomDismissed(std::int64_t roomNo) = 0;
  virtual void OnRoomStatusChanged(std::int64_t roomNo, std::int64_t oldStatus, std::int64_t newStatus) = 0;
  // The answer text for the service.
  virtual std::string SetExtraParam(std::int64_t roomNo, std::int64_t userId, std::int64_t paramId,
                                    const std::string& data) = 0;
};

}  // namespace baloot::micros::privateroom::game::server
