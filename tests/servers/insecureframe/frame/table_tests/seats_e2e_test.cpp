// Seating, watching, leaving and returning over real WebSocket connections
// through the gate, with the exact pushes each client receives.
#include "table_e2e.h"

#include <algorithm>

#include "servers/user/const.h"

namespace baloot::insecureframe::frame::test {
namespace {

using namespace std::chrono_literals;

// The keys of a Table_UserEnter push in the order they are sent. enterOf compares the whole list,
// so a key that is added, dropped or moved fails every test that reads an entry.
const std::vector<std::string> kEnterKeys = {
    "UserId", "Gold",      "Vip",    "NickName", "FaceUrl", "FaceId",    "Sex",     "UserWords", "Chip",
    "Decorations", "Charm", "Level", "VipExpire", "Badges", "VrqUid",   "VrqFaceId", "VrqName", "VrqGold",
    "Status", "TableId",   "ChairId"};

// The part of an entry the seat tests compare, written as user, status, table, chair. In the
// status, 2 is sitting, 4 playing and 5 watching, so {1003, 5, 1, 2} is user 1003 watching chair 2
// of table 1.
struct Enter {
  std::int64_t userId, status, tableId, chairId;
};

// Uses EXPECT and not ASSERT because a fatal assertion can only stand in a function returning
// void. A wrong key list is reported with the whole text and the entry is still returned.
Enter enterOf(const message::BaseMsg& m) {
  EXPECT_EQ(m.Msg, "Table_UserEnter");
  // ordered_json keeps the keys as they stand in the text; the plain json type would sort them by
  // name and hide a changed order.
  auto j = nlohmann::ordered_json::parse(m.Data);
  std::vector<std::string> keys;
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, kEnterKeys) << m.Data;
  return {j["UserId"], j["Status"], j["TableId"], j["ChairId"]};
}

bool operator==(const Enter& a, const Enter& b) {
  return a.userId == b.userId && a.status == b.status && a.tableId == b.tableId && a.chairId == b.chairId;
}
// Lets a failed comparison print its entries as readable text, for example {1001 st2 t1 c0},
// instead of raw bytes.
std::ostream& operator<<(std::ostream& os, const Enter& e) {
  return os << "{" << e.userId << " st" << e.status << " t" << e.tableId << " c" << e.chairId << "}";
}

std::vector<Enter> enters(const std::vector<message::BaseMsg>& all) {
  std::vector<Enter> out;
  for (const auto& m : all) {
    if (m.Msg == "Table_UserEnter") out.push_back(enterOf(m));
  }
  return out;
}

// The next `n` entries `p` receives (the table sends some from tasks), then
// whatever else is queued for him.
std::vector<Enter> awaitEnters(Player& p, std::size_t n) {
  std::vector<Enter> out;
  while (out.size() < n) {
    // When no further entry comes, the loop ends with fewer than n, so the caller's comparison
    // fails instead of the test hanging.
    auto m = p.Until("Table_UserEnter");
    if (!m) break;
    out.push_back(enterOf(*m));
  }
  // Surplus entries are added too, so comparing with an exact list also catches a push sent once
  // too often.
  for (const auto& e : enters(p.Drain())) out.push_back(e);
  return out;
}

TEST_F(TableE2E, SitWatchAndStandUpWithTheirExactPushes) {
  auto a = login(1001);
  auto b = login(1002);
  auto c = login(1003);
  // The list has one slot per chair, taken or not, so its size is the number of chairs.
  ASSERT_EQ(table->getUsers().size(), 4u);

  a->Send("Frame_Sit", R"({"TableId":1,"ChairId":0})");
  EXPECT_EQ(enters(a->Drain()), (std::vector<Enter>{{1001, 2, 1, 0}}));

  b->Send("Frame_Sit", R"({"TableId":1,"ChairId":2})");
  // His own entry, then the players already seated.
  EXPECT_EQ(enters(b->Drain()), (std::vector<Enter>{{1002, 2, 1, 2}, {1001, 2, 1, 0}}));
  EXPECT_EQ(awaitEnters(*a, 1), (std::vector<Enter>{{1002, 2, 1, 2}}));

  c->Send("Frame_WatchTable", R"({"TableId":1,"ChairId":2})");
  ASSERT_TRUE(logic->WaitCall("OnUserEnterTable(3,2)"));
  // A watcher gets his own entry first, with the chair he watches, then the seated players in
  // chair order.
  EXPECT_EQ(enters(c->Drain()), (std::vector<Enter>{{1003, 5, 1, 2}, {1001, 2, 1, 0}, {1002, 2, 1, 2}}));
  EXPECT_EQ(awaitEnters(*a, 1), (std::vector<Enter>{{1003, 5, 1, 2}}));
  EXPECT_EQ(awaitEnters(*b, 1), (std::vector<Enter>{{1003, 5, 1, 2}}));
  EXPECT_EQ(table->getWatcherCount(), 1);

  // Chair 0 leaves: no ChairId key.
  a->Send("Frame_Standup", "");
  // Compared as text, so the order of the keys and the missing ChairId are both part of the check.
  const std::string exitA = R"({"UserId":1001,"ToWatch":false})";
  auto gotA = named(a->Drain(), "Table_UserExit");
  ASSERT_EQ(gotA.size(), 1u);
  EXPECT_EQ(gotA[0].Data, exitA);
  settle();
  // The one who left, the remaining player and the watcher all receive the same text, each exactly
  // once.
  for (auto* p : {b.get(), c.get()}) {
    auto got = named(p->Drain(), "Table_UserExit");
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].Data, exitA);
  }
  EXPECT_EQ(logic->CallsStarting("OnUserExitTable"), (std::vector<std::string>{"OnUserExitTable(1,0)"}));
  EXPECT_EQ(gate::GetUserInfo(1)->GetUserStatus(), user::UserStatus_Free);
  // A user at no table carries -1, since 0 would read as a number.
  EXPECT_EQ(gate::GetUserInfo(1)->GetUserTableId(), -1);

  // Chair 2 becomes a watcher of his chair: the key is there.
  b->Send("Frame_Watch", "");
  ASSERT_TRUE(logic->WaitCall("OnUserExitTable(2,2)"));
  settle();
  auto gotB = named(b->Drain(), "Table_UserExit");
  ASSERT_EQ(gotB.size(), 1u);
  EXPECT_EQ(gotB[0].Data, R"({"UserId":1002,"ChairId":2,"ToWatch":true})");
  EXPECT_EQ(gate::GetUserInfo(2)->GetUserStatus(), user::UserStatus_Watch);
  EXPECT_EQ(table->GetPlayerCount(), 0);
  // User 1003 was watching already and 1002 has just joined him, which leaves two watchers and no
  // player.
  EXPECT_EQ(table->getWatcherCount(), 2);
  EXPECT_TRUE(host->Removed().empty());  // watchers keep the table
}

