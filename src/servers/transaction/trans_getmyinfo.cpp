/*
 * Loads a profile as JSON and keeps its first record. State is true only when a record was decoded
 * and copied; on the other paths Out is left untouched and the reason is logged.
 */
#include "servers/transaction/trans_getmyinfo.h"

#include "database/statement.h"
#include "servers/transaction/guard.h"

namespace baloot::transaction {

void trans_getMyInfo::DoAction() {
  State = false;
  Guard(log::releaseLevel, "transaction recover %v", [this] {
    database::Statement st = database::NewStatement();
    st.SetProcName("WS_AllUser_GetMyInfo");
    st.AddParamter("@UserID", database::AdParamInput, database::AdInteger, 4, In.UserID);
    std::string data = CenterDB.ExecSqlJson(st.GenSql());
    // Empty text means the call failed or the batch was empty. Leaving here keeps it a debug line;
    // the decoder would turn it into an error logged at release level.
    if (data.empty()) {
      log::Debug("trans_getMyInfo.DoAction failed data == null");
      return;
    }
    std::vector<trans_getMyInfo_out> rows;
    std::string err = DecodeJsonRows(data, rows);
    // "null" or "[]" decodes cleanly to no rows; giving err a text sends that case through the
    // same exit, ahead of rows.front().
    if (err.empty() && rows.empty()) err = "<nil>";  // as the decoder reports "no error"
    if (!err.empty()) {
      // The answer carries EPassword: only its redacted form reaches the log.
      log::Release("trans_getMyInfo.DoAction Unmarshal failed err = %v,data = %s", err, LoggableReply(data));
      return;
    }
    Out = rows.front();
    State = true;
  });
}

trans_getMyInfo NewTransGetMyInfo() { return trans_getMyInfo{}; }

}  // namespace baloot::transaction
