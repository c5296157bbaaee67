/*
 * Checks a login by sending one batch and decoding the JSON answer into records by column name.
 * The first record becomes Out, and State turns true only after that copy.
 */
#include "servers/transaction/checkuserpassword.h"

#include "database/statement.h"
#include "servers/transaction/guard.h"

namespace baloot::transaction {

void checkUserPassword::DoAction() {
  State = false;
  Guard(log::releaseLevel, "transaction recover %v", [this] {
    database::Statement st = database::NewStatement();
    st.SetProcName("WS_AllUser_CheckLogin");
    st.AddParamter("@UserID", database::AdParamInput, database::AdInteger, 4, IN.UserID);
    st.AddParamter("@EPassword", database::AdParamInput, database::AdVarChar, 64, IN.Password);
    std::string data = CenterDB.ExecSqlJson(st.GenSql());
    std::vector<checkUserPassword_out> rows;
    // A failed call gives empty text, which the decoder reports as an error, so it ends in the
    // branch below.
    std::string err = DecodeJsonRows(data, rows);
    if (!err.empty()) {
      log::Release("checkUserPassword.transaction load json unmarshal err %v", err);
      log::Release("%s", LoggableReply(data));
      return;
    }
    // "null" and "[]" decode without an error but give no rows; front() on an empty vector would
    // be undefined.
    if (rows.empty()) {
      log::Release("checkUserPassword.transaction row count == 0");
      return;
    }
    Out = rows.front();
    State = true;
  });
}

checkUserPassword NewCheckUserPassword() { return checkUserPassword{}; }

}  // namespace baloot::transaction
