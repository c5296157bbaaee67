// The frame itself: creation, the gate's accessors, user status, online
// counts, room publication and the periodic jobs.
#include "servers/insecureframe/frame/frame.h"

#include <ctime>

#include "log/gofmt.h"
#include "log/log.h"
#include "redis/redis.h"
#include "servers/common/common.h"
#include "servers/insecureframe/frame/table.h"
#include "servers/insecureframe/gate/gate.h"
#include "servers/insecureframe/message/frame_records.h"
#include "servers/insecureframe/robot/robot.h"
#include "servers/micros/ladderservice/proto/ladderservice.h"
#include "servers/micros/privateroom/proto/privateroom.h"
#include "servers/user/const.h"
#include "utils/random.h"
#include "utils/threads.h"

namespace baloot::insecureframe::frame {

namespace {

// Rows: room types 0..7; columns: hour bands 0..4.
constexpr int kVirtualUsers[8][5] = {
    {72, 134, 326, 265, 534}, {52, 168, 287, 201, 384}, {11, 76, 163, 143, 176}, {13, 42, 76, 103, 202},
    {43, 86, 126, 134, 286},  {25, 62, 96, 76, 146},    {10, 32, 62, 53, 76},    {8, 21, 72, 62, 92},
};

int hourBand(int hour) {
  if (hour <= 5) return 0;
  if (hour <= 10) return 1;
  if (hour <= 13) return 2;
  if (hour <= 17) return 3;
  return 4;
}

int localHourNow() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  return tm.tm_hour;
}

}  // namespace

int VirtualUserCount(int userCount, int roomType, int localHour, int r) {
  const int row = roomType < 0 ? 0 : roomType % 8;
  return kVirtualUsers[row][hourBand(localHour)] * 4 + userCount * 10 + r - 10;
}

int GetVirtualUserCount(int userCount, int roomType) {
  return VirtualUserCount(userCount, roomType, localHourNow(), static_cast<int>(utils::RandIntn(20)));
}

std::string RoomKey(const std::string& gameName, const std::string& kind, const std::string& roomName) {
  return gofmt::Sprintf("%s:%s:%v", gameName, kind, roomName);
}

std::string UserGameStatusKey(std::int64_t userId) { return gofmt::Sprintf("UserGameStatus:UserID:%v:", userId); }

GameFrame::GameFrame(std::shared_ptr<GameSink> gameSink, FrameSettings settings)
    : gameSink_(std::move(gameSink)),
      ladder_(dynamic_cast<GameSink_LadderRoom*>(gameSink_.get())),
      settings_(std::move(settings)),
      roomDatas(gameSink_->GetRoomDatas()),
      background_(settings_.threads.tasks != nullptr ? *settings_.threads.tasks : utils::Tasks()),
      delayed_(settings_.threads.net != nullptr ? *settings_.threads.net : utils::Net(), background_,
               [this] { return stopped_.load(); }) {}

GameFrame::~GameFrame() = default;

std::int64_t GameFrame::now() const {
  if (settings_.now) return settings_.now();
  return common::GetTimeStamp();
}

// --- GateSink accessors ---------------------------------------------------

std::string GameFrame::GetCertFile() { return gameSink_->GetCertFile(); }
int GameFrame::GetChipRoom() { return gameSink_->IsChipRoom() ? 1 : 0; }
int GameFrame::GetGameID() { return gameSink_->GetGameID(); }
std::string GameFrame::GetGameName() { return gameSink_->GetGameName(); }
std::string GameFrame::GetKeyFile() { return gameSink_->GetKeyFile(); }
int GameFrame::GetRobotCount() { return gameSink_->GetRobotCount(); }
std::pair<std::int64_t, std::int64_t> GameFrame::GetRobotGoldLimit() { return gameSink_->GetRobotGoldLimit(); }
int GameFrame::GetRobotOnlineSec() { return gameSink_->GetRobotOnlineSec(); }
std::string GameFrame::GetRoomName() { return gameSink_->GetRoomName(); }
int GameFrame::GetServerPort() { return gameSink_->GetServerPort(); }
int GameFrame::GetVersionID() { return gameSink_->GetVersionID(); }
bool GameFrame::IsChipRoom() { return gameSink_->IsChipRoom(); }
bool GameFrame::IsLadderRoom() { return ladder_ != nullptr && ladder_->IsLadderRoom(); }
bool GameFrame::IsPrivateRoom() { return gameSink_->IsPrivateRoom(); }
void GameFrame::OnPlatformConfig(const std::string& key) { gameSink_->OnPlatformConfig(key); }
void GameFrame::OnUserEnter(std::int32_t) {}

// --- User status -----------------------------------------------------------

