// The frame start (the frame, then the connection side: Redis, the database
// runner, the gate, the platform channel and the robot manager) and the
// operations the game calls directly.
#include "servers/insecureframe/frame/frame_api.h"

#include <unistd.h>

#include <mutex>
#include <thread>
#include <utility>

#include "log/log.h"
#include "redis/redis.h"
#include "servers/insecureframe/frame/frame.h"
#include "servers/insecureframe/gate/gate.h"
#include "servers/insecureframe/robot/robot.h"
#include "servers/micros/privateroom/game/server/server.h"
#include "servers/transaction/dboperator.h"
#include "utils/threads.h"

namespace baloot::insecureframe::frame {

namespace {

std::mutex gMu;                          // guards the three below
std::shared_ptr<GameFrame> gameFrame;    // set before the connection side starts
std::shared_ptr<redis::Subscriber> gSubscriber;
std::thread gSubscriberThread;

// The connection side: Redis, the database runner, the gate with its
// WebSocket server and monitor, the platform channel and the robot manager.
utils::Status runConnectionSide(const std::shared_ptr<GameFrame>& sink, const std::string& redisUrl,
                                const std::string& redisPsw, int redisDb, const std::string& logPath) {
  log::Debug("insecureframe.Run");
  const FrameSettings& s = sink->settings();
  if (!redisUrl.empty()) redis::InitPool(redisUrl, redisPsw, redisDb);
  // The database writes nobody waits for are background work of the frame:
  // its stop waits for them.
  std::weak_ptr<GameFrame> weak = sink;
  utils::Pool* tasks = s.threads.tasks;
  transaction::Run([weak, tasks](transaction::Task t) {
    if (auto f = weak.lock()) {
      f->RunTask(std::move(t));
    } else {
      tasks->Post(std::move(t));
    }
  });
  if (auto st = gate::Run(sink, logPath, s.gate, s.threads); !st.ok()) return st;

  auto sub = std::make_shared<redis::Subscriber>(redis::RedisClient(), gate::RecvChannelData, s.channelRetry);
  {
    std::lock_guard<std::mutex> lk(gMu);
    gSubscriber = sub;
    gSubscriberThread = std::thread([sub] { sub->Run(); });
  }

  if (sink->GetRobotCount() > 0 && sink->GetRobotOnlineSec() <= 0) {
    log::Release("insecureframe.Run RobotCount %d with RobotOnlineSec %d: robots retire at once",
                 sink->GetRobotCount(), sink->GetRobotOnlineSec());
  }
  robot::RunRobot(sink, gate::Instance(), robot::RobotSettings{s.robotCheckPeriod, s.now});
  return {};
}

}  // namespace

std::shared_ptr<GameFrame> Instance() {
  std::lock_guard<std::mutex> lk(gMu);
  return gameFrame;
}

bool RunFrameWithLogServer(std::shared_ptr<GameSink> gameSink, const std::string& redisUrl,
                           const std::string& redisPsw, int redisDb, const std::string& logPath,
                           FrameSettings settings) {
  auto st = StartFrame(std::move(gameSink), redisUrl, redisPsw, redisDb, logPath, std::move(settings));
  if (!st.ok()) log::Error("%v", st.message());
  return st.ok();
}

utils::Status StartFrame(std::shared_ptr<GameSink> gameSink, const std::string& redisUrl,
                         const std::string& redisPsw, int redisDb, const std::string& logPath,
                         FrameSettings settings) {
  if (!gameSink) return utils::Status::Error("RunFrameWithLogServer without a game");
  if (Instance()) return utils::Status::Error("RunFrameWithLogServer frame already running");
  settings.threads = utils::ProcessThreads(settings.threads);
  auto frame = std::make_shared<GameFrame>(std::move(gameSink), std::move(settings));
  frame->startTimers();
  {
    std::lock_guard<std::mutex> lk(gMu);
    gameFrame = frame;
  }
  if (auto st = runConnectionSide(frame, redisUrl, redisPsw, redisDb, logPath); !st.ok()) {
    StopFrame();
    return st;
  }
  log::Release("frame running");
  if (!frame->IsPrivateRoom()) return {};
  log::Release("frame running is private room");
  // The service names itself before it returns, so neither the first report
  // nor the first room publication sends an empty address. When it cannot
  // listen it has no name, and nothing reports it.
  if (!micros::privateroom::game::server::Run(frame->GetGameName(), static_cast<std::int64_t>(::getpid()), frame)) {
    return {};
  }
  frame->setPrivateRoomAddr(micros::privateroom::game::server::GetAddr());
  frame->startPrivateRoomPing();
  return {};
}

void StopFrame() {
  std::shared_ptr<GameFrame> frame;
  std::shared_ptr<redis::Subscriber> sub;
  std::thread subThread;
  {
    std::lock_guard<std::mutex> lk(gMu);
    frame.swap(gameFrame);
    sub.swap(gSubscriber);
    subThread.swap(gSubscriberThread);
  }
  robot::StopRobot();
  if (frame) frame->Stop();
  if (sub) sub->Stop();
  if (subThread.joinable()) subThread.join();
  gate::Stop();
  // Writes started after this run where they are made: the pools may go.
  transaction::Run([](transaction::Task t) { t(); });
}

int GetUserCount(const std::string& privateData) {
  auto f = Instance();
  return f ? f->getUserCount(privateData) : 0;
}

void UpdateRoomList(const std::string& roomName, const std::string& ruleDesc, const std::string& gameRule,
                    int roomType) {
  if (auto f = Instance()) f->UpdateRoomList(roomName, ruleDesc, gameRule, roomType);
}

void UpdateRoomOnline(const std::string& roomName, int roomType) {
  if (auto f = Instance()) f->UpdateRoomOnline(roomName, roomType);
}

void GetOneRobotEnterTable(int tableId, std::int64_t minGold, std::int64_t maxGold) {
  robot::GetOneRobotEnterTable(tableId, minGold, maxGold);
}

}  // namespace baloot::insecureframe::frame
