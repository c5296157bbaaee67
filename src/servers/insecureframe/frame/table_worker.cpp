// The table's worker: creation and installation, the hand-over of table
// messages and queued calls, their handling, the stop, and the timers.
#include <algorithm>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <condition_variable>
#include <ctime>

#include <nlohmann/json.hpp>

#include "log/log.h"
#include "servers/common/common.h"
#include "servers/insecureframe/frame/table.h"
#include "servers/insecureframe/gate/gate.h"
#include "servers/insecureframe/message/basemsg.h"
#include "servers/micros/privateroom/proto/privateroom.h"
#include "utils/blocking.h"
#include "utils/delayed.h"
#include "utils/taskgroup.h"
#include "utils/threads.h"
#include "utils/utils.h"

namespace baloot::insecureframe::frame {

namespace {

// The table whose worker runs on this thread, if any.
thread_local const ThreadsafeTable* tlsWorker = nullptr;

class WorkerScope {
 public:
  explicit WorkerScope(const ThreadsafeTable* t) : prev_(tlsWorker) { tlsWorker = t; }
  ~WorkerScope() { tlsWorker = prev_; }
  WorkerScope(const WorkerScope&) = delete;
  WorkerScope& operator=(const WorkerScope&) = delete;

 private:
  const ThreadsafeTable* prev_;
};

// Bodies of the table messages.
struct msg_AddUser {
  std::int64_t UserIndex = 0;
  std::int64_t ChairId = 0;
  bool Replay = false;
  bool ToWatch = false;
  template <class V>
  void Fields(V& v) {
    v("UserIndex", UserIndex);
    v("ChairId", ChairId);
    v("Replay", Replay);
    v("ToWatch", ToWatch);
  }
};
struct msg_RemoveUser {
  std::int64_t UserIndex = 0;
  bool ToWatch = false;
  bool ChangeTable = false;
  template <class V>
  void Fields(V& v) {
    v("UserIndex", UserIndex);
    v("ToWatch", ToWatch);
    v("ChangeTable", ChangeTable);
  }
};
struct msg_UserReplay {
  std::int64_t OldUserIndex = 0;
  std::int64_t NewUserIndex = 0;
  template <class V>
  void Fields(V& v) {
    v("OldUserIndex", OldUserIndex);
    v("NewUserIndex", NewUserIndex);
  }
};
struct msg_UserIndex {
  std::int64_t UserIndex = 0;
  template <class V>
  void Fields(V& v) {
    v("UserIndex", UserIndex);
  }
};
struct msg_TableMessage {
  std::int64_t UserIndex = 0;
  std::string Msg;
  std::string Data;
  template <class V>
  void Fields(V& v) {
    v("UserIndex", UserIndex);
    v("Msg", Msg);
    v("Data", Data);
  }
};
struct msg_SetReadyStatus {
  std::int64_t UserIndex = 0;
  bool IsReady = false;
  template <class V>
  void Fields(V& v) {
    v("UserIndex", UserIndex);
    v("IsReady", IsReady);
  }
};
struct msg_statusChanged {
  std::int64_t OldStatus = 0;
  std::int64_t NewStatus = 0;
  template <class V>
  void Fields(V& v) {
    v("OldStatus", OldStatus);
    v("NewStatus", NewStatus);
  }
};

std::int32_t idx(std::int64_t v) { return static_cast<std::int32_t>(v); }

}  // namespace

// One hand-over: a named message or a queued call, with its stamp and, for
// a waiting sender, the release.
struct ThreadsafeTable::Item {
  enum State { Pending, Taken, Dropped };

  std::string name;
  std::string body;
  std::function<bool()> fn;  // a queued call; empty for a named message
  bool ageless = false;      // the logic's own deferred work is never too old
  std::chrono::steady_clock::time_point stamp;
  std::atomic<int> state{Pending};

  bool waits = false;
  std::mutex mu;  // guards released, result
  std::condition_variable cv;
  bool released = false;
  bool result = false;

