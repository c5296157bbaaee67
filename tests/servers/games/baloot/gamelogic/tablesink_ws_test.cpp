// A whole match of the Baloot table logic on a real table worker behind the
// real gate: four WebSocket players log in, sit, get ready, bid and play
// card by card; the stakes and the settlement land in the database
// stand-in, tax included. Further tests take a match to its card play and
// check what the players meet there: table chat and its interaction task, a
// card not held; and what a player's text does to the log. The table's
// pauses between steps run at a tenth of their length; a player's own turn
// keeps its full time, so the timers never play for the test's players.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <sstream>
#include <thread>

#include "logcapture.h"
#include "table_e2e.h"
#include "wait.h"
#include "servers/games/baloot/config/rooms.h"
#include "servers/games/baloot/gamelogic/cardcommon.h"
#include "servers/games/baloot/gamelogic/tablesink.h"

namespace baloot::gamelogic {
namespace {

namespace fr = insecureframe::frame;
using fr::test::TableGateSink;
using insecureframe::gate::test::Player;

// The platform services of the stand-ins; tasks on the fixture's pool; no
// frame to tell of online counts or to ask for robots.
class StandInServices : public TableServices {
 public:
  explicit StandInServices(utils::Pool* tasks) : tasks_(tasks) {}
  void UpdateRoomOnline(const std::string&, int) override {}
  void GetOneRobotEnterTable(int, std::int64_t, std::int64_t) override {}
  void RunTask(std::function<void()> work) override { tasks_->Post(std::move(work)); }
  std::function<void(std::function<void()>)> ReserveTask() override {
    return [tasks = tasks_](std::function<void()> work) { tasks->Post(std::move(work)); };
  }
  // A task service that hangs while `hangTasks` is set.
  void DoTaskAction(std::int64_t userId, std::int64_t action, std::int64_t progress) override {
    if (testsupport::Door* d = hangTasks.load()) d->Wait();
    TableServices::DoTaskAction(userId, action, progress);
  }
  std::atomic<testsupport::Door*> hangTasks{nullptr};

 private:
  utils::Pool* tasks_;
};

class MatchOverWebSocket : public insecureframe::gate::test::GateTest {
 protected:
  // A player's turn (the room's phase times); the logic's fixed pauses are
  // all shorter.
  static constexpr int kTurnMs = 20000;
  void SetUp() override {
    GateTest::SetUp();
    tables.emplace("tables", 8);
    sink = tsink;
    tsink->host = host;
    host->users = [](std::int32_t i) { return insecureframe::gate::GetUserInfo(i); };
    host->onRemoveTable = [this](int) { table->Destroy(); };
    fr::TableEnv env;
    env.tables = &*tables;
    env.tasks = &*tasks;
    env.net = &net;
    // On a busy machine the worker can spend seconds on the database's
    // money writes; the test's own looks at the table wait for it rather
    // than be dropped at the usual hand-over limit.
    env.handOverLimit = std::chrono::minutes(1);
    env.timerLength = [](int ms) { return ms >= kTurnMs ? ms : ms / 10; };
    table = fr::newThreadSafeTable(1, 0, host, env);
    config::RoomInfo room;
    room.RoomID = 2;
    room.RoomName = "BalootTest";
    room.BaseScore = 100;
    room.TaxRate = 10;
    room.ScoreToWin = -1;
    room.MaxSurrenderCount = 1;
    room.SecBuy = room.SecChooseTrump = room.SecPlay = room.SecCloseOpen = room.SecDouble = kTurnMs / 1000;
    TableSinkEnv senv;
    services = std::make_shared<StandInServices>(&*tasks);
    senv.services = services;
    logic = std::make_shared<tablesink>(table.get(), room.RoomName, room, senv);
    ASSERT_TRUE(table->setTableSink(logic));
    tsink->table = table;
    start();
  }
  void TearDown() override {
    // A task the test held must end before the table's stop waits for it.
    hanging.Open();
    insecureframe::gate::Stop();
    table->Destroy();
    EXPECT_TRUE(table->Join());
    // A timer that fired just now posts to the table's pool from a network
    // thread: those threads end before the pool does.
    net.Stop();
    tables.reset();
    table.reset();
    GateTest::TearDown();
  }

