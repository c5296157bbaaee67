// A robot account's logon ("prGS_MachineUserLogin"): the database hands out
// a free robot account and the password to log it in with.
//
// Thread-safety: a record belongs to the task that made it; DoAction blocks
// that task until the database answers.
#pragma once

#include <cstdint>
#include <string>

#include "database/trans_base.h"

namespace baloot::transaction {

struct trans_robot_login_in {
  std::int64_t GameID = 0;
  std::string ServerName;
  std::int64_t MaxBeans = 0;
  std::int64_t MinBeans = 0;
  bool IsChip = false;
};

struct trans_robot_login_out {
  std::int64_t UserID = 0;
  std::string Password;  // never logged
  std::int64_t Levels1 = 0;
  std::int64_t Levels2 = 0;
  std::int64_t Levels3 = 0;
};

struct trans_robot_login : database::Trans_base {
  trans_robot_login_in In;
  trans_robot_login_out Out;
  // State true as soon as a row came back; Out read from it.
  void DoAction();
};

trans_robot_login NewTransRobotLogin();

}  // namespace baloot::transaction
