/*
 * Forwards each platform call of the table logic to the matching service client or frame function,
 * adding the game's scope where a service takes one. Nothing is cached or checked on the way, so a
 * caller gets what the client answered, and the call is made on the caller's own thread. The last
 * two methods choose where background work goes: to the table the object was built with, or else
 * to the process's tasks pool. The table sink's inTask reaches the other methods through RunTask
 * when its worker should not make the call itself.
 */
#include "servers/games/baloot/gamelogic/tableservices.h"

#include "servers/insecureframe/frame/frame_api.h"
#include "servers/micros/badgeservice/proto/badgeservice.h"
#include "servers/micros/cardlibrary/proto/cardlibrary.h"
#include "servers/micros/ladderservice/proto/ladderservice.h"
#include "servers/micros/task/proto/task.h"
#include "servers/micros/userservices/proto/userservices.h"
#include "servers/micros/waterpool/proto/waterpool.h"
#include "utils/threads.h"

namespace baloot::gamelogic {

void TableServices::DoRecord(std::int64_t userId, std::int64_t recordId, std::int64_t count) {
  micros::userservices::proto::DoRecord(userId, recordId, count);
}
void TableServices::DoTaskAction(std::int64_t userId, std::int64_t action, std::int64_t progress) {
  micros::task::proto::TaskScope scope;
  scope.GameName = "baloot";
  micros::task::proto::DoTaskAction(userId, action, progress, scope);
}
void TableServices::DoBadgeAction(std::int64_t userId, std::int64_t action, std::int64_t progress,
                                  std::int64_t score) {
  // The score has no argument of its own in DoAction; it travels in the scope's rank part, so the
  // scope must be filled before the call.
  micros::badgeservice::proto::Scope scope;
  scope.GameName = "baloot";
  scope.Rank.Score = score;
  micros::badgeservice::proto::DoAction(userId, action, progress, scope);
}
std::optional<UserLadderInfo> TableServices::GetUserLadderInfo(std::int64_t userId, std::int64_t gameId) {
  return micros::ladderservice::proto::GetUserLadderInfo(userId, gameId);
}
std::int64_t TableServices::GetUserConsecutiveWinCount(std::int64_t userId, std::int64_t gameId) {
  return micros::ladderservice::proto::GetUserConsecutiveWinCount(userId, gameId);
}
std::int64_t TableServices::AddUserLadderScore(std::int64_t userId, std::int64_t gameId, const std::string& roomName,
                                               std::int64_t score) {
  // The client answers with a pair whose first half is the ladder value. The second half is
  // dropped here, so a caller has only the value to go by.
  return micros::ladderservice::proto::AddUserLadderScore(userId, gameId, roomName, score).first;
}
void TableServices::UpdataUserWaterPool(std::int64_t userId, std::int64_t amount, const std::string& genType,
                                        std::int64_t roomType, std::int64_t roomID) {
  micros::waterpool::proto::UpdataUserWaterPool(userId, amount, genType, roomType, roomID);
}
void TableServices::ReduceInventoryValue(std::int64_t gameId, const std::string& roomName, std::int64_t reduceValue,
                                         std::int64_t roomType) {
  micros::waterpool::proto::ReduceInventoryValue(gameId, roomName, reduceValue, roomType);
}
std::pair<std::int64_t, std::int64_t> TableServices::GetUserPoolType(std::int64_t userId, std::int64_t gameId,
                                                                     std::int64_t gameType, std::int64_t baseScore,
                                                                     std::int64_t gold, bool isMatch) {
  return micros::waterpool::proto::GetUserPoolType(userId, gameId, gameType, baseScore, gold, isMatch);
}
std::int64_t TableServices::GetUserWaterPool(std::int64_t userId) {
  return micros::waterpool::proto::GetUserWaterPool(userId);
}
std::int64_t TableServices::GetInventoryType(std::int64_t gameId, const std::string& roomName) {
  return micros::waterpool::proto::GetInventoryType(gameId, roomName);
}
std::int64_t TableServices::GetUserCardLibraryrWeightValue(std::int64_t userId) {
  return micros::cardlibrary::proto::GetUserCardLibraryrWeightValue(userId);
}
void TableServices::UpdateRoomOnline(const std::string& roomName, int roomType) {
  frame::UpdateRoomOnline(roomName, roomType);
}
void TableServices::GetOneRobotEnterTable(int tableId, std::int64_t minGold, std::int64_t maxGold) {
  frame::GetOneRobotEnterTable(tableId, minGold, maxGold);
}
void TableServices::RunTask(std::function<void()> work) {
  // The table pointer is fixed at construction, so one object sends all its work the same way for
  // its whole life.
  if (table_ != nullptr) {
    table_->RunTask(std::move(work));
  } else {
    utils::Tasks().Post(std::move(work));
  }
}
std::function<void(std::function<void()>)> TableServices::ReserveTask() {
  if (table_ != nullptr) return table_->ReserveTask();
  // The lambda captures nothing, neither this object nor a table, so it can be kept and called
  // after both are gone.
  return [](std::function<void()> work) { utils::Tasks().Post(std::move(work)); };
}

}  // namespace baloot::gamelogic
