#include "servers/insecureframe/gate/client.h"

#include "log/gofmt.h"
#include "log/log.h"
#include "servers/common/common.h"
#include "servers/coreservice/client/client.h"
#include "servers/insecureframe/gate/gate.h"
#include "servers/micros/userlabel/proto/userlabel.h"
#include "servers/transaction/trans_setgamestatus.h"
#include "servers/transaction/writemoney.h"
#include "utils/utils.h"

namespace baloot::insecureframe::gate {

namespace {

std::int64_t steadyNowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// What an undecodable frame may show in a log line: its length and, when it
// has one, its message name.
std::string frameSummary(const std::string& frame) {
  std::string name;
  nlohmann::json j = nlohmann::json::parse(frame, nullptr, false);
  if (const nlohmann::json* m = message::FindKey(j, "Msg"); m != nullptr && m->is_string()) name = m->get<std::string>();
  return gofmt::Sprintf("length %d Msg %q", frame.size(), log::Escape(name));
}

bool isLoginName(const std::string& msg) {
  return msg == "login" || msg == "loginByIMei" || msg == "loginByToken" || msg == "loginBySection";
}

const std::string kPingCost = "client.handleMsg ping";

// True when `frame` is a "ping" in the exact form that the envelope's writer
// gives back unchanged: {"Msg":"ping","Data":"..."} with printable ASCII
// data that needs no escape. Such a frame is its own echo, so the common
// heartbeat is answered without a JSON round trip.
bool isCanonicalPing(std::string_view frame) {
  constexpr std::string_view head = R"({"Msg":"ping","Data":")";
  constexpr std::string_view tail = R"("})";
  if (frame.size() < head.size() + tail.size()) return false;
  if (frame.substr(0, head.size()) != head || frame.substr(frame.size() - tail.size()) != tail) return false;
  for (char c : frame.substr(head.size(), frame.size() - head.size() - tail.size())) {
    if (c < 0x20 || c > 0x7e || c == '"' || c == '\\') return false;
  }
  return true;
}

}  // namespace

client::client(std::int32_t userIndex, std::shared_ptr<network::WSConn> conn, std::shared_ptr<Gate> gate,
               bool isRobot)
    : userIndex_(userIndex),
      isRobot_(isRobot),
      ip_(isRobot || !conn ? "127.0.0.1" : conn->RemoteIP()),
      gate_(std::move(gate)),
      userInfo_(user::NewUserInfo(userIndex)),
      strand_(*gate_->threads().clients),
      statusWrites_(*gate_->threads().tasks),
      conn_(std::move(conn)) {}

client::~client() = default;

std::shared_ptr<client> NewClient(std::int32_t userIndex, std::shared_ptr<network::WSConn> conn,
                                  std::shared_ptr<Gate> gate, bool isRobot) {
  auto c = std::make_shared<client>(userIndex, std::move(conn), std::move(gate), isRobot);
  c->UserInfo()->Clear();
  if (isRobot) {
    c->UserInfo()->SetRobot();
  } else {
    c->UserInfo()->SetUserIp(c->IP());
  }
  return c;
}

std::string client::IP() const { return ip_; }

std::shared_ptr<network::WSConn> client::connection() const {
  std::lock_guard<std::mutex> lk(conn_mu_);
  return conn_;
}

void client::setLoginTime() {
  loginTimeMs_.store(std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count());
}

void client::Run(std::function<void()> done) {
  lastPing_.store(steadyNowNs());
  ended_.store(false);
  destroyed_.store(false);
  auto conn = connection();
  if (conn && !isRobot_) {
    std::weak_ptr<client> weak = shared_from_this();
    auto ticker = utils::Periodic::Start(utils::Job::IdleCheck, *gate_->threads().net,
                                         gate_->settings().checkPeriod, [weak] {
                                           auto self = weak.lock();
                                           return self && self->checkPing();
                                         });
    std::lock_guard<std::mutex> lk(conn_mu_);
    done_ = std::move(done);
    ticker_ = std::move(ticker);
  }
  setLoginTime();
  gate_->addUser(userIndex_, shared_from_this());
  if (!conn || isRobot_) return;
  readNext(conn);
}

