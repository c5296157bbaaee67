// The game frame: the one framework object of the process. It stands
// between the gate (which reaches it as its `GateSink`) and the game (which
// it reaches only through its `GameSink` and each table's `TableSink`), and
// owns the table registry, the players held for their return after a
// dropped connection, and the change-table counters.
//
// Its work is split by concern: frame.cpp (creation, the gate's accessors,
// user status, online counts, room publication and the periodic jobs),
// frame_commands.cpp (client commands and the table registry) and
// frame_offline.cpp (logins, exits, offline players and the current-game
// key).
//
// Thread-safety: every method may be called from any thread but the network
// threads; commands run on the client's strand of the clients pool. Three
// locks, each held only for its map and never while a table's worker is
// waited for or a platform is called: `lock_table` (tables, tableIndex; may
// be held while a table's seat lock is taken for reading, never the
// reverse), `lock_user` (offlineUsers; a record's own lock may be taken
// under it) and `lock_changeTable` (changeTableCount). No handler waits out
// a period: delayed work (a forced entry waiting for a closed client, a
// dismissed room kept a while) runs from a timer as background work.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <memory>
#include <shared_mutex>
#include <string>
#include <utility>
#include <vector>

#include "servers/insecureframe/frame/frame_api.h"
#include "servers/insecureframe/frame/host.h"
#include "servers/insecureframe/frame/sinks.h"
#include "servers/insecureframe/gate/sink.h"
#include "servers/micros/privateroom/game/server/sink.h"
#include "utils/delayed.h"
#include "utils/periodic.h"
#include "utils/taskgroup.h"