TEST_F(TableE2E, AWatcherWhoSitsLeavesTheWatchersWithoutAnExit) {
  auto a = login(1001);
  auto c = login(1003);
  a->Send("Frame_Sit", R"({"TableId":1,"ChairId":1})");
  a->Drain();
  c->Send("Frame_WatchTable", R"({"TableId":1,"ChairId":1})");
  ASSERT_TRUE(logic->WaitCall("OnUserEnterTable(2,1)"));
  c->Drain();
  EXPECT_EQ(awaitEnters(*a, 1), (std::vector<Enter>{{1003, 5, 1, 1}}));
  // He watched chair 1 and now sits on chair 3, so the chair he watched does not limit where he
  // may sit.
  c->Send("Frame_Sit", R"({"TableId":1,"ChairId":3})");
  auto got = c->Drain();
  EXPECT_TRUE(named(got, "Table_UserExit").empty());
  // He gets the full set of entries again, as any newcomer does: his own with status 2 and the new
  // chair, then the seated player.
  EXPECT_EQ(enters(got), (std::vector<Enter>{{1003, 2, 1, 3}, {1001, 2, 1, 1}}));
  EXPECT_EQ(awaitEnters(*a, 1), (std::vector<Enter>{{1003, 2, 1, 3}}));
  EXPECT_EQ(table->getWatcherCount(), 0);
  EXPECT_EQ(table->getChairOf(2), 3);
}

