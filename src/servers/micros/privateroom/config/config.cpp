#include "servers/micros/privateroom/config/config.h"

#include <mutex>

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

const RoomOptions* FindRoom(const Settings& settings, const std::string& ruleName) {
  for (const auto& room : settings.Rooms) {
    if (room.RuleName == ruleName) return &room;
  }
  return nullptr;
}

}  // namespace baloot::micros::privateroom::config
