// How the transactions read their answers: rows by column, JSON rows by
// name, short rows, empty answers and failed calls.
#include "db_fixture.h"
#include "servers/transaction/changeface.h"
#include "servers/transaction/checkuserpassword.h"
#include "servers/transaction/trans_changenickname.h"
#include "servers/transaction/trans_getmyinfo.h"
#include "servers/transaction/trans_login.h"
#include "servers/transaction/trans_robot_login.h"
#include "servers/transaction/trans_robot_logout.h"
#include "servers/transaction/writebetrecordsetcount.h"
#include "servers/transaction/writemoney.h"

namespace baloot::transaction::test {
namespace {

using proto::Blob;
using proto::Row;

// Fixes the cell's type as int64, the type the column readers insist on, whatever integer type the
// literal has.
Cell I(std::int64_t v) { return v; }
// Builds the std::string first, so the cell holds text and does not depend on how a bare literal
// would convert.
Cell T(const char* s) { return std::string(s); }

// A full answer of 28 columns, read by position counting from 0: the nickname is column 2, the
// face 3, the password 5, the money 6, the referrer source 26 and Charm 27. Column 7, the paid
// amount, arrives as the bytes of its decimal text, "12.50", and has to be parsed into 12.5.
Row deviceRow() {
  return {I(1),     I(77),      T("Ali"),   I(3),  T("http://f"), T("pw"), I(5000), Cell(Blob{'1', '2', '.', '5', '0'}),
          I(2),     T(""),      I(100),     I(1),  T("hi"),       I(9),    I(0),    I(0),
          I(0),     I(4),       I(300),     I(10), I(0),          I(1),    I(1),    I(0),
          T("SAR"), I(0),       T("fb"),    I(42)};
}

TEST(DeviceLogin, ReadsEveryColumn) {
  ScriptedDb db;
  db.Rows({deviceRow()});
  auto t = NewTransLogin();
  t.DoAction(0);
  ASSERT_TRUE(t.State);
  EXPECT_EQ(t.Out.RetCode, 1);
  EXPECT_EQ(t.Out.UserID, 77);
  EXPECT_EQ(t.Out.NickName, "Ali");
  EXPECT_EQ(t.Out.Password, "pw");
  EXPECT_EQ(t.Out.Money, 5000);
  EXPECT_DOUBLE_EQ(t.Out.PayAmount, 12.5);
  EXPECT_EQ(t.Out.Bank, 100);
  EXPECT_EQ(t.Out.Chip, 300);
  EXPECT_EQ(t.Out.AutoLoginChip, 1);
  EXPECT_TRUE(t.Out.IsReturn);
  EXPECT_FALSE(t.Out.IsRegister);
  EXPECT_EQ(t.Out.Currency, "SAR");
  EXPECT_EQ(t.Out.UTMSource, "fb");
  EXPECT_EQ(t.Out.Charm, 42);
}

// Columns are read in order, and the first one of a wrong type ends the reading. Fields before it
// keep their values and later ones stay at their defaults: a bad column 3 leaves the nickname from
// column 2 but no money from column 6. State stays true, so it does not tell that every field was
// filled.
TEST(DeviceLogin, ShortRowsAndWrongColumnTypesStopTheReadingButKeepState) {
  struct Case {
    const char* what;
    Row row;
    std::string recover;  // empty: no failure is logged
    std::int64_t faceID, money;
    std::string utmSource;
  };
  // Leaving out the last column is accepted without a log line, unlike a wrong type.
  Row noCharm = deviceRow();
  noCharm.pop_back();
  Row textFace = deviceRow();
  // The digits are right but the type is not; text is not converted to a number.
  textFace[3] = T("3");
  // A kind no column has; it travels as MessagePack ext.
  Row otherFace = deviceRow();
  otherFace[3] = proto::Unsupported{};
  const std::string badFace = "transaction recover interface conversion: column 3 is not int64";
  const std::vector<Case> cases = {
      {"27 columns leave Charm zero", noCharm, "", 3, 5000, "fb"},
      {"FaceID as text", textFace, badFace, 0, 0, ""},
      {"FaceID of another kind", otherFace, badFace, 0, 0, ""},
  };
  for (const auto& c : cases) {
    ScriptedDb db;
    db.Rows({c.row});
    testsupport::LogCapture logs;
    auto t = NewTransLogin();
    t.DoAction(0);
    EXPECT_TRUE(t.State) << c.what;
    EXPECT_EQ(t.Out.NickName, "Ali") << c.what;
    EXPECT_EQ(t.Out.FaceID, c.faceID) << c.what;
    EXPECT_EQ(t.Out.Money, c.money) << c.what;
    EXPECT_EQ(t.Out.UTMSource, c.utmSource) << c.what;
    EXPECT_EQ(t.Out.Charm, 0) << c.what;
    // Checks both directions: the line must appear for a bad column and must be absent for the
    // short row.
    EXPECT_EQ(logs.Has("transaction recover"), !c.recover.empty()) << c.what;
    EXPECT_TRUE(c.recover.empty() || logs.Has(c.recover)) << c.what;
    // The row's password is "pw", so this catches a failure message that prints the row.
    EXPECT_FALSE(logs.Has("pw")) << c.what;
  }
}

TEST(DeviceLogin, NoRowOrFailedCallFails) {
  ScriptedDb db;
  db.Rows({});
  auto t = NewTransLogin();
  t.DoAction(0);
  EXPECT_FALSE(t.State);
  db.Fail();
  testsupport::LogCapture logs;
  t.DoAction(0);
  EXPECT_FALSE(t.State);
  const std::string text = logs.Text();
  const std::string line = "dbengine failed to call: dbengine down";
  ASSERT_NE(text.find(line), std::string::npos);
  // Searches again from one character past the first hit; finding nothing more means the line was
  // written once.
  EXPECT_EQ(text.find(line, text.find(line) + 1), std::string::npos) << "logged once";
  // Counts both calls above, so the empty answer dropped no connection and the failed call dropped
  // one.
  EXPECT_EQ(db.pool.Removed(), 1);
}

// A handler that throws stands for a failure that is not reported as an error string. The
// transactions must catch it, log it and return normally.
TEST(Guards, AFailureInsideTheCallStaysInside) {
  ScriptedDb db;
  auto boom = [](const std::string&, std::string*, const std::string&) -> std::string {
    throw std::runtime_error("boom");
  };
  // Both method names get the throwing handler, so it does not matter which of them a transaction
  // calls.
  db.pool.Add("dbengine", {{"Execute", boom}, {"ExecuteRs", boom}});
  {
    testsupport::LogCapture logs;
    auto t = NewTransGetMyInfo();
    EXPECT_NO_THROW(t.DoAction());
    EXPECT_FALSE(t.State);
    EXPECT_TRUE(logs.Has("transaction recover boom")) << logs.Text();
  }
  {
    testsupport::LogCapture logs;
    // State is not available here as it is above, so the log line is what shows the failure. Its
    // wording differs too, with "err" before the message.
    EXPECT_NO_THROW(WriteBetRecordSetCount(1001, 37, 60, 3));
    EXPECT_TRUE(logs.Has("transaction recover err boom")) << logs.Text();
  }
}

TEST(RobotAccounts, LogonReadsTheOutputsAndShortRowsStopEarly) {
  ScriptedDb db;
  db.Rows({{I(900001), T("secret"), I(1), I(2), I(3)}});
  auto t = NewTransRobotLogin();
  t.DoAction();
  EXPECT_TRUE(t.State);
  EXPECT_EQ(t.Out.UserID, 900001);
  EXPECT_EQ(t.Out.Password, "secret");
  EXPECT_EQ(t.Out.Levels3, 3);

  // Only the user id is present. It is kept, reading stops at the missing column 1, and State is
  // still true with an empty password.
  db.Rows({{I(900002)}});
  auto s = NewTransRobotLogin();
  testsupport::LogCapture logs;
  s.DoAction();
  EXPECT_TRUE(s.State);
  EXPECT_EQ(s.Out.UserID, 900002);
  EXPECT_EQ(s.Out.Password, "");
  EXPECT_TRUE(logs.Has("transaction recover runtime error: index out of range [1] with length 1"));

  db.Fail();
  auto f = NewTransRobotLogin();
  f.DoAction();
  EXPECT_FALSE(f.State);
}

// State is true even after a failed call, so it cannot be taken as proof that the database logged
// the robot off.
TEST(RobotAccounts, LogoffIsDoneEvenWhenTheCallFails) {
  ScriptedDb db;
  db.Fail();
  auto t = NewTransRobotLogout();
  t.DoAction();
  EXPECT_TRUE(t.State);
}

TEST(ProfileChanges, ReadTheirCode) {
  ScriptedDb db;
  // This one scripted answer serves both the face change and the nickname change below.
  db.Rows({{I(1)}});
  auto f = NewChangeFace();
  f.DoAction();
  EXPECT_TRUE(f.State);
  EXPECT_EQ(f.Out.RetCode, 1);
  auto n = NewTransChangeNickName();
  n.DoAction();
  EXPECT_TRUE(n.State);
  EXPECT_EQ(n.Out.RetCode, 1);
  db.Rows({});
  auto g = NewChangeFace();
  g.DoAction();
  EXPECT_FALSE(g.State);
}

// ok means that a complete row was decoded, not that the write was accepted: code 3 still gives
// ok, so callers have to look at retCode as well. Unlike the device login, a partial row leaves
// nothing behind; with only the balance 5000 present, the result is all zeros.
TEST(MoneyWrites, ReadBalanceAndCode) {
  struct Case {
    const char* what;
    std::vector<Row> rows;
    bool fail;
    // Written as ok, code, balance, whereas the row carries the balance first and then the code.
    MoneyWriteResult want;
    // True where decoding the row fails. A missing row or a failed call does not produce this log
    // line.
    bool recovers;
  };
  const std::vector<Case> cases = {
      {"success", {{I(5000), I(0)}}, false, {true, 0, 5000}, false},
      {"any return code is ok", {{I(5000), I(3)}}, false, {true, 3, 5000}, false},
      {"no row", {}, false, {false, 0, 0}, false},
      {"single column", {{I(5000)}}, false, {false, 0, 0}, true},
      {"text balance", {{T("5000"), I(0)}}, false, {false, 0, 0}, true},
      {"failed call", {}, true, {false, 0, 0}, false},
  };
  for (const auto& c : cases) {
    ScriptedDb db;
    c.fail ? db.Fail() : db.Rows(c.rows);
    // Gold and chip writes share a signature, so both run against the same answer and must give
    // the same result.
    for (auto* write : {&WriteMoneySync, &WriteChipSync}) {
      testsupport::LogCapture logs;
      MoneyWriteResult got = write(1001, 37, 100, 0, 1, 3701, "Room A", "");
      EXPECT_EQ(got.ok, c.want.ok) << c.what;
      EXPECT_EQ(got.retCode, c.want.retCode) << c.what;
      EXPECT_EQ(got.balance, c.want.balance) << c.what;
      EXPECT_EQ(logs.Has("DoAction recover err"), c.recovers) << c.what;
    }
  }
}

// The third column is the amount really applied, which may differ from the one asked for: -500 is
// requested here and -200 comes back in the first case. Since a balance of 0 is a valid answer,
// only ok separates an emptied purse from a failure.
TEST(MoneyWrites, AppliedAmountForm) {
  struct Case {
    const char* what;
    std::vector<Row> rows;
    bool fail;
    ModifyAmountResult want;
  };
  const std::vector<Case> cases = {
      {"success", {{I(800), I(0), I(-200)}}, false, {800, -200, true}},
      {"an emptied purse is a real zero", {{I(0), I(0), I(-800)}}, false, {0, -800, true}},
      {"short row", {{I(800), I(0)}}, false, {0, 0, false}},
      {"no row", {}, false, {0, 0, false}},
      {"failed call", {}, true, {0, 0, false}},
  };
  for (const auto& c : cases) {
    ScriptedDb db;
    c.fail ? db.Fail() : db.Rows(c.rows);
    ModifyAmountResult r = WriteMoneySyncWithModifyAmount(1001, 37, -500, 0, 1, 3701, "Room A", "");
    EXPECT_EQ(r.ok, c.want.ok) << c.what;
    EXPECT_EQ(r.balance, c.want.balance) << c.what;
    EXPECT_EQ(r.modifyAmount, c.want.modifyAmount) << c.what;
  }
}

TEST(PasswordLogin, DecodesRowsByNameWithoutCase) {
  ScriptedDb db;
  // Two rows come back and the first one counts, so RetCode is 1 and not 2. The unknown key and
  // the null must not make the decoding fail.
  db.Json(R"([{"retcode":1,"NICKNAME":"Ali","Amount":5000,"unknown":[1],"FaceUrl":null,"Charm":7},{"RetCode":2}])");
  auto t = NewCheckUserPassword();
  t.DoAction();
  EXPECT_TRUE(t.State);
  EXPECT_EQ(t.Out.RetCode, 1);
  EXPECT_EQ(t.Out.NickName, "Ali");
  EXPECT_EQ(t.Out.Amount, 5000);
  EXPECT_EQ(t.Out.Charm, 7);
}

TEST(PasswordLogin, FailuresAreLoggedWithoutThePassword) {
  struct Case {
    // Holds the rows, the JSON text and the error text, in that order; each case fills just one of
    // the last two.
    Answer answer;
    std::string line;
  };
  auto json = [](std::string text) { return Answer{{}, std::move(text), ""}; };
  // A SQL error may quote the batch's literals.
  auto error = [](std::string text) { return Answer{{}, "", std::move(text)}; };
  // Every quoted literal in an SQL error is replaced by '...'. A doubled quote does not end a
  // literal, so 'it''s hunter2' is masked as one, and an unclosed literal is masked to the end of
  // the text. The quote in can't is left as plain text, while the one after a lone n opens a
  // literal.
  const std::vector<Case> cases = {
      {json(""), "checkUserPassword.transaction load json unmarshal err unexpected end of JSON input"},
      {json("{\"RetCode\":1}"), "checkUserPassword.transaction load json unmarshal err"},
      {json("[{\"RetCode\":\"1\"}]"), "cannot unmarshal string into field RetCode of type int64"},
      {json("[{\"RetCode\":1.5}]"), "cannot unmarshal number into field RetCode of type int64"},
      {json("[]"), "checkUserPassword.transaction row count == 0"},
      {json("null"), "checkUserPassword.transaction row count == 0"},
      {error("mssql: bad value 'hunter2' for @Password"), "failed to call: mssql: bad value '...' for @Password"},
      {error("near N'hunter2', N'x'"), "failed to call: near N'...', N'...'"},
      {error("near 'it''s hunter2' at 2"), "failed to call: near '...' at 2"},
      {error("unclosed 'hunter2"), "failed to call: unclosed '...'\n"},
      {error("can't run n'hunter2'"), "failed to call: can't run n'...'"},
  };
  for (const auto& c : cases) {
    ScriptedDb db;
    db.answers = {c.answer};
    testsupport::LogCapture logs;
    auto t = NewCheckUserPassword();
    t.IN.Password = "hunter2";
    t.DoAction();
    EXPECT_FALSE(t.State) << c.line;
    EXPECT_TRUE(logs.Has(c.line)) << c.line << "\n" << logs.Text();
    EXPECT_FALSE(logs.Has("hunter2")) << logs.Text();
  }
}

TEST(ProfileReload, ReadsTheRowAndHidesThePasswordInFailures) {
  ScriptedDb db;
  db.Json(R"([{"UserID":42,"EPassword":"e5e9fa1ba31ecd1a","PayMoney":12.5,"Amount":7}])");
  auto t = NewTransGetMyInfo();
  t.DoAction();
  ASSERT_TRUE(t.State);
  EXPECT_EQ(t.Out.EPassword, "e5e44259c23598be");
  EXPECT_DOUBLE_EQ(t.Out.PayMoney, 12.5);

  // Pairs an answer with a piece of the log line it must cause. The harmless "[]" may be quoted in
  // the log, but the cut-off row holds a password, so its text is withheld and the line says that
  // bytes are not shown.
  const std::vector<std::pair<std::string, std::string>> failing = {
      {"", "trans_getMyInfo.DoAction failed data == null"},
      {"[]", "trans_getMyInfo.DoAction Unmarshal failed err = <nil>,data = []"},
      {R"([{"UserID":"42","EPassword":"e5e9fa1ba31ecd1a"}])", "cannot unmarshal string into field UserID"},
      {R"([{"UserID":42,"EPassword":"e5e9fa1ba31ecd1a")", "bytes not shown]"},
  };
  for (const auto& [json, line] : failing) {
    db.Json(json);
    testsupport::LogCapture logs;
    auto f = NewTransGetMyInfo();
    f.DoAction();
    EXPECT_FALSE(f.State) << json;
    EXPECT_TRUE(logs.Has(line)) << json << "\n" << logs.Text();
    EXPECT_FALSE(logs.Has("e5e44259c23598be")) << json;
  }
}

TEST(Referrer, ParsesPairsIntoSourceAndContent) {
  struct Case {
    const char* referrer;
    const char* source;
    const char* content;
    const char* campaign;
    const char* logLine;
  };
  // When a key is repeated the last value wins, so the source is b and not a. A click id with an
  // underscore adds its first part to the source: tk1_77 gives Adjust_tk1, while abc gives plain
  // Adjust. An unknown key becomes the source and its value the content. Keys are case-sensitive,
  // so UTM_SOURCE counts as unknown. A piece with two equals signs is not a pair and is skipped.
  const std::vector<Case> cases = {
      {"utm_source=fb&utm_campaign=spring&x", "fb", "", "spring",
       "loginByIMei.UTMInsert userId=9 keys=x is invalid"},
      {"gclid=abc", "GoogleAd", "abc", "", nullptr},
      {"adjust_external_click_id=tk1_77", "Adjust_tk1", "tk1_77", "", nullptr},
      {"adjust_external_click_id=abc", "Adjust", "abc", "", nullptr},
      {"ref=partner9", "ref", "partner9", "", "loginByIMei.UTMInsert userId=9 [ref]=[partner9] not exist"},
      {"utm_source=a&utm_source=b&utm_content=c", "b", "c", "", nullptr},
      {"UTM_SOURCE=x", "UTM_SOURCE", "x", "", "[UTM_SOURCE]=[x] not exist"},
      {"a=b=c&&utm_term=t", "", "", "", "keys=a=b=c is invalid"},
  };
  for (const auto& c : cases) {
    ScriptedDb db;
    testsupport::LogCapture logs;
    auto t = NewTransLogin();
    t.Out.UserID = 9;
    t.In.Referrer = c.referrer;
    auto [source, content] = t.UTMInsert();
    EXPECT_EQ(source, c.source) << c.referrer;
    EXPECT_EQ(content, c.content) << c.referrer;
    // The campaign is not part of the returned pair, so it is looked up in the batch. This also
    // shows that the insert is sent even when the source is empty.
    EXPECT_NE(db.Last().find(gofmt::Sprintf("set @Campaign=N'%s'", c.campaign)), std::string::npos) << c.referrer;
    // A null logLine means that the log is not checked, not that it must be empty.
    if (c.logLine) {
      EXPECT_TRUE(logs.Has(c.logLine)) << c.referrer << "\n" << logs.Text();
    }
  }
}

}  // namespace
}  // namespace baloot::transaction::test
