/*
 * Checks the T-SQL text that GenSql builds for a stored procedure call, by comparing strings only.
 * The first two tests walk a table of cases: build() turns each Case into a Statement, whose batch
 * must equal the expected text, or the empty string where a value has to be refused. The last test
 * fills the Statement itself, so that it can put the checked value between two valid ones and
 * capture what a refusal writes to the log.
 */
#include "database/statement.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "logcapture.h"

namespace baloot::database {
namespace {

// One AddParamter call, with the fields in its argument order, so that a case can list parameters
// as plain braces. The type is a bare integer, which lets a case pass an undefined one such as 42.
struct P {
  const char* name;
  std::int64_t io;
  std::int64_t type;
  // Shows up as the length of string and binary types, as in NVARCHAR(32) or VARBINARY(16). The
  // integer types and DECIMAL(18, 4) come out without it.
  std::int64_t len;
  // The kind of value it holds counts as much as its content: 9000000000 goes into a BIGINT, the
  // text "5" does not.
  Value value;
};

struct Case {
  const char* what;
  const char* proc;
  // Has an effect only together with parameters: with an empty list the batch is the bare exec.
  bool needReturn;
  std::vector<P> params;
  // The batch byte for byte, uneven spaces included. The refusal table leaves it empty, and that
  // test compares with "" directly.
  const char* want;
};

// Keeps the order of the list, which sets the order of the declares, the exec arguments and the
// selected outputs.
Statement build(const Case& c) {
  Statement s = NewStatement();
  s.SetProcName(c.proc);
  s.SetNeedReturnValue(c.needReturn);
  for (const auto& p : c.params) s.AddParamter(p.name, p.io, p.type, p.len, p.value);
  return s;
}

// A batch declares and sets each parameter, executes the procedure, then selects what comes back:
// the return value first, then outputs and input-outputs. With nothing to return the select is
// left out. A value in a text type is quoted, so 37 in a VARCHAR becomes '37', and a text of two
// quotes becomes six: each one doubled, plus the enclosing pair.
TEST(GenSql, WritesTheBatchOfEveryShape) {
  const std::vector<Case> cases = {
      {"outputs without return value", "WS_AllUser_ChangeNickName", false,
       {{"@UserID", AdParamInput, AdInteger, 4, 42},
        {"@NickName", AdParamInput, AdNVarChar, 32, "Ali"},
        {"@RetCode", AdParamOutput, AdInteger, 4, 0}},
       "declare @UserID INT; set @UserID=42; declare @NickName NVARCHAR(32); set @NickName=N'Ali'; declare @RetCode "
       "INT; set @RetCode=0; exec WS_AllUser_ChangeNickName @UserID,@NickName,@RetCode OUTPUT ;select @RetCode"},
      {"return value and outputs", "WS_AllUser_ChangeNickName", true,
       {{"@UserID", AdParamInput, AdInteger, 4, 42},
        {"@NickName", AdParamInput, AdNVarChar, 32, "Ali"},
        {"@RetCode", AdParamOutput, AdInteger, 4, 0}},
       "declare  @RETURN_VALUE int; declare @UserID INT; set @UserID=42; declare @NickName NVARCHAR(32); set "
       "@NickName=N'Ali'; declare @RetCode INT; set @RetCode=0; exec @RETURN_VALUE = WS_AllUser_ChangeNickName "
       "@UserID,@NickName,@RetCode OUTPUT ;select  @RETURN_VALUE,@RetCode"},
      {"return value only", "P", true, {{"@A", AdParamInput, AdTinyInt, 1, 7}},
       "declare  @RETURN_VALUE int; declare @A TINYINT; set @A=7; exec @RETURN_VALUE = P @A ;select  @RETURN_VALUE"},
      {"no parameters ignores the return value", "Proc_NoArgs", true, {}, "exec Proc_NoArgs"},
      {"input-output selected like an output", "P", false,
       {{"@A", AdParamInput, AdSmallInt, 2, -3}, {"@B", AdParamInputOutput, AdBigint, 8, 9000000000LL}},
       "declare @A SMALLINT; set @A=-3; declare @B BIGINT; set @B=9000000000; exec P @A,@B OUTPUT ;select @B"},
      {"inputs only: no select", "P", false,
       {{"@C", AdParamInput, AdChar, 3, "ab"}, {"@V", AdParamInput, AdVarChar, 64, 37}},
       "declare @C CHAR(3); set @C='ab'; declare @V VARCHAR(64); set @V='37'; exec P @C,@V"},
      {"quotes doubled, percent kept", "P", false,
       {{"@N", AdParamInput, AdNVarChar, 32, "O'Neil 100%"}, {"@V", AdParamInput, AdVarChar, 8, "''"}},
       "declare @N NVARCHAR(32); set @N=N'O''Neil 100%'; declare @V VARCHAR(8); set @V=''''''; exec P @N,@V"},
      {"floats in shortest form", "P", false,
       {{"@A", AdParamInput, AdFloat, 8, 1.0},
        {"@B", AdParamInput, AdFloat, 8, 0.25},
        {"@C", AdParamInput, AdFloat, 8, -12.5},
        {"@D", AdParamInput, AdFloat, 8, 3}},
       "declare @A DECIMAL(18, 4); set @A=1; declare @B DECIMAL(18, 4); set @B=0.25; declare @C DECIMAL(18, 4); set "
       "@C=-12.5; declare @D DECIMAL(18, 4); set @D=3; exec P @A,@B,@C,@D"},
      {"hexadecimal bytes and digits", "P", false,
       {{"@B", AdParamInput, AdBinary, 16, Bytes{0x00, 0xab, 0x10}}, {"@H", AdParamInput, AdBinary, 4, "DEADbeef"}},
       "declare @B VARBINARY(16); set @B =0x00ab10; declare @H VARBINARY(4); set @H =0xDEADbeef; exec P @B,@H"},
      {"undefined type leaves a dangling declare", "P", false,
       {{"@A", AdParamInput, 42, 0, 1}, {"@B", AdParamOutput, AdInteger, 4, 2}},
       "declare ; declare @B INT; set @B=2; exec P @A,@B OUTPUT ;select @B"},
      {"booleans in text", "P", false, {{"@T", AdParamInput, AdVarChar, 8, true}},
       "declare @T VARCHAR(8); set @T='true'; exec P @T"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(build(c).GenSql(), c.want) << c.what;
  }
}

// A value of the wrong kind empties the whole batch instead of being converted. This matters most
// for INT, whose value is written without quotes, so text there would become part of the SQL. NaN
// and infinity have no DECIMAL literal. VARBINARY takes bytes or hexadecimal text: "DEADbeef"
// passes in the test above, the number 12 does not.
TEST(GenSql, RefusesValuesThatDoNotFitTheirType) {
  const std::vector<Case> cases = {
      {"text in INT", "P", false, {{"@A", AdParamInput, AdInteger, 4, "1; drop table Money"}}, ""},
      {"text in BIGINT", "P", false, {{"@A", AdParamInput, AdBigint, 8, "5"}}, ""},
      {"float in INT", "P", false, {{"@A", AdParamInput, AdInteger, 4, 1.5}}, ""},
      {"bool in TINYINT", "P", false, {{"@A", AdParamInput, AdTinyInt, 1, true}}, ""},
      {"text in DECIMAL", "P", false, {{"@A", AdParamInput, AdFloat, 8, "1"}}, ""},
      {"NaN in DECIMAL", "P", false, {{"@A", AdParamInput, AdFloat, 8, std::nan("")}}, ""},
      {"infinity in DECIMAL", "P", false,
       {{"@A", AdParamInput, AdFloat, 8, std::numeric_limits<double>::infinity()}}, ""},
      {"non-hex in VARBINARY", "P", false, {{"@A", AdParamInput, AdBinary, 8, "00; exec x"}}, ""},
      {"number in VARBINARY", "P", false, {{"@A", AdParamInput, AdBinary, 8, 12}}, ""},
      {"no procedure name", "", false, {{"@A", AdParamInput, AdInteger, 4, 1}}, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(build(c).GenSql(), "") << c.what;
  }
}

// The limits are tried on both sides: TINYINT is unsigned, so 255 fits while 256 and -1 do not;
// SMALLINT, INT and BIGINT are signed.
TEST(GenSql, IntegersOutsideTheirTypeAndTextWithNulRefuseTheWholeBatch) {
  using Lim32 = std::numeric_limits<std::int32_t>;
  using Lim64 = std::numeric_limits<std::int64_t>;
  struct Range {
    const char* what;
    std::int64_t type;
    Value value;
    // False expects an empty batch and a log line. True expects only a batch that is not empty;
    // its text is not compared here.
    bool fits;
  };
  const std::vector<Range> cases = {
      {"TINYINT 0", AdTinyInt, 0, true},
      {"TINYINT 255", AdTinyInt, 255, true},
      {"TINYINT 256", AdTinyInt, 256, false},
      {"TINYINT 300", AdTinyInt, 300, false},
      {"TINYINT -1", AdTinyInt, -1, false},
      {"SMALLINT -32768", AdSmallInt, -32768, true},
      {"SMALLINT 32767", AdSmallInt, 32767, true},
      {"SMALLINT 32768", AdSmallInt, 32768, false},
      {"SMALLINT -32769", AdSmallInt, -32769, false},
      {"INT min", AdInteger, std::int64_t{Lim32::min()}, true},
      {"INT max", AdInteger, std::int64_t{Lim32::max()}, true},
      {"INT 3000000000", AdInteger, std::int64_t{3000000000}, false},
      {"INT below min", AdInteger, std::int64_t{Lim32::min()} - 1, false},
      {"BIGINT min", AdBigint, Lim64::min(), true},
      {"BIGINT max", AdBigint, Lim64::max(), true},
      {"VARCHAR with NUL", AdVarChar, std::string("ab\0cd", 5), false},
      {"NVARCHAR with NUL", AdNVarChar, std::string("\0", 1), false},
      {"CHAR bytes with NUL", AdChar, Bytes{'a', 0}, false},
      {"VARCHAR plain", AdVarChar, "abc", true},
  };
  for (const auto& c : cases) {
    Statement s = NewStatement();
    s.SetProcName("P");
    s.AddParamter("@First", AdParamInput, AdInteger, 4, 1);
    // Stands between two valid parameters, so an empty batch proves that one bad value drops the
    // good ones with it. The length 16 exceeds each text in the table, so it gives no reason for a
    // refusal.
    s.AddParamter("@Checked", AdParamInput, c.type, 16, c.value);
    s.AddParamter("@Out", AdParamOutput, AdInteger, 4, 0);
    // Made anew for each case and before GenSql runs, so a line logged for an earlier case cannot
    // satisfy this one.
    testsupport::LogCapture logs;
    const std::string sql = s.GenSql();
    EXPECT_EQ(sql.empty(), !c.fits) << c.what;
    if (!c.fits) {
      EXPECT_TRUE(logs.Has("Statement.GenSql P parameter @Checked does not fit type")) << c.what;
      // The refused value is never written out.
      EXPECT_FALSE(logs.Has("3000000000")) << c.what;
      // These are the bytes before the NUL in "ab\0cd", so a value logged only up to its NUL is
      // caught as well.
      EXPECT_FALSE(logs.Has("ab")) << c.what;
    }
  }
}

}  // namespace
}  // namespace baloot::database
