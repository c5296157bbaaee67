/*
 * Changes a user's gold or chips through a stored procedure and returns the balance it reports.
 * The public calls pack their arguments into one record, from which a shared builder makes the
 * batch. The two plain writes also track delivery, so a caller without a row can tell a batch that
 * was not sent from one whose fate is unknown. The variant with the applied amount reports only
 * whether its row was read.
 */
#include "servers/transaction/writemoney.h"

#include "database/statement.h"
#include "servers/transaction/guard.h"

namespace baloot::transaction {

namespace {

// Holds references to the caller's strings, so it must not outlive the call that made it. It is
// filled by position with six integers in a row, whose order the compiler cannot check.
struct MoneyArgs {
  std::int64_t userID, gameID, amount, tax, status, scoreType;
  const std::string& srcName;
  const std::string& userIP;
};

std::string moneyBatch(const char* proc, const MoneyArgs& a, bool withModifyAmount) {
  database::Statement st = database::NewStatement();
  st.SetProcName(proc);
  st.AddParamter("@UserID", database::AdParamInput, database::AdInteger, 4, a.userID);
  st.AddParamter("@SourceName", database::AdParamInput, database::AdNVarChar, 64, a.srcName);
  st.AddParamter("@GameID", database::AdParamInput, database::AdVarChar, 64, a.gameID);
  st.AddParamter("@Amount", database::AdParamInput, database::AdBigint, 8, a.amount);
  st.AddParamter("@Tax", database::AdParamInput, database::AdBigint, 8, a.tax);
  st.AddParamter("@Status", database::AdParamInput, database::AdTinyInt, 1, a.status);
  st.AddParamter("@IPAddress", database::AdParamInput, database::AdVarChar, 16, a.userIP);
  st.AddParamter("@Type", database::AdParamInput, database::AdInteger, 4, a.scoreType);
  // The outputs come back as columns in the order they are added: balance 0, return code 1 and,
  // when asked for, the modified amount 2. Both readers below rely on these positions.
  st.AddParamter("@Balance", database::AdParamOutput, database::AdBigint, 8, 0);
  st.AddParamter("@RetCode", database::AdParamOutput, database::AdTinyInt, 1, 0);
  if (withModifyAmount) st.AddParamter("@ModifyAmount", database::AdParamOutput, database::AdBigint, 8, 0);
  return st.GenSql();
}

MoneyWriteResult write(const char* proc, const MoneyArgs& a) {
  // Starts as not ok and NotSent, which is what the caller gets if building the batch throws or
  // yields an empty text.
  MoneyWriteResult res;
  Guard(log::releaseLevel, "DoAction recover err %v", [&] {
    const std::string sql = moneyBatch(proc, a, false);
    if (sql.empty()) return;  // refused by the builder: nothing was sent
    auto out = CenterDB.ExecSqlTracked(sql);
    // An answer without a readable row leaves the write's fate unknown.
    res.delivery = out.ok ? micros::common::Delivery::Unknown : out.delivery;
    // Without a row, `ok` stays false and the delivery set just above is the whole answer.
    if (out.rows.empty()) return;
    RowReader r(out.rows.front());
    // Both columns are read before `res` is replaced; if either read throws, the caller gets `ok`
    // false with the delivery already recorded, not a half-filled answer.
    const std::int64_t balance = r.Int(0);
    const std::int64_t retCode = r.Int(1);
    res = MoneyWriteResult{true, retCode, balance, micros::common::Delivery::Answered};
  });
  return res;
}

}  // namespace

MoneyWriteResult WriteMoneySync(std::int64_t userID, std::int64_t gameID, std::int64_t amount, std::int64_t tax,
                                std::int64_t status, std::int64_t scoreType, const std::string& srcName,
                                const std::string& userIP) {
  return write("Game_Money_WriteMoney", MoneyArgs{userID, gameID, amount, tax, status, scoreType, srcName, userIP});
}

MoneyWriteResult WriteChipSync(std::int64_t userID, std::int64_t gameID, std::int64_t amount, std::int64_t tax,
                               std::int64_t status, std::int64_t scoreType, const std::string& srcName,
                               const std::string& userIP) {
  return write("Game_Chip_Write", MoneyArgs{userID, gameID, amount, tax, status, scoreType, srcName, userIP});
}

ModifyAmountResult WriteMoneySyncWithModifyAmount(std::int64_t userID, std::int64_t gameID, std::int64_t amount,
                                                  std::int64_t tax, std::int64_t status, std::int64_t scoreType,
                                                  const std::string& srcName, const std::string& userIP) {
  ModifyAmountResult res;
  const MoneyArgs a{userID, gameID, amount, tax, status, scoreType, srcName, userIP};
  Guard(log::releaseLevel, "DoAction recover err %v", [&] {
    bool gotRow = false;
    // A scratch result, so values from a partly read row never reach `res`: an exception leaving
    // ReadFirstRow skips the copy below.
    ModifyAmountResult read;
    ReadFirstRow(moneyBatch("Game_Money_WriteMoney_GetModifyAmount", a, true), gotRow, [&read](const RowReader& r) {
      read.balance = r.Int(0);
      read.retCode = r.Int(1);
      read.modifyAmount = r.Int(2);
    });
    // Field order differs from column order here: a row of 500, 0, -20 becomes balance 500,
    // modifyAmount -20, ok true and retCode 0.
    if (gotRow) res = ModifyAmountResult{read.balance, read.modifyAmount, true, read.retCode};
  });
  return res;
}

}  // namespace baloot::transaction
