#include "servers/games/baloot/start.h"

#include <pthread.h>

#include <chrono>
#include <csignal>
#include <memory>

#include "log/log.h"
#include "servers/games/baloot/config/config.h"
#include "servers/games/baloot/gamelogic/gamedefs.h"
#include "servers/games/baloot/gamelogic/gamesink.h"
#include "servers/games/baloot/gamelogic/moneyjournal.h"
#include "servers/insecureframe/gate/gate.h"
#include "servers/insecureframe/frame/frame_api.h"
#include "servers/insecureframe/gate/Utils/utils.h"
#include "utils/periodic.h"
#include "servers/micros/common/settings.h"
#include "servers/monitor/monitor.h"
#include "servers/transaction/dboperator.h"
#include "servers/transaction/trans_gameroom_ping.h"
#include "utils/threads.h"
#include "utils/utils.h"

namespace baloot::start {

std::atomic<bool> Stopping{false};

namespace {

constexpr std::int64_t kRoomPingType = 2;
constexpr auto kPublishPeriod = std::chrono::seconds(10);
constexpr auto kLogRefreshPeriod = std::chrono::minutes(5);
constexpr auto kMoneyRetryPeriod = std::chrono::seconds(1);
// The money journal, in the working folder.
constexpr char kMoneyJournal[] = "money.journal";

// Runs `job` on the tasks pool every `period` until the process stops; the
// next wait starts after a pass, so passes never overlap.
std::shared_ptr<utils::Periodic> every(utils::Job name, std::chrono::milliseconds period, std::function<void()> job) {
  return utils::Periodic::Start(
      name, utils::Net(), period,
      [job = std::move(job)] {
        if (Stopping) return false;
        job();
        return true;
      },
      &utils::Tasks());
}

// Settings of the RPC layer, the pools, the wallet and the stored
// procedures' task runner, before anything uses them.
void wireSettings() {
  const config::Extra& e = config::GetExtra();
  utils::SetThreadSettings({static_cast<int>(e.NetThreads), static_cast<int>(e.ClientThreads),
                            static_cast<int>(e.TableThreads), static_cast<int>(e.TaskThreads)});
  micros::common::SetRegistryAddress(e.RegistryAddr);
  if (!micros::common::SetRpcCallTimeoutSec(static_cast<double>(e.RpcCallTimeoutSec))) {
    log::Fatal("%v: RpcCallTimeoutSec %v: the deadline of a call must be above 0", config::kExtraFile,
               e.RpcCallTimeoutSec);
  }
  if (!e.WalletAddr.empty() || !e.WalletKey.empty()) {
    if (!insecureframe::gate::Utils::SetWalletSettings({e.WalletAddr, e.WalletKey})) {
      log::Fatal("%v: WalletAddr or WalletKey refused", config::kExtraFile);
    }
  } else {
    log::Release("%v: no WalletAddr: partner-account logins fail", config::kExtraFile);
  }
  transaction::Run([](transaction::Task t) { utils::Tasks().Post(std::move(t)); });
}

// Sends one journalled money write again, as the table would have written
// it: the game's offset on the score type, the room kind's money.
gamelogic::SendOutcome resendMoney(const gamelogic::MoneyWrite& w) {
  const config::Server& server = config::GetServer();
  const std::int64_t type = w.scoreType < 100 ? w.scoreType + gamelogic::GAMEID * 100 : w.scoreType;
  auto r = insecureframe::gate::WriteUserMoney(w.user, w.amount, w.tax, 0, type, w.room, server.IsChipRoom > 0);
  if (r.ok) return gamelogic::SendOutcome::Landed;
  return r.delivery == micros::common::Delivery::NotSent ? gamelogic::SendOutcome::NotSent
                                                          : gamelogic::SendOutcome::Unknown;
}

gamelogic::MoneyJournalSettings journalSettings() {
  gamelogic::MoneyJournalSettings s;
  s.path = kMoneyJournal;
  return s;
}

}  // namespace

Publisher FramePublisher() {
  Publisher p;
  p.ping = [](const std::string& roomName) {
    transaction::DoGameRoomPing(gamelogic::GAMEID, kRoomPingType, roomName);
  };
  p.publish = insecureframe::frame::UpdateRoomList;
  return p;
}

void PublishRooms(const Publisher& publisher) {
  auto rooms = config::GetRooms();
  for (const auto& room : rooms->Rooms) {
    const std::string rule = config::RuleText(room);
    publisher.ping(room.RoomName);
    publisher.publish(room.RoomName, room.RoomDesc, rule, static_cast<int>(room.RoomID - 1));
  }
}

int Main(int argc, char** argv) {
  (void)argv;
  // Every thread started from here on inherits the mask, so the stop
  // signals reach the sigwait at the end and nowhere else.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  config::StartUp();
  wireSettings();
  const config::Server& server = config::GetServer();

  std::string why;
  if (!config::Run(&why)) log::Fatal("%v", why);
  auto logRefresh = every(utils::Job::LogRefresh, kLogRefreshPeriod, [] { config::RefreshLog(config::LocalHour()); });
  config::CommitPortMove();

  utils::SetErrorFile("log/baloot/err.log", "baloot starting");

  std::shared_ptr<utils::Periodic> publication;
  std::shared_ptr<utils::Periodic> moneyRetry;
  const bool makeFrame = argc <= 1;
  if (!makeFrame) {
    log::Release("baloot: started with arguments: the game frame is not made and no room is published");
  } else {
    if (server.ChannelUrl.empty()) {
      log::Fatal("%v: ChannelUrl is empty: the server needs a Redis address", config::kServerFile);
    }
    auto opened = gamelogic::MoneyJournal::Open(journalSettings(), resendMoney);
    if (!opened.ok()) log::Fatal("baloot: the money journal cannot be used: %v", opened.status().message());
    // Never freed: tables and tasks may write through it until the process ends.
    gamelogic::MoneyJournal* journal = std::move(opened).value().release();
    gamelogic::MoneyJournal::SetProcess(journal);
    insecureframe::frame::FrameSettings settings;
    settings.gate.trustedProxies = config::GetExtra().TrustedProxies;
    settings.gate.monitorHost = config::GetExtra().MonitorHost;
    // The stakes of matches that never closed go back before anyone can sit.
    settings.gate.beforeAccept = [journal] { journal->Recover(); };
    // The frame reports why it could not start (its port taken, say); that
    // ends the process here.
    auto started = insecureframe::frame::StartFrame(std::make_shared<gamelogic::gamesink>(), server.ChannelUrl,
                                                    server.ChannelPassword, static_cast<int>(server.RedisDB),
                                                    server.LogPath, settings);
    if (!started.ok()) log::Fatal("%v", started.message());
    PublishRooms(FramePublisher());
    publication = every(utils::Job::RoomPublication, kPublishPeriod, [] { PublishRooms(FramePublisher()); });
    moneyRetry = every(utils::Job::MoneyRetry, kMoneyRetryPeriod, [journal] { journal->RetryDue(); });
  }

  std::string err;
  // The web port keeps the process alive: when its listener stops, the
  // process ends as on a stop signal, which wakes the wait below.
  static std::atomic<bool> webStopped{false};
  const pthread_t mainThread = pthread_self();
  const std::string webPort = server.WebPort;
  auto onWebStop = [mainThread, webPort](const std::string& why) {
    log::Error("web port %v: %v", webPort, why);
    webStopped = true;
    pthread_kill(mainThread, SIGTERM);
  };
  if (!monitor::RunRouteless(server.WebPort, &err, onWebStop)) {
    log::Error("web port %v: %v", server.WebPort, err);
    Stopping = true;
    if (makeFrame) insecureframe::frame::StopFrame();
    return 1;
  }

  int sig = 0;
  sigwait(&signals, &sig);
  if (webStopped) {
    log::Release("baloot stopping: the web port stopped");
  } else {
    log::Release("baloot stopping on signal %d", sig);
  }
  Stopping = true;
  if (publication) publication->Stop();
  if (moneyRetry) moneyRetry->Stop();
  logRefresh->Stop();
  if (makeFrame) insecureframe::frame::StopFrame();
  log::Release("baloot stopped");
  return webStopped ? 1 : 0;
}

}  // namespace baloot::start