  void release(bool r) {
    if (!waits) return;
    {
      std::lock_guard lk(mu);
      released = true;
      result = r;
    }
    cv.notify_all();
  }
};

struct ThreadsafeTable::TimerSlot {
  std::uint64_t generation = 0;
  std::shared_ptr<boost::asio::steady_timer> timer;  // null for an at-once expiry
};

struct ThreadsafeTable::TimerState {
  std::mutex mu;  // timerLock: guards timers and nextGeneration
  std::map<int, TimerSlot> timers;
  std::uint64_t nextGeneration = 0;
};

namespace {

class ProcessTableGate : public TableGate {
 public:
  UserPtr GetUserInfo(std::int32_t userIndex) override;
  UserPtr GetUserByUserId(std::int64_t userId) override;
  bool SendMessage(std::int32_t userIndex, const std::string& msg, const std::string& data) override;
  bool KickUser(std::int32_t userIndex) override;
  MoneyWriteResult WriteUserMoney(std::int64_t userId, std::int64_t amount, std::int64_t tax, int status,
                                  int scoreType, const std::string& sourceName, bool isChip) override;
  std::int64_t WriteUserMoneyWithModifyAmount(std::int64_t userId, std::int64_t amount, std::int64_t tax, int status,
                                              int scoreType, const std::string& sourceName, bool isChip) override;
};

}  // namespace

std::shared_ptr<ThreadsafeTable> newThreadSafeTable(int tableId, std::int64_t owner, std::shared_ptr<TableHost> host,
                                                    TableEnv env) {
  return std::make_shared<ThreadsafeTable>(ThreadsafeTable::Token{}, tableId, owner, std::move(host),
                                           std::move(env));
}

namespace {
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
      delayed_(std::make_unique<utils::DelayedTasks>(*env_.net, *background_, [this] { return stopped_.load(); })),
      timers_(std::make_shared<TimerState>()) {}

ThreadsafeTable::~ThreadsafeTable() = default;

std::chrono::steady_clock::time_point ThreadsafeTable::now() const { return env_.clock(); }
std::int64_t ThreadsafeTable::unixNow() const { return env_.unixNow(); }
bool ThreadsafeTable::onWorker() const { return tlsWorker == this; }
std::shared_ptr<TableHost> ThreadsafeTable::host() { return host_.lock(); }

GameSink* ThreadsafeTable::game() {
  auto h = host();
  return h ? &h->gameSink() : nullptr;
}

void ThreadsafeTable::task(std::function<void()> fn) { background_->Post(std::move(fn)); }

void ThreadsafeTable::RunTask(std::function<void()> work) { task(std::move(work)); }

void ThreadsafeTable::later(std::chrono::milliseconds delay, std::function<void()> fn) {
  delayed_->After(delay, std::move(fn));
}

void ThreadsafeTable::hurryLater() { delayed_->Hurry(); }

bool ThreadsafeTable::Join(std::chrono::milliseconds limit) {
  if (onWorker()) {
    log::Error("ThreadsafeTable.Join tableId[%d] on its own worker", tableId_);
    return false;
  }
  if (!destroyed_.load()) {
    log::Error("ThreadsafeTable.Join tableId[%d] before Destroy", tableId_);
    return false;
  }
  utils::AssertMayBlock("wait for a table's stop");
  const auto deadline = std::chrono::steady_clock::now() + limit;
  {
    std::unique_lock lk(joinMu_);
    if (!joinCv_.wait_until(lk, deadline, [this] { return workerStopped_; })) {
      log::Error("ThreadsafeTable.Join tableId[%d] the worker did not stop in time", tableId_);
      return false;
    }
  }
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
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
    auto* pr = dynamic_cast<TableSink_PrivateRoom*>(sink.get());
    if (pr == nullptr) {
      log::Error("ThreadsafeTable.setTableSink tableId[%d] owner[%d] the table logic has no private-room side",
                 tableId_, owner_);
      return false;
    }
    tableSink_privateRoom_ = pr;
  }
  tableSink_ = std::move(sink);
  dual_ = tableSink_->IsDual();
  if (auto* g = game()) {
    gameChipRoom_ = g->IsChipRoom();
    gameChairCount_ = g->GetChairCount();
  }
  clear();
  if (owner_ != 0) dismissRequest_.assign(static_cast<std::size_t>(chairCount_.load()), dismiss_none);
  log::Debug("newThreadSafeTable tableId[%d] running", tableId_);
  return true;
}

void ThreadsafeTable::Destroy() {
  if (destroyed_.exchange(true)) return;
  stopped_.store(true);
  if (!tableSink_) {  // no worker was started
    std::lock_guard lk(joinMu_);
    workerStopped_ = true;
    return;
  }
  auto self = shared_from_this();
  strand_->Post([self] {
    WorkerScope scope(self.get());
    self->stopWorker();
  });
}

void ThreadsafeTable::stopWorker() {
  log::Debug("ThreadsafeTable tableId[%d] exiting mainLoop", tableId_);
  tableSink_->Destroy();
  killAllTimer();
  if (owner_ != 0) {
    micros::privateroom::proto::ClosePrivateRoom(getRoomNo());
    std::unique_lock lk(seatLock_);
    roomNo_ = 0;
  }
  hurryLater();
  {
    std::lock_guard lk(joinMu_);
    workerStopped_ = true;
  }
  joinCv_.notify_all();
}

// ---- Hand-over ----

void ThreadsafeTable::handOver(std::shared_ptr<Item> item) {
  if (stopped_.load()) {
    item->state.store(Item::Dropped);
    item->release(false);
    log::Release("sendMessageToMainThread tableId[%d] [%s] stopped", tableId_, item->name);
    return;
  }
  item->stamp = now();
  auto self = shared_from_this();
  strand_->Post([self, item = std::move(item)] {
    WorkerScope scope(self.get());
    self->reach(item);
  });
}

void ThreadsafeTable::reach(const std::shared_ptr<Item>& item) {
  if (stopped_.load()) {
    int pending = Item::Pending;
    if (item->state.compare_exchange_strong(pending, Item::Dropped)) {
      item->release(false);
      log::Release("sendMessageToMainThread tableId[%d] [%s] stopped", tableId_, item->name);
    }
    return;
  }
  if (!item->ageless && now() - item->stamp > env_.handOverLimit) {
    int pending = Item::Pending;
    if (item->state.compare_exchange_strong(pending, Item::Dropped)) {
      item->release(false);
      log::Release("sendMessageToMainThread tableId[%d] [%s] [%s]timeout", tableId_, item->name,
                   log::Escape(item->body));
    }
    return;
  }
  int pending = Item::Pending;
  if (!item->state.compare_exchange_strong(pending, Item::Taken)) return;  // its sender gave up
  bool result = false;
  if (item->fn) {
    auto stop = utils::TimeCost(gofmt::Sprintf("ThreadsafeTable.handleMsg[%s],%s", item->name, ""));
    result = item->fn();
  } else {
    result = handleMsg(item->name, item->body);
  }
  item->release(result);
}

bool ThreadsafeTable::handOverAndWait(std::shared_ptr<Item> item) {
  item->waits = true;
  if (onWorker()) {
    // A waiting call from the table's own worker would wait for itself.
    if (stopped_.load()) {
      log::Release("sendMessageToMainThread tableId[%d] [%s] stopped", tableId_, item->name);
      return false;
    }
    item->state.store(Item::Taken);
    if (item->fn) return item->fn();
    return handleMsg(item->name, item->body);
  }
  utils::AssertMayBlock("wait for a table worker");
  handOver(item);
  std::unique_lock lk(item->mu);
  if (!item->cv.wait_for(lk, env_.handOverLimit, [&] { return item->released; })) {
    int pending = Item::Pending;
    if (item->state.compare_exchange_strong(pending, Item::Dropped)) {
      log::Release("sendMessageToMainThread tableId[%d] [%s] [%s]timeout", tableId_, item->name,
                   log::Escape(item->body));
      return false;
    }
    // Taken in time: wait for its handling.
    item->cv.wait(lk, [&] { return item->released; });
  }
  return item->result;
}

void ThreadsafeTable::sendMessage(const std::string& msg, const std::string& data) {
  auto item = std::make_shared<Item>();
  item->name = msg;
  item->body = data;
  handOver(std::move(item));
}

bool ThreadsafeTable::AddTableUser(std::int32_t userIndex, int chairId, bool replay, bool toWatch) {
  sendMessage("AddUser", common::DumpJson({{"UserIndex", userIndex}, {"ChairId", chairId}, {"Replay", replay},
                               {"ToWatch", toWatch}}));
  return true;
}

bool ThreadsafeTable::AddTableUser_sync(std::int32_t userIndex, int chairId, bool replay, bool toWatch) {
  auto item = std::make_shared<Item>();
  item->name = "AddUser";
  item->body = common::DumpJson({{"UserIndex", userIndex}, {"ChairId", chairId}, {"Replay", replay}, {"ToWatch", toWatch}});
  return handOverAndWait(std::move(item));
}

bool ThreadsafeTable::RemoveUser(std::int32_t userIndex, bool toWatch, bool changeTable) {
  auto item = std::make_shared<Item>();
  item->name = "RemoveUser";
  item->body = common::DumpJson({{"UserIndex", userIndex}, {"ToWatch", toWatch}, {"ChangeTable", changeTable}});
  return handOverAndWait(std::move(item));
}

bool ThreadsafeTable::userReplay(std::int32_t oldUserIndex, const UserPtr& usr) {
  auto item = std::make_shared<Item>();
  item->name = "userReplay";
  item->body = common::DumpJson({{"OldUserIndex", oldUserIndex}, {"NewUserIndex", usr ? usr->GetUserIndex() : -1}});
  return handOverAndWait(std::move(item));
}

void ThreadsafeTable::userWatch(std::int32_t userIndex) {
  sendMessage("UserWatch", common::DumpJson({{"UserIndex", userIndex}}));
}

bool ThreadsafeTable::onTableMessage(const UserPtr& usr, const std::string& msg, const std::string& data) {
  sendMessage("TableMessage",
              common::DumpJson({{"UserIndex", usr ? usr->GetUserIndex() : -1}, {"Msg", msg}, {"Data", data}}));
  return true;
}

bool ThreadsafeTable::setUserReadyStatus(std::int32_t userIndex, bool isReady) {
  sendMessage("SetUserReadyStatus", common::DumpJson({{"UserIndex", userIndex}, {"IsReady", isReady}}));
  return true;
}

bool ThreadsafeTable::setUserReadyStatus_sync(std::int32_t userIndex, bool isReady) {
  auto item = std::make_shared<Item>();
  item->name = "SetUserReadyStatus";
  item->body = common::DumpJson({{"UserIndex", userIndex}, {"IsReady", isReady}});
  return handOverAndWait(std::move(item));
}

bool ThreadsafeTable::onPrivateRoomStatusChanged(int oldStatus, int newStatus) {
  auto item = std::make_shared<Item>();
  item->name = "privateRoomStatusChanged";
  item->body = common::DumpJson({{"OldStatus", oldStatus}, {"NewStatus", newStatus}});
  return handOverAndWait(std::move(item));
}

bool ThreadsafeTable::onPrivateRoomDismissed() {
  auto item = std::make_shared<Item>();
  item->name = "privateRoomDismissed";
  return handOverAndWait(std::move(item));
}

void ThreadsafeTable::dismiss() { sendMessage("dismiss", ""); }

void ThreadsafeTable::userOffline(int chairId) {
  RunAsync("OnUserOffline", [this, chairId] { tableSink_->OnUserOffline(chairId); });
}

bool ThreadsafeTable::IsAllRobot_sync() {
  return RunSync("IsAllRobot", [this] { return tableSink_->IsAllRobot(); });
}

bool ThreadsafeTable::kickUser(std::int32_t userIndex) {
  return RunSync("kickUser", [this, userIndex] {
    const int chair = chairOfLocked(userIndex);
    return chair >= 0 && unseat(chair, false);
  });
}

bool ThreadsafeTable::RunSync(const std::string& name, std::function<bool()> fn) {
  auto item = std::make_shared<Item>();
  item->name = name;
  item->fn = std::move(fn);
  return handOverAndWait(std::move(item));
}

void ThreadsafeTable::RunAsync(const std::string& name, std::function<void()> fn) {
  auto item = std::make_shared<Item>();
  item->name = name;
  item->fn = [fn = std::move(fn)] {
    fn();
    return true;
  };
  handOver(std::move(item));
}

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

// ---- Handling ----

bool ThreadsafeTable::handleMsg(const std::string& msg, const std::string& data) {
  auto stop = utils::TimeCost(gofmt::Sprintf("ThreadsafeTable.handleMsg[%s],%s", msg, log::Escape(data)));
  std::string err;
  auto bad = [&] {
    log::Debug("ThreadsafeTable.handleMsg %s error %v", msg, err);
    return false;
  };
  if (msg == "AddUser") {
    msg_AddUser r;
    if (!message::DecodeRecord(data, r, &err)) return bad();
    return AddUser_safe(idx(r.UserIndex), static_cast<int>(r.ChairId), r.Replay, r.ToWatch);
  }
  if (msg == "RemoveUser") {
    msg_RemoveUser r;
    if (!message::DecodeRecord(data, r, &err)) return bad();
    RemoveUser_safe(idx(r.UserIndex), r.ToWatch, r.ChangeTable);
    return true;
  }
  if (msg == "userReplay") {
    msg_UserReplay r;
    if (!message::DecodeRecord(data, r, &err)) return bad();
    userReplay_safe(idx(r.OldUserIndex), idx(r.NewUserIndex));
    return true;
  }
  if (msg == "UserWatch") {
    msg_UserIndex r;
    if (!message::DecodeRecord(data, r, &err)) return bad();
    moveToWatch(idx(r.UserIndex));
    return true;
  }
  if (msg == "TableMessage") {
    msg_TableMessage r;
    if (!message::DecodeRecord(data, r, &err)) return bad();
    return onTableMessage_safe(idx(r.UserIndex), r.Msg, r.Data);
  }
  if (msg == "SetUserReadyStatus") {
    msg_SetReadyStatus r;
    if (!message::DecodeRecord(data, r, &err)) return bad();
    return SetUserReadyStatus(idx(r.UserIndex), r.IsReady);
  }
  if (msg == "privateRoomStatusChanged") {
    msg_statusChanged r;
    if (!message::DecodeRecord(data, r, &err)) return bad();
    if (tableSink_privateRoom_ != nullptr) {
      tableSink_privateRoom_->OnPrivateRoomStatusChanged(static_cast<int>(r.OldStatus),
                                                        static_cast<int>(r.NewStatus));
    }
    return true;
  }
  if (msg == "privateRoomDismissed") {
    privateRoomDismissed_safe();
    return true;
  }
  if (msg == "dismiss") {
    dismiss_safe();
    return true;
  }
  log::Debug("ThreadsafeTable.handleMsg unhandled %s", msg);
  return false;
}

// ---- Timers ----

void ThreadsafeTable::SetTimer(int timerId, int delayMs) {
  if (stopped_.load()) return;
  if (delayMs > 0 && env_.timerLength) delayMs = std::max(1, env_.timerLength(delayMs));
  auto self = shared_from_this();
  std::weak_ptr<ThreadsafeTable> weak = self;
  std::shared_ptr<boost::asio::steady_timer> old;
  std::uint64_t gen = 0;
  {
    std::lock_guard lk(timers_->mu);
    auto it = timers_->timers.find(timerId);
    if (it != timers_->timers.end()) old = std::move(it->second.timer);
    gen = ++timers_->nextGeneration;
    TimerSlot slot;
    slot.generation = gen;
    if (delayMs > 0) {
      slot.timer = std::make_shared<boost::asio::steady_timer>(env_.net->Context());
      slot.timer->expires_after(std::chrono::milliseconds(delayMs));
      slot.timer->async_wait([weak, timerId, gen](const boost::system::error_code& ec) {
        if (ec == boost::asio::error::operation_aborted) return;
        auto t = weak.lock();
        if (!t) return;
        t->strand_->Post([t, timerId, gen] {
          WorkerScope scope(t.get());
          t->handleTimer(timerId, gen);
        });
      });
    }
    timers_->timers[timerId] = std::move(slot);
  }
  if (old) boost::asio::post(env_.net->Context(), [old] { old->cancel(); });
  if (delayMs <= 0) {
    // Queued behind the current call, never run inside SetTimer.
    strand_->Post([self, timerId, gen] {
      WorkerScope scope(self.get());
      self->handleTimer(timerId, gen);
    });
  }
}

void ThreadsafeTable::handleTimer(int timerId, std::uint64_t generation) {
  if (stopped_.load()) return;
  {
    std::lock_guard lk(timers_->mu);
    auto it = timers_->timers.find(timerId);
    if (it == timers_->timers.end() || it->second.generation != generation) return;
    timers_->timers.erase(it);
  }
  auto stop = utils::TimeCost(gofmt::Sprintf("ThreadsafeTable.handleTimer[%d]", timerId));
  tableSink_->OnTimer(timerId);
}

void ThreadsafeTable::KillTimer(int timerId) {
  std::shared_ptr<boost::asio::steady_timer> old;
  {
    std::lock_guard lk(timers_->mu);
    auto it = timers_->timers.find(timerId);
    if (it == timers_->timers.end()) return;
    old = std::move(it->second.timer);
    timers_->timers.erase(it);
  }
  if (old) boost::asio::post(env_.net->Context(), [old] { old->cancel(); });
}

void ThreadsafeTable::KillAllTimer() { killAllTimer(); }

void ThreadsafeTable::killAllTimer() {
  std::map<int, TimerSlot> all;
  {
    std::lock_guard lk(timers_->mu);
    all.swap(timers_->timers);
  }
  for (auto& [id, slot] : all) {
    if (slot.timer) boost::asio::post(env_.net->Context(), [t = slot.timer] { t->cancel(); });
  }
}

// ---- The process gate ----

UserPtr ProcessTableGate::GetUserInfo(std::int32_t userIndex) { return gate::GetUserInfo(userIndex); }
UserPtr ProcessTableGate::GetUserByUserId(std::int64_t userId) { return gate::GetUserByUserId(userId); }
bool ProcessTableGate::SendMessage(std::int32_t userIndex, const std::string& msg, const std::string& data) {
  return gate::SendMessage(userIndex, msg, data);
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
  static const std::shared_ptr<TableGate> g = std::make_shared<ProcessTableGate>();
  return g;
}

}  // namespace baloot::insecureframe::frame
