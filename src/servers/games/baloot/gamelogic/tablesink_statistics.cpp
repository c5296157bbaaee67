// The statistics workbooks of test rooms. The rows are made here on the
// worker from the scene; the file work runs on the tasks pool, so a slow or
// unwritable disk never holds up the table (statistics.h).
#include "servers/games/baloot/config/rooms.h"
#include "servers/games/baloot/gamelogic/statistics.h"
#include "servers/games/baloot/gamelogic/tablesink.h"

namespace baloot::gamelogic {

namespace {

void submit(tablesink& ts, std::vector<WorkbookAppend> appends) {
  // The queue may start later jobs through this job's runner after the table
  // is gone; it counts the job as the table's until the job has run.
  submitWorkbooks(ts.env.statisticsRoot, ts.uniqueId, std::move(appends), ts.services->ReserveTask());
}

}  // namespace

void tablesink::statisticsRobotAction() {
  if (!roomInfo->Test) return;
  std::vector<WorkbookAppend> appends{{WorkbookKind::robotaction, {robotActionRow(gameScene)}}};
  // The card library follows the robot-action row whatever became of it; it
  // has conditions of its own.
  for (auto& a : importDataToExcel(gameScene, roomInfo->Test, roomInfo->IsDoublingMode, logic->cards)) {
    appends.push_back(std::move(a));
  }
  submit(*this, std::move(appends));
}

void tablesink::statisticsScoreHistoryToExcel() {
  if (!roomInfo->Test) return;
  submit(*this, {{WorkbookKind::scorehistory, {scoreHistoryRow(gameScene)}}});
}

void tablesink::statisRobotChatCount() {
  if (!roomInfo->Test) return;
  auto rows = robotChatRows(gameScene);
  if (rows.empty()) return;
  submit(*this, {{WorkbookKind::robotchat, std::move(rows)}});
}

}  // namespace baloot::gamelogic