TEST_F(TableE2E, ASenderWithoutAChairNeverReachesTheLogic) {
  auto a = login(1001);
  auto c = login(1003);
  auto d = login(1004);
  a->Send("Frame_Sit", R"({"TableId":1,"ChairId":0})");
  a->Drain();
  c->Send("Frame_WatchTable", R"({"TableId":1,"ChairId":0})");
  ASSERT_TRUE(logic->WaitCall("OnUserEnterTable(2,0)"));
  // Clears the calls made while joining, so that the last check sees only what the three messages
  // caused.
  transport.ClearCalls();

  c->Send("CMD_TABLECHAT", R"({"UserId":1003,"Text":"3/"})");  // a watcher
  d->Send("CMD_ACTION", "{}");                                   // at no table
  a->Send("CMD_ACTION", R"({"Card":5})");
  ASSERT_TRUE(logic->WaitCall(R"(OnGameMessage(1,CMD_ACTION,{"Card":5}))"));
  // The three clients' messages come over three connections: nothing orders
  // the others behind the player's. Once both are refused, the logic has
  // still had only his.
  EXPECT_TRUE(testsupport::Eventually([&] { return logs.Has("ThreadsafeTable.onTableMessage not a player 2"); }));
  EXPECT_TRUE(testsupport::Eventually([&] { return logs.Has("ThreadsafeTable.onTableMessage not a player 3"); }));
  settle();
  EXPECT_EQ(logic->CallsStarting("OnGameMessage").size(), 1u);
  // The refused chat caused no task call either, so a watcher's chat counts for nothing.
  EXPECT_TRUE(transport.CallsTo("task").empty());
}

// Runs two matches and checks who was counted. The interaction hangs on the logic relaying the
// chat, not on the chat's arrival, and each player counts at most once per match.
TEST_F(TableE2E, AChatWithThreeSlashCountsTheInteractionOncePerMatchWhenTheLogicRelaysIt) {
  // The logic relays a chat it accepts and drops the others.
  logic->onMessage = [this](std::int32_t, const std::string& msg, const std::string& data) {
    if (msg == "CMD_TABLECHAT" && data.find("dropped") == std::string::npos) table->SendGameData(-1, msg, data);
    return true;
  };
  auto a = login(1001);
  auto b = login(1002);
  a->Send("Frame_Sit", R"({"TableId":1,"ChairId":0})");
  b->Send("Frame_Sit", R"({"TableId":1,"ChairId":1})");
  ASSERT_TRUE(logic->WaitCall("OnUserEnterTable(2,1)"));
  transport.ClearCalls();
  // Gathers the user of each task call. They are sorted because the calls come from tasks with no
  // fixed order between two players.
  auto interactions = [&] {
    std::vector<std::int64_t> users;
    for (const auto& c : transport.CallsTo("task")) {
      auto req = devplatform::services::PayloadJson(c.payload);
      EXPECT_EQ(req["Action"], 14);
      EXPECT_EQ(req["Progress"], 1);
      users.push_back(req["UserId"].get<std::int64_t>());
    }
    std::sort(users.begin(), users.end());
    return users;
  };
  auto onWorker = [&](const char* name, const std::function<void()>& fn) {
    ASSERT_TRUE(table->RunSync(name, [&] {
      fn();
      return true;
    }));
  };

  onWorker("start", [&] { table->StartGame(); });
  // In this match the first chat is not relayed and does not count, the second counts 1001, the
  // third comes from a player already counted, and the one from 1002 has the wrong prefix. One
  // call for 1001 remains.
  a->Send("CMD_TABLECHAT", "3/1/1001/1002 dropped");
  a->Send("CMD_TABLECHAT", "3/1/1001/1002");
  a->Send("CMD_TABLECHAT", "3/6/1001/1002");
  b->Send("CMD_TABLECHAT", "1/7/1002");  // no "3/": no interaction
  // Each client's chats arrive in order over his own connection, so waiting for the last one of
  // each covers those before it.
  ASSERT_TRUE(logic->WaitCall("OnGameMessage(2,CMD_TABLECHAT,1/7/1002)"));
  ASSERT_TRUE(logic->WaitCall("OnGameMessage(1,CMD_TABLECHAT,3/6/1001/1002)"));
  ASSERT_TRUE(logic->Wait([&] { return interactions() == std::vector<std::int64_t>{1001}; }));

  // The next match counts each player once again.
  onWorker("end", [&] { table->EndGame(); });
  onWorker("start", [&] { table->StartGame(); });
  b->Send("CMD_TABLECHAT", "3/7/1002/1001");
  a->Send("CMD_TABLECHAT", "3/1/1001/1002");
  a->Send("CMD_TABLECHAT", "3/1/1001/1002");
  // Waits for the third call with this text: one came in the first match and two in this one. The
  // chat marked as dropped has a different text and is not among them.
  ASSERT_TRUE(logic->WaitCall("OnGameMessage(1,CMD_TABLECHAT,3/1/1001/1002)", 3));
  ASSERT_TRUE(logic->WaitCall("OnGameMessage(2,CMD_TABLECHAT,3/7/1002/1001)"));
  // Every task the table started has run once it stopped.
  table->Destroy();
  ASSERT_TRUE(table->Join());
  // 1001 counts once in each match and 1002 only in the second. The repeated chat of the second
  // match adds nothing.
  EXPECT_EQ(interactions(), (std::vector<std::int64_t>{1001, 1001, 1002}));
}

