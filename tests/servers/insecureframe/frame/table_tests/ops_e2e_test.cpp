// The table's operations for the game against the platform stand-ins: the
// exact calls each makes, and what the logic sees when a call fails.
#include "table_e2e.h"

#include <set>

#include "servers/user/const.h"

namespace baloot::insecureframe::frame::test {
namespace {

using devplatform::services::PayloadJson;

// Fixture for calling table operations the way the game logic does. Players join through the real
// login and seat path, then the operation runs on the table's worker. RunSync comes back only
// after the body ran, so values captured by reference can be read on the next line.
class TableOps : public TableE2E {
 protected:
  // Runs `fn` on the table's worker, as the logic's calls run.
  void onWorker(const std::function<void()>& fn) {
    // A failed ASSERT_TRUE in this helper only leaves the helper: the test is marked failed, but
    // its remaining lines still run.
    ASSERT_TRUE(table->RunSync("op", [&] {
      fn();
      return true;
    }));
  }
  // Logs in and seats players 1001.. on chairs 0..n-1.
  void seatPlayers(int n) {
    // Login order fixes the numbers the tests use: user 1001 gets gate index 1 and chair 0, 1002
    // gets index 2 and chair 1, and so on. An extra login before this loop would shift them all.
    for (int i = 0; i < n; ++i) {
      players.push_back(login(1001 + i));
      players.back()->Send("Frame_Sit", "{\"TableId\":1,\"ChairId\":" + std::to_string(i) + "}");
      players.back()->Drain();
    }
  }
  // (action, progress) of every task call so far.
  std::vector<std::pair<int, int>> taskActions(std::int64_t userId) {
    std::vector<std::pair<int, int>> out;
    for (const auto& c : transport.CallsTo("task")) {
      auto j = PayloadJson(c.payload);
      // Calls for different users come from separate tasks and may interleave, so filtering by
      // user leaves a list whose order can be compared exactly.
      if (j["UserId"] == userId) out.emplace_back(j["Action"].get<int>(), j["Progress"].get<int>());
    }
    return out;
  }
  std::vector<std::unique_ptr<Player>> players;
};

// The result, the log row and the account are checked against each other, so the test needs no
// knowledge of the starting gold.
TEST_F(TableOps, AMoneyWriteCarriesTheGamesScoreTypeOffset) {
  seatPlayers(1);
  struct Case {
    int scoreType;
    int written;
  };
  // Types below 100 are stored as 3700 plus the type, so 99 becomes 3799. From 100 on the type is
  // stored as given, so 100 stays 100. These two cases sit on either side of the limit.
  for (const Case& c : {Case{ScoreType_End, 3701}, Case{99, 3799}, Case{100, 100}, Case{ScoreType_Bet, 3700}}) {
    MoneyWriteResult r;
    onWorker([&] { r = table->WriteUserMoney(1001, 10, 0, 0, c.scoreType, "BalootTest"); });
    EXPECT_TRUE(r.ok);
    // Each case adds a row to the same log, so the highest id is the row just written.
    EXPECT_EQ(query("SELECT type FROM money_log WHERE user_id=1001 ORDER BY id DESC LIMIT 1"),
              std::to_string(c.written));
    EXPECT_EQ(std::to_string(r.balance), query("SELECT gold FROM accounts WHERE user_id=1001"));
  }
  std::int64_t applied = 0;
  // This variant answers with the amount actually applied instead of a result struct. Its type
  // goes through the same offset and is logged as 3703.
  onWorker([&] { applied = table->WriteUserMoneyWithModifyAmount(1001, -5, 0, 0, ScoreType_Flee, "BalootTest"); });
  EXPECT_EQ(applied, -5);
  EXPECT_EQ(query("SELECT type FROM money_log WHERE user_id=1001 ORDER BY id DESC LIMIT 1"), "3703");
}

TEST_F(TableOps, AFailedMoneyWriteIsWhatTheGateAnswers) {
  seatPlayers(1);
  interceptProcedure("Game_Money_WriteMoney", [] { return std::string("dbengine down"); });
  // Starts as a success so that the false below can only have come from the call.
  MoneyWriteResult r{true, 1};
  onWorker([&] { r = table->WriteUserMoney(1001, 10, 0, 0, ScoreType_End, "BalootTest"); });
  EXPECT_FALSE(r.ok);
  interceptProcedure("", {});
}

// Potential friendships are directed: each of the 4 players gets one towards each of the 3 others,
// 4 x 3 = 12, so both (1001,1002) and (1002,1001) are expected.
TEST_F(TableOps, StartingAGameOfFourMakesTwelvePotentialFriendships) {
  seatPlayers(4);
  onWorker([&] { table->StartGame(); });
  ASSERT_TRUE(logic->Wait([&] { return standins.core.Received("FriendAddPotential").size() == 12; }));
  // A multiset ignores the order of the calls but still shows a pair sent twice, which a set would
  // hide.
  std::multiset<std::pair<std::int64_t, std::int64_t>> pairs;
  for (const auto& text : standins.core.Received("FriendAddPotential")) {
    auto j = nlohmann::json::parse(text);
    EXPECT_EQ(j["Memo"], "play baloot");
    pairs.insert({j["UserId"].get<std::int64_t>(), j["ToUserId"].get<std::int64_t>()});
  }
  std::multiset<std::pair<std::int64_t, std::int64_t>> want;
  for (int i = 1001; i <= 1004; ++i) {
    for (int k = 1001; k <= 1004; ++k) {
      if (i != k) want.insert({i, k});
    }
  }
  EXPECT_EQ(pairs, want);
  for (int i = 1; i <= 4; ++i) EXPECT_EQ(gate::GetUserInfo(i)->GetUserStatus(), user::UserStatus_Play);
  EXPECT_TRUE(table->IsPlaying());

  // A second start changes nothing.
  const auto scenes = logic->CallsStarting("OnGetChairScene").size();
  onWorker([&] { table->StartGame(); });
  EXPECT_TRUE(logs.Has("ThreadsafeTable.StartGame not free status"));
  // The logic is asked for scenes when a game starts, so an unchanged count shows that the refused
  // start stopped before that step.
  EXPECT_EQ(logic->CallsStarting("OnGetChairScene").size(), scenes);
}

TEST_F(TableOps, EndingAGameKeepsReadyPlayersReadyAndTellsTheLogicAgain) {
  seatPlayers(2);
  onWorker([&] { table->EndGame(); });
  EXPECT_TRUE(logs.Has("ThreadsafeTable.EndGame not playing status"));
  onWorker([&] { table->StartGame(); });
  // Throws away the pushes of the start, so that the last check counts only what the end of the
  // game sends.
  for (auto& p : players) p->Drain();
  // Chair 1 marked himself ready again during the game's last moments.
  gate::GetUserInfo(2)->SetUserStatus(user::UserStatus_Ready);
  // Starts true so that the check fails unless the body really ran and found no call.
  bool heardDuring = true;
  onWorker([&] {
    table->EndGame();
    heardDuring = logic->Count("OnUserReady(2,1)") > 0;
  });
  settle();
  EXPECT_FALSE(heardDuring);  // only after the current call
  EXPECT_EQ(logic->Count("OnUserReady(2,1)"), 1);
  // Index 1 was still playing and falls back to sitting, while index 2 had already left the
  // playing status and keeps his ready mark.
  EXPECT_EQ(gate::GetUserInfo(1)->GetUserStatus(), user::UserStatus_Sit);
  EXPECT_EQ(gate::GetUserInfo(2)->GetUserStatus(), user::UserStatus_Ready);
  EXPECT_FALSE(table->IsPlaying());
  // Exactly one entry: the refused EndGame at the top did not ask the host to drop the table's
  // offline users.
  EXPECT_EQ(host->OfflineRemovedTables(), std::vector<int>{1});
  for (auto& p : players) EXPECT_EQ(named(p->Drain(), "Table_GameEnd").size(), 1u);
}

TEST_F(TableOps, BetRecordsWriteTheRecordAndItsTaskNotificationAndPotEffects) {
  seatPlayers(3);
  onWorker([&] { table->StartGame(); });
  // Index 3 is user 1003. He is marked after the start because the robot flag only has to be set
  // by the time the record is written.
  gate::GetUserInfo(3)->SetRobot();
  // Forgets the calls made by seating and starting, so the counts below belong to the bet records
  // alone.
  transport.ClearCalls();
  onWorker([&] {
    table->WriteBetRecord(1003, 100, 0, 0, "robot", "lost", "BalootTest");  // a robot: nothing
    table->WriteBetRecord(1001, 100, 40, 0.5, "bet", "lost some", "BalootTest");
    table->WriteBetRecord(1002, 100, 100, 1, "bet", "even", "BalootTest");
  });
  ASSERT_TRUE(logic->Wait([&] { return taskActions(1002).size() == 3 && taskActions(1001).size() == 3; }));
  ASSERT_TRUE(logic->Wait([&] { return query("SELECT count(*) FROM bet_records") == "2"; }));
  // Every record sends 12 with a count of 1, then 5 with the bet and 33 with the result. For 1001
  // that is 100 and 40. Actions 2 and 3 are missing because he won nothing.
  EXPECT_EQ(taskActions(1001), (std::vector<std::pair<int, int>>{{12, 1}, {5, 100}, {33, 40}}));
  EXPECT_EQ(taskActions(1002), (std::vector<std::pair<int, int>>{{12, 1}, {5, 100}, {33, 100}}));
  EXPECT_TRUE(taskActions(1003).empty());
  EXPECT_EQ(query("SELECT bet_amount || ',' || result_amount || ',' || game_id || ',' || is_chip "
                  "FROM bet_records WHERE user_id=1001"),
            "100,40,37,0");
  EXPECT_EQ(query("SELECT count(*) FROM bet_records WHERE user_id=1003"), "0");
  // Saving pot only where the score moved: 60 for 1001.
  ASSERT_TRUE(logic->Wait([&] { return transport.CallsTo("activityservice").size() == 1; }));
  auto pot = PayloadJson(transport.CallsTo("activityservice")[0].payload);
  EXPECT_EQ(pot["UserId"], 1001);
  // The pot gets the size of the change as a positive number, 100 - 40 = 60, while the win score
  // below carries the sign, 40 - 100 = -60. User 1002 came out even and sends no pot call.
  EXPECT_EQ(pot["WinAmount"], 60);
  // Each player's calls come from a task of his own: wait for both.
  ASSERT_TRUE(logic->Wait([&] {
    return standins.core.Received("AddUserWinScore").size() == 2 && transport.CallsTo("notification").size() == 2;
  }));
  std::vector<std::string> scores;
  for (const auto& t : standins.core.Received("AddUserWinScore")) {
    auto j = nlohmann::json::parse(t);
    scores.push_back(std::to_string(j["UserId"].get<int>()) + ":" + std::to_string(j["Score"].get<int>()));
  }
  // The two players' tasks may finish in either order, so the scores are sorted before comparing.
  std::sort(scores.begin(), scores.end());
  // An even result is still reported, as a score of 0, unlike the pot.
  EXPECT_EQ(scores, (std::vector<std::string>{"1001:-60", "1002:0"}));
  EXPECT_EQ(transport.CallsTo("notification").size(), 2u);
}

TEST_F(TableOps, AWinningBetRecordCountsEarnAndWinActions) {
  seatPlayers(1);
  transport.ClearCalls();
  onWorker([&] { table->WriteBetRecordWithPlayTime(1001, 100, 250, 2.5, "b", "r", "BalootTest", 42); });
  ASSERT_TRUE(logic->Wait([&] { return taskActions(1001).size() == 5; }));
  // The net win is 250 - 100 = 150, which adds action 2 with 150 and action 3 with a count of 1
  // between the bet and the result. The last action still carries the full 250, not the net.
  EXPECT_EQ(taskActions(1001), (std::vector<std::pair<int, int>>{{12, 1}, {5, 100}, {2, 150}, {3, 1}, {33, 250}}));
  ASSERT_TRUE(logic->Wait([&] { return query("SELECT count(*) FROM bet_records") == "1"; }));
  EXPECT_EQ(query("SELECT bet_sec_before FROM bet_records WHERE user_id=1001"), "42");
}

TEST_F(TableOps, WhatTheLogicSeesWhenAPlatformCallFails) {
  seatPlayers(1);
  std::int64_t exp = -1;
  onWorker([&] { exp = table->AddExperience(1001, 30); });
  EXPECT_EQ(exp, 30);
  EXPECT_EQ(standins.userservices.Experience(1001), 30);
  // A zero amount is refused with a log line and answered with 0.
  onWorker([&] { exp = table->AddExperience(1001, 0); });
  EXPECT_EQ(exp, 0);
  EXPECT_TRUE(logs.Has("ThreadsafeTable.AddExperience [1001:0] invalid exp"));

  transport.Fail("userservices");
  onWorker([&] { exp = table->AddExperience(1001, 30); });
  EXPECT_EQ(exp, 0);  // the zero answer
  transport.Heal("userservices");

  // Fire-and-forget calls that fail never reach the logic.
  transport.Fail("task");
  transport.Fail("Server");
  onWorker([&] {
    table->WriteBetRecord(1001, 10, 0, 0, "b", "r", "BalootTest");
    table->SendBroadcast(1001, "u", 5);
  });
  // The bet record goes to the database and not through the failed task service, so it is stored
  // all the same.
  ASSERT_TRUE(logic->Wait([&] { return query("SELECT count(*) FROM bet_records") == "1"; }));
  // Lets the failing calls run while the services are still down; healing first could let them
  // succeed.
  settle();
  transport.Heal("task");
  transport.Heal("Server");

  // Private-room calls on a normal table: their line and the zero answer.
  std::string type = "x";
  std::pair<std::int64_t, std::int64_t> fee{1, 1};
  onWorker([&] {
    type = table->PrivateRoomGetRoomType();
    fee = table->PrivateRoomGetFeeAndPrize(1001);
    table->DismissPrivateRoom();
    table->PrivateRoomSetWinners({1001});
  });
  EXPECT_EQ(type, "");
  EXPECT_EQ(fee, (std::pair<std::int64_t, std::int64_t>{0, 0}));
  EXPECT_TRUE(logs.Has("ThreadsafeTable.PrivateRoomGetRoomType not private room"));
  EXPECT_TRUE(logs.Has("ThreadsafeTable.PrivateRoomGetFeeAndPrize not private room"));
  EXPECT_TRUE(logs.Has("ThreadsafeTable.DismissPrivateRoom not private room"));
  EXPECT_TRUE(logs.Has("ThreadsafeTable.PrivateRoomSetWinners not private room"));
  // The calls are turned down at the table itself, before any request to the service.
  EXPECT_TRUE(transport.CallsTo("privateroom").empty());
}

TEST_F(TableOps, KicksFromTheLogicRunAfterItsCall) {
  seatPlayers(2);
  onWorker([&] { table->StartGame(); });
  bool kicked = true;
  onWorker([&] { kicked = table->KickUserByChair(1, false); });
  EXPECT_FALSE(kicked);  // playing, not forced
  EXPECT_TRUE(logs.Has("ThreadsafeTable.KickUserByChair user is playing"));
  int exitsDuring = -1;
  onWorker([&] {
    // Chair 1 holds gate index 2. The call answers true once the kick is accepted, although the
    // exit itself has not run yet.
    kicked = table->KickUserByChair(1, true);
    exitsDuring = static_cast<int>(logic->CallsStarting("OnUserExitTable").size());
  });
  settle();
  EXPECT_TRUE(kicked);
  EXPECT_EQ(exitsDuring, 0);  // never nested in the logic's call
  auto exits = logic->CallsStarting("OnUserExitTable");
  ASSERT_FALSE(exits.empty());
  EXPECT_EQ(exits[0], "OnUserExitTable(2,1)");
  EXPECT_EQ(table->getChairOf(2), -1);
  EXPECT_TRUE(players[1]->Ends());  // forced: he became a watcher, then his connection closed
}

}  // namespace
}  // namespace baloot::insecureframe::frame::test