namespace baloot::insecureframe::frame {

class ThreadsafeTable;
struct TableEnv;
namespace test {
struct FramePeer;
}
using TablePtr = std::shared_ptr<ThreadsafeTable>;

// A table is open while no game runs or its game started less than this ago.
constexpr std::int64_t kOpenTableSeconds = 300;
// Expiry of the room keys.
constexpr int kRoomKeySeconds = 70;

// The displayed online count: the table value of the room type and hour band,
// times 4, plus userCount times 10, plus r - 10 (r in 0..19).
int VirtualUserCount(int userCount, int roomType, int localHour, int r);
// The same with the local hour now and a draw of the process's source.
int GetVirtualUserCount(int userCount, int roomType);

// Keys of the room publication and of the current game.
std::string RoomKey(const std::string& gameName, const std::string& kind, const std::string& roomName);
std::string UserGameStatusKey(std::int64_t userId);

class GameFrame : public gate::GateSink,
                  public TableHost,
                  public micros::privateroom::game::server::IPrivateRoomSink,
                  public std::enable_shared_from_this<GameFrame> {
 public:
  // Prefer NewGameFrame, which also starts the periodic jobs.
  GameFrame(std::shared_ptr<GameSink> gameSink, FrameSettings settings);
  ~GameFrame() override;

  // GateSink: settings read through the game.
  std::string GetCertFile() override;
  int GetChipRoom() override;
  int GetGameID() override;
  std::string GetGameName() override;
  std::string GetKeyFile() override;
  int GetRobotCount() override;
  std::pair<std::int64_t, std::int64_t> GetRobotGoldLimit() override;
  int GetRobotOnlineSec() override;
  std::string GetRoomName() override;
  int GetServerPort() override;
  int GetVersionID() override;
  bool IsChipRoom() override;
  bool IsLadderRoom() override;
  bool IsPrivateRoom() override;
  // GateSink: events and messages.
  bool OnGameMessage(std::int32_t userIndex, std::int64_t userID, const std::string& msg,
                     const std::string& data) override;
  AtOnce OnGameMessageAtOnce(std::int32_t userIndex, std::int64_t userID, const std::string& msg,
                             const std::string& data) override;
  void OnPlatformConfig(const std::string& key) override;
  void OnUserEnter(std::int32_t userIndex) override;
  void OnUserExit(std::int32_t userIndex) override;
  void OnUserLogined(std::int32_t userIndex) override;

  // TableHost.
  GameSink& gameSink() override { return *gameSink_; }
  void setUserStatus(std::int32_t userIndex, int status) override;
  void removeTable(int tableId) override;
  UserPtr getOfflineUser(std::int32_t userIndex) override;
  void removeOfflineByTableId(int tableId) override;
  void removeOfflineUser(std::int64_t userIdKey, const UserPtr& usr) override;

  // IPrivateRoomSink (frame_private.cpp): the private-room service's
  // requests, on its threads. A forced entry of a connected user closes his
  // client and seats him in the background once that client has left.
  std::int64_t CreatePrivateRoom(std::int64_t creator, const std::string& ruleName, std::int64_t target,
                                 std::int64_t userCount, std::int64_t playTimeout) override;
  void ForceEnterUser(std::int64_t userId, std::int64_t roomNo, std::int64_t chairId) override;
  void OnRoomDismissed(std::int64_t roomNo) override;
  void OnRoomStatusChanged(std::int64_t roomNo, std::int64_t oldStatus, std::int64_t newStatus) override;
  std::string SetExtraParam(std::int64_t roomNo, std::int64_t userId, std::int64_t paramId,
                            const std::string& data) override;
  // The running table of a room; none for roomNo <= 0, unknown or stopped.
  TablePtr getPrivateTable(std::int64_t roomNo);

  // Online counts and room publication.
  int getUserCount(const std::string& privateData);
  void UpdateRoomList(const std::string& roomName, const std::string& ruleDesc, const std::string& gameRule,
                      int roomType);
  void UpdateRoomOnline(const std::string& roomName, int roomType);
  void privateRoomPing();
  // One pass; true when it should run again.
  bool checkCreateRobotRoom();

  // Table registry. None when the game made no logic for the data.
  TablePtr createTable(const std::string& data);
  TablePtr createPrivateTable(std::int64_t userId, const std::string& ruleName, std::int64_t target,
                              std::int64_t userCount, std::int64_t playTimeout);
  int getTableCount(const std::string& data);
  TablePtr getAvailableTable(int exceptTableId, const std::string& data, bool needFree, const std::string& userIp);
  // True when someone sits at `t` and every seated user is a robot, as the
  // table's logic counts them; read from the seats, off the worker.
  bool seatedAllRobots(ThreadsafeTable& t);
  TablePtr getOrCreateTable(int exceptTableId, const std::string& data, bool needFree, const std::string& userIp);
  // None for ids <= 0, unknown or stopped tables.
  TablePtr getTable(std::int64_t tableId);

  // Change-table counters.
  void addChangeTable(std::int32_t userIndex);
  bool isForceCreateTable(std::int32_t userIndex);
  bool isNeedFreeTable(std::int32_t userIndex);

  // Offline players.
  bool addOfflineUser(const UserPtr& usr);
  // One sweep; false when the game has no reconnection (the sweep ends).
  bool checkOfflineUsers();
  void setOfflineStatus(std::int64_t userId, bool offline, const std::string& roomName = "");
  // Whether the connection `userIndex` of `userId` is the one held offline.
  bool isHeldOffline(std::int64_t userId, std::int32_t userIndex);

  // Starts the periodic jobs; Stop ends them (they run on the tasks pool).
  void startTimers();
  // The online report of a private-room server: now, then every period.
  void startPrivateRoomPing();
  // Ends the periodic jobs and every table, and waits until nothing the
  // frame or its tables started in the background still runs.
  void Stop();
  // Runs `work` on the tasks pool as background work of the frame (Stop
  // waits for it).
  void RunTask(std::function<void()> work) { background_.Post(std::move(work)); }
  // The private-room service's name, once set.
  void setPrivateRoomAddr(std::string addr);
  std::string privateRoomAddr();
  const FrameSettings& settings() const { return settings_; }
  // Unix seconds of the frame's clock.
  std::int64_t now() const;

 private:
  // Tests read the registry and the offline players.
  friend struct test::FramePeer;

  // Every registered table.
  std::vector<TablePtr> tableList();

  struct offlineUser {
    UserPtr userInfo;               // the copy, status Offline
    std::int64_t offlineTime = 0;  // Unix seconds when he dropped out
    int tableId = -1;
    std::int32_t userIndex = 0;  // the old connection's; his chair keeps it
  };

  // Commands.
  bool recvAutoSit(std::int32_t userIndex, const std::string& data, bool changeTable, bool isNewUser);
  bool recvChangeTable(std::int32_t userIndex, const std::string& data);
  bool recvSitTable(std::int32_t userIndex, const std::string& data);
  bool recvWatchTable(std::int32_t userIndex, const std::string& data);
  bool recvStandup(std::int32_t userIndex);
  bool recvWatch(std::int32_t userIndex);
  bool recvReady(std::int32_t userIndex, bool isReady);
  bool recvAdReward(std::int32_t userIndex, const std::string& data);
  bool recvFrameVoiceMessage(std::int32_t userIndex, std::int64_t userId, const std::string& msg,
                             const std::string& data);
  bool recvTableMessage(std::int32_t userIndex, std::int64_t userId, const std::string& msg,
                        const std::string& data);
  // Private-room commands (frame_private.cpp).
  bool recvPrivateRoomKick(std::int32_t userIndex, const std::string& msg, const std::string& data);
  bool recvPrivateRoomRequestDismiss(std::int32_t userIndex, const std::string& msg, const std::string& data);
  bool recvPrivateRoomDismissResp(std::int32_t userIndex, const std::string& msg, const std::string& data);
  void sendKickResult(std::int32_t userIndex, bool success, const std::string& errMsg);
  void sendBeKicked(std::int32_t userIndex, std::int64_t fromUserId);
  // The empty text or a configured room's name (room data from clients).
  bool isKnownRoomData(const std::string& data);
  TablePtr registerTable(std::int64_t owner, const std::string& data,
                         const std::function<bool(const TablePtr&, TableSink&)>& prepare);

  // Runs `job` on the tasks pool every `period` (first after `delay`) while
  // it returns true and the frame runs.
  void every(utils::Job name, std::chrono::milliseconds delay, std::chrono::milliseconds period,
             std::function<bool()> job);
  // Where the frame's tables run.
  TableEnv tableEnv() const;
  // Runs `work` on the tasks pool after `delay`, as background work of the
  // frame. Stop runs a waiting one at once: `work` then finds `stopped_`.
  void later(std::chrono::milliseconds delay, std::function<void()> work);
  // The rest of a forced entry (frame_private.cpp): logs the user in
  // without a connection, seats him ready and holds his chair for him.
  void forceEnterSeat(const TablePtr& table, std::int64_t userId, std::int64_t roomNo, int chairId);

  const std::shared_ptr<GameSink> gameSink_;
  GameSink_LadderRoom* const ladder_;  // the game's ladder side, or null
  const FrameSettings settings_;
  const std::vector<std::string> roomDatas;

  std::shared_mutex lock_table;  // guards tables and tableIndex
  int tableIndex = 1;
  std::map<int, TablePtr> tables;

  std::shared_mutex lock_user;  // guards offlineUsers
  std::map<std::int64_t, offlineUser> offlineUsers;

  std::shared_mutex lock_changeTable;  // guards changeTableCount
  std::map<std::int32_t, int> changeTableCount;

  std::shared_mutex lock_addr;  // guards privateRoomAddr_
  std::string privateRoomAddr_;

  std::mutex lock_jobs;  // guards jobs_
  std::vector<std::shared_ptr<utils::Periodic>> jobs_;  // stopped by Stop

  std::atomic<bool> stopped_{false};

  // Everything the frame and its tables start in the background; Stop
  // waits for it. Counting is not frame state, hence mutable.
  mutable utils::TaskGroup background_;
  // The work of `later`, counted in background_; hurried by Stop.
  utils::DelayedTasks delayed_;
};

// The process's frame; null before the frame start and after StopFrame.
std::shared_ptr<GameFrame> Instance();
// The users at the tables made for that room data; 0 without a frame.
int GetUserCount(const std::string& privateData);

}  // namespace baloot::insecureframe::frame
