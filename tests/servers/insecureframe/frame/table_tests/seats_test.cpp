// Seat questions, watchers, scenes, removals and private tables of one table
// with a fake gate; private-room calls reach the service stand-ins.
#include <optional>
#include <set>

#include "devplatform/services/standins.h"
#include "devplatform/services/transport.h"
#include "module.h"
#include "servers/insecureframe/message/basemsg.h"
#include "servers/micros/privateroom/proto/privateroom.h"
#include "servers/user/const.h"

namespace baloot::insecureframe::frame::test {
namespace {

using namespace std::chrono_literals;

// On a dual table only chairs 0 and 2 can be taken, so two players fill it although it has four
// chairs.
TEST_F(TableModule, SeatQuestionsOfADualTable) {
  // Set before make(), so that the table is built on a logic that already calls itself dual.
  game->configure = [](RecordingTableSink& s) { s.dual = true; };
  make();
  EXPECT_EQ(table->getEmptyChair(), 0);
  EXPECT_FALSE(table->isChairEmpty(1));
  EXPECT_TRUE(logs.Has("ThreadsafeTable.isChairEmpty isdual and 1"));
  // 4 and -1 lie just outside the chairs 0 to 3 and count as not empty, so a caller cannot take
  // them for free seats.
  EXPECT_FALSE(table->isChairEmpty(4));
  EXPECT_FALSE(table->isChairEmpty(-1));
  seat(1, 0);
  EXPECT_EQ(table->getEmptyChair(), 2);
  EXPECT_FALSE(table->isFull());
  seat(2, 2);
  // -1 means no chair is left; chairs 1 and 3 are unoccupied but are not offered.
  EXPECT_EQ(table->getEmptyChair(), -1);
  EXPECT_TRUE(table->isFull());
  EXPECT_FALSE(table->checkSameIp("10.0.0.1"));  // never on a dual table
  EXPECT_EQ(table->adjustPrivateChairId(1), 1);  // not private
}

TEST_F(TableModule, AnyFreeChairIsOfferedAndAFullTableHasNone) {
  make();
  std::set<int> offered;
  // The chair is picked at random. With an even draw, the chance of missing a given chair in 200
  // tries is 0.75 to the power of 200, so the full set is expected on every run.
  for (int i = 0; i < 200; ++i) offered.insert(table->getEmptyChair());
  EXPECT_EQ(offered, (std::set<int>{0, 1, 2, 3}));
  // Chair -1 leaves the choice to the table, so four such seats must end up on four different
  // chairs.
  for (int c = 0; c < 4; ++c) seat(c + 1, -1);
  EXPECT_TRUE(table->isFull());
  gate->Add(9, 1009);
  EXPECT_FALSE(table->AddTableUser_sync(9, -1, false, false));
  EXPECT_TRUE(logs.Has("ThreadsafeTable.AddUser no empty chair 1"));
  EXPECT_EQ(table->getStartTime(), 0);
  onWorker([&] { table->StartGame(); });
  unixTime += 42;
  // The answer is the time since the game started, not the moment of the start: 0 before a game,
  // and 42 once the test clock moved on by 42 seconds.
  EXPECT_EQ(table->getStartTime(), 42);
}

TEST_F(TableModule, SameIpOnlyForARealAddressOfSomeoneAtTheTable) {
  make();
  gate->Add(1, 1001, "10.0.0.1");
  ASSERT_TRUE(table->AddTableUser_sync(1, 0, false, false));
  gate->Add(2, 1002, "10.0.0.2");
  // Chair 0 is already taken, which does not matter for a watcher: he only names the chair he
  // wants to see.
  ASSERT_TRUE(table->AddTableUser_sync(2, 0, false, true));  // a watcher
  gate->Add(3, 1003, "127.0.0.1");
  ASSERT_TRUE(table->AddTableUser_sync(3, 1, false, false));
  struct Case {
    std::string ip;
    bool same;
  };
  // Watchers count as well as players. An empty address and the loopback address never match, even
  // though user 1003 sits here with 127.0.0.1.
  for (const Case& c : {Case{"10.0.0.1", true}, Case{"10.0.0.2", true}, Case{"10.0.0.3", false}, Case{"", false},
                        Case{"127.0.0.1", false}}) {
    EXPECT_EQ(table->checkSameIp(c.ip), c.same) << c.ip;
  }
}

TEST_F(TableModule, AnEmptySceneLeavesTheTableAsNothing) {
  game->configure = [](RecordingTableSink& s) { s.scene = [](int, bool) { return std::string(); }; };
  make();
  seat(1, 0);
  gate->ClearSent();
  // -1 asks for the scene of every chair and 0 for one chair; both paths must hold back an empty
  // scene.
  onWorker([&] { table->NotifySceneChanged(-1); });
  onWorker([&] { table->NotifySceneChanged(0); });
  EXPECT_TRUE(gate->AllSent().empty());
  EXPECT_TRUE(logs.Has("ThreadsafeTable sendData 空场景不发"));
  // Naming a chair where nobody sits is only logged.
  onWorker([&] { table->NotifySceneChanged(3); });
  EXPECT_TRUE(logs.Has("ThreadsafeTable NotifySceneChanged chairId[3] is empty"));
}

// A scene the logic offers in its envelope is sent as written, and its
// text is not asked for.
TEST_F(TableModule, ASceneTheLogicFramesIsSentAsWritten) {
  game->configure = [](RecordingTableSink& s) {
    s.sceneFrame = [](int chair, bool isPlayer) {
      // The logic hands over the finished message with its name inside, so the table has no text
      // left to wrap.
      return message::Marshal("Table_GameScene", "framed:" + std::to_string(chair) + (isPlayer ? ":player" : ":watcher"));
    };
  };
  make();
  seat(1, 0);
  gate->ClearSent();
  // Seating may already have asked for texts, so the later count is compared with this one and not
  // with zero.
  const auto texts = sink->CallsStarting("OnGetChairScene(").size();
  onWorker([&] { table->NotifySceneChanged(-1); });
  onWorker([&] { table->NotifySceneChanged(0); });
  // He holds chair 0 but no game is running, so the table asks for him as a watcher.
  const FakeTableGate::Sent framed{1, "Table_GameScene", "framed:0:watcher"};
  // Two identical pushes: one from the call for every chair, one from the call for chair 0.
  EXPECT_EQ(gate->SentTo(1), (std::vector<FakeTableGate::Sent>{framed, framed}));
  EXPECT_EQ(sink->CallsStarting("OnGetChairScene(").size(), texts);
}

// A scene for every chair reaches the player whose message the logic is
// handling first; outside a player's message the chairs go in order.
TEST_F(TableModule, TheScenesOfEveryChairReachTheActingPlayerFirst) {
  make();
  // User index i + 1 sits on chair i, so the index order 1, 2, 3, 4 in the cases is also the chair
  // order.
  for (int i = 0; i < 4; ++i) seat(i + 1, i);
  sink->onMessage = [this](std::int32_t, const std::string& msg, const std::string&) {
    if (msg == "act") table->NotifySceneChanged(-1);
    return true;
  };
  struct Case {
    std::int32_t actor;  // 0: the logic's own broadcast
    std::vector<std::int32_t> order;
  };
  // With actor 3 the scenes go to 3 first and then to 1, 2 and 4: the actor is moved to the front
  // and not served twice. Actor 1 and the logic's own broadcast both give plain chair order.
  for (const Case& c : {Case{1, {1, 2, 3, 4}}, Case{3, {3, 1, 2, 4}}, Case{4, {4, 1, 2, 3}}, Case{0, {1, 2, 3, 4}}}) {
    SCOPED_TRACE(c.actor);
    gate->ClearSent();
    if (c.actor == 0) {
      onWorker([&] { table->NotifySceneChanged(-1); });
    } else {
      // Goes in the way a client's message does, so the table knows who is acting when the logic
      // asks for the scenes.
      table->onTableMessage(gate->GetUserInfo(c.actor), "act", "");
    }
    // The seats' entry pushes come from tasks and may still arrive.
    const auto scenes = [&] {
      // Collects only the receivers of scenes, in sending order, so a late entry push cannot
      // disturb the comparison.
      std::vector<std::int32_t> to;
      for (const auto& sent : gate->AllSent()) {
        if (sent.msg == "Table_GameScene") to.push_back(sent.to);
      }
      return to;
    };
    ASSERT_TRUE(gate->Wait([&] { return scenes().size() == 4; }));
    EXPECT_EQ(scenes(), c.order);
  }
}

TEST_F(TableModule, SendsReachOnlyThoseAtTheTable) {
  make();
  seat(1, 0);
  gate->Add(2, 1002);
  ASSERT_TRUE(table->AddTableUser_sync(2, 1, false, true));
  gate->Add(3, 1003);  // somewhere else
  // The watcher's entry reaches the player from a task.
  ASSERT_TRUE(gate->Wait([&] { return gate->SentTo(1).size() == 2; }));
  gate->ClearSent();
  onWorker([&] {
    // Index 3 is known to the gate but is not at this table, so the message is logged and not
    // sent.
    table->SendGameData(3, "CMD_X", "a");
    table->SendGameData(2, "CMD_X", "b");
    // Chair -1 reaches the player and the watcher, whereas the message for the empty chair 2 goes
    // to nobody.
    table->SendGameDataToChair(-1, "CMD_Y", "c");
    table->SendGameDataToChair(2, "CMD_Y", "empty chair");
    table->BroadcastToWatcher("CMD_Z", "d");
  });
  using S = FakeTableGate::Sent;
  // The whole list is compared, in order, so a message to the outsider or a second copy to anyone
  // would show up.
  EXPECT_EQ(gate->AllSent(), (std::vector<S>{{2, "CMD_X", "b"}, {1, "CMD_Y", "c"}, {2, "CMD_Y", "c"}, {2, "CMD_Z", "d"}}));
  EXPECT_TRUE(logs.Has("ThreadsafeTable.SendGameData userIndex[3][CMD_X] not in table"));
  std::vector<UserPtr> watchers;
  // Despite its name the list holds only the watchers: the seated user 1001 is not in it.
  onWorker([&] { watchers = table->GetUserList(); });
  ASSERT_EQ(watchers.size(), 1u);
  EXPECT_EQ(watchers[0]->GetUserId(), 1002);
}

TEST_F(TableModule, AChairWhoseUserIsGoneEverywhereIsClearedWhenLookedAt) {
  make();
  seat(1, 0);
  seat(2, 1);
  // Takes the user away from the gate only. The table still has index 2 on chair 1 until somebody
  // looks that chair up.
  gate->Drop(2);
  UserPtr found;
  onWorker([&] { found = table->GetUserByChair(1); });
  EXPECT_EQ(found, nullptr);
  EXPECT_TRUE(logs.Has("ThreadsafeTable.GetUserByChair chair 1  user not exist"));
  // The lookup itself freed chair 1; no exit was requested for him.
  EXPECT_EQ(table->getUsers(), (std::vector<std::int32_t>{1, -1, -1, -1}));
  // An offline record keeps the chair.
  auto offline = gate->GetUserInfo(1)->GetCopy();
  host->AddOffline(1, offline);
  gate->Drop(1);
  onWorker([&] { found = table->GetUserByChair(0); });
  // The offline record itself is returned, the same object and not a copy.
  EXPECT_EQ(found, offline);
  onWorker([&] { found = table->GetUserByChair(7); });
  EXPECT_TRUE(logs.Has("ThreadsafeTable.GetUserByChair 7 not in 4"));
}

TEST_F(TableModule, WatchingFromTheLogicLeavesPlayersAndTakesRobotsAway) {
  make();
  seat(1, 0);
  auto robot = seat(2, 1);
  robot->SetRobot();
  seat(3, 2);
  onWorker([&] { table->StartGame(); });
  // During a game the request leaves the player where he is, which is why index 1 still holds
  // chair 0 at the end.
  onWorker([&] { table->UserWatch(1); });  // playing: stays
  onWorker([&] { table->EndGame(); });
  onWorker([&] {
    // Index 2 is the robot. He does not become a watcher but leaves the table and is free again,
    // while index 3 watches the chair he had, chair 2.
    table->UserWatch(2);
    table->UserWatch(3);
  });
  // The moves run after the logic's call returned, so the seats are read only once the queue has
  // settled.
  settle();
  EXPECT_EQ(table->getUsers(), (std::vector<std::int32_t>{1, -1, -1, -1}));
  EXPECT_EQ(robot->GetUserStatus(), user::UserStatus_Free);
  EXPECT_EQ(gate->GetUserInfo(3)->GetUserStatus(), user::UserStatus_Watch);
  auto w = FramePeer::watchers(*table);
  ASSERT_EQ(w.size(), 1u);
  EXPECT_EQ(w[0].UserIndex, 3);
  EXPECT_EQ(w[0].ChairId, 2);
  onWorker([&] { table->UserWatch(8); });
  settle();
  EXPECT_TRUE(logs.Has("ThreadsafeTable.UserWatch user 8 not exist"));
}

TEST_F(TableModule, TheLastPlayerLeavingAnOldTableOfRobotsDismissesIt) {
  struct Case {
    std::int64_t age;
    bool dismissed;
  };
  // A table is old from 3600 seconds on: exactly 3600 dismisses it, one second less keeps it with
  // its robots.
  for (const Case& c : {Case{3600, true}, Case{3599, false}}) {
    SCOPED_TRACE(c.age);
    // Read before make(), so that setting the clock to this time plus the age gives the table
    // exactly that age.
    const std::int64_t made = unixTime.load();
    make();
    seat(1, 0);
    seat(2, 1)->SetRobot();
    seat(3, 3)->SetRobot();
    gate->Add(4, 1004);
    ASSERT_TRUE(table->AddTableUser_sync(4, 0, false, true));
    unixTime = made + c.age;
    // The host is shared by both cases, so removals are counted from here and not from zero.
    const auto removedBefore = host->Removed().size();
    // The only player who is not a robot leaves. Two robots and a watcher remain, and the watcher
    // does not keep an old table alive.
    ASSERT_TRUE(table->RemoveUser(1, false, false));
    if (c.dismissed) {
      // Queued behind the removal: watchers freed, every robot removed, the
      // empty table removed.
      ASSERT_TRUE(host->Wait([&] { return host->Removed().size() == removedBefore + 1; }));
      EXPECT_EQ(table->GetPlayerCount(), 0);
      EXPECT_EQ(table->getWatcherCount(), 0);
      EXPECT_TRUE(host->Wait([&] { return gate->GetUserInfo(4)->GetUserStatus() == user::UserStatus_Free; }));
      // The host's removal destroys the table it was given; let it finish
      // before the next case makes a new one.
      EXPECT_TRUE(host->Wait([&] { return table->IsStopped(); }));
    } else {
      // A dismissal would be queued behind the removal, so the queue gets time to run before the
      // test concludes that none came.
      settle();
      settle();
      EXPECT_EQ(table->GetPlayerCount(), 2);
      EXPECT_EQ(host->Removed().size(), removedBefore);
    }
    table->Destroy();
    // Puts the clock back, so the next table is made at the same moment as this one.
    unixTime = made;
  }
}

TEST_F(TableModule, AReturningPlayerWhoseReseatFailsKeepsHisChairUnderTheOldIndex) {
  make();
  seat(1, 0);
  seat(5, 2);
  onWorker([&] { table->StartGame(); });
  // The copy is stored before the gate forgets him. Without an offline record, a lookup of the
  // chair would clear it.
  host->AddOffline(1, gate->GetUserInfo(1)->GetCopy());
  gate->Drop(1);
  // His new index already holds another chair here: the re-seat fails.
  EXPECT_TRUE(table->userReplay(1, gate->GetUserInfo(5)));
  EXPECT_TRUE(logs.Has("ThreadsafeTable.AddUser already in table 5 chair[2] prefered ChairId[0]"));
  // The call still answered true, so its result does not tell whether the chair moved; the seats
  // and the log do. Chair 0 stays with old index 1, ready for another attempt.
  EXPECT_EQ(table->getUsers(), (std::vector<std::int32_t>{1, -1, 5, -1}));
  // A new index with no client: nothing changes.
  EXPECT_TRUE(table->userReplay(1, std::make_shared<user::UserInfo>(6)));
  EXPECT_TRUE(logs.Has("ThreadsafeTable.userReplay usr == nil 6"));
  // An old index that holds no chair here.
  EXPECT_TRUE(table->userReplay(9, gate->Add(7, 1007)));
  EXPECT_TRUE(logs.Has("ThreadsafeTable.userReplay offlineUser not exist tableId 1 oldUserIndex 9"));
  // The real return: the chair moves to the new index, playing again.
  EXPECT_TRUE(table->userReplay(1, gate->Add(8, 1001)));
  // Index 8 takes over slot 0 from index 1, and index 5 is untouched.
  EXPECT_EQ(table->getUsers(), (std::vector<std::int32_t>{8, -1, 5, -1}));
  EXPECT_EQ(gate->GetUserInfo(8)->GetUserStatus(), user::UserStatus_Play);
  // Once in all: none of the three failed attempts told the logic about a return.
  EXPECT_EQ(sink->Count("OnUserReplay(0)"), 1);
}

TEST_F(TableModule, SetUserEndGamePutsThePlayerBackAndDropsHisOfflineEntry) {
  make();
  seat(1, 0);
  onWorker([&] { table->StartGame(); });
  onWorker([&] { table->SetUserEndGame(0); });
  EXPECT_EQ(gate->GetUserInfo(1)->GetUserStatus(), user::UserStatus_Sit);
  // The offline entry is dropped by user id, after the call has returned, so the test waits for
  // it.
  ASSERT_TRUE(host->Wait([&] { return host->OfflineRemovedUsers() == std::vector<std::int64_t>{1001}; }));
  EXPECT_TRUE(logs.Has("[1] SetUserEndGame 0"));
  // Chair 3 has no user, which is only logged.
  onWorker([&] { table->SetUserEndGame(3); });
  EXPECT_TRUE(logs.Has("ThreadsafeTable.SetUserEndGame chair 3 not exist"));
}

// A private table whose room lives at the private-room stand-in.
class PrivateTable : public TableModule {
 protected:
  void SetUp() override {
    standins.ServeAll(transport);
    scoped.emplace(transport);
    make(5001);
    roomNo = micros::privateroom::proto::CreatePrivateRoomByGameServer(5001, 37, "baloot", "ws://x", 1).first;
    // Stops the set-up when no room was created, since the tests need a real number to address it.
    ASSERT_GT(roomNo, 0);
    table->setRoomNo(roomNo);
  }
  // Returns the payloads of one method in call order, so a test can count the calls to it without
  // seeing the service's other methods.
  std::vector<std::string> callsTo(const std::string& method) {
    std::vector<std::string> out;
    for (const auto& c : transport.CallsTo("privateroom")) {
      if (c.method == method) out.push_back(devplatform::services::PayloadJson(c.payload).dump());
    }
    return out;
  }
  devplatform::services::InProcessTransport transport;
  devplatform::services::StandIns standins;
  // Optional so that the transport is put in place only inside SetUp. It is declared after the
  // transport and therefore destroyed before it, so it never refers to one that is gone.
  std::optional<devplatform::services::ScopedTransport> scoped;
  std::int64_t roomNo = 0;
};

TEST_F(PrivateTable, TheServiceSeatsOnlyAfterTheLocalChecks) {
  seat(1, 0);
  EXPECT_EQ(callsTo("UserSit").size(), 1u);
  auto sent = gate->SentTo(1);
  ASSERT_FALSE(sent.empty());
  // The room number is the last push of a successful seat, after the entry.
  EXPECT_EQ(sent.back().msg, "Frame_PrivateRoom_No");
  EXPECT_EQ(sent.back().data, std::to_string(roomNo));
  gate->Add(2, 1002);
  EXPECT_FALSE(table->AddTableUser_sync(2, 0, false, false));   // taken
  EXPECT_FALSE(table->AddTableUser_sync(2, -1, false, false));  // a private room names its chair
  EXPECT_FALSE(table->AddTableUser_sync(2, 4, false, false));
  // Still one: the three refusals were decided at the table, so the service never recorded a seat
  // that the table would not give.
  EXPECT_EQ(callsTo("UserSit").size(), 1u);
  EXPECT_TRUE(logs.Has("ThreadsafeTable.AddUser invalid chairId -1 for privateRoom"));
  EXPECT_TRUE(logs.Has("ThreadsafeTable.AddUser invalid chairId 4 for privateRoom"));

  transport.Fail("privateroom");
  EXPECT_FALSE(table->AddTableUser_sync(2, 1, false, false));
  transport.Heal("privateroom");
  // Counted again after the failed try, so the check below does not depend on whether a failed
  // call is recorded.
  const auto sits = callsTo("UserSit").size();
  EXPECT_TRUE(logs.Has(
      "ThreadsafeTable.AddUser PrivateRoomUserSit failed roomNo:" + std::to_string(roomNo) + ",userId:1002,chairId:1"));
  // The chair passed the local checks, but the failed service call left it free for the next
  // player.
  EXPECT_TRUE(table->isChairEmpty(1));
  // A watcher needs no chair of the service.
  EXPECT_TRUE(table->AddTableUser_sync(2, 1, false, true));
  EXPECT_EQ(callsTo("UserSit").size(), sits);
}

// What the frame reads of a table from its own threads follows the
// worker's changes: the game and the multi-set match as they start and end,
// the room number until the stop closes the room.
TEST_F(PrivateTable, TheSnapshotOtherThreadsReadFollowsTheWorker) {
  seat(1, 0);
  auto facts = table->snapshot();
  EXPECT_EQ(facts.tableId, 1);
  EXPECT_EQ(facts.owner, 5001);
  EXPECT_EQ(facts.roomNo, roomNo);
  EXPECT_FALSE(facts.playing);
  EXPECT_FALSE(facts.multiSetPlaying);
  onWorker([&] {
    table->MultiSetStart();
    table->StartGame();
  });
  facts = table->snapshot();
  EXPECT_TRUE(facts.playing);
  EXPECT_TRUE(facts.multiSetPlaying);
  // Ending one game does not end the multi-set match around it; that flag falls only with
  // MultiSetEnd.
  onWorker([&] { table->EndGame(); });
  facts = table->snapshot();
  EXPECT_FALSE(facts.playing);
  EXPECT_TRUE(facts.multiSetPlaying);
  onWorker([&] { table->MultiSetEnd(); });
  EXPECT_FALSE(table->snapshot().multiSetPlaying);
  table->Destroy();
  // Join returns once the worker has finished, so the room number is read after the stop has
  // cleared it.
  ASSERT_TRUE(table->Join());
  EXPECT_EQ(table->snapshot().roomNo, 0);
}

TEST_F(PrivateTable, TheOwnerWatchingGetsThePrivateRoomScene) {
  seat(1, 0);
  // Index 2 carries the id that make() was given as the owner; the id is what sets him apart from
  // other watchers.
  gate->Add(2, 5001);  // the owner
  ASSERT_TRUE(table->AddTableUser_sync(2, 0, false, true));
  // The watcher's entry reaches the player from a task.
  ASSERT_TRUE(gate->Wait([&] { return gate->SentTo(1).size() == 3; }));
  gate->ClearSent();
  onWorker([&] { table->NotifySceneChanged(0); });
  // Player and owner look at the same chair 0, but the logic is asked for a scene of its own kind
  // for the owner.
  EXPECT_EQ(gate->SentTo(2), (std::vector<FakeTableGate::Sent>{{2, "Table_GameScene", "privatescene:0"}}));
  EXPECT_EQ(gate->SentTo(1), (std::vector<FakeTableGate::Sent>{{1, "Table_GameScene", "scene:0:watcher"}}));
}

TEST_F(PrivateTable, StatusNoticesReachTheLogicAndADismissalEmptiesTheTable) {
  seat(1, 0);
  seat(2, 1);
  EXPECT_TRUE(table->onPrivateRoomStatusChanged(1, 2));
  EXPECT_EQ(sink->Count("OnPrivateRoomStatusChanged(1,2)"), 1);
  onWorker([&] { table->StartGame(); });
  // Starting the game reports a new status to the service. The report does not come from the call
  // itself, so it is awaited.
  ASSERT_TRUE(sink->Wait([&] { return callsTo("SetRoomStatus").size() == 1; }));
  EXPECT_TRUE(table->onPrivateRoomDismissed());
  EXPECT_EQ(sink->Count("OnPrivateRoomDismissed"), 1);
  // The players are removed although a game was running, so a dismissal does not wait for its end.
  EXPECT_EQ(table->GetPlayerCount(), 0);
  for (std::int32_t i : {1, 2}) {
    bool told = false;
    // Looks for the notice anywhere among the pushes, since others surround it.
    for (const auto& s : gate->SentTo(i)) told = told || s.msg == "Frame_PrivateRoom_Dismissed";
    EXPECT_TRUE(told);
  }
  table->Destroy();
  ASSERT_TRUE(sink->WaitCall("Destroy"));
  // Waits for the remaining work of the stop before the room number and the closing call are
  // checked.
  tables.Stop();
  EXPECT_EQ(table->getRoomNo(), 0);
  // The room is closed at the service once, even though a dismissal came before the stop.
  EXPECT_EQ(callsTo("ClosePrivateRoom").size(), 1u);
}

// A one-chair private game gathers its players' bets for the audio room and
// reports them after a delay; a table that stops meanwhile reports them at
// once rather than keeping its stop waiting, and its stop waits for it.
class OneChairPrivateTable : public PrivateTable {
 protected:
  // Repeats the steps of the base SetUp instead of calling it, because the chair count and the
  // delay must be known before make() builds the table.
  void SetUp() override {
    game->chairCount = 1;
    standins.ServeAll(transport);
    scoped.emplace(transport);
    // With a delay of an hour the timer cannot fire during the test, so a report can only come
    // from the stop.
    make(5001, [](TableEnv& env) { env.reportUserBetsDelay = std::chrono::hours(1); });
    roomNo = micros::privateroom::proto::CreatePrivateRoomByGameServer(5001, 37, "baloot", "ws://x", 1).first;
    ASSERT_GT(roomNo, 0);
    table->setRoomNo(roomNo);
  }
};

TEST_F(OneChairPrivateTable, AStopReportsTheGatheredBetsAtOnceAndWaitsForIt) {
  seat(1, 0);
  onWorker([&] { table->WriteBetRecord(1001, 100, 150, 1.0, "bet", "result", "room"); });
  // The task call shows that the record's work has run, so the empty audio-room list below means
  // held back and not merely not there yet.
  ASSERT_TRUE(sink->Wait([&] { return !transport.CallsTo("task").empty(); }));
  EXPECT_TRUE(transport.CallsTo("audioroom").empty());
  table->Destroy();
  ASSERT_TRUE(table->Join());
  const auto reports = transport.CallsTo("audioroom");
  // Exactly one report: the stop sends the gathered bets and the timer does not send them again.
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].method, "ReportUserBet");
}

