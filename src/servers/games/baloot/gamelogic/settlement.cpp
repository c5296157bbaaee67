/*
 * Turns a chair's stake and final score into money, then into the records that depend on that
 * money. The payout is worked out and written first, and a failed write stops everything after it.
 * Then come the best-win record, the pool update for real players, and, outside private tables,
 * the bet record and ladder. Stakes of absent players are closed separately through the money
 * journal.
 */
#include "servers/games/baloot/gamelogic/settlement.h"

#include "log/log.h"
#include "servers/games/baloot/config/rooms.h"
#include "servers/games/baloot/gamelogic/tablesink.h"

namespace baloot::gamelogic {

// With a stake of 100, an EndScore of 250 and a rate of 5, the gain is 150, the tax 750 / 100 = 7
// after integer division, and 243 is paid. An EndScore of 40 gives a gain of -60, no tax and 40
// paid.
Payout payoutOf(const PlayerInfo& p, std::int64_t taxRate) {
  Payout r;
  if (p.bet == 0) return r;
  r.realWin = p.EndScore - p.bet;
  r.tax = r.realWin > 0 ? taxRate * r.realWin / 100 : 0;
  r.paid = p.EndScore - r.tax;
  return r;
}

std::int64_t Settlement::poolRoomType() const {
  // The order decides when several conditions hold: a ladder room is 4 even if it also doubles.
  if (sink_.env.isLadderRoom > 0) return 4;
  if (sink_.room().RoomType == 3) return 3;
  if (sink_.room().IsDoublingMode) return 2;
  return 1;
}

bool Settlement::settleChair(int chair, std::int64_t scoreType, const std::string& betDesc,
                             const std::string& resultDesc, int setCount) {
  tablesink& ts = sink_;
  PlayerInfo& p = ts.player(chair);
  const Payout pay = payoutOf(p, ts.room().TaxRate);
  if (!ts.writeMoney(p.userID, pay.paid, pay.tax, scoreType)) {
    // Money that did not move reaches no record, pool or ladder.
    log::Error("tablesink.settle match[%s] user[%d] amount[%d] tax[%d] scoreType[%d]: no payout record",
               ts.uniqueId, p.userID, pay.paid, pay.tax, scoreType);
    return false;
  }
  if (pay.paid > 0) {
    ts.inTask([uid = p.userID, paid = pay.paid](TableServices& svc) { svc.DoRecord(uid, Record_MaxWin, paid); });
  }
  if (!p.isRobot) {
    const std::int64_t poolType = poolRoomType();
    const std::int64_t uid = p.userID, roomId = ts.room().RoomID;
    const std::string roomName = ts.room().RoomName;
    // A controlled player's own pool takes the gain before tax, the shared inventory takes it
    // after tax. The tasks carry copies, so they read neither the player nor the room when they
    // run.
    if (p.isControl) {
      ts.inTask([uid, amount = pay.realWin, poolType, roomId](TableServices& svc) {
        svc.UpdataUserWaterPool(uid, amount, "baloot", poolType, roomId);
      });
    } else {
      ts.inTask([amount = pay.realWin - pay.tax, roomName, poolType](TableServices& svc) {
        svc.ReduceInventoryValue(GAMEID, roomName, amount, poolType);
      });
    }
  }
  if (!ts.table->IsPrivate()) {
    if (p.bet != 0) {
      ts.table->WriteBetRecordWithSetcount(p.userID, p.bet, pay.paid, 1.0, betDesc, resultDesc, ts.room().RoomName,
                                           setCount);
    }
    // The ladder gets the net result after tax, which is negative for a loss.
    if (ts.env.isLadderRoom > 0) addLadderScore(p, pay.paid - p.bet);
  }
  return true;
}

void Settlement::forfeitAbsentStakes(std::int64_t scoreType) {
  tablesink& ts = sink_;
  if (ts.journal_ == nullptr) return;
  for (int c = 0; c < CHAIR_COUNT; ++c) {
    const PlayerInfo& p = ts.player(c);
    // Only a seated, staked player who is away from the table is forfeited.
    if (!p.IsValid || p.bet <= 0 || ts.userAt(c)) continue;
    if (ts.journal_->Forfeit(ts.uniqueId, p.userID, scoreType)) {
      ts.logf("tablesink.settle match[%s] user[%d] stake[%d] forfeited: not at the table", ts.uniqueId, p.userID,
              p.bet);
    }
  }
}

void Settlement::addLadderScore(PlayerInfo& p, std::int64_t score) {
  TableServices& svc = *sink_.services;
  // The winning run is read before this score is added, so a positive change is counted on top of
  // it by hand.
  p.LastWinCount = svc.GetUserConsecutiveWinCount(p.userID, GAMEID);
  p.LadderChangeValue = svc.AddUserLadderScore(p.userID, GAMEID, sink_.room().RoomName, score);
  if (p.LadderChangeValue > 0) ++p.LastWinCount;
  refreshLadderInfo(p, p.userID);
}

bool Settlement::refreshLadderInfo(PlayerInfo& p, std::int64_t userId) {
  auto info = sink_.services->GetUserLadderInfo(userId, GAMEID);
  // Without a record the old LadderInfo stays in place.
  if (!info) {
    sink_.logf("User:%d, LadderInfo is nil", userId);
    return false;
  }
  p.LadderInfo = *info;
  return true;
}

}  // namespace baloot::gamelogic
