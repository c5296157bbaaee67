// The table's worker: creation and installation, the hand-over of table
// messages and queued calls, their handling, the stop, and the timers.
#include <algorithm>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <limits>

#include <nlohmann/json.hpp>

#include "log/log.h"
#include "servers/common/common.h"
#include "servers/insecureframe/frame/table.h"
#include "servers/insecureframe/gate/gate.h"
#include "servers/micros/privateroom/proto/privateroom.h"
#include "utils/blocking.h"
#include "utils/taskgroup.h"
#include "utils/threads.h"
#include "utils/utils.h"

namespace baloot::insecureframe::frame {

namespace {

// The table whose worker runs on this thread, if any.
thread_local const ThreadsafeTable* tlsWorker = nullptr;

}  // namespace

// One entry of the worker. The timer work its handling queued for the
// network loop leaves at its end, in one post.
class ThreadsafeTable::WorkerScope {
 public:
  // Marks this thread as the table's worker for the life of the scope, which is what onWorker and
  // the worker assertions test. The earlier mark is kept, so scopes may nest.
  explicit WorkerScope(ThreadsafeTable* t) : table_(t), prev_(tlsWorker) { tlsWorker = t; }
  ~WorkerScope() {
    tlsWorker = prev_;
    // An inner scope of the same table leaves the queued timer work to the outer one, so one
    // handling makes one post.
    if (prev_ != table_) table_->flushTimerWork();
  }
  WorkerScope(const WorkerScope&) = delete;
  WorkerScope& operator=(const WorkerScope&) = delete;

 private:
  ThreadsafeTable* table_;
  const ThreadsafeTable* prev_;
};

// One hand-over: a call for the worker, with its name, its stamp and, for a
// waiting sender, the release. A table message also carries the rendering
// of its body, made only when a log line shows it (a drop, a slow handling).
struct ThreadsafeTable::Item {
  // An item leaves Pending once, by compare-exchange, for Taken or Dropped. Whichever side wins,
  // worker or timed-out sender, decides its fate, so it is never both run and reported as dropped.
  enum State { Pending, Taken, Dropped };

  std::string name;
  std::function<bool()> fn;
  std::function<std::string()> body;  // a table message's body text; empty for a queued call
  bool ageless = false;               // the logic's own deferred work is never too old
  // Set at the hand-over, so the age compared with handOverLimit includes the time spent in the
  // queue.
  std::chrono::steady_clock::time_point stamp;
  std::atomic<int> state{Pending};

  // Set before the item is handed over and not changed later, which is why release may read it
  // without the mutex.
  bool waits = false;
  std::mutex mu;  // guards released, result
  std::condition_variable cv;
  bool released = false;
  bool result = false;

  std::string bodyText() const { return body ? body() : std::string(); }

  // The handling; `timed`: under the slow-call timer.
  bool run(bool timed) const {
    if (!timed) return fn();
    // The text is built by a callback, so a fast handling does not pay for rendering its body.
    auto stop = utils::TimeCostLazy(
        [this] { return gofmt::Sprintf("ThreadsafeTable.handleMsg[%s],%s", name, log::Escape(bodyText())); });
    return fn();
  }

