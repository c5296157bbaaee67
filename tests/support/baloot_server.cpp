#include "baloot_server.h"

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

BalootServer::BalootServer(std::string balootBin, std::string devplatformBin)
    : balootBin_(std::move(balootBin)),
      devplatformBin_(std::move(devplatformBin)),
      port_(FreePort()),
      consulPort_(FreePort()),
      walletPort_(FreePort()),
      privateRoomPort_(FreePort()) {
  ::mkdir((dir_ / "baloot").c_str(), 0755);
  server = {{"LogLevel", "debug"},     {"FileLevel", "debug"}, {"LogPath", "log"},
            {"ChannelUrl", ""},        {"ServerName", "baloot_match"},
            {"ServerPort", port_},     {"OfflineSeconds", 60}, {"VersionID", 2},
            {"WebPort", "127.0.0.1:" + std::to_string(FreePort())}};
  extra = {{"RpcCallTimeoutSec", 5}, {"ClientThreads", 8}, {"TableThreads", 8}, {"TaskThreads", 8}};
}

BalootServer::~BalootServer() {
  game_.reset();
  platform_.reset();
}

bool BalootServer::Start(std::string& err, std::chrono::milliseconds wait) {
  if (!redis_.Start()) {
    err = "redis-server did not start";
    return false;
  }
  // A port found free may be taken by the time the stand-in listens (other
  // tests run at the same time): then it starts again on fresh ports.
  for (int attempt = 0;; ++attempt) {
    platform_ = std::make_unique<Process>(
        std::vector<std::string>{devplatformBin_, "--consul-port", std::to_string(consulPort_), "--rpc-port",
                                 std::to_string(FreePort()), "--wallet-port", std::to_string(walletPort_),
                                 "--privateroom-port", std::to_string(privateRoomPort_), "--db", dbPath()},
        dir_.path(), Process::Env{{"DEVPLATFORM_WALLET_KEY", kWalletKey}});
    // Its last start line names the private-room endpoint.
    auto up = [&] { return platform_->Stdout().find("privateroom http") != std::string::npos; };
    Eventually([&] { return up() || !platform_->Running(); }, wait);
    if (platform_->Running() && up()) break;
    const std::string out = platform_->Stdout() + platform_->Stderr();
    if (attempt >= 4 || out.find("devplatform: cannot") == std::string::npos) {
      err = "devplatform did not start:\n" + out;
      return false;
    }
    consulPort_ = FreePort();
    walletPort_ = FreePort();
    privateRoomPort_ = FreePort();
  }
  server["ChannelUrl"] = redis_.address();
  extra["RegistryAddr"] = "127.0.0.1:" + std::to_string(consulPort_);
  extra["WalletAddr"] = "http://127.0.0.1:" + std::to_string(walletPort_) + "/";
  extra["WalletKey"] = kWalletKey;
  // The server moves up from a taken WebSocket port by itself; a taken web
  // or monitor port ends it: then it starts again on fresh ports.
  for (int attempt = 0;; ++attempt) {
    if (attempt > 0) {
      port_ = FreePort();
      server["WebPort"] = "127.0.0.1:" + std::to_string(FreePort());
    }
    server["ServerPort"] = port_;
    WriteFile(dir_ / "baloot/server.json", server.dump(), 0640);
    WriteFile(dir_ / "baloot/rooms.json", rooms.dump());
    if (newUserRoom.is_object()) WriteFile(dir_ / "baloot/newuserroom.json", newUserRoom.dump());
    WriteFile(dir_ / "baloot/extra.json", extra.dump(), 0600);
    game_ = std::make_unique<Process>(std::vector<std::string>{balootBin_}, dir_.path());
    if (serving(err, wait)) return true;
    if (attempt >= 2 || game_->Running()) return false;
  }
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
  json written = json::parse(ReadFile(dir_ / "baloot/server.json"), nullptr, false);
  if (written.is_object() && written.contains("ServerPort") && written["ServerPort"].is_number_integer())
    port_ = written["ServerPort"].get<int>();
  const bool up = Eventually(
      [&] {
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

std::string BalootServer::Output() const {
  auto tail = [](const std::string& s) { return s.size() > 20000 ? s.substr(s.size() - 20000) : s; };
  std::string out;
  if (game_) {
    out += "--- baloot stdout (tail) ---\n" + tail(game_->Stdout());
    out += "\n--- baloot stderr ---\n" + game_->Stderr();
  }
  if (platform_) out += "\n--- devplatform ---\n" + tail(platform_->Stdout() + platform_->Stderr());
  return out;
}

}  // namespace baloot::testsupport
