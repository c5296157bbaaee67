// A robot account's logoff ("prGS_MachineUserLogout").
//
// Thread-safety: a record belongs to the task that made it; DoAction blocks
// that task until the database answers.
#pragma once

#include <cstdint>
#include <string>

#include "database/trans_base.h"

namespace baloot::transaction {

struct trans_robot_logout_in {
  std::int64_t GameID = 0;
  std::string ServerName;
  std::int64_t UserID = 0;
};

struct trans_robot_logout : database::Trans_base {
  trans_robot_logout_in In;
  // Sends the logoff; State is true afterwards whatever the answer.
  void DoAction();
};

trans_robot_logout NewTransRobotLogout();

}  // namespace baloot::transaction
