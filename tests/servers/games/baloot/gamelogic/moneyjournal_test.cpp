// The money journal on a real file: what is retried, what never is, what
// the start's recovery returns, and that a journal read again after the
// process ended (at any line) never returns a stake twice.
#include "servers/games/baloot/gamelogic/moneyjournal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <deque>
#include <fstream>
#include <mutex>
#include <sstream>

#include "logcapture.h"
#include "servers/games/baloot/gamelogic/gamedefs.h"
#include "support.h"

namespace baloot::gamelogic {
namespace {

using namespace std::chrono_literals;

// A database seen from the journal: answers each send from a script (the
// last answer repeats) and keeps what landed.
class Db {
 public:
  void Script(std::deque<SendOutcome> answers) {
    std::lock_guard lk(mu_);
    answers_ = std::move(answers);
  }
  SendOutcome Send(const MoneyWrite& w) {
    std::lock_guard lk(mu_);
    SendOutcome o = answers_.empty() ? SendOutcome::Landed : answers_.front();
    if (answers_.size() > 1) answers_.pop_front();
    sent_.push_back(w);
    if (o == SendOutcome::Landed) landed_.push_back(w);
    return o;
  }
  std::vector<MoneyWrite> Sent() {
    std::lock_guard lk(mu_);
    return sent_;
  }
  MoneyWrite Last() {
    std::lock_guard lk(mu_);
    return sent_.back();
  }
  std::vector<MoneyWrite> Landed() {
    std::lock_guard lk(mu_);
    return landed_;
  }

 private:
  std::mutex mu_;
  std::deque<SendOutcome> answers_;
  std::vector<MoneyWrite> sent_, landed_;
};

class MoneyJournalTest : public ::testing::Test {
 protected:
  std::unique_ptr<MoneyJournal> open() {
    MoneyJournalSettings s;
    s.path = path();
    s.firstRetry = 1s;
    s.maxRetry = 4s;
    s.compactBytes = compactBytes;
    s.wallNow = [] { return std::chrono::system_clock::time_point(std::chrono::hours(500000)); };
    s.steadyNow = [this] { return std::chrono::steady_clock::time_point(std::chrono::milliseconds(clockMs.load())); };
    auto j = MoneyJournal::Open(s, [this](const MoneyWrite& w) { return db.Send(w); });
    EXPECT_TRUE(j.ok()) << j.status().message();
    return j.ok() ? std::move(j).value() : nullptr;
  }
  std::string path() const { return dir / "money.journal"; }
  std::string text() const { return testsupport::ReadFile(path()); }
  bool write(MoneyJournal& j, const MoneyWrite& w) {
    return j.Write(w, [this](const MoneyWrite& x) { return db.Send(x); });
  }
  static MoneyWrite stake(std::int64_t user, std::string match = "m1") {
    return MoneyWrite{std::move(match), user, -100, 0, ScoreType_Bet, "room one"};
  }
  static MoneyWrite payout(std::int64_t user, std::int64_t amount, std::string match = "m1") {
    return MoneyWrite{std::move(match), user, amount, amount > 100 ? 10 : 0, ScoreType_End, "room one"};
  }

