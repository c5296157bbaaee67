#include "baloot_server.h"

#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <cstdlib>

#include "sqlitecell.h"
#include "wait.h"
#include "ws_client.h"

namespace baloot::testsupport {

namespace {

using json = nlohmann::ordered_json;

// Signs the wallet's requests; the stand-in and the server share it.
const std::string kWalletKey = "match-wallet-key-0123456789a";  // 28 characters

}  // namespace

// The five timers of 8000 lie above the limit of 100, so they count as milliseconds: 8 seconds a
// phase.
json OneDealRoom(const std::string& name) {
  return {{"RoomID", 1},
          {"RoomName", name},
          {"RoomDesc", "one deal"},
          {"MinGold", 100},
          {"MaxGold", 0},
          {"BaseScore", 100},
          {"TaxRate", 10},
          {"ScoreToWin", -1},
          {"MaxSurrenderCount", 0},
          {"SecBuy", 8000},
          {"SecChooseTrump", 8000},
          {"SecPlay", 8000},
          {"SecCloseOpen", 8000},
          {"SecDouble", 8000},
          {"RobotCount", 0},
          {"MinRoom", 0}};
}

// Starts no process, so a test can still change the settings before `Start`.
BalootServer::BalootServer(std::string balootBin, std::string devplatformBin)
    : balootBin_(std::move(balootBin)),
      devplatformBin_(std::move(devplatformBin)),
      port_(FreePort()),
      consulPort_(FreePort()),
      rpcPort_(FreePort()),
      walletPort_(FreePort()),
      privateRoomPort_(FreePort()) {
  ::mkdir((dir_ / "baloot").c_str(), 0755);
  // `ServerPort` is written again from `port_` at each start, so a test's change to it is lost.
  // `WebPort` is kept for the first attempt and replaced only on a retry.
  server = {{"LogLevel", "debug"},     {"FileLevel", "debug"}, {"LogPath", "log"},
            {"ChannelUrl", ""},        {"ServerName", "baloot_match"},
            {"ServerPort", port_},     {"OfflineSeconds", 60}, {"VersionID", 2},
            {"WebPort", "127.0.0.1:" + std::to_string(FreePort())}};
  // The product's call deadline: on a busy machine a call can take seconds,
  // and one past its deadline is of unknown outcome, which a money check
  // would read as a fault. Tests of the deadline set a shorter one.
  extra = {{"RpcCallTimeoutSec", 30}, {"ClientThreads", 8}, {"TableThreads", 8}, {"TaskThreads", 8}};
}

BalootServer::~BalootServer() {
  game_.reset();
  // A frozen stand-in still ends on the SIGKILL of its destructor.
  platform_.reset();
}

// `wait` bounds each single wait, not the whole call. `err` may keep the text of a failed attempt
// after a later one succeeded, so go by the return value.
bool BalootServer::Start(std::string& err, std::chrono::milliseconds wait) {
  if (!redis_.Start()) {
    err = "redis-server did not start";
    return false;
  }
  // A port found free may be taken by the time the stand-in listens (other
  // tests run at the same time): then it starts again on fresh ports.
  for (int attempt = 0;; ++attempt) {
    bool taken = false;
    if (startPlatform(err, wait, taken)) break;
    // Counting from 0, this allows five attempts. A failure without a taken port ends at once,
    // since fresh ports would not cure it.
    if (attempt >= 4 || !taken) return false;
    // `taken` does not say which port was lost, so all four are chosen anew.
    consulPort_ = FreePort();
    rpcPort_ = FreePort();
    walletPort_ = FreePort();
    privateRoomPort_ = FreePort();
  }
  // Filled in only now: the loop above may have changed the ports, and earlier values would name
  // abandoned ones.
  server["ChannelUrl"] = redis_.address();
  extra["RegistryAddr"] = "127.0.0.1:" + std::to_string(consulPort_);
  extra["WalletAddr"] = "http://127.0.0.1:" + std::to_string(walletPort_) + "/";
  extra["WalletKey"] = kWalletKey;
  return startGame(err, wait);
}

bool BalootServer::startPlatform(std::string& err, std::chrono::milliseconds wait, bool& taken) {
  // The assignment below destroys the old `Process`, so its output must be copied first.
  if (platform_) earlierPlatform_ += platform_->Stdout() + platform_->Stderr();
  platform_ = std::make_unique<Process>(
      std::vector<std::string>{devplatformBin_, "--consul-port", std::to_string(consulPort_), "--rpc-port",
                               std::to_string(rpcPort_), "--wallet-port", std::to_string(walletPort_),
                               "--privateroom-port", std::to_string(privateRoomPort_), "--db", dbPath()},
      dir_.path(), Process::Env{{"DEVPLATFORM_WALLET_KEY", kWalletKey}});
  // Its last start line names the private-room endpoint.
  auto up = [&] { return platform_->Stdout().find("privateroom http") != std::string::npos; };
  // Stops early when the process ends, so a failed start is reported without sitting out the whole
  // `wait`.
  Eventually([&] { return up() || !platform_->Running(); }, wait);
  // Asked again because the wait also ends on a dead process or on time running out.
  if (platform_->Running() && up()) return true;
  const std::string out = platform_->Stdout() + platform_->Stderr();
  taken = out.find("devplatform: cannot") != std::string::npos;
  err = "devplatform did not start:\n" + out;
  return false;
}

bool BalootServer::startGame(std::string& err, std::chrono::milliseconds wait) {
  // The server moves up from a taken WebSocket port by itself; a taken web
  // or monitor port ends it: then it starts again on fresh ports.
  for (int attempt = 0;; ++attempt) {
    // The first attempt keeps the ports, so a `Restart` normally comes back where clients knew the
    // server.
    if (attempt > 0) {
      port_ = FreePort();
      server["WebPort"] = "127.0.0.1:" + std::to_string(FreePort());
    }
    server["ServerPort"] = port_;
    // The files are written at each start, so settings changed between `Stop` and `Restart` take
    // effect.
    WriteFile(dir_ / "baloot/server.json", server.dump(), 0640);
    WriteFile(dir_ / "baloot/rooms.json", rooms.dump());
    if (newUserRoom.is_object()) WriteFile(dir_ / "baloot/newuserroom.json", newUserRoom.dump());
    // Holds the wallet key, hence readable by its owner alone.
    WriteFile(dir_ / "baloot/extra.json", extra.dump(), 0600);
    if (game_) earlierGame_ += game_->Stdout() + game_->Stderr();
    game_ = std::make_unique<Process>(std::vector<std::string>{balootBin_}, dir_.path());
    if (serving(err, wait)) return true;
    // Three attempts at most. A server still running was not ended by a taken port, so it is not
    // replaced.
    if (attempt >= 2 || game_->Running()) return false;
  }
}

bool BalootServer::Restart(std::string& err, std::chrono::milliseconds wait) {
  // `startGame` creates the new process before the old object is destroyed, so without this check
  // two servers would share one folder and port.
  if (game_ && game_->Running()) {
    err = "the server still runs";
    return false;
  }
  return startGame(err, wait);
}

bool BalootServer::Kill() {
  if (!game_ || !game_->Running()) return false;
  ::kill(game_->pid(), SIGKILL);
  // Waits for the end, so that a `Restart` right after finds the server gone.
  return game_->Wait().has_value();
}

bool BalootServer::KillPlatform() {
  if (!platform_ || !platform_->Running()) return false;
  ::kill(platform_->pid(), SIGKILL);
  return platform_->Wait().has_value();
}

bool BalootServer::RestartPlatform(std::string& err, std::chrono::milliseconds wait) {
  if (platform_ && platform_->Running()) {
    err = "the stand-in still runs";
    return false;
  }
  bool taken = false;
  // `taken` is ignored: the game server's settings name these ports, so moving to fresh ones would
  // cut it off.
  return startPlatform(err, wait, taken);
}

bool BalootServer::FreezePlatform() {
  // True means the signal was sent.
  return platform_ && platform_->Running() && ::kill(platform_->pid(), SIGSTOP) == 0;
}

bool BalootServer::ThawPlatform() {
  return platform_ && platform_->Running() && ::kill(platform_->pid(), SIGCONT) == 0;
}

bool BalootServer::serving(std::string& err, std::chrono::milliseconds wait) {
  // The port may have moved up when another process took it meanwhile; the
  // server writes the one it took back into its settings before it says it
  // is starting, and only then is the port in the settings its own.
  Eventually([&] { return game_->Stderr().find("baloot starting") != std::string::npos || !game_->Running(); },
             wait);
  if (game_->Stderr().find("baloot starting") == std::string::npos) {
    err = "baloot did not start:\n" + Output();
    return false;
  }
  // Parsed without exceptions: an unreadable file gives a value that is no object, and `port_`
  // stays as asked.
  json written = json::parse(ReadFile(dir_ / "baloot/server.json"), nullptr, false);
  if (written.is_object() && written.contains("ServerPort") && written["ServerPort"].is_number_integer())
    port_ = written["ServerPort"].get<int>();
  const bool up = Eventually(
      [&] {
        // A dead server also ends the wait; the check below tells the two cases apart.
        if (!game_->Running()) return true;
        network::testing::WsClient probe(std::chrono::seconds(2));
        return probe.Connect(port_);
      },
      wait);
  if (!up || !game_->Running()) {
    err = "baloot did not take connections on port " + std::to_string(port_) + ":\n" + Output();
    return false;
  }
  return true;
}

std::optional<int> BalootServer::Stop() {
  if (!game_) return std::nullopt;
  // `game_` is kept, so its output can still be read and a later `Restart` can save it.
  return game_->Terminate();
}

std::string BalootServer::Cell(const std::string& sql) const { return SqliteCell(dbPath(), sql); }

std::int64_t BalootServer::Number(const std::string& sql, std::int64_t fallback) const {
  const std::string text = Cell(sql);
  char* end = nullptr;
  const long long v = std::strtoll(text.c_str(), &end, 10);
  if (text.empty() || end == text.c_str() || *end != '\0') return fallback;
  return v;
}

// Each figure is a query of its own, so read them once the match has settled. The sum over no rows
// is NULL, which `coalesce` turns into 0; an unknown account leaves `gold` at -1.
MatchMoney BalootServer::MoneyOf(std::int64_t userId) const {
  const std::string rows = " FROM money_log WHERE user_id=" + std::to_string(userId) + " AND type=";
  MatchMoney m;
  m.stakes = static_cast<int>(Number("SELECT count(*)" + rows + "3700", 0));
  m.staked = Number("SELECT coalesce(sum(amount), 0)" + rows + "3700", 0);
  m.settlements = static_cast<int>(Number("SELECT count(*)" + rows + "3701", 0));
  m.paid = Number("SELECT coalesce(sum(amount), 0)" + rows + "3701", 0);
  m.tax = Number("SELECT coalesce(sum(tax), 0)" + rows + "3701", 0);
  m.gold = Number("SELECT gold FROM accounts WHERE user_id=" + std::to_string(userId));
  return m;
}

// Take `LastMoneyRow` before a match and pass it as `afterId` to get only the new rows. An empty
// result can also mean that the file could not be opened.
std::vector<MoneyRow> BalootServer::MoneyRows(std::int64_t userId, std::int64_t afterId) const {
  std::vector<MoneyRow> rows;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(dbPath().c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    // SQLite can hand out a handle even when opening fails, and it must be closed too.
    sqlite3_close(db);
    return rows;
  }
  sqlite3_stmt* st = nullptr;
  const char* sql =
      "SELECT id, type, amount, applied, tax, ret_code FROM money_log WHERE user_id=?1 AND id>?2 ORDER BY id";
  if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) == SQLITE_OK) {
    sqlite3_bind_int64(st, 1, userId);
    sqlite3_bind_int64(st, 2, afterId);
    while (sqlite3_step(st) == SQLITE_ROW) {
      rows.push_back(MoneyRow{sqlite3_column_int64(st, 0), sqlite3_column_int64(st, 1), sqlite3_column_int64(st, 2),
                              sqlite3_column_int64(st, 3), sqlite3_column_int64(st, 4),
                              sqlite3_column_int64(st, 5)});
    }
  }
  // Must come before the close, which refuses while a statement is open. After a failed prepare
  // `st` is null and this does nothing.
  sqlite3_finalize(st);
  sqlite3_close(db);
  return rows;
}

