// Money writes, the partner wallet and the balance notices.
#include <thread>

#include "gate_fixture.h"
#include "log/gofmt.h"
#include "redis/redis.h"
#include "servers/insecureframe/gate/Utils/utils.h"

namespace baloot::insecureframe::gate::test {
namespace {

using namespace std::chrono_literals;

// Drives the gate's two money-writing calls, one returning ok and a balance, the other the amount
// that really moved, and compares every result with what it left behind. The evidence is read from
// the accounts and money_log tables, the wallet's requests and balances, the messages clients
// receive and the captured log lines. Each test calls start() before anything else, then brings a
// player into the state it needs: connected, gone, robot or not yet logged in. Partner account
// 5001 begins at 100000 and 5002 at 50000, so the expected balances are running totals from there,
// and the order of writes within a test matters.
class MoneyTest : public GateTest {
 protected:
  // Filters by target so that other requests to the wallet do not count. Tests take the size
  // before a write and compare it afterwards, which keeps earlier operations out of the result.
  std::vector<devplatform::wallet::ReceivedRequest> walletOps() {
    std::vector<devplatform::wallet::ReceivedRequest> out;
    for (auto& r : wallet.Requests()) {
      if (r.target == "/api/inner/operatingWallet") out.push_back(r);
    }
    return out;
  }
  MoneyResult write(std::int64_t userId, std::int64_t amount, std::int64_t tax = 0) {
    return WriteUserMoney(userId, amount, tax, 0, 3701, "BalootTest", false);
  }
  // A partner player who logged in by device and whose connection ended.
  std::int64_t goneDevicePlayer(const std::string& imei, std::int64_t vrqUid) {
    std::int64_t userId = 0;
    {
      // The inner scope ends the connection: the player is destroyed at the closing brace, while
      // the user id outlives it.
      Player p(port);
      userId = deviceLogin(p, imei, vrqUid)["UserId"];
    }
    // Polls for at most 5 seconds (500 times 10 ms). Until the user record is gone, a write would
    // still find a connected user and not test the offline path.
    for (int i = 0; i < 500 && GetUserByUserId(userId); ++i) std::this_thread::sleep_for(10ms);
    // Non-fatal on purpose of the return type: gtest's ASSERT macros need a void function, so a
    // failure here is recorded and the test carries on.
    EXPECT_FALSE(GetUserByUserId(userId));
    // The leave record (an amount-0 money row) is written in a task of its
    // own; wait for it so that it cannot land after the write under test.
    const std::string leaveRows =
        "SELECT COUNT(*) FROM money_log WHERE amount=0 AND user_id=" + std::to_string(userId);
    for (int i = 0; i < 500 && query(leaveRows) == "0"; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_NE(query(leaveRows), "0");
    return userId;
  }
  // Takes the row with the highest id, so it must be read before anything else writes a row for
  // the same user. The column name is pasted into the SQL as it stands.
  std::string lastMoneyRow(std::int64_t userId, const std::string& column) {
    return query("SELECT " + column + " FROM money_log WHERE user_id=" + std::to_string(userId) +
                 " ORDER BY id DESC LIMIT 1");
  }
};

TEST_F(MoneyTest, HumanWriteReachesDatabaseWalletAndLoggedInClients) {
  start();
  Player p(port);
  const std::int64_t userId = deviceLogin(p, "imei-m1", 5001)["UserId"];
  Player other(port);
  passwordLogin(other, 1002);
  Player anonymous(port);
  // Empties all three connections, so that whatever is read later stems from the writes below.
  anonymous.Drain();
  p.Drain();
  other.Drain();

  // The cases build on each other: walletAfter is a running balance. From 100000, +1000 gives
  // 101000, -500 gives 100500, 0 leaves it, and +10 gives 100510. In the body goldCoins is the
  // magnitude and type the direction, 1 for adding and 2 for taking.
  struct Case {
    std::int64_t amount, tax;
    std::string body;  // empty: no wallet call
    std::int64_t walletAfter;
  };
  // The wallet moves what the database moved: the amount written, whose tax
  // the table has already taken out.
  const std::vector<Case> cases = {
      {1000, 50, R"({"gameType":1,"userWallets":[{"goldCoins":1000,"type":1,"userId":5001}]})", 101000},
      {-500, 0, R"({"gameType":1,"userWallets":[{"goldCoins":500,"type":2,"userId":5001}]})", 100500},
      {0, 0, "", 100500},
      {10, 10, R"({"gameType":1,"userWallets":[{"goldCoins":10,"type":1,"userId":5001}]})", 100510},
  };
  int notices = 0;
  for (const auto& c : cases) {
    const auto before = walletOps().size();
    auto r = write(userId, c.amount, c.tax);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(std::to_string(r.balance), query("SELECT gold FROM accounts WHERE user_id=" + std::to_string(userId)));
    EXPECT_EQ(lastMoneyRow(userId, "amount"), std::to_string(c.amount));
    EXPECT_EQ(lastMoneyRow(userId, "ip"), "127.0.0.1");
    auto ops = walletOps();
    if (c.body.empty()) {
      // A zero amount still leaves a money row and a score message, but makes no wallet call and
      // raises no notification.
      EXPECT_EQ(ops.size(), before) << c.amount;
    } else {
      ASSERT_EQ(ops.size(), before + 1) << c.amount;
      const auto& op = ops.back();
      EXPECT_EQ(op.body, c.body);
      // The signature is recomputed from the body and the request's own t header, so the check
      // does not depend on when the call was made.
      EXPECT_EQ(op.headers.at("sn"), Utils::Sign(op.body, kSignKey, op.headers.at("t")));
    }
    EXPECT_EQ(wallet.Balance(5001), c.walletAfter) << c.amount;
    if (c.amount != 0) ++notices;

    // Both logged-in players hear of the change, not just the one whose gold moved, and the zero
    // write is announced too.
    for (Player* who : {&p, &other}) {
      auto change = who->Until("Frame_UserScoreChange");
      ASSERT_TRUE(change);
      auto j = nlohmann::json::parse(change->Data);
      EXPECT_EQ(j["UserId"], userId);
      EXPECT_EQ(j["Gold"], r.balance);
      EXPECT_EQ(j["VrqGold"], r.balance);
    }
  }
  for (const auto& m : anonymous.Drain()) EXPECT_NE(m.Msg, "Frame_UserScoreChange");
  // Notifications may arrive after the write has returned, so wait up to 5 seconds for the
  // expected three; the exact comparison afterwards also catches a surplus one.
  for (int i = 0; i < 500 && standins.recorders.Count("notification", "AddNotification") < notices; ++i) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(standins.recorders.Count("notification", "AddNotification"), notices);
}

TEST_F(MoneyTest, ClaimingAnotherPlayersPartnerAccountMovesNothingThere) {
  start();
  Player owner(port);
  deviceLogin(owner, "imei-owner", 5001);
  Player thief(port);
  const std::string token = passwordLogin(thief, 1002)["Session"];
  Player again(port);
  // The token is valid for 1002, but the message claims partner account 5001, which the first
  // player logged in with. The login is answered with VrqUid 0, so the claim is dropped without
  // refusing the login.
  again.Send("loginByToken", nlohmann::json{{"UserId", 1002}, {"Token", token}, {"VrqUid", 5001}}.dump());
  auto reply = again.Until("loginByToken");
  ASSERT_TRUE(reply);
  EXPECT_EQ(nlohmann::json::parse(reply->Data)["VrqUid"], 0);

  const auto before = walletOps().size();
  // One write in each direction, since neither taking nor adding may reach the claimed account.
  ASSERT_TRUE(write(1002, -500).ok);
  ASSERT_TRUE(write(1002, 700).ok);
  EXPECT_EQ(walletOps().size(), before);
  EXPECT_EQ(wallet.Balance(5001), 100000);
}

TEST_F(MoneyTest, RobotBalanceStaysInMemoryAndNeverGoesBelowZero) {
  start();
  auto robot = NewConnectionlessClient(true);
  robot->Login("login", R"({"UserID":1001,"Password":"demo"})");
  ASSERT_TRUE(robot->IsLogined());
  robot->UserInfo()->SetUserGold(300);
  // 300 - 500 would be -200; the balance stops at 0 and the write still counts as ok.
  auto r = write(1001, -500);
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.balance, 0);
  EXPECT_EQ(robot->UserInfo()->GetUserGold(), 0);

