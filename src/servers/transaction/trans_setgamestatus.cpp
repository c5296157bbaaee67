/*
 * Sends one player's online status to the central database in a single blocking call, dropping the
 * answer, so a caller learns nothing about the outcome.
 */
#include "servers/transaction/trans_setgamestatus.h"

#include "database/statement.h"
#include "servers/transaction/guard.h"

namespace baloot::transaction {

void Trans_SetGameStatus(std::int64_t userID, std::int64_t gameID, std::int64_t isOnline,
                         const std::string& serverName, bool isChipRoom) {
  Guard(log::releaseLevel, "transaction recover err %v", [&] {
    // Checked before a statement is built, so a zero id sends nothing; the logged call stack shows
    // which caller passed it.
    if (userID == 0) {
      log::Release("%s", CallStack());
      return;
    }
    database::Statement st = database::NewStatement();
    st.SetProcName("Game_AllUser_SetGameStatus");
    st.AddParamter("@UserID", database::AdParamInput, database::AdInteger, 4, userID);
    st.AddParamter("@GameID", database::AdParamInput, database::AdVarChar, 64, gameID);
    st.AddParamter("@ServerName", database::AdParamInput, database::AdNVarChar, 32, serverName);
    st.AddParamter("@IsOnline", database::AdParamInput, database::AdTinyInt, 1, isOnline);
    // The flag travels as an integer parameter, so it is turned into 1 or 0 explicitly.
    st.AddParamter("@IsChip", database::AdParamInput, database::AdInteger, 4, isChipRoom ? 1 : 0);
    CenterDB.ExecSql(st.GenSql());
  });
}

}  // namespace baloot::transaction