std::int64_t BalootServer::LastMoneyRow() const { return Number("SELECT coalesce(max(id), 0) FROM money_log", 0); }

std::string BalootServer::Journal() const { return ReadFile(dir_ / "money.journal"); }

std::optional<std::int64_t> BalootServer::WalletGold(std::int64_t partnerUserId) const {
  const std::string body = json{{"uidSet", json::array({partnerUserId})}}.dump();
  auto r = network::testing::RawHttp(walletPort_, "POST /api/inner/listUserBasic HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                                  "Content-Type: application/json\r\nContent-Length: " +
                                                      std::to_string(body.size()) +
                                                      "\r\nConnection: close\r\n\r\n" + body);
  // No answer gives none rather than 0, so an empty account is not confused with a failed call.
  if (!r || r->status != 200) return std::nullopt;
  const json reply = json::parse(r->body, nullptr, false);
  if (!reply.is_object() || !reply.contains("data") || !reply["data"].is_array()) return std::nullopt;
  for (const auto& u : reply["data"]) {
    if (u.is_object() && u.value("userId", std::int64_t{0}) == partnerUserId && u.contains("goldCoins") &&
        u["goldCoins"].is_number_integer()) {
      return u["goldCoins"].get<std::int64_t>();
    }
  }
  return std::nullopt;
}

std::string BalootServer::Output() const {
  // Keeps the last 20000 characters: of 50000, those from 30000 on.
  auto tail = [](const std::string& s) { return s.size() > 20000 ? s.substr(s.size() - 20000) : s; };
  std::string out;
  if (!earlierGame_.empty()) out += "--- baloot, earlier runs (tail) ---\n" + tail(earlierGame_) + "\n";
  if (game_) {
    out += "--- baloot stdout (tail) ---\n" + tail(game_->Stdout());
    out += "\n--- baloot stderr ---\n" + game_->Stderr();
  }
  if (platform_) out += "\n--- devplatform ---\n" + tail(earlierPlatform_ + platform_->Stdout() + platform_->Stderr());
  return out;
}

// Uncut, unlike `Output`, so a line can be sought across restarts. Within a run stdout precedes
// stderr, so the order is not that of time.
std::string BalootServer::ServerLog() const {
  return earlierGame_ + (game_ ? game_->Stdout() + game_->Stderr() : std::string());
}

}  // namespace baloot::testsupport