void client::readNext(const std::shared_ptr<network::WSConn>& conn) {
  conn->ReadMsg([self = shared_from_this(), conn](network::ReadResult r) {
    // On a net thread: decode here, handle on the client's strand. A "ping"
    // is answered here when no earlier message of this client is queued or
    // in hand: then no reply of an earlier message can be overtaken, and
    // the heartbeat skips two thread hand-overs. Reads are one at a time, so
    // nothing can be queued between the check and the answer.
    if (!r.err.empty()) {
      log::Release("read message: %v", r.err);
      self->onMainExit(r.err);
      return;
    }
    const bool idle = self->queued_.load(std::memory_order_acquire) == 0;
    if (idle && isCanonicalPing(r.data)) {
      if (self->ended_.load()) return;
      self->echoPing(*conn, std::move(r.data));
      self->readNext(conn);
      return;
    }
    auto m = message::Unmarshal(r.data);
    if (!m) {
      log::Release("readSocketData Unmarshal failed %v", frameSummary(r.data));
      self->readNext(conn);
      return;
    }
    if (self->ended_.load()) return;
    if (idle && m->Msg == "ping") {
      self->echoPing(*conn, message::Marshal(*m));
      self->readNext(conn);
      return;
    }
    // A table's message goes to its worker from here when nothing of this
    // client is queued: the hand-over is a post, so the order is kept and
    // the action skips a thread.
    if (idle && self->handOverAtOnce(*m)) {
      self->readNext(conn);
      return;
    }
    // With nothing else of this client queued or in hand, the next read
    // starts here, on its own network thread, rather than from the loop
    // (a wake-up of this thread before the message is handled). A message
    // read ahead this way waits behind this one, and its own next read
    // comes from the loop: at most two are queued, as the loop keeps up.
    const bool readAhead = self->queued_.fetch_add(1, std::memory_order_relaxed) == 0;
    self->strand_.Post([self, conn, readAhead, m = std::move(*m)] {
      if (!self->ended_.load()) {
        if (!readAhead) self->readNext(conn);
        self->handleMsg(m);
      }
      // Every write of the handling is queued on the connection by now.
      self->queued_.fetch_sub(1, std::memory_order_release);
    });
    if (readAhead) self->readNext(conn);
  });
}

void client::echoPing(network::WSConn& conn, std::string frame) {
  auto stop = utils::TimeCostOf(kPingCost);
  lastPing_.store(steadyNowNs());
  // The reader's own connection; a destroyed client sends nothing.
  if (destroyed_.load()) return;
  noteRefusal(conn.WriteData(std::move(frame)));
}

void client::handleMsg(const message::BaseMsg& m) {
  // The name is made only for a slow message's line, never per message.
  auto stop = utils::TimeCostLazy([&m] { return gofmt::Sprintf("client.handleMsg %v", log::Escape(m.Msg)); });
  lastPing_.store(steadyNowNs());
  if (m.Msg == "ping") {
    WriteMsg(m);
    return;
  }
  if (isLoginName(m.Msg)) {
    if (logined_.load()) {
      log::Debug("client.handleMsg %v refused: already logged in", m.Msg);
      return;
    }
    // It left the registry when it was logged out; it stays out.
    if (loggedOut_.load()) {
      log::Debug("client.handleMsg %v refused: logged out by a newer login", m.Msg);
      return;
    }
    if (m.Msg == "login") {
      Login(m.Msg, m.Data);
    } else if (m.Msg == "loginByIMei") {
      loginByIMei(m.Msg, m.Data);
    } else {
      loginByToken(m.Msg, m.Data);
    }
    return;
  }
  if (!logined_.load()) {
    log::Debug("client.handleMsg %v dropped before login", log::Escape(m.Msg));
    return;
  }
  if (!gate_->sink().OnGameMessage(userIndex_, userInfo_->GetUserId(), m.Msg, m.Data)) {
    log::Debug("unhandled message %v  data %v", log::Escape(m.Msg), log::Escape(m.Data));
  }
}

bool client::handOverAtOnce(const message::BaseMsg& m) {
  if (!logined_.load() || isLoginName(m.Msg)) return false;
  auto stop = utils::TimeCostLazy([&m] { return gofmt::Sprintf("client.handleMsg %v", log::Escape(m.Msg)); });
  const auto r = gate_->sink().OnGameMessageAtOnce(userIndex_, userInfo_->GetUserId(), m.Msg, m.Data);
  if (r == GateSink::AtOnce::Later) return false;
  lastPing_.store(steadyNowNs());
  if (r == GateSink::AtOnce::Unhandled) {
    log::Debug("unhandled message %v  data %v", log::Escape(m.Msg), log::Escape(m.Data));
  }
  return true;
}

bool client::checkPing() {
  if (ended_.load()) return false;
  const auto past = std::chrono::nanoseconds(steadyNowNs() - lastPing_.load());
  const auto pastSeconds = std::chrono::duration_cast<std::chrono::seconds>(past);
  if (pastSeconds > gate_->settings().idleLimit) {
    log::Debug("isForceToCloseConnect pastSeconds = %d,userid = %d", pastSeconds.count(), userInfo_->GetUserId());
    Close();
    onMainExit("idle");
    return false;
  }
  if (++wakes_ >= gate_->settings().renewEveryWakes) {
    wakes_ = 0;
    gate_->threads().tasks->Post([self = shared_from_this()] {
      self->checkSection(self->userInfo_->GetUserId(), self->userInfo_->GetUserSession());
    });
  }
  return true;
}

