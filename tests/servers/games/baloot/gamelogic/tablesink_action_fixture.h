// A table sink on the stand-in table in the middle of a match, for the tests
// of the game actions: four seated humans with valid records, deals laid out
// from card text, "CMD_ACTION" bodies, the last answer a chair received, and
// a snapshot of the deal to show that a refused action changed nothing.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "simfixture.h"
#include "tablesink_match_fixture.h"

namespace baloot::gamelogic::testing {

// The match fixture's platform calls, with the badge actions kept too.
class RecordingServices : public FakeServices {
 public:
  struct Badge {
    std::int64_t userId, action, progress, score;
    bool operator==(const Badge&) const = default;
  };
  std::vector<Badge> badges;
  void DoBadgeAction(std::int64_t userId, std::int64_t action, std::int64_t progress, std::int64_t score) override {
    badges.push_back({userId, action, progress, score});
  }
};

// What a refused action must leave as it was.
struct DealSnapshot {
  std::string scene;
  std::size_t actions = 0;
  std::vector<std::pair<int, std::int64_t>> timers;
  bool operator==(const DealSnapshot&) const = default;
};

inline std::string cmdAction(std::int64_t action, std::int64_t param,
                             std::optional<std::vector<std::int64_t>> projects = std::nullopt,
                             std::optional<std::vector<std::int64_t>> correctCards = std::nullopt) {
  nlohmann::ordered_json j{{"Action", action}, {"Param", param}};
  if (projects) j["Projects"] = *projects;
  if (correctCards) j["CorrectCards"] = *correctCards;
  return j.dump();
}

inline std::string failedBody(std::int64_t action, std::int64_t param, const std::string& reason,
                              const std::string& projects = "null", const std::string& cards = "null") {
  return R"({"Action":)" + std::to_string(action) + R"(,"Param":)" + std::to_string(param) + R"(,"Projects":)" +
         projects + R"(,"CorrectCards":)" + cards + R"(,"ErrMsg":")" + reason + R"("})";
}

class ActionTest : public ::testing::Test {
 protected:
  static constexpr std::int32_t kIndex0 = 100;  // user index of chair c: 100 + c
  static constexpr std::int64_t kUser0 = 1000;  // user id of chair c: 1000 + c

  // Makes the sink with `room` as it stands and seats four humans who are
  // playing a match (stakes taken, records valid).
  void makeTable() {
    sink.reset();
    fake = std::make_unique<testsupport::FakeTable>();
    services = std::make_shared<RecordingServices>();
    TableSinkEnv env;
    env.services = services;
    env.random = &random;
    sink = std::make_unique<tablesink>(fake.get(), room.RoomName, room, env);
    fake->sink = sink.get();
    for (int c = 0; c < 4; ++c) {
      fake->Seat(c, kIndex0 + c, kUser0 + c, 100000, false, user::UserStatus_Play);
      PlayerInfo& p = seat(c);
      p.initData(kUser0 + c, 100000, 0);
      p.IsValid = true;
      p.bet = room.BaseScore;
    }
  }

  GameScene& scene() { return sink->gameScene; }
  PlayerInfo& seat(std::int64_t c) { return scene().Players[static_cast<std::size_t>(c)]; }

  // Opens the bidding of a deal dealt from `hands` (five cards per chair
  // 0..3), `publicCard` and `rest` (the eleven cards left, in deal order).
  void openBidding(std::int64_t banker, const std::array<std::string, 4>& hands, const std::string& publicCard,
                   const std::string& rest) {
    GameScene& s = scene();
    s.Banker = banker;
    s.gameInit((banker + 3) % 4);
    Cards deck;
    for (std::size_t c = 0; c < 4; ++c) {
      Cards h = cards(hands[c]);
      EXPECT_EQ(h.size(), 5u) << hands[c];
      deck.insert(deck.end(), h.begin(), h.end());
      sortBySortValue(h, CardType_Invalid);
      s.Players[c].HandCards = h;
      s.Players[c].bakHandCards = h;
    }
    s.PublicCard = card(publicCard);
    deck.push_back(s.PublicCard);
    Cards left = cards(rest);
    deck.insert(deck.end(), left.begin(), left.end());
    ASSERT_TRUE(isFullDeck(deck));
    std::copy(deck.begin(), deck.end(), sink->logic->cards.begin());
    sink->logic->currentCardIndex = 21;
    s.Phase = Phase_Start;
    sink->dealGamePlay();
    fake->ClearRecords();
  }

