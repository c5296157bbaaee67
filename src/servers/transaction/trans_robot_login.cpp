/*
 * Asks the database for a robot account by one blocking procedure call and copies the answer into
 * Out. DoAction clears State, binds the request from In and the typed outputs, and hands the
 * finished batch to ReadFirstRow, which reports through State and passes the row to the lambda.
 * Callers therefore fill In first and look at State before they use Out.
 */
#include "servers/transaction/trans_robot_login.h"

#include "database/statement.h"
#include "servers/transaction/guard.h"

namespace baloot::transaction {

void trans_robot_login::DoAction() {
  State = false;
  Guard(log::releaseLevel, "transaction recover %v", [this] {
    database::Statement st = database::NewStatement();
    st.SetProcName("prGS_MachineUserLogin");
    st.AddParamter("@intGameID", database::AdParamInput, database::AdInteger, 4, In.GameID);
    st.AddParamter("@chvServerName", database::AdParamInput, database::AdNVarChar, 128, In.ServerName);
    st.AddParamter("@intMaxBeans", database::AdParamInput, database::AdBigint, 8, In.MaxBeans);
    st.AddParamter("@intMinBeans", database::AdParamInput, database::AdBigint, 8, In.MinBeans);
    // The outputs start from the empty output record.
    const trans_robot_login_out empty;
    st.AddParamter("@intUserID", database::AdParamOutput, database::AdInteger, 4, empty.UserID);
    st.AddParamter("@chvPwd", database::AdParamOutput, database::AdVarChar, 32, empty.Password);
    st.AddParamter("@intLevels1", database::AdParamOutput, database::AdInteger, 4, empty.Levels1);
    st.AddParamter("@intLevels2", database::AdParamOutput, database::AdInteger, 4, empty.Levels2);
    st.AddParamter("@intLevels3", database::AdParamOutput, database::AdInteger, 4, empty.Levels3);
    ReadFirstRow(st.GenSql(), State, [this](const RowReader& r) {
      // Columns are read by position, in the order in which the output parameters were added:
      // @intUserID is 0 and @intLevels3 is 4. Adding or moving an output means renumbering here.
      Out.UserID = r.Int(0);
      Out.Password = r.Text(1);
      Out.Levels1 = r.Int(2);
      Out.Levels2 = r.Int(3);
      Out.Levels3 = r.Int(4);
    });
  });
}

trans_robot_login NewTransRobotLogin() { return trans_robot_login{}; }

}  // namespace baloot::transaction
