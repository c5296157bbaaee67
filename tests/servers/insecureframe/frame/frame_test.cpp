// Frame commands over WebSocket: automatic seating, change table, watch,
// stand up, the table choice, voice, the video-ad reward and bad input.
#include <future>
#include <set>

#include "frame_fixture.h"
#include "redis/redis.h"

namespace baloot::insecureframe::frame::test {
namespace {

using namespace std::chrono_literals;

// The chair of `u` once he sits at `tableId`.
int seatedChair(const std::shared_ptr<user::UserInfo>& u, int tableId) {
  EXPECT_TRUE(Eventually([&] { return u->GetUserTableId() == tableId && u->GetUserStatus() == user::UserStatus_Sit; }));
  return static_cast<int>(u->GetUserChairId());
}

// A port taken by another process stops the start with the listener's own
// words; the process goes on, nothing of the attempt runs, and the frame
// starts again once the port is free.
TEST_F(FrameTest, AStartThatCannotListenSaysWhyAndLeavesNothingRunning) {
  port = testsupport::FreePort();
  game->port = port;
  const std::string want = "listen tcp :" + std::to_string(port) + ": ";
  {
    testsupport::HeldPort held(port);
    ASSERT_TRUE(held.ok());
    auto st = StartFrame(game, "", "", 0, "", frameSettings());
    EXPECT_FALSE(st.ok());
    EXPECT_EQ(st.message().rfind(want, 0), 0u) << st.message();
    EXPECT_FALSE(Instance());
    EXPECT_FALSE(gate::Instance());

    // The specified entry gives false and logs the same words.
    testsupport::LogCapture logs;
    EXPECT_FALSE(RunFrameWithLogServer(game, "", "", 0, "", frameSettings()));
    EXPECT_TRUE(logs.Has(want)) << logs.Text();
    EXPECT_FALSE(Instance());
  }
  game->port = port;
  FrameSettings s = frameSettings();
  ASSERT_TRUE(RunFrameWithLogServer(game, "", "", 0, "", s));
  frame = Instance();
  ASSERT_TRUE(frame);
  auto p = login(1001);
  EXPECT_TRUE(p->connected());
}

TEST_F(FrameTest, AutomaticSeatingFillsOneTableAndTellsEveryone) {
  startFrame();
  std::vector<std::unique_ptr<Player>> ps;
  for (std::int64_t id = 1001; id <= 1004; ++id) ps.push_back(login(id));
  std::set<int> chairs;
  for (int i = 0; i < 4; ++i) {
    ps[i]->Send("Frame_AutoSit", "room1");
    auto u = userOf(1001 + i);
    chairs.insert(seatedChair(u, 1));
    // Every logged-in client hears 1 -> 2 with the table and chair.
    for (auto& p : ps) {
      auto j = statusChange(*p, 1001 + i, user::UserStatus_Sit);
      EXPECT_EQ(j.dump(), gofmt::Sprintf(R"({"UserId":%d,"OldStatus":1,"NewStatus":2,"TableId":1,"ChairId":%d})",
                                         1001 + i, u->GetUserChairId()));
    }
  }
  EXPECT_EQ(chairs, (std::set<int>{0, 1, 2, 3}));
  EXPECT_EQ(FramePeer::tables(*frame).size(), 1u);
  EXPECT_TRUE(table(1)->isFull());
  EXPECT_EQ(table(1)->getPrivateData(), "room1");
  // The last one saw himself and the three before him enter.
  std::set<std::int64_t> seen;
  for (int k = 0; k < 4; ++k) seen.insert(until(*ps[3], "Table_UserEnter").value("UserId", 0));
  EXPECT_EQ(seen, (std::set<std::int64_t>{1001, 1002, 1003, 1004}));
  EXPECT_TRUE(Eventually([&] { return game->Count("enter") == 4; }));
}

TEST_F(FrameTest, ChangeTableLeavesWithExitPushesAndSitsAtAnotherTable) {
  startFrame();
  auto a = login(1001);
  auto b = login(1002);
  auto ua = userOf(1001), ub = userOf(1002);
  a->Send("Frame_AutoSit", "room1");
  const int chairA = seatedChair(ua, 1);
  b->Send("Frame_AutoSit", "room1");
  seatedChair(ub, 1);

  a->Send("Frame_ChangeTable", "room1");
  // He leaves (b hears 2 -> 1 and the exit), then sits at a new table.
  statusChange(*b, 1001, user::UserStatus_Free);
  auto exitA = until(*a, "Table_UserExit");
  auto exitB = until(*b, "Table_UserExit");
  for (const auto& j : {exitA, exitB}) {
    EXPECT_EQ(j.value("UserId", 0), 1001);
    EXPECT_EQ(j.value("ChairId", 0), chairA);
    EXPECT_EQ(j.value("ToWatch", true), false);
  }
  auto j = statusChange(*b, 1001, user::UserStatus_Sit);
  EXPECT_EQ(j.value("TableId", 0), 2);
  EXPECT_EQ(ua->GetUserTableId(), 2);
  EXPECT_EQ(ua->GetUserLastTableId(), 2);
  EXPECT_TRUE(Eventually([&] { return table(1)->getUsers()[chairA] == -1; }));
}

// The 1st, 2nd, 4th and 5th change look for another table; the 3rd always
// makes a new one.
TEST_F(FrameTest, EveryThirdChangeOfAConnectionMakesANewTable) {
  startFrame();
  auto a = login(1001);
  auto b = login(1002);
  b->Send("Frame_AutoSit", "room1");  // table 1, where a may go back
  auto ua = userOf(1001);
  seatedChair(userOf(1002), 1);
  std::vector<int> tablesOfA;
  for (int n = 1; n <= 5; ++n) {
    // The table he left empty is gone before he asks again.
    ASSERT_TRUE(Eventually([&] {
      for (auto& t : FramePeer::tables(*frame)) {
        if (t->GetPlayerCount() == 0) return false;
      }
      return true;
    }));
    a->Send("Frame_ChangeTable", "room1");
    auto j = statusChange(*a, 1001, user::UserStatus_Sit);
    tablesOfA.push_back(j.value("TableId", 0));
  }
  // 1st: b's table 1; 2nd: not 1 and nothing else: new table 2; 3rd: a
  // new table 3 (2, left empty, is gone); 4th: b's table 1 again; 5th: not
  // 1 and nothing else: new table 4.
  EXPECT_EQ(tablesOfA[0], 1);
  EXPECT_EQ(tablesOfA[1], 2);
  EXPECT_EQ(tablesOfA[2], 3);
  EXPECT_EQ(tablesOfA[3], 1);
  EXPECT_EQ(tablesOfA[4], 4);
  EXPECT_EQ(ua->GetUserTableId(), 4);
}

TEST_F(FrameTest, ANewUsersAutomaticSeatAlwaysMakesANewTable) {
  startFrame();
  auto a = login(1001);
  auto b = login(1002);
  a->Send("Frame_AutoSit", "room1");
  seatedChair(userOf(1001), 1);
  b->Send("Frame_NewUserAutoSit", "room1");
  seatedChair(userOf(1002), 2);
  EXPECT_EQ(table(2)->getPrivateData(), "room1");
}

TEST_F(FrameTest, WatchThenStandUpWithTheirPushesAndStatuses) {
  startFrame();
  auto a = login(1001);
  auto b = login(1002);
  auto ua = userOf(1001);
  a->Send("Frame_AutoSit", "room1");
  const int chair = seatedChair(ua, 1);
  b->Send("Frame_AutoSit", "room1");
  seatedChair(userOf(1002), 1);

  a->Send("Frame_Watch", "");
  auto j = statusChange(*b, 1001, user::UserStatus_Watch);
  EXPECT_EQ(j.value("OldStatus", 0), user::UserStatus_Sit);
  EXPECT_EQ(j.value("TableId", 0), 1);
  auto exit = until(*b, "Table_UserExit");
  EXPECT_EQ(exit.value("ToWatch", false), true);
  EXPECT_EQ(exit.value("UserId", 0), 1001);
  EXPECT_TRUE(Eventually([&] { return table(1)->getWatcherCount() == 1; }));
  EXPECT_EQ(table(1)->getUsers()[chair], -1);

  a->Send("Frame_Standup", "");
  j = statusChange(*b, 1001, user::UserStatus_Free);
  EXPECT_EQ(j.value("OldStatus", 0), user::UserStatus_Watch);
  EXPECT_EQ(j.value("TableId", 0), -1);
  EXPECT_EQ(j.value("ChairId", 0), -1);
  EXPECT_TRUE(Eventually([&] { return table(1)->getWatcherCount() == 0; }));
  EXPECT_EQ(ua->GetUserTableId(), -1);
  EXPECT_EQ(ua->GetUserLastTableId(), 1);
}

TEST_F(FrameTest, SitAtAChosenChairAndWatchAChosenTable) {
  startFrame();
  auto a = login(1001);
  auto b = login(1002);
  a->Send("Frame_AutoSit", "room1");
  const int chairA = seatedChair(userOf(1001), 1);
  const int free = (chairA + 1) % 4;

  b->Send("Frame_Sit", gofmt::Sprintf(R"({"TableId":1,"ChairId":%d})", chairA));  // taken: nothing
  b->Send("Frame_WatchTable", R"({"TableId":1,"ChairId":2})");
  auto j = statusChange(*a, 1002, user::UserStatus_Watch);
  EXPECT_EQ(j.value("TableId", 0), 1);
  // A watcher's sit goes to the table he watches, whatever id he names.
  b->Send("Frame_Sit", gofmt::Sprintf(R"({"TableId":77,"ChairId":%d})", free));
  j = statusChange(*a, 1002, user::UserStatus_Sit);
  EXPECT_EQ(j.value("ChairId", -1), free);
  EXPECT_EQ(j.value("TableId", 0), 1);
  EXPECT_EQ(table(1)->getWatcherCount(), 0);
}

// The old table's worker does not take his leaving in time: the change
// stops there, and he sits at one table only.
TEST_F(FrameTest, AChangeWhoseLeavingIsNotHandledLeavesHimWhereHeWas) {
  startFrame([](FrameSettings& s) { s.handOverLimit = 200ms; });
  auto a = login(1001);
  a->Send("Frame_AutoSit", "room1");
  const int chair = seatedChair(userOf(1001), 1);
  gate::test::Latch stuck;
  table(1)->RunAsync("stuck", [&] { stuck.Wait(); });
  ASSERT_TRUE(stuck.Arrived());
  a->Send("Frame_ChangeTable", "room1");
  a->Drain();
  stuck.Open();
  EXPECT_TRUE(logs.Has("GameFrame.recvAutoSit leaving table 1 not handled"));
  EXPECT_EQ(FramePeer::tables(*frame).size(), 1u);
  EXPECT_EQ(userOf(1001)->GetUserTableId(), 1);
  EXPECT_EQ(table(1)->getUsers()[chair], userOf(1001)->GetUserIndex());
  a->Send("Frame_Ping", "alive");
  EXPECT_TRUE(a->Until("Frame_Ping").has_value());
}

TEST_F(FrameTest, TheLevelLockHoldsForAChosenChairAsForAnAutomaticSeat) {
  startFrame();
  auto a = login(1001);
  auto b = login(1002);
  a->Send("Frame_AutoSit", "room2");  // level 99: refused
  b->Drain();
  a->Drain();
  EXPECT_TRUE(logs.Has("GameFrame.recvAutoSit User Level:"));
  EXPECT_TRUE(FramePeer::tables(*frame).empty());

  auto t = frame->createTable("room2");
  ASSERT_TRUE(t);
  a->Send("Frame_Sit", gofmt::Sprintf(R"({"TableId":%d,"ChairId":0})", t->GetTableID()));
  a->Drain();
  EXPECT_TRUE(logs.Has("GameFrame.recvSitTable User Level:"));
  EXPECT_EQ(userOf(1001)->GetUserStatus(), user::UserStatus_Free);
  EXPECT_TRUE(t->isChairEmpty(0));
}

TEST_F(FrameTest, VoicePingAndTableMessagesReachTheirReceivers) {
  startFrame();
  auto a = login(1001);
  auto b = login(1002);
  a->Send("Frame_AutoSit", "room1");
  const int chairA = seatedChair(userOf(1001), 1);
  b->Send("Frame_AutoSit", "room1");
  seatedChair(userOf(1002), 1);

  a->Send("Frame_Voice", "hello");
  for (auto* p : {a.get(), b.get()}) {
    auto v = p->Until("Frame_Voice");
    ASSERT_TRUE(v);
    EXPECT_EQ(v->Data, gofmt::Sprintf(R"({"ChairId":%d,"Data":"hello"})", chairA));
  }
  a->Send("Frame_Ping", "x1");
  auto ping = a->Until("Frame_Ping");
  ASSERT_TRUE(ping);
  EXPECT_EQ(ping->Data, "x1");

  b->Send("CMD_ANY", R"({"k":1})");
  ASSERT_TRUE(Eventually([&] { return game->Count("message") == 1; }));
  auto calls = game->Calls();
  EXPECT_EQ(calls.back().msg, "CMD_ANY");
  EXPECT_EQ(calls.back().data, R"({"k":1})");
}

// The core service answers the gold; when it cannot be reached the answer
// still comes, with 0 gold and no balance reload.
TEST_F(FrameTest, VideoAdRewardAnswersWithTheGrantedGoldOrZero) {
  startFrame();
  coreservice::client::Response r;
  r.RetCode = 500;
  standins.core.SetAnswer("VideoSettle", r);
  auto a = login(1001);
  a->Send("Frame_ADReward", "42");
  auto got = a->Until("Frame_ADReward");
  ASSERT_TRUE(got);
  EXPECT_EQ(got->Data, R"({"UserId":1001,"Gold":500,"SerialNo":42})");
  EXPECT_TRUE(a->Until("Frame_UserScoreChange").has_value());  // the reload announces the balance

  transport.Fail("Server");
  a->Send("Frame_ADReward", "-7");
  auto msgs = a->Drain();
  ASSERT_FALSE(msgs.empty());
  EXPECT_EQ(msgs[0].Msg, "Frame_ADReward");
  EXPECT_EQ(msgs[0].Data, R"({"UserId":1001,"Gold":0,"SerialNo":-7})");
  for (const auto& m : msgs) EXPECT_NE(m.Msg, "Frame_UserScoreChange");
  transport.Heal("Server");
  a->Send("Frame_Ping", "still");
  EXPECT_TRUE(a->Until("Frame_Ping").has_value());  // the frame keeps serving
}

// Bad input gets the command's failure answer or none, a debug line, and
// changes nothing.
TEST_F(FrameTest, BadInputChangesNothing) {
  startFrame();
  auto a = login(1001);
  auto b = login(1002);
  b->Send("Frame_AutoSit", "room1");
  seatedChair(userOf(1002), 1);
  struct Case {
    std::string msg, data, line;
  };
  const Case cases[] = {
      {"Frame_AutoSit", "nosuchroom", "GameFrame.recvAutoSit unknown room nosuchroom"},
      {"Frame_ChangeTable", "ROOM1", "GameFrame.recvAutoSit unknown room ROOM1"},
      {"Frame_NewUserAutoSit", "x\"y", "GameFrame.recvAutoSit unknown room"},
      {"Frame_Sit", R"({"TableId":99,"ChairId":0})", "GameFrame.recvSitTable table not found 99"},
      {"Frame_Sit", R"({"TableId":-1})", "GameFrame.recvSitTable table not found -1"},
      {"Frame_Sit", "not json", "GameFrame.recvSitTable Unmarshal failed not json"},
      {"Frame_Sit", R"({"TableId":"1"})", "GameFrame.recvSitTable Unmarshal failed"},
      {"Frame_Sit", R"({"TableId":1,"ChairId":4})", "GameFrame.recvSitTable,"},
      {"Frame_Sit", R"({"TableId":1,"ChairId":-7})", "GameFrame.recvSitTable,"},
      {"Frame_WatchTable", R"({"TableId":5})", "GameFrame.recvWatchTable table not found 5"},
      {"Frame_WatchTable", "[]", "GameFrame.recvWatchTable Unmarshal failed []"},
      {"Frame_Standup", "", "GameFrame.recvStandup table not found -1"},
      {"Frame_Watch", "", "GameFrame.recvWatch table not found -1"},
      {"Frame_Ready", "", "GameFrame.recvReady table not found -1"},
      {"Frame_ADReward", "12a", "GameFrame.recvAdReward invalid argument [12a]"},
      {"Frame_Voice", "hi", "recvFrameVoiceMessage user not in table,"},
      {"CMD_ACTION", "{}", "recvTableMessage user not in table,"},
  };
  for (const auto& c : cases) {
    logs.Clear();
    a->Send(c.msg, c.data);
    auto got = a->Drain();
    for (const auto& m : got) {
      EXPECT_NE(m.Msg, "Frame_ADReward") << c.msg;
      EXPECT_NE(m.Msg, "Table_UserEnter") << c.msg;
      EXPECT_EQ(m.Data.find("\"UserId\":1001"), std::string::npos) << c.msg << " " << m.Data;
    }
    EXPECT_TRUE(logs.Has(c.line)) << c.msg << " " << c.data << "\n" << logs.Messages();
    EXPECT_EQ(userOf(1001)->GetUserStatus(), user::UserStatus_Free) << c.msg;
    EXPECT_EQ(FramePeer::tables(*frame).size(), 1u) << c.msg;
  }
  EXPECT_EQ(table(1)->GetPlayerCount(), 1);
}

// Before its login a client's commands are dropped, and it hears no one's
// status changes.
TEST_F(FrameTest, CommandsBeforeLoginAreDroppedAndNoBroadcastReachesThem) {
  startFrame();
  Player p(port);
  ASSERT_TRUE(p.connected());
  p.Send("Frame_AutoSit", "room1");
  p.Send("Frame_Sit", R"({"TableId":1,"ChairId":0})");
  EXPECT_TRUE(p.Drain().empty());
  EXPECT_TRUE(logs.Has("client.handleMsg Frame_AutoSit dropped before login"));
  EXPECT_TRUE(FramePeer::tables(*frame).empty());

  auto a = login(1001);
  a->Send("Frame_AutoSit", "room1");
  statusChange(*a, 1001, user::UserStatus_Sit);
  EXPECT_TRUE(p.Drain().empty());
}

// The frame's stop returns only once nothing that the frame or any of its
// tables (a running one, and one already removed) started in the background
// still runs.
TEST_F(FrameTest, TheStopWaitsForTheBackgroundWorkOfEveryTable) {
  startFrame();
  auto running = frame->createTable("room1");
  auto removed = frame->createTable("room1");
  ASSERT_TRUE(running && removed);
  testsupport::Door hanging;
  std::atomic<int> finished{0};
  auto hang = [&] {
    hanging.Wait();
    ++finished;
  };
  running->RunTask(hang);
  removed->RunTask(hang);
  frame->RunTask(hang);
  frame->removeTable(removed->GetTableID());
  ASSERT_TRUE(hanging.Arrived());
  auto stopped = std::async(std::launch::async, [&] { frame->Stop(); });
  // Not a timing check: the stop may not return while the tasks hang.
  EXPECT_EQ(stopped.wait_for(100ms), std::future_status::timeout);
  EXPECT_EQ(finished, 0);
  hanging.Open();
  stopped.get();
  EXPECT_EQ(finished, 3);
  EXPECT_TRUE(running->IsStopped());
}

}  // namespace
}  // namespace baloot::insecureframe::frame::test
