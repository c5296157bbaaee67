// Stand-ins for the platform's RPC services that the server calls, each a
// small table of state with the service's methods over it. They answer with
// sensible defaults and can be scripted: set what a call should answer, read
// back what the server told them.
//
// "privateroom" (rooms) and "Server" (the core service) have headers of
// their own. `StandIns` makes one of each and serves them all.
//
// Thread-safety: every member may be called from any thread (one mutex per
// stand-in). A stand-in must outlive the transport that serves its methods.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "devplatform/services/coreservice.h"
#include "devplatform/services/privateroom.h"
#include "devplatform/services/transport.h"
#include "servers/micros/badgeservice/proto/badgeservice.h"
#include "servers/micros/cardlibrary/proto/cardlibrary.h"
#include "servers/micros/ladderservice/proto/ladderservice.h"
#include "servers/micros/userservices/proto/userservices.h"

namespace baloot::devplatform::services {

// "platformconfig": stores configuration texts by name.
class PlatformConfig {
 public:
  Methods methods();
  void Set(const std::string& name, const std::string& value);
  std::optional<std::string> Get(const std::string& name) const;

 private:
  mutable std::mutex mu_;
  std::map<std::string, std::string> values_;
};

// Services whose answers the server mostly ignores: "notification", "task",
// "dotservice", "remotemessage", "userlabel", "audioroom" and
// "activityservice". They count what they received per method and answer
// success (notification RetCode 1, task Success with `taskId`).
class Recorders {
 public:
  std::map<std::string, Methods> services();  // service name -> methods
  // How many requests `service`/`method` received.
  int Count(const std::string& service, const std::string& method) const;
  // The push token stored for a user, if any.
  std::optional<std::string> Token(std::int64_t userId) const;
  void SetTaskId(std::int64_t taskId);

 private:
  void count(const std::string& service, const std::string& method);
  mutable std::mutex mu_;
  std::map<std::string, int> counts_;
  std::map<std::int64_t, std::string> tokens_;
  std::int64_t taskId_ = 0;
};

// "badgeservice": badges shown per user; actions counted.
class BadgeService {
 public:
  Methods methods();
  void SetBadges(std::int64_t userId, std::vector<micros::BadgePosition> badges);
  int Actions(std::int64_t userId) const;

 private:
  mutable std::mutex mu_;
  std::map<std::int64_t, std::vector<micros::BadgePosition>> badges_;
  std::map<std::int64_t, int> actions_;
};

// "userservices": levels and experience, records, robots, profiles, VIP
// records and the right to kick in private rooms.
class UserServices {
 public:
  Methods methods();
  void SetLevel(std::int64_t userId, micros::userservices::proto::LevelBaseInfo level);
  void SetRobot(std::int64_t userId, bool robot);
  void SetUserInfo(std::int64_t userId, micros::userservices::proto::UserHotInfo info);
  void SetVip(std::int64_t userId, micros::userservices::proto::UserVip vip);
  void AllowKick(std::int64_t userId, std::int64_t toUserId);
  std::int64_t Experience(std::int64_t userId) const;
  // Sum of the counts recorded under (user, record id).
  std::int64_t Record(std::int64_t userId, std::int64_t recordId) const;

 private:
  mutable std::mutex mu_;
  std::map<std::int64_t, micros::userservices::proto::LevelBaseInfo> levels_;
  std::set<std::int64_t> robots_;
  std::map<std::int64_t, micros::userservices::proto::UserHotInfo> infos_;
  std::map<std::int64_t, micros::userservices::proto::UserVip> vips_;
  std::set<std::pair<std::int64_t, std::int64_t>> kicks_;
  std::map<std::pair<std::int64_t, std::int64_t>, std::int64_t> records_;
};

// "cardlibrary": answers a given deck to GetControlCards (no deck: Success
// false), libraries and weights per user.
class CardLibrary {
 public:
  Methods methods();
  void SetDeck(std::vector<std::int64_t> deck);
  void ClearDeck();
  void SetLibrary(std::int64_t userId, std::vector<micros::cardlibrary::proto::BalootCardLibrary> library);
  void SetWeight(std::int64_t userId, std::int64_t weight);

 private:
  mutable std::mutex mu_;
  std::optional<std::vector<std::int64_t>> deck_;
  std::map<std::int64_t, std::vector<micros::cardlibrary::proto::BalootCardLibrary>> libraries_;
  std::map<std::int64_t, std::int64_t> weights_;
};

// "ladderservice": ladder records and scores per user, registered rooms.
class LadderService {
 public:
  Methods methods();
  void SetLadder(std::int64_t userId, micros::ladderservice::proto::UserLadderInfo info);
  void SetConsecutiveWins(std::int64_t userId, std::int64_t wins);
  std::int64_t Score(std::int64_t userId) const;
  // The rooms registered, by room name.
  std::map<std::string, micros::ladderservice::proto::GameRoomInfo> Rooms() const;

 private:
  mutable std::mutex mu_;
  std::map<std::int64_t, micros::ladderservice::proto::UserLadderInfo> ladders_;
  std::map<std::int64_t, std::int64_t> wins_;
  std::map<std::int64_t, std::int64_t> scores_;
  std::map<std::string, micros::ladderservice::proto::GameRoomInfo> rooms_;
};

// "waterpool": inventory types per room, reductions, pool types and values
// per user (UpdataUserWaterPool adds to the value).
class WaterPool {
 public:
  Methods methods();
  void SetInventoryType(const std::string& roomName, std::int64_t type);
  std::int64_t Reduced(const std::string& roomName) const;
  void SetPoolType(std::int64_t userId, std::int64_t type, std::int64_t prob);
  void SetPoolValue(std::int64_t userId, std::int64_t value);
  std::int64_t PoolValue(std::int64_t userId) const;

 private:
  mutable std::mutex mu_;
  std::map<std::string, std::int64_t> inventoryTypes_;
  std::map<std::string, std::int64_t> reduced_;
  std::map<std::int64_t, std::pair<std::int64_t, std::int64_t>> poolTypes_;
  std::map<std::int64_t, std::int64_t> poolValues_;
};

// One stand-in of every service, served together.
struct StandIns {
  PlatformConfig platformconfig;
  Recorders recorders;
  BadgeService badgeservice;
  UserServices userservices;
  CardLibrary cardlibrary;
  LadderService ladderservice;
  WaterPool waterpool;
  PrivateRoomService privateroom;
  CoreService core;
  // Every stand-in's methods by service name, for a host on the network.
  std::map<std::string, Methods> Services();
  // Serves every stand-in on `t` under its service name.
  void ServeAll(InProcessTransport& t);
};

}  // namespace baloot::devplatform::services
