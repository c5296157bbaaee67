// What this process's private-room RPC service accepts: the private rooms it
// serves with the targets and play times each offers, the chairs of a table,
// and the peers besides loopback and the registry's "privateroom" servers
// that may call it (setting `PrivateRoomPeers`).
//
// The entry point installs the settings from the room configuration and
// installs them again after a reload; the service reads them per request.
//
// Thread-safety: every function may be called from any thread; a reader
// sees either the old or the new settings complete.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace baloot::micros::privateroom::config {

// The options one private room offers (its `RoomName` is the rule name the
// private-room service sends).
struct RoomOptions {
  std::string RuleName;
  std::vector<std::int64_t> TargetOptions;
  std::vector<std::int64_t> PlayTimeOptions;
};

struct Settings {
  std::int64_t ChairCount = 4;
  std::vector<RoomOptions> Rooms;
  // Addresses allowed to call our service: "ip" or "ip:port" (the port is ignored).
  std::vector<std::string> PrivateRoomPeers;
};

// Replaces the settings as a whole.
void SetSettings(Settings settings);
// The settings in force; never null (empty settings before the first set).
std::shared_ptr<const Settings> GetSettings();
// The room named by `ruleName`: a room's rule name, or a room's rule text
// (a JSON object whose "RoomName" names it); null when none matches.
const RoomOptions* FindRoom(const Settings& settings, const std::string& ruleName);

}  // namespace baloot::micros::privateroom::config