void GameFrame::setUserStatus(std::int32_t userIndex, int status) {
  auto usr = gate::GetUserInfo(userIndex);
  if (!usr) {
    log::Debug("GameFrame.setUserStatus user not exist %d", userIndex);
    return;
  }
  if (status == user::UserStatus_Free) usr->SetTableChairId(-1, -1);
  const std::int64_t old = usr->GetUserStatus();
  if (old == status) {
    log::Debug("GameFrame.setUserStatus user[%d] status not changed  status = %d", userIndex, status);
    return;
  }
  usr->SetUserStatus(status);
  const std::int64_t userId = usr->GetUserId();
  const std::int64_t tableId = usr->GetUserTableId();
  // The user himself waits for his own change (his sit, his stand).
  gate::BroadcastData("Frame_UserStatusChange",
                      message::ToJson(message::UserStatusChange{userId, old, status, tableId, usr->GetUserChairId()}),
                      userIndex);

  if (status == user::UserStatus_Play) {
    auto table = getTable(tableId);
    if (table && table->getOwner() != 0) return;
    setOfflineStatus(userId, true, table ? table->getPrivateData() : "");
    return;
  }
  setOfflineStatus(userId, false);
}

// --- Online counts and room publication --------------------------------------

int GameFrame::getUserCount(const std::string& privateData) {
  std::shared_lock<std::shared_mutex> lk(lock_table);
  int count = 0;
  for (const auto& [id, t] : tables) {
    if (t->getPrivateData() != privateData) continue;
    for (std::int32_t idx : t->getUsers()) count += idx != -1 ? 1 : 0;
    count += t->getWatcherCount();
  }
  return count;
}

void GameFrame::UpdateRoomList(const std::string& roomName, const std::string& ruleDesc, const std::string& gameRule,
                               int roomType) {
  if (gameSink_->IsPrivateRoom()) {
    // Without our service's name there is no server to register the rule for.
    const std::string addr = privateRoomAddr();
    if (!addr.empty()) {
      micros::privateroom::proto::RegisterGameRule(addr, gameSink_->GetGameID(), gameSink_->GetGameName(), roomName,
                                                   ruleDesc, gameRule);
    }
  }
  if (ladder_ != nullptr && ladder_->IsLadderRoom()) {
    micros::ladderservice::proto::RegisterLadderRoom(
        gameSink_->GetGameID(), roomName, gameRule, ladder_->GetBaseScore(roomName), ladder_->GetMinGold(roomName),
        ladder_->GetMaxGold(roomName), ladder_->GetAdditionalPercent(roomName), gameSink_->GetServerAddr());
    return;
  }
  if (gameSink_->IsPrivateRoom()) return;
  const std::string name = gameSink_->GetGameName();
  const bool chip = gameSink_->IsChipRoom();
  const std::string version = gofmt::Sprintf("%d", gameSink_->GetVersionID());
  redis::String_SetEx(RoomKey(name, chip ? "ChipAddr" : "Addr" + version, roomName), gameRule, kRoomKeySeconds);
  const int shown = GetVirtualUserCount(getUserCount(roomName), roomType);
  redis::String_SetEx(RoomKey(name, chip ? "ChipOnline" : "Online" + version, roomName), gofmt::Sprintf("%d", shown),
                      kRoomKeySeconds);
}

void GameFrame::UpdateRoomOnline(const std::string& roomName, int roomType) {
  if (gameSink_->IsPrivateRoom()) {
    privateRoomPing();
    return;
  }
  const int shown = GetVirtualUserCount(getUserCount(roomName), roomType);
  redis::String_SetEx(RoomKey(gameSink_->GetGameName(), gameSink_->IsChipRoom() ? "ChipOnline" : "Online", roomName),
                      gofmt::Sprintf("%d", shown), kRoomKeySeconds);
}

void GameFrame::privateRoomPing() {
  const std::string addr = privateRoomAddr();
  if (addr.empty()) return;  // our service is not running: nothing to report
  micros::privateroom::proto::UpdateServerOnline(addr, gate::GetUserCount());
}

void GameFrame::setPrivateRoomAddr(std::string addr) {
  std::unique_lock<std::shared_mutex> lk(lock_addr);
  privateRoomAddr_ = std::move(addr);
}

std::string GameFrame::privateRoomAddr() {
  std::shared_lock<std::shared_mutex> lk(lock_addr);
  return privateRoomAddr_;
}

