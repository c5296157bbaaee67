// Seats, watchers and scenes of a table: the questions the frame asks, the
// seat handlers on the worker, and what the table tells its clients.
#include <mutex>
#include <set>

#include <nlohmann/json.hpp>

#include "log/log.h"
#include "servers/common/common.h"
#include "servers/insecureframe/frame/table.h"
#include "servers/micros/privateroom/proto/privateroom.h"
#include "servers/micros/task/proto/task.h"
#include "servers/user/const.h"
#include "utils/random.h"
#include "utils/utils.h"

namespace baloot::insecureframe::frame {

namespace {

constexpr std::int64_t TaskAction_gameinteract = 14;

// Builds the "Table_UserEnter" body. It dereferences usr at once, so callers check for null first.
// ordered_json keeps keys in insertion order instead of sorting them.
std::string enterText(const UserPtr& usr) {
  nlohmann::ordered_json j = usr->GetUserInfo_Table();
  return common::DumpJson(j);
}

// "Table_UserExit": ChairId is left out when 0.
std::string exitText(std::int64_t userId, int chairId, bool toWatch) {
  nlohmann::ordered_json j;
  j["UserId"] = userId;
  // User 7 leaving chair 2 gives UserId 7, ChairId 2 and ToWatch; from chair 0 the ChairId key is
  // missing. removeWatchUser passes 0 on purpose, so its notice carries no chair either.
  if (chairId != 0) j["ChairId"] = chairId;
  j["ToWatch"] = toWatch;
  return common::DumpJson(j);
}

// Tells whether a seated user is shown the table as a player. Other statuses, such as Sit or
// Offline, make broadcastScene and sendGameScene ask for the view with isPlayer false.
bool playingStatus(std::int64_t status) { return status == user::UserStatus_Ready || status == user::UserStatus_Play; }

}  // namespace

// ---- Seat state ----

void ThreadsafeTable::clear() {
  // The logic is asked before the lock is taken, so its code does not run under seatLock_.
  const int n = tableSink_->OnGetChairCount();
  chairCount_.store(n);
  std::unique_lock lk(seatLock_);
  // -1 marks an empty chair throughout this class. A negative count becomes an empty list, because
  // the cast to size_t would otherwise ask for a huge one.
  users_.assign(static_cast<std::size_t>(n > 0 ? n : 0), -1);
}

// Seats a user index, or empties the chair when given -1. The caller must have checked the range.
// The exclusive lock is for readers on other threads; worker code reads users_ without a lock,
// which holds only while seats change on the worker.
void ThreadsafeTable::setChair(int chairId, std::int32_t userIndex) {
  std::unique_lock lk(seatLock_);
  users_[static_cast<std::size_t>(chairId)] = userIndex;
}

// Takes no lock itself: call it with seatLock_ held or on the worker. Do not ask for index -1, as
// that is the empty mark and would match the first free chair.
int ThreadsafeTable::chairOfLocked(std::int32_t userIndex) const {
  for (std::size_t i = 0; i < users_.size(); ++i) {
    if (users_[i] == userIndex) return static_cast<int>(i);
  }
  return -1;
}

// The pointer leads into watchUsers_ and dies with the next add or erase, so use it at once and do
// not keep it across a send or a removal. Takes no lock, like chairOfLocked.
const WatchUser* ThreadsafeTable::findWatcher(std::int32_t userIndex) const {
  for (const auto& w : watchUsers_) {
    if (w.UserIndex == userIndex) return &w;
  }
  return nullptr;
}

// Returns a copy with one entry per chair, empty ones included as -1. Loops that unseat users
// while they run need such a copy.
std::vector<std::int32_t> ThreadsafeTable::usersSnapshot() {
  std::shared_lock lk(seatLock_);
  return users_;
}

// The copy lets a caller send to watchers without holding the lock, and keeps the loop valid if a
// send ends in a watcher being removed.
std::vector<WatchUser> ThreadsafeTable::watchersSnapshot() {
  std::shared_lock lk(seatLock_);
  return watchUsers_;
}

// ---- Questions ----

int ThreadsafeTable::getEmptyChair() {
  std::shared_lock lk(seatLock_);
  const int n = static_cast<int>(users_.size());
  // Leaves before the random draw below, which needs at least one chair to choose from.
  if (n == 0) return -1;
  // A dual table seats its two players at chairs 0 and 2, in that order; chairs 1 and 3 are never
  // offered.
  if (dual_) {
    if (users_[0] == -1) return 0;
    if (n > 2 && users_[2] == -1) return 2;
    return -1;
  }
  // Starts at a random chair and walks round once, so each chair is tried exactly once. With 4
  // chairs and a start of 3 the order is 3, 0, 1, 2.
  const int start = static_cast<int>(utils::RandIntn(n));
  for (int i = 0; i < n; ++i) {
    const int c = (start + i) % n;
    if (users_[static_cast<std::size_t>(c)] == -1) return c;
  }
  return -1;
}

bool ThreadsafeTable::isChairEmpty(int chairId) {
  std::shared_lock lk(seatLock_);
  // A chair that does not exist is reported as not empty, so a caller needs no range check of its
  // own before asking.
  if (chairId < 0 || chairId >= static_cast<int>(users_.size())) return false;
  if (dual_ && chairId != 0 && chairId != 2) {
    log::Debug("ThreadsafeTable.isChairEmpty isdual and %d", chairId);
    return false;
  }
  return users_[static_cast<std::size_t>(chairId)] == -1;
}

bool ThreadsafeTable::isFull() {
  std::shared_lock lk(seatLock_);
  // The size test guards the read of chair 2. Chairs 1 and 3 play no part, so a dual table is full
  // with two players.
  if (dual_) return users_.size() > 2 && users_[0] != -1 && users_[2] != -1;
  for (auto u : users_) {
    if (u == -1) return false;
  }
  // Reached when no chair is free, which includes a table without chairs.
  return true;
}

// Returns the time passed since startTime_, not the start itself: with startTime_ 1000 and a clock
// at 1090 the answer is 90. Outside a running match it is 0.
std::int64_t ThreadsafeTable::getStartTime() {
  std::shared_lock lk(seatLock_);
  if (tableStatus_ != TableStatus_Playing) return 0;
  return unixNow() - startTime_;
}

// Tells whether a player or watcher at this table already has the given address. Single-chair
// games, dual tables, an empty address and the local loopback address are exempt and get false.
bool ThreadsafeTable::checkSameIp(const std::string& userIp) {
  if (gameChairCount_ <= 1 || userIp.empty() || userIp == "127.0.0.1" || dual_) return false;
  // Indexes are collected under the lock and the gate is asked after it is released, so the lock
  // is not held across lookups in another component.
  std::vector<std::int32_t> who;
  {
    std::shared_lock lk(seatLock_);
    for (auto u : users_) {
      if (u != -1) who.push_back(u);
    }
    for (const auto& w : watchUsers_) who.push_back(w.UserIndex);
  }
  for (auto u : who) {
    auto usr = gate_->GetUserInfo(u);
    if (usr && usr->GetUserIp() == userIp) return true;
  }
  return false;
}

// In a four-chair dual private room, chair 1 becomes chair 2, because dual tables use chairs 0 and
// 2. Any other chair, and any other table, passes through unchanged.
int ThreadsafeTable::adjustPrivateChairId(int chairId) {
  if (owner_ != 0 && chairCount_.load() == 4 && dual_ && chairId == 1) return 2;
  return chairId;
}

int ThreadsafeTable::getWatcherCount() {
  std::shared_lock lk(seatLock_);
  return static_cast<int>(watchUsers_.size());
}

std::vector<std::int32_t> ThreadsafeTable::getUsers() { return usersSnapshot(); }

int ThreadsafeTable::getTableStatus() {
  std::shared_lock lk(seatLock_);
  return tableStatus_;
}

// The locking form of chairOfLocked, for callers on other threads. Do not call it with seatLock_
// already held.
int ThreadsafeTable::getChairOf(std::int32_t userIndex) {
  std::shared_lock lk(seatLock_);
  return chairOfLocked(userIndex);
}

// For a private room this turns to 0 once the worker has stopped, see stopWorker.
std::int64_t ThreadsafeTable::getRoomNo() {
  std::shared_lock lk(seatLock_);
  return roomNo_;
}

void ThreadsafeTable::setRoomNo(std::int64_t roomNo) {
  std::unique_lock lk(seatLock_);
  roomNo_ = roomNo;
}

std::string ThreadsafeTable::getPrivateData() {
  std::shared_lock lk(seatLock_);
  return privateData_;
}

void ThreadsafeTable::setPrivateData(std::string data) {
  std::unique_lock lk(seatLock_);
  privateData_ = std::move(data);
}

std::int64_t ThreadsafeTable::getMultiSetStatus() {
  std::shared_lock lk(seatLock_);
  return multiSetStatus_;
}

// Reads the room number and both statuses under one lock, so they belong to the same moment.
// Separate getter calls could straddle a change.
TableSnapshot ThreadsafeTable::snapshot() {
  std::shared_lock lk(seatLock_);
  return {tableId_, owner_, roomNo_, tableStatus_ == TableStatus_Playing, multiSetStatus_ == MultiSetStatus_Playing};
}

// ---- Watchers ----

void ThreadsafeTable::addWatchUser(std::int32_t userIndex, int chair, std::int64_t userId) {
  assertOnWorker("ThreadsafeTable.addWatchUser");
  // A chair out of range is corrected to 0, not refused: a watcher always needs some chair to look
  // from.
  if (chair < 0 || chair >= chairCount_.load()) {
    log::Debug("addWatchUser %d,%d", userIndex, chair);
    chair = 0;
  }
  // A second request leaves the existing entry as it is, with the chair first chosen. This keeps
  // one entry per user index, on which findWatcher and removeWatchUser rely.
  if (findWatcher(userIndex) != nullptr) {
    log::Debug("ThreadsafeTable.addWatchUser userIndex %d already exist", userIndex);
    return;
  }
  // The exclusive lock covers just the change. The search above needs none, being on the worker.
  std::unique_lock lk(seatLock_);
  watchUsers_.push_back(WatchUser{userIndex, chair, userId});
}

void ThreadsafeTable::removeWatchUser(std::int32_t userIndex, std::int64_t userId) {
  assertOnWorker("ThreadsafeTable.removeWatchUser");
  if (findWatcher(userIndex) == nullptr) {
    log::Debug("ThreadsafeTable.removeWatchUser userIndex %d not exist", userIndex);
    return;
  }
  // A userId of 0 means a silent removal. AddUser_safe uses that when a watcher takes a chair,
  // since he is not leaving the table.
  if (userId > 0) {
    sendUserExit(userId, 0, userIndex, false);
    broadcastUserExit(userId, 0, false);
  }
  {
    std::unique_lock lk(seatLock_);
    for (auto it = watchUsers_.begin(); it != watchUsers_.end(); ++it) {
      if (it->UserIndex == userIndex) {
        watchUsers_.erase(it);
        break;
      }
    }
  }
  // The last watcher may have been all that kept the table, so it is checked after the erase.
  // Single-chair games skip this check.
  if (gameChairCount_ > 1) checkEmpty(false);
}

void ThreadsafeTable::removeAllWatchUsers() {
  assertOnWorker("ThreadsafeTable.removeAllWatchUsers");
  // The list is swapped out in one step, so the table has no watchers from here on, while their
  // status changes follow as background tasks. No exit notice is sent.
  std::vector<WatchUser> all;
  {
    std::unique_lock lk(seatLock_);
    all.swap(watchUsers_);
  }
  auto h = host();
  if (!h) return;
  for (const auto& w : all) {
    // The task copies the index, because the local list is gone by the time it runs, and holds the
    // host alive through h.
    task([h, ui = w.UserIndex] { h->setUserStatus(ui, static_cast<int>(user::UserStatus_Free)); });
  }
}

// ---- Sending ----

bool ThreadsafeTable::sendData(std::int32_t userIndex, const std::string& msg, const std::string& data) {
  // The logic may have no scene to show yet. That counts as success, so callers do not take it for
  // a failed send.
  if (msg == "Table_GameScene" && data.empty()) {
    log::Debug("ThreadsafeTable sendData 空场景不发");
    return true;
  }
  return gate_->SendMessage(userIndex, msg, data);
}

void ThreadsafeTable::broadcastData(const std::string& msg, const std::string& data) {
  // Recipients are collected first and served after the lock is released. A send to a lost client
  // can come back as a removal, which takes the same lock exclusively and would block for ever
  // under a shared hold.
  std::vector<std::int32_t> to;
  {
    std::shared_lock lk(seatLock_);
    for (auto u : users_) {
      if (u != -1) to.push_back(u);
    }
    for (const auto& w : watchUsers_) to.push_back(w.UserIndex);
  }
  for (auto u : to) sendData(u, msg, data);
}

void ThreadsafeTable::sendChairScene(std::int32_t userIndex, int chairId, bool isPlayer) {
  // The logic may supply a finished frame, which goes out unchanged. An empty frame means it has
  // none, and the scene text is sent instead through sendData, which drops an empty scene.
  std::string frame = tableSink_->OnGetChairSceneFrame(chairId, isPlayer);
  if (frame.empty()) {
    sendData(userIndex, "Table_GameScene", tableSink_->OnGetChairScene(chairId, isPlayer));
    return;
  }
  gate_->SendFrame(userIndex, "Table_GameScene", std::move(frame));
}

void ThreadsafeTable::sendUserEnter(const UserPtr& usr, std::int32_t toUser) {
  if (!usr) {
    log::Debug("ThreadsafeTable.sendUserEnter usr == nil");
    return;
  }
  gate_->SendMessage(toUser, "Table_UserEnter", enterText(usr));
}

void ThreadsafeTable::sendUserExit(std::int64_t userId, int chairId, std::int32_t toUser, bool toWatch) {
  gate_->SendMessage(toUser, "Table_UserExit", exitText(userId, chairId, toWatch));
}

// Tells seated players of an exit; watchers are not addressed here. Unlike sendUserExit it sends
// from background tasks, so a failing send cannot re-enter the removal under way on this call
// stack.
void ThreadsafeTable::broadcastUserExit(std::int64_t userId, int chairId, bool toWatch) {
  const std::string text = exitText(userId, chairId, toWatch);
  // The gate is copied into a local so that each task holds the gate itself and not a pointer to
  // this table.
  auto g = gate_;
  for (auto u : users_) {
    if (u == -1) continue;
    task([g, u, text] { g->SendMessage(u, "Table_UserExit", text); });
  }
}

// Serves the watchers of one chair first and then its player. False means that no player was found
// there, although watchers may already have had their scene.
bool ThreadsafeTable::sendGameScene(int chairId) {
  assertOnWorker("ThreadsafeTable.sendGameScene");
  for (const auto& w : watchersSnapshot()) {
    if (w.ChairId != chairId) continue;
    // A watcher never sees a player's view (he is asked with isPlayer false).
    if (owner_ != 0 && w.UserId == owner_ && tableSink_privateRoom_ != nullptr) {
      // The room's owner, when watching, gets the private-room scene in place of the ordinary
      // watcher's view.
      sendData(w.UserIndex, "Table_GameScene", tableSink_privateRoom_->OnGetPrivateRoomScene(chairId));
    } else {
      sendChairScene(w.UserIndex, chairId, false);
    }
  }
  // Checked after the watchers, whose chairs are compared by value and need no valid index into
  // users_.
  if (chairId < 0 || chairId >= static_cast<int>(users_.size())) return false;
  const std::int32_t ui = users_[static_cast<std::size_t>(chairId)];
  auto usr = GetUserByChair(chairId);
  if (!usr) return false;
  sendChairScene(ui, chairId, playingStatus(usr->GetUserStatus()));
  return true;
}

void ThreadsafeTable::sendGameSceneToUser(std::int32_t userIndex) {
  assertOnWorker("ThreadsafeTable.sendGameSceneToUser");
  auto [usr, isPlayer] = GetUser(userIndex);
  if (!usr) {
    log::Debug("ThreadsafeTable.sendGameSceneToUser user not exist %d", userIndex);
    return;
  }
  log::Debug("ThreadsafeTable.sendGameSceneToUser userId[%d],status[%d],owner[%d]", usr->GetUserId(),
             usr->GetUserStatus(), owner_);
  // The chair on the user's record is just a fallback. The table's own lists decide: the watcher's
  // entry, or the seat that holds his index.
  int chair = static_cast<int>(usr->GetUserChairId());
  if (!isPlayer) {
    if (const WatchUser* w = findWatcher(userIndex)) chair = w->ChairId;
  } else {
    chair = chairOfLocked(userIndex);
  }
  std::string scene;
  if (!isPlayer && owner_ != 0 && usr->GetUserId() == owner_ && tableSink_privateRoom_ != nullptr) {
    scene = tableSink_privateRoom_->OnGetPrivateRoomScene(chair);
  } else {
    // Here isPlayer comes from the seat and not from his status, so a player who merely sits is
    // shown the player's view. broadcastScene and sendGameScene go by playingStatus instead.
    scene = tableSink_->OnGetChairScene(chair, isPlayer);
  }
  sendData(userIndex, "Table_GameScene", scene);
}

void ThreadsafeTable::broadcastScene() {
  assertOnWorker("ThreadsafeTable.broadcastScene");
  const auto sendTo = [this](int c) {
    // The chair is read at the moment of sending, since an earlier send in this broadcast may have
    // emptied it.
    const std::int32_t ui = users_[static_cast<std::size_t>(c)];
    if (ui == -1) return;
    auto usr = GetPlayer(ui);
    if (!usr) return;
    const auto status = usr->GetUserStatus();
    // Statuses up to Free do not belong to someone at a table, so such a record gets no scene.
    if (status <= user::UserStatus_Free) return;
    sendChairScene(ui, c, playingStatus(status));
  };
  // The player who acted hears first, so that his answer does not wait
  // behind the other chairs' scenes; each connection still gets one scene.
  const int first = actor_ >= 0 ? chairOfLocked(actor_) : -1;
  if (first >= 0) sendTo(first);
  for (int c = 0; c < static_cast<int>(users_.size()); ++c) {
    if (c != first) sendTo(c);
  }
  // Watchers come last, each with the view of the chair he chose.
  for (const auto& w : watchersSnapshot()) {
    if (owner_ != 0 && w.UserId == owner_ && tableSink_privateRoom_ != nullptr) {
      sendData(w.UserIndex, "Table_GameScene", tableSink_privateRoom_->OnGetPrivateRoomScene(w.ChairId));
    } else {
      sendChairScene(w.UserIndex, w.ChairId, false);
    }
  }
}

// ---- Handlers ----

bool ThreadsafeTable::privateRoomSit(std::int64_t userId, int chairId, bool replay, std::int64_t roomNo) {
  // Unlike an open table, a private room does not accept -1 for "any chair": the sitter must name
  // one, as the service records exactly that chair.
  if (chairId < 0 || chairId >= chairCount_.load()) {
    log::Release("ThreadsafeTable.AddUser invalid chairId %d for privateRoom", chairId);
    return false;
  }
  // The local checks come first, so the service never seats someone the
  // table then refuses.
  if (users_[static_cast<std::size_t>(chairId)] != -1) {
    log::Debug("ThreadsafeTable.AddUser chair[%d] taken[%d]", chairId, users_[static_cast<std::size_t>(chairId)]);
    return false;
  }
  // A returning player's chair is his already: the service is not asked again.
  if (!replay && micros::privateroom::proto::UserSit(roomNo, userId, chairId) != 1) {
    log::Release("ThreadsafeTable.AddUser PrivateRoomUserSit failed roomNo:%d,userId:%d,chairId:%d", roomNo, userId,
                 chairId);
    return false;
  }
  return true;
}

void ThreadsafeTable::announceEnter(const UserPtr& usr, std::int32_t userIndex, int chairId, bool replay,
                                    bool toWatch) {
  // The newcomer first gets his own record and then one for each player already seated.
  sendUserEnter(usr, userIndex);
  const std::string mine = enterText(usr);
  auto g = gate_;
  for (int c = 0; c < static_cast<int>(users_.size()); ++c) {
    const std::int32_t other = users_[static_cast<std::size_t>(c)];
    // When he sits, his chair already holds him, so it is skipped or he would hear of himself
    // twice. A watcher shares the number of a chair that someone else may occupy, so nothing is
    // skipped for him.
    if (other == -1 || (!toWatch && c == chairId)) continue;
    auto otherUser = GetPlayer(other);
    if (!otherUser) {
      log::Debug("ThreadsafeTable.AddUser otherUser == nil %d:%d", c, other);
      continue;
    }
    sendUserEnter(otherUser, userIndex);
    // The others hear of him from background tasks. On a return they are told nothing, as he never
    // left their view.
    if (!replay) task([g, other, mine] { g->SendMessage(other, "Table_UserEnter", mine); });
  }
  if (!replay) {
    // A new watcher is not in this list yet, because AddUser_safe adds him after this call. Adding
    // him earlier would send him his own record a second time.
    for (const auto& w : watchersSnapshot()) gate_->SendMessage(w.UserIndex, "Table_UserEnter", mine);
  }
}

void ThreadsafeTable::loadPrivateRoomScore(user::UserInfo& usr, std::int64_t userId, std::int64_t roomNo) {
  // Copies score, base score and set count from the room service onto the user's record. If the
  // service has no answer, the record keeps its values and the entry goes on.
  if (auto info = micros::privateroom::proto::GetUserRoomInfo(userId, roomNo)) {
    log::Debug("ThreadsafeTable.AddUser 私人场玩家信息 %v",
               gofmt::Sprintf("{%d %s %d %d %d %s %d %d}", info->UserId, info->NickName, info->ChairId, info->Score,
                              info->FaceId, info->FaceUrl, info->BaseScore, info->SetCount));
    usr.SetScore(info->Score);
    usr.SetBaseScore(info->BaseScore);
    usr.SetSetCount(info->SetCount);
  } else {
    log::Release("ThreadsafeTable.AddUser 获取私人场信息失败");
  }
}

bool ThreadsafeTable::AddUser_safe(std::int32_t userIndex, int chairId, bool replay, bool toWatch) {
  assertOnWorker("ThreadsafeTable.AddUser_safe");
  // An index already seated here is refused, even if it asks to watch. A player who turns to
  // watching goes through RemoveUser_safe with toWatch instead.
  if (int mine = chairOfLocked(userIndex); mine >= 0) {
    log::Debug("ThreadsafeTable.AddUser already in table %d chair[%d] prefered ChairId[%d]", userIndex, mine,
               chairId);
    return false;
  }
  auto usr = gate_->GetUserInfo(userIndex);
  if (!usr) {
    log::Debug("ThreadsafeTable.AddUser invalid userIndex %d", userIndex);
    return false;
  }
  const std::int64_t userId = usr->GetUserId();
  const int chairs = chairCount_.load();
  // Read once, so that the seat request, the score lookup and the notice to the client all name
  // the same room.
  const std::int64_t roomNo = getRoomNo();
  if (owner_ != 0 && !toWatch && !privateRoomSit(userId, chairId, replay, roomNo)) return false;
  log::Debug("ThreadsafeTable.AddUser [%d,%d],[%d.%d] %s", userIndex, userId, tableId_, chairId,
             toWatch ? "Watching" : "");
  // -1 asks for any chair: a watcher gets chair 0, a player a free one from getEmptyChair. A
  // private-room player cannot arrive here with -1, since privateRoomSit has refused it.
  if (chairId == -1) {
    if (toWatch) {
      chairId = 0;
    } else {
      chairId = getEmptyChair();
      if (chairId == -1) {
        log::Debug("ThreadsafeTable.AddUser no empty chair %d", tableId_);
        return false;
      }
    }
  }
  if (chairId < 0 || chairId >= chairs) {
    log::Debug("ThreadsafeTable.AddUser invalid chairId %d", chairId);
    return false;
  }
  if (!toWatch) {
    const std::int32_t taken = users_[static_cast<std::size_t>(chairId)];
    if (taken != -1) {
      log::Debug("ThreadsafeTable.AddUser chair[%d] taken[%d]", chairId, taken);
      return false;
    }
    // The seat is taken before the watcher entry goes. In the other order, removeWatchUser's empty
    // check could find a table without anyone and have it removed under the man sitting down.
    setChair(chairId, userIndex);
    if (findWatcher(userIndex) != nullptr) removeWatchUser(userIndex, 0);
  }
  // Set before announceEnter, which builds the text sent to the clients from this record.
  usr->SetTableChairId(tableId_, chairId);
  if (auto h = host()) {
    // A player who returns to a running match resumes as Play; before or after a match he is
    // merely seated. Watching outranks both.
    std::int64_t status = user::UserStatus_Sit;
    if (toWatch) {
      status = user::UserStatus_Watch;
    } else if (replay && tableStatus_ == TableStatus_Playing) {
      status = user::UserStatus_Play;
    }
    h->setUserStatus(userIndex, static_cast<int>(status));
  }
  announceEnter(usr, userIndex, chairId, replay, toWatch);
  if (toWatch) addWatchUser(userIndex, chairId, userId);
  if (owner_ != 0) {
    loadPrivateRoomScore(*usr, userId, roomNo);
    gate_->SendMessage(userIndex, "Frame_PrivateRoom_No", std::to_string(roomNo));
  }
  if (replay) {
    // The logic hears of him after the seat, the status and the notices are in place. A new
    // watcher is reported through OnUserEnterTable just like a new player.
    tableSink_->OnUserReplay(chairId);
  } else {
    tableSink_->OnUserEnterTable(userIndex, chairId);
  }
  // The status is read after the logic's call, and the scene goes last, when the logic already
  // counts him in.
  if (tableStatus_ == TableStatus_Playing) sendGameSceneToUser(userIndex);
  return true;
}

void ThreadsafeTable::RemoveUser_safe(std::int32_t userIndex, bool toWatch, bool changeChair) {
  assertOnWorker("ThreadsafeTable.RemoveUser_safe");
  log::Debug("ThreadsafeTable.RemoveUser_safe[%d] %d toWatch = %v changeChair = %v", tableId_, userIndex, toWatch,
             changeChair);
  // A send to a user whose client is gone reports his exit at once, and that
  // removal may come back here for the same user: the outer one finishes.
  if (removing_.count(userIndex) > 0) {
    log::Debug("ThreadsafeTable.RemoveUser_safe[%d] %d already leaving", tableId_, userIndex);
    return;
  }
  auto [usr, isPlayer] = GetUser(userIndex);
  if (!usr) {
    log::Debug("ThreadsafeTable.RemoveUser invalid userIndex %d", userIndex);
    return;
  }
  removing_.insert(userIndex);
  // The destructor takes the mark away on every return below. A mark left behind would make later
  // removals of this index stop at the check above.
  struct Done {
    std::set<std::int32_t>& set;
    std::int32_t index;
    ~Done() { set.erase(index); }
  } done{removing_, userIndex};
  int chair = -1;
  if (isPlayer) {
    chair = chairOfLocked(userIndex);
  } else if (const WatchUser* w = findWatcher(userIndex)) {
    chair = w->ChairId;
  }
  if (chair < 0 || chair >= chairCount_.load()) {
    log::Debug("ThreadsafeTable.RemoveUser invalid chairId %d", chair);
    return;
  }
  const std::int64_t userId = usr->GetUserId();
  if (auto h = host()) {
    h->setUserStatus(userIndex, static_cast<int>(toWatch ? user::UserStatus_Watch : user::UserStatus_Free));
  }
  // He is listed as a watcher before his chair is emptied. The check at the end then finds someone
  // at the table and keeps it.
  if (toWatch) addWatchUser(userIndex, chair, userId);
  sendUserExit(userId, chair, userIndex, toWatch);
  // The logic is told while the chair still holds him, so it can look him up there; the seat is
  // cleared just after.
  tableSink_->OnUserExitTable(userIndex, chair);
  if (isPlayer) {
    setChair(chair, -1);
  } else {
    // The id is passed here, so this removal also sends exit notices and checks for an empty
    // table.
    removeWatchUser(userIndex, userId);
  }
  for (int c = 0; c < static_cast<int>(users_.size()); ++c) {
    const std::int32_t other = users_[static_cast<std::size_t>(c)];
    if (other == -1 || c == chair) continue;
    sendUserExit(userId, chair, other, toWatch);
  }
  for (const auto& w : watchersSnapshot()) {
    // If he now watches, he is in this list himself, and he has had his notice above.
    if (w.UserIndex != userIndex) sendUserExit(userId, chair, w.UserIndex, toWatch);
  }
  // A departed watcher changes nothing for the room service, and removeWatchUser has done the
  // empty check.
  if (!isPlayer) return;
  if (owner_ != 0) {
    const std::int64_t roomNo = getRoomNo();
    const std::int64_t status = micros::privateroom::proto::GetRoomStatus(roomNo);
    if (status == PrivateRoomStatus_Ended) checkEmpty(true);
    // The service is told of the leave except during a match or when he is just changing chairs;
    // in both cases his place in the room is kept.
    if (status != PrivateRoomStatus_Playing && !changeChair) micros::privateroom::proto::UserLeave(roomNo, userId);
    return;
  }
  if (checkEmpty(true)) return;
  // With the default clock in seconds, a table created at 1000 qualifies from 4600 on, one hour
  // later. dismiss just queues the work, so this removal finishes first.
  if (unixNow() - createTime_ >= 3600 && onlyRobot()) dismiss();
}

void ThreadsafeTable::userReplay_safe(std::int32_t oldUserIndex, std::int32_t newUserIndex) {
  assertOnWorker("ThreadsafeTable.userReplay_safe");
  auto usr = gate_->GetUserInfo(newUserIndex);
  if (!usr) {
    log::Debug("ThreadsafeTable.userReplay usr == nil %d", newUserIndex);
    return;
  }
  log::Debug("ThreadsafeTable.userReplay %d,%d", oldUserIndex, usr->GetUserId());
  const int chair = chairOfLocked(oldUserIndex);
  if (chair < 0) {
    log::Debug("ThreadsafeTable.userReplay offlineUser not exist tableId %d oldUserIndex %d", tableId_, oldUserIndex);
    return;
  }
  // AddUser_safe refuses a taken chair, so the old index must leave it first. From here to the end
  // of the call the chair belongs to nobody else, as seats change on this worker.
  setChair(chair, -1);
  if (AddUser_safe(newUserIndex, chair, true, false)) return;
  // He keeps his chair under the old index; his new record sits nowhere.
  if (users_[static_cast<std::size_t>(chair)] == -1) setChair(chair, oldUserIndex);
  if (usr->GetUserStatus() == user::UserStatus_Offline && usr->GetUserTableId() != tableId_) {
    if (auto h = host()) h->setUserStatus(newUserIndex, static_cast<int>(user::UserStatus_Free));
  }
}

bool ThreadsafeTable::onTableMessage_safe(std::int32_t userIndex, const std::string& msg, const std::string& data) {
  assertOnWorker("ThreadsafeTable.onTableMessage_safe");
  auto usr = gate_->GetUserInfo(userIndex);
  if (!usr) {
    log::Debug("ThreadsafeTable.onTableMessage user not found %d", userIndex);
    return false;
  }
  // Only a player holding a chair here reaches the logic.
  if (chairOfLocked(userIndex) < 0 || !usr->IsPlayer()) {
    log::Debug("ThreadsafeTable.onTableMessage not a player %d", userIndex);
    return false;
  }
  // The marker may stand anywhere in the chat data. This alone does not count; the logic must also
  // relay the chat.
  const bool interaction = msg == "CMD_TABLECHAT" && data.find("3/") != std::string::npos;
  // Cleared before the call, so that a relay seen afterwards belongs to this message and not to an
  // earlier one.
  chatRelayed_ = false;
  // While this is set, a broadcastScene made by the logic serves this player first.
  actor_ = userIndex;
  const bool handled = tableSink_->OnGameMessage(userIndex, msg, data);
  actor_ = -1;
  // The interaction counts once per user and match, and only for a chat the
  // logic accepted: one it relayed to the table.
  if (interaction && chatRelayed_ && chatTaskCounted_.insert(usr->GetUserId()).second) {
    task([userId = usr->GetUserId()] {
      micros::task::proto::DoTaskAction(userId, TaskAction_gameinteract, 1, micros::TaskScope{});
    });
  }
  return handled;
}

void ThreadsafeTable::UserWatch(std::int32_t userIndex) {
  assertOnWorker("ThreadsafeTable.UserWatch");
  // The logic's watch runs after its current call, never nested in it.
  Post([this, userIndex] { moveToWatch(userIndex); });
}

void ThreadsafeTable::moveToWatch(std::int32_t userIndex) {
  assertOnWorker("ThreadsafeTable.moveToWatch");
  auto usr = GetPlayer(userIndex);
  if (!usr) {
    log::Debug("ThreadsafeTable.UserWatch user %d not exist", userIndex);
    return;
  }
  const auto chair = usr->GetUserChairId();
  if (chair >= 0 && chair < chairCount_.load() && usr->GetUserStatus() != user::UserStatus_Play) {
    // A robot leaves the table for good, while any other user stays on as a watcher. A user in
    // play is left where he is.
    RemoveUser_safe(userIndex, !usr->IsRobot(), false);
  }
}

bool ThreadsafeTable::SetUserReadyStatus(std::int32_t userIndex, bool isReady) {
  assertOnWorker("ThreadsafeTable.SetUserReadyStatus");
  auto stop = utils::TimeCost(gofmt::Sprintf("ThreadsafeTable.SetUserReadyStatus %d", userIndex));
  auto usr = GetPlayer(userIndex);
  if (!usr) {
    log::Debug("ThreadsafeTable.SetUserReadyStatus failed user[%d] not exist", userIndex);
    return false;
  }
  const int chair = static_cast<int>(usr->GetUserChairId());
  if (chair < 0) {
    log::Debug("ThreadsafeTable.SetUserReadyStatus failed chairId = %d", chair);
    return false;
  }
  const auto status = usr->GetUserStatus();
  // Ready is reached only from Sit, and cancelled only from Ready. A repeated request, or one
  // during play, gets false and the logic does not hear of it.
  if (isReady && status != user::UserStatus_Sit) {
    log::Debug("ThreadsafeTable.SetUserReady %d user status[%d] not sit", userIndex, status);
    return false;
  }
  if (!isReady && status != user::UserStatus_Ready) {
    log::Debug("ThreadsafeTable.CancelUserReady %d user status[%d] not ready", userIndex, status);
    return false;
  }
  // The room service is asked just for getting ready in a private room; cancelling stays possible
  // after the room has ended.
  if (isReady && owner_ != 0 &&
      micros::privateroom::proto::GetRoomStatus(getRoomNo()) == PrivateRoomStatus_Ended) {
    log::Release("ThreadsafeTable.SetUserReadyStatus to ready failed privateroom ended");
    return false;
  }
  // The status changes before the logic is told, so a logic that checks who is ready finds this
  // player included.
  if (auto h = host()) {
    h->setUserStatus(userIndex, static_cast<int>(isReady ? user::UserStatus_Ready : user::UserStatus_Sit));
  }
  if (isReady) {
    tableSink_->OnUserReady(userIndex, chair);
  } else {
    tableSink_->OnUserCancelReady(userIndex, chair);
  }
  return true;
}

// Has the table removed when no player and no watcher is left, and returns true then. In a
// private-room game the departure of a watcher is not enough; a player must have left.
bool ThreadsafeTable::checkEmpty(bool playerLeft) {
  assertOnWorker("ThreadsafeTable.checkEmpty");
  if (auto* g = game(); g != nullptr && g->IsPrivateRoom() && !playerLeft) return false;
  {
    std::shared_lock lk(seatLock_);
    for (auto u : users_) {
      if (u != -1) return false;
    }
    if (!watchUsers_.empty()) return false;
  }
  auto h = host();
  // Removal runs as a background task and not inside this call, which is still on the worker of
  // the very table to be removed.
  if (h) task([h, id = tableId_] { h->removeTable(id); });
  return true;
}

bool ThreadsafeTable::onlyRobot() {
  assertOnWorker("ThreadsafeTable.onlyRobot");
  for (int c = 0; c < static_cast<int>(users_.size()); ++c) {
    auto usr = GetUserByChair(c);
    // Empty chairs are passed over, so a table without players also counts as robots only.
    if (usr && !usr->IsRobot()) return false;
  }
  return true;
}

void ThreadsafeTable::dismiss_safe() {
  assertOnWorker("ThreadsafeTable.dismiss_safe");
  EndGame();
  // Watchers go before the players, so that the removal of the last player finds the table empty
  // and has it taken away.
  removeAllWatchUsers();
  // Works on a copy, because each removal empties a chair in the live list.
  for (auto u : usersSnapshot()) {
    if (u != -1) RemoveUser_safe(u, false, false);
  }
}

void ThreadsafeTable::privateRoomDismissed_safe() {
  assertOnWorker("ThreadsafeTable.privateRoomDismissed_safe");
  if (tableSink_privateRoom_ != nullptr) tableSink_privateRoom_->OnPrivateRoomDismissed();
  // The notice goes out before dismiss_safe, while the players still hold their chairs and can be
  // reached as part of the table.
  SendGameData(-1, "Frame_PrivateRoom_Dismissed", "");
  if (gameChairCount_ > 1) dismiss_safe();
}

}  // namespace baloot::insecureframe::frame