  void release(bool r) {
    // Nobody waits on an asynchronous item, so there is nothing to signal.
    if (!waits) return;
    {
      // The result is written under the mutex before the wake-up, so the waiter can neither miss
      // it nor read a half-finished state.
      std::lock_guard lk(mu);
      released = true;
      result = r;
    }
    cv.notify_all();
  }
};

struct ThreadsafeTable::TimerSlot {
  // Tells one setting of a timer id from the next. handleTimer ignores an expiry whose generation
  // is not the slot's current one.
  std::uint64_t generation = 0;
  std::shared_ptr<boost::asio::steady_timer> timer;  // null for an at-once expiry
};

// A timer's wait to start, or a wait to cancel, on the network loop.
struct ThreadsafeTable::TimerWork {
  std::shared_ptr<boost::asio::steady_timer> timer;
  bool cancel = false;
  int timerId = 0;
  // Used when a wait starts; cancel entries carry 0, as they need just the timer itself.
  std::uint64_t generation = 0;
};

struct ThreadsafeTable::TimerState {
  std::mutex mu;  // timerLock: guards timers, nextGeneration, delayed and work
  std::map<int, TimerSlot> timers;
  std::uint64_t nextGeneration = 0;
  // Waits to start and cancel, in the order asked: queued by the handling
  // under way and posted at its end, so that an action's pushes do not wait
  // behind wake-ups of the network loop, and one post carries them all.
  std::vector<TimerWork> work;
  // The timers of PostAfter work still waiting (expired entries are pruned
  // as new ones come); the stop cancels them.
  std::vector<std::weak_ptr<boost::asio::steady_timer>> delayed;
};

namespace {

// Passes each call on to the process-wide gate functions. Tables talk to the TableGate interface,
// so a TableEnv can supply a different gate.
class ProcessTableGate : public TableGate {
 public:
  UserPtr GetUserInfo(std::int32_t userIndex) override;
  UserPtr GetUserByUserId(std::int64_t userId) override;
  bool SendMessage(std::int32_t userIndex, const std::string& msg, const std::string& data) override;
  bool SendFrame(std::int32_t userIndex, const std::string& msg, std::string frame) override;
  bool KickUser(std::int32_t userIndex) override;
  MoneyWriteResult WriteUserMoney(std::int64_t userId, std::int64_t amount, std::int64_t tax, int status,
                                  int scoreType, const std::string& sourceName, bool isChip) override;
  std::int64_t WriteUserMoneyWithModifyAmount(std::int64_t userId, std::int64_t amount, std::int64_t tax, int status,
                                              int scoreType, const std::string& sourceName, bool isChip) override;
};

}  // namespace

// The table must be owned by a shared_ptr, because its queued work holds it through
// shared_from_this. It takes no part in play until setTableSink succeeds.
std::shared_ptr<ThreadsafeTable> newThreadSafeTable(int tableId, std::int64_t owner, std::shared_ptr<TableHost> host,
                                                    TableEnv env) {
  return std::make_shared<ThreadsafeTable>(ThreadsafeTable::Token{}, tableId, owner, std::move(host),
                                           std::move(env));
}

namespace {
// Fills the unset fields with the process-wide pools, gate and clocks, and keeps what the caller
// has set.
TableEnv filled(TableEnv env) {
  if (env.tables == nullptr) env.tables = &utils::Tables();
  if (env.tasks == nullptr) env.tasks = &utils::Tasks();
  if (env.net == nullptr) env.net = &utils::Net();
  if (!env.gate) env.gate = ProcessGate();
  if (!env.clock) env.clock = [] { return std::chrono::steady_clock::now(); };
  if (!env.unixNow) env.unixNow = [] { return static_cast<std::int64_t>(std::time(nullptr)); };
  return env;
}
}  // namespace

// createTime_ uses a filled copy, so the default clock works when the caller set none. The
// parameter is moved from when env_ is built, so createTime_ must be declared before env_, and
// env_ before the members that read it: gate_, strand_ and background_.
ThreadsafeTable::ThreadsafeTable(Token, int tableId, std::int64_t owner, std::shared_ptr<TableHost> host,
                                 TableEnv env)
    : tableId_(tableId),
      owner_(owner),
      createTime_(filled(env).unixNow()),
      host_(host),
      env_(filled(std::move(env))),
      gate_(env_.gate),
      strand_(std::make_unique<utils::Strand>(*env_.tables)),
      background_(std::make_unique<utils::TaskGroup>(*env_.tasks, env_.background)),
      timers_(std::make_shared<TimerState>()) {}

ThreadsafeTable::~ThreadsafeTable() = default;

std::chrono::steady_clock::time_point ThreadsafeTable::now() const { return env_.clock(); }
std::int64_t ThreadsafeTable::unixNow() const { return env_.unixNow(); }
// Compares this thread's mark with this table, so code running for another table on the same pool
// thread gets false.
bool ThreadsafeTable::onWorker() const { return tlsWorker == this; }

// Ends the process instead of going on, since seat data is read without a lock on the worker and a
// call from elsewhere could race with it.
void ThreadsafeTable::offWorker(const char* what) const {
  std::fprintf(stderr, "FATAL: %s called off the worker of table %d\n", what, tableId_);
  std::fflush(stderr);
  std::abort();
}
// The table does not own its host. The result is null once the host is gone, so callers test it
// each time.
std::shared_ptr<TableHost> ThreadsafeTable::host() { return host_.lock(); }

// The pointer is borrowed: the local hold on the host ends on return, so it stays valid only while
// someone else keeps the host alive.
GameSink* ThreadsafeTable::game() {
  auto h = host();
  return h ? &h->gameSink() : nullptr;
}

// For work that must not hold up the worker. Join waits for this group after the worker has
// stopped.
void ThreadsafeTable::task(std::function<void()> fn) { background_->Post(std::move(fn)); }

void ThreadsafeTable::RunTask(std::function<void()> work) { task(std::move(work)); }

std::function<void(std::function<void()>)> ThreadsafeTable::ReserveTask() {
  // std::function must be copyable, so the hold sits in a shared_ptr and all copies of the
  // returned function share the one reservation.
  auto hold = std::make_shared<utils::TaskGroup::Hold>(background_->Reserve());
  return [hold](std::function<void()> work) { hold->Post(std::move(work)); };
}

bool ThreadsafeTable::Join(std::chrono::milliseconds limit) {
  // The worker cannot wait for its own end: the stop is queued behind the very call that would be
  // waiting.
  if (onWorker()) {
    log::Error("ThreadsafeTable.Join tableId[%d] on its own worker", tableId_);
    return false;
  }
  if (!destroyed_.load()) {
    log::Error("ThreadsafeTable.Join tableId[%d] before Destroy", tableId_);
    return false;
  }
  utils::AssertMayBlock("wait for a table's stop");
  // Both waits share one deadline. With a limit of 500 ms and a worker that stops after 300 ms,
  // the background tasks have 200 ms left.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  {
    std::unique_lock lk(joinMu_);
    if (!joinCv_.wait_until(lk, deadline, [this] { return workerStopped_; })) {
      log::Error("ThreadsafeTable.Join tableId[%d] the worker did not stop in time", tableId_);
      return false;
    }
  }
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  // The remainder can be negative once the deadline has passed; it is raised to 0, which leaves a
  // mere check of the group.
  if (!background_->Wait(std::max(left, std::chrono::milliseconds(0)))) {
    log::Error("ThreadsafeTable.Join tableId[%d] %d background tasks still run", tableId_, background_->Pending());
    return false;
  }
  return true;
}

