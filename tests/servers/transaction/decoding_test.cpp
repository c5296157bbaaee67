// How the transactions read their answers: rows by column, JSON rows by
// name, short rows, empty answers and failed calls.
#include "fixture.h"
#include "servers/transaction/changeface.h"
#include "servers/transaction/checkuserpassword.h"
#include "servers/transaction/trans_changenickname.h"
#include "servers/transaction/trans_getmyinfo.h"
#include "servers/transaction/trans_login.h"
#include "servers/transaction/trans_robot_login.h"
#include "servers/transaction/trans_robot_logout.h"
#include "servers/transaction/writemoney.h"

namespace baloot::transaction::test {
namespace {

using proto::Blob;
using proto::Row;

Cell I(std::int64_t v) { return v; }
Cell T(const char* s) { return std::string(s); }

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

TEST(DeviceLogin, TwentySevenColumnsLeaveCharmZero) {
  ScriptedDb db;
  Row r = deviceRow();
  r.pop_back();
  db.Rows({r});
  LogCapture logs;
  auto t = NewTransLogin();
  t.DoAction(0);
  EXPECT_TRUE(t.State);
  EXPECT_EQ(t.Out.UTMSource, "fb");
  EXPECT_EQ(t.Out.Charm, 0);
  EXPECT_FALSE(logs.Has("transaction recover"));
}

TEST(DeviceLogin, WrongColumnTypeStopsTheReadingButKeepsState) {
  ScriptedDb db;
  Row r = deviceRow();
  r[3] = T("3");  // FaceID as text
  db.Rows({r});
  LogCapture logs;
  auto t = NewTransLogin();
  t.DoAction(0);
  EXPECT_TRUE(t.State);
  EXPECT_EQ(t.Out.NickName, "Ali");
  EXPECT_EQ(t.Out.FaceID, 0);
  EXPECT_EQ(t.Out.Money, 0);
  EXPECT_TRUE(logs.Has("transaction recover interface conversion: column 3 is not int64"));
  EXPECT_FALSE(logs.Has("pw"));
}

TEST(DeviceLogin, NoRowOrFailedCallFails) {
  ScriptedDb db;
  db.Rows({});
  auto t = NewTransLogin();
  t.DoAction(0);
  EXPECT_FALSE(t.State);
  db.Fail();
  LogCapture logs;
  t.DoAction(0);
  EXPECT_FALSE(t.State);
  const std::string text = logs.Text();
  const std::string line = "dbengine failed to call: dbengine down";
  ASSERT_NE(text.find(line), std::string::npos);
  EXPECT_EQ(text.find(line, text.find(line) + 1), std::string::npos) << "logged once";
  EXPECT_EQ(db.pool.Removed(), 1);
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

  db.Rows({{I(900002)}});
  auto s = NewTransRobotLogin();
  LogCapture logs;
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

TEST(RobotAccounts, LogoffIsDoneEvenWhenTheCallFails) {
  ScriptedDb db;
  db.Fail();
  auto t = NewTransRobotLogout();
  t.DoAction();
  EXPECT_TRUE(t.State);
}

TEST(ProfileChanges, ReadTheirCode) {
  ScriptedDb db;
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

TEST(MoneyWrites, ReadBalanceAndCode) {
  struct Case {
    const char* what;
    std::vector<Row> rows;
    bool fail;
    MoneyWriteResult want;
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
    for (auto* write : {&WriteMoneySync, &WriteChipSync}) {
      LogCapture logs;
      MoneyWriteResult got = write(1001, 37, 100, 0, 1, 3701, "Room A", "");
      EXPECT_EQ(got.ok, c.want.ok) << c.what;
      EXPECT_EQ(got.retCode, c.want.retCode) << c.what;
      EXPECT_EQ(got.balance, c.want.balance) << c.what;
      EXPECT_EQ(logs.Has("DoAction recover err"), c.recovers) << c.what;
    }
  }
}

TEST(MoneyWrites, AppliedAmountForm) {
  ScriptedDb db;
  db.Rows({{I(800), I(0), I(-200)}});
  ModifyAmountResult r = WriteMoneySyncWithModifyAmount(1001, 37, -500, 0, 1, 3701, "Room A", "");
  EXPECT_EQ(r.balance, 800);
  EXPECT_EQ(r.modifyAmount, -200);
  db.Rows({{I(800), I(0)}});
  r = WriteMoneySyncWithModifyAmount(1001, 37, -500, 0, 1, 3701, "Room A", "");
  EXPECT_EQ(r.balance, 0);
  EXPECT_EQ(r.modifyAmount, 0);
  db.Fail();
  r = WriteMoneySyncWithModifyAmount(1001, 37, -500, 0, 1, 3701, "Room A", "");
  EXPECT_EQ(r.balance, 0);
}

TEST(PasswordLogin, DecodesRowsByNameWithoutCase) {
  ScriptedDb db;
  db.Json(R"([{"retcode":1,"NICKNAME":"Ali","Amount":5000,"unknown":[1],"FaceUrl":null,"Charm":7},{"RetCode":2}])");
  auto t = NewCheckUserPassword();
  t.DoAction();
  EXPECT_TRUE(t.State);
  EXPECT_EQ(t.Out.RetCode, 1);
  EXPECT_EQ(t.Out.NickName, "Ali");
  EXPECT_EQ(t.Out.Amount, 5000);
  EXPECT_EQ(t.Out.Charm, 7);
}

TEST(PasswordLogin, FailsOnUndecodableOrEmptyAnswers) {
  struct Case {
    std::string json;
    std::string line;
  };
  const std::vector<Case> cases = {
      {"", "checkUserPassword.transaction load json unmarshal err unexpected end of JSON input"},
      {"{\"RetCode\":1}", "checkUserPassword.transaction load json unmarshal err"},
      {"[{\"RetCode\":\"1\"}]", "cannot unmarshal string into field RetCode of type int64"},
      {"[{\"RetCode\":1.5}]", "cannot unmarshal number into field RetCode of type int64"},
      {"[]", "checkUserPassword.transaction row count == 0"},
      {"null", "checkUserPassword.transaction row count == 0"},
  };
  for (const auto& c : cases) {
    ScriptedDb db;
    db.Json(c.json);
    LogCapture logs;
    auto t = NewCheckUserPassword();
    t.IN.Password = "hunter2";
    t.DoAction();
    EXPECT_FALSE(t.State) << c.json;
    EXPECT_TRUE(logs.Has(c.line)) << c.json << "\n" << logs.Text();
    EXPECT_FALSE(logs.Has("hunter2"));
  }
}

TEST(ProfileReload, ReadsTheRowAndHidesThePasswordInFailures) {
  ScriptedDb db;
  db.Json(R"([{"UserID":42,"EPassword":"e5e9fa1ba31ecd1a","PayMoney":12.5,"Amount":7}])");
  auto t = NewTransGetMyInfo();
  t.DoAction();
  ASSERT_TRUE(t.State);
  EXPECT_EQ(t.Out.EPassword, "e5e9fa1ba31ecd1a");
  EXPECT_DOUBLE_EQ(t.Out.PayMoney, 12.5);

  const std::vector<std::pair<std::string, std::string>> failing = {
      {"", "trans_getMyInfo.DoAction failed data == null"},
      {"[]", "trans_getMyInfo.DoAction Unmarshal failed err = <nil>,data = []"},
      {R"([{"UserID":"42","EPassword":"e5e9fa1ba31ecd1a"}])", "cannot unmarshal string into field UserID"},
      {R"([{"UserID":42,"EPassword":"e5e9fa1ba31ecd1a")", "bytes not shown]"},
  };
  for (const auto& [json, line] : failing) {
    db.Json(json);
    LogCapture logs;
    auto f = NewTransGetMyInfo();
    f.DoAction();
    EXPECT_FALSE(f.State) << json;
    EXPECT_TRUE(logs.Has(line)) << json << "\n" << logs.Text();
    EXPECT_FALSE(logs.Has("e5e9fa1ba31ecd1a")) << json;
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
    LogCapture logs;
    auto t = NewTransLogin();
    t.Out.UserID = 9;
    t.In.Referrer = c.referrer;
    auto [source, content] = t.UTMInsert();
    EXPECT_EQ(source, c.source) << c.referrer;
    EXPECT_EQ(content, c.content) << c.referrer;
    EXPECT_NE(db.Last().find(gofmt::Sprintf("set @Campaign=N'%s'", c.campaign)), std::string::npos) << c.referrer;
    if (c.logLine) {
      EXPECT_TRUE(logs.Has(c.logLine)) << c.referrer << "\n" << logs.Text();
    }
  }
}

}  // namespace
}  // namespace baloot::transaction::test