TEST_F(TableE2E, AWatcherIsAskedForTheSceneAsNoPlayerWhileTheDealRuns) {
  auto a = login(1001);
  auto b = login(1002);
  auto c = login(1003);
  a->Send("Frame_Sit", R"({"TableId":1,"ChairId":0})");
  b->Send("Frame_Sit", R"({"TableId":1,"ChairId":1})");
  a->Send("Frame_Ready", "");
  b->Send("Frame_Ready", "");
  c->Send("Frame_WatchTable", R"({"TableId":1,"ChairId":0})");
  ASSERT_TRUE(logic->WaitCall("OnUserReady(2,1)"));
  ASSERT_TRUE(logic->WaitCall("OnUserEnterTable(3,0)"));
  // Empties all three queues before the start, so the scenes read below belong to the deal.
  a->Drain();
  b->Drain();
  c->Drain();
  logic->scene = [](int chair, bool isPlayer) {
    return isPlayer ? "hand of " + std::to_string(chair) : std::string("every hand hidden");
  };
  ASSERT_TRUE(table->RunSync("start", [&] {
    table->StartGame();
    return true;
  }));
  // Draining consumes the queue, so each call returns only the scenes that came since the previous
  // one for that player.
  auto scenes = [](Player& p) {
    std::vector<std::string> out;
    for (const auto& m : p.Drain()) {
      if (m.Msg == "Table_GameScene") out.push_back(m.Data);
    }
    return out;
  };
  EXPECT_EQ(scenes(*a), (std::vector<std::string>{"hand of 0"}));
  EXPECT_EQ(scenes(*b), (std::vector<std::string>{"hand of 1"}));
  // He watches chair 0 but does not receive the hand of chair 0: the table asks for the same chair
  // with the player flag off.
  EXPECT_EQ(scenes(*c), (std::vector<std::string>{"every hand hidden"}));
  EXPECT_EQ(gate::GetUserInfo(1)->GetUserStatus(), user::UserStatus_Play);

  // A watcher arriving during the deal, and the logic's announcement.
  auto d = login(1004);
  d->Send("Frame_WatchTable", R"({"TableId":1,"ChairId":1})");
  ASSERT_TRUE(logic->WaitCall("OnUserEnterTable(4,1)"));
  settle();
  EXPECT_EQ(scenes(*d), (std::vector<std::string>{"every hand hidden"}));
  // The logic announces a change of chair 1 only. The player there and the watcher of that chair
  // are both served, each with his own version.
  ASSERT_TRUE(table->RunSync("notify", [&] {
    table->NotifySceneChanged(1);
    return true;
  }));
  EXPECT_EQ(scenes(*d), (std::vector<std::string>{"every hand hidden"}));
  EXPECT_EQ(scenes(*b), (std::vector<std::string>{"hand of 1"}));
  EXPECT_EQ(logic->Count("OnGetChairScene(0,false)"), 1);  // watcher c at the start
  // One question for the arrival during the deal and one for the announcement. The start came
  // before he was there.
  EXPECT_EQ(logic->Count("OnGetChairScene(1,false)"), 2);  // watcher d: arrival and announcement
}