bool ThreadsafeTable::setTableSink(std::shared_ptr<TableSink> sink) {
  if (!sink) {
    log::Error("ThreadsafeTable.setTableSink tableId[%d] no table logic", tableId_);
    return false;
  }
  if (owner_ != 0) {
    // A table with an owner needs a logic that also has the private-room interface. The test comes
    // before any member is set, so a refusal leaves the table as it was.
    auto* pr = dynamic_cast<TableSink_PrivateRoom*>(sink.get());
    if (pr == nullptr) {
      log::Error("ThreadsafeTable.setTableSink tableId[%d] owner[%d] the table logic has no private-room side",
                 tableId_, owner_);
      return false;
    }
    // A second view of the same object, kept alive by tableSink_; it has no ownership of its own.
    tableSink_privateRoom_ = pr;
  }
  tableSink_ = std::move(sink);
  dual_ = tableSink_->IsDual();
  if (auto* g = game()) {
    gameChipRoom_ = g->IsChipRoom();
    gameChairCount_ = g->GetChairCount();
  }
  // Must follow the assignment of tableSink_, which is asked for the chair count, and must precede
  // the next line, which uses that count.
  clear();
  if (owner_ != 0) dismissRequest_.assign(static_cast<std::size_t>(chairCount_.load()), dismiss_none);
  // Set last, with release order: a thread that reads running_ as true with acquire order also
  // sees the logic and the chairs set up above.
  running_.store(true, std::memory_order_release);
  log::Debug("newThreadSafeTable tableId[%d] running", tableId_);
  return true;
}

void ThreadsafeTable::Destroy() {
  // The exchange lets one caller through, so the stop is queued once however often this is called.
  if (destroyed_.exchange(true)) return;
  // Set before the stop is queued. Calls still waiting in the strand ahead of it are reached but
  // dropped by reach, not run.
  stopped_.store(true);
  if (!tableSink_) {  // no worker was started
    std::lock_guard lk(joinMu_);
    workerStopped_ = true;
    return;
  }
  auto self = shared_from_this();
  // Posted straight to the strand, because handOver would refuse it now that stopped_ is set. The
  // captured self keeps the table alive until the stop has run.
  strand_->Post([self] {
    WorkerScope scope(self.get());
    self->stopWorker();
  });
}

