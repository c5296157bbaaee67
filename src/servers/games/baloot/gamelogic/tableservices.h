// The platform calls of the table logic (records, tasks, badges, ladder,
// water pool, card library, room online counts, robots), behind one seam
// so that tests can script them.
//
// Thread-safety: called on table workers and tasks; implementations allow
// concurrent calls.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "servers/games/baloot/gamelogic/ladderinfo.h"
#include "servers/insecureframe/frame/sinks.h"

namespace baloot::gamelogic {

namespace frame = insecureframe::frame;

// The default forwards to the platform's service clients.
class TableServices {
 public:
  // `table`: whose background work RunTask and ReserveTask start; null:
  // the process's.
  explicit TableServices(frame::Table* table = nullptr) : table_(table) {}
  virtual ~TableServices() = default;
  virtual void DoRecord(std::int64_t userId, std::int64_t recordId, std::int64_t count);
  // With the task scope of the game ("baloot").
  virtual void DoTaskAction(std::int64_t userId, std::int64_t action, std::int64_t progress);
  // Badge action with the game's scope and a score.
  virtual void DoBadgeAction(std::int64_t userId, std::int64_t action, std::int64_t progress, std::int64_t score);
  virtual std::optional<UserLadderInfo> GetUserLadderInfo(std::int64_t userId, std::int64_t gameId);
  virtual std::int64_t GetUserConsecutiveWinCount(std::int64_t userId, std::int64_t gameId);
  // The ladder value; 0 after a failure.
  virtual std::int64_t AddUserLadderScore(std::int64_t userId, std::int64_t gameId, const std::string& roomName,
                                          std::int64_t score);
  virtual void UpdataUserWaterPool(std::int64_t userId, std::int64_t amount, const std::string& genType,
                                   std::int64_t roomType, std::int64_t roomID);
  virtual void ReduceInventoryValue(std::int64_t gameId, const std::string& roomName, std::int64_t reduceValue,
                                    std::int64_t roomType);
  virtual std::pair<std::int64_t, std::int64_t> GetUserPoolType(std::int64_t userId, std::int64_t gameId,
                                                                std::int64_t gameType, std::int64_t baseScore,
                                                                std::int64_t gold, bool isMatch);
  virtual std::int64_t GetUserWaterPool(std::int64_t userId);
  virtual std::int64_t GetInventoryType(std::int64_t gameId, const std::string& roomName);
  virtual std::int64_t GetUserCardLibraryrWeightValue(std::int64_t userId);
  // The frame's refresh of a room's displayed online count.
  virtual void UpdateRoomOnline(const std::string& roomName, int roomType);
  // The robot manager: one robot for the table, never waited for.
  virtual void GetOneRobotEnterTable(int tableId, std::int64_t minGold, std::int64_t maxGold);
  // Runs `work` in a task of its own (the tasks pool), as background work
  // of the table.
  virtual void RunTask(std::function<void()> work);
  // A runner for one later task of the table that may outlive the table's
  // logic (frame::Table::ReserveTask).
  virtual std::function<void(std::function<void()>)> ReserveTask();

 private:
  frame::Table* const table_;
};

}  // namespace baloot::gamelogic