TEST_F(PrivateTable, ReadyIsRefusedOnceTheRoomEnded) {
  seat(1, 0);
  // The status is changed at the service only and the table gets no notice, so the refusal rests
  // on what the service says.
  micros::privateroom::proto::SetRoomStatus(roomNo, PrivateRoomStatus_Ended);
  EXPECT_FALSE(table->setUserReadyStatus_sync(1, true));
  EXPECT_TRUE(logs.Has("ThreadsafeTable.SetUserReadyStatus to ready failed privateroom ended"));
  // The refused request left his status as it was.
  EXPECT_EQ(gate->GetUserInfo(1)->GetUserStatus(), user::UserStatus_Sit);
}

TEST_F(PrivateTable, PrivateRoomCallsOfTheLogic) {
  standins.privateroom.SetFeeAndPrize(roomNo, 30, 200);
  standins.privateroom.SetRoomType(roomNo, "gold");
  std::string type;
  std::pair<std::int64_t, std::int64_t> fee;
  onWorker([&] {
    type = table->PrivateRoomGetRoomType();
    fee = table->PrivateRoomGetFeeAndPrize(1001);
    table->PrivateRoomSetWinners({1001, 1003});
    table->UpdateGameScore(1001, -7);
  });
  EXPECT_EQ(type, "gold");
  EXPECT_EQ(fee, (std::pair<std::int64_t, std::int64_t>{30, 200}));
  // Can be checked at once, because the winners are stored before the logic's call returns.
  EXPECT_EQ(standins.privateroom.GetRoom(roomNo)->Winners, (std::vector<std::int64_t>{1001, 1003}));
  // The score update is sent without holding up the logic, so this call has to be waited for.
  ASSERT_TRUE(sink->Wait([&] { return callsTo("UpdateUserGameScore").size() == 1; }));
  EXPECT_TRUE(host->Removed().empty());  // a four-chair game keeps its table
}

}  // namespace
}  // namespace baloot::insecureframe::frame::test
