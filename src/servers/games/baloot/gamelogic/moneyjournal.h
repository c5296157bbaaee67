// The money journal: every money write of a match (stake, return,
// settlement, flight, surrender) is recorded in an append-only file of the
// server's working folder before it is sent, and closed when its row comes
// back, so that no stake or payout is lost and none is applied twice:
// - a write that provably never reached the database is sent again, with a
//   growing pause, until it lands (a stake that did not land is not: its
//   match never started);
// - a write whose outcome is unknown (sent, then no answer) is never sent
//   again: it stays in the journal marked unknown, with an error line, for
//   the operators to reconcile;
// - at start, before clients are accepted, every stake of a match that never
//   closed is returned, and a write that was under way when the process
//   ended counts as unknown; a return is journalled before it is sent, so a
//   kill during the recovery never returns a stake twice.
//
// The file has one line per event, readable by an operator:
//   2026-12-17T10:00:00.123Z begin 7 match=<id> user=1001 amount=-100 tax=0 type=0 room=room1
//   2026-12-17T10:00:00.140Z done 7 balance=900
// with the events begin, done, notsent (to be sent again), resend, unknown
// and dropped (a stake that was not taken). A stake that a settlement
// forfeits (its player was not at the table to be paid) is closed by a write
// of 0 that is never sent, marked as such and written with its end:
//   2026-12-17T10:05:00.000Z begin 9 match=<id> user=1004 amount=0 tax=0 type=1 room=room1 forfeit=1
//   2026-12-17T10:05:00.000Z done 9
// so that any reader of the file, one that skips the mark included, finds
// the stake closed. Each line is on disk before the write it announces is
// sent; the end of a write other than a stake goes to disk with the next
// line (a crash that loses it leaves that write marked unknown, never sent
// twice). Settled entries are left out when the file is rewritten (at start
// and whenever it has grown past a bound).
//
// Thread-safety: every member may be called from any thread but the network
// threads (they write the file and wait for the database). One mutex guards
// the file and the entries; it is never held while a write is sent.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "utils/status.h"

namespace baloot::gamelogic {

// One money write of a match, as the table makes it.
struct MoneyWrite {
  std::string match;       // the match's id
  std::int64_t user = 0;
  std::int64_t amount = 0;
  std::int64_t tax = 0;
  std::int64_t scoreType = 0;  // the table's score type, before the game's offset
  std::string room;            // the source name: the room's name
};

// How one attempt to send a write ended.
enum class SendOutcome {
  Landed,   // its row came back
  NotSent,  // it provably never reached the database
  Unknown,  // it may or may not have been applied
};

// Sends one write to the database and tells how it ended.
using MoneySender = std::function<SendOutcome(const MoneyWrite&)>;

struct MoneyJournalSettings {
  std::string path = "money.journal";
  // Pauses before sending a write again: the first, doubled each time up to
  // the last.
  std::chrono::milliseconds firstRetry{1000};
  std::chrono::milliseconds maxRetry{60000};
  // The file is rewritten without its settled entries past this size.
  std::size_t compactBytes = 1 << 20;
  // Wall clock of the lines; steady clock of the retries (tests move them).
  std::function<std::chrono::system_clock::time_point()> wallNow;
  std::function<std::chrono::steady_clock::time_point()> steadyNow;
};

class MoneyJournal {
 public:
  // Reads the journal at `settings.path` (made when missing, mode 0600) and
  // rewrites it without its settled entries; the reason when it cannot be
  // read or written. `resend` sends the writes that
  // are tried again and the returns of the recovery.
  static utils::Result<std::unique_ptr<MoneyJournal>> Open(MoneyJournalSettings settings, MoneySender resend);
  ~MoneyJournal();
  MoneyJournal(const MoneyJournal&) = delete;
  MoneyJournal& operator=(const MoneyJournal&) = delete;

  // Records `w`, sends it with `send` and records how it ended; true when it
  // landed. The caller waits for the database as it would without the
  // journal.
  bool Write(const MoneyWrite& w, const MoneySender& send);

  // Closes the open stake of `user` in `match` that its settlement forfeits:
  // nothing is sent, the stake stays taken and no recovery returns it. On
  // disk when this returns, as a write of 0 of `scoreType` (the
  // settlement's). False, with nothing recorded, when the match holds no
  // open stake of his (a robot's, one already closed).
  bool Forfeit(const std::string& match, std::int64_t user, std::int64_t scoreType);

  // The start's recovery, before clients are accepted: writes that were
  // under way when the process ended are marked unknown (error line each),
  // and every stake of a match that never closed is returned. Returns how
  // many stakes it returned.
  int Recover();

  // Sends again every write whose pause has passed; the retry job calls it.
  void RetryDue();

  // What the journal holds now (tests, the monitor).
  struct Counts {
    int openStakes = 0;  // stakes of matches not closed yet
    int pending = 0;     // writes to be sent again
    int unknown = 0;     // writes of unknown outcome, for reconciliation
  };
  Counts counts() const;

  // The process's journal, once the entry point opened it; null in tests
  // and tools that run without one.
  static MoneyJournal* Process();
  static void SetProcess(MoneyJournal* journal);

 private:
  enum class State { InFlight, Landed, Pending, Unknown, Dropped };
  struct Entry {
    MoneyWrite write;
    State state = State::InFlight;
    std::int64_t balance = 0;
    int attempts = 0;  // sends made by this process
    std::chrono::steady_clock::time_point due;
  };

  MoneyJournal(MoneyJournalSettings settings, MoneySender resend);

  // File (mu_ held).
  utils::Status load();
  utils::Status rewrite();
  // Appends `line`; with `flush` it is on disk when this returns.
  void append(const std::string& line, bool flush = true);
  std::string beginLine(std::int64_t id, const MoneyWrite& w, bool forfeit = false) const;
  std::string eventLine(const char* event, std::int64_t id, const std::string& more = "") const;

  // Records the outcome of one send of entry `id` (takes mu_).
  void settle(std::int64_t id, SendOutcome outcome);
  void logUnknown(const MoneyWrite& w, const char* why) const;
  // Whether a stake (an entry of score type bet) has a later write of its
  // match and user (mu_ held).
  bool closed(std::int64_t stakeId) const;
  bool keep(std::int64_t id) const;  // survives a rewrite (mu_ held)
  void maybeCompact();               // mu_ held
  std::chrono::milliseconds pause(int attempts) const;

  const MoneyJournalSettings settings_;
  const MoneySender resend_;
  mutable std::mutex mu_;  // guards everything below
  int fd_ = -1;
  std::size_t size_ = 0;  // bytes in the file
  std::int64_t nextId_ = 1;
  std::map<std::int64_t, Entry> entries_;  // by id, in the order they were made
};

}  // namespace baloot::gamelogic
