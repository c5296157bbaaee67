// The money of whole matches through the real server when things break: the
// platform's database stand-in killed or frozen before the settlement, the
// server killed mid-match and started again on the same folder, four players
// leaving within the start delay, and partner players whose wallet follows
// the database. Afterwards, for every player, his account is his start plus
// his money rows, every stake is closed exactly once (paid out or returned)
// and nothing is paid twice.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "baloot_player.h"
#include "baloot_server.h"
#include "process.h"
#include "wait.h"

namespace baloot {
namespace {

using testsupport::BalootPlayer;
using testsupport::BalootServer;
using testsupport::MoneyRow;
using testsupport::PlayUntil;
using testsupport::PumpUntil;
using json = nlohmann::json;

constexpr std::int64_t kStake = 100, kTaxRate = 10;
constexpr std::int64_t kTax = kTaxRate * kStake / 100;
// Money rows by score type (the game's offset included).
constexpr std::int64_t kRowStake = 3700, kRowSettle = 3701, kRowReturn = 3702, kRowFlight = 3703,
                       kRowSurrender = 3704;
constexpr std::int64_t kStatusSit = 2;
constexpr std::int64_t kPhasePlay = 9;
// The journal's score types, before the game's offset.
constexpr std::int64_t kJournalStake = 0, kJournalSettle = 1, kJournalReturn = 2;

bool closes(std::int64_t type) {
  return type == kRowSettle || type == kRowReturn || type == kRowFlight || type == kRowSurrender;
}

// One write of the server's money journal: its first line and the events
// that followed, in order.
struct JournalWrite {
  std::string match;
  std::int64_t user = 0, amount = 0, tax = 0, type = -1;
  std::vector<std::string> events;
  bool has(const std::string& e) const { return std::find(events.begin(), events.end(), e) != events.end(); }
};

std::map<std::int64_t, JournalWrite> readJournal(const std::string& text) {
  std::map<std::int64_t, JournalWrite> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream ls(line);
    std::string stamp, event;
    std::int64_t id = 0;
    if (!(ls >> stamp >> event >> id)) continue;
    if (event != "begin") {
      out[id].events.push_back(event);
      continue;
    }
    JournalWrite& w = out[id];
    std::string field;
    while (ls >> field) {
      const auto eq = field.find('=');
      if (eq == std::string::npos) continue;
      const std::string key = field.substr(0, eq), value = field.substr(eq + 1);
      if (key == "match") w.match = value;
      if (key == "user") w.user = std::stoll(value);
      if (key == "amount") w.amount = std::stoll(value);
      if (key == "tax") w.tax = std::stoll(value);
      if (key == "type") w.type = std::stoll(value);
    }
  }
  return out;
}

// The journal's writes of one score type.
std::vector<JournalWrite> writesOfType(const std::string& journal, std::int64_t type) {
  std::vector<JournalWrite> out;
  for (const auto& [id, w] : readJournal(journal))
    if (w.type == type) out.push_back(w);
  return out;
}

int occurrences(const std::string& text, const std::string& what) {
  int n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

class MoneyFaults : public ::testing::Test {
 protected:
  // The server with one one-deal room. The play clock is long, so that a
  // deal held before a trick waits for the test (the table plays a
  // player's last card by itself within a second, so deals are held with
  // two cards in every hand).
  void start() {
    auto room = testsupport::OneDealRoom("match");
    room["BaseScore"] = kStake;
    room["TaxRate"] = kTaxRate;
    room["SecPlay"] = 60000;
    srv.rooms["Rooms"].push_back(room);
    std::string err;
    ASSERT_TRUE(srv.Start(err)) << err;
  }

  // Demo accounts log in with their password.
  void join(std::int64_t firstUser, int count) {
    for (int i = 0; i < count; ++i) {
      std::string err;
      players.push_back(testsupport::JoinDemo(srv.port(), firstUser + i, err));
      ASSERT_TRUE(players.back()) << err;
      all.push_back(players.back().get());
    }
  }

  // A partner's player logs in by device; his wallet account is `partner`.
  void joinPartner(const std::string& imei, std::int64_t partner) {
    players.push_back(std::make_unique<BalootPlayer>(srv.port(), 0));
    auto& p = *players.back();
    ASSERT_TRUE(p.connected()) << p.error();
    json reply = p.LoginByDevice(imei, partner);
    ASSERT_TRUE(reply.is_object()) << p.error();
    ASSERT_EQ(reply.value("VrqUid", std::int64_t{0}), partner) << reply.dump();
    ASSERT_GT(p.userId(), 0) << reply.dump();
    all.push_back(&p);
  }

  // The first player takes a table; the second sits on his right (the
  // other team), the rest anywhere.
  void seatAll() {
    auto& first = *all[0];
    ASSERT_TRUE(first.Send("Frame_AutoSit", "match"));
    ASSERT_TRUE(PumpUntil(all, [&] { return first.tableId() >= 0 && first.chair() >= 0; })) << first.error();
    table = first.tableId();
    for (std::size_t i = 1; i < all.size(); ++i) {
      const std::int64_t chair = i == 1 ? (first.chair() + 1) % 4 : -1;
      ASSERT_TRUE(all[i]->Send("Frame_Sit", json{{"TableId", table}, {"ChairId", chair}}.dump()));
      ASSERT_TRUE(PumpUntil(all, [&] { return all[i]->tableId() == table && all[i]->chair() >= 0; }))
          << srv.Output();
    }
    ASSERT_TRUE(PumpUntil(all, [&] {
      for (auto* p : all)
        if (p->status() != kStatusSit) return false;
      return true;
    })) << srv.Output();
  }

  // Notes where every account starts: its gold and the last money row.
  void noteStart() {
    firstRow = srv.LastMoneyRow();
    for (auto* p : all) startGold[p->userId()] = srv.MoneyOf(p->userId()).gold;
  }

  void readyAll() {
    for (auto* p : all) ASSERT_TRUE(p->Send("Frame_Ready", ""));
  }

  // Four demo accounts at one table, their money noted, all ready: the
  // stakes are being taken.
  void fourReady() {
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_NO_FATAL_FAILURE(join(1001, 4));
    ASSERT_NO_FATAL_FAILURE(seatAll());
    noteStart();
    ASSERT_NO_FATAL_FAILURE(readyAll());
  }

  // Plays until every hand holds `cards` cards and the deal waits for a
  // card.
  void playUntilHolding(int cards) {
    for (auto* p : all) p->HoldCards(cards);
    ASSERT_TRUE(PlayUntil(all, [&] {
      for (auto* p : all) {
        const json& s = p->scene();
        if (!s.is_object() || s.value("Phase", std::int64_t{-1}) != kPhasePlay) return false;
        if (!s.contains("Players") || !s["Players"].is_array() || s["Players"].size() != 4) return false;
        const json& me = s["Players"][static_cast<std::size_t>(p->chair())];
        if (!me.is_object() || !me.contains("HandCards") || !me["HandCards"].is_array()) return false;
        const auto& hand = me["HandCards"];
        const auto held = std::count_if(hand.begin(), hand.end(), [](const json& c) {
          return c.is_number_integer() && c.get<std::int64_t>() >= 0 && c.get<std::int64_t>() < 32;
        });
        if (held != cards) return false;
      }
      return true;
    })) << "the deal was not held\n" << srv.Output();
  }

  void playToTheEnd() {
    for (auto* p : all) p->HoldCards(0);
    ASSERT_TRUE(PlayUntil(all, [&] {
      for (auto* p : all)
        if (p->matchEnds() < 1) return false;
      return true;
    })) << "the match did not end\n" << srv.Output();
  }

  std::vector<MoneyRow> rowsOf(std::int64_t uid) const { return srv.MoneyRows(uid, firstRow); }

  // Rows of one type among a user's rows since the start.
  std::vector<MoneyRow> rowsOf(std::int64_t uid, std::int64_t type) const {
    std::vector<MoneyRow> out;
    for (const auto& r : rowsOf(uid))
      if (r.type == type) out.push_back(r);
    return out;
  }

  int closings(std::int64_t uid) const {
    int n = 0;
    for (const auto& r : rowsOf(uid)) n += closes(r.type) ? 1 : 0;
    return n;
  }

  // Waits until every player's stakes are all closed.
  bool everyStakeClosed(std::chrono::milliseconds bound) const {
    return testsupport::Eventually(
        [&] {
          for (const auto& [uid, gold] : startGold)
            if (closings(uid) < static_cast<int>(rowsOf(uid, kRowStake).size())) return false;
          return true;
        },
        bound);
  }

  // Every account is its start plus its rows, every row moved what it was
  // asked, and every stake is closed by exactly one row before the next
  // stake: nothing paid twice, nothing left taken.
  void checkLedger() {
    for (const auto& [uid, gold] : startGold) {
      SCOPED_TRACE("user " + std::to_string(uid));
      std::int64_t moved = 0;
      bool open = false;
      std::string seq;
      for (const auto& r : rowsOf(uid)) {
        moved += r.applied;
        seq += " " + std::to_string(r.type) + ":" + std::to_string(r.amount);
        EXPECT_EQ(r.applied, r.amount) << "row " << r.id << " was clamped";
        EXPECT_EQ(r.retCode, 0) << "row " << r.id << " was refused";
        if (r.type == kRowStake) {
          EXPECT_FALSE(open) << "a stake was taken while another was open:" << seq;
          EXPECT_EQ(r.amount, -kStake);
          open = true;
        } else if (closes(r.type)) {
          EXPECT_TRUE(open) << "a closing row without an open stake (paid twice):" << seq;
          if (r.type == kRowReturn) {
            EXPECT_EQ(r.amount, kStake) << "a return is not the stake";
          }
          open = false;
        }
      }
      EXPECT_FALSE(open) << "a stake was never closed:" << seq;
      EXPECT_EQ(srv.MoneyOf(uid).gold, gold + moved) << "the account is not its start plus its rows:" << seq;
    }
  }

  // The settled match paid out the pot of four stakes, less the tax, to the
  // winners and nothing more.
  void checkPot() {
    std::int64_t paid = 0, tax = 0;
    int settled = 0;
    for (const auto& [uid, gold] : startGold) {
      for (const auto& r : rowsOf(uid, kRowSettle)) {
        paid += r.amount;
        tax += r.tax;
        ++settled;
        EXPECT_EQ(r.amount, r.amount > 0 ? 2 * kStake - kTax : 0) << "user " << uid;
      }
    }
    EXPECT_EQ(settled, 4);
    EXPECT_EQ(paid + tax, 4 * kStake) << "the pot was not paid out once";
  }

  BalootServer srv{BALOOT_BIN, DEVPLATFORM_BIN};
  std::vector<std::unique_ptr<BalootPlayer>> players;
  std::vector<BalootPlayer*> all;
  std::int64_t table = -1;
  std::int64_t firstRow = 0;
  std::map<std::int64_t, std::int64_t> startGold;  // by user
};

// The stand-in is killed with every hand at two cards; the last tricks are
// played and settled while it is down, so the four settlement writes fail
// before they reach it. They are sent again and land once it is back on
// the same ports and database.
TEST_F(MoneyFaults, SettlementWritesThatNeverReachedTheDeadDatabaseAreSentAgainUntilTheyLand) {
  ASSERT_NO_FATAL_FAILURE(fourReady());
  ASSERT_NO_FATAL_FAILURE(playUntilHolding(2));
  for (const auto& [uid, gold] : startGold) ASSERT_EQ(rowsOf(uid, kRowStake).size(), 1u) << uid;

  ASSERT_TRUE(srv.KillPlatform());
  ASSERT_NO_FATAL_FAILURE(playToTheEnd());
  // Each settlement write was journalled and found not sent.
  ASSERT_TRUE(testsupport::Eventually([&] {
    const auto settles = writesOfType(srv.Journal(), kJournalSettle);
    return settles.size() == 4 &&
           std::all_of(settles.begin(), settles.end(), [](const JournalWrite& w) { return w.has("notsent"); });
  }, std::chrono::seconds(60))) << srv.Journal() << srv.Output();
  for (const auto& [uid, gold] : startGold) EXPECT_EQ(rowsOf(uid, kRowSettle).size(), 0u) << uid;

  std::string err;
  ASSERT_TRUE(srv.RestartPlatform(err)) << err;
  ASSERT_TRUE(everyStakeClosed(std::chrono::seconds(120))) << srv.Journal() << srv.Output();

  checkLedger();
  checkPot();
  for (const auto& [uid, gold] : startGold) {
    EXPECT_EQ(rowsOf(uid, kRowSettle).size(), 1u) << uid;
    EXPECT_EQ(rowsOf(uid, kRowReturn).size(), 0u) << uid;
  }
  // Sent again and landed, none of unknown outcome.
  const std::string journal = srv.Journal();
  const auto settles = writesOfType(journal, kJournalSettle);
  std::set<std::int64_t> users;
  for (const auto& w : settles) {
    users.insert(w.user);
    EXPECT_TRUE(w.has("resend")) << journal;
    EXPECT_EQ(w.events.back(), "done") << journal << srv.Output();
    EXPECT_FALSE(w.has("unknown")) << journal;
  }
  EXPECT_EQ(users.size(), 4u) << journal;
}

// The stand-in is frozen (SIGSTOP) with every hand at two cards; the
// settlement writes are sent to it and get no answer before the call's
// deadline: their outcome is unknown, and they are never sent again. Thawed,
// it applies what it received: each stake is closed once, and a restart of
// the server, which returns the stakes of matches that never closed, returns
// none of them.
TEST_F(MoneyFaults, SettlementWritesOfUnknownOutcomeAreNeverSentAgainAndTheThawedDatabaseClosesEachStakeOnce) {
  srv.extra["RpcCallTimeoutSec"] = 2;
  ASSERT_NO_FATAL_FAILURE(fourReady());
  ASSERT_NO_FATAL_FAILURE(playUntilHolding(2));

  ASSERT_TRUE(srv.FreezePlatform());
  ASSERT_NO_FATAL_FAILURE(playToTheEnd());
  const bool allUnknown = testsupport::Eventually(
      [&] {
        const auto settles = writesOfType(srv.Journal(), kJournalSettle);
        return settles.size() == 4 &&
               std::all_of(settles.begin(), settles.end(), [](const JournalWrite& w) { return w.has("unknown"); });
      },
      std::chrono::seconds(30));
  ASSERT_TRUE(srv.ThawPlatform());
  ASSERT_TRUE(allUnknown) << srv.Journal() << srv.Output();

  ASSERT_TRUE(everyStakeClosed(std::chrono::seconds(60))) << srv.Journal() << srv.Output();
  const std::string journal = srv.Journal();
  for (const auto& w : writesOfType(journal, kJournalSettle)) {
    EXPECT_EQ(w.events, std::vector<std::string>{"unknown"}) << "user " << w.user << "\n" << journal;
    EXPECT_TRUE(srv.ServerLog().find("money write of unknown outcome (no answer), not sent again, to reconcile: match[" +
                                  w.match + "] user[" + std::to_string(w.user) + "] amount[" +
                                  std::to_string(w.amount) + "] tax[" + std::to_string(w.tax) +
                                  "] scoreType[1]") != std::string::npos)
        << "user " << w.user;
  }
  checkLedger();
  checkPot();

  // The next start finds those writes still of unknown outcome and their
  // stakes closed: nothing is returned on top of the settlement.
  const std::int64_t rowsBefore = srv.LastMoneyRow();
  ASSERT_TRUE(srv.Stop().has_value());
  std::string err;
  ASSERT_TRUE(srv.Restart(err)) << err;
  EXPECT_EQ(occurrences(srv.ServerLog(), "money journal: write "), 4) << srv.Output();
  EXPECT_EQ(srv.ServerLog().find("returned the stakes of matches that never closed"), std::string::npos);
  for (const auto& [uid, gold] : startGold) {
    for (const auto& r : srv.MoneyRows(uid, rowsBefore)) EXPECT_FALSE(closes(r.type)) << uid << " " << r.type;
  }
  checkLedger();
}

// The server is killed (SIGKILL) with the stakes taken and the deal under
// way, then started again on the same folder: before it takes a connection
// the four stakes are back, once; a second restart returns nothing more.
TEST_F(MoneyFaults, AServerKilledMidMatchReturnsTheStakesAtItsNextStartOnce) {
  ASSERT_NO_FATAL_FAILURE(fourReady());
  ASSERT_NO_FATAL_FAILURE(playUntilHolding(5));
  ASSERT_TRUE(srv.Kill());
  players.clear();
  all.clear();
  for (const auto& [uid, gold] : startGold) {
    ASSERT_EQ(rowsOf(uid, kRowStake).size(), 1u) << uid;
    ASSERT_EQ(closings(uid), 0) << uid;
  }

  std::string err;
  ASSERT_TRUE(srv.Restart(err)) << err;
  // It takes connections now; the returns were written before that, so
  // they are read at once, with no wait.
  for (const auto& [uid, gold] : startGold) {
    SCOPED_TRACE("user " + std::to_string(uid));
    EXPECT_EQ(rowsOf(uid, kRowReturn).size(), 1u);
    EXPECT_EQ(closings(uid), 1);
  }
  EXPECT_EQ(occurrences(srv.ServerLog(), "money journal: returned the stakes of matches that never closed: 4"), 1)
      << srv.Output();
  const std::string journal = srv.Journal();
  const auto returns = writesOfType(journal, kJournalReturn);
  EXPECT_EQ(returns.size(), 4u) << journal;
  for (const auto& w : returns) EXPECT_EQ(w.events, std::vector<std::string>{"done"}) << journal;
  checkLedger();

  const std::int64_t rowsBefore = srv.LastMoneyRow();
  ASSERT_TRUE(srv.Kill());
  ASSERT_TRUE(srv.Restart(err)) << err;
  EXPECT_EQ(srv.LastMoneyRow(), rowsBefore) << "the second start wrote money";
  EXPECT_EQ(occurrences(srv.ServerLog(), "returned the stakes of matches that never closed"), 1) << srv.Output();
  EXPECT_TRUE(writesOfType(srv.Journal(), kJournalStake).empty()) << srv.Journal();
  checkLedger();
}

// The server is stopped (SIGTERM) with the stakes taken and the deal under
// way: its table ends and returns the four stakes before the process ends,
// and the next start has nothing left to return.
TEST_F(MoneyFaults, AServerStoppedMidMatchReturnsTheStakesBeforeItEnds) {
  ASSERT_NO_FATAL_FAILURE(fourReady());
  ASSERT_NO_FATAL_FAILURE(playUntilHolding(5));
  const auto status = srv.Stop();
  ASSERT_TRUE(status.has_value()) << srv.Output();
  EXPECT_EQ(testsupport::DescribeStatus(*status), "exited 0") << srv.Output();
  players.clear();
  all.clear();
  // The process has ended, so whatever it wrote is there.
  for (const auto& [uid, gold] : startGold) {
    SCOPED_TRACE("user " + std::to_string(uid));
    EXPECT_EQ(rowsOf(uid, kRowStake).size(), 1u);
    EXPECT_EQ(rowsOf(uid, kRowReturn).size(), 1u);
    EXPECT_EQ(closings(uid), 1);
  }
  checkLedger();

  const std::int64_t rowsBefore = srv.LastMoneyRow();
  std::string err;
  ASSERT_TRUE(srv.Restart(err)) << err;
  EXPECT_EQ(srv.LastMoneyRow(), rowsBefore) << "the next start wrote money";
  EXPECT_EQ(srv.ServerLog().find("returned the stakes of matches that never closed"), std::string::npos);
  checkLedger();
}

// Four players get ready, the stakes are taken, and all four close their
// connections before the start delay has passed: the table empties and
// every stake comes back.
TEST_F(MoneyFaults, FourPlayersLeavingWithinTheStartDelayGetTheirStakesBack) {
  ASSERT_NO_FATAL_FAILURE(fourReady());
  ASSERT_TRUE(testsupport::Eventually([&] {
    return srv.Number("SELECT count(*) FROM money_log WHERE type=" + std::to_string(kRowStake) +
                      " AND id>" + std::to_string(firstRow)) == 4;
  }, std::chrono::seconds(60))) << srv.Output();
  players.clear();  // every connection closes
  all.clear();

  ASSERT_TRUE(everyStakeClosed(std::chrono::seconds(60))) << srv.Journal() << srv.Output();
  for (const auto& [uid, gold] : startGold) {
    SCOPED_TRACE("user " + std::to_string(uid));
    EXPECT_EQ(rowsOf(uid, kRowStake).size(), 1u);
    EXPECT_EQ(rowsOf(uid, kRowReturn).size(), 1u) << "the deal started before the players were gone";
    EXPECT_EQ(srv.MoneyOf(uid).gold, gold);
  }
  checkLedger();
}

// Two partners' players, on opposite teams, play a match with two demo
// accounts: one team wins, one loses, and each partner's wallet moved
// exactly what his account in the database moved.
TEST_F(MoneyFaults, APartnersWalletMovesWhatTheDatabaseMoved) {
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_NO_FATAL_FAILURE(joinPartner("imei-money-a", 5001));
  ASSERT_NO_FATAL_FAILURE(joinPartner("imei-money-b", 5002));
  ASSERT_NO_FATAL_FAILURE(join(1001, 2));
  ASSERT_NO_FATAL_FAILURE(seatAll());
  ASSERT_NE(all[0]->chair() % 2, all[1]->chair() % 2) << "the partners are on one team";
  noteStart();
  std::map<std::int64_t, std::int64_t> partnerOf = {{all[0]->userId(), 5001}, {all[1]->userId(), 5002}};
  std::map<std::int64_t, std::int64_t> walletStart;
  for (const auto& [uid, partner] : partnerOf) {
    auto g = srv.WalletGold(partner);
    ASSERT_TRUE(g.has_value()) << partner;
    walletStart[partner] = *g;
  }

  ASSERT_NO_FATAL_FAILURE(readyAll());
  ASSERT_NO_FATAL_FAILURE(playToTheEnd());
  ASSERT_TRUE(everyStakeClosed(std::chrono::seconds(60))) << srv.Output();
  checkLedger();
  checkPot();

  std::set<std::int64_t> outcomes;
  for (const auto& [uid, partner] : partnerOf) {
    SCOPED_TRACE("partner " + std::to_string(partner));
    const std::int64_t dbChange = srv.MoneyOf(uid).gold - startGold[uid];
    outcomes.insert(dbChange);
    EXPECT_TRUE(dbChange == -kStake || dbChange == kStake - kTax) << dbChange;
    EXPECT_TRUE(testsupport::Eventually(
        [&] { return srv.WalletGold(partner) == walletStart[partner] + dbChange; }, std::chrono::seconds(60)))
        << "wallet " << srv.WalletGold(partner).value_or(-1) << " start " << walletStart[partner] << " database change "
        << dbChange;
  }
  EXPECT_EQ(outcomes.size(), 2u) << "one partner won and one lost";
}

}  // namespace
}  // namespace baloot
