/*
 * Keeps a list of robot players near a target count and seats them on request. A periodic pass on
 * the tasks pool compares the list with the sink's count, logs in at most one robot and posts the
 * logouts of those to retire. Seat requests pick a free robot from the same list, or log one in,
 * then send its sit through the sink. Passes and the logins of seat requests are counted by enter
 * and leave, so Stop can refuse new ones and wait for the rest. The free functions at the end
 * reach one shared manager under gMu.
 */
#include "servers/insecureframe/robot/robot.h"

#include <cstdio>
#include <mutex>

#include "log/log.h"
#include "servers/insecureframe/message/frame_records.h"
#include "servers/transaction/trans_robot_login.h"
#include "servers/transaction/trans_robot_logout.h"
#include "servers/user/const.h"
#include "utils/random.h"

namespace baloot::insecureframe::robot {

namespace {

// Stands in for a max of 0, which callers pass to mean no upper limit.
constexpr std::int64_t kNoUpperGold = 100000000000;
// The comparison is inclusive: a robot seated at second 100 is skipped through 104 and can be
// chosen again at 105.
constexpr std::int64_t kReseatSeconds = 4;  // a robot seated this recently is not chosen again

std::mutex gMu;                        // guards robotMMgr
std::shared_ptr<RobotManager> robotMMgr;  // the process's manager, if any

// For table 7 this gives TableId 7 and ChairId -1, leaving the choice of chair to the receiver.
std::string sitBody(std::int64_t tableID) { return message::ToJson(message::SitTable{tableID, -1}); }

}  // namespace

RobotManager::RobotManager(std::shared_ptr<gate::GateSink> s, std::shared_ptr<gate::Gate> g, RobotSettings settings)
    : sink(std::move(s)), gate(std::move(g)), settings_(std::move(settings)) {}

std::int64_t RobotManager::now() const {
  if (settings_.now) return settings_.now();
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

void RobotManager::runOnTasks(std::function<void()> fn) const { gate->threads().tasks->Post(std::move(fn)); }

// Needs a shared_ptr to own the manager already, because shared_from_this is used; the constructor
// therefore cannot do this. The loop holds only a weak pointer, so it does not keep the manager
// alive.
void RobotManager::Start() {
  std::weak_ptr<RobotManager> weak = shared_from_this();
  // The pass waits on the database: it runs on the tasks pool, and the next
  // wait starts only after it, so passes never overlap.
  auto check = utils::Periodic::Start(
      utils::Job::RobotCheck, *gate->threads().net, settings_.checkPeriod,
      [weak] {
        auto self = weak.lock();
        if (!self || !self->enter()) return false;
        self->checkOnline();
        self->leave();
        return true;
      },
      gate->threads().tasks);
  std::lock_guard<std::mutex> lk(runningMu_);
  check_ = std::move(check);
}

// The stop flag is tested and the count raised under one lock. Stop sets the flag under that lock
// too, so it cannot see a count of zero while a pass is slipping in. Each true result must be
// paired with leave.
bool RobotManager::enter() {
  std::lock_guard<std::mutex> lk(runningMu_);
  if (isStopping.load()) return false;
  ++running_;
  return true;
}

void RobotManager::leave() {
  {
    std::lock_guard<std::mutex> lk(runningMu_);
    --running_;
  }
  runningCv_.notify_all();
}

// Must not be called from inside a pass or a counted login: it would wait for a count that its own
// caller holds. The flag is set before the wait so that the count can only fall.
void RobotManager::Stop() {
  std::shared_ptr<utils::Periodic> check;
  {
    std::unique_lock<std::mutex> lk(runningMu_);
    isStopping.store(true);
    runningCv_.wait(lk, [this] { return running_ == 0; });
    check.swap(check_);
  }
  // Stopped outside runningMu_, since a pass starting now still needs that lock in enter to learn
  // that it must end. A second Stop finds check_ empty and does nothing here.
  if (check) check->Stop();
}

// Moves by one login per pass: with a target of 10 and 7 listed, at least three passes are needed.
// The size is a snapshot, as the logouts posted here shorten the list later.
void RobotManager::checkOnline() {
  const int target = sink->GetRobotCount();
  int current = 0;
  {
    std::shared_lock<std::shared_mutex> lk(lock_robot);
    current = static_cast<int>(robotList.size());
  }
  if (current > target) {
    log::Debug("RobotManager.checkOnline [%d] > [%d]", current, target);
    retireOneRobot(true);
  }
  if (current < target) oneRobotLogin();
  retireOneRobot(false);
}

// Collects the entries whose user is gone, up to the first robot past its online time, where the
// walk ends. With force, and only if nothing was collected, the last idle robot seen goes early.
void RobotManager::retireOneRobot(bool force) {
  const std::int64_t t = now();
  const std::int64_t onlineSec = sink->GetRobotOnlineSec();
  std::vector<std::int32_t> marked;
  std::int32_t fallback = -1;
  {
    std::shared_lock<std::shared_mutex> lk(lock_robot);
    for (const auto& r : robotList) {
      auto usr = gate->getUserInfo(r.userIndex);
      if (!usr) {
        log::Debug("RobotManager.retireOneRobot [%d] usr == nil", r.userIndex);
        marked.push_back(r.userIndex);
        continue;
      }
      const std::int64_t status = usr->GetUserStatus();
      if (status == user::UserStatus_Play || status == user::UserStatus_Ready) continue;
      const std::int64_t loginTime = usr->GetLogonTime();
      // With 600 online seconds, a robot logged in at 1000 is due from 1600 on.
      if (t - loginTime >= onlineSec) {
        log::Debug("RobotManager.retireOneRobot [%d] [%d-%d]>=%d", r.userIndex, t, loginTime, onlineSec);
        marked.push_back(r.userIndex);
        break;
      }
      fallback = r.userIndex;
    }
  }
  auto self = shared_from_this();
  // Posted after the shared lock is released; oneRobotLogout ends in userExit, which takes
  // lock_robot exclusively. Holding self keeps the manager alive until the task has run.
  for (std::int32_t idx : marked) runOnTasks([self, idx] { self->oneRobotLogout(idx); });
  if (marked.empty() && force && fallback >= 0) {
    log::Debug("RobotManager.retireOneRobot [%d] forced", fallback);
    runOnTasks([self, fallback] { self->oneRobotLogout(fallback); });
  }
}

bool RobotManager::oneRobotLogin() {
  auto [min, max] = sink->GetRobotGoldLimit();
  return oneRobotLoginWithGoldLimit(min, max);
}

// Takes an account from the database, logs it in as a client without a connection and lists it.
// Returns true only once the robot is listed. It blocks on the database, and its callers here that
// run beside Stop wrap it in enter and leave.
bool RobotManager::oneRobotLoginWithGoldLimit(std::int64_t min, std::int64_t max) {
  if (max == 0) max = kNoUpperGold;
  auto t = transaction::NewTransRobotLogin();
  t.In.GameID = sink->GetGameID();
  t.In.ServerName = sink->GetGameName();
  t.In.MaxBeans = max;
  t.In.MinBeans = min;
  t.In.IsChip = false;
  t.DoAction();
  if (!t.State) return false;
  const std::int64_t userId = t.Out.UserID;
  log::Debug("---------get one robot from DB: %d,[%d,%d] ---------", userId, min, max);
  if (userId <= 0) return false;
  // Gives the account back in the database. The posted task owns its copy of the transaction and
  // does not touch the manager.
  auto logoff = [this, userId] {
    auto out = transaction::NewTransRobotLogout();
    out.In.GameID = sink->GetGameID();
    out.In.ServerName = sink->GetGameName();
    out.In.UserID = userId;
    runOnTasks([out]() mutable { out.DoAction(); });
  };
  // A logon without a password cannot log in: give the account back.
  if (t.Out.Password.empty()) {
    log::Release("RobotManager.oneRobotLoginWithGoldLimit robot %d without password", userId);
    logoff();
    return false;
  }

  bool listed = false;
  {
    std::shared_lock<std::shared_mutex> lk(lock_robot);
    auto self = shared_from_this();
    for (const auto& r : robotList) {
      auto usr = gate->getUserInfo(r.userIndex);
      if (!usr) {
        const std::int32_t idx = r.userIndex;
        // Posted rather than called: userExit wants lock_robot exclusively, and this thread holds
        // it shared.
        runOnTasks([self, idx] { self->userExit(idx); });
        continue;
      }
      if (usr->GetUserId() == userId) {
        listed = true;
        break;
      }
    }
  }
  // The account is in use by a user already online, so it is not logged off here.
  if (listed || gate->getUserByUserID(userId)) return false;
  // A manager that began to stop while the database answered makes no client.
  if (isStopping.load()) {
    logoff();
    return false;
  }

  const std::int32_t idx = gate->GenUserIndex();
  auto c = gate::NewClient(idx, nullptr, gate, true);
  c->Run(nullptr);  // registered before its login
  nlohmann::ordered_json body;
  body["UserID"] = userId;
  body["Password"] = t.Out.Password;
  c->Login("login", body.dump());

  // Login's outcome is judged by reading the user back: it must exist under this index, carry the
  // account's id and be free.
  auto usr = gate->getUserInfo(idx);
  if (!usr || usr->GetUserId() != userId || usr->GetUserStatus() != user::UserStatus_Free) {
    log::Release("RobotManager.oneRobotLoginWithGoldLimit robot %d login failed", userId);
    c->Close();
    logoff();
    return false;
  }
  {
    std::unique_lock<std::shared_mutex> lk(lock_robot);
    robotList.push_back(robotInfo{idx, 0});
  }
  // Uses the manager's clock, the one retireOneRobot and the seat choice later subtract from.
  usr->SetLogonTime(now());
  if (sink->IsChipRoom()) {
    const std::int64_t span = max - min;
    // Limits of 500 and 500 give a span of 0 and exactly 500 chips, avoiding a draw over an empty
    // range.
    const std::int64_t chips = span > 0 ? min + utils::RandIntn(span) : min;
    usr->SetChip(chips);
    log::Debug("机器人登录成功 %d Chip:%d", userId, chips);
  } else {
    log::Debug("机器人登录成功 %d Gold:%d", userId, usr->GetUserGold());
  }
  return true;
}

// True means a robot was chosen and its sit posted, not that it is seated. The retry flag marks
// the second attempt, which may not log in another robot.
bool RobotManager::getOneRobotEnterTable(std::int64_t tableID, std::int64_t min, std::int64_t max, bool retry,
                                         bool ready) {
  log::Debug("RobotManager.getOneRobotEnterTable ： %d [%d-%d] ChipRoom[%v]", tableID, min, max, sink->IsChipRoom());
  const std::int64_t t = now();
  const std::int64_t onlineSec = sink->GetRobotOnlineSec();
  std::shared_ptr<user::UserInfo> chosen;
  std::int32_t chosenIndex = 0;
  {
    // Exclusive although this is mostly a search, because lastTick is written; two requests at
    // once cannot take the same robot.
    std::unique_lock<std::shared_mutex> lk(lock_robot);
    if (robotList.empty()) {
      // Released before the console write. An empty list ends the request without a login; filling
      // it is left to the check loop.
      lk.unlock();
      std::fputs("游戏阶段=====robotCount0", stdout);
      std::fflush(stdout);
      return false;
    }
    const std::size_t n = robotList.size();
    const std::size_t start = static_cast<std::size_t>(utils::RandIntn(static_cast<std::int64_t>(n)));
    auto self = shared_from_this();
    for (std::size_t k = 0; k < n; ++k) {
      // Starts at a random entry and wraps, visiting each once: with n 5 and start 3 the order is
      // 3, 4, 0, 1, 2.
      auto& r = robotList[(start + k) % n];
      if (t - r.lastTick <= kReseatSeconds) continue;
      auto usr = gate->getUserInfo(r.userIndex);
      if (!usr) {
        const std::int32_t idx = r.userIndex;
        runOnTasks([self, idx] { self->userExit(idx); });
        continue;
      }
      if (t - usr->GetLogonTime() < onlineSec && usr->GetUserStatus() == user::UserStatus_Free) {
        // Reserves the robot: its status stays free until the posted sit is handled, so the tick
        // is what keeps other requests off it.
        r.lastTick = t;
        chosen = usr;
        chosenIndex = r.userIndex;
        break;
      }
    }
  }
  if (chosen) {
    // Without a usable max the span is 19 times min: min 100 and max 0 give 100 plus a draw over
    // 1900, up to about 20 times min.
    const std::int64_t span = min < max ? max - min : 19 * min;
    const std::int64_t amount = span > 0 ? min + utils::RandIntn(span) : min;
    if (sink->IsChipRoom()) {
      chosen->SetChip(amount);
    } else {
      chosen->SetUserGold(amount);
    }
    const std::int64_t userId = chosen->GetUserId();
    log::Debug("RobotManager.getOneRobotEnterTable: %d enter table: %d -----gold=[%d]", userId, tableID, amount);
    // The sit waits for the table's worker: never on the caller's thread,
    // which may be that very worker.
    gate->threads().clients->Post([s = sink, chosenIndex, userId, tableID, ready] {
      // Sit and ready share one task so that ready is sent after the sit call returns.
      s->OnGameMessage(chosenIndex, userId, "Frame_Sit", sitBody(tableID));
      if (ready) s->OnGameMessage(chosenIndex, userId, "Frame_Ready", "");
    });
    return true;
  }
  log::Debug("RobotManager.getOneRobotEnterTable no robot found %d-%d", min, max);
  bool loggedIn = false;
  // Counted so that Stop waits for this login; once stopping, none is begun.
  if (!retry && enter()) {
    loggedIn = oneRobotLoginWithGoldLimit(min, max);
    leave();
  }
  if (loggedIn) {
    log::Debug("RobotManager.getOneRobotEnterTable enter a new Robot");
    // The new robot has lastTick 0 and a fresh logon time, so it qualifies, but another request
    // may take it first.
    return getOneRobotEnterTable(tableID, min, max, true, ready);
  }
  return false;
}

// The status is checked again because a game may have begun since the robot was marked; it then
// stays listed for a later pass. A missing user only loses its list entry.
void RobotManager::oneRobotLogout(std::int32_t userIndex) {
  auto usr = gate->getUserInfo(userIndex);
  if (!usr) {
    userExit(userIndex);
    return;
  }
  if (usr->GetUserStatus() == user::UserStatus_Play) return;
  // Read before the kick, as the logout transaction needs it afterwards.
  const std::int64_t userId = usr->GetUserId();
  gate->kickUser(userIndex);
  auto out = transaction::NewTransRobotLogout();
  out.In.GameID = sink->GetGameID();
  out.In.ServerName = sink->GetGameName();
  out.In.UserID = userId;
  runOnTasks([out]() mutable { out.DoAction(); });
  userExit(userIndex);
}

// Takes lock_robot exclusively, so no caller may hold it. An unknown index changes nothing, which
// makes repeated exits harmless.
void RobotManager::userExit(std::int32_t userIndex) {
  std::unique_lock<std::shared_mutex> lk(lock_robot);
  for (auto it = robotList.begin(); it != robotList.end(); ++it) {
    if (it->userIndex == userIndex) {
      robotList.erase(it);
      return;
    }
  }
}

std::vector<std::int32_t> RobotManager::UserIndexes() const {
  std::shared_lock<std::shared_mutex> lk(lock_robot);
  std::vector<std::int32_t> out;
  for (const auto& r : robotList) out.push_back(r.userIndex);
  return out;
}

std::shared_ptr<RobotManager> NewRobotManager(std::shared_ptr<gate::GateSink> sink, std::shared_ptr<gate::Gate> gate,
                                              RobotSettings settings) {
  auto m = std::make_shared<RobotManager>(std::move(sink), std::move(gate), std::move(settings));
  m->Start();
  return m;
}

void RunRobot(std::shared_ptr<gate::GateSink> sink, std::shared_ptr<gate::Gate> gate, RobotSettings settings) {
  if (sink->GetRobotCount() <= 0) return;
  auto m = NewRobotManager(std::move(sink), std::move(gate), std::move(settings));
  std::lock_guard<std::mutex> lk(gMu);
  robotMMgr = std::move(m);
}

void StopRobot() {
  std::shared_ptr<RobotManager> m;
  {
    std::lock_guard<std::mutex> lk(gMu);
    m.swap(robotMMgr);
  }
  // Stop can wait for a login, so it runs outside gMu and Instance stays quick meanwhile.
  if (m) m->Stop();
}

std::shared_ptr<RobotManager> Instance() {
  std::lock_guard<std::mutex> lk(gMu);
  return robotMMgr;
}

bool IsRunning() { return Instance() != nullptr; }

void UserExit(std::int32_t userIndex) {
  if (auto m = Instance()) m->userExit(userIndex);
}

void GetOneRobotEnterTable(std::int64_t tableID, std::int64_t min, std::int64_t max) {
  auto m = Instance();
  if (!m) return;
  m->gateThreads().clients->Post([m, tableID, min, max] { m->getOneRobotEnterTable(tableID, min, max, false, false); });
}

// Chooses, and if needed logs in, on the caller's own thread; only the sit and ready are posted.
bool GetOneRobotEnterTableAndReady(std::int64_t tableID, std::int64_t min, std::int64_t max) {
  auto m = Instance();
  return m && m->getOneRobotEnterTable(tableID, min, max, false, true);
}

}  // namespace baloot::insecureframe::robot
