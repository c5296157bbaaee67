/*
 * Runs the redis pool, the process-wide pool functions and the channel subscriber against a server
 * that the fixture starts anew for each test. A test acts through a Pool and then looks through
 * RawRedis, a separate connection, so the result is judged by the server's own keys and INFO
 * counters and not by the pool's word. Captured log text shows which failures are reported and
 * that passwords and values stay out of it. The subscriber tests add a second thread, which has to
 * be stopped before it is joined.
 */
#include "redis/redis.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <hiredis/hiredis.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "log/log.h"
#include "logcapture.h"
#include "support.h"

namespace baloot::redis {
namespace {

using namespace std::chrono_literals;

// A plain client to look at the server from outside the pool.
class RawRedis {
 public:
  RawRedis(int port, const std::string& password = "") {
    c_ = redisConnect("127.0.0.1", port);
    // AUTH goes first because a server that requires a password refuses ordinary commands until it
    // has been given.
    if (!password.empty()) Cmd({"AUTH", password});
  }
  ~RawRedis() { redisFree(c_); }

  // The reply as text: strings and status as they are, integers in decimal,
  // nil as "(nil)", errors as "ERR: ...".
  std::string Cmd(const std::vector<std::string>& args) {
    // argv borrows pointers into args, so args must stay unchanged until the call returns. The
    // lengths travel separately, which lets an argument hold spaces, line ends or zero bytes.
    std::vector<const char*> argv;
    std::vector<size_t> lens;
    for (const auto& a : args) {
      argv.push_back(a.data());
      lens.push_back(a.size());
    }
    auto* r = static_cast<redisReply*>(redisCommandArgv(c_, static_cast<int>(argv.size()), argv.data(), lens.data()));
    // hiredis gives null when the connection itself failed; an error answered by the server
    // arrives as a reply. There is nothing to free in this case.
    if (r == nullptr) return "IOERR";
    std::string out;
    switch (r->type) {
      case REDIS_REPLY_INTEGER: out = std::to_string(r->integer); break;
      case REDIS_REPLY_NIL: out = "(nil)"; break;
      case REDIS_REPLY_ERROR: out = "ERR: " + std::string(r->str, r->len); break;
      case REDIS_REPLY_STRING:
      case REDIS_REPLY_STATUS: out.assign(r->str, r->len); break;
      default: out = "?";
    }
    freeReplyObject(r);
    return out;
  }

  // One field of INFO, "" when absent.
  std::string Info(const std::string& section, const std::string& field) {
    std::istringstream in(Cmd({"INFO", section}));
    std::string line;
    while (std::getline(in, line)) {
      // The colon is part of the match so that a field cannot match a longer name with the same
      // start. INFO lines end in "\r\n" and getline removes just the "\n", hence the trimming
      // below.
      if (line.rfind(field + ":", 0) == 0) {
        auto v = line.substr(field.size() + 1);
        if (!v.empty() && v.back() == '\r') v.pop_back();
        return v;
      }
    }
    return "";
  }

 private:
  redisContext* c_;
};

// Fills in address and password and leaves the rest at its defaults, so a test changes just the
// setting it is about.
PoolSettings settingsFor(const testsupport::RedisServer& srv) {
  PoolSettings s;
  s.Addr = srv.address();
  s.Password = srv.password();
  return s;
}

class RedisTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(srv_.Start()); }
  testsupport::RedisServer srv_;
};

TEST_F(RedisTest, StringGetGivesItsThreeResults) {
  Pool pool(settingsFor(srv_));
  RawRedis raw(srv_.port());
  raw.Cmd({"RPUSH", "alist", "x"});
  ASSERT_TRUE(pool.String_SetEx("k", "v", 100));

  PoolSettings down;
  down.Addr = "127.0.0.1:" + std::to_string(testsupport::FreePort());
  Pool unreachable(down);
  // Ok tells whether a connection was had, not whether the key was found: a missing key and a
  // failed GET both give an empty value with true, and just the unreachable server gives false.
  struct Case {
    Pool* pool;
    std::string key;
    std::string value;
    bool ok;
  };
  const Case cases[] = {
      {&pool, "k", "v", true},
      {&pool, "missing", "", true},
      {&pool, "alist", "", true},  // WRONGTYPE: a failed GET
      {&unreachable, "k", "", false},
  };
  for (const auto& c : cases) {
    auto [value, ok] = c.pool->String_Get(c.key);
    EXPECT_EQ(value, c.value) << c.key;
    EXPECT_EQ(ok, c.ok) << c.key;
  }
}