TEST_F(TableE2E, AReturningPlayerGetsHisChairBackUnderHisNewConnection) {
  auto a = login(1001);
  auto b = login(1002);
  a->Send("Frame_Sit", R"({"TableId":1,"ChairId":0})");
  b->Send("Frame_Sit", R"({"TableId":1,"ChairId":1})");
  a->Send("Frame_Ready", "");
  b->Send("Frame_Ready", "");
  ASSERT_TRUE(logic->WaitCall("OnUserReady(2,1)"));
  ASSERT_TRUE(table->RunSync("start", [&] {
    table->StartGame();
    return true;
  }));
  // Two entries, whichever sat first: if b did, a's entry reaches him from
  // a task of the table and may come after anything else.
  EXPECT_EQ(awaitEnters(*b, 2).size(), 2u);
  // Destroying the client closes its connection without a stand-up request, so the table treats
  // him as offline and not as gone.
  a.reset();  // the connection ends during the game
  ASSERT_TRUE(logic->WaitCall("OnUserOffline(0)"));
  EXPECT_EQ(table->getChairOf(1), 0);  // the chair is kept under the old index

  auto back = std::make_unique<Player>(port);
  passwordLogin(*back, 1001);
  // Waits for the logic to hear of the return before draining, so the entries and the scene belong
  // to a finished return.
  ASSERT_TRUE(logic->WaitCall("OnUserReplay(0)")) << logs.Messages();
  auto got = back->Drain();
  // His own entry (playing again), then the other seated player.
  EXPECT_EQ(enters(got), (std::vector<Enter>{{1001, 4, 1, 0}, {1002, 4, 1, 1}}));
  EXPECT_EQ(named(got, "Table_GameScene").size(), 1u);
  settle();
  EXPECT_TRUE(enters(b->Drain()).empty());  // nobody else hears of his entry
  // Slot 0 is chair 0. It must now hold the index of the new connection, and the checks below tie
  // that index to the same user.
  const std::int32_t newIndex = table->getUsers()[0];
  EXPECT_NE(newIndex, 1);
  EXPECT_EQ(gate::GetUserInfo(newIndex)->GetUserId(), 1001);
  EXPECT_EQ(gate::GetUserInfo(newIndex)->GetUserStatus(), user::UserStatus_Play);
}

TEST_F(TableE2E, BadSeatRequestsChangeNothing) {
  auto a = login(1001);
  auto b = login(1002);
  a->Send("Frame_Sit", R"({"TableId":1,"ChairId":0})");
  a->Drain();
  b->Send("Frame_Sit", R"({"TableId":1,"ChairId":0})");  // taken
  b->Send("Frame_Sit", R"({"TableId":1,"ChairId":9})");  // no such chair
  // Negative chairs other than -1 are tested here because -1 has a meaning of its own: it asks for
  // a free chair.
  b->Send("Frame_Sit", R"({"TableId":1,"ChairId":-7})");
  EXPECT_TRUE(enters(b->Drain()).empty());
  a->Send("Frame_Sit", R"({"TableId":1,"ChairId":3})");   // already seated here
  a->Send("Frame_Ready", "");
  a->Send("Frame_Ready", "");                             // already ready
  b->Send("Frame_Standup", "");                           // at no table
  a->Drain();  // every message above was handed to the table
  b->Drain();
  settle();
  EXPECT_TRUE(logs.Has("ThreadsafeTable.AddUser chair[0] taken[1]"));
  EXPECT_TRUE(logs.Has("ThreadsafeTable.AddUser invalid chairId 9"));
  EXPECT_TRUE(logs.Has("ThreadsafeTable.AddUser invalid chairId -7"));
  EXPECT_TRUE(logs.Has("ThreadsafeTable.AddUser already in table 1 chair[0] prefered ChairId[3]"));
  // The first ready request moved him to status 3, and only a sitting user may become ready, so
  // the second is refused.
  EXPECT_TRUE(logs.Has("ThreadsafeTable.SetUserReady 1 user status[3] not sit"));
  EXPECT_TRUE(logs.Has("ThreadsafeTable.RemoveUser invalid userIndex 2"));
  EXPECT_EQ(table->getUsers(), (std::vector<std::int32_t>{1, -1, -1, -1}));
  // The repeated request did not reach the logic a second time.
  EXPECT_EQ(logic->Count("OnUserReady(1,0)"), 1);
  EXPECT_EQ(gate::GetUserInfo(2)->GetUserStatus(), user::UserStatus_Free);
}

TEST_F(TableE2E, TheLastPlayerLeavingAnEmptyTableRemovesIt) {
  auto a = login(1001);
  a->Send("Frame_Sit", R"({"TableId":1,"ChairId":0})");
  a->Drain();
  a->Send("Frame_Standup", "");
  a->Drain();
  // The removal runs after the stand-up was answered, so it is awaited. The exact list also shows
  // that it was asked for only once.
  ASSERT_TRUE(host->Wait([&] { return host->Removed() == std::vector<int>{1}; }));
  ASSERT_TRUE(logic->WaitCall("Destroy"));
  // A stopped table answers a late join with false instead of waiting for a worker that no longer
  // takes work.
  EXPECT_FALSE(table->AddTableUser_sync(1, 0, false, false));
  EXPECT_TRUE(logs.Has("sendMessageToMainThread tableId[1] [AddUser] stopped"));
}

}  // namespace
}  // namespace baloot::insecureframe::frame::test
