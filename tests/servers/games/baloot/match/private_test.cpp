// A private room through the real server: the platform's private-room
// stand-in, asked over its HTTP endpoint, has the server make a one-deal
// room for its owner; four people sit at its table, get ready and play to
// the end from the table's pushes; the stakes settle, the private bet
// records land, and the platform hears that the room's match ended. One who
// leaves before the settlement forfeits his stake, and no later start of the
// server gives it back. A player forced into a chair finds it at his next
// login.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "baloot_player.h"
#include "baloot_server.h"
#include "servers/micros/common/rpc.h"
#include "wait.h"

namespace baloot {
namespace {

using testsupport::BalootPlayer;
using testsupport::BalootServer;
using testsupport::PlayUntil;
using testsupport::PumpUntil;
using json = nlohmann::json;

constexpr std::int64_t kOwner = 1001;  // demo accounts 1001..1004, password "demo"
constexpr std::int64_t kStake = 100, kTaxRate = 10;
constexpr std::int64_t kRoomEnded = 3;  // the platform's status of a room whose match ended
constexpr std::int64_t kPhasePlay = 9;

// One GET of the stand-in's private-room endpoint: the status and the JSON body.
std::pair<int, json> privateRoomGet(int port, const std::string& target) {
  auto r = network::testing::RawHttp(port,
                                     "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
  if (!r) return {0, nullptr};
  return {r->status, json::parse(r->body, nullptr, false)};
}

// The stand-in's record of the room; null when it holds none.
json roomRecord(int port, std::int64_t roomNo) {
  auto [status, list] = privateRoomGet(port, "/privateroom/rooms");
  if (status != 200 || !list.is_array()) return nullptr;
  for (const auto& r : list)
    if (r.value("RoomNo", std::int64_t{0}) == roomNo) return r;
  return nullptr;
}

// A private-room server with one one-deal room of a stake, and the owner's
// room on it, made through the stand-in's endpoint.
class PrivateRoom : public ::testing::Test {
 protected:
  void makeRoom() {
    auto room = testsupport::OneDealRoom("match");
    room["BaseScore"] = kStake;
    room["TaxRate"] = kTaxRate;
    room["TargetOptions"] = {-1, 152};
    room["PlayTimeOptions"] = {15};
    srv.server["IsPrivateRoom"] = 1;
    srv.rooms["Rooms"].push_back(room);
    // The stand-in calls the server's private-room service at the address the
    // server registered, this host's own; a call from there is not from
    // loopback, so the host is named a private-room peer, as a platform on
    // another address would be.
    srv.extra["PrivateRoomPeers"] = {micros::common::GetLocalIp()};
    std::string err;
    ASSERT_TRUE(srv.Start(err)) << err;
    http = srv.privateRoomPort();

    // The owner's room, once the server has reported to the platform and
    // registered its rule.
    json answer;
    ASSERT_TRUE(testsupport::Eventually(
        [&] {
          auto [status, body] = privateRoomGet(http, "/privateroom/create?creator=" + std::to_string(kOwner) +
                                                         "&rule=match&target=-1&usercount=4&playtimeout=15");
          answer = body;
          if (status == 200 && body.is_object()) roomNo = body.value("RoomNo", std::int64_t{0});
          return roomNo > 0;
        },
        std::chrono::seconds(30)))
        << answer.dump() << "\n"
        << srv.Output();
    const json made = roomRecord(http, roomNo);
    ASSERT_TRUE(made.is_object());
    EXPECT_EQ(made.value("Owner", std::int64_t{0}), kOwner);
    table = made.value("TableId", std::int64_t{-1});
    ASSERT_GE(table, 0) << made.dump();
  }

  // The four demo accounts log in and sit at chairs 0..3 of the room's
  // table; their gold is noted.
  void seatFour() {
    for (int c = 0; c < 4; ++c) {
      const std::int64_t uid = kOwner + c;
      players.push_back(std::make_unique<BalootPlayer>(srv.port(), uid));
      auto& p = *players.back();
      ASSERT_TRUE(p.connected()) << p.error();
      ASSERT_TRUE(p.Login().is_object()) << p.error();
      before.push_back(srv.MoneyOf(uid).gold);
      ASSERT_TRUE(p.Send("Frame_Sit", json{{"TableId", table}, {"ChairId", c}}.dump()));
      all.push_back(&p);
    }
    ASSERT_TRUE(PumpUntil(all, [&] {
      for (std::size_t c = 0; c < all.size(); ++c)
        if (all[c]->tableId() != table || all[c]->chair() != static_cast<std::int64_t>(c)) return false;
      return true;
    })) << srv.Output();
  }

  BalootServer srv{BALOOT_BIN, DEVPLATFORM_BIN};
  int http = 0;
  std::int64_t roomNo = 0;
  std::int64_t table = -1;
  std::vector<std::unique_ptr<BalootPlayer>> players;
  std::vector<BalootPlayer*> all;  // by chair
  std::vector<std::int64_t> before;  // gold by chair
};

TEST_F(PrivateRoom, OwnerCreatesFourPlayTheMatchToItsEndAndTheRecordsLand) {
  ASSERT_NO_FATAL_FAILURE(makeRoom());
  ASSERT_NO_FATAL_FAILURE(seatFour());
  for (auto* p : all) EXPECT_EQ(p->count("Frame_PrivateRoom_No"), 1) << p->userId();
  EXPECT_TRUE(testsupport::Eventually([&] { return roomRecord(http, roomNo)["Users"].size() == 4; }));

  for (auto* p : all) ASSERT_TRUE(p->Send("Frame_Ready", ""));
  ASSERT_TRUE(PlayUntil(all, [&] {
    for (auto* p : all)
      if (p->matchEnds() < 1) return false;
    return true;
  })) << "the match did not end\n" << srv.Output();

  // Everyone played his own turns and was told of the end.
  std::map<std::int64_t, std::int64_t> paidByChair;
  std::int64_t taxes = 0, moved = 0;
  for (std::size_t c = 0; c < all.size(); ++c) {
    const auto* p = all[c];
    SCOPED_TRACE(p->userId());
    EXPECT_EQ(p->matchEnds(), 1);
    EXPECT_EQ(p->actionsRefused(), 0) << p->Trace();
    EXPECT_FALSE(p->wasAutomatic()) << p->Trace();
    // The stake, then the share of the pot as at any table, tax included.
    const auto m = srv.MoneyOf(p->userId());
    EXPECT_EQ(m.stakes, 1);
    EXPECT_EQ(m.staked, -kStake);
    ASSERT_EQ(m.settlements, 1);
    paidByChair[static_cast<std::int64_t>(c)] = m.paid;
    EXPECT_EQ(m.paid, m.paid > 0 ? 2 * kStake - kTaxRate * kStake / 100 : 0);
    EXPECT_EQ(m.tax, m.paid > 0 ? kTaxRate * kStake / 100 : 0);
    EXPECT_EQ(m.gold, before[c] - kStake + m.paid);
    taxes += m.tax;
    moved += m.gold - before[c];
  }
  EXPECT_EQ(moved + taxes, 0);
  EXPECT_EQ(paidByChair[0] > 0, paidByChair[2] > 0) << "partners share a result";
  EXPECT_NE(paidByChair[0] > 0, paidByChair[1] > 0) << "one team wins";

  // A private table writes one record per player of the room's fee and
  // prize (none set here) instead of the stake records of a public table.
  EXPECT_TRUE(PumpUntil(all, [&] {
    return srv.Cell("SELECT count(*) FROM bet_records WHERE bet_amount=0 AND result_amount=0 AND user_id IN "
                    "(1001,1002,1003,1004)") == "4";
  })) << srv.Cell("SELECT count(*) FROM bet_records");
  EXPECT_EQ(srv.Cell("SELECT count(*) FROM bet_records WHERE bet_amount=" + std::to_string(kStake)), "0");
  // The platform hears that the room's match ended.
  EXPECT_TRUE(PumpUntil(all, [&] { return roomRecord(http, roomNo).value("Status", std::int64_t{0}) == kRoomEnded; }))
      << roomRecord(http, roomNo).dump();
}

// The cards a player's own scene shows in his hand during the card play; -1
// in any other phase.
int cardsInPlay(const BalootPlayer& p) {
  const json& s = p.scene();
  if (!s.is_object() || s.value("Phase", std::int64_t{-1}) != kPhasePlay || !s.contains("Players")) return -1;
  const json& players = s["Players"];
  if (!players.is_array() || players.size() != 4 || p.chair() < 0 || p.chair() > 3) return -1;
  const json& hand = players[static_cast<std::size_t>(p.chair())].value("HandCards", json::array());
  int n = 0;
  for (const auto& c : hand) n += c.is_number_integer() && c.get<std::int64_t>() >= 0 && c.get<std::int64_t>() < 32;
  return n;
}

// A player who leaves the private table once his last card is down keeps
// his record there but not his chair: the match settles without him, the
// others are paid and his stake stays taken. The server started again on
// the same folder returns nothing: the stake was closed when the match
// settled.
TEST_F(PrivateRoom, TheStakeOfAPlayerWhoLeftBeforeTheSettlementIsNotReturnedByTheNextStart) {
  ASSERT_NO_FATAL_FAILURE(makeRoom());
  ASSERT_NO_FATAL_FAILURE(seatFour());
  // Each hand is held at its last card, which the table then plays itself
  // after a short clock, chair after chair: the first hand to empty is that
  // of the last trick's leader, who leaves while three cards and the
  // deal's end are still to come.
  for (auto* p : all) p->HoldCards(1);
  for (auto* p : all) ASSERT_TRUE(p->Send("Frame_Ready", ""));
  BalootPlayer* leaver = nullptr;
  std::size_t leaverChair = 0;
  ASSERT_TRUE(PlayUntil(all, [&] {
    for (std::size_t c = 0; c < all.size(); ++c) {
      if (cardsInPlay(*all[c]) == 0) {
        leaver = all[c];
        leaverChair = c;
      }
    }
    return leaver != nullptr;
  })) << "no hand emptied\n" << srv.Output();
  ASSERT_TRUE(leaver->Send("Frame_Standup", ""));
  std::vector<BalootPlayer*> stayed;
  for (auto* p : all)
    if (p != leaver) stayed.push_back(p);
  ASSERT_TRUE(PlayUntil(stayed, [&] {
    for (auto* p : stayed)
      if (p->matchEnds() < 1) return false;
    return true;
  })) << "the match did not end\n" << srv.Output();

  const std::int64_t gone = leaver->userId();
  const auto m = srv.MoneyOf(gone);
  EXPECT_EQ(m.stakes, 1);
  EXPECT_EQ(m.settlements, 0) << "the leaver was settled: he left too late";
  EXPECT_EQ(m.gold, before[leaverChair] - kStake);
  for (auto* p : stayed) {
    SCOPED_TRACE(p->userId());
    const auto s = srv.MoneyOf(p->userId());
    EXPECT_EQ(s.stakes, 1);
    EXPECT_EQ(s.settlements, 1);
    EXPECT_EQ(s.paid, s.paid > 0 ? 2 * kStake - kTaxRate * kStake / 100 : 0);
  }

  ASSERT_TRUE(srv.Stop().has_value()) << srv.Output();
  players.clear();
  all.clear();
  const std::int64_t rowsBefore = srv.LastMoneyRow();
  std::string err;
  ASSERT_TRUE(srv.Restart(err)) << err;
  EXPECT_EQ(srv.LastMoneyRow(), rowsBefore) << "the next start wrote money";
  EXPECT_EQ(srv.ServerLog().find("returned the stakes of matches that never closed"), std::string::npos)
      << srv.Output();
  EXPECT_EQ(srv.MoneyOf(gone).gold, m.gold);
}

// A player forced into a chair while he is connected: the kick closes his
// connection, and the service has its answer only once he sits there,
// ready, his chair held for his return. Logging in again right after the
// answer, he is back in that chair - nobody logs his new connection out -
// and he hears of the room's later dismissal.
TEST_F(PrivateRoom, APlayerForcedIntoAChairWhoLogsInAgainRightAfterTheAnswerSitsThere) {
  ASSERT_NO_FATAL_FAILURE(makeRoom());
  constexpr std::int64_t kForced = 1002, kChair = 3;
  std::string err;
  auto first = testsupport::JoinDemo(srv.port(), kForced, err);
  ASSERT_TRUE(first) << err;
  const auto [status, body] = privateRoomGet(http, "/privateroom/force?room=" + std::to_string(roomNo) +
                                                       "&user=" + std::to_string(kForced) +
                                                       "&chair=" + std::to_string(kChair));
  ASSERT_EQ(status, 200) << body.dump();
  EXPECT_FALSE(first->Pump()) << "the kick closes his connection";

  auto again = testsupport::JoinDemo(srv.port(), kForced, err);
  ASSERT_TRUE(again) << err;
  std::vector<BalootPlayer*> him{again.get()};
  EXPECT_TRUE(PumpUntil(him, [&] { return again->tableId() == table && again->chair() == kChair; }))
      << srv.ServerLog();
  EXPECT_GE(again->count("Table_UserEnter"), 1);
  EXPECT_EQ(again->count("logout"), 0);
  const json users = roomRecord(http, roomNo)["Users"];
  ASSERT_EQ(users.size(), 1u) << users.dump();
  EXPECT_EQ(users[0].value("UserId", std::int64_t{0}), kForced);

  const auto [dismissed, why] = privateRoomGet(http, "/privateroom/dismiss?room=" + std::to_string(roomNo));
  EXPECT_EQ(dismissed, 200) << why.dump();
  EXPECT_TRUE(PumpUntil(him, [&] { return again->count("Frame_PrivateRoom_Dismissed") == 1; })) << srv.ServerLog();
  EXPECT_EQ(srv.ServerLog().find("same user logout"), std::string::npos);
}

}  // namespace
}  // namespace baloot
