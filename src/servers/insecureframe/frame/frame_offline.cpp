// Logins and exits as the frame sees them, the players held for their
// return after a dropped connection, their sweep, and the current-game key.
#include <iostream>

#include "log/log.h"
#include "redis/redis.h"
#include "servers/common/common.h"
#include "servers/insecureframe/frame/frame.h"
#include "servers/insecureframe/frame/table.h"
#include "servers/insecureframe/gate/gate.h"
#include "servers/insecureframe/message/frame_records.h"
#include "servers/insecureframe/robot/robot.h"
#include "servers/user/const.h"

namespace baloot::insecureframe::frame {

// Handles a player's login and exit, and keeps a map, by user id, of players whose connection
// dropped while they were playing. An exit during play stores an entry with a copy of the user,
// his table and his old user index; a login that finds this entry replays him into that table.
// Entries that outstay the allowed time are removed from their tables by tasks the sweep queues.
// The map is guarded by lock_user, which is released before a table is called, so code that comes
// back to the map checks that the entry is still the one it read.
void GameFrame::OnUserLogined(std::int32_t userIndex) {
  auto usr = gate::GetUserInfo(userIndex);
  if (!usr) {
    log::Debug("GameFrame.OnUserLogined user not exist");
    return;
  }
  nlohmann::ordered_json snapshot = usr->GetUserInfo_Table();
  const std::string text = common::DumpJson(snapshot);
  std::cout << "获取用户信息=====" << text << std::endl;
  gate::SendMessage(userIndex, "Frame_UserEnter", text);

  const std::int64_t userId = usr->GetUserId();
  offlineUser entry;
  {
    std::shared_lock<std::shared_mutex> lk(lock_user);
    auto it = offlineUsers.find(userId);
    if (it == offlineUsers.end()) return;
    // Copied out so that the lock is not held during the replay; the entry itself stays in the map
    // until the replay succeeds.
    entry = it->second;
  }
  auto table = getTable(entry.tableId);
  if (!table) {
    log::Debug("GameFrame.OnUserLogined replay table[%d] not found", entry.tableId);
    return;
  }
  log::Debug("GameFrame.OnUserLogined 用户 %d 断线回来了", userId);
  usr->SetUserStatus(user::UserStatus_Offline);
  if (!table->userReplay(entry.userIndex, usr)) {
    // His chair stays under the old index until the sweep removes him; the
    // new connection is a plain free user meanwhile.
    log::Release("GameFrame.OnUserLogined replay of %d at table %d not handled", userId, entry.tableId);
    // Undoes the Offline set above, but only if the replay left it in place; a status the table
    // set meanwhile is kept.
    if (usr->GetUserStatus() == user::UserStatus_Offline) usr->SetUserStatus(user::UserStatus_Free);
    return;
  }
  std::unique_lock<std::shared_mutex> lk(lock_user);
  auto it = offlineUsers.find(userId);
  // The entry may have gone or been replaced while the lock was free. Only the one that was
  // replayed, known by its old index, is erased.
  if (it != offlineUsers.end() && it->second.userIndex == entry.userIndex) offlineUsers.erase(it);
}

void GameFrame::OnUserExit(std::int32_t userIndex) {
  robot::UserExit(userIndex);
  {
    // Done before the user lookup, so the count for this index goes even when the user is no
    // longer found.
    std::unique_lock<std::shared_mutex> lk(lock_changeTable);
    changeTableCount.erase(userIndex);
  }
  auto usr = gate::GetUserInfo(userIndex);
  if (!usr) {
    log::Debug("GameFrame.OnUserExit user[%d] not exist", userIndex);
    return;
  }
  const std::int64_t tableId = usr->GetUserTableId();
  auto table = getTable(tableId);
  if (!table) {
    log::Debug("GameFrame.OnUserExit user[%d] table[%d] not found", userIndex, tableId);
    return;
  }
  const std::int64_t userId = usr->GetUserId();
  const std::int64_t chairId = usr->GetUserChairId();
  // A connection already held offline can be reported again (a newer login
  // logs out the ended client before it has left the registry): his chair
  // stays his.
  if (usr->GetUserStatus() == user::UserStatus_Offline && isHeldOffline(userId, userIndex)) {
    log::Debug("GameFrame.OnUserExit user[%d] already offline", userIndex);
    return;
  }
  // The order matters: addOfflineUser changes the status and stores the entry, so it must run only
  // for a playing user. When it refuses, the exit falls through to an ordinary leave below.
  if (usr->GetUserStatus() == user::UserStatus_Play && addOfflineUser(usr)) {
    table->userOffline(static_cast<int>(chairId));
    gate::BroadcastData("Frame_UserStatusChange",
                        message::ToJson(message::UserStatusChange{userId, user::UserStatus_Play,
                                                                  user::UserStatus_Offline, tableId, chairId}));
    return;
  }
  setOfflineStatus(userId, false);
  if (!table->RemoveUser(userIndex, false, false)) {
    log::Release("GameFrame.OnUserExit leaving table %d not handled %d", tableId, userIndex);
  }
}

bool GameFrame::addOfflineUser(const UserPtr& usr) {
  if (gameSink_->GetOfflineSeconds() <= 0) return false;
  const std::int64_t userId = usr->GetUserId();
  // One exclusive lock covers both the check and the insert, so two exits of the same user cannot
  // both store an entry.
  std::unique_lock<std::shared_mutex> lk(lock_user);
  // An existing entry keeps its first offline time and index; a second call does not extend the
  // wait.
  if (offlineUsers.count(userId) != 0) {
    log::Debug("GameFrame.addOfflineUser userId[%d] already exist", userId);
    return false;
  }
  log::Debug("addOfflineUser %d", userId);
  usr->SetUserStatus(user::UserStatus_Offline);
  // The copy keeps the partner-account binding, so money written for him
  // while he is away still reaches his wallet.
  offlineUsers[userId] = offlineUser{usr->GetCopy(), now(), static_cast<int>(usr->GetUserTableId()),
                                     usr->GetUserIndex()};
  return true;
}

// Returns false only when reconnection is off; true does not mean that somebody was due.
bool GameFrame::checkOfflineUsers() {
  const std::int64_t offlineSeconds = gameSink_->GetOfflineSeconds();
  if (offlineSeconds <= 0) {
    log::Debug("GameFrame.checkOfflineUsers 不支持断线续玩");
    return false;
  }
  const std::int64_t t = now();
  std::vector<std::pair<std::int64_t, UserPtr>> due;
  {
    std::shared_lock<std::shared_mutex> lk(lock_user);
    for (const auto& [userId, e] : offlineUsers) {
      // The limit itself counts as due: with 60 seconds allowed and an offline time of 1000, the
      // player stays at 1059 and is due at 1060.
      if (t - e.offlineTime >= offlineSeconds) due.emplace_back(userId, e.userInfo);
    }
  }
  for (auto& [userId, copy] : due) {
    // The entry stays in the map until its task runs, so a later sweep may queue it again; the
    // second task then finds nothing and returns. Capturing self keeps the frame alive until then.
    RunTask([self = shared_from_this(), userId = userId, copy = copy] { self->removeOfflineUser(userId, copy); });
  }
  return true;
}

void GameFrame::removeOfflineUser(std::int64_t userIdKey, const UserPtr& usr) {
  // The passed copy serves only the log lines; the table and index acted on come from the map
  // entry.
  const std::int64_t userId = usr ? usr->GetUserId() : 0;
  const std::int32_t copyIndex = usr ? usr->GetUserIndex() : 0;
  int tableId = -1;
  std::int32_t userIndex = 0;
  {
    std::unique_lock<std::shared_mutex> lk(lock_user);
    auto it = offlineUsers.find(userIdKey);
    if (it == offlineUsers.end()) {
      log::Debug("GameFrame.removeOfflineUser userId[%d] not found,userIdKey = %d", userId, userIdKey);
      return;
    }
    tableId = it->second.tableId;
    userIndex = it->second.userIndex;
  }
  log::Debug("GameFrame.removeOfflineUser removing %d %d %d ", userId, copyIndex, userIndex);
  if (auto table = getTable(tableId)) {
    if (!table->RemoveUser(userIndex, false, false)) {
      log::Release("GameFrame.removeOfflineUser leaving table %d not handled %d", tableId, userIndex);
    }
  }
  log::Debug("GameFrame.removeOfflineUser removed %d ", userId);
  std::unique_lock<std::shared_mutex> lk(lock_user);
  auto it = offlineUsers.find(userIdKey);
  // Reached even if the table is gone or refused the removal, so a failed leave does not keep the
  // entry.
  if (it != offlineUsers.end() && it->second.userIndex == userIndex) offlineUsers.erase(it);
}

// Clears the held players of one table whatever time they have left.
void GameFrame::removeOfflineByTableId(int tableId) {
  std::vector<std::pair<std::int64_t, UserPtr>> found;
  {
    std::shared_lock<std::shared_mutex> lk(lock_user);
    for (const auto& [userId, e] : offlineUsers) {
      if (e.tableId == tableId) found.emplace_back(userId, e.userInfo);
    }
  }
  auto self = shared_from_this();
  for (auto& [userId, copy] : found) {
    RunTask([self, userId = userId, copy = copy] { self->removeOfflineUser(userId, copy); });
    // removeOfflineUser does not touch the current-game key, so it is deleted by a task of its
    // own.
    RunTask([self, userId = userId] { self->setOfflineStatus(userId, false); });
  }
}

// Both values must match: the same user on a newer connection has another index and is not the
// held one.
bool GameFrame::isHeldOffline(std::int64_t userId, std::int32_t userIndex) {
  std::shared_lock<std::shared_mutex> lk(lock_user);
  auto it = offlineUsers.find(userId);
  return it != offlineUsers.end() && it->second.userIndex == userIndex;
}

UserPtr GameFrame::getOfflineUser(std::int32_t userIndex) {
  std::shared_lock<std::shared_mutex> lk(lock_user);
  // The map is keyed by user id, so finding an entry by index means scanning it.
  for (const auto& [userId, e] : offlineUsers) {
    if (e.userIndex == userIndex) return e.userInfo;
  }
  return nullptr;
}

void GameFrame::setOfflineStatus(std::int64_t userId, bool offline, const std::string& roomName) {
  const std::string key = UserGameStatusKey(userId);
  // Deleting comes before the check of the seconds, so a key can be cleared even with reconnection
  // off.
  if (!offline) {
    redis::Key_Del(key);
    return;
  }
  const std::int64_t seconds = gameSink_->GetOfflineSeconds();
  // Without reconnection there is no current game to return to (and Redis
  // refuses an expiry of 0).
  if (seconds <= 0) {
    log::Debug("GameFrame.setOfflineStatus no reconnection, %d not written", userId);
    return;
  }
  nlohmann::ordered_json j;
  j["GameName"] = gameSink_->GetGameName();
  j["RoomName"] = roomName;
  j["ServerAddr"] = gameSink_->GetServerAddr();
  j["GameId"] = gameSink_->GetGameID();
  // The key expires by itself after the reconnection time, counted from this write, even if nobody
  // deletes it.
  redis::String_SetEx(key, common::DumpJson(j), static_cast<int>(seconds));
}

}  // namespace baloot::insecureframe::frame
