// The `baloot` process started from settings files in a temporary folder,
// with a real redis-server and the platform stand-in, seen from outside:
// what it registers and publishes, its ports, a login, its stop; and how it
// refuses bad settings.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <hiredis/hiredis.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "servers/insecureframe/message/basemsg.h"
#include "servers/micros/common/consul.h"
#include "process.h"
#include "support.h"
#include "wait.h"
#include "ws_client.h"

namespace baloot {
namespace {

using namespace std::chrono_literals;
using testsupport::DescribeStatus;
using testsupport::FreePort;
using testsupport::Process;
using testsupport::TempDir;
using testsupport::Eventually;
using json = nlohmann::ordered_json;

// Bound of every wait on the server (a sanitizer build starts slowly on a busy machine).
constexpr auto kWait = std::chrono::seconds(30);

const std::string kWalletKey = "e2e-wallet-key-0123456789abc";  // 28 characters

using testsupport::FileMode;
using testsupport::ReadFile;
using testsupport::WriteFile;

using testsupport::HeldPort;

bool connects(const std::string& ip, int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  ::inet_pton(AF_INET, ip.c_str(), &a.sin_addr);
  a.sin_port = htons(static_cast<uint16_t>(port));
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

// GET of one Redis key; none when missing.
std::optional<std::string> redisGet(int port, const std::string& key) {
  redisContext* c = redisConnect("127.0.0.1", port);
  if (c == nullptr || c->err) {
    if (c) redisFree(c);
    return std::nullopt;
  }
  const char* argv[] = {"GET", key.c_str()};
  size_t lens[] = {3, key.size()};
  auto* r = static_cast<redisReply*>(redisCommandArgv(c, 2, argv, lens));
  std::optional<std::string> out;
  if (r && r->type == REDIS_REPLY_STRING) out = std::string(r->str, r->len);
  if (r) freeReplyObject(r);
  redisFree(c);
  return out;
}

// A working folder with every settings file of a plain room server.
struct Settings {
  TempDir dir;
  int serverPort = FreePort();
  int webPort = FreePort();
  json server;
  json rooms;
  json extra;

  Settings() {
    ::mkdir((dir / "baloot").c_str(), 0755);
    server = {{"LogLevel", "debug"},     {"FileLevel", "debug"}, {"LogPath", "log"},
              {"ChannelUrl", ""},        {"ServerName", "baloot_e2e"},
              {"ServerPort", serverPort}, {"OfflineSeconds", 60}, {"VersionID", 2},
              {"WebPort", "127.0.0.1:" + std::to_string(webPort)}};
    rooms = {{"Rooms",
              {{{"RoomID", 1}, {"RoomName", "room1"}, {"RoomDesc", "first"}, {"MinGold", 100}, {"BaseScore", 10},
                {"ScoreToWin", 152}, {"SecPlay", 15}},
               {{"RoomID", 2}, {"RoomName", "room2"}, {"RoomDesc", "second"}, {"MinGold", 1000}, {"BaseScore", 100},
                {"ScoreToWin", 152}}}}};
    extra = {{"RpcCallTimeoutSec", 5}, {"ClientThreads", 8}, {"TableThreads", 8}, {"TaskThreads", 8}};
  }
  std::string path(const std::string& name) const { return dir / name; }
  void write() {
    WriteFile(path("baloot/server.json"), server.dump(), 0640);
    WriteFile(path("baloot/rooms.json"), rooms.dump());
    WriteFile(path("baloot/extra.json"), extra.dump(), 0600);
  }
};

// The stand-in on free ports, its wallet signing with kWalletKey.
class Platform {
 public:
  explicit Platform(const TempDir& dir)
      : consulPort_(FreePort()),
        walletPort_(FreePort()),
        proc_({DEVPLATFORM_BIN, "--consul-port", std::to_string(consulPort_), "--rpc-port",
               std::to_string(FreePort()), "--wallet-port", std::to_string(walletPort_), "--privateroom-port",
               std::to_string(FreePort()), "--db", dir / "dev.db"},
              "", {{"DEVPLATFORM_WALLET_KEY", kWalletKey}}) {}
  bool Ready() { return proc_.WaitStdout("wallet"); }
  std::string consul() const { return "127.0.0.1:" + std::to_string(consulPort_); }
  std::string wallet() const { return "http://127.0.0.1:" + std::to_string(walletPort_) + "/"; }

 private:
  int consulPort_;
  int walletPort_;
  Process proc_;
};

// True once the start banner is out; false when the process ended first.
bool started(Process& server) {
  Eventually([&] { return server.Stderr().find("baloot starting") != std::string::npos || !server.Running(); },
             kWait);
  return server.Stderr().find("baloot starting") != std::string::npos;
}

// The frame's start is a placeholder until the frame lands; the parts that
// need it wait for it.
bool frameMissing(Process& server, int port) {
  Eventually([&] { return !server.Running() || connects("127.0.0.1", port); }, kWait);
  return !server.Running() && server.Stdout().find("the game frame could not start") != std::string::npos;
}

class ServerRun : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(redis_.Start());
    ASSERT_TRUE(platform_.Ready());
    s_.server["ChannelUrl"] = redis_.address();
    s_.extra["RegistryAddr"] = platform_.consul();
    s_.extra["WalletAddr"] = platform_.wallet();
    s_.extra["WalletKey"] = kWalletKey;
    s_.write();
  }
  std::unique_ptr<Process> start() {
    return std::make_unique<Process>(std::vector<std::string>{BALOOT_BIN}, s_.dir.path());
  }
  // Runs until the first room's rule is in Redis; false when it never is.
  bool published(Process& server, const std::string& key) {
    return Eventually([&] { return redisGet(redis_.port(), key).has_value() || !server.Running(); }, kWait) &&
           redisGet(redis_.port(), key).has_value();
  }