  robot->UserInfo()->SetUserGold(100);
  // Returns what really moved, not what was asked: with 100 held, a request for -300 yields -100.
  EXPECT_EQ(WriteUserMoneyWithModifyAmount(1001, -300, 0, 0, 3701, "BalootTest", false), -100);
  EXPECT_EQ(robot->UserInfo()->GetUserGold(), 0);
  EXPECT_EQ(query("SELECT count(*) FROM money_log WHERE user_id=1001"), "0");
}

TEST_F(MoneyTest, WriteForAPlayerWhoseConnectionEndedIsStillWrittenAndTold) {
  start();
  const std::int64_t userId = goneDevicePlayer("imei-gone", 5002);

  auto r = write(userId, -100);
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(lastMoneyRow(userId, "amount"), "-100");
  // With no connection there is no address to record, so the ip column stays empty; a connected
  // player's row holds one.
  EXPECT_EQ(lastMoneyRow(userId, "ip"), "");
  EXPECT_EQ(wallet.Balance(5002), 49900);

  EXPECT_EQ(WriteUserMoneyWithModifyAmount(userId, -200, 0, 0, 3701, "BalootTest", false), -200);
  EXPECT_EQ(wallet.Balance(5002), 49700);
}

TEST_F(MoneyTest, AFailedDatabaseWriteNeverMovesTheWallet) {
  start();
  const std::int64_t gone = goneDevicePlayer("imei-failed-gone", 5002);
  Player p(port);
  const std::int64_t online = deviceLogin(p, "imei-failed", 5001)["UserId"];

  // Counted after both logins, so that only the failing writes can change the number.
  const auto before = walletOps().size();
  interceptProcedure("Game_Money_WriteMoney", [] { return std::string("dbengine down"); });
  for (std::int64_t who : {online, gone}) {
    EXPECT_FALSE(write(who, -49950).ok) << who;
    EXPECT_FALSE(write(who, 700, 7).ok) << who;
  }
  // The interception lasts until it is cleared; left in place, it would make the last write fail
  // as well.
  interceptProcedure("", {});
  EXPECT_EQ(walletOps().size(), before);
  EXPECT_EQ(wallet.Balance(5001), 100000);
  EXPECT_EQ(wallet.Balance(5002), 50000);

  // Once the database answers, the wallet follows it.
  ASSERT_TRUE(write(online, -100).ok);
  EXPECT_EQ(wallet.Balance(5001), 99900);
}

TEST_F(MoneyTest, AWriteTheDatabaseRefusedIsLoggedAtErrorLevelNamingTheUser) {
  start();
  Player p(port);
  struct Case {
    std::int64_t userId, vrqUid;
  };
  // Braced initialisers run left to right, so the first player is logged in and stays connected
  // while the second logs in and leaves. Both paths of the write are covered.
  const Case cases[] = {{deviceLogin(p, "imei-refused", 5001)["UserId"], 5001},
                        {goneDevicePlayer("imei-refused-gone", 5002), 5002}};
  const std::int64_t online = cases[0].userId;
  for (const Case& c : cases) {
    // More than the account holds: the stand-in's procedure answers with a
    // row and a non-zero code.
    auto r = write(c.userId, -1000000000);
    // A refusal still returns ok, because the database did answer. Callers cannot take ok alone as
    // proof that gold moved.
    EXPECT_TRUE(r.ok) << c.userId;
    EXPECT_TRUE(logs.Has(gofmt::Sprintf("[E]WriteUserMoney refused,UserId[%d],VrqUid[%d],amount[-1000000000],retCode[2]",
                                        c.userId, c.vrqUid)))
        << logs.Text();
  }
  ASSERT_TRUE(write(online, -100).ok);
  // The accepted write just above must add no such line, so the count stays at one per refused
  // case.
  EXPECT_EQ(logs.Count("refused,UserId["), 2);
}

TEST_F(MoneyTest, AnOfflinePartnerPlayersSettlementAfterHisTokenExpiredReachesHisWallet) {
  start();
  const std::int64_t userId = goneDevicePlayer("imei-long-gone", 5002);
  EXPECT_EQ(redis::String_Get(PartnerBindingKey(userId)).Value, "5002");
  // The token and its partner key expire half an hour after the drop.
  redis::Key_Del(SectionKey(userId));
  redis::Key_Del(SectionVrqKey(userId));

  ASSERT_TRUE(write(userId, -100).ok);
  EXPECT_EQ(wallet.Balance(5002), 49900);
  EXPECT_EQ(WriteUserMoneyWithModifyAmount(userId, -200, 0, 0, 3701, "BalootTest", false), -200);
  EXPECT_EQ(wallet.Balance(5002), 49700);
  EXPECT_FALSE(logs.Has("no partner binding"));

  // Should the binding be lost as well, the missed wallet move is an error line.
  redis::Key_Del(PartnerBindingKey(userId));
  ASSERT_TRUE(write(userId, -300).ok);
  // The database write succeeds, yet the wallet keeps its 49700: 50000 less the earlier 100 and
  // 200.
  EXPECT_EQ(wallet.Balance(5002), 49700);
  EXPECT_TRUE(logs.Has(
      gofmt::Sprintf("[E]WriteUserMoney no partner binding,UserId[%d],VrqUid[5002],amount[-300]", userId)));
}

TEST_F(MoneyTest, ALoginWithoutAPartnerAccountRemovesTheBinding) {
  start();
  // The 600 second lifetime outlasts the test, so the key can only vanish because the login
  // removed it.
  ASSERT_TRUE(redis::String_SetEx(PartnerBindingKey(1003), "5001", 600));  // an earlier partner login's
  {
    Player p(port);
    passwordLogin(p, 1003);
  }
  for (int i = 0; i < 500 && GetUserByUserId(1003); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_FALSE(GetUserByUserId(1003));
  // With the token keys gone, a surviving binding would send the write below to account 5001.
  redis::Key_Del(SectionKey(1003));
  redis::Key_Del(SectionVrqKey(1003));
  const auto before = walletOps().size();
  ASSERT_TRUE(write(1003, -100).ok);
  EXPECT_EQ(walletOps().size(), before);
  EXPECT_EQ(wallet.Balance(5001), 100000);
  // A player without a partner account is no error case, so the missing binding must not be logged
  // as one.
  EXPECT_FALSE(logs.Has("no partner binding"));
}

TEST_F(MoneyTest, SilentWalletDelaysTheWriteAndIsLogged) {
  start();
  Player p(port);
  const std::int64_t userId = deviceLogin(p, "imei-slow", 5001)["UserId"];
  // The late reply is treated as a failed wallet call: the database row stands, the write is ok,
  // and the log line carries the magnitude and direction that did not go through.
  wallet.SetReplyDelay(3s);
  auto r = write(userId, -100);
  wallet.SetReplyDelay(0ms);
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(lastMoneyRow(userId, "amount"), "-100");
  EXPECT_TRUE(logs.Has("WriteUserMoney wallet failed,UserId[" + std::to_string(userId) +
                       "],VrqUid[5001],amount[100],type[2],code[666]"));
}

TEST_F(MoneyTest, FailedModifyAmountWriteKeepsTheKnownGold) {
  start();
  Player p(port);
  passwordLogin(p, 1004);
  auto u = GetUserByUserId(1004);
  ASSERT_TRUE(u);
  const std::int64_t before = u->GetUserGold();
  ASSERT_GT(before, 0);
  // Both engine calls fail from here on. The login comes first, so that the failure hits the write
  // alone.
  db.pool.Add("dbengine", {{"ExecuteRs", [](const std::string&, std::string*, const std::string&) {
                             return std::string("dbengine down");
                           }},
                           {"Execute", [](const std::string&, std::string*, const std::string&) {
                             return std::string("dbengine down");
                           }}});
  EXPECT_EQ(WriteUserMoneyWithModifyAmount(1004, -100, 0, 0, 3701, "BalootTest", false), 0);
  EXPECT_EQ(u->GetUserGold(), before);
}

TEST_F(MoneyTest, ModifyAmountWritesGoldOnlyAndSendToAnUnknownIndexIsAnExit) {
  start();
  Player p(port);
  passwordLogin(p, 1003);
  // The last argument asks for a chip room, which this call rejects with 0 and a log line before
  // the same write succeeds without it.
  EXPECT_EQ(WriteUserMoneyWithModifyAmount(1003, -100, 0, 0, 3701, "BalootTest", true), 0);
  EXPECT_TRUE(logs.Has("frame.WriteUserMoneyWithModifyAmount not support chip room"));
  const std::int64_t moved = WriteUserMoneyWithModifyAmount(1003, -100, 0, 0, 3701, "BalootTest", false);
  EXPECT_EQ(moved, -100);
  auto change = p.Until("Frame_UserScoreChange");
  ASSERT_TRUE(change);
  // The gold held in memory must agree with the database after the write.
  EXPECT_EQ(std::to_string(GetUserByUserId(1003)->GetUserGold()),
            query("SELECT gold FROM accounts WHERE user_id=1003"));

  // Sending to an index nobody holds returns false and also reports that index to the sink as an
  // exit, exactly once.
  EXPECT_FALSE(SendMessage(4242, "Table_X", "{}"));
  EXPECT_EQ(sink->Count(sink->exited, 4242), 1);
  const std::int32_t idx = GetUserByUserId(1003)->GetUserIndex();
  EXPECT_TRUE(SendMessage(idx, "Table_X", "payload"));
  auto m = p.Until("Table_X");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->Data, "payload");
}

TEST_F(MoneyTest, AUserNotYetLoggedInIsWrittenAsOneWhoIsGone) {
  start();
  ASSERT_TRUE(redis::String_SetEx("Section:1001", "tok-1001", 60));
  // The partner account is reachable through this key, which is how the write can still move 5001
  // from 100000 to 99900.
  ASSERT_TRUE(redis::String_SetEx("SectionVrq:1001", "5001", 60));
  interceptProcedure("WS_AllUser_GetMyInfo", [] { return std::string("dbengine down"); });
  auto u = LoginAUser(1001);  // holds the user id, never logged in
  interceptProcedure("", {});
  ASSERT_TRUE(u);
  ASSERT_EQ(u->GetUserId(), 1001);
  ASSERT_EQ(u->GetUserStatus(), user::UserStatus_NotLogin);

  ASSERT_TRUE(write(1001, -100).ok);
  EXPECT_EQ(lastMoneyRow(1001, "ip"), "");
  EXPECT_EQ(wallet.Balance(5001), 99900);
}

TEST_F(MoneyTest, AServerLoginKeepsThePartnerAccountBoundToTheToken) {
  start();
  Player p(port);
  const std::int64_t userId = deviceLogin(p, "imei-force", 5001)["UserId"];
  // The player is still connected when the server logs the same user in; the partner account must
  // survive that second login.
  auto u = LoginAUser(userId);
  ASSERT_TRUE(u);
  EXPECT_EQ(u->GetUserStatus(), user::UserStatus_Free);
  EXPECT_EQ(u->GetVrqUid(), 5001);
  ASSERT_TRUE(write(userId, -100).ok);
  EXPECT_EQ(wallet.Balance(5001), 99900);
}

TEST_F(MoneyTest, ModifyAmountWriteThatMovesNothingTellsTheWalletNothing) {
  start();
  Player p(port);
  const std::int64_t userId = deviceLogin(p, "imei-nothing", 5001)["UserId"];
  ASSERT_TRUE(redis::String_SetEx("SectionVrq:1002", "5002", 60));  // a player who is gone
  const auto before = walletOps().size();
  interceptProcedure("Game_Money_WriteMoney_GetModifyAmount", [] { return std::string("dbengine down"); });
  for (std::int64_t who : {userId, std::int64_t{1002}}) {
    // A result of 0 covers both a failed write and one that moved nothing, so the wallet request
    // count is checked as well.
    EXPECT_EQ(WriteUserMoneyWithModifyAmount(who, -100, 10, 0, 3701, "BalootTest", false), 0) << who;
  }
  interceptProcedure("", {});
  EXPECT_EQ(walletOps().size(), before);

  // Nothing left to take: the write succeeds and moves 0.
  ASSERT_TRUE(WriteUserMoney(userId, -100000, 0, 0, 3701, "BalootTest", false).ok);
  const auto emptied = walletOps().size();
  EXPECT_EQ(WriteUserMoneyWithModifyAmount(userId, -100, 10, 0, 3701, "BalootTest", false), 0);
  EXPECT_EQ(walletOps().size(), emptied);
  EXPECT_EQ(wallet.Balance(5001), 0);
  EXPECT_EQ(wallet.Balance(5002), 50000);
}

TEST_F(MoneyTest, TheScoreNoticeNamesTheWrittenUserWhenANewerLoginClearsTheRecord) {
  start();
  Player older(port);
  passwordLogin(older, 1003);
  older.Drain();
  auto held = holdProcedure("Game_Money_WriteMoney");
  // The write blocks inside the held procedure, so it needs a thread of its own while the newer
  // login takes place.
  std::thread writer([&] { write(1003, 100); });
  // Kept in a variable and asserted after the join: a fatal assertion here would return with the
  // thread still joinable, and its destructor would terminate the program.
  const bool arrived = held->Arrived();
  Player newer(port);
  passwordLogin(newer, 1003);
  // Waiting for the older client's logout before opening the latch makes sure the login has
  // displaced it while the write is still in hand.
  EXPECT_TRUE(older.Until("logout"));
  held->Open();
  writer.join();
  ASSERT_TRUE(arrived);
  auto change = newer.Until("Frame_UserScoreChange");
  ASSERT_TRUE(change);
  EXPECT_EQ(nlohmann::json::parse(change->Data)["UserId"], 1003);
}

}  // namespace
}  // namespace baloot::insecureframe::gate::test