void ThreadsafeTable::stopWorker() {
  assertOnWorker("ThreadsafeTable.stopWorker");
  log::Debug("ThreadsafeTable tableId[%d] exiting mainLoop", tableId_);
  // The logic is shut down first, while the timers, the room number and the queues still exist for
  // it to use.
  tableSink_->Destroy();
  killAllTimer();
  if (owner_ != 0) {
    // The room is closed while its number is still known; afterwards it is set to 0 under the lock
    // for readers on other threads.
    micros::privateroom::proto::ClosePrivateRoom(getRoomNo());
    std::unique_lock lk(seatLock_);
    roomNo_ = 0;
  }
  cancelPostAfter();
  flushUserBets();
  {
    // Comes last, because it lets Join move on to the background tasks, and the steps above may
    // still have added some.
    std::lock_guard lk(joinMu_);
    workerStopped_ = true;
  }
  joinCv_.notify_all();
}

// ---- Hand-over ----

void ThreadsafeTable::handOver(std::shared_ptr<Item> item) {
  if (stopped_.load()) {
    // The release gives a waiting sender his false at once, so he does not sit out the whole
    // limit.
    item->state.store(Item::Dropped);
    item->release(false);
    log::Release("sendMessageToMainThread tableId[%d] [%s] stopped", tableId_, item->name);
    return;
  }
  // Uses the table's own clock, the same one reach compares with, and counts the wait in the
  // strand as part of the item's age.
  item->stamp = now();
  auto self = shared_from_this();
  strand_->Post([self, item = std::move(item)] {
    WorkerScope scope(self.get());
    self->reach(item);
  });
}

void ThreadsafeTable::reach(const std::shared_ptr<Item>& item) {
  // Catches items that were queued before the stop mark was set.
  if (stopped_.load()) {
    int pending = Item::Pending;
    // If the exchange fails, the sender has timed out and already logged the drop, so nothing is
    // released or logged twice.
    if (item->state.compare_exchange_strong(pending, Item::Dropped)) {
      item->release(false);
      log::Release("sendMessageToMainThread tableId[%d] [%s] stopped", tableId_, item->name);
    }
    return;
  }
  // Work that waited too long is dropped, as its sender has moved on. Were the limit 5 s, an item
  // stamped at second 12 and reached at second 18 would be 6 s old and not run. Ageless items skip
  // this test.
  if (!item->ageless && now() - item->stamp > env_.handOverLimit) {
    int pending = Item::Pending;
    if (item->state.compare_exchange_strong(pending, Item::Dropped)) {
      item->release(false);
      log::Release("sendMessageToMainThread tableId[%d] [%s] [%s]timeout", tableId_, item->name,
                   log::Escape(item->bodyText()));
    }
    return;
  }
  int pending = Item::Pending;
  if (!item->state.compare_exchange_strong(pending, Item::Taken)) return;  // its sender gave up
  // The handling runs here, and its result goes to the sender if he waits.
  item->release(item->run(true));
}

bool ThreadsafeTable::handOverAndWait(std::shared_ptr<Item> item) {
  // Must be set before the hand-over, or release would find no waiter and leave the sender asleep.
  item->waits = true;
  if (onWorker()) {
    // A waiting call from the table's own worker would wait for itself.
    if (stopped_.load()) {
      log::Release("sendMessageToMainThread tableId[%d] [%s] stopped", tableId_, item->name);
      return false;
    }
    // Runs at once inside the current call, ahead of anything queued. Code that must come after
    // the current call uses Post instead.
    item->state.store(Item::Taken);
    // Inline, only a table message is timed.
    return item->run(static_cast<bool>(item->body));
  }
  utils::AssertMayBlock("wait for a table worker");
  handOver(item);
  std::unique_lock lk(item->mu);
  if (!item->cv.wait_for(lk, env_.handOverLimit, [&] { return item->released; })) {
    int pending = Item::Pending;
    // Winning this exchange guarantees that the worker will skip the item later, so false here
    // means the call did not and will not run.
    if (item->state.compare_exchange_strong(pending, Item::Dropped)) {
      log::Release("sendMessageToMainThread tableId[%d] [%s] [%s]timeout", tableId_, item->name,
                   log::Escape(item->bodyText()));
      return false;
    }
    // Taken in time: wait for its handling.
    item->cv.wait(lk, [&] { return item->released; });
  }
  return item->result;
}

