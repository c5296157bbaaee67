/*
 * Runs a game frame on top of the gate fixture, with a fresh table pool and an emptied Redis for
 * each test. A test calls startFrame first, which picks the port that login then connects to; the
 * players it returns are read through until and statusChange. TearDown takes the frame down before
 * the pools it runs on.
 */
#include "frame_fixture.h"

#include <hiredis/hiredis.h>

namespace baloot::insecureframe::frame::test {

using namespace std::chrono_literals;

void FrameTest::SetUp() {
  GateTest::SetUp();
  tablesPool.emplace("tables", 16);
  // Keys of an earlier test must not answer for this one.
  redisContext* c = redisConnect("127.0.0.1", redisServer().port());
  ASSERT_TRUE(c != nullptr && c->err == 0);
  freeReplyObject(redisCommand(c, "FLUSHALL"));
  redisFree(c);
}

void FrameTest::startFrame(const std::function<void(FrameSettings&)>& configure) {
  port = testsupport::FreePort();
  game->port = port;
  FrameSettings s = frameSettings();
  // Runs after the defaults are filled in, so a test can override any of them.
  if (configure) configure(s);
  // The Redis pool is the process's, made by the gate fixture.
  ASSERT_TRUE(RunFrameWithLogServer(game, "", "", 0, "", s));
  frame = Instance();
  ASSERT_TRUE(frame);
}

FrameSettings FrameTest::frameSettings() {
  FrameSettings s;
  s.gate.wallet.baseAddress = wallet.BaseAddress();
  s.gate.wallet.signKey = gate::test::kSignKey;
  s.gate.startMonitor = false;
  // These are plain pointers into the fixture, so the pools must outlive the frame.
  s.threads = gate::GateThreads{&net, &*clients, &*tasks};
  s.threads.tables = &*tablesPool;
  s.offlineSweepPeriod = 20ms;
  s.robotRoomCheckDelay = 20ms;
  // An hour keeps the periodic checks from firing again within a test.
  s.robotRoomCheckPeriod = 1h;
  s.robotCheckPeriod = 1h;
  s.now = [this] { return clock.load(); };
  return s;
}

void FrameTest::TearDown() {
  frame.reset();
  StopFrame();
  // Only after StopFrame, as the frame was given a raw pointer to this pool.
  tablesPool.reset();
  GateTest::TearDown();
}

std::unique_ptr<Player> FrameTest::login(std::int64_t userId) {
  auto p = std::make_unique<Player>(port);
  EXPECT_TRUE(p->connected());
  auto reply = passwordLogin(*p, userId);
  EXPECT_EQ(reply.value("UserId", 0), userId);
  EXPECT_TRUE(p->Until("Frame_UserEnter").has_value());
  return p;
}

nlohmann::ordered_json FrameTest::until(Player& p, const std::string& name,
                                        const std::function<bool(const nlohmann::ordered_json&)>& pred) {
  for (;;) {
    auto m = p.Until(name);
    if (!m) {
      ADD_FAILURE() << "no " << name;
      return nlohmann::ordered_json();
    }
    auto j = nlohmann::ordered_json::parse(m->Data, nullptr, false);
    // Data that is not JSON is handed on as a JSON string, so pred may get a value that is no
    // object. Messages that pred turns down are dropped and cannot be read again.
    if (j.is_discarded()) j = m->Data;
    if (!pred || pred(j)) return j;
  }
}

nlohmann::ordered_json FrameTest::statusChange(Player& p, std::int64_t userId, int newStatus) {
  return until(p, "Frame_UserStatusChange", [&](const nlohmann::ordered_json& j) {
    // The default of -1 keeps a message without NewStatus from matching status 0.
    return j.value("UserId", 0) == userId && j.value("NewStatus", -1) == newStatus;
  });
}

TablePtr FrameTest::table(int tableId) {
  for (auto& t : FramePeer::tables(*frame)) {
    if (t->GetTableID() == tableId) return t;
  }
  return nullptr;
}

long long FrameTest::ttl(const std::string& key) {
  redisContext* c = redisConnect("127.0.0.1", redisServer().port());
  // Redis itself answers -1 for a key without expiry and -2 for a missing key, so -3 means the
  // query failed.
  long long out = -3;
  if (c != nullptr && c->err == 0) {
    auto* r = static_cast<redisReply*>(redisCommand(c, "TTL %s", key.c_str()));
    if (r != nullptr && r->type == REDIS_REPLY_INTEGER) out = r->integer;
    if (r != nullptr) freeReplyObject(r);
  }
  if (c != nullptr) redisFree(c);
  return out;
}

}  // namespace baloot::insecureframe::frame::test