  struct Turn {
    std::int64_t phase = 0, whoseTurn = -1, index = 0, buyChair = -1;
    bool canSun = false;
    std::int64_t card = NO_CARD;  // a card the rules allow the chair to play
    Cards hand;                   // the hand of the chair whose turn it is
  };
  // The scene as the worker sees it.
  Turn look() {
    Turn t;
    EXPECT_TRUE(table->RunSync("look", [&] {
      const GameScene& s = logic->gameScene;
      t.phase = s.Phase;
      t.whoseTurn = s.WhoseTurn;
      t.index = s.Index;
      t.buyChair = s.BuyChair;
      if (s.WhoseTurn < 0 || s.WhoseTurn > 3) return true;
      const PlayerInfo& p = s.Players[static_cast<std::size_t>(s.WhoseTurn)];
      t.hand = p.HandCards;
      t.canSun = std::find(p.CanAction.begin(), p.CanAction.end(), Action_Buy_Sun) != p.CanAction.end();
      if (!p.BigCards.empty()) {
        t.card = p.BigCards.front();
      } else {
        for (auto c : p.HandCards) {
          if (canOutCard(c, s.RoundType, p.HandCards)) {
            t.card = c;
            break;
          }
        }
      }
      return true;
    }));
    return t;
  }
  std::int64_t gold(std::int64_t userId) {
    return std::stoll(query("SELECT gold FROM accounts WHERE user_id=" + std::to_string(userId)));
  }