namespace {

// A missing user becomes -1 here, so the queued handling works with an index and does not hold the
// user's record.
std::int32_t indexOf(const UserPtr& usr) { return usr ? usr->GetUserIndex() : -1; }

}  // namespace

std::shared_ptr<ThreadsafeTable::Item> ThreadsafeTable::tableMessage(std::string name,
                                                                     std::function<std::string()> body,
                                                                     std::function<bool()> fn) {
  auto item = std::make_shared<Item>();
  item->name = std::move(name);
  item->body = std::move(body);
  item->fn = std::move(fn);
  return item;
}

// Builds the same item for the waiting and the non-waiting form. The raw this in the call is valid
// because the queued strand work holds the table.
std::shared_ptr<ThreadsafeTable::Item> ThreadsafeTable::addUserMessage(std::int32_t userIndex, int chairId,
                                                                       bool replay, bool toWatch) {
  return tableMessage(
      "AddUser",
      [=] {
        return common::DumpJson(
            {{"UserIndex", userIndex}, {"ChairId", chairId}, {"Replay", replay}, {"ToWatch", toWatch}});
      },
      [=, this] { return AddUser_safe(userIndex, chairId, replay, toWatch); });
}

std::shared_ptr<ThreadsafeTable::Item> ThreadsafeTable::readyMessage(std::int32_t userIndex, bool isReady) {
  return tableMessage(
      "SetUserReadyStatus", [=] { return common::DumpJson({{"UserIndex", userIndex}, {"IsReady", isReady}}); },
      [=, this] { return SetUserReadyStatus(userIndex, isReady); });
}

// True says that the request was handed over, not that the user got a chair. AddTableUser_sync
// returns the real outcome.
bool ThreadsafeTable::AddTableUser(std::int32_t userIndex, int chairId, bool replay, bool toWatch) {
  handOver(addUserMessage(userIndex, chairId, replay, toWatch));
  return true;
}

bool ThreadsafeTable::AddTableUser_sync(std::int32_t userIndex, int chairId, bool replay, bool toWatch) {
  return handOverAndWait(addUserMessage(userIndex, chairId, replay, toWatch));
}

// True means that the removal was run, even if the user was not at the table. False means that the
// table had stopped or the request timed out.
bool ThreadsafeTable::RemoveUser(std::int32_t userIndex, bool toWatch, bool changeTable) {
  return handOverAndWait(tableMessage(
      "RemoveUser",
      [=] { return common::DumpJson({{"UserIndex", userIndex}, {"ToWatch", toWatch}, {"ChangeTable", changeTable}}); },
      [=, this] {
        RemoveUser_safe(userIndex, toWatch, changeTable);
        return true;
      }));
}

bool ThreadsafeTable::userReplay(std::int32_t oldUserIndex, const UserPtr& usr) {
  // Just the index travels; userReplay_safe looks the user up again on the worker, where he may
  // have gone by then.
  const std::int32_t newUserIndex = indexOf(usr);
  return handOverAndWait(tableMessage(
      "userReplay",
      [=] { return common::DumpJson({{"OldUserIndex", oldUserIndex}, {"NewUserIndex", newUserIndex}}); },
      [=, this] {
        userReplay_safe(oldUserIndex, newUserIndex);
        return true;
      }));
}

// For callers outside the worker. It queues moveToWatch directly, whereas UserWatch, with a
// capital letter, is the call made from the worker by the logic.
void ThreadsafeTable::userWatch(std::int32_t userIndex) {
  handOver(tableMessage(
      "UserWatch", [=] { return common::DumpJson({{"UserIndex", userIndex}}); },
      [=, this] {
        moveToWatch(userIndex);
        return true;
      }));
}

bool ThreadsafeTable::onTableMessage(const UserPtr& usr, const std::string& msg, const std::string& data) {
  const std::int32_t userIndex = indexOf(usr);
  // One copy of the message, shared by the handling and its log body.
  auto m = std::make_shared<const std::pair<std::string, std::string>>(msg, data);
  handOver(tableMessage(
      "TableMessage",
      [userIndex, m] { return common::DumpJson({{"UserIndex", userIndex}, {"Msg", m->first}, {"Data", m->second}}); },
      [this, userIndex, m] { return onTableMessage_safe(userIndex, m->first, m->second); }));
  // Reports the hand-over alone. What onTableMessage_safe returns is not passed back, as nobody
  // waits for this item.
  return true;
}