TEST_F(RedisTest, ValuesAndKeysTravelAsArguments) {
  Pool pool(settingsFor(srv_));
  RawRedis raw(srv_.port());
  // If the key were pasted into command text, its second line would run as a SET of its own, and
  // the EXISTS check below would find "injected".
  const std::string key = "Section:1 x\r\nSET injected 1";
  // The explicit length keeps the zero byte after PING, where a conversion from a plain literal
  // would stop. It counts the 21 written characters and the literal's closing zero.
  const std::string value = std::string("tok\r\n*1\r\n$4\r\nPING\0end", 22);
  ASSERT_TRUE(pool.String_SetEx(key, value, 100));
  EXPECT_EQ(raw.Cmd({"GET", key}), value);
  EXPECT_EQ(raw.Cmd({"EXISTS", "injected"}), "0");
  EXPECT_EQ(pool.String_Get(key).Value, value);
  pool.Key_Del(key);
  EXPECT_EQ(raw.Cmd({"EXISTS", key}), "0");
}

TEST_F(RedisTest, SetExSetsTheExpiry) {
  Pool pool(settingsFor(srv_));
  RawRedis raw(srv_.port());
  ASSERT_TRUE(pool.String_SetEx("Section:7", "token", 1800));
  // A range is checked because seconds may pass between the write and this query. A missing key or
  // one without expiry gives a negative TTL and fails the lower bound.
  auto ttl = std::stoi(raw.Cmd({"TTL", "Section:7"}));
  EXPECT_GT(ttl, 1700);
  EXPECT_LE(ttl, 1800);

  // A key written for one second is gone once that second has passed.
  ASSERT_TRUE(pool.String_SetEx("short", "x", 1));
  for (int i = 0; i < 300 && pool.String_Get("short").Value == "x"; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(pool.String_Get("short").Value, "");

  testsupport::LogCapture log;
  // Redis refuses an expiry of 0 seconds. The log line must name the key and the seconds but leave
  // out the value, which may be a login token.
  EXPECT_FALSE(pool.String_SetEx("bad", "secret-value", 0));
  auto text = log.Text();
  EXPECT_NE(text.find("String_SetEx key=bad seconds=0 err="), std::string::npos) << text;
  EXPECT_EQ(text.find("secret-value"), std::string::npos);
}

TEST_F(RedisTest, SelectsTheDatabaseOnlyAboveZero) {
  RawRedis raw(srv_.port());
  {
    Pool pool(settingsFor(srv_));
    ASSERT_TRUE(pool.String_SetEx("in0", "a", 100));
  }
  // Redis lists a command here once it has been called, so an absent field shows that database 0
  // was used without any SELECT.
  EXPECT_EQ(raw.Info("commandstats", "cmdstat_select"), "");
  EXPECT_EQ(raw.Cmd({"GET", "in0"}), "a");

  auto s = settingsFor(srv_);
  s.DB = 2;
  Pool pool(s);
  // Holding three leases at once forces three connections; taken and returned one by one, a single
  // idle connection could serve them all. The write after clear() reuses an idle one and adds no
  // SELECT.
  std::vector<Pool::Lease> held;
  for (int i = 0; i < 3; ++i) held.push_back(pool.Get());
  held.clear();
  ASSERT_TRUE(pool.String_SetEx("in2", "b", 100));
  EXPECT_EQ(raw.Cmd({"GET", "in2"}), "(nil)");
  raw.Cmd({"SELECT", "2"});
  EXPECT_EQ(raw.Cmd({"GET", "in2"}), "b");
  // Every one of the three new connections selected database 2 (and so did
  // the raw client once).
  EXPECT_EQ(raw.Info("commandstats", "cmdstat_select").substr(0, 8), "calls=4,");
}

TEST_F(RedisTest, PoolKeepsThreeIdleAndRefusesBeyondItsMaximum) {
  auto s = settingsFor(srv_);
  s.MaxActive = 5;
  Pool pool(s);
  RawRedis raw(srv_.port());
  std::vector<Pool::Lease> held;
  for (int i = 0; i < 5; ++i) {
    held.push_back(pool.Get());
    ASSERT_TRUE(held.back());
  }
  // All five connections are leased, so the sixth request gets a lease that tests false.
  EXPECT_FALSE(pool.Get());
  {
    testsupport::LogCapture log;
    EXPECT_FALSE(pool.String_Get("k").Ok);
    EXPECT_FALSE(pool.String_SetEx("k", "v", 10));
    pool.Key_Del("k");
    auto text = log.Text();
    for (const char* line : {"String_Get no redis connection", "String_SetEx no redis connection",
                             "Key_Del no redis connection"}) {
      EXPECT_NE(text.find(line), std::string::npos) << line;
    }
  }
  // Giving back five leases keeps three connections idle and closes two. The server then counts 4
  // clients: those three and raw.
  held.clear();
  EXPECT_EQ(pool.Active(), 3);
  // Redis notices closed connections on its own time.
  for (int i = 0; i < 500 && raw.Info("clients", "connected_clients") != "4"; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(raw.Info("clients", "connected_clients"), "4");
}

TEST_F(RedisTest, IdleConnectionsCloseAfterTheIdleTimeOut) {
  std::atomic<int> minutes{0};
  auto s = settingsFor(srv_);
  // The pool reads time through this function, so the test can age connections without waiting. It
  // refers to minutes, which is declared before the pool and so outlives it.
  s.Now = [&] { return std::chrono::steady_clock::time_point{} + std::chrono::minutes(minutes.load()); };
  Pool pool(s);
  RawRedis raw(srv_.port());
  {
    // Both are held together so that two separate connections exist, each last used at minute 0.
    std::vector<Pool::Lease> held;
    held.push_back(pool.Get());
    held.push_back(pool.Get());
  }
  EXPECT_EQ(pool.Active(), 2);
  minutes = 4;  // within 300 s: kept
  ASSERT_TRUE(pool.String_SetEx("k", "v", 100));
  EXPECT_EQ(pool.Active(), 2);
  minutes = 10;  // the one used at minute 4 is 6 minutes old, the other 10
  // Both idle connections are past 300 s, so the next String_Get closes them and opens one: Active
  // falls from 2 to 1 while the total received grows by 1. raw is already connected and does not
  // disturb the count.
  auto before = raw.Info("stats", "total_connections_received");
  EXPECT_EQ(pool.String_Get("k").Value, "v");
  EXPECT_EQ(pool.Active(), 1);
  EXPECT_EQ(raw.Info("stats", "total_connections_received"), std::to_string(std::stoi(before) + 1));
}

class RedisPasswordTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(srv_.Start()); }
  testsupport::RedisServer srv_{"pw-Zq81-secret"};
};

