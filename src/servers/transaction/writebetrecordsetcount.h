// The played-set counter of a match ("Game_BetCount_Write").
//
// Thread-safety: any thread but the network threads; blocks until the
// database answers.
#pragma once

#include <cstdint>

namespace baloot::transaction {

void WriteBetRecordSetCount(std::int64_t userId, std::int64_t gameId, std::int64_t secBefore, std::int64_t setCount);

}  // namespace baloot::transaction