bool ThreadsafeTable::setUserReadyStatus(std::int32_t userIndex, bool isReady) {
  handOver(readyMessage(userIndex, isReady));
  return true;
}

bool ThreadsafeTable::setUserReadyStatus_sync(std::int32_t userIndex, bool isReady) {
  return handOverAndWait(readyMessage(userIndex, isReady));
}

bool ThreadsafeTable::onPrivateRoomStatusChanged(int oldStatus, int newStatus) {
  return handOverAndWait(tableMessage(
      "privateRoomStatusChanged",
      [=] { return common::DumpJson({{"OldStatus", oldStatus}, {"NewStatus", newStatus}}); },
      [=, this] {
        if (tableSink_privateRoom_ != nullptr) tableSink_privateRoom_->OnPrivateRoomStatusChanged(oldStatus, newStatus);
        // True also for a table without a private-room side: the change was handled, there was
        // just nobody to tell.
        return true;
      }));
}

bool ThreadsafeTable::onPrivateRoomDismissed() {
  // The body renders as empty text, but it is present, so the call is still timed as a table
  // message when run inline.
  return handOverAndWait(tableMessage("privateRoomDismissed", [] { return std::string(); }, [this] {
    privateRoomDismissed_safe();
    return true;
  }));
}

void ThreadsafeTable::dismiss() {
  // Does not wait, so the worker itself may call it; RemoveUser_safe does, and the dismissal runs
  // after that removal.
  handOver(tableMessage("dismiss", [] { return std::string(); }, [this] {
    dismiss_safe();
    return true;
  }));
}

void ThreadsafeTable::userOffline(int chairId) {
  RunAsync("OnUserOffline", [this, chairId] { tableSink_->OnUserOffline(chairId); });
}

bool ThreadsafeTable::IsAllRobot_sync() {
  // False has two meanings for the caller: the logic said no, or the question was not answered
  // because of a stop or a timeout.
  return RunSync("IsAllRobot", [this] { return tableSink_->IsAllRobot(); });
}

bool ThreadsafeTable::kickUser(std::int32_t userIndex) {
  return RunSync("kickUser", [this, userIndex] {
    // The lookup and the unseating happen in one call on the worker, so the user cannot change
    // chairs in between.
    const int chair = chairOfLocked(userIndex);
    return chair >= 0 && unseat(chair, false);
  });
}

bool ThreadsafeTable::RunSync(const std::string& name, std::function<bool()> fn) {
  // No body is set, so a drop is logged with the name alone and an inline run is not timed.
  auto item = std::make_shared<Item>();
  item->name = name;
  item->fn = std::move(fn);
  return handOverAndWait(std::move(item));
}

void ThreadsafeTable::RunAsync(const std::string& name, std::function<void()> fn) {
  auto item = std::make_shared<Item>();
  item->name = name;
  // Items return a bool, so a call without a result is wrapped to report true.
  item->fn = [fn = std::move(fn)] {
    fn();
    return true;
  };
  handOver(std::move(item));
}

// Queues behind the current call even when made on the worker, so the work is never nested in its
// caller. It has no age limit, but a stop still drops it.
void ThreadsafeTable::Post(std::function<void()> work) { postAgeless("Post", std::move(work)); }

void ThreadsafeTable::postAgeless(const std::string& name, std::function<void()> fn) {
  auto item = std::make_shared<Item>();
  item->name = name;
  item->ageless = true;
  item->fn = [fn = std::move(fn)] {
    fn();
    return true;
  };
  handOver(std::move(item));
}

// ---- Timers ----

