/*
 * Stores match bets without making the caller wait. Each public action packs its arguments into
 * one input record, marks it as gold or chip, and hands it to a task that owns its own copy. That
 * task runs DoAction, which picks the procedure from the mark and blocks there until the database
 * answers. No result travels back to the caller.
 */
#include "servers/transaction/trans_write_bet_record.h"

#include "database/statement.h"
#include "servers/transaction/guard.h"

namespace baloot::transaction {

namespace {

// Takes the record by value and moves it on, so its strings belong to this call and not to the
// caller.
void writeOnTask(trans_write_bet_record_in in) {
  trans_write_bet_record t;
  t.IN = std::move(in);
  // The task may run after this function has returned, so it captures `t` by copy; a reference
  // would dangle. The lambda is mutable because DoAction is not const and could not be called on a
  // const copy.
  Go([t]() mutable {
    // A failure on this task must never end the process.
    Guard(log::releaseLevel, "trans_write_bet_record recover %v", [&t] { t.DoAction(); });
  });
}

// The record is filled by position, and its field order differs from this parameter order: userIP
// comes in third but lands eleventh, in IpAddress. Many neighbours share a type, so a swapped pair
// would still compile and store wrong values.
trans_write_bet_record_in betRecord(std::int64_t userID, std::int64_t gameID, const std::string& userIP,
                                    std::int64_t betAmount, std::int64_t winAmount, std::int64_t tax, double winRate,
                                    const std::string& betDesc, const std::string& resultDesc,
                                    std::int64_t betSecBefore, const std::string& transType,
                                    const std::string& roomName, bool isChip) {
  return trans_write_bet_record_in{userID,     gameID, betSecBefore, betAmount, betDesc,  winAmount, resultDesc,
                                   tax,        winRate, transType,   userIP,    roomName, isChip};
}

}  // namespace

// Catches nothing itself: an exception passes to the caller, which for both public actions is the
// Guard in writeOnTask.
void trans_write_bet_record::DoAction() {
  database::Statement st = database::NewStatement();
  // Only the procedure name depends on IsChip; both procedures get the same twelve parameters, so
  // a change to the list affects gold and chip records alike.
  st.SetProcName(IN.IsChip ? "Game_ChipBetRecord_Write" : "Game_BetRecord_Write");
  st.AddParamter("@UserID", database::AdParamInput, database::AdInteger, 4, IN.UserID);
  st.AddParamter("@GameID", database::AdParamInput, database::AdInteger, 4, IN.GameID);
  st.AddParamter("@BetSecBefore", database::AdParamInput, database::AdInteger, 4, IN.BetSecBefore);
  st.AddParamter("@BetAmount", database::AdParamInput, database::AdBigint, 8, IN.BetAmount);
  st.AddParamter("@BetZone", database::AdParamInput, database::AdVarChar, 512, IN.BetDesc);
  st.AddParamter("@ResultAmount", database::AdParamInput, database::AdBigint, 8, IN.WinAmount);
  st.AddParamter("@ResultZone", database::AdParamInput, database::AdVarChar, 1024, IN.ResultDesc);
  st.AddParamter("@Tax", database::AdParamInput, database::AdBigint, 8, IN.Tax);
  st.AddParamter("@Odds", database::AdParamInput, database::AdFloat, 8, IN.WinRate);
  st.AddParamter("@TransType", database::AdParamInput, database::AdVarChar, 32, IN.TransType);
  st.AddParamter("@IpAddress", database::AdParamInput, database::AdVarChar, 16, IN.IpAddress);
  st.AddParamter("@ServerName", database::AdParamInput, database::AdNVarChar, 32, IN.RoomName);
  CenterDB.ExecSql(st.GenSql());
}

void WriteBetRecordAction(std::int64_t userID, std::int64_t gameID, const std::string& userIP, std::int64_t betAmount,
                          std::int64_t winAmount, std::int64_t tax, double winRate, const std::string& betDesc,
                          const std::string& resultDesc, std::int64_t betSecBefore, const std::string& transType,
                          const std::string& roomName) {
  writeOnTask(betRecord(userID, gameID, userIP, betAmount, winAmount, tax, winRate, betDesc, resultDesc, betSecBefore,
                        transType, roomName, false));
}

void WriteChipBetRecordAction(std::int64_t userID, std::int64_t gameID, const std::string& userIP,
                              std::int64_t betAmount, std::int64_t winAmount, std::int64_t tax, double winRate,
                              const std::string& betDesc, const std::string& resultDesc, std::int64_t betSecBefore,
                              const std::string& transType, const std::string& roomName) {
  writeOnTask(betRecord(userID, gameID, userIP, betAmount, winAmount, tax, winRate, betDesc, resultDesc, betSecBefore,
                        transType, roomName, true));
}

}  // namespace baloot::transaction
