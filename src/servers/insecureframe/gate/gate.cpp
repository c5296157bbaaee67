/*
 * Keeps the registry of clients behind a reader/writer lock, runs the WebSocket server that feeds
 * it, and offers both through package functions that act on one process-wide gate. Run publishes
 * the gate before the server starts; each connection then gets a fresh index and a client that
 * holds the gate. Lookups copy a shared pointer under the lock and use the client afterwards, so
 * sink calls stay outside the lock. The login commit does run inside it, taking loginLock first
 * and userList_lock second. Removals end in noteLeave, which wakes waitUserGone.
 */
#include "servers/insecureframe/gate/gate.h"

#include <atomic>
#include <thread>
#include <vector>

#include "log/gofmt.h"
#include "log/log.h"
#include "servers/insecureframe/message/basemsg.h"
#include "servers/monitor/monitor.h"
#include "utils/blocking.h"

namespace baloot::insecureframe::gate {

namespace {

std::mutex gMu;               // guards gGate
std::shared_ptr<Gate> gGate;  // the package's `gate`

// startServer compares the sink's game name with this; an exact match turns on text messages for
// the WebSocket server.
constexpr const char* kTextFrameGame = "zavovezizodozariru";

}  // namespace

Gate::Gate(std::shared_ptr<GateSink> sink, GateSettings settings, GateThreads threads)
    : sink_(std::move(sink)), settings_(std::move(settings)), threads_(threads) {}

Gate::~Gate() = default;

// The counter starts at 0 and is raised before it is returned, so the first index is 1 and an
// index is not handed out again when its client leaves.
std::int32_t Gate::GenUserIndex() {
  std::lock_guard<std::mutex> lk(lockIndex);
  return ++userIndex;
}

// The returned copy shares ownership, so the client stays usable after the lock is gone, even if
// another thread removes it from the registry meanwhile.
std::shared_ptr<client> Gate::getUser(std::int32_t idx) const {
  std::shared_lock<std::shared_mutex> lk(userList_lock);
  auto it = userlist.find(idx);
  return it == userlist.end() ? nullptr : it->second;
}

std::shared_ptr<user::UserInfo> Gate::getUserInfo(std::int32_t idx) const {
  auto c = getUser(idx);
  return c ? c->UserInfo() : nullptr;
}

// A linear scan in ascending index order, so with two clients of one user the lower index wins.
// Clients still in their login count too; use getLoginedUserByUserID where that matters.
std::shared_ptr<client> Gate::getUserByUserID(std::int64_t userId) const {
  std::shared_lock<std::shared_mutex> lk(userList_lock);
  for (const auto& [idx, c] : userlist) {
    if (c->UserInfo()->GetUserId() == userId) return c;
  }
  return nullptr;
}

std::shared_ptr<client> Gate::getLoginedUserByUserID(std::int64_t userId) const {
  std::shared_lock<std::shared_mutex> lk(userList_lock);
  for (const auto& [idx, c] : userlist) {
    if (c->IsLogined() && c->UserInfo()->GetUserId() == userId) return c;
  }
  return nullptr;
}

// The sink is told after the lock is released: a sink that looks the client up from its callback
// would otherwise wait on a lock its own thread holds.
void Gate::addUser(std::int32_t idx, std::shared_ptr<client> c) {
  {
    std::unique_lock<std::shared_mutex> lk(userList_lock);
    userlist[idx] = std::move(c);
  }
  sink_->OnUserEnter(idx);
}

// An index that is not registered erases nothing and still wakes the waiters, who simply check
// again. The sink is not told from here.
void Gate::removeUser(std::int32_t idx) {
  if (idx < 0) return;
  {
    std::unique_lock<std::shared_mutex> lk(userList_lock);
    userlist.erase(idx);
  }
  noteLeave();
}

void Gate::noteLeave() {
  // Taken and let go so that a waiter that has just found the client still
  // there is already waiting when the wake comes.
  { std::lock_guard<std::mutex> lk(leaveMu); }
  leaveCv.notify_all();
}

bool Gate::waitUserGone(std::int32_t idx, std::chrono::milliseconds limit) {
  utils::AssertMayBlock("wait for a client to leave the gate");
  std::unique_lock<std::mutex> lk(leaveMu);
  // The predicate takes userList_lock while leaveMu is held. That is why the removing methods drop
  // userList_lock before they call noteLeave: taking the two in the opposite order could deadlock.
  return leaveCv.wait_for(lk, limit, [&] { return getUser(idx) == nullptr; });
}

// Example: user 7 is logged in at index 3 and logs in again at index 5. The commit for 5 succeeds,
// 3 is marked logged out in the same step, then 3 gets its logout and leaves the registry, and the
// sink hears of 5.
bool Gate::userLogined(std::int32_t idx, std::int64_t userId, const std::function<bool()>& commit) {
  // Id 0 is every client before its login: never a user to log out.
  if (userId <= 0) return false;
  std::vector<std::shared_ptr<client>> older;
  {
    // The commit and the logging out of every other logged-in client of the
    // user are one step: whatever the order of starts, platform answers and
    // commits, the login that commits last is the one left. A login still on
    // its way in holds no user yet; it logs this one out when it commits.
    // Under the write lock no broadcast and no lookup sees the client half
    // way between its answer and its logged-in mark.
    std::lock_guard<std::mutex> login(loginLock);
    std::unique_lock<std::shared_mutex> lk(userList_lock);
    if (!commit()) return false;
    for (const auto& [i, c] : userlist) {
      // Skips the client that is logging in, clients without a committed login and clients of
      // other users.
      if (i == idx || !c->IsLogined() || c->UserInfo()->GetUserId() != userId) continue;
      // A client for which markLoggedOut gives false is left out of the logout and removal below.
      if (c->markLoggedOut()) older.push_back(c);
    }
  }
  for (const auto& c : older) {
    log::Release("same user logout %d[%s] %s", userId, log::Escape(c->UserInfo()->GetUserNickName()),
                 c->IsRobot() ? "Robot" : "");
    c->logout();
    // Needs the write lock again, so it has to run after the block above has released it.
    removeUser(c->UserIndex());
  }
  sink_->OnUserLogined(idx);
  return true;
}

void Gate::broadcastData(const std::string& msg, const std::string& data, std::int32_t subject) {
  // Encoded once; every connection queues the same bytes.
  const auto json = std::make_shared<const std::string>(message::Marshal(message::BaseMsg{msg, data}));
  // Written to after the lock is let go: a write reaches into the
  // connection, and no write may hold up the registry.
  std::vector<std::shared_ptr<client>> logined;
  {
    std::shared_lock<std::shared_mutex> lk(userList_lock);
    logined.reserve(userlist.size());
    for (const auto& [idx, c] : userlist) {
      if (c->IsLogined()) logined.push_back(c);
    }
  }
  // Indices start at 1, so the default subject of -1 matches no client and nobody is written to as
  // the subject.
  for (const auto& c : logined) c->WriteShared(json, c->UserIndex() == subject);
}

// True means the client was found and told to close, not that it has left the registry;
// waitUserGone waits for that.
bool Gate::kickUser(std::int32_t idx) {
  auto c = getUser(idx);
  if (!c) {
    log::Debug("Gate.kickUser userIndex[%d] not exist", idx);
    return false;
  }
  c->Close();
  return true;
}

void Gate::silentRemoveUser(std::int64_t userId) {
  {
    std::unique_lock<std::shared_mutex> lk(userList_lock);
    for (auto it = userlist.begin(); it != userlist.end(); ++it) {
      if (it->second->UserInfo()->GetUserId() == userId) {
        // Erasing invalidates the iterator, so the loop has to end here; further clients of the
        // same user stay registered.
        userlist.erase(it);
        break;
      }
    }
  }
  noteLeave();
}

void Gate::refreshGold(std::int32_t idx) {
  if (auto c = getUser(idx)) c->refreshGold();
}

int Gate::userCount() const {
  std::shared_lock<std::shared_mutex> lk(userList_lock);
  return static_cast<int>(userlist.size());
}

// The timer runs on the network side and merely hands fn to the tasks pool, so fn may block. The
// raw pool pointer is captured instead of the gate: a pending timer does not keep the gate alive,
// but the pool must outlive it.
void Gate::later(std::chrono::milliseconds delay, std::function<void()> fn) {
  utils::Pool* tasks = threads_.tasks;
  utils::After(*threads_.net, delay, [tasks, fn = std::move(fn)]() mutable { tasks->Post(std::move(fn)); });
}

utils::Status Gate::startServer(const std::shared_ptr<Gate>& self) {
  const int port = sink_->GetServerPort();
  wsServer = std::make_unique<network::WSServer>();
  wsServer->Addr = settings_.listenHost + gofmt::Sprintf(":%d", port);
  wsServer->MaxConnNum = 20000;
  wsServer->PendingWriteNum = 1000;
  wsServer->MaxMsgLen = 65535;
  wsServer->HTTPTimeout = std::chrono::seconds(10);
  wsServer->CertFile = sink_->GetCertFile();
  wsServer->KeyFile = sink_->GetKeyFile();
  wsServer->IsTextMessage = sink_->GetGameName() == kTextFrameGame;
  wsServer->TrustedProxies = settings_.trustedProxies;
  wsServer->Net = threads_.net;
  wsServer->Clients = threads_.clients;
  // The gate owns the server and the server owns this factory; a strong pointer here would be a
  // cycle that keeps the gate alive for as long as it holds the server.
  std::weak_ptr<Gate> weak = self;
  wsServer->NewAgent = [weak](std::shared_ptr<network::WSConn> conn) -> std::shared_ptr<network::Agent> {
    auto g = weak.lock();
    // Once the gate is gone a late connection gets no agent.
    if (!g) return nullptr;
    auto c = NewClient(g->GenUserIndex(), conn, g, false);
    log::Debug("NewAgent comes %v", conn->RemoteAddr());
    return c;
  };
  if (auto st = wsServer->Start(); !st.ok()) {
    // Dropping the failed server makes port() give 0 and lets stopServer skip the wait for
    // connections.
    wsServer.reset();
    return st;
  }
  log::Debug("wsServer = %v", gofmt::Sprintf("{Addr:%s MaxConnNum:%d PendingWriteNum:%d MaxMsgLen:%d TLS:%t Text:%t}",
                                             wsServer->Addr, wsServer->MaxConnNum, wsServer->PendingWriteNum,
                                             wsServer->MaxMsgLen, !wsServer->CertFile.empty(),
                                             wsServer->IsTextMessage));
  return {};
}

void Gate::stopServer() {
  if (wsServer) {
    wsServer->Stop();
    // Gives open connections up to 500 x 10 ms = 5 seconds to end, then goes on even if some
    // remain.
    for (int i = 0; i < 500 && wsServer->ConnCount() > 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    wsServer.reset();
  }
  {
    // Clients hold their gate: let go of them so that both can go.
    std::unique_lock<std::shared_mutex> lk(userList_lock);
    userlist.clear();
  }
  noteLeave();
}

int Gate::port() const { return wsServer ? wsServer->Port() : 0; }

utils::Status Run(std::shared_ptr<GateSink> sink, const std::string& logPath, GateSettings settings,
                  GateThreads threads) {
  // A refused wallet configuration is logged and the start goes on. With an empty base address the
  // wallet is not configured here at all.
  if (!settings.wallet.baseAddress.empty() && !Utils::SetWalletSettings(settings.wallet)) {
    log::Error("gate.Run wallet settings refused");
  }
  // These values are taken out first because settings is moved into the gate below.
  const bool monitor = settings.startMonitor;
  const std::string monitorHost = settings.monitorHost;
  auto beforeAccept = std::move(settings.beforeAccept);
  auto g = std::make_shared<Gate>(std::move(sink), std::move(settings), threads);
  {
    std::lock_guard<std::mutex> lk(gMu);
    gGate = g;
  }
  // Runs with the gate already published, so Instance() works inside the hook, and before the
  // server can accept a connection.
  if (beforeAccept) beforeAccept();
  if (auto st = g->startServer(g); !st.ok()) {
    // Unpublishes the gate again, so the package functions go back to doing nothing.
    Stop();
    return st;
  }
  if (monitor) monitor::Run(g->sink().GetServerPort() + 100, logPath, monitorHost);
  return {};
}

void Stop() {
  std::shared_ptr<Gate> g;
  {
    std::lock_guard<std::mutex> lk(gMu);
    // The pointer is taken out under gMu and the server stopped after it is released: stopServer
    // can wait for seconds, and the package functions need gMu to reach the gate.
    g.swap(gGate);
  }
  if (g) g->stopServer();
}

std::shared_ptr<Gate> Instance() {
  std::lock_guard<std::mutex> lk(gMu);
  return gGate;
}

int Port() {
  auto g = Instance();
  return g ? g->port() : 0;
}

std::shared_ptr<user::UserInfo> GetUserInfo(std::int32_t userIndex) {
  auto g = Instance();
  return g ? g->getUserInfo(userIndex) : nullptr;
}

std::shared_ptr<user::UserInfo> GetUserByUserId(std::int64_t userId) {
  auto g = Instance();
  if (!g) return nullptr;
  auto c = g->getUserByUserID(userId);
  return c ? c->UserInfo() : nullptr;
}

void BroadcastData(const std::string& msg, const std::string& data, std::int32_t subject) {
  if (auto g = Instance()) g->broadcastData(msg, data, subject);
}

bool KickUser(std::int32_t userIndex) {
  auto g = Instance();
  return g && g->kickUser(userIndex);
}

bool WaitUserGone(std::int32_t userIndex, std::chrono::milliseconds limit) {
  auto g = Instance();
  // Without a gate there is no registered client to wait for, so this counts as gone.
  return !g || g->waitUserGone(userIndex, limit);
}

void SilentRemoveUser(std::int64_t userId) {
  if (auto g = Instance()) g->silentRemoveUser(userId);
}

void RefreshGold(std::int32_t userIndex) {
  if (auto g = Instance()) g->refreshGold(userIndex);
}

int GetUserCount() {
  auto g = Instance();
  return g ? g->userCount() : 0;
}

std::shared_ptr<client> NewConnectionlessClient(bool isRobot) {
  auto g = Instance();
  if (!g) return nullptr;
  auto c = NewClient(g->GenUserIndex(), nullptr, g, isRobot);
  // The null connection marks a client without a socket; it is still given an index and run like a
  // connected one.
  c->Run(nullptr);
  return c;
}

namespace {
// A message of the platform channel.
struct Channel_msg {
  std::string Message;
  std::string Data;
  std::int64_t UserID = 0;
  std::string IPAddress;
  template <class V>
  void Fields(V& v) {
    v("Message", Message);
    v("Data", Data);
    v("UserID", UserID);
    v("IPAddress", IPAddress);
  }
};
}  // namespace

void RecvChannelData(const std::string& data) {
  log::Debug("RecvChannelData data = %+v", log::Escape(data));
  Channel_msg m;
  if (!message::DecodeRecord(data, m)) {
    log::Release("RecvChannelData Unmarshal data failed %v", log::Escape(data));
    return;
  }
  auto g = Instance();
  // Both names lead to the same reload, since client::refreshGold reads gold and chips together.
  // Messages with other names are ignored.
  if (m.Message == "RefreshGold" || m.Message == "RefreshChip") {
    if (!g) return;
    auto c = g->getUserByUserID(m.UserID);
    // The reload waits for the database: not on the subscriber's thread.
    if (c && !c->IsRobot()) g->threads().tasks->Post([c] { c->refreshGold(); });
  } else if (m.Message == "RefreshRedisConfig") {
    if (g) g->sink().OnPlatformConfig(m.Data);
  }
}

std::shared_ptr<user::UserInfo> LoginAUser(std::int64_t userId) {
  auto g = Instance();
  if (!g) return nullptr;
  const std::int32_t idx = g->GenUserIndex();
  auto c = NewClient(idx, nullptr, g, false);
  c->Run(nullptr);  // registered before the login runs
  c->forceLogin(userId);
  // forceLogin has finished by now. A failed login closes its client only after a delay, so its
  // record can normally still be found here; null if the client has already been removed.
  return g->getUserInfo(idx);
}

// For user 42 the three keys are "Section:42", "SectionVrq:42" and "PartnerBinding:42". Values
// already in Redis are found by these exact forms, so changing one cuts off live tokens or
// bindings.
std::string SectionKey(std::int64_t userId) { return gofmt::Sprintf("Section:%d", userId); }
std::string SectionVrqKey(std::int64_t userId) { return gofmt::Sprintf("SectionVrq:%d", userId); }
std::string PartnerBindingKey(std::int64_t userId) { return gofmt::Sprintf("PartnerBinding:%d", userId); }

void Gate::notePartnerLogin(std::int64_t userId, std::int64_t vrqUid) {
  std::lock_guard<std::mutex> l(partnerLoginsLock);
  // A login without a partner account erases the entry, so an older partner login cannot show
  // through and lastPartnerLogin gives 0.
  if (vrqUid == 0) {
    partnerLogins.erase(userId);
  } else {
    partnerLogins[userId] = vrqUid;
  }
}

std::int64_t Gate::lastPartnerLogin(std::int64_t userId) const {
  std::lock_guard<std::mutex> l(partnerLoginsLock);
  auto it = partnerLogins.find(userId);
  return it == partnerLogins.end() ? 0 : it->second;
}

}  // namespace baloot::insecureframe::gate
