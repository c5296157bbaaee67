#include "servers/micros/privateroom/config/config.h"

#include <algorithm>
#include <cctype>
#include <mutex>

#include <nlohmann/json.hpp>

namespace baloot::micros::privateroom::config {

namespace {

std::mutex& settingsMutex() {
  static std::mutex mu;
  return mu;
}

std::shared_ptr<const Settings>& current() {
  static std::shared_ptr<const Settings> s = std::make_shared<const Settings>();
  return s;
}

}  // namespace

void SetSettings(Settings settings) {
  auto next = std::make_shared<const Settings>(std::move(settings));
  std::lock_guard<std::mutex> lock(settingsMutex());
  current() = std::move(next);
}

std::shared_ptr<const Settings> GetSettings() {
  std::lock_guard<std::mutex> lock(settingsMutex());
  return current();
}

namespace {

// The "RoomName" of a room's rule text (keys in any letter case), or "".
std::string ruleRoomName(const std::string& ruleText) {
  nlohmann::json j = nlohmann::json::parse(ruleText, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return "";
  for (auto it = j.begin(); it != j.end(); ++it) {
    std::string key = it.key();
    std::transform(key.begin(), key.end(), key.begin(), [](unsigned char c) { return std::tolower(c); });
    if (key == "roomname" && it.value().is_string()) return it.value().get<std::string>();
  }
  return "";
}

}  // namespace

const RoomOptions* FindRoom(const Settings& settings, const std::string& ruleName) {
  for (const auto& room : settings.Rooms) {
    if (room.RuleName == ruleName) return &room;
  }
  // The private-room service sends a room's rule text (what the room was
  // registered with); it names the room it was made from.
  const std::string named = ruleRoomName(ruleName);
  if (named.empty()) return nullptr;
  for (const auto& room : settings.Rooms) {
    if (room.RuleName == named) return &room;
  }
  return nullptr;
}

}  // namespace baloot::micros::privateroom::config