void ThreadsafeTable::SetTimer(int timerId, int delayMs) {
  if (stopped_.load()) return;
  // The environment may rescale a delay. The floor of 1 ms keeps a positive delay from turning
  // into an at-once expiry.
  if (delayMs > 0 && env_.timerLength) delayMs = std::max(1, env_.timerLength(delayMs));
  std::uint64_t gen = 0;
  {
    std::lock_guard lk(timers_->mu);
    auto it = timers_->timers.find(timerId);
    // Setting an id that is still running replaces it. The old wait is cancelled on the loop, and
    // its slot is overwritten below.
    if (it != timers_->timers.end() && it->second.timer) {
      timers_->work.push_back(TimerWork{std::move(it->second.timer), true, timerId, 0});
    }
    // Taken under the lock and never reused, so even an expiry already on its way from the old
    // setting can be told apart.
    gen = ++timers_->nextGeneration;
    TimerSlot slot;
    slot.generation = gen;
    if (delayMs > 0) {
      // The deadline counts from now; only the wait starts on the loop.
      slot.timer = std::make_shared<boost::asio::steady_timer>(env_.net->Context());
      slot.timer->expires_after(std::chrono::milliseconds(delayMs));
      timers_->work.push_back(TimerWork{slot.timer, false, timerId, gen});
    }
    timers_->timers[timerId] = std::move(slot);
  }
  // On the worker, the end of the current scope sends the work. Elsewhere no scope will do that,
  // so it goes now.
  if (!onWorker()) flushTimerWork();
  if (delayMs <= 0) {
    // Queued behind the current call, never run inside SetTimer.
    strand_->Post([self = shared_from_this(), timerId, gen] {
      WorkerScope scope(self.get());
      self->handleTimer(timerId, gen);
    });
  }
}

void ThreadsafeTable::flushTimerWork() {
  std::vector<TimerWork> work;
  {
    std::lock_guard lk(timers_->mu);
    if (timers_->work.empty()) return;
    // The entries are taken under the lock and posted after it. Their order is kept, so a timer
    // set and killed in one handling starts its wait before the cancel.
    work.swap(timers_->work);
  }
  // The loop holds the table weakly: a pending timer does not keep alive a table that everyone
  // else has let go.
  boost::asio::post(env_.net->Context(), [weak = weak_from_this(), work = std::move(work)] {
    for (const TimerWork& w : work) {
      if (w.cancel) {
        // Has no effect on a wait that has already expired; the generation check in handleTimer
        // catches that case.
        w.timer->cancel();
        continue;
      }
      w.timer->async_wait([weak, timerId = w.timerId, gen = w.generation](const boost::system::error_code& ec) {
        if (ec == boost::asio::error::operation_aborted) return;
        auto t = weak.lock();
        if (!t) return;
        // The handler runs on the network loop, so it passes the expiry to the strand, where the
        // logic may be called.
        t->strand_->Post([t, timerId, gen] {
          WorkerScope scope(t.get());
          t->handleTimer(timerId, gen);
        });
      });
    }
  });
}

void ThreadsafeTable::handleTimer(int timerId, std::uint64_t generation) {
  assertOnWorker("ThreadsafeTable.handleTimer");
  if (stopped_.load()) return;
  {
    std::lock_guard lk(timers_->mu);
    auto it = timers_->timers.find(timerId);
    // Suppose id 3 was set as generation 7 and set again as 8. A late expiry of 7 finds 8 in the
    // slot and is ignored. A killed timer has no slot at all.
    if (it == timers_->timers.end() || it->second.generation != generation) return;
    // The slot goes before the logic is called, and the lock with it. OnTimer may then set the
    // same id again without the new setting being erased or the mutex taken twice.
    timers_->timers.erase(it);
  }
  auto stop = utils::TimeCost(gofmt::Sprintf("ThreadsafeTable.handleTimer[%d]", timerId));
  tableSink_->OnTimer(timerId);
}

void ThreadsafeTable::KillTimer(int timerId) {
  {
    std::lock_guard lk(timers_->mu);
    auto it = timers_->timers.find(timerId);
    if (it == timers_->timers.end()) return;
    // An at-once expiry has no timer to cancel; erasing its slot is enough to stop it. An unknown
    // id has already returned above.
    if (it->second.timer) timers_->work.push_back(TimerWork{std::move(it->second.timer), true, timerId, 0});
    timers_->timers.erase(it);
  }
  if (!onWorker()) flushTimerWork();
}

void ThreadsafeTable::KillAllTimer() { killAllTimer(); }

void ThreadsafeTable::PostAfter(std::chrono::milliseconds delay, std::function<void()> work) {
  postAfter("PostAfter", delay, std::move(work));
}

