// The service clients against the platform stand-ins over the network: the
// Consul stand-in as registry, one host serving "dbengine" on a SQLite file
// and the other stand-ins, and the process's real client pool finding them
// through registry watchers.
#include <gtest/gtest.h>

#include <memory>

#include "platform_fixture.h"
#include "servers/micros/common/settings.h"
#include "servers/micros/notification/proto/notification.h"
#include "servers/micros/platformconfig/proto/platformconfig.h"
#include "servers/micros/privateroom/proto/privateroom.h"
#include "servers/micros/transport_hook.h"
#include "servers/transaction/checkuserpassword.h"
#include "servers/transaction/dboperator.h"
#include "servers/transaction/trans_login.h"
#include "servers/transaction/trans_robot_login.h"
#include "servers/transaction/trans_robot_logout.h"
#include "servers/transaction/trans_write_bet_record.h"
#include "servers/transaction/writemoney.h"
#include "sqlitecell.h"
#include "support.h"

namespace baloot {
namespace {

namespace dp = devplatform;
namespace mc = micros::common;
using dp::dbengine::kDemoFirstUserId;
using dp::dbengine::kRobotFirstUserId;

using testsupport::Platform;

// One platform per process: the registry watchers of the client pool live as
// long as the process, so they must keep finding the same registry.
class OverTheNetwork : public ::testing::Test {
 protected:
  // Runs once for the whole suite, so whatever one test stores is still there for the next. That
  // is why the tests that change a balance or add a bet record use demo accounts of their own, at
  // kDemoFirstUserId + 1 and + 2.
  static void SetUpTestSuite() {
    platform = new Platform;
    std::string err;
    ASSERT_TRUE(platform->Start(err)) << err;
    mc::SetRegistryAddress(platform->consul.address());
    // Nothing answers on the fallback port, so a service missing from the
    // registry fails instead of reaching a platform of this machine.
    mc::SetFallbackPort(testsupport::FreePort());
    mc::SetRpcCallTimeoutSec(10);
    // Writes nobody waits for run at once, so the test can read them back.
    transaction::Run([](transaction::Task t) { t(); });
  }
  static void TearDownTestSuite() {
    transaction::Run();
    platform->host->Stop();
    delete platform;
    platform = nullptr;
  }

  // Reads one cell straight from the SQLite file, past the service and its clients, so a test sees
  // what was stored and not what a reply claimed. The cell comes back as text, hence the number
  // conversions in the callers.
  static std::string query(const std::string& sql) { return testsupport::SqliteCell(platform->dbPath(), sql); }

  // Returns the whole transaction because it carries two results: State tells whether the call was
  // answered, Out.RetCode what the answer was. A wrong password gives State true with RetCode 0,
  // the right one RetCode 1.
  static transaction::checkUserPassword passwordLogin(std::int64_t user, const std::string& password) {
    auto t = transaction::NewCheckUserPassword();
    t.IN.UserID = user;
    t.IN.Password = password;
    t.DoAction();
    return t;
  }