void client::onMainExit(const std::string& reason) {
  if (ended_.exchange(true)) return;
  std::shared_ptr<utils::Periodic> ticker;
  bool loop = false;
  {
    std::lock_guard<std::mutex> lk(conn_mu_);
    endReason_ = reason;
    ticker = std::move(ticker_);
    loop = conn_ != nullptr && !isRobot_;
  }
  if (ticker) ticker->Stop();
  if (!loop) return;
  // The loop ends behind the message it may be handling.
  strand_.Post([self = shared_from_this()] {
    self->Destroy();
    std::function<void()> done;
    {
      std::lock_guard<std::mutex> lk(self->conn_mu_);
      done = std::move(self->done_);
    }
    if (done) done();
  });
}

void client::OnClose() { Destroy(); }

bool client::WriteMsg(const message::BaseMsg& msg) { return WriteText(msg.Msg, message::Marshal(msg)); }

bool client::WriteText(const std::string& /*cmdName*/, std::string json) {
  if (auto conn = writable()) noteRefusal(conn->WriteData(std::move(json)));
  return true;
}

bool client::WriteShared(const std::shared_ptr<const std::string>& json, bool now) {
  if (auto conn = writable()) noteRefusal(conn->WriteShared(json, now));
  return true;
}

std::shared_ptr<network::WSConn> client::writable() const {
  if (isRobot_ || destroyed_.load()) return nullptr;
  return connection();
}

void client::noteRefusal(const std::string& err) {
  if (!err.empty()) log::Debug("client.WriteMsg %v", err);
}

void client::Close() {
  auto conn = connection();
  if (conn) {
    conn->Close();
  } else {
    Destroy();
  }
}

void client::Destroy() {
  if (destroyed_.exchange(true)) {
    log::Debug("Destroy userID=%d this.destroyed", userIndex_);
    return;
  }
  const std::int64_t userId = userInfo_->GetUserId();
  std::shared_ptr<network::WSConn> conn;
  std::string reason;
  {
    std::lock_guard<std::mutex> lk(conn_mu_);
    conn.swap(conn_);
    reason = endReason_;
  }
  log::Debug("Destroy userID=%d:%d err=%v", userIndex_, userId, reason.empty() ? "<nil>" : reason);
  GateSink& sink = gate_->sink();
  sink.OnUserExit(userIndex_);

  // Leave records only for a completed login (a logged-out client's user id
  // is already 0).
  if (userId > 0 && logined_.load()) {
    const std::int64_t gameId = sink.GetGameID();
    const bool isChip = sink.IsChipRoom();
    const std::string room = sink.GetRoomName();
    utils::Pool* tasks = gate_->threads().tasks;
    if (gameId > 0) {
      micros::userlabel::proto::Scope scope;
      scope.GameId = gameId;
      scope.IsFriendRoom = sink.IsPrivateRoom();
      scope.OnlineSeconds = (std::chrono::duration_cast<std::chrono::milliseconds>(
                                 std::chrono::system_clock::now().time_since_epoch())
                                 .count() -
                             loginTimeMs_.load()) /
                            1000;
      scope.GoldAmount = userInfo_->GetUserGold() - loginGold_.load();
      tasks->Post([userId, scope] { micros::userlabel::proto::TriggerEvent(userId, 3, scope); });
    }
    statusWrites_.Post([userId, gameId, isChip, room, ip = IP()] {
      const std::int64_t scoreType = gameId * 100 + 99;
      if (isChip) {
        transaction::WriteChipSync(userId, gameId, 0, 0, 0, scoreType, room, ip);
      } else {
        transaction::WriteMoneySync(userId, gameId, 0, 0, 0, scoreType, room, ip);
      }
      transaction::Trans_SetGameStatus(userId, gameId, 0, room, isChip);
      coreservice::client::FriendSetUserStatus(userId, 0, room);
    });
  }
  if (conn) conn->Destroy();
  gate_->later(gate_->settings().leaveDelay, [self = shared_from_this()] {
    self->gate_->removeUser(self->userIndex_);
    self->userInfo_->Clear();
  });
}

bool client::markLoggedOut() {
  if (loggedOut_.exchange(true)) return false;
  logined_.store(false);
  return true;
}

void client::logout() {
  gate_->sink().OnUserExit(userIndex_);
  userInfo_->Clear();
  nlohmann::ordered_json j;
  j["ErrorMsg"] = "账号已在其他地方登录，请留意账号安全!";
  WriteMsg(message::BaseMsg{"logout", common::DumpJson(j)});
}

}  // namespace baloot::insecureframe::gate
