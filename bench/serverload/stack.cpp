#include "stack.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

namespace serverload {

namespace {

using Clock = std::chrono::steady_clock;
using json = nlohmann::ordered_json;

// A file that cannot be opened reads as an empty string, which lets the start-up polls look for a
// log before the child has created it.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

bool writeFile(const std::string& path, const std::string& text, mode_t mode) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, mode);
  if (fd < 0) return false;
  ::fchmod(fd, mode);  // a umask must not widen or narrow it
  const char* p = text.data();
  std::size_t left = text.size();
  // write may take fewer bytes than asked, so the rest is sent in further rounds. Empty text skips
  // the loop and leaves an empty file.
  while (left > 0) {
    const ssize_t n = ::write(fd, p, left);
    if (n <= 0) {
      ::close(fd);
      return false;
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return ::close(fd) == 0;
}

// Tests by binding and letting go again, so the answer holds only for that moment.
bool portFree(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return false;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

// Success shows that something listens on the port, not which process it is.
bool canConnect(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return false;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

// Starts `argv` in `cwd` with its output in the two files; -1 when fork
// failed. Called while the program has one thread only.
pid_t spawn(const std::vector<std::string>& argv, const std::string& cwd, const std::vector<std::string>& env,
            const std::string& out, const std::string& err) {
  const pid_t pid = ::fork();
  if (pid != 0) return pid;
  // In the child, _exit skips the exit handlers and stdio buffers copied from the parent. The
  // parent sees any failure here only as a child that ended.
  if (::chdir(cwd.c_str()) != 0) ::_exit(127);
  const int in = ::open("/dev/null", O_RDONLY);
  const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (in < 0 || o < 0 || e < 0) ::_exit(127);
  ::dup2(in, 0);
  ::dup2(o, 1);
  ::dup2(e, 2);
  // putenv keeps the pointer it is given, so each entry needs a copy that lives until exec.
  for (const auto& kv : env) ::putenv(::strdup(kv.c_str()));
  // The pointers borrow from argv, and execvp needs the closing null. A bare name is searched in
  // PATH; a relative path with a slash resolves from cwd, as chdir came first.
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  ::execvp(args[0], args.data());
  ::_exit(127);
}

// waitpid gives 0 while the child lives. Once it has ended, this call also reaps it and drops the
// exit status; later calls fail and still yield false.
bool running(pid_t pid) {
  if (pid <= 0) return false;
  int status = 0;
  return ::waitpid(pid, &status, WNOHANG) == 0;
}

// Asks with SIGTERM, then uses SIGKILL after 15 seconds. Setting pid to -1 makes a second call a
// no-op, so Stop may run more than once.
void terminate(pid_t& pid) {
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  const auto end = Clock::now() + std::chrono::seconds(15);
  int status = 0;
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (Clock::now() >= end) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  pid = -1;
}

// Polls until `ready` holds or `pid` ends or `wait` passes.
template <class F>
bool await(pid_t pid, std::chrono::seconds wait, F ready) {
  const auto end = Clock::now() + wait;
  for (;;) {
    if (ready()) return true;
    // The last ready() catches a condition met just before the end or the deadline. It can
    // therefore return true for a process that is already gone.
    if (!running(pid) || Clock::now() >= end) return ready();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// The search resumes behind the inserted text, so a replacement containing `from` is not replaced
// again: "a" to "aa" turns "aba" into "aabaa". `from` must not be empty, or the loop would not
// end.
void replaceAll(std::string& s, const std::string& from, const std::string& to) {
  for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
    s.replace(at, from.size(), to);
}

}  // namespace

// Binding port 0 makes the kernel choose, and getsockname reads the choice. The socket is closed
// before returning, so the number is not reserved. Gives 0 on failure.
int FreePort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return 0;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = 0;
  socklen_t len = sizeof a;
  int port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
    port = ntohs(a.sin_port);
  ::close(fd);
  return port;
}

// User plus kernel time in clock ticks, or -1 when the process has no readable stat line: utime
// 120 and stime 30 give 150.
std::int64_t CpuTicks(pid_t pid) {
  const std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
  // The process name sits in parentheses and may itself hold spaces or ')', so fields are counted
  // from the last ')'.
  const auto close = stat.rfind(')');
  if (close == std::string::npos) return -1;
  // After the name: state is field 3, utime 14, stime 15.
  std::istringstream in(stat.substr(close + 2));
  std::string field;
  std::int64_t utime = -1, stime = -1;
  for (int i = 3; i <= 15 && in >> field; ++i) {
    if (i == 14) utime = std::stoll(field);
    if (i == 15) stime = std::stoll(field);
  }
  return utime < 0 || stime < 0 ? -1 : utime + stime;
}

std::int64_t RssKb(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    // The prefix is six characters long; atoll skips the blanks after it and stops at the unit, so
    // "VmRSS:   2048 kB" gives 2048.
    if (line.rfind("VmRSS:", 0) == 0) return std::atoll(line.c_str() + 6);
  }
  return -1;
}

Stack::Stack(std::string balootBin, std::string devplatformBin)
    : balootBin_(std::move(balootBin)), devplatformBin_(std::move(devplatformBin)) {
  // mkdtemp fills in the X's in place, hence a writable array. On failure dir_ stays empty, which
  // Start checks.
  char tmpl[] = "/tmp/serverload.XXXXXX";
  if (::mkdtemp(tmpl)) dir_ = tmpl;
  std::random_device rd;
  const char alnum[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  // sizeof counts the closing null, so 1 is taken off to index the 62 characters. Letters and
  // digits need no escaping in JSON or the environment.
  for (int i = 0; i < 28; ++i) walletKey_ += alnum[rd() % (sizeof alnum - 1)];
}

// The children are stopped first so that none still writes into the folder while it is removed.
Stack::~Stack() {
  Stop();
  if (keep_) {
    std::fprintf(stderr, "serverload: the run's folder is %s\n", dir_.c_str());
  } else if (!dir_.empty()) {
    const std::string cmd = "rm -rf '" + dir_ + "'";
    if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "serverload: could not remove %s\n", dir_.c_str());
  }
}

// Reverse of the start order: the game goes down while redis and the platform are still up. Each
// step can block for about 15 seconds.
void Stack::Stop() {
  terminate(game_);
  terminate(platform_);
  terminate(redis_);
}

// Picks new ports on each call and keeps them in the members that writeSettings reads, so the
// settings must be written after the last call.
bool Stack::startPlatform(std::string& err, std::chrono::seconds wait) {
  consulPort_ = FreePort();
  rpcPort_ = FreePort();
  walletPort_ = FreePort();
  privateRoomPort_ = FreePort();
  platform_ = spawn({devplatformBin_, "--consul-port", std::to_string(consulPort_), "--rpc-port",
                     std::to_string(rpcPort_), "--wallet-port", std::to_string(walletPort_), "--privateroom-port",
                     std::to_string(privateRoomPort_), "--db", dir_ + "/dev.db"},
                    dir_, {"DEVPLATFORM_WALLET_KEY=" + walletKey_}, dir_ + "/devplatform.out",
                    dir_ + "/devplatform.err");
  // Its last start line names the private-room endpoint.
  if (await(platform_, wait,
            [&] { return readFile(dir_ + "/devplatform.out").find("privateroom http") != std::string::npos; }))
    return true;
  err = "devplatform did not start:\n" + readFile(dir_ + "/devplatform.out") + readFile(dir_ + "/devplatform.err");
  return false;
}

// Copies account 1001 under a run of ids ending at 1000 + accounts. With accounts = 3 the series
// is 1001 to 1003, named demo1 to demo3; OR IGNORE passes over ids already taken.
bool Stack::addAccounts(int accounts, std::string& err) {
  sqlite3* db = nullptr;
  if (sqlite3_open((dir_ + "/dev.db").c_str(), &db) != SQLITE_OK) {
    err = "cannot open the stand-in's database";
    // sqlite3_open can hand back a handle even when it fails, so it is closed here too.
    sqlite3_close(db);
    return false;
  }
  // The seeded demo account's salt and hash serve every added one: they
  // stand for the password "demo", whatever the user id.
  const std::string sql =
      "WITH RECURSIVE n(i) AS (SELECT 1001 UNION ALL SELECT i + 1 FROM n WHERE i < " +
      std::to_string(1000 + accounts) +
      ") INSERT OR IGNORE INTO accounts(user_id, nickname, gold, chip, vip, grade, pwd_salt, pwd_hash) "
      "SELECT n.i, 'demo' || (n.i - 1000), a.gold, a.chip, a.vip, a.grade, a.pwd_salt, a.pwd_hash "
      "FROM n, accounts a WHERE a.user_id = 1001";
  char* msg = nullptr;
  const bool ok = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &msg) == SQLITE_OK;
  if (!ok) err = std::string("adding accounts: ") + (msg ? msg : "?");
  sqlite3_free(msg);
  sqlite3_close(db);
  return ok;
}

bool Stack::writeSettings(std::string& err) {
  const std::string demo = std::string(BALOOT_SOURCE_DIR) + "/scripts/demo/baloot/";
  // The leading @ keeps @PORT@ from matching inside @WEBPORT@, so these calls may stand in any
  // order. Works on its own copy of the text.
  auto fill = [&](std::string text) {
    replaceAll(text, "@REDIS@", "127.0.0.1:" + std::to_string(redisPort_));
    replaceAll(text, "@PORT@", std::to_string(port_));
    replaceAll(text, "@WEBPORT@", std::to_string(webPort_));
    replaceAll(text, "@CONSULPORT@", std::to_string(consulPort_));
    replaceAll(text, "@WALLETPORT@", std::to_string(walletPort_));
    replaceAll(text, "@WALLETKEY@", walletKey_);
    return text;
  };
  ::mkdir((dir_ + "/baloot").c_str(), 0755);
  // With exceptions off, bad or empty text parses to a discarded value, which is_object rejects
  // below.
  const json demoRooms = json::parse(readFile(demo + "rooms.json"), nullptr, false);
  if (!demoRooms.is_object() || !demoRooms.contains("Rooms")) {
    err = "cannot read " + demo + "rooms.json";
    return false;
  }
  // The demo's real-time and one-deal rooms as they are, less their robots.
  json rooms = {{"Rooms", json::array()}};
  // Copies the first demo room called `from` under a new name and id; false when there is none.
  auto add = [&](const char* from, const char* name, int id) {
    for (const auto& r : demoRooms["Rooms"]) {
      if (r.value("RoomName", "") != from) continue;
      json room = r;
      room["RoomID"] = id;
      room["RoomName"] = name;
      room["RobotCount"] = 0;
      room["MinRoom"] = 0;
      rooms["Rooms"].push_back(room);
      return true;
    }
    return false;
  };
  if (!add("baloot_beginner", kRealTimeRoom, 1) || !add("baloot_quick", kOneDealRoom, 2)) {
    err = "the demo rooms changed their names";
    return false;
  }
  return writeFile(dir_ + "/baloot/server.json", fill(readFile(demo + "server.json")), 0640) &&
         writeFile(dir_ + "/baloot/newuserroom.json", fill(readFile(demo + "newuserroom.json")), 0640) &&
         writeFile(dir_ + "/baloot/rooms.json", rooms.dump(2), 0640) &&
         writeFile(dir_ + "/baloot/extra.json", fill(readFile(demo + "extra.json")), 0600);
}

// `wait` bounds each poll, not the whole start: there are five, so 10 seconds can add up to 50,
// besides stopping the platform in between.
bool Stack::Start(int accounts, std::string& err, std::chrono::seconds wait) {
  if (dir_.empty()) {
    err = "no temporary folder";
    return false;
  }
  ::mkdir((dir_ + "/redis").c_str(), 0755);
  redisPort_ = FreePort();
  // Persistence is switched off, and without daemonizing redis stays the direct child whose pid is
  // polled and stopped.
  redis_ = spawn({"redis-server", "--port", std::to_string(redisPort_), "--bind", "127.0.0.1", "--dir",
                  dir_ + "/redis", "--save", "", "--appendonly", "no", "--daemonize", "no", "--loglevel", "warning"},
                 dir_, {}, dir_ + "/redis.out", dir_ + "/redis.err");
  if (!await(redis_, wait, [&] { return canConnect(redisPort_); })) {
    err = "redis-server did not start:\n" + readFile(dir_ + "/redis.out") + readFile(dir_ + "/redis.err");
    return false;
  }
  // The first start seeds the database; the accounts are added while the
  // stand-in is down, then it starts again on fresh ports.
  if (!startPlatform(err, wait)) return false;
  terminate(platform_);
  if (!addAccounts(accounts, err) || !startPlatform(err, wait)) return false;

  // The monitor listens 100 above the server's port: both must be free.
  do {
    // The range test comes first because portFree narrows to 16 bits: 65435 passes with 65535,
    // while 65436 would wrap to port 0.
    port_ = FreePort();
  } while (port_ + 100 > 65535 || !portFree(port_ + 100));
  webPort_ = FreePort();
  if (!writeSettings(err)) return false;
  // The game gets no arguments and runs in dir_, so its settings must be on disk by now.
  game_ = spawn({balootBin_}, dir_, {}, dir_ + "/server.out", dir_ + "/server.err");
  if (!await(game_, wait, [&] { return readFile(dir_ + "/server.err").find("baloot starting") != std::string::npos; })) {
    err = "baloot did not start:\n" + readFile(dir_ + "/server.err");
    return false;
  }
  // It writes the port it really took back into its settings.
  const json written = json::parse(readFile(dir_ + "/baloot/server.json"), nullptr, false);
  // The type is checked before get<int>, which throws on a non-number; otherwise the port picked
  // above stays.
  if (written.is_object() && written.contains("ServerPort") && written["ServerPort"].is_number_integer())
    port_ = written["ServerPort"].get<int>();
  // running is asked again because a connect alone could have reached some other listener on that
  // port.
  if (!await(game_, wait, [&] { return canConnect(port_); }) || !running(game_)) {
    err = "baloot does not take connections on port " + std::to_string(port_) + ":\n" +
          readFile(dir_ + "/server.err");
    return false;
  }
  return true;
}

}  // namespace serverload
