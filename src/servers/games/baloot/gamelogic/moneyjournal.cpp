/*
 * Keeps a write-ahead log of money writes as lines of text and mirrors it in a map of entries by
 * id. Open replays the file into the map and compacts it; from then on the methods change an
 * entry's state and append the matching line under one mutex. A send runs between two lock scopes:
 * the first records the write as in flight, and settle records its outcome in the second. Recover
 * belongs between Open and the first new write, because it takes each in-flight entry for one left
 * by an earlier process.
 */
#include "servers/games/baloot/gamelogic/moneyjournal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <sstream>
#include <utility>

#include "log/gofmt.h"
#include "servers/common/common.h"
#include "log/log.h"
#include "servers/games/baloot/gamelogic/gamedefs.h"

namespace baloot::gamelogic {

namespace {

// Holds a plain pointer and owns nothing: a journal stored here must outlive its use through
// Process(), and storing another does not free it.
std::atomic<MoneyJournal*> gProcess{nullptr};

// Room names are the operators' text: anything but a plain character is
// written as %XX so that a line always splits on its blanks.
std::string escape(const std::string& s) { return common::PercentEncode(s, "._-"); }
std::string unescape(const std::string& s) { return common::PercentDecode(s); }

// Accepts the text only if strtoll used all of it: "12" gives 12, while "12x", "" and a number too
// large for long long fail and leave v as it was. errno is cleared first because strtoll sets it
// on overflow but does not reset it on success.
bool parseInt(const std::string& s, std::int64_t& v) {
  if (s.empty()) return false;
  char* end = nullptr;
  errno = 0;
  const long long x = std::strtoll(s.c_str(), &end, 10);
  if (errno != 0 || end != s.c_str() + s.size()) return false;
  v = x;
  return true;
}

// Flushes the directory that holds path, which is what makes a rename in it last through a power
// cut. A bare name such as "money.journal" has an empty parent, so "." is opened instead.
bool syncDir(const std::string& path) {
  std::string dir = std::filesystem::path(path).parent_path().string();
  if (dir.empty()) dir = ".";
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = ::fsync(fd) == 0;
  ::close(fd);
  return ok;
}

// write() may take fewer bytes than asked, so the loop goes on from where it stopped, and a signal
// that interrupts it just repeats the call. When it returns false, a first part of text may
// already be in the file.
bool writeAll(int fd, const std::string& text) {
  std::size_t off = 0;
  while (off < text.size()) {
    const ssize_t n = ::write(fd, text.data() + off, text.size() - off);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    off += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

MoneyJournal* MoneyJournal::Process() { return gProcess.load(); }
void MoneyJournal::SetProcess(MoneyJournal* journal) { gProcess.store(journal); }

MoneyJournal::MoneyJournal(MoneyJournalSettings settings, MoneySender resend)
    : settings_(std::move(settings)), resend_(std::move(resend)) {}

MoneyJournal::~MoneyJournal() {
  if (fd_ >= 0) ::close(fd_);
}

utils::Result<std::unique_ptr<MoneyJournal>> MoneyJournal::Open(MoneyJournalSettings settings,
                                                               MoneySender resend) {
  // The clocks are filled in before the constructor runs because settings_ is const afterwards,
  // and eventLine and load call them without a check.
  if (!settings.wallNow) settings.wallNow = [] { return std::chrono::system_clock::now(); };
  if (!settings.steadyNow) settings.steadyNow = [] { return std::chrono::steady_clock::now(); };
  std::unique_ptr<MoneyJournal> j(new MoneyJournal(std::move(settings), std::move(resend)));
  // No other thread can know the journal yet; the lock keeps the rule that load and rewrite run
  // with mu_ held. Being declared after j, it is released before j is destroyed on an early
  // return.
  std::lock_guard lk(j->mu_);
  // A failed load must end here: rewrite replaces the file with what the map holds, so going on
  // with a half-filled map would erase the remaining entries. The rewrite also removes a last line
  // cut short, so the next append starts on a line of its own.
  if (auto st = j->load(); !st.ok()) return st;
  if (auto st = j->rewrite(); !st.ok()) return st;
  return j;
}

// ---- Lines ----

std::string MoneyJournal::eventLine(const char* event, std::int64_t id, const std::string& more) const {
  const auto now = settings_.wallNow();
  const std::time_t secs = std::chrono::system_clock::to_time_t(now);
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm tm{};
  ::gmtime_r(&secs, &tm);
  char stamp[40];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S", &tm);
  std::string line = gofmt::Sprintf("%s.%03dZ %s %d", stamp, ms, event, id);
  if (!more.empty()) line += " " + more;
  return line + "\n";
}

// The forfeit mark matches no key that load knows, so a replayed forfeit is an ordinary write of
// amount 0.
std::string MoneyJournal::beginLine(std::int64_t id, const MoneyWrite& w, bool forfeit) const {
  return eventLine("begin", id,
                   gofmt::Sprintf("match=%s user=%d amount=%d tax=%d type=%d room=%s%s", escape(w.match), w.user,
                                  w.amount, w.tax, w.scoreType, escape(w.room), forfeit ? " forfeit=1" : ""));
}

utils::Status MoneyJournal::load() {
  fd_ = ::open(settings_.path.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd_ < 0) return utils::Status::Error(gofmt::Sprintf("open %s: %s", settings_.path, std::strerror(errno)));
  std::string text;
  char buf[65536];
  for (;;) {
    // pread takes its offset from the bytes gathered so far, so it starts at 0 and ends at the
    // first read that returns nothing.
    const ssize_t n = ::pread(fd_, buf, sizeof buf, static_cast<off_t>(text.size()));
    if (n < 0) {
      if (errno == EINTR) continue;
      return utils::Status::Error(gofmt::Sprintf("read %s: %s", settings_.path, std::strerror(errno)));
    }
    if (n == 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  std::istringstream in(text);
  std::string line;
  int lineNo = 0;
  const auto now = settings_.steadyNow();
  while (std::getline(in, line)) {
    ++lineNo;
    std::istringstream ls(line);
    std::string stamp, event, idText;
    std::int64_t id = 0;
    if (!(ls >> stamp >> event >> idText) || !parseInt(idText, id)) {
      // A line cut short by the end of the process, or not ours.
      if (!line.empty()) log::Error("money journal %s line %d unreadable, skipped", settings_.path, lineNo);
      continue;
    }
    if (event == "begin") {
      MoneyWrite w;
      std::string field;
      bool ok = true;
      // Fields may stand in any order; one without '=' or with an unknown key is passed over, so a
      // line can carry extra marks.
      while (ls >> field) {
        const auto eq = field.find('=');
        if (eq == std::string::npos) continue;
        const std::string key = field.substr(0, eq), value = field.substr(eq + 1);
        std::int64_t v = 0;
        if (key == "match") {
          w.match = unescape(value);
        } else if (key == "room") {
          w.room = unescape(value);
        } else if (key == "user" || key == "amount" || key == "tax" || key == "type") {
          if (!parseInt(value, v)) ok = false;
          if (key == "user") w.user = v;
          if (key == "amount") w.amount = v;
          if (key == "tax") w.tax = v;
          if (key == "type") w.scoreType = v;
        }
      }
      // Without a match and a user the write could not be paired with its stake. Later lines for
      // its id are then reported as naming no write.
      if (!ok || w.match.empty() || w.user == 0) {
        log::Error("money journal %s line %d unreadable, skipped", settings_.path, lineNo);
        continue;
      }
      // An entry stays in flight until a later line says otherwise: "begin 7" followed by "done 7"
      // ends as Landed, while a lone "begin 8" is left for Recover. Attempts start at 0 because
      // they count this process's sends.
      entries_[id] = Entry{std::move(w), State::InFlight, 0, 0, now};
      // New ids must be higher than those loaded, since closed() looks for the end of a stake
      // among the ids after it.
      if (id >= nextId_) nextId_ = id + 1;
      continue;
    }
    auto it = entries_.find(id);
    if (it == entries_.end()) {
      log::Error("money journal %s line %d names no write, skipped", settings_.path, lineNo);
      continue;
    }
    Entry& e = it->second;
    // The event name alone sets the state; text after the id, such as balance=900, is not read.
    if (event == "done") {
      e.state = State::Landed;
    } else if (event == "notsent") {
      e.state = State::Pending;
      e.due = now;  // tried again soon after the start
    } else if (event == "resend") {
      e.state = State::InFlight;
    } else if (event == "unknown") {
      e.state = State::Unknown;
    } else if (event == "dropped") {
      e.state = State::Dropped;
    }
  }
  return utils::Status();
}

// The state of the later write does not matter unless it was dropped. If stake 7 has a return 9 of
// unknown outcome, the stake counts as closed, because returning it again could pay twice. The id
// must be in the map, or at() throws.
bool MoneyJournal::closed(std::int64_t stakeId) const {
  const Entry& stake = entries_.at(stakeId);
  for (auto it = entries_.upper_bound(stakeId); it != entries_.end(); ++it) {
    const MoneyWrite& w = it->second.write;
    if (w.match == stake.write.match && w.user == stake.write.user && w.scoreType != ScoreType_Bet &&
        it->second.state != State::Dropped) {
      return true;
    }
  }
  return false;
}

// A landed settlement can go together with its stake: closed() sees both in the full map, so
// neither survives the same rewrite. An open stake has to stay, as it is what Recover returns
// after a crash.
bool MoneyJournal::keep(std::int64_t id) const {
  const Entry& e = entries_.at(id);
  switch (e.state) {
    case State::InFlight:
    case State::Pending:
    case State::Unknown:
      return true;
    case State::Landed:
      return e.write.scoreType == ScoreType_Bet && !closed(id);
    case State::Dropped:
      return false;
  }
  return false;
}

// The new content goes to a temporary file, is flushed and then renamed over the journal, so a
// crash leaves either the old file or the new one whole. The map is swapped last, so an error on
// the way leaves it unchanged.
utils::Status MoneyJournal::rewrite() {
  std::string text;
  std::map<std::int64_t, Entry> kept;
  for (const auto& [id, e] : entries_) {
    if (!keep(id)) continue;
    // An entry shrinks to the fewest lines that replay to its state: a pending write becomes begin
    // and notsent however often it was resent, and one in flight needs begin alone.
    text += beginLine(id, e.write);
    if (e.state == State::Landed) text += eventLine("done", id);
    if (e.state == State::Pending) text += eventLine("notsent", id);
    if (e.state == State::Unknown) text += eventLine("unknown", id);
    kept.emplace(id, e);
  }
  const std::string tmp = settings_.path + ".tmp";
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0 || !writeAll(fd, text) || ::fsync(fd) != 0) {
    const std::string why = std::strerror(errno);  // before close() can change errno
    if (fd >= 0) ::close(fd);
    return utils::Status::Error(gofmt::Sprintf("write %s: %s", tmp, why));
  }
  ::close(fd);
  if (::rename(tmp.c_str(), settings_.path.c_str()) != 0) {
    return utils::Status::Error(gofmt::Sprintf("rename %s: %s", tmp, std::strerror(errno)));
  }
  // The fsync above covers the file's content but not its name in the directory.
  syncDir(settings_.path);
  // fd_ still refers to the file that the rename replaced, where new lines would be lost with it,
  // so the path is opened afresh.
  const int nfd = ::open(settings_.path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  if (nfd < 0) return utils::Status::Error(gofmt::Sprintf("open %s: %s", settings_.path, std::strerror(errno)));
  if (fd_ >= 0) ::close(fd_);
  fd_ = nfd;
  size_ = text.size();
  entries_.swap(kept);
  return utils::Status();
}

void MoneyJournal::append(const std::string& line, bool flush) {
  // On disk before the write it announces is sent. A journal that cannot be
  // written does not stop the money: the write goes out as it would have
  // without one, and the operators are told.
  if (!writeAll(fd_, line) || (flush && ::fdatasync(fd_) != 0)) {
    log::Error("money journal %s not written (%s): %s", settings_.path, std::strerror(errno), line.substr(0, line.size() - 1));
    return;
  }
  size_ += line.size();
}

// A rewrite destroys the old map, so references and iterators into entries_ must not be used after
// this call. For that reason settle calls it last, and no loop over the entries calls it.
void MoneyJournal::maybeCompact() {
  if (size_ <= settings_.compactBytes) return;
  if (auto st = rewrite(); !st.ok()) log::Error("money journal rewrite failed: %s", st.message());
}

// With the default settings, 1 attempt gives 1 s, 2 give 2 s, 6 give 32 s, and 7 would give 64 s
// but are held to 60 s. The loop stops once the limit is reached, so a high count cannot overflow.
std::chrono::milliseconds MoneyJournal::pause(int attempts) const {
  auto p = settings_.firstRetry;
  for (int i = 1; i < attempts && p < settings_.maxRetry; ++i) p *= 2;
  return std::min(p, settings_.maxRetry);
}

void MoneyJournal::logUnknown(const MoneyWrite& w, const char* why) const {
  log::Error(
      "money write of unknown outcome (%s), not sent again, to reconcile: match[%s] user[%d] amount[%d] tax[%d] "
      "scoreType[%d]",
      why, w.match, w.user, w.amount, w.tax, w.scoreType);
}

// ---- Writes ----

bool MoneyJournal::Write(const MoneyWrite& w, const MoneySender& send) {
  std::int64_t id = 0;
  {
    std::lock_guard lk(mu_);
    id = nextId_++;
    // This first send counts as attempt 1, so a failure waits firstRetry.
    entries_[id] = Entry{w, State::InFlight, 0, 1, settings_.steadyNow()};
    append(beginLine(id, w));
  }
  const SendOutcome outcome = send(w);
  settle(id, outcome);
  // False covers both other outcomes. A write other than a stake may still land later through
  // RetryDue, so a caller that sent it again itself could apply it twice.
  return outcome == SendOutcome::Landed;
}

void MoneyJournal::settle(std::int64_t id, SendOutcome outcome) {
  std::lock_guard lk(mu_);
  auto it = entries_.find(id);
  if (it == entries_.end()) return;
  Entry& e = it->second;
  const MoneyWrite& w = e.write;
  switch (outcome) {
    case SendOutcome::Landed:
      e.state = State::Landed;
      // A stake must be known as taken to be returned after a crash; the
      // end of any other write reaches the disk with the next line flushed
      // (lost in a crash, it only leaves the write to be reconciled).
      append(eventLine("done", id), w.scoreType == ScoreType_Bet);
      break;
    case SendOutcome::NotSent:
      if (w.scoreType == ScoreType_Bet) {
        // A stake that was not taken: its match does not start.
        e.state = State::Dropped;
        append(eventLine("dropped", id));
        break;
      }
      e.state = State::Pending;
      // The pause grows with the attempts that RetryDue has counted: at the defaults a second
      // failed send waits 2 s from now.
      e.due = settings_.steadyNow() + pause(e.attempts);
      append(eventLine("notsent", id));
      log::Error("money write not sent, sent again later: match[%s] user[%d] amount[%d] tax[%d] scoreType[%d]",
                 w.match, w.user, w.amount, w.tax, w.scoreType);
      break;
    case SendOutcome::Unknown:
      e.state = State::Unknown;
      append(eventLine("unknown", id));
      logUnknown(w, "no answer");
      break;
  }
  maybeCompact();
}

// scoreType must not be the bet type: closed() passes over bets, so the stake would stay open and
// be returned at the next start.
bool MoneyJournal::Forfeit(const std::string& match, std::int64_t user, std::int64_t scoreType) {
  std::lock_guard lk(mu_);
  const auto stake = std::find_if(entries_.begin(), entries_.end(), [&](const auto& kv) {
    const Entry& e = kv.second;
    return e.write.scoreType == ScoreType_Bet && e.write.user == user && e.write.match == match &&
           e.state == State::Landed && !closed(kv.first);
  });
  if (stake == entries_.end()) return false;
  const MoneyWrite w{match, user, 0, 0, scoreType, stake->second.write.room};
  const std::int64_t id = nextId_++;
  // Landed from the beginning, so neither RetryDue nor Recover picks it up.
  entries_[id] = Entry{w, State::Landed, 0, 0, settings_.steadyNow()};
  // One write for both lines: no start finds it under way and counts it
  // unknown.
  append(beginLine(id, w, true) + eventLine("done", id));
  maybeCompact();
  return true;
}

void MoneyJournal::RetryDue() {
  std::vector<std::pair<std::int64_t, MoneyWrite>> due;
  {
    std::lock_guard lk(mu_);
    const auto now = settings_.steadyNow();
    for (auto& [id, e] : entries_) {
      if (e.state != State::Pending || e.due > now) continue;
      // Marked under the lock, so a second call that overlaps this one skips the entry. If the
      // process ends after the resend line, the next start finds the write in flight and marks it
      // unknown instead of sending it again.
      e.state = State::InFlight;
      ++e.attempts;
      append(eventLine("resend", id));
      due.emplace_back(id, e.write);
    }
  }
  // Works on copies, because settle may compact the map between two sends.
  for (const auto& [id, w] : due) settle(id, resend_(w));
}

int MoneyJournal::Recover() {
  std::vector<MoneyWrite> returns;
  {
    std::lock_guard lk(mu_);
    for (auto& [id, e] : entries_) {
      // Marked before the returns are gathered, so a stake left in flight is not returned: it may
      // not have been taken at all.
      if (e.state != State::InFlight) continue;
      e.state = State::Unknown;
      append(eventLine("unknown", id));
      logUnknown(e.write, "under way when the server ended");
    }
    for (const auto& [id, e] : entries_) {
      if (e.state == State::Unknown) {
        log::Error("money journal: write %d still of unknown outcome: match[%s] user[%d] amount[%d] tax[%d] "
                   "scoreType[%d]",
                   id, e.write.match, e.write.user, e.write.amount, e.write.tax, e.write.scoreType);
      }
      if (e.state != State::Landed || e.write.scoreType != ScoreType_Bet || closed(id)) continue;
      MoneyWrite r = e.write;
      // A stake is booked as a negative amount, so -100 becomes a return of 100.
      r.amount = -e.write.amount;
      r.tax = 0;
      r.scoreType = ScoreType_Return;
      returns.push_back(std::move(r));
    }
  }
  // Sent after the lock is released, since Write takes mu_ itself and a std::mutex cannot be
  // locked twice by one thread. The return's begin line closes its stake, also for a later start.
  for (const auto& r : returns) Write(r, resend_);
  if (!returns.empty()) {
    log::Release("money journal: returned the stakes of matches that never closed: %d", returns.size());
  }
  // Counts the returns attempted, not those that landed; one that was not sent is pending and
  // waits for RetryDue.
  return static_cast<int>(returns.size());
}

MoneyJournal::Counts MoneyJournal::counts() const {
  std::lock_guard lk(mu_);
  Counts c;
  for (const auto& [id, e] : entries_) {
    if (e.state == State::Pending) ++c.pending;
    if (e.state == State::Unknown) ++c.unknown;
    // A stake whose settlement is still pending is closed already, so it adds to pending and not
    // here.
    if (e.state == State::Landed && e.write.scoreType == ScoreType_Bet && !closed(id)) ++c.openStakes;
  }
  return c;
}

}  // namespace baloot::gamelogic