  testsupport::TempDir dir;
  testsupport::LogCapture logs;
  Db db;
  std::atomic<std::int64_t> clockMs{0};
  std::size_t compactBytes = 1 << 20;
};

TEST_F(MoneyJournalTest, EveryWriteIsOnDiskBeforeItIsSentAndClosedWhenItLands) {
  auto j = open();
  std::string seenWhenSent;
  EXPECT_TRUE(j->Write(stake(1001), [&](const MoneyWrite& w) {
    seenWhenSent = text();
    return db.Send(w);
  }));
  EXPECT_NE(seenWhenSent.find("begin 1 match=m1 user=1001 amount=-100 tax=0 type=0 room=room%20one"),
            std::string::npos)
      << seenWhenSent;
  EXPECT_EQ(seenWhenSent.find("done"), std::string::npos);
  EXPECT_NE(text().find("done 1"), std::string::npos) << text();
  EXPECT_EQ(j->counts().openStakes, 1);
  EXPECT_TRUE(write(*j, payout(1001, 190)));
  EXPECT_EQ(j->counts().openStakes, 0);
}

// Only a write that provably never reached the database is sent again, with
// a growing pause, until it lands; a stake that was not taken is dropped (its
// match does not start), and a write of unknown outcome is never sent again.
TEST_F(MoneyJournalTest, WhatIsSentAgainAndWhatNeverIs) {
  auto j = open();
  db.Script({SendOutcome::NotSent});
  EXPECT_FALSE(write(*j, stake(1001)));
  EXPECT_FALSE(write(*j, payout(1002, 190)));
  db.Script({SendOutcome::Unknown});
  EXPECT_FALSE(write(*j, payout(1003, 190)));
  EXPECT_TRUE(logs.Has("money write of unknown outcome (no answer), not sent again, to reconcile: match[m1] "
                       "user[1003] amount[190] tax[10] scoreType[1]"));
  EXPECT_EQ(j->counts().pending, 1);
  EXPECT_EQ(j->counts().unknown, 1);
  EXPECT_EQ(db.Sent().size(), 3u);

  // Pauses of 1 s, 2 s, 4 s, then 4 s: the write is not sent before its time.
  db.Script({SendOutcome::NotSent});
  const std::vector<std::int64_t> dueAt = {1000, 3000, 7000, 11000};
  for (std::int64_t due : dueAt) {
    clockMs = due - 1;
    j->RetryDue();
    const auto before = db.Sent().size();
    clockMs = due;
    j->RetryDue();
    ASSERT_EQ(db.Sent().size(), before + 1) << due;
    EXPECT_EQ(db.Last().user, 1002);
  }
  db.Script({SendOutcome::Landed});
  clockMs = 15000;
  j->RetryDue();
  j->RetryDue();
  const auto landed = db.Landed();
  ASSERT_EQ(landed.size(), 1u);
  EXPECT_EQ(landed[0].user, 1002);
  EXPECT_EQ(j->counts().pending, 0);
  EXPECT_EQ(j->counts().unknown, 1);
  // The stake that was not taken and the write of unknown outcome went out once.
  int stakeSends = 0, unknownSends = 0;
  for (const auto& w : db.Sent()) {
    stakeSends += w.user == 1001;
    unknownSends += w.user == 1003;
  }
  EXPECT_EQ(stakeSends, 1);
  EXPECT_EQ(unknownSends, 1);
}

// The start after a crash: stakes of matches that never closed go back once;
// a write under way when the process ended counts as unknown (a stake among
// them is not returned: it may not have been taken); a pending write is
// still sent again. Reading the journal again returns nothing twice.
TEST_F(MoneyJournalTest, RecoveryReturnsEachOpenStakeOnceWhateverHappensAfter) {
  {
    auto j = open();
    for (std::int64_t u : {1001, 1002, 1003, 1004}) ASSERT_TRUE(write(*j, stake(u)));
    ASSERT_TRUE(write(*j, payout(1001, 190)));  // closed
    db.Script({SendOutcome::NotSent});
    ASSERT_FALSE(write(*j, payout(1002, 0)));  // closed, still to land
    db.Script({SendOutcome::Landed});
    ASSERT_TRUE(write(*j, stake(2001, "m2")));
    // A stake whose answer never came before the end: only its begin line.
    std::ofstream(path(), std::ios::app) << "2026-01-01T00:00:00.000Z begin 99 match=m3 user=3001 amount=-100 tax=0 "
                                            "type=0 room=r\n";
  }
  const auto before = db.Sent().size();
  {
    auto j = open();
    EXPECT_EQ(j->counts().openStakes, 3);  // 1003, 1004, 2001
    EXPECT_EQ(j->Recover(), 3);
    EXPECT_TRUE(logs.Has("money write of unknown outcome (under way when the server ended), not sent again, to "
                         "reconcile: match[m3] user[3001] amount[-100] tax[0] scoreType[0]"));
    std::vector<std::string> returned;
    const auto sent = db.Sent();
    for (std::size_t i = before; i < sent.size(); ++i) {
      const auto& w = sent[i];
      EXPECT_EQ(w.scoreType, ScoreType_Return);
      EXPECT_EQ(w.amount, 100);
      EXPECT_EQ(w.room, "room one");
      returned.push_back(w.match + ":" + std::to_string(w.user));
    }
    std::sort(returned.begin(), returned.end());
    EXPECT_EQ(returned, (std::vector<std::string>{"m1:1003", "m1:1004", "m2:2001"}));
    EXPECT_EQ(j->counts().openStakes, 0);
    EXPECT_EQ(j->counts().pending, 1);  // 1002's payout, sent again by the retries
    j->RetryDue();
    EXPECT_EQ(db.Last().user, 1002);
    EXPECT_EQ(j->counts().pending, 0);
  }
  // A second start finds nothing left to return.
  const auto after = db.Sent().size();
  auto j = open();
  EXPECT_EQ(j->Recover(), 0);
  EXPECT_EQ(db.Sent().size(), after);
  EXPECT_EQ(j->counts().unknown, 1);  // kept for reconciliation
}

// Killed while the recovery's return was under way (its begin line is on
// disk, its answer is not): the next start does not return that stake
// again, it reports the return as unknown.
TEST_F(MoneyJournalTest, AKillDuringTheRecoveryNeverReturnsAStakeTwice) {
  {
    auto j = open();
    ASSERT_TRUE(write(*j, stake(1001)));
  }
  {
    auto j = open();
    ASSERT_EQ(j->Recover(), 1);
  }
  // The same file as if the process had died before the return's answer:
  // drop its last line (the return's "done").
  std::string t = text();
  t.erase(t.rfind('\n', t.size() - 2) + 1);
  ASSERT_EQ(t.find("done 2"), std::string::npos) << t;
  testsupport::WriteFile(path(), t, 0600);
  const auto before = db.Sent().size();
  auto j = open();
  EXPECT_EQ(j->Recover(), 0);
  EXPECT_EQ(db.Sent().size(), before);
  EXPECT_EQ(j->counts().unknown, 1);
}

// A settlement forfeits the stake of a player who was not at the table: it
// is closed once, with nothing sent, whatever becomes of the others'
// payouts (landed, sent again later, of unknown outcome). The next start
// returns only the stakes of the match that never settled, and only once.
class ForfeitTest : public MoneyJournalTest, public ::testing::WithParamInterface<SendOutcome> {};

TEST_P(ForfeitTest, OnlyTheStakesOfAMatchThatNeverSettledAreReturned) {
  {
    auto j = open();
    for (std::int64_t u : {1001, 1002, 1003, 1004}) ASSERT_TRUE(write(*j, stake(u)));
    for (std::int64_t u : {2001, 2002}) ASSERT_TRUE(write(*j, stake(u, "m2")));  // under way at the end
    EXPECT_TRUE(j->Forfeit("m1", 1004, ScoreType_End));
    const std::string t = text();
    const auto begin = t.find(" begin 7 match=m1 user=1004 amount=0 tax=0 type=1 room=room%20one forfeit=1\n");
    ASSERT_NE(begin, std::string::npos) << t;
    const std::string after = t.substr(t.find('\n', begin) + 1);
    EXPECT_EQ(after.substr(after.find(' ')), " done 7\n") << t;
    EXPECT_FALSE(j->Forfeit("m1", 1004, ScoreType_End));  // closed once
    EXPECT_FALSE(j->Forfeit("m1", 1005, ScoreType_End));  // no stake of his: a robot's
    db.Script({GetParam()});
    for (std::int64_t u : {1001, 1002, 1003}) write(*j, payout(u, u == 1001 ? 190 : 0));
    EXPECT_FALSE(j->Forfeit("m1", 1001, ScoreType_End));  // paid
    EXPECT_EQ(j->counts().openStakes, 2);
  }
  db.Script({SendOutcome::Landed});
  {
    auto j = open();
    EXPECT_EQ(j->Recover(), 2);
    clockMs = 60000;
    j->RetryDue();
  }
  {
    auto j = open();
    EXPECT_EQ(j->Recover(), 0);
  }
  std::vector<std::string> returned;
  int toTheForfeited = 0;
  for (const auto& w : db.Sent()) {
    if (w.scoreType == ScoreType_Return) returned.push_back(w.match + ":" + std::to_string(w.user));
    toTheForfeited += w.user == 1004 ? 1 : 0;
  }
  EXPECT_EQ(returned, (std::vector<std::string>{"m2:2001", "m2:2002"}));
  EXPECT_EQ(toTheForfeited, 1);  // his stake, nothing after it
}

INSTANTIATE_TEST_SUITE_P(Payouts, ForfeitTest,
                         ::testing::Values(SendOutcome::Landed, SendOutcome::NotSent, SendOutcome::Unknown),
                         [](const ::testing::TestParamInfo<SendOutcome>& i) {
                           switch (i.param) {
                             case SendOutcome::Landed: return std::string("Landed");
                             case SendOutcome::NotSent: return std::string("NotSent");
                             case SendOutcome::Unknown: return std::string("Unknown");
                           }
                           return std::string("Other");
                         });

TEST_F(MoneyJournalTest, AnUnreadableLineIsSkippedAndTheRestIsRead) {
  {
    auto j = open();
    ASSERT_TRUE(write(*j, stake(1001)));
  }
  std::ofstream(path(), std::ios::app) << "2026-01-01T00:00:00.000Z begin 7 match=m9 user=90";  // cut short
  auto j = open();
  EXPECT_EQ(j->counts().openStakes, 1);
  EXPECT_EQ(j->Recover(), 1);
  EXPECT_EQ(db.Last().user, 1001);
}

// Settled matches leave the file when it is rewritten, so it stays small;
// what is still open survives the rewrite.
TEST_F(MoneyJournalTest, TheFileKeepsOnlyWhatIsStillOpen) {
  compactBytes = 4096;
  auto j = open();
  for (int m = 0; m < 200; ++m) {
    const std::string match = "match" + std::to_string(m);
    for (std::int64_t u : {1001, 1002}) ASSERT_TRUE(write(*j, stake(u, match)));
    for (std::int64_t u : {1001, 1002}) ASSERT_TRUE(write(*j, payout(u, u == 1001 ? 190 : 0, match)));
  }
  ASSERT_TRUE(write(*j, stake(1003, "open")));
  EXPECT_LT(text().size(), 2 * compactBytes);
  j.reset();
  auto again = open();
  EXPECT_EQ(again->counts().openStakes, 1);
  EXPECT_EQ(again->Recover(), 1);
  EXPECT_EQ(db.Last().match, "open");
}

}  // namespace
}  // namespace baloot::gamelogic
