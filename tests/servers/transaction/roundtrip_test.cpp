// The transactions against the stand-in database engine, through the real
// client and MessagePack both ways.
#include <set>
#include <thread>

#include "db_fixture.h"
#include "sqlitecell.h"
#include "servers/transaction/changeface.h"
#include "servers/transaction/checkuserpassword.h"
#include "servers/transaction/trans_changenickname.h"
#include "servers/transaction/trans_gameroom_ping.h"
#include "servers/transaction/trans_getmyinfo.h"
#include "servers/transaction/trans_login.h"
#include "servers/transaction/trans_robot_login.h"
#include "servers/transaction/trans_robot_logout.h"
#include "servers/transaction/trans_setgamestatus.h"
#include "servers/transaction/trans_write_bet_record.h"
#include "servers/transaction/writebetrecordsetcount.h"
#include "servers/transaction/writemoney.h"

namespace baloot::transaction::test {
namespace {

using devplatform::dbengine::kDemoFirstUserId;
using devplatform::dbengine::kRobotCount;
using devplatform::dbengine::kRobotFirstUserId;

// Reads one value straight from the database file, so a check sees the stored row and not what a
// transaction reports about it. The value comes back as text, which is why numbers are compared as
// strings.
std::string query(const std::string& path, const std::string& sql) { return testsupport::SqliteCell(path, sql); }

// Returns the whole transaction, because its two results differ: State says whether the call was
// answered, Out.RetCode whether the password was accepted. A wrong password gives State true with
// RetCode 0.
checkUserPassword passwordLogin(std::int64_t user, const std::string& password) {
  auto t = NewCheckUserPassword();
  t.IN.UserID = user;
  t.IN.Password = password;
  t.DoAction();
  return t;
}

// Reads the account back in a call of its own. Other tests use it after a write to see the balance
// or nickname that was really kept. For a user id with no account, State is false.
trans_getMyInfo profile(std::int64_t user) {
  auto t = NewTransGetMyInfo();
  t.In.UserID = user;
  t.DoAction();
  return t;
}

// The device id is derived from the imei, so logging in twice with the same imei presents the same
// device both times.
trans_login deviceLogin(const std::string& imei, const std::string& nick) {
  auto t = NewTransLogin();
  t.In.IMei = imei;
  t.In.NickName = nick;
  t.In.Deviceid = "device-of-" + imei;
  t.In.IpAddress = "10.0.0.9";
  t.DoAction(0);
  return t;
}

TEST(StandIn, PasswordLoginOfASeededPlayer) {
  StandIn db;
  auto ok = passwordLogin(kDemoFirstUserId, "demo");
  ASSERT_TRUE(ok.State);
  EXPECT_EQ(ok.Out.RetCode, 1);
  EXPECT_EQ(ok.Out.NickName, "demo1");
  EXPECT_GT(ok.Out.Amount, 0);

  // The refusals cover a password in the wrong case, an empty one, one that would make a pasted
  // SQL condition true, and user id 1, which is no demo account.
  for (const auto& [user, password] : std::vector<std::pair<std::int64_t, std::string>>{
           {kDemoFirstUserId, "Demo"}, {kDemoFirstUserId, ""}, {kDemoFirstUserId, "demo' or '1'='1"}, {1, "demo"}}) {
    auto bad = passwordLogin(user, password);
    // State stays true because the engine did answer; the refusal shows only in RetCode.
    EXPECT_TRUE(bad.State);
    EXPECT_EQ(bad.Out.RetCode, 0) << password;
    EXPECT_EQ(bad.Out.NickName, "") << "a refused login shows no profile";
  }
}

TEST(StandIn, DeviceLoginRegistersThenFindsTheAccount) {
  StandIn db;
  auto first = deviceLogin("imei-new-1", "Ali");
  ASSERT_TRUE(first.State);
  EXPECT_EQ(first.Out.RetCode, 1);
  EXPECT_TRUE(first.Out.IsRegister);
  EXPECT_GT(first.Out.UserID, 0);
  EXPECT_EQ(first.Out.NickName, "Ali");
  EXPECT_GT(first.Out.Money, 0);

  // The same imei with another nickname must find the first account and leave its name alone, not
  // register a second one or rename it.
  auto again = deviceLogin("imei-new-1", "Other");
  ASSERT_TRUE(again.State);
  EXPECT_FALSE(again.Out.IsRegister);
  EXPECT_EQ(again.Out.UserID, first.Out.UserID);
  EXPECT_EQ(again.Out.NickName, "Ali");

  // ChangeCoin sets the balance and does not add to it: registration already gave a positive
  // amount, so adding would end above 777.
  again.ChangeCoin(777, again.Out.UserID);
  auto p = profile(again.Out.UserID);
  ASSERT_TRUE(p.State);
  EXPECT_EQ(p.Out.Amount, 777);

  // One referrer feeds two checks: the source comes back as the first part of UTMInsert's result,
  // while the campaign is looked up in the table.
  again.In.Referrer = "utm_source=fb&utm_campaign=spring";
  EXPECT_EQ(again.UTMInsert().first, "fb");
  EXPECT_EQ(query(db.path(), "SELECT campaign FROM utm WHERE user_id=" + std::to_string(again.Out.UserID)), "spring");

  EXPECT_FALSE(profile(123456789).State);
}

TEST(StandIn, MoneyWritesChangeAndReturnTheBalance) {
  StandIn db;
  const std::int64_t user = kDemoFirstUserId + 1;
  const std::int64_t start = profile(user).Out.Amount;

  // Only the -250 moves the balance. The 5 after it does not, or the result would be start - 245.
  MoneyWriteResult w = WriteMoneySync(user, 37, -250, 5, 1, 3701, "Room A", "10.0.0.1");
  EXPECT_TRUE(w.ok);
  EXPECT_EQ(w.retCode, 0);
  EXPECT_EQ(w.balance, start - 250);
  EXPECT_EQ(profile(user).Out.Amount, start - 250);

  // The balance is now start - 250, so taking start + 1 is 251 too much. The write is refused as a
  // whole: ok stays true, retCode is not zero and the balance returned is the unchanged one.
  MoneyWriteResult refused = WriteMoneySync(user, 37, -(start + 1), 0, 1, 3701, "Room A", "");
  EXPECT_TRUE(refused.ok);
  EXPECT_NE(refused.retCode, 0);
  EXPECT_EQ(refused.balance, start - 250);

  // The same excessive amount, but this variant takes what is there and reports it. With a start
  // of 1000 it asks for -1001, removes the remaining 750, and returns balance 0 and modifyAmount
  // -750.
  ModifyAmountResult all = WriteMoneySyncWithModifyAmount(user, 37, -(start + 1), 0, 1, 3701, "Room A", "");
  EXPECT_TRUE(all.ok);
  EXPECT_EQ(all.balance, 0);
  EXPECT_EQ(all.modifyAmount, -(start - 250));

  // Chips are a balance of their own: adding 40 to them must leave the gold at the zero reached
  // above.
  const std::int64_t chips = profile(user).Out.ChipAmount;
  MoneyWriteResult c = WriteChipSync(user, 37, 40, 0, 1, 3701, "Room A", "");
  EXPECT_TRUE(c.ok);
  EXPECT_EQ(c.balance, chips + 40);
  EXPECT_EQ(profile(user).Out.Amount, 0);

  // A missing account is reported like a refused amount, by a non-zero retCode with ok still true.
  MoneyWriteResult nobody = WriteMoneySync(1, 37, 10, 0, 1, 3701, "Room A", "");
  EXPECT_TRUE(nobody.ok);
  EXPECT_NE(nobody.retCode, 0);
}

TEST(StandIn, ConcurrentMoneyWritesKeepTheBalance) {
  StandIn db;
  const std::int64_t user = kDemoFirstUserId + 2;
  const std::int64_t start = profile(user).Out.Amount;
  constexpr int kThreads = 6;
  constexpr int kWrites = 20;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([user] {
      // Even rounds write -1 and odd ones +3, so each pair adds 2. Twenty writes make 20 per
      // thread and 120 for the six threads; an update lost between threads would change that sum.
      for (int i = 0; i < kWrites; ++i) WriteMoneySync(user, 37, i % 2 ? 3 : -1, 0, 1, 3701, "Room A", "");
    });
  }
  // The balance and the log may be read only after every writer has ended, or the checks would see
  // a partial total.
  for (auto& t : threads) t.join();
  EXPECT_EQ(profile(user).Out.Amount, start + kThreads * (kWrites / 2) * 2);
  // One log row per write, 6 * 20 = 120, shows a missing or doubled write apart from the balance.
  EXPECT_EQ(query(db.path(), "SELECT count(*) FROM money_log WHERE user_id=" + std::to_string(user)),
            std::to_string(kThreads * kWrites));
}

TEST(StandIn, BetRecordsStatusPingsAndCountsAreStored) {
  StandIn db;
  // Both kinds of bet share one table and are told apart by is_chip, so the queries below filter
  // on it.
  WriteBetRecordAction(1001, 37, "10.0.0.1", 100, 190, 10, 1.0, "bet 1", "won", 30, "settle", "Room A");
  WriteChipBetRecordAction(1002, 37, "", 50, 0, 0, 0.25, "bet 2", "lost", 31, "", "Room B");
  EXPECT_EQ(query(db.path(), "SELECT result_amount || ' ' || bet_zone || ' ' || server_name FROM bet_records "
                             "WHERE user_id=1001 AND is_chip=0"),
            "190 bet 1 Room A");
  EXPECT_EQ(query(db.path(), "SELECT odds FROM bet_records WHERE user_id=1002 AND is_chip=1"), "0.25");

  Trans_SetGameStatus(1001, 37, 1, "baloot", false);
  // In SQL || joins texts: is_online 1 and game_id 37 read as "137", which checks both columns
  // with one value.
  EXPECT_EQ(query(db.path(), "SELECT is_online || game_id FROM game_status WHERE user_id=1001"), "137");
  // A second status for the same user must replace what the query finds, not leave the earlier
  // online mark in front.
  Trans_SetGameStatus(1001, 37, 0, "baloot", false);
  EXPECT_EQ(query(db.path(), "SELECT is_online FROM game_status WHERE user_id=1001"), "0");

  DoGameRoomPing(37, 2, "Room A");
  EXPECT_EQ(query(db.path(), "SELECT type FROM room_pings WHERE server_name='Room A'"), "2");

  WriteBetRecordSetCount(1001, 37, 30, 3);
  EXPECT_EQ(query(db.path(), "SELECT play_count FROM bet_counts WHERE user_id=1001"), "3");
}

TEST(StandIn, RobotLogonGivesAWorkingPasswordUntilLogoff) {
  StandIn db;
  auto robot = NewTransRobotLogin();
  // The fields are filled by position. The 1000 is the amount the robot must at least have, as the
  // profile check below shows.
  robot.In = trans_robot_login_in{37, "baloot", 100000000000, 1000, false};
  robot.DoAction();
  ASSERT_TRUE(robot.State);
  ASSERT_GE(robot.Out.UserID, kRobotFirstUserId);
  ASSERT_FALSE(robot.Out.Password.empty());
  EXPECT_EQ(passwordLogin(robot.Out.UserID, robot.Out.Password).Out.RetCode, 1);
  EXPECT_GE(profile(robot.Out.UserID).Out.Amount, 1000);

  auto off = NewTransRobotLogout();
  // The logout names the user id that the logon handed out. After it the same password must be
  // refused, so a robot password is good for one session only.
  off.In = trans_robot_logout_in{37, "baloot", robot.Out.UserID};
  off.DoAction();
  EXPECT_TRUE(off.State);
  EXPECT_EQ(passwordLogin(robot.Out.UserID, robot.Out.Password).Out.RetCode, 0);

  // The pool runs dry: the logon answers but names no account.
  std::set<std::int64_t> seen;
  // None of these robots logs off, so the accounts stay taken. An account handed out twice would
  // leave the set smaller than kRobotCount.
  for (int i = 0; i < kRobotCount; ++i) {
    auto r = NewTransRobotLogin();
    r.DoAction();
    seen.insert(r.Out.UserID);
  }
  EXPECT_EQ(seen.size(), static_cast<std::size_t>(kRobotCount));
  auto dry = NewTransRobotLogin();
  dry.DoAction();
  EXPECT_TRUE(dry.State);
  EXPECT_EQ(dry.Out.UserID, 0);
}

// Texts that would change a batch that was built by concatenation.
const std::vector<std::string> kHostile = {
    "x'; drop table accounts; --",
    "'; exec Game_Money_WriteMoney 1001 --",
    "a' + (select pwd_hash from accounts) + '",
    "/* comment */ ;select 1; declare @Balance BIGINT; set @Balance=1",
    "O''Neil",
    "\xd8\xb9\xd9\x84\xd9\x8a \xf0\x9f\x98\x80",  // Arabic and an emoji
    "100% \\ \" ` ; --",
    "N'quoted'",
};

TEST(StandIn, HostileTextIsStoredVerbatimAndRunsNothing) {
  StandIn db;
  // A bystander account that no round writes to. Its gold and password are checked after the loop,
  // so a text that ran as SQL and touched it would show.
  const std::int64_t demo = kDemoFirstUserId + 3;
  const std::int64_t demoGold = profile(demo).Out.Amount;
  int n = 0;
  for (const std::string& text : kHostile) {
    // Adds the current text to any failure in this round, since the checks below are the same for
    // every text.
    SCOPED_TRACE(text);
    ++n;
    // The counter keeps each imei new, so every round registers. The text itself travels in the
    // imei, the device id and the nickname.
    auto reg = deviceLogin("imei-" + std::to_string(n) + text, text);
    ASSERT_TRUE(reg.State);
    ASSERT_TRUE(reg.Out.IsRegister);
    EXPECT_EQ(reg.Out.NickName, text);
    EXPECT_EQ(profile(reg.Out.UserID).Out.NickName, text);

    auto nick = NewTransChangeNickName();
    // The added "!" makes the new name differ from the registered one, so a change that did
    // nothing cannot pass.
    nick.In = trans_changeNickName_in{reg.Out.UserID, text + "!"};
    nick.DoAction();
    EXPECT_EQ(nick.Out.RetCode, 1);
    EXPECT_EQ(profile(reg.Out.UserID).Out.NickName, text + "!");

    auto face = NewChangeFace();
    face.IN = changeFace_in{reg.Out.UserID, 1, 2, text};
    face.DoAction();
    EXPECT_EQ(face.Out.RetCode, 1);
    EXPECT_EQ(profile(reg.Out.UserID).Out.FaceUrl, text);

    reg.In.Referrer = "utm_campaign=" + text;
    reg.UTMInsert();
    MoneyWriteResult w = WriteMoneySync(reg.Out.UserID, 37, 5, 0, 1, 3701, text, text);
    EXPECT_TRUE(w.ok);
    WriteBetRecordAction(reg.Out.UserID, 37, text, 1, 2, 0, 1.0, text, text, 30, text, text);
    Trans_SetGameStatus(reg.Out.UserID, 37, 1, text, false);
    // Used as a password, no text may log in to the bystander account.
    EXPECT_EQ(passwordLogin(demo, text).Out.RetCode, 0);

    const std::string id = std::to_string(reg.Out.UserID);
    // A referrer is split at "&" and "=", so only texts without them come through whole.
    if (text.find_first_of("&=") == std::string::npos) {
      EXPECT_EQ(query(db.path(), "SELECT campaign FROM utm WHERE user_id=" + id), text);
    }
    // Each round has an account of its own, so the user id alone picks out the row written in this
    // round.
    for (const std::string& sql : {"SELECT source FROM money_log WHERE user_id=" + id,
                                   "SELECT bet_zone FROM bet_records WHERE user_id=" + id,
                                   "SELECT result_zone FROM bet_records WHERE user_id=" + id,
                                   "SELECT server_name FROM bet_records WHERE user_id=" + id,
                                   "SELECT server_name FROM game_status WHERE user_id=" + id}) {
      EXPECT_EQ(query(db.path(), sql), text) << sql;
    }
  }
  // Each text registers exactly one account: eight texts give kDemoCount + 8. Robots are left out
  // by is_robot=0.
  EXPECT_EQ(query(db.path(), "SELECT count(*) FROM accounts WHERE is_robot=0"),
            std::to_string(devplatform::dbengine::kDemoCount + kHostile.size()));
  EXPECT_EQ(profile(demo).Out.Amount, demoGold);
  EXPECT_EQ(passwordLogin(demo, "demo").Out.RetCode, 1);
}

TEST(StandIn, SecretsNeverReachTheLog) {
  testsupport::LogCapture logs;
  StandIn db;
  passwordLogin(kDemoFirstUserId, "Secret-Pass-1");
  auto dev = NewTransLogin();
  dev.In.IMei = "imei-SECRET-2";
  dev.In.Deviceid = "device-SECRET-3";
  dev.In.MessageToken = "token-SECRET-4";
  dev.DoAction(0);
  auto robot = NewTransRobotLogin();
  robot.DoAction();
  // An empty string is found in every text, so without this check the search for the robot's
  // password below would fail for the wrong reason.
  ASSERT_FALSE(robot.Out.Password.empty());
  passwordLogin(robot.Out.UserID, robot.Out.Password);
  // A failed call logs its error, which here quotes the whole batch.
  auto quoteBatch = [](const std::string& payload, std::string*, const std::string&) {
    proto::Request req;
    micros::common::DecodeRecord(payload, req);
    // The returned text becomes the call's error, so whatever the client put in Name is offered to
    // the log.
    return "mssql: cannot run " + req.Name;
  };
  // Both call names get the failing handler, so the login fails whichever of them it uses.
  db.pool.Add("dbengine", {{"Execute", quoteBatch}, {"ExecuteRs", quoteBatch}});
  EXPECT_FALSE(passwordLogin(kDemoFirstUserId, "Secret-Pass-5").State);

  const std::string text = logs.Text();
  // Proves that the failure was logged at all; on an empty log the searches below would pass
  // without showing anything.
  EXPECT_NE(text.find("dbengine failed to call"), std::string::npos);
  // The search is case-sensitive: "Secret-Pass" covers both typed passwords, "SECRET" the imei,
  // device id and message token. The robot's password is generated, so it is searched for by its
  // value.
  for (const std::string& secret : {std::string("Secret-Pass"), std::string("SECRET"), robot.Out.Password}) {
    EXPECT_EQ(text.find(secret), std::string::npos) << secret << "\n" << text;
  }
}

}  // namespace
}  // namespace baloot::transaction::test
