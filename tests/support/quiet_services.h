// Platform calls of the game logic that do nothing and answer empty, with
// tasks run at once on the caller: for driving or measuring the logic alone,
// with no platform behind it.
//
// Thread-safety: stateless; callable from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "servers/games/baloot/gamelogic/tablesink.h"

namespace baloot::testsupport {

class QuietServices : public gamelogic::TableServices {
 public:
  void DoRecord(std::int64_t, std::int64_t, std::int64_t) override {}
  void DoTaskAction(std::int64_t, std::int64_t, std::int64_t) override {}
  void DoBadgeAction(std::int64_t, std::int64_t, std::int64_t, std::int64_t) override {}
  std::optional<gamelogic::UserLadderInfo> GetUserLadderInfo(std::int64_t, std::int64_t) override {
    return std::nullopt;
  }
  std::int64_t GetUserConsecutiveWinCount(std::int64_t, std::int64_t) override { return 0; }
  std::int64_t AddUserLadderScore(std::int64_t, std::int64_t, const std::string&, std::int64_t) override { return 0; }
  void UpdataUserWaterPool(std::int64_t, std::int64_t, const std::string&, std::int64_t, std::int64_t) override {}
  void ReduceInventoryValue(std::int64_t, const std::string&, std::int64_t, std::int64_t) override {}
  std::pair<std::int64_t, std::int64_t> GetUserPoolType(std::int64_t, std::int64_t, std::int64_t, std::int64_t,
                                                        std::int64_t, bool) override {
    return {0, 0};
  }
  std::int64_t GetUserWaterPool(std::int64_t) override { return 0; }
  std::int64_t GetInventoryType(std::int64_t, const std::string&) override { return 0; }
  std::int64_t GetUserCardLibraryrWeightValue(std::int64_t) override { return 0; }
  void UpdateRoomOnline(const std::string&, int) override {}
  void GetOneRobotEnterTable(int, std::int64_t, std::int64_t) override {}
  void RunTask(std::function<void()> work) override { work(); }
  std::function<void(std::function<void()>)> ReserveTask() override {
    return [](std::function<void()> work) { work(); };
  }
};

}  // namespace baloot::testsupport
