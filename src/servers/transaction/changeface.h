// The face change ("WS_AllUser_ChangeFace", return value wanted).
//
// Thread-safety: a record belongs to the task that made it; DoAction blocks
// that task until the database answers.
#pragma once

#include <cstdint>
#include <string>

#include "database/trans_base.h"

namespace baloot::transaction {

struct changeFace_in {
  std::int64_t UserID = 0;
  std::int64_t Sex = 0;
  std::int64_t FaceID = 0;
  std::string FaceUrl;
};

struct changeFace_out {
  std::int64_t RetCode = 0;
  std::string ErrorMsg;
};

struct changeFace : database::Trans_base {
  changeFace_in IN;
  changeFace_out Out;
  // State true and Out.RetCode the procedure's return value when a row came back.
  void DoAction();
};

changeFace NewChangeFace();

}  // namespace baloot::transaction
