// Four people play a one-deal match through the real server: they log in
// with passwords, sit at one table through the frame's commands, get ready,
// bid and play card by card from what the table pushes, and see the match
// end; the stakes and the settlement land in the platform's database, tax
// included, and they can start the next match.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>
#include <vector>

#include "baloot_player.h"
#include "baloot_server.h"

namespace baloot {
namespace {

using testsupport::BalootPlayer;
using testsupport::BalootServer;
using testsupport::PlayUntil;
using testsupport::PumpUntil;
using json = nlohmann::json;

constexpr std::int64_t kFirstUser = 1001;  // demo accounts 1001..1004, password "demo"
constexpr std::int64_t kStake = 100, kTaxRate = 10;
constexpr std::int64_t kStatusSit = 2, kStatusPlay = 4;

std::string uidList() { return "(1001,1002,1003,1004)"; }

class FourHumans : public ::testing::Test {
 protected:
  void SetUp() override {
    auto room = testsupport::OneDealRoom("match");
    room["BaseScore"] = kStake;
    room["TaxRate"] = kTaxRate;
    srv.rooms["Rooms"].push_back(room);
    std::string err;
    ASSERT_TRUE(srv.Start(err)) << err;
    for (int i = 0; i < 4; ++i) {
      players.push_back(testsupport::JoinDemo(srv.port(), kFirstUser + i, err));
      ASSERT_TRUE(players.back()) << err;
      all.push_back(players.back().get());
    }
  }

  // The first player takes a table of the room, the others sit at it.
  void seatAll() {
    auto& first = *players[0];
    ASSERT_TRUE(first.Send("Frame_AutoSit", "match"));
    ASSERT_TRUE(PumpUntil(all, [&] { return first.tableId() >= 0 && first.chair() >= 0; })) << first.error();
    table = first.tableId();
    for (int i = 1; i < 4; ++i)
      ASSERT_TRUE(players[i]->Send("Frame_Sit", json{{"TableId", table}, {"ChairId", -1}}.dump()));
    ASSERT_TRUE(PumpUntil(all, [&] {
      for (auto* p : all)
        if (p->tableId() != table || p->chair() < 0 || p->status() != kStatusSit) return false;
      return true;
    })) << srv.Output();
    std::set<std::int64_t> chairs;
    for (auto* p : all) chairs.insert(p->chair());
    ASSERT_EQ(chairs.size(), 4u);
  }

  BalootServer srv{BALOOT_BIN, DEVPLATFORM_BIN};
  std::vector<std::unique_ptr<BalootPlayer>> players;
  std::vector<BalootPlayer*> all;
  std::int64_t table = -1;
};

TEST_F(FourHumans, PlayAOneDealMatchToItsEndAndTheMoneyIsRightToTheUnit) {
  std::vector<std::int64_t> before;
  for (auto* p : all) before.push_back(srv.MoneyOf(p->userId()).gold);
  ASSERT_NO_FATAL_FAILURE(seatAll());

  for (auto* p : all) ASSERT_TRUE(p->Send("Frame_Ready", ""));
  ASSERT_TRUE(PlayUntil(all, [&] {
    for (auto* p : all)
      if (p->matchEnds() < 1) return false;
    return true;
  })) << "the match did not end\n" << srv.Output();

  // Everybody played his own turns from what the table told him (his last
  // card the table plays itself): nothing he sent was refused, and the
  // table's clock never acted for him.
  for (auto* p : all) {
    SCOPED_TRACE(p->userId());
    EXPECT_EQ(p->matchEnds(), 1);
    EXPECT_EQ(p->dealsStarted(), 1);
    EXPECT_GE(p->actionsSent(), 7);  // seven of the eight tricks at least
    EXPECT_EQ(p->actionsRefused(), 0) << p->Trace();
    EXPECT_FALSE(p->wasAutomatic());
    EXPECT_EQ(p->count("Frame_Kick"), 0);
  }

  // The stakes were taken, then the settlement: the two winners, partners,
  // share the pot of four stakes, each taxed on his gain.
  const std::int64_t tax = kTaxRate * kStake / 100;
  std::map<std::int64_t, std::int64_t> paidByChair;
  std::set<std::int64_t> winnerChairs;
  std::int64_t taxes = 0, moved = 0;
  for (std::size_t i = 0; i < all.size(); ++i) {
    const auto* p = all[i];
    SCOPED_TRACE(p->userId());
    const auto m = srv.MoneyOf(p->userId());
    EXPECT_EQ(m.stakes, 1);
    EXPECT_EQ(m.staked, -kStake);
    ASSERT_EQ(m.settlements, 1);
    paidByChair[p->chair()] = m.paid;
    if (m.paid > 0) winnerChairs.insert(p->chair());
    EXPECT_EQ(m.paid, m.paid > 0 ? 2 * kStake - tax : 0);
    EXPECT_EQ(m.tax, m.paid > 0 ? tax : 0);
    EXPECT_EQ(m.gold, before[i] - kStake + m.paid);
    EXPECT_EQ(p->gold(), m.gold) << "the player was not told his balance";
    taxes += m.tax;
    moved += m.gold - before[i];
  }
  // Every player's end scene names the winners the money went to.
  for (const auto* p : all) {
    const json& end = p->endScene();
    ASSERT_TRUE(end.is_object() && end["Players"].is_array() && end["Players"].size() == 4) << end.dump();
    for (std::int64_t c = 0; c < 4; ++c) {
      const bool won = end["Players"][static_cast<std::size_t>(c)].value("EndScore", std::int64_t{0}) > 0;
      EXPECT_EQ(won, paidByChair[c] > 0) << "user " << p->userId() << " chair " << c;
    }
  }
  ASSERT_EQ(winnerChairs.size(), 2u);
  EXPECT_EQ((*winnerChairs.begin() + 2) % 4, *winnerChairs.rbegin() % 4) << "the winners are not partners";
  EXPECT_EQ(moved + taxes, 0) << "money was made or lost besides the tax";

  // The bet records follow in a task of the table's.
  EXPECT_TRUE(PumpUntil(all, [&] {
    return srv.Cell("SELECT count(*) FROM bet_records WHERE bet_amount=" + std::to_string(kStake) +
                    " AND user_id IN " + uidList()) == "4";
  }));

  // Everybody is back in his chair, not playing, and the next match starts
  // when all are ready again.
  ASSERT_TRUE(PumpUntil(all, [&] {
    for (auto* p : all)
      if (p->status() != kStatusSit || p->tableId() != table) return false;
    return true;
  })) << srv.Output();
  for (auto* p : all) ASSERT_TRUE(p->Send("Frame_Ready", ""));
  EXPECT_TRUE(PumpUntil(all, [&] {
    for (auto* p : all)
      if (p->dealsStarted() < 2 || p->status() != kStatusPlay) return false;
    return true;
  })) << srv.Output();
}

}  // namespace
}  // namespace baloot