  // Static because gtest makes a new fixture object for each test, while the platform has to
  // outlast them all.
  static Platform* platform;
};

Platform* OverTheNetwork::platform = nullptr;

TEST_F(OverTheNetwork, TheServicesAreFoundThroughTheRegistry) {
  const std::string at = "tcp@127.0.0.1:" + std::to_string(platform->host->port());
  for (const char* service : {"dbengine", "platformconfig", "notification", "privateroom", "Server"}) {
    EXPECT_TRUE(platform->consul.Get(std::string("zelkor/") + service + "/" + at).has_value()) << service;
  }
  // The clients must look in this same registry, or the keys found above would say nothing about
  // their calls.
  EXPECT_EQ(micros::consulAddr(), platform->consul.address());
}

TEST_F(OverTheNetwork, PasswordLoginOfADemoAccount) {
  auto ok = passwordLogin(kDemoFirstUserId, "demo");
  ASSERT_TRUE(ok.State);
  EXPECT_EQ(ok.Out.RetCode, 1);
  EXPECT_EQ(ok.Out.NickName, "demo1");
  EXPECT_GT(ok.Out.Amount, 0);

  auto bad = passwordLogin(kDemoFirstUserId, "not-demo");
  ASSERT_TRUE(bad.State);
  EXPECT_EQ(bad.Out.RetCode, 0);
}

// Both logins send the same IMei and Deviceid, so the second has to find the account made by the
// first: the same UserID, with IsRegister false.
TEST_F(OverTheNetwork, DeviceLoginRegistersANewAccountOnce) {
  auto login = [] {
    auto t = transaction::NewTransLogin();
    t.In.IMei = "imei-network-1";
    t.In.NickName = "Noura";
    t.In.Deviceid = "device-network-1";
    t.DoAction(0);
    return t;
  };
  auto first = login();
  ASSERT_TRUE(first.State);
  EXPECT_EQ(first.Out.RetCode, 1);
  EXPECT_TRUE(first.Out.IsRegister);
  // Has to stop the test on failure, since the id goes into the query below and is compared with
  // the second login.
  ASSERT_GT(first.Out.UserID, 0);
  EXPECT_EQ(query("SELECT nickname FROM accounts WHERE user_id=" + std::to_string(first.Out.UserID)), "Noura");

  auto again = login();
  ASSERT_TRUE(again.State);
  EXPECT_FALSE(again.Out.IsRegister);
  EXPECT_EQ(again.Out.UserID, first.Out.UserID);
}

TEST_F(OverTheNetwork, AMoneyWriteChangesTheStoredBalanceAndReturnsIt) {
  const std::int64_t user = kDemoFirstUserId + 1;
  const std::string gold = "SELECT gold FROM accounts WHERE user_id=" + std::to_string(user);
  // Read rather than assumed, so the test does not depend on the amount a demo account starts
  // with.
  const std::int64_t start = std::stoll(query(gold));

  // The third argument is the signed change: a balance of 1000 would become 750. Success is
  // retCode 0 here, unlike the logins, where it is 1.
  transaction::MoneyWriteResult w = transaction::WriteMoneySync(user, 37, -250, 5, 1, 3701, "Room A", "10.0.0.1");
  ASSERT_TRUE(w.ok);
  EXPECT_EQ(w.retCode, 0);
  EXPECT_EQ(w.balance, start - 250);
  EXPECT_EQ(query(gold), std::to_string(start - 250));

  // More than the balance is refused and changes nothing.
  transaction::MoneyWriteResult refused = transaction::WriteMoneySync(user, 37, -start, 0, 1, 3701, "Room A", "");
  // A refusal is still an answered call, so ok stays true and retCode tells the difference. The
  // balance is start - 250 by now, so taking start asks for 250 too much.
  ASSERT_TRUE(refused.ok);
  EXPECT_NE(refused.retCode, 0);
  EXPECT_EQ(query(gold), std::to_string(start - 250));
}

TEST_F(OverTheNetwork, ABetRecordIsStored) {
  // The row can be read right after this call because the fixture runs such tasks at once; on
  // another thread it might not be there yet.
  transaction::WriteBetRecordAction(kDemoFirstUserId + 2, 37, "10.0.0.1", 100, 190, 10, 1.0, "bet over tcp", "won",
                                    30, "settle", "Room A");
  // The columns are joined with || because query() reads a single cell.
  EXPECT_EQ(query("SELECT result_amount || ' ' || bet_zone || ' ' || server_name FROM bet_records WHERE user_id=" +
                  std::to_string(kDemoFirstUserId + 2)),
            "190 bet over tcp Room A");
}

// The robot's password comes from its own login, and an ordinary password login proves that it
// works. After the logout the same password must be refused.
TEST_F(OverTheNetwork, ARobotLogsOnWithAWorkingPasswordAndOff) {
  auto robot = transaction::NewTransRobotLogin();
  robot.In = transaction::trans_robot_login_in{37, "baloot", 100000000000, 1000, false};
  robot.DoAction();
  ASSERT_TRUE(robot.State);
  ASSERT_GE(robot.Out.UserID, kRobotFirstUserId);
  ASSERT_FALSE(robot.Out.Password.empty());
  EXPECT_EQ(passwordLogin(robot.Out.UserID, robot.Out.Password).Out.RetCode, 1);

  auto off = transaction::NewTransRobotLogout();
  off.In = transaction::trans_robot_logout_in{37, "baloot", robot.Out.UserID};
  off.DoAction();
  EXPECT_TRUE(off.State);
  EXPECT_EQ(passwordLogin(robot.Out.UserID, robot.Out.Password).Out.RetCode, 0);
}

TEST_F(OverTheNetwork, OtherServicesAnswerTheirClients) {
  micros::platformconfig::proto::SetConfig("baloot.rooms", R"({"rooms":[]})");
  EXPECT_EQ(platform->standIns.platformconfig.Get("baloot.rooms"), std::optional<std::string>(R"({"rooms":[]})"));
  EXPECT_EQ(micros::platformconfig::proto::GetConfig("baloot.rooms"), R"({"rooms":[]})");

  EXPECT_TRUE(micros::notification::proto::AddNotification(kDemoFirstUserId, 7, "{}"));
  // The exact count holds because no other test here adds a notification; the recorders last as
  // long as the shared platform.
  EXPECT_EQ(platform->standIns.recorders.Count("notification", "AddNotification"), 1);

  auto [roomNo, err] = micros::privateroom::proto::CreatePrivateRoomByGameServer(kDemoFirstUserId, 37, "baloot",
                                                                                 "privateroom_baloot_x_1", 3);
  EXPECT_EQ(err, "");
  ASSERT_GT(roomNo, 0);
  auto room = platform->standIns.privateroom.GetRoom(roomNo);
  // Guards the dereferences below, which need a room to be present.
  ASSERT_TRUE(room.has_value());
  EXPECT_EQ(room->Owner, kDemoFirstUserId);
  EXPECT_EQ(room->TableId, 3);
}

}  // namespace
}  // namespace baloot
