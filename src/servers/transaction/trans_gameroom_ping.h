// The periodic ping of a room ("Game_CasinoOnline_Verify").
//
// Thread-safety: DoGameRoomPing may be called from any thread but the network
// threads and returns at once; a record belongs to the task that runs it.
#pragma once

#include <cstdint>
#include <string>

#include "database/trans_base.h"

namespace baloot::transaction {

struct trans_gameroom_ping : database::Trans_base {
  std::int64_t GameID = 0;
  std::string ServerName;
  std::int64_t Type = 0;
  // Sends the ping; State is true afterwards whatever the answer.
  void DoAction();
};

// Pings the room on a task of its own.
void DoGameRoomPing(std::int64_t gameID, std::int64_t pingType, const std::string& serverName);

}  // namespace baloot::transaction