  // Starts the play of a deal from full hands (eight cards per chair).
  void openPlay(std::int64_t contract, std::int64_t trump, std::int64_t buyer, std::int64_t leader,
                const std::array<std::string, 4>& hands, bool closed = false) {
    GameScene& s = scene();
    s.Banker = (leader + 1) % 4;
    s.gameInit((s.Banker + 3) % 4);
    s.FinalClub = contract;
    s.TrumpType = trump;
    s.BuyChair = buyer;
    s.BuyAction = contract + 1;
    s.IsClose = closed;
    sink->logic->setTrumpAndSuit(trump, contract);
    sink->logic->setIsFirstOutCardClose(closed);
    for (std::size_t c = 0; c < 4; ++c) {
      Cards h = cards(hands[c]);
      ASSERT_EQ(h.size(), 8u) << hands[c];
      sortBySortValue(h, trump);
      s.Players[c].HandCards = h;
      if (contract == Suit_Hokum) {
        const auto has = [&h](std::int64_t x) { return std::find(h.begin(), h.end(), x) != h.end(); };
        s.Players[c].HaveBaloot = has(trump * 8 + CardValueQ) && has(trump * 8 + CardValueK);
      }
    }
    s.Phase = Phase_SendLeftCard;
    sink->onPlayerFirstOutCard();
    fake->ClearRecords();
  }

  // A client action of chair c through the frame's message path.
  bool act(std::int64_t chair, std::int64_t action, std::int64_t param,
           std::optional<std::vector<std::int64_t>> projects = std::nullopt,
           std::optional<std::vector<std::int64_t>> correctCards = std::nullopt) {
    return fake->Message(static_cast<std::int32_t>(kIndex0 + chair), "CMD_ACTION",
                         cmdAction(action, param, std::move(projects), std::move(correctCards)));
  }
  bool play(std::int64_t chair, const std::string& c) { return act(chair, Action_OutCard, card(c)); }

  // The bodies of a message sent to everyone at the table, in order.
  std::vector<std::string> broadcast(const std::string& msg) const {
    std::vector<std::string> out;
    for (const auto& s : fake->sent)
      if (s.msg == msg && s.userIndex == -1) out.push_back(s.data);
    return out;
  }
  // The last "CMD_ACTION_FAILED" body chair c received; empty when none.
  std::string lastFailure(std::int64_t chair) const {
    std::string body;
    for (const auto& s : fake->sent)
      if (s.msg == "CMD_ACTION_FAILED" && s.userIndex == kIndex0 + chair) body = s.data;
    return body;
  }
  DealSnapshot snapshot() {
    DealSnapshot snap{dumpText(nlohmann::ordered_json(scene())), scene().userActions.size(), {}};
    for (const auto& [id, t] : fake->timers) snap.timers.emplace_back(id, t.delay);
    return snap;
  }
  // A refused action: the chair got exactly the failure answer, and nothing changed.
  void expectRefused(std::int64_t chair, std::int64_t action, std::int64_t param, const std::string& reason,
                     std::optional<std::vector<std::int64_t>> correctCards = std::nullopt) {
    const DealSnapshot before = snapshot();
    const std::size_t sentBefore = fake->sent.size();
    const std::string cardsText = correctCards ? nlohmann::json(*correctCards).dump() : "null";
    EXPECT_FALSE(act(chair, action, param, std::nullopt, correctCards)) << reason;
    EXPECT_EQ(lastFailure(chair), failedBody(action, param, reason, "null", cardsText));
    EXPECT_EQ(fake->sent.size(), sentBefore + 1) << "only the failure answer is sent";
    EXPECT_TRUE(snapshot() == before) << "a refused " << action << "/" << param << " changed the deal";
  }
  std::vector<std::int64_t> actionsOf(std::int64_t chair) { return seat(chair).CanAction; }

  config::RoomInfo room = testRoom();
  std::unique_ptr<testsupport::FakeTable> fake;
  std::shared_ptr<RecordingServices> services;
  FixedRandom random;
  std::unique_ptr<tablesink> sink;
};

}  // namespace baloot::gamelogic::testing
