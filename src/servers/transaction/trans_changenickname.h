// The nickname change ("WS_AllUser_ChangeNickName").
//
// Thread-safety: a record belongs to the task that made it; DoAction blocks
// that task until the database answers.
#pragma once

#include <cstdint>
#include <string>

#include "database/trans_base.h"

namespace baloot::transaction {

struct trans_changeNickName_in {
  std::int64_t UserID = 0;
  std::string NewNickName;
};

struct trans_changeNickName_out {
  std::int64_t RetCode = 0;
  std::string ErrorMsg;
};

struct trans_changeNickName : database::Trans_base {
  trans_changeNickName_in In;
  trans_changeNickName_out Out;
  // State true and Out.RetCode the output @RetCode when a row came back.
  void DoAction();
};

trans_changeNickName NewTransChangeNickName();

}  // namespace baloot::transaction
