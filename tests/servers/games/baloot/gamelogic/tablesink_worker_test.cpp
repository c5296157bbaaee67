// The table logic on a real table worker behind a stand-in gate: what its
// whole-table scene sends carry when one of them finds a client gone and
// the removal that follows changes the scene from inside that send.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

#include <nlohmann/json.hpp>

#include "background_writes.h"
#include "frame_fakes.h"
#include "logcapture.h"
#include "quiet_services.h"
#include "scene_fixture.h"
#include "servers/games/baloot/config/rooms.h"
#include "servers/games/baloot/gamelogic/tablesink.h"
#include "servers/insecureframe/frame/table.h"
#include "tablesink_match_fixture.h"
#include "utils/netcontext.h"
#include "utils/pool.h"

namespace baloot::gamelogic {
namespace {

namespace fr = insecureframe::frame;

class LogicOnAWorker : public ::testing::Test {
 protected:
  void TearDown() override {
    if (table) {
      table->Destroy();
      EXPECT_TRUE(table->Join());
    }
    EXPECT_TRUE(writes.Wait());
  }
  ~LogicOnAWorker() override {
    // A timer that fired just now posts to the table's pool from a network
    // thread: those threads end before the pools do.
    net.Stop();
    table.reset();
    tables.Stop();
    tasks.Stop();
  }

  // Chair c: user index 10 + c, user id 1000 + c.
  static std::int32_t Index(int c) { return 10 + c; }

  // A public table with the Baloot logic and four seated players, behind a
  // gate of its own.
  void make() {
    gate = std::make_shared<testsupport::FakeTableGate>();
    host->users = [g = gate](std::int32_t i) { return g->GetUserInfo(i); };
    fr::TableEnv env;
    env.tables = &tables;
    env.tasks = &tasks;
    env.net = &net;
    env.gate = gate;
    // No timer of the logic runs out while a test looks.
    env.timerLength = [](int) { return 3'600'000; };
    table = fr::newThreadSafeTable(1, 0, host, env);
    const config::RoomInfo room = testing::testRoom();
    TableSinkEnv senv;
    senv.services = std::make_shared<testsupport::QuietServices>();
    logic = std::make_shared<tablesink>(table.get(), room.RoomName, room, senv);
    ASSERT_TRUE(table->setTableSink(logic));
    for (int c = 0; c < 4; ++c) {
      gate->Add(Index(c), 1000 + c);
      ASSERT_TRUE(table->AddTableUser_sync(Index(c), c, false, false));
    }
  }

  void onWorker(const std::function<void()>& fn) {
    ASSERT_TRUE(table->RunSync("op", [&] {
      fn();
      return true;
    }));
  }

  // The phases of the scenes chair c was sent, in order.
  std::vector<std::int64_t> scenePhases(int c) const {
    std::vector<std::int64_t> out;
    for (const auto& s : gate->SentTo(Index(c))) {
      if (s.msg == "Table_GameScene") out.push_back(nlohmann::json::parse(s.data)["Phase"].get<std::int64_t>());
    }
    return out;
  }

  testsupport::LogCapture logs;
  utils::NetContext net{2};
  utils::Pool tables{"tables", 4};
  utils::Pool tasks{"tasks", 4};
  testsupport::BackgroundWrites writes{tasks};
  std::shared_ptr<testsupport::FakeGameSink> game = std::make_shared<testsupport::FakeGameSink>();
  std::shared_ptr<testsupport::FakeTableHost> host = std::make_shared<testsupport::FakeTableHost>(game);
  std::shared_ptr<testsupport::FakeTableGate> gate;
  std::shared_ptr<fr::ThreadsafeTable> table;
  std::shared_ptr<tablesink> logic;
};

// A send of a whole-table scene in play reaches a player whose client is
// gone; with no offline time he is removed at once, on the worker, his
// flight ends the match and the logic announces the ended match from inside
// the first send. Nobody is left with the scene of the match in play.
TEST_F(LogicOnAWorker, ASceneSentFromInsideAnotherCarriesTheSceneAsItIsThen) {
  for (int gone = 0; gone < 4; ++gone) {
    SCOPED_TRACE(gone);
    make();
    onWorker([&] {
      GameScene& s = logic->gameScene;
      s = testsupport::MidDealScene();
      for (int c = 0; c < 4; ++c) {
        PlayerInfo& p = s.Players[static_cast<std::size_t>(c)];
        p.userID = 1000 + c;
        p.IsValid = true;
        p.bet = 100;
      }
    });
    // As the frame does for a player it holds no offline record for.
    gate->onExit = [this](std::int32_t userIndex) { table->RemoveUser(userIndex, false, false); };
    gate->LoseClient(Index(gone));
    gate->ClearSent();
    onWorker([&] { logic->notifySceneAll(); });

    const auto writes = gate->Writes();
    ASSERT_TRUE(std::any_of(writes.begin(), writes.end(), [&](const auto& w) {
      return w.userId == 1000 + gone && w.scoreType % 100 == ScoreType_Flee;  // the table adds the game's offset
    }));
    for (int c = 0; c < 4; ++c) {
      if (c == gone) continue;
      const auto phases = scenePhases(c);
      const auto ended = std::find(phases.begin(), phases.end(), Phase_End);
      EXPECT_NE(ended, phases.end()) << "chair " << c << " got " << ::testing::PrintToString(phases);
      EXPECT_EQ(std::find(ended, phases.end(), Phase_Play), phases.end())
          << "chair " << c << " got " << ::testing::PrintToString(phases);
    }
    table->Destroy();
    ASSERT_TRUE(table->Join());
  }
}

}  // namespace
}  // namespace baloot::gamelogic
