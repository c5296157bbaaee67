/*
 * Writes how many sets a user has played in a game by one blocking procedure call. The answer is
 * dropped, and nothing is returned to the caller.
 */
#include "servers/transaction/writebetrecordsetcount.h"

#include "database/statement.h"
#include "servers/transaction/guard.h"

namespace baloot::transaction {

void WriteBetRecordSetCount(std::int64_t userId, std::int64_t gameId, std::int64_t secBefore, std::int64_t setCount) {
  Guard(log::releaseLevel, "transaction recover err %v", [&] {
    database::Statement st = database::NewStatement();
    st.SetProcName("Game_BetCount_Write");
    st.AddParamter("@UserID", database::AdParamInput, database::AdInteger, 4, userId);
    st.AddParamter("@GameID", database::AdParamInput, database::AdInteger, 4, gameId);
    st.AddParamter("@BetSecBefore", database::AdParamInput, database::AdInteger, 4, secBefore);
    st.AddParamter("@PlayCount", database::AdParamInput, database::AdInteger, 4, setCount);
    // Built once and kept, so the logged text is exactly the text that is sent to the database.
    std::string sql = st.GenSql();
    // Numbers only: this batch carries nothing secret.
    log::Debug("%s", sql);
    CenterDB.ExecSql(sql);
  });
}

}  // namespace baloot::transaction