  Settings s_;
  testsupport::RedisServer redis_;
  Platform platform_{s_.dir};
};

TEST_F(ServerRun, PublishesRoomsServesLoginsKeepsTheMonitorLocalAndStopsOnSigterm) {
  auto server = start();
  ASSERT_TRUE(started(*server)) << server->Stdout();
  if (frameMissing(*server, s_.serverPort)) GTEST_SKIP() << "the game frame is not built yet";

  ASSERT_TRUE(published(*server, "baloot:Addr2:room2")) << server->Stdout();
  auto rule = redisGet(redis_.port(), "baloot:Addr2:room1");
  ASSERT_TRUE(rule);
  EXPECT_EQ(json::parse(*rule)["RoomName"], "room1");
  EXPECT_EQ(json::parse(*rule)["SecPlay"], 15);
  EXPECT_FALSE(json::parse(*rule).contains("RobotCount"));  // the rule text is the base part only
  EXPECT_TRUE(redisGet(redis_.port(), "baloot:Online2:room1"));

  // The monitor answers on loopback only; the WebSocket port on every address.
  const int monitor = s_.serverPort + 100;
  auto vars = network::testing::RawHttp(monitor, "GET /debug/vars HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  ASSERT_TRUE(vars);
  EXPECT_EQ(vars->status, 200);
  EXPECT_FALSE(connects("127.0.0.2", monitor));
  EXPECT_TRUE(connects("127.0.0.2", s_.serverPort));

  // The web port has no route. It is opened last, after the frame: wait
  // for it rather than assume it listens as soon as the rooms are out.
  std::optional<network::testing::HttpReply> web;
  ASSERT_TRUE(Eventually([&] {
    web = network::testing::RawHttp(s_.webPort, "GET / HTTP/1.1\r\nHost: x\r\n\r\n");
    return web.has_value() || !server->Running();
  }, kWait)) << server->Stdout();
  ASSERT_TRUE(web) << server->Stdout();
  EXPECT_EQ(web->status, 404);

  network::testing::WsClient ws(10s);
  ASSERT_TRUE(ws.Connect(s_.serverPort));
  ASSERT_TRUE(ws.Write(insecureframe::message::Marshal({"login", R"({"UserID":1001,"Password":"demo","Version":3})"})));
  std::optional<insecureframe::message::BaseMsg> reply;
  for (int i = 0; i < 20 && !(reply && reply->Msg == "login"); ++i) {
    auto r = ws.Read();
    ASSERT_TRUE(r.ok) << r.err;
    reply = insecureframe::message::Unmarshal(r.data);
  }
  ASSERT_TRUE(reply && reply->Msg == "login");
  auto body = nlohmann::json::parse(reply->Data);
  EXPECT_EQ(body["UserId"], 1001) << reply->Data;
  EXPECT_EQ(body["NickName"], "demo1");

  auto status = server->Terminate();
  ASSERT_TRUE(status) << "no stop within the wait";
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << DescribeStatus(*status) << server->Stderr();
  EXPECT_NE(server->Stdout().find("baloot stopped"), std::string::npos);
  // The server record was not rewritten: the port was free.
  EXPECT_EQ(ReadFile(s_.path("baloot/server.json")), s_.server.dump());
}

TEST_F(ServerRun, TakenPortMovesUpAndIsWrittenBackKeepingTheMode) {
  HeldPort held(s_.serverPort);
  ASSERT_TRUE(held.ok());
  HeldPort held2(s_.serverPort + 1);  // the next one is taken too
  auto server = start();
  const std::string path = s_.path("baloot/server.json");
  ASSERT_TRUE(Eventually([&] { return ReadFile(path) != s_.server.dump() || !server->Running(); }, kWait));
  ASSERT_TRUE(Eventually([&] { return ReadFile(path) != s_.server.dump(); }, 1s)) << server->Stdout();

  auto written = json::parse(ReadFile(path));
  // The first free port above the held ones (another process on the machine
  // may hold the next ones too).
  const int moved = written["ServerPort"];
  EXPECT_GE(moved, s_.serverPort + (held2.ok() ? 2 : 1));
  EXPECT_LE(moved, s_.serverPort + 100);
  EXPECT_EQ(written["ChannelUrl"], redis_.address());
  EXPECT_EQ(written["MonitorPort"], moved + 100);
  EXPECT_EQ(written["WebPort"], s_.server["WebPort"]);
  EXPECT_FALSE(written.contains("WalletKey"));
  EXPECT_EQ(FileMode(path), 0640u);
  EXPECT_TRUE(server->WaitStdout("Port " + std::to_string(s_.serverPort) + " in use, change to " +
                                 std::to_string(moved)));

  if (frameMissing(*server, moved)) GTEST_SKIP() << "the game frame is not built yet";
  // It serves on the port it moved to.
  EXPECT_TRUE(Eventually([&] {
    network::testing::WsClient ws(2s);
    return ws.Connect(moved);
  }, kWait));
  auto status = server->Terminate();
  ASSERT_TRUE(status);
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << DescribeStatus(*status) << "\n" << server->Stdout() << server->Stderr();
}

TEST_F(ServerRun, PrivateRoomServerRegistersItsServiceInTheRegistry) {
  s_.server["IsPrivateRoom"] = 1;
  s_.write();
  auto server = start();
  ASSERT_TRUE(started(*server));
  if (frameMissing(*server, s_.serverPort)) GTEST_SKIP() << "the game frame is not built yet";

  const std::string pid = std::to_string(server->pid());
  std::string keys;
  ASSERT_TRUE(Eventually([&] {
    auto listed = micros::common::consul::List(platform_.consul(), "zelkor/");
    keys.clear();
    for (const auto& kv : listed.pairs) keys += kv.key + "\n";
    return keys.find("baloot") != std::string::npos && keys.find(pid) != std::string::npos;
  }, kWait)) << keys << server->Stdout();
  // A private-room server publishes no room keys to Redis.
  EXPECT_FALSE(redisGet(redis_.port(), "baloot:Addr2:room1"));
  auto status = server->Terminate();
  ASSERT_TRUE(status);
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << DescribeStatus(*status) << "\n" << server->Stdout() << server->Stderr();
}

// The web port keeps the process alive: when its listener stops after the
// start (its socket shut down from outside), the process ends, with a line
// naming the web port and status 1.
TEST_F(ServerRun, EndsWhenItsWebPortStops) {
  auto server = start();
  ASSERT_TRUE(started(*server)) << server->Stdout();
  ASSERT_TRUE(Eventually([&] {
    auto r = network::testing::RawHttp(s_.webPort, "GET / HTTP/1.1\r\nHost: x\r\n\r\n");
    return (r && r->status == 404) || !server->Running();
  }, kWait)) << server->Stdout();
  ASSERT_TRUE(server->Running()) << server->Stdout();

  std::string err;
  ASSERT_TRUE(testsupport::ShutDownListener(server->pid(), s_.webPort, &err)) << err;
  auto status = server->Wait(kWait);
  ASSERT_TRUE(status) << "still running after its web port stopped";
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 1) << DescribeStatus(*status) << server->Stdout();
  const std::string out = server->Stdout() + server->Stderr();
  EXPECT_NE(out.find("web port 127.0.0.1:" + std::to_string(s_.webPort)), std::string::npos) << out;
  EXPECT_NE(out.find("baloot stopped"), std::string::npos) << out;
}

// With any argument the frame is not made and no room is published; the
// process still serves its web port until SIGTERM, and ends at once when the
// web port is taken.
TEST_F(ServerRun, WithAnArgumentOnlyTheWebPortRuns) {
  auto server = std::make_unique<Process>(std::vector<std::string>{BALOOT_BIN, "noframe"}, s_.dir.path());
  ASSERT_TRUE(Eventually([&] {
    auto r = network::testing::RawHttp(s_.webPort, "GET /x HTTP/1.1\r\nHost: x\r\n\r\n");
    return (r && r->status == 404) || !server->Running();
  }, kWait)) << server->Stdout();
  EXPECT_TRUE(server->Running()) << server->Stdout();
  EXPECT_NE(server->Stderr().find("baloot starting"), std::string::npos);
  EXPECT_FALSE(connects("127.0.0.1", s_.serverPort));
  EXPECT_FALSE(redisGet(redis_.port(), "baloot:Addr2:room1"));
  auto status = server->Terminate();
  ASSERT_TRUE(status);
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << DescribeStatus(*status) << server->Stdout();
  EXPECT_NE(server->Stdout().find("baloot stopped"), std::string::npos);

  HeldPort held(s_.webPort);
  ASSERT_TRUE(held.ok());
  Process taken({BALOOT_BIN, "noframe"}, s_.dir.path());
  status = taken.Wait();
  ASSERT_TRUE(status) << "still running with its web port taken";
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 1) << DescribeStatus(*status) << "\n" << server->Stdout() << server->Stderr();
  EXPECT_NE(taken.Stdout().find("web port 127.0.0.1:" + std::to_string(s_.webPort)), std::string::npos)
      << taken.Stdout();
}