void ThreadsafeTable::postAfter(const std::string& name, std::chrono::milliseconds delay, std::function<void()> work) {
  if (stopped_.load()) return;
  if (delay.count() > 0 && env_.timerLength) {
    // The hook takes an int, so the count is capped first: 3000000000 ms becomes 2147483647 before
    // the cast.
    const auto ms = std::min<std::int64_t>(delay.count(), std::numeric_limits<int>::max());
    delay = std::chrono::milliseconds(std::max(1, env_.timerLength(static_cast<int>(ms))));
  }
  auto timer = std::make_shared<boost::asio::steady_timer>(env_.net->Context(), delay);
  {
    std::lock_guard lk(timers_->mu);
    // Entries whose timer is gone are dropped on each new call, so the list does not grow over the
    // table's life.
    std::erase_if(timers_->delayed, [](const auto& w) { return w.expired(); });
    timers_->delayed.push_back(timer);
  }
  std::weak_ptr<ThreadsafeTable> weak = shared_from_this();
  // The handler owns the timer, as the list holds it weakly; without this capture the timer would
  // be destroyed on return and its wait aborted.
  timer->async_wait([timer, weak, name, work = std::move(work)](const boost::system::error_code& ec) {
    if (ec == boost::asio::error::operation_aborted) return;
    auto t = weak.lock();
    if (!t || t->stopped_.load()) return;
    // Stamped and queued like the table's own deferred work: never too old,
    // and dropped by a stop that comes before the worker reaches it.
    t->postAgeless(name, work);
  });
  // Registered before the stop mark is read: a stop that comes later
  // cancels this timer; one that came before is seen here.
  if (stopped_.load()) boost::asio::post(env_.net->Context(), [timer] { timer->cancel(); });
}

void ThreadsafeTable::cancelPostAfter() {
  std::vector<std::weak_ptr<boost::asio::steady_timer>> all;
  {
    std::lock_guard lk(timers_->mu);
    // Swapped out under the lock, so the cancels below are posted without it.
    all.swap(timers_->delayed);
  }
  for (auto& w : all) {
    // The cancel is posted to the loop because a steady_timer object must not be used from two
    // threads at once. A timer that has finished no longer locks and is skipped.
    if (auto t = w.lock()) boost::asio::post(env_.net->Context(), [t] { t->cancel(); });
  }
}

void ThreadsafeTable::killAllTimer() {
  {
    std::lock_guard lk(timers_->mu);
    for (auto& [id, slot] : timers_->timers) {
      // Running timers become cancel entries; at-once ones need none, since clearing the map
      // leaves their expiry without a slot.
      if (slot.timer) timers_->work.push_back(TimerWork{std::move(slot.timer), true, id, 0});
    }
    timers_->timers.clear();
  }
  // During stopWorker the cancels wait for the end of the worker's scope, which flushes them.
  if (!onWorker()) flushTimerWork();
}

// ---- The process gate ----

UserPtr ProcessTableGate::GetUserInfo(std::int32_t userIndex) { return gate::GetUserInfo(userIndex); }
UserPtr ProcessTableGate::GetUserByUserId(std::int64_t userId) { return gate::GetUserByUserId(userId); }
bool ProcessTableGate::SendMessage(std::int32_t userIndex, const std::string& msg, const std::string& data) {
  return gate::SendMessage(userIndex, msg, data);
}
bool ProcessTableGate::SendFrame(std::int32_t userIndex, const std::string& msg, std::string frame) {
  return gate::SendFrame(userIndex, msg, std::move(frame));
}
bool ProcessTableGate::KickUser(std::int32_t userIndex) { return gate::KickUser(userIndex); }
MoneyWriteResult ProcessTableGate::WriteUserMoney(std::int64_t userId, std::int64_t amount, std::int64_t tax,
                                                  int status, int scoreType, const std::string& sourceName,
                                                  bool isChip) {
  return gate::WriteUserMoney(userId, amount, tax, status, scoreType, sourceName, isChip);
}
std::int64_t ProcessTableGate::WriteUserMoneyWithModifyAmount(std::int64_t userId, std::int64_t amount,
                                                              std::int64_t tax, int status, int scoreType,
                                                              const std::string& sourceName, bool isChip) {
  return gate::WriteUserMoneyWithModifyAmount(userId, amount, tax, status, scoreType, sourceName, isChip);
}

std::shared_ptr<TableGate> ProcessGate() {
  // Created on first use, which the language makes safe across threads, and then shared by each
  // table whose environment names no gate.
  static const std::shared_ptr<TableGate> g = std::make_shared<ProcessTableGate>();
  return g;
}

}  // namespace baloot::insecureframe::frame