  // Four players log in and sit on chairs 0 to 3 (user ids 1001 to 1004).
  std::vector<std::unique_ptr<Player>> seatFour() {
    std::vector<std::unique_ptr<Player>> players;
    for (int c = 0; c < 4; ++c) {
      auto p = std::make_unique<Player>(port);
      EXPECT_TRUE(p->connected());
      passwordLogin(*p, 1001 + c);
      p->Drain();
      p->Send("Frame_Sit", "{\"TableId\":1,\"ChairId\":" + std::to_string(c) + "}");
      p->Drain();
      players.push_back(std::move(p));
    }
    return players;
  }
  // Plays for the players until `done` holds: the first bidder bids Sun,
  // every player plays a card the rules allow as soon as it is his turn;
  // everything else is the table's timers. False when 90 s passed first.
  bool playUntil(std::vector<std::unique_ptr<Player>>& players, const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    std::int64_t lastSent = -1;
    while (std::chrono::steady_clock::now() < deadline) {
      for (auto& p : players) p->Drain();
      if (done()) return true;
      const Turn t = look();
      if (t.whoseTurn >= 0 && t.whoseTurn < 4 && t.index != lastSent) {
        auto& p = *players[static_cast<std::size_t>(t.whoseTurn)];
        if (t.phase == Phase_FirstBuy && t.buyChair == -1 && t.canSun) {
          p.Send("CMD_ACTION", R"({"Action":0,"Param":2})");
          lastSent = t.index;
        } else if (t.phase == Phase_Play && t.card != NO_CARD) {
          p.Send("CMD_ACTION", R"({"Action":5,"Param":)" + std::to_string(t.card) + "}");
          lastSent = t.index;
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }
  // The first deal of a match reaches its card play (a Sun contract).
  bool reachPlay(std::vector<std::unique_ptr<Player>>& players) {
    for (auto& p : players) p->Send("Frame_Ready", "");
    return playUntil(players, [&] { return look().phase == Phase_Play; });
  }
  // `p` hears "CMD_TABLECHAT" with `text` relayed by the table.
  static bool hears(Player& p, const std::string& text) {
    for (;;) {
      auto m = p.Until("CMD_TABLECHAT");
      if (!m) return false;
      if (m->Data == text) return true;
    }
  }
  // The users counted for the table-chat interaction task so far.
  std::vector<std::int64_t> interactions() {
    std::vector<std::int64_t> users;
    for (const auto& c : transport.CallsTo("task")) {
      auto req = devplatform::services::PayloadJson(c.payload);
      if (req["Action"] == 14) users.push_back(req["UserId"].get<std::int64_t>());
    }
    std::sort(users.begin(), users.end());
    return users;
  }

  std::optional<utils::Pool> tables;
  std::shared_ptr<fr::test::FakeGameSink> game = std::make_shared<fr::test::FakeGameSink>();
  std::shared_ptr<fr::test::FakeTableHost> host = std::make_shared<fr::test::FakeTableHost>(game);
  std::shared_ptr<TableGateSink> tsink = std::make_shared<TableGateSink>();
  std::shared_ptr<fr::ThreadsafeTable> table;
  std::shared_ptr<tablesink> logic;
  std::shared_ptr<StandInServices> services;
  // Where the stand-in's task calls hang while the test holds them.
  testsupport::Door hanging;
};

// The platform calls nobody waits for run off the table's worker: while the
// task service hangs at the deal's end, a player's message still reaches
// the table, and the match is settled.
TEST_F(MatchOverWebSocket, APlayersMessageReachesTheTableWhileAPlatformCallHangs) {
  testsupport::LogCapture logs;
  services->hangTasks = &hanging;
  auto players = seatFour();
  for (auto& p : players) p->Send("Frame_Ready", "");
  // The Sun contract's deal-end task action is the first to hang.
  ASSERT_TRUE(playUntil(players, [&] { return hanging.Arrived(std::chrono::milliseconds(0)); }));
  players[0]->Send("CMD_PROBE", "still there");
  EXPECT_TRUE(testsupport::Eventually([&] { return logs.Has("tablesink.OnGameMessage CMD_PROBE still there"); },
                                      std::chrono::seconds(5)));
  EXPECT_TRUE(playUntil(players, [&] { return query("SELECT count(*) FROM money_log WHERE type=3701") == "4"; }));
  hanging.Open();
  services->hangTasks = nullptr;
}

TEST_F(MatchOverWebSocket, FourPlayersPlayAOneDealMatchAndTheMoneyIsRightToTheUnit) {
  auto players = seatFour();
  std::vector<std::int64_t> before;
  for (int c = 0; c < 4; ++c) before.push_back(gold(1001 + c));
  for (auto& p : players) p->Send("Frame_Ready", "");
  const bool over =
      playUntil(players, [&] { return query("SELECT count(*) FROM money_log WHERE type=3701") == "4"; });
  ASSERT_TRUE(over) << "the match did not end in time";

  // Stakes taken, then the settlement: two winners share the pot of 400,
  // each taxed 10% of his gain of 100.
  EXPECT_EQ(query("SELECT count(*) FROM money_log WHERE type=3700 AND amount=-100"), "4");
  int winners = 0;
  std::int64_t taxes = 0, sum = 0;
  for (int c = 0; c < 4; ++c) {
    const std::int64_t uid = 1001 + c;
    const std::string where = " FROM money_log WHERE type=3701 AND user_id=" + std::to_string(uid);
    const std::int64_t paid = std::stoll(query("SELECT amount" + where));
    const std::int64_t tax = std::stoll(query("SELECT tax" + where));
    if (paid > 0) {
      ++winners;
      EXPECT_EQ(paid, 190);
      EXPECT_EQ(tax, 10);
    } else {
      EXPECT_EQ(paid, 0);
      EXPECT_EQ(tax, 0);
    }
    EXPECT_EQ(gold(uid), before[static_cast<std::size_t>(c)] - 100 + paid) << uid;
    taxes += tax;
    sum += gold(uid) - before[static_cast<std::size_t>(c)];
  }
  EXPECT_EQ(winners, 2);
  EXPECT_EQ(sum + taxes, 0);
  ASSERT_TRUE(host->Wait([&] { return query("SELECT count(*) FROM bet_records") == "4"; }));
  EXPECT_EQ(query("SELECT count(*) FROM bet_records WHERE bet_amount=100"), "4");
  // The table ends the game after the settlement's rows have landed, on
  // its worker: wait for it rather than assume it came first.
  EXPECT_TRUE(host->Wait([&] { return table->getTableStatus() == fr::TableStatus_Free; }));
}

TEST_F(MatchOverWebSocket, AThreeSlashChatCountsTheInteractionOnceAMatchAndOnlyWhenRelayed) {
  auto players = seatFour();
  ASSERT_TRUE(reachPlay(players));
  Player& p0 = *players[0];
  Player& p1 = *players[1];
  Player& p2 = *players[2];
  p0.Send("CMD_TABLECHAT", "3/1/1001/1002");
  p0.Send("CMD_TABLECHAT", "3/6/1001/1002");                           // his second: counts nothing
  p1.Send("CMD_TABLECHAT", "3/1/1001/1003");                           // not his own sender id
  p1.Send("CMD_TABLECHAT", "3/1/1002/1003/" + std::string(600, '9'));  // too long
  p1.Send("CMD_TABLECHAT", "1/7/1002");                                // no "3/"
  p2.Send("CMD_TABLECHAT", "3/7/1003/1001");
  // Each sender's chats are handled in order: his last one relayed means
  // the table has handled all of his.
  ASSERT_TRUE(hears(p2, "3/6/1001/1002"));
  ASSERT_TRUE(hears(p0, "1/7/1002"));
  ASSERT_TRUE(hears(p1, "3/7/1003/1001"));
  // Every task the table started has run once it stopped.
  table->Destroy();
  ASSERT_TRUE(table->Join());
  EXPECT_EQ(interactions(), (std::vector<std::int64_t>{1001, 1003}));
}

TEST_F(MatchOverWebSocket, ACardNotHeldIsRefusedByTheFollowSuitRule) {
  auto players = seatFour();
  ASSERT_TRUE(reachPlay(players));
  const Turn t = look();
  ASSERT_EQ(t.phase, Phase_Play);
  std::int64_t notHeld = 0;
  while (std::find(t.hand.begin(), t.hand.end(), notHeld) != t.hand.end()) ++notHeld;
  Player& p = *players[static_cast<std::size_t>(t.whoseTurn)];
  p.Drain();
  for (auto [card, reason] : std::vector<std::pair<std::int64_t, std::string>>{{notHeld, "Wrong Card Type"},
                                                                                {32, "Card Not Exist"}}) {
    SCOPED_TRACE(card);
    p.Send("CMD_ACTION", R"({"Action":5,"Param":)" + std::to_string(card) + "}");
    auto failed = p.Until("CMD_ACTION_FAILED");
    ASSERT_TRUE(failed);
    auto j = nlohmann::json::parse(failed->Data);
    EXPECT_EQ(j["Param"], card);
    EXPECT_EQ(j["ErrMsg"], reason);
  }
  EXPECT_EQ(look().hand, t.hand);
}

TEST_F(MatchOverWebSocket, AClientCannotStartALogLine) {
  testsupport::LogCapture logs;
  Player p(port);
  ASSERT_TRUE(p.connected());
  passwordLogin(p, 1001);
  p.Send("Frame_Sit", R"({"TableId":1,"ChairId":0})");
  p.Drain();
  const std::string forged = "12-17 00:00:00[F]FORGED";
  p.Send("CMD_FORGE", forged);
  ASSERT_TRUE(testsupport::Eventually([&] { return logs.Has("tablesink.OnGameMessage CMD_FORGE"); }));
  EXPECT_TRUE(logs.Has("[1] tablesink.OnGameMessage CMD_FORGE " + forged));
  std::istringstream lines(logs.Text());
  for (std::string line; std::getline(lines, line);) {
    EXPECT_NE(line.rfind(forged, 0), 0u) << "a line begins with the client's text";
  }
}

}  // namespace
}  // namespace baloot::gamelogic
