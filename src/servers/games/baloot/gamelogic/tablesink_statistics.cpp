// Test-room statistics: the robot-action row and the workbooks. Called at
// each deal's end and at the match's end; kept empty until the statistics
// are written.
#include "servers/games/baloot/gamelogic/tablesink.h"

namespace baloot::gamelogic {

void tablesink::statisticsRobotAction() {}
void tablesink::statisticsScoreHistoryToExcel() {}
void tablesink::statisRobotChatCount() {}

}  // namespace baloot::gamelogic