TEST_F(RedisPasswordTest, AuthenticatesAndNeverLogsThePassword) {
  testsupport::LogCapture log;
  // The process pool, made once.
  InitPool(srv_.address(), srv_.password(), 3);
  // The second call just logs that the pool exists; the first pool stays in use.
  InitPool(srv_.address(), srv_.password(), 3);
  ASSERT_TRUE(String_SetEx("Section:9", "tok", 100));
  EXPECT_EQ(String_Get("Section:9").Value, "tok");
  Key_Del("Section:9");
  EXPECT_EQ(String_Get("Section:9").Value, "");

  RawRedis raw(srv_.port(), srv_.password());
  // InitPool was given database 3, so raw has to select it before it can see the same key.
  raw.Cmd({"SELECT", "3"});
  ASSERT_TRUE(String_SetEx("Section:9", "tok", 100));
  EXPECT_EQ(raw.Cmd({"GET", "Section:9"}), "tok");

  auto wrong = settingsFor(srv_);
  wrong.Password = "wrong-Pw-77";
  Pool refused(wrong);
  EXPECT_FALSE(refused.String_Get("Section:9").Ok);
  auto none = settingsFor(srv_);
  none.Password = "";
  Pool anonymous(none);
  EXPECT_EQ(anonymous.String_Get("Section:9").Value, "");

  auto text = log.Text();
  EXPECT_NE(text.find("redis.InitPool " + srv_.address() + " 3"), std::string::npos) << text;
  EXPECT_NE(text.find("redis.InitPool already inited"), std::string::npos);
  EXPECT_NE(text.find("connect redis invalid password"), std::string::npos);
  EXPECT_EQ(text.find(srv_.password()), std::string::npos) << text;
  EXPECT_EQ(text.find(wrong.Password), std::string::npos) << text;
}

