#include "gate_fixture.h"

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "log/log.h"
#include "redis/redis.h"

namespace baloot::insecureframe::gate::test {

using namespace std::chrono_literals;

bool FakeSink::OnGameMessage(std::int32_t userIndex, std::int64_t userID, const std::string& msg,
                             const std::string& data) {
  {
    std::lock_guard<std::mutex> lk(mu);
    messages.push_back({userIndex, userID, msg, data});
  }
  cv.notify_all();
  // The lock is already released here, so the hook may itself call Count or WaitFor, which take
  // the same non-recursive mutex.
  if (onMessage) onMessage(GameMessage{userIndex, userID, msg, data});
  return true;
}

GateSink::AtOnce FakeSink::OnGameMessageAtOnce(std::int32_t userIndex, std::int64_t userID, const std::string& msg,
                                               const std::string& data) {
  if (!chooseAtOnce) return AtOnce::Later;
  GameMessage m{userIndex, userID, msg, data};
  const AtOnce r = chooseAtOnce(m);
  // Returning before the lock keeps a deferred message out of atOnce.
  if (r == AtOnce::Later) return r;
  {
    std::lock_guard<std::mutex> lk(mu);
    atOnce.emplace_back(std::move(m), utils::OnNetThread());
  }
  cv.notify_all();
  return r;
}

void FakeSink::OnPlatformConfig(const std::string& key) {
  {
    std::lock_guard<std::mutex> lk(mu);
    configs.push_back(key);
  }
  cv.notify_all();
}

// Needs a parameter called userIndex where it is used. The inner block releases the lock before
// the waiters are woken.
#define RECORD(field)                  \
  {                                    \
    std::lock_guard<std::mutex> lk(mu); \
    field.push_back(userIndex);        \
  }                                    \
  cv.notify_all();

void FakeSink::OnUserEnter(std::int32_t userIndex) { RECORD(entered) }
void FakeSink::OnUserExit(std::int32_t userIndex) { RECORD(exited) }
void FakeSink::OnUserLogined(std::int32_t userIndex) { RECORD(logined) }

Player::Player(int port) : ws_(10s) { ok_ = ws_.Connect(port); }

void Player::Send(const std::string& msg, const std::string& data) {
  SendRaw(message::Marshal(message::BaseMsg{msg, data}));
}

void Player::SendRaw(const std::string& frame) { EXPECT_TRUE(ws_.Write(frame)); }

std::optional<message::BaseMsg> Player::Next() {
  auto r = ws_.Read();
  if (!r.ok) return std::nullopt;
  auto m = message::Unmarshal(r.data);
  // A frame that does not parse gives an empty result like a closed connection, but it also fails
  // the test.
  EXPECT_TRUE(m.has_value()) << r.data;
  return m;
}

std::optional<message::BaseMsg> Player::Until(const std::string& name) {
  for (;;) {
    auto m = Next();
    // Messages passed over are dropped, so a test must wait for names in the order they arrive.
    if (!m || m->Msg == name) return m;
  }
}

std::vector<message::BaseMsg> Player::Drain() {
  // A new number per call keeps a leftover echo from ending a later drain: the first sends
  // drain-1, the second drain-2.
  const std::string mark = "drain-" + std::to_string(++pings_);
  Send("ping", mark);
  std::vector<message::BaseMsg> out;
  for (;;) {
    auto m = Next();
    if (!m) {
      ADD_FAILURE() << "connection ended while draining";
      return out;
    }
    if (m->Msg == "ping" && m->Data == mark) return out;
    out.push_back(*m);
  }
}

bool Player::Ends() {
  for (;;) {
    auto r = ws_.Read();
    // A read that timed out says nothing about the connection closing, so only another error
    // counts as an end.
    if (!r.ok) return r.err.find("timed out") == std::string::npos;
  }
}

void Latch::Wait() {
  std::unique_lock<std::mutex> lk(mu_);
  arrived_ = true;
  cv_.notify_all();
  cv_.wait_for(lk, 10s, [&] { return open_; });
  // Set after a timeout too. Since open_ is never reset, a thread arriving after Open goes
  // straight through.
  passed_ = true;
}

bool Latch::Arrived() {
  std::unique_lock<std::mutex> lk(mu_);
  return cv_.wait_for(lk, 10s, [&] { return arrived_; });
}

void Latch::Open() {
  std::lock_guard<std::mutex> lk(mu_);
  open_ = true;
  cv_.notify_all();
}

bool Latch::Passed() {
  std::lock_guard<std::mutex> lk(mu_);
  return passed_;
}

void GateTest::interceptProcedure(const std::string& proc, std::function<std::string()> before) {
  // An empty name must become an empty list: as a search text it would be found in every procedure
  // name.
  interceptProcedures(proc.empty() ? std::vector<std::string>{} : std::vector<std::string>{proc}, std::move(before));
}

void GateTest::interceptProcedures(const std::vector<std::string>& procs, std::function<std::string()> before) {
  // Wrapping starts from the engine's own methods, so a new interception replaces the last one
  // instead of stacking on it.
  auto methods = db.engine->Methods();
  if (!procs.empty()) {
    for (auto& [name, inner] : methods) {
      // The init capture copies the original method before the assignment overwrites it; a
      // reference would make the wrapper call itself.
      inner = [procs, before, inner = inner](const std::string& payload, std::string* reply, const std::string& peer) {
        micros::dbengine::proto::Request req;
        // A payload that does not decode goes on to the real method. Names match by substring, so
        // "User" also catches "AddUser", and the hook runs once however many entries match.
        if (micros::common::DecodeRecord(payload, req) &&
            std::any_of(procs.begin(), procs.end(),
                        [&req](const std::string& p) { return req.Name.find(p) != std::string::npos; })) {
          if (std::string err = before(); !err.empty()) return err;
        }
        return inner(payload, reply, peer);
      };
    }
  }
  db.pool.Add("dbengine", std::move(methods));
}

std::shared_ptr<Latch> GateTest::holdProcedure(const std::string& proc, bool firstOnly) {
  auto held = std::make_shared<Latch>();
  auto seen = std::make_shared<std::atomic<bool>>(false);
  interceptProcedure(proc, [held, seen, firstOnly] {
    // exchange returns the old value, so with firstOnly just one batch sees false and waits, even
    // when several arrive together.
    if (!firstOnly || !seen->exchange(true)) held->Wait();
    return std::string();
  });
  return held;
}

std::vector<std::shared_ptr<Latch>> GateTest::holdCalls(const std::vector<std::string>& procs, int count) {
  std::vector<std::shared_ptr<Latch>> held;
  for (int i = 0; i < count; ++i) held.push_back(std::make_shared<Latch>());
  auto arrivals = std::make_shared<std::atomic<int>>(0);
  interceptProcedures(procs, [held, arrivals] {
    // Each batch draws its own number: with a count of 2, numbers 0 and 1 wait at held[0] and
    // held[1], and number 2 passes.
    const auto n = static_cast<std::size_t>(arrivals->fetch_add(1));
    if (n < held.size()) held[n]->Wait();
    return std::string();
  });
  return held;
}

testsupport::RedisServer& GateTest::redisServer() {
  // One per process, since the Redis pool is made once; stopped at exit.
  static testsupport::RedisServer server;
  static const bool started = [] {
    EXPECT_TRUE(server.Start());
    redis::InitPool(server.address(), "", 0);
    return true;
  }();
  (void)started;
  return server;
}

void GateTest::SetUp() {
  redisServer();
  ASSERT_TRUE(db.engine);
  standins.ServeAll(transport);
  scoped.emplace(transport);
  ASSERT_TRUE(wallet.Start());
  clients.emplace("clients", 16);
  tasks.emplace("tasks", 16);
  writes.emplace(*tasks);
}

void GateTest::start(const std::function<void(GateSettings&)>& configure) {
  port = testsupport::FreePort();
  // The sink answers GetServerPort with this value, so it is set before the gate runs.
  sink->port = port;
  GateSettings s;
  s.wallet.baseAddress = wallet.BaseAddress();
  s.wallet.signKey = kSignKey;
  s.startMonitor = false;
  // Runs after the defaults are filled in, so a test can override any of them.
  if (configure) configure(s);
  auto st = gate::Run(sink, "", s, GateThreads{&net, &*clients, &*tasks});
  ASSERT_TRUE(st.ok()) << st.message();
}

void GateTest::TearDown() {
  gate::Stop();
  // No timer may reach the pools once they are gone.
  net.Stop();
  // Released in the reverse order of SetUp: writes was built on the tasks pool and has to go
  // before it.
  writes.reset();
  tasks.reset();
  clients.reset();
  scoped.reset();
}

nlohmann::json GateTest::passwordLogin(Player& p, std::int64_t userId, const std::string& password) {
  p.Send("login", nlohmann::json{{"UserID", userId}, {"Password", password}, {"PartnerId", 10001}, {"Version", 3}}.dump());
  auto reply = p.Until("login");
  EXPECT_TRUE(reply.has_value());
  // Malformed JSON gives a discarded value instead of an exception, and a missing reply gives a
  // null one.
  return reply ? nlohmann::json::parse(reply->Data, nullptr, false) : nlohmann::json();
}

nlohmann::json GateTest::deviceLogin(Player& p, const std::string& imei, std::int64_t vrqUid,
                                     const nlohmann::json& extra) {
  nlohmann::json req{{"IMei", imei}, {"NickName", "player"}, {"PartnerID", 10001}, {"Version", 3},
                     {"Deviceid", "dev-" + imei}, {"VrqUid", vrqUid}};
  // Keys in extra replace defaults of the same name, such as NickName, as well as adding new ones.
  req.update(extra);
  p.Send("loginByIMei", req.dump());
  auto reply = p.Until("loginByIMei");
  EXPECT_TRUE(reply.has_value());
  return reply ? nlohmann::json::parse(reply->Data, nullptr, false) : nlohmann::json();
}

std::string GateTest::query(const std::string& sql) const {
  sqlite3* conn = nullptr;
  sqlite3_open_v2(db.path().c_str(), &conn, SQLITE_OPEN_READONLY, nullptr);
  sqlite3_stmt* st = nullptr;
  std::string out = "<none>";
  if (sqlite3_prepare_v2(conn, sql.c_str(), -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW) {
    const unsigned char* t = sqlite3_column_text(st, 0);
    out = t ? reinterpret_cast<const char*>(t) : "";
  }
  sqlite3_finalize(st);
  sqlite3_close(conn);
  return out;
}

}  // namespace baloot::insecureframe::gate::test
