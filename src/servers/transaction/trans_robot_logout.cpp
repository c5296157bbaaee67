/*
 * Reports a robot's logoff to the database by one blocking call whose answer is dropped. State is
 * cleared on entry and set after the send.
 */
#include "servers/transaction/trans_robot_logout.h"

#include "database/statement.h"
#include "servers/transaction/guard.h"

namespace baloot::transaction {

void trans_robot_logout::DoAction() {
  State = false;
  Guard(log::releaseLevel, "transaction recover %v", [this] {
    database::Statement st = database::NewStatement();
    st.SetProcName("prGS_MachineUserLogout");
    st.AddParamter("@intGameID", database::AdParamInput, database::AdInteger, 4, In.GameID);
    st.AddParamter("@chvServerName", database::AdParamInput, database::AdNVarChar, 128, In.ServerName);
    st.AddParamter("@intUserID", database::AdParamInput, database::AdInteger, 4, In.UserID);
    CenterDB.ExecSql(st.GenSql());
    // Reached only when ExecSql has returned; an exception from building or sending skips it and
    // State keeps its false.
    State = true;
  });
}

trans_robot_logout NewTransRobotLogout() { return trans_robot_logout{}; }

}  // namespace baloot::transaction