// Bad settings: a clear fatal line naming the file and the key, exit status
// 1, and no settings file rewritten - even though the port is taken, so a
// start that got further would have rewritten the server record.
TEST(BadSettings, EndWithAFatalLineAndRewriteNothing) {
  struct Case {
    const char* what;
    std::function<void(Settings&)> spoil;
    std::string want;  // in standard output or error
  } cases[] = {
      {"missing settings file", [](Settings& s) { ::unlink(s.path("baloot/server.json").c_str()); },
       "read config failed baloot/server.json open baloot/server.json: no such file or directory"},
      {"malformed settings", [](Settings& s) { WriteFile(s.path("baloot/server.json"), "{\"ServerPort\": 1,", 0640); },
       "Unmarshal config failed baloot/server.json err:[json.exception.parse_error"},
      {"wrong key type",
       [](Settings& s) {
         s.server["ServerPort"] = std::to_string(s.serverPort);
         WriteFile(s.path("baloot/server.json"), s.server.dump(), 0640);
       },
       "Unmarshal config failed baloot/server.json err:json: cannot unmarshal string into field ServerPort"},
      {"no room", [](Settings& s) { WriteFile(s.path("baloot/rooms.json"), R"({"Rooms":[]})"); },
       "no room configured: baloot/rooms.json: key Rooms lists no room"},
      {"unreadable room file",
       [](Settings& s) {
         ::unlink(s.path("baloot/rooms.json").c_str());
         ::mkdir(s.path("baloot/rooms.json").c_str(), 0755);
       },
       "no room configured: baloot/rooms.json: read baloot/rooms.json: is a directory"},
      {"wrong room key type",
       [](Settings& s) { WriteFile(s.path("baloot/rooms.json"), R"({"Rooms":[{"RoomName":"r","MinGold":"x"}]})"); },
       "no room configured: baloot/rooms.json: json: cannot unmarshal string into field Rooms[0].MinGold"},
      {"extra settings readable by others",
       [](Settings& s) { ::chmod(s.path("baloot/extra.json").c_str(), 0644); },
       "baloot/extra.json holds secrets but has mode 0644"},
      {"extra settings wrong key type",
       [](Settings& s) { WriteFile(s.path("baloot/extra.json"), R"({"TrustedProxies":"10.0.0.1"})", 0600); },
       "Unmarshal config failed baloot/extra.json err:json: cannot unmarshal string into field TrustedProxies"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Settings s;
    s.extra["RegistryAddr"] = "127.0.0.1:" + std::to_string(FreePort());  // nobody there
    s.write();
    HeldPort held(s.serverPort);
    c.spoil(s);
    const std::string before = ReadFile(s.path("baloot/server.json"));
    Process server({BALOOT_BIN}, s.dir.path());
    auto status = server.Wait();
    ASSERT_TRUE(status) << "still running:\n" << server.Stdout();
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 1) << DescribeStatus(*status) << "\n" << server.Stdout() << server.Stderr();
    const std::string out = server.Stdout() + server.Stderr();
    EXPECT_NE(out.find(c.want), std::string::npos) << out;
    EXPECT_EQ(ReadFile(s.path("baloot/server.json")), before);
    int entries = 0;
    for (const auto& e : std::filesystem::directory_iterator(s.path("baloot"))) entries += e.exists();
    EXPECT_LE(entries, 3) << "a file was left in baloot/";
  }
}

}  // namespace
}  // namespace baloot
