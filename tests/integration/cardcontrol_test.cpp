// Card control over the network: a table sink whose water-pool and
// card-library calls go through the real client pool to the platform
// stand-ins. A scripted deck reaches the controlled chair; a deck that is
// not one, a missing deck, a reply that is not a reply and a reply that
// comes after the call's deadline all give the plain shuffle, a log line,
// and a deal that goes on.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <set>
#include <thread>

#include "fake_table.h"
#include "logcapture.h"
#include "platform_fixture.h"
#include "servers/games/baloot/config/rooms.h"
#include "servers/games/baloot/gamelogic/tablesink.h"
#include "servers/micros/common/settings.h"
#include "servers/micros/transport_hook.h"

namespace baloot {
namespace {

namespace mc = micros::common;
using namespace gamelogic;

enum class Reply { Normal, Garbage, Slow };
std::atomic<Reply> deckReply{Reply::Normal};
std::atomic<Reply> poolReply{Reply::Normal};
std::atomic<int> slowRunning{0};  // slow answers still asleep in the stand-in's host
constexpr double kDeadlineSec = 0.4;

// Platform calls as in production, but tasks run at once and the frame's
// calls (not in this test) do nothing.
class NetServices : public TableServices {
 public:
  void UpdateRoomOnline(const std::string&, int) override {}
  void GetOneRobotEnterTable(int, std::int64_t, std::int64_t) override {}
  void RunTask(std::function<void()> work) override { work(); }
  std::function<void(std::function<void()>)> ReserveTask() override {
    return [](std::function<void()> work) { work(); };
  }
};

class CardControlOverTheNetwork : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    platform = new testsupport::Platform;
    platform->wrap = [](const std::string& name, devplatform::services::Methods& methods) {
      if (name == "waterpool") {
        auto real = methods["GetUserPoolType"];
        methods["GetUserPoolType"] = [real](const std::string& payload, std::string* reply, const std::string& peer) {
          if (poolReply.load() != Reply::Garbage) return real(payload, reply, peer);
          if (reply) *reply = std::string("\xc1", 1);
          return std::string();
        };
        return;
      }
      if (name != "cardlibrary") return;
      auto real = methods["GetControlCards"];
      methods["GetControlCards"] = [real](const std::string& payload, std::string* reply, const std::string& peer) {
        switch (deckReply.load()) {
          case Reply::Garbage:
            if (reply) *reply = std::string("\xc1\xc1\xc1", 3);  // no MessagePack value starts with 0xc1
            return std::string();
          case Reply::Slow: {
            ++slowRunning;
            std::this_thread::sleep_for(std::chrono::duration<double>(kDeadlineSec * 2));
            std::string err = real(payload, reply, peer);
            --slowRunning;
            return err;
          }
          default: return real(payload, reply, peer);
        }
      };
    };
    std::string err;
    ASSERT_TRUE(platform->Start(err)) << err;
    mc::SetRegistryAddress(platform->consul.address());
    mc::SetFallbackPort(testsupport::FreePort());
    mc::SetRpcCallTimeoutSec(kDeadlineSec);
  }
  static void TearDownTestSuite() {
    // The stand-ins must outlive an answer that is still being given.
    for (int i = 0; i < 500 && slowRunning.load() > 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    platform->host->Stop();
    delete platform;
    platform = nullptr;
  }

  // One human (user 1000, chair 0) and three robots in a card-control room,
  // started up to the first deal.
  void StartMatch() {
    config::RoomInfo room;
    room.RoomID = 3;
    room.RoomName = "control";
    room.BaseScore = 100;
    room.TaxRate = 10;
    room.ScoreToWin = 152;
    room.MaxSurrenderCount = 1;
    room.IsOpenCardLibrary = true;
    room.IsDoublingMode = true;
    TableSinkEnv env;
    env.services = std::make_shared<NetServices>();
    env.random = &rnd;
    env.cardLibrary = &library;
    env.now = [this] { return std::chrono::steady_clock::time_point(std::chrono::milliseconds(table.now)); };
    sink = std::make_unique<tablesink>(&table, room.RoomName, room, env);
    table.sink = sink.get();
    for (int c = 0; c < 4; ++c) table.SitDown(c, 100 + c, 1000 + c, 100000, c != 0);
    for (int c = 0; c < 4; ++c) table.SetUserReadyStatus(100 + c, true);
    table.RunPosts();
    for (int i = 0; i < 50 && sink->gameScene.Phase != Phase_Start; ++i) table.FireNext();
  }

  static testsupport::Platform* platform;
  testsupport::FakeTable table;
  SeededRandom rnd{5};
  PlatformCardLibrary library;
  std::unique_ptr<tablesink> sink;
};

testsupport::Platform* CardControlOverTheNetwork::platform = nullptr;

std::vector<std::int64_t> reversedDeck() {
  std::vector<std::int64_t> deck(32);
  for (int i = 0; i < 32; ++i) deck[static_cast<std::size_t>(i)] = 31 - i;
  return deck;
}

TEST_F(CardControlOverTheNetwork, TheScriptedDeckReachesTheControlledChair) {
  auto& pool = platform->standIns.waterpool;
  pool.SetPoolType(1000, 2, 0);
  pool.SetPoolValue(1000, -5000);
  platform->standIns.cardlibrary.SetDeck(reversedDeck());
  deckReply = Reply::Normal;
  StartMatch();
  ASSERT_EQ(sink->gameScene.Phase, Phase_Start);
  const PlayerInfo& me = sink->player(0);
  EXPECT_TRUE(me.isControl);
  EXPECT_EQ(me.controlType, 2);
  EXPECT_EQ(me.controlDoubling, 25);
  Cards first{31, 30, 29, 28, 27};  // the deck's first five
  sortBySortValue(first, CardType_Invalid);
  EXPECT_EQ(me.HandCards, first);
  EXPECT_EQ(sink->gameScene.PublicCard, 11);
}

TEST_F(CardControlOverTheNetwork, EveryBadAnswerGivesThePlainShuffleALogLineAndTheDealGoesOn) {
  auto& pool = platform->standIns.waterpool;
  pool.SetPoolType(1000, 2, 0);
  pool.SetPoolValue(1000, -5000);
  std::vector<std::int64_t> withForty = reversedDeck();
  withForty[3] = 40;
  struct Case {
    const char* name;
    std::optional<std::vector<std::int64_t>> deck;
    Reply reply;
    const char* line;
  };
  // The slow one last: the stand-in's host is still busy with it afterwards.
  for (const Case& k : {Case{"card 40", withForty, Reply::Normal, "control cards are not a deck"},
                        Case{"no deck", std::nullopt, Reply::Normal, "no control cards for chair 0"},
                        Case{"not a reply", reversedDeck(), Reply::Garbage, "cardlibrary failed to call"},
                        Case{"after the deadline", reversedDeck(), Reply::Slow, "cardlibrary failed to call"}}) {
    SCOPED_TRACE(k.name);
    if (k.deck) {
      platform->standIns.cardlibrary.SetDeck(*k.deck);
    } else {
      platform->standIns.cardlibrary.ClearDeck();
    }
    deckReply = k.reply;
    testsupport::LogCapture logs;
    table = testsupport::FakeTable{};
    StartMatch();
    ASSERT_EQ(sink->gameScene.Phase, Phase_Start);
    EXPECT_TRUE(logs.Has(k.line)) << logs.Messages();
    std::set<std::int64_t> dealt;
    for (int c = 0; c < 4; ++c)
      for (auto card : sink->player(c).HandCards) dealt.insert(card);
    dealt.insert(sink->gameScene.PublicCard);
    EXPECT_EQ(dealt.size(), 21u);
    EXPECT_LT(*dealt.rbegin(), 32);
    for (int i = 0; i < 20 && sink->gameScene.Phase == Phase_Start; ++i) table.FireNext();
    EXPECT_EQ(sink->gameScene.Phase, Phase_FirstBuy);
  }
  deckReply = Reply::Normal;
}

TEST_F(CardControlOverTheNetwork, AWaterPoolReplyThatIsNotOneMarksNoControl) {
  platform->standIns.waterpool.SetPoolType(1000, 2, 0);
  platform->standIns.waterpool.SetPoolValue(1000, -5000);
  platform->standIns.cardlibrary.SetDeck(reversedDeck());
  poolReply = Reply::Garbage;
  testsupport::LogCapture logs;
  StartMatch();
  poolReply = Reply::Normal;
  ASSERT_EQ(sink->gameScene.Phase, Phase_Start);
  EXPECT_FALSE(sink->player(0).isControl);
  EXPECT_TRUE(logs.Has("GetUserPoolType failed to call")) << logs.Messages();
}

}  // namespace
}  // namespace baloot
