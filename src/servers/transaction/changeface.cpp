/*
 * Sends the player's new face as one stored-procedure batch and keeps the integer in the reply's
 * first column. State goes false before the call and true when a row arrives, so a caller has to
 * check State before Out.
 */
#include "servers/transaction/changeface.h"

#include "database/statement.h"
#include "servers/transaction/guard.h"

namespace baloot::transaction {

void changeFace::DoAction() {
  State = false;
  Guard(log::releaseLevel, "transaction recover %v", [this] {
    database::Statement st = database::NewStatement();
    st.SetProcName("WS_AllUser_ChangeFace");
    st.SetNeedReturnValue(true);
    st.AddParamter("@UserID", database::AdParamInput, database::AdInteger, 4, IN.UserID);
    st.AddParamter("@Sex", database::AdParamInput, database::AdInteger, 4, IN.Sex);
    st.AddParamter("@FaceID", database::AdParamInput, database::AdInteger, 4, IN.FaceID);
    st.AddParamter("@FaceUrl", database::AdParamInput, database::AdVarChar, 1024, IN.FaceUrl);
    // State is set before this lambda runs: a first column that is not an integer leaves State
    // true and RetCode as it was.
    ReadFirstRow(st.GenSql(), State, [this](const RowReader& r) { Out.RetCode = r.Int(0); });
  });
}

changeFace NewChangeFace() { return changeFace{}; }

}  // namespace baloot::transaction
