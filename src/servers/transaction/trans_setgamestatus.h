// A player's online status in a game ("Game_AllUser_SetGameStatus").
//
// Thread-safety: any thread but the network threads; blocks until the
// database answers.
#pragma once

#include <cstdint>
#include <string>

namespace baloot::transaction {

// Marks `userID` online (1) or offline (0) in the game; user id 0 is refused
// with the call stack in the log.
void Trans_SetGameStatus(std::int64_t userID, std::int64_t gameID, std::int64_t isOnline,
                         const std::string& serverName, bool isChipRoom);

}  // namespace baloot::transaction