bool GameFrame::checkCreateRobotRoom() {
  if (!robot::IsRunning()) return false;
  for (const auto& data : roomDatas) {
    const int minRoomCount = gameSink_->GetMinRoomCount(data);
    if (minRoomCount == 0) continue;
    const int existCount = getTableCount(data);
    for (int i = 0; i < minRoomCount - existCount; ++i) {
      auto table = createTable(data);
      if (!table) {
        log::Debug("checkCreateRobotRoom creating table failed %s", data);
        continue;
      }
      auto [min, max] = gameSink_->GetRoomRobotGoldLimit(data);
      const int robots = gameSink_->GetChairCount() == 1 ? gameSink_->GetRoomRobotCount(data) : 2;
      const int tableId = table->GetTableID();
      for (int r = 0; r < robots; ++r) {
        RunTask([tableId, min, max] { robot::GetOneRobotEnterTableAndReady(tableId, min, max); });
      }
    }
  }
  return true;
}

// --- Periodic jobs -------------------------------------------------------------

TableEnv GameFrame::tableEnv() const {
  TableEnv env;
  env.tables = settings_.threads.tables;
  env.tasks = settings_.threads.tasks;
  env.background = &background_;
  env.net = settings_.threads.net;
  env.dismissWait = settings_.privateRoomDismissWait;
  env.handOverLimit = settings_.handOverLimit;
  if (settings_.now) env.unixNow = settings_.now;
  if (settings_.clock) env.clock = settings_.clock;
  return env;
}

void GameFrame::every(utils::Job name, std::chrono::milliseconds delay, std::chrono::milliseconds period,
                      std::function<bool()> job) {
  utils::NetContext* net = settings_.threads.net != nullptr ? settings_.threads.net : &utils::Net();
  utils::Pool* tasks = settings_.threads.tasks != nullptr ? settings_.threads.tasks : &utils::Tasks();
  std::weak_ptr<GameFrame> weak = shared_from_this();
  // The job may block (Redis, the database, tables): it runs on the tasks
  // pool, and the next wait starts after it, so a job never overlaps itself.
  auto periodic = utils::Periodic::StartAfter(
      name, *net, delay, period,
      [weak, job = std::move(job)] {
        auto self = weak.lock();
        if (!self) return false;
        // Counted before the stop mark is read, so that a stop either sees
        // this tick in its wait or this tick sees the mark.
        auto running = self->background_.Reserve();
        if (self->stopped_.load()) return false;
        return job();
      },
      tasks);
  std::lock_guard<std::mutex> lk(lock_jobs);
  if (stopped_.load()) {
    periodic->Stop();
    return;
  }
  jobs_.push_back(std::move(periodic));
}

void GameFrame::later(std::chrono::milliseconds delay, std::function<void()> work) {
  delayed_.After(delay, std::move(work));
}

// Every periodic job of the frame is started here:
// - the offline sweep: after 10 s, then every 10 s, for good when the game
//   has no reconnection;
// - the robot-room check: after 10 s when the game has room datas, then
//   every 60 s until it finds no robot manager;
// - on a private-room server the online report (started by the frame start
//   once the service has its name): at once, then every 30 s.
// The robot manager's 5-second check loop lives with the manager.
void GameFrame::startTimers() {
  every(utils::Job::OfflineSweep, settings_.offlineSweepPeriod, settings_.offlineSweepPeriod,
        [this] { return checkOfflineUsers(); });
  if (!roomDatas.empty()) {
    every(utils::Job::RobotRoomCheck, settings_.robotRoomCheckDelay, settings_.robotRoomCheckPeriod,
          [this] { return checkCreateRobotRoom(); });
  }
  log::Debug("gameframe running...");
}

void GameFrame::startPrivateRoomPing() {
  every(utils::Job::PrivateRoomPing, std::chrono::milliseconds(0), settings_.privateRoomPingPeriod, [this] {
    privateRoomPing();
    return true;
  });
}

void GameFrame::Stop() {
  {
    std::lock_guard<std::mutex> lk(lock_jobs);
    stopped_.store(true);
    for (auto& job : jobs_) job->Stop();
    jobs_.clear();
  }
  // Delayed work runs now and finds the frame stopping.
  delayed_.Hurry();
  std::vector<TablePtr> all;
  {
    std::unique_lock<std::shared_mutex> lk(lock_table);
    for (auto& [id, t] : tables) all.push_back(t);
    tables.clear();
  }
  for (auto& t : all) t->Destroy();
  // Nothing the frame or its tables started in the background outlives the
  // stop: the workers end, then their tasks and the frame's own.
  for (auto& t : all) t->Join();
  background_.Wait();
}

std::vector<TablePtr> GameFrame::tableList() {
  std::shared_lock<std::shared_mutex> lk(lock_table);
  std::vector<TablePtr> out;
  for (const auto& [id, t] : tables) out.push_back(t);
  return out;
}

}  // namespace baloot::insecureframe::frame
