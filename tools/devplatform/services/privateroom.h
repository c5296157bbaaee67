// Stand-in for the platform's private-room service "privateroom": keeps
// rooms with their status, seats, scores, winners, fee and prize, the rules
// servers registered and the online counts they reported, and drives game
// servers' own private-room services: it asks them to create a room, force
// a user in, and tells them of status changes and dismissals (also of a
// dismissal a game server asked for, as the platform does).
//
// A game server is named by its private-room service's name (the address it
// reports with UpdateServerOnline and RegisterGameRule); a `GameServerCaller`
// reaches it, in-process or over the network.
//
// Room numbers count from 100001. A new room is Free (1); UserSit answers 1
// when the chair is free or already the user's, 0 otherwise.
//
// Thread-safety: every member may be called from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <optional>
#include <string>
#include <vector>

#include "devplatform/services/transport.h"
#include "servers/micros/privateroom/proto/privateroom.h"

namespace baloot::devplatform::services {

// How the stand-in reaches a game server's private-room service.
// Thread-safe.
class GameServerCaller {
 public:
  virtual ~GameServerCaller() = default;
  // Calls `method` of the service named `server`; the error text or "".
  virtual std::string Call(const std::string& server, const std::string& method, const std::string& payload,
                           std::string* reply) = 0;
};

// Over the network: the registry at `consulAddr` lists the service's address.
std::shared_ptr<GameServerCaller> NetworkCaller(std::string consulAddr);
// In-process: a service started through `t` (which must outlive the caller).
std::shared_ptr<GameServerCaller> InProcessCaller(const InProcessTransport& t);

class PrivateRoomService {
 public:
  struct Room {
    std::int64_t RoomNo = 0;
    std::int64_t Owner = 0;
    std::int64_t GameId = 0;
    std::string GameName;
    std::string Addr;
    std::string Server;  // the game server's private-room service, when known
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

  PrivateRoomService() = default;
  ~PrivateRoomService();
  PrivateRoomService(const PrivateRoomService&) = delete;
  PrivateRoomService& operator=(const PrivateRoomService&) = delete;

  Methods methods();

  // How game servers are reached; none: the driving calls below fail, and a
  // dismissal a game server asks for is only recorded.
  void SetCaller(std::shared_ptr<GameServerCaller> caller);
  // Asks `server` (empty: the server that reported online last) to create a
  // room for `creator`; `rule` is a registered rule name, whose rule text is
  // sent, or a rule text. The room number (0 or less: refused) or the error.
  std::int64_t CreateRoom(const std::string& server, std::int64_t creator, const std::string& rule,
                          std::int64_t target, std::int64_t userCount, std::int64_t playTimeout,
                          std::string* error = nullptr);
  // Asks the room's server to seat `userId` at `chairId`; the error or "".
  std::string ForceEnter(std::int64_t roomNo, std::int64_t userId, std::int64_t chairId);
  // Sets the room's status and tells its server; the error or "".
  std::string ChangeStatus(std::int64_t roomNo, std::int64_t status);
  // Dismisses the room and tells its server; the error or "".
  std::string Dismiss(std::int64_t roomNo);
  // Every room (rooms the servers closed are gone).
  std::vector<Room> AllRooms() const;
  // The servers that reported online, with their counts.
  std::map<std::string, std::int64_t> Servers() const;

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
  // The room's server and the caller; an error when either is missing.
  std::string target(std::int64_t roomNo, std::string& server, std::shared_ptr<GameServerCaller>& caller) const;
  std::string call(const std::string& server, const std::string& method, const std::string& payload,
                   std::string* reply) const;
  // Changes the room and tells its server with `method`; the error or "".
  std::string tell(std::int64_t roomNo, const std::string& method, const std::function<void(Room&)>& change);
  // Tells the room's server of its dismissal after the current call.
  void notifyDismissed(std::int64_t roomNo);

  mutable std::mutex mu_;
  std::shared_ptr<GameServerCaller> caller_;
  std::string lastServer_;  // the server that reported online last
  std::vector<std::thread> notices_;
  std::int64_t nextRoomNo_ = 100001;
  std::string refuseCreate_;
  std::map<std::int64_t, Room> rooms_;
  std::map<std::string, Rule> rules_;
  std::map<std::string, std::int64_t> online_;
};

}  // namespace baloot::devplatform::services