// Publishes until a subscriber receives it; the subscriber may still be
// (re)subscribing.
bool publishUntilHeard(int port, const std::string& payload) {
  for (int i = 0; i < 1000; ++i) {
    // A fresh client is made each round because a hiredis context that has failed stays unusable,
    // and the server may have been restarted.
    RawRedis raw(port);
    // PUBLISH answers with the number of receivers. Stopping at the first "1" means the payload is
    // delivered once, which the exact comparison of received messages relies on.
    if (raw.Cmd({"PUBLISH", "mexil_channel", payload}) == "1") return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

TEST_F(RedisTest, SubscriberSurvivesRedisRestart) {
  auto pool = std::make_shared<Pool>(settingsFor(srv_));
  // Guards got, which the subscriber thread fills while the test thread waits on its size.
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> got;
  testsupport::LogCapture log;
  Subscriber sub(pool, [&](const std::string& p) {
    std::lock_guard lock(mu);
    got.push_back(p);
    cv.notify_all();
  }, 20ms);
  std::thread t([&] { sub.Run(); });
  auto waitFor = [&](size_t n) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, 10s, [&] { return got.size() >= n; });
  };

  ASSERT_TRUE(publishUntilHeard(srv_.port(), R"({"Message":"RefreshGold","UserID":5})"));
  ASSERT_TRUE(waitFor(1));
  srv_.Stop();
  ASSERT_TRUE(srv_.Start());
  ASSERT_TRUE(publishUntilHeard(srv_.port(), "second"));
  ASSERT_TRUE(waitFor(2));
  // Run keeps going through lost connections, so Stop has to come before the join. After the join
  // got can be read without the lock.
  sub.Stop();
  t.join();

  EXPECT_EQ(got, (std::vector<std::string>{R"({"Message":"RefreshGold","UserID":5})", "second"}));
  auto text = log.Text();
  EXPECT_NE(text.find("mexil_channel: subscribe 1\n"), std::string::npos) << text;
  EXPECT_NE(text.find("Subscribe error "), std::string::npos) << text;
}

TEST_F(RedisTest, SubscriberRetriesWithoutAConnection) {
  auto s = settingsFor(srv_);
  // With a maximum of 0 the pool hands out no connection although the server is up, so each
  // attempt fails in the same way.
  s.MaxActive = 0;
  auto pool = std::make_shared<Pool>(s);
  testsupport::LogCapture log;
  Subscriber sub(pool, [](const std::string&) {}, 1ms);
  std::thread t([&] { sub.Run(); });
  for (int i = 0; i < 1000; ++i) {
    auto text = log.Text();
    size_t first = text.find("Subscribe error conn == nil");
    // Searching again from first + 1 finds a second entry, which proves that Run tried again after
    // its first failure.
    if (first != std::string::npos && text.find("Subscribe error conn == nil", first + 1) != std::string::npos) break;
    std::this_thread::sleep_for(5ms);
  }
  sub.Stop();
  t.join();
  auto text = log.Text();
  auto first = text.find("Subscribe error conn == nil");
  ASSERT_NE(first, std::string::npos);
  EXPECT_NE(text.find("Subscribe error conn == nil", first + 1), std::string::npos);
}

}  // namespace
}  // namespace baloot::redis
