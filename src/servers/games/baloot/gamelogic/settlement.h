// A match's payout: what each chair is paid from its stake and final score,
// the money write and, once it landed, the records, water pool, bet record
// and ladder it leads to; and the ladder record shown at the table.
//
// Thread-safety: the table's worker only, like the sink that owns it.
#pragma once

#include <cstdint>
#include <string>

#include "servers/games/baloot/gamelogic/playerinfo.h"

namespace baloot::gamelogic {

class tablesink;

// What one chair is paid at the settlement.
struct Payout {
  std::int64_t realWin = 0;  // the gain over the stake (negative for a loss)
  std::int64_t tax = 0;      // taken from a gain only
  std::int64_t paid = 0;     // written to the player: EndScore less the tax
};
// Nothing for a chair without a stake.
Payout payoutOf(const PlayerInfo& p, std::int64_t taxRate);

class Settlement {
 public:
  explicit Settlement(tablesink& sink) : sink_(sink) {}
  Settlement(const Settlement&) = delete;
  Settlement& operator=(const Settlement&) = delete;

  // Pays one chair (money, records, pool, bet record, ladder); false when
  // the money write failed, and then nothing else is written.
  bool settleChair(int chairId, std::int64_t scoreType, const std::string& betDesc, const std::string& resultDesc,
                   int setCount);
  // A chair whose player is not at the table (he left a private table while
  // its last deal was ending) is paid nothing and his stake stays taken: the
  // money journal closes it before the payouts go out, so that no start
  // returns a stake the winners were paid from, even one after a crash
  // during the payouts.
  void forfeitAbsentStakes(std::int64_t scoreType);
  // The water-pool room type of the settlement.
  std::int64_t poolRoomType() const;
  // `score` added to the player's ladder: his winning run and ladder change
  // and record refreshed.
  void addLadderScore(PlayerInfo& p, std::int64_t score);
  // The player's ladder record from the ladder service; false (and a log
  // line) when it has none.
  bool refreshLadderInfo(PlayerInfo& p, std::int64_t userId);

 private:
  tablesink& sink_;  // owns this; outlives it
};

}  // namespace baloot::gamelogic
