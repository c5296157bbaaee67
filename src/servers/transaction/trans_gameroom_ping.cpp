/*
 * Reports a room to the database without handing any result back to the caller. The ping is filled
 * in on the calling thread, then copied into a task that builds and sends the batch.
 */
#include "servers/transaction/trans_gameroom_ping.h"

#include "database/statement.h"
#include "servers/transaction/guard.h"

namespace baloot::transaction {

void trans_gameroom_ping::DoAction() {
  Guard(log::releaseLevel, "transaction recover %v", [this] {
    database::Statement st = database::NewStatement();
    st.SetProcName("Game_CasinoOnline_Verify");
    st.AddParamter("@GameID", database::AdParamInput, database::AdInteger, 4, GameID);
    st.AddParamter("@ServerName", database::AdParamInput, database::AdNVarChar, 32, ServerName);
    st.AddParamter("@Type", database::AdParamInput, database::AdTinyInt, 1, Type);
    // The rows are dropped: a failed call also gives none, so State does not tell whether the ping
    // arrived.
    CenterDB.ExecSql(st.GenSql());
    State = true;
  });
}

void DoGameRoomPing(std::int64_t gameID, std::int64_t pingType, const std::string& serverName) {
  trans_gameroom_ping t;
  t.GameID = gameID;
  t.ServerName = serverName;
  t.Type = pingType;
  // The task owns a copy because the local record is gone once this returns; mutable is needed
  // since DoAction writes State.
  Go([t]() mutable { t.DoAction(); });
}

}  // namespace baloot::transaction
