/*
 * Sends a nickname change and reads the result code from the first column of the first row. State
 * stays false when no row comes back, and a failure on the way is logged by Guard.
 */
#include "servers/transaction/trans_changenickname.h"

#include "database/statement.h"
#include "servers/transaction/guard.h"

namespace baloot::transaction {

void trans_changeNickName::DoAction() {
  State = false;
  Guard(log::releaseLevel, "transaction recover %v", [this] {
    database::Statement st = database::NewStatement();
    st.SetProcName("WS_AllUser_ChangeNickName");
    st.AddParamter("@UserID", database::AdParamInput, database::AdInteger, 4, In.UserID);
    st.AddParamter("@NickName", database::AdParamInput, database::AdNVarChar, 32, In.NewNickName);
    // Out.RetCode is passed by value or reference here, but the answer is taken from column 0 of
    // the row below.
    st.AddParamter("@RetCode", database::AdParamOutput, database::AdInteger, 4, Out.RetCode);
    ReadFirstRow(st.GenSql(), State, [this](const RowReader& r) { Out.RetCode = r.Int(0); });
  });
}

trans_changeNickName NewTransChangeNickName() { return trans_changeNickName{}; }

}  // namespace baloot::transaction
