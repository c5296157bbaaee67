// Private rooms on the frame: the private-room service's requests (room
// creation, status changes, dismissal, forced entry, extra parameters) and
// the players' private-room commands (kick, dismissal request and answer).
#include <chrono>

#include "log/log.h"
#include "servers/insecureframe/frame/frame.h"
#include "servers/insecureframe/frame/table.h"
#include "servers/insecureframe/gate/gate.h"
#include "servers/insecureframe/message/basemsg.h"
#include "servers/insecureframe/message/frame_records.h"
#include "servers/micros/privateroom/proto/privateroom.h"
#include "servers/micros/userservices/proto/userservices.h"
#include "servers/user/const.h"

namespace baloot::insecureframe::frame {

namespace {

// Drops a connection-less client of a forced entry from the gate without
// closing it: no exit runs and no leave record is written for a user the
// private-room service is seating.
void silentRemove(std::int32_t userIndex) {
  if (auto g = gate::Instance()) g->removeUser(userIndex);
}

}  // namespace

// --- The private-room service's requests -----------------------------------

std::int64_t GameFrame::CreatePrivateRoom(std::int64_t creator, const std::string& ruleName, std::int64_t target,
                                          std::int64_t userCount, std::int64_t playTimeout) {
  auto table = createPrivateTable(creator, ruleName, target, userCount, playTimeout);
  if (!table) return 0;
  // The table is registered (without a room number) while the service is asked.
  auto [roomNo, errMsg] = micros::privateroom::proto::CreatePrivateRoomByGameServer(
      creator, gameSink_->GetGameID(), gameSink_->GetGameName(), gameSink_->GetServerAddr(), table->GetTableID());
  log::Release("GameFrame.createPrivateRoom %d roomNo:%d,errMsg:%s", creator, roomNo, log::Escape(errMsg));
  if (roomNo > 0) {
    table->setRoomNo(roomNo);
  } else {
    removeTable(table->GetTableID());
  }
  return roomNo;
}

TablePtr GameFrame::getPrivateTable(std::int64_t roomNo) {
  if (roomNo <= 0) return nullptr;
  std::shared_lock<std::shared_mutex> lk(lock_table);
  for (const auto& [id, t] : tables) {
    if (t->getRoomNo() != roomNo) continue;
    if (t->IsStopped()) {
      log::Release("GameFrame.getPrivateTable [%d] stopped", id);
      return nullptr;
    }
    return t;
  }
  return nullptr;
}

void GameFrame::OnRoomStatusChanged(std::int64_t roomNo, std::int64_t oldStatus, std::int64_t newStatus) {
  auto table = getPrivateTable(roomNo);
  if (!table) {
    log::Release("GameFrame.OnRoomStatusChanged failed roomNo[%d] not exist", roomNo);
    return;
  }
  if (!table->onPrivateRoomStatusChanged(static_cast<int>(oldStatus), static_cast<int>(newStatus))) {
    log::Release("GameFrame.OnRoomStatusChanged roomNo[%d] not handled", roomNo);
  }
}

void GameFrame::OnRoomDismissed(std::int64_t roomNo) {
  auto table = getPrivateTable(roomNo);
  if (!table) {
    log::Release("GameFrame.OnRoomDismissed failed roomNo[%d] not exist", roomNo);
    return;
  }
  if (!table->onPrivateRoomDismissed()) {
    log::Release("GameFrame.OnRoomDismissed roomNo[%d] not handled", roomNo);
  }
  const int tableId = table->GetTableID();
  if (gameSink_->GetChairCount() >= 2) {
    removeTable(tableId);
    return;
  }
  // A one-chair game keeps the dismissed table a while for its watchers; the
  // service has its answer at once. A stop ends the table itself.
  std::weak_ptr<GameFrame> weak = shared_from_this();
  later(settings_.dismissedRoomWait, [weak, tableId] {
    auto self = weak.lock();
    if (self && !self->stopped_.load()) self->removeTable(tableId);
  });
}

void GameFrame::ForceEnterUser(std::int64_t userId, std::int64_t roomNo, std::int64_t chairId) {
  auto table = getPrivateTable(roomNo);
  if (!table) {
    log::Release("GameFrame.ForceEnterUser failed roomNo[%d] not exist", roomNo);
    return;
  }
  const int tableId = table->GetTableID();
  const int chair = static_cast<int>(chairId);

  // A player held for his return keeps his chair: already there is done,
  // elsewhere is cleared before he is seated (one user index, one chair).
  UserPtr heldCopy;
  int heldTableId = -1;
  std::int32_t heldIndex = -1;
  {
    std::shared_lock<std::shared_mutex> lk(lock_user);
    auto it = offlineUsers.find(userId);
    if (it != offlineUsers.end()) {
      heldCopy = it->second.userInfo;
      heldTableId = it->second.tableId;
      heldIndex = it->second.userIndex;
    }
  }
  if (heldCopy && heldTableId == tableId && table->getChairOf(heldIndex) == chair) {
    log::Release("GameFrame.ForceEnterUser UserId[%d] RoomNo[%d] user already sit", userId, roomNo);
    return;
  }

  auto current = gate::GetUserByUserId(userId);
  if (!current) {
    forceEnterSeat(table, userId, roomNo, chair);
    return;
  }
  const std::int32_t idx = current->GetUserIndex();
  if (current->GetUserTableId() == tableId && table->getChairOf(idx) == chair) {
    log::Release("GameFrame.ForceEnterUser UserId[%d] RoomNo[%d] user already sit", userId, roomNo);
    return;
  }
  log::Release("GameFrame.ForceEnterUser UserId[%d] RoomNo[%d] [%d.%d] kicking exist user[%d.%d]", userId, roomNo,
               tableId, chairId, current->GetUserTableId(), current->GetUserChairId());
  gate::KickUser(idx);
  // His exit (which may hold his chair for him) runs on his client's own
  // loop. The service has its answer only once he sits, ready, with his
  // chair held: his next login then finds it.
  gate::WaitUserGone(idx, settings_.forcedEntryLeaveWait);
  if (stopped_.load()) {
    log::Release("GameFrame.ForceEnterUser UserId[%d] RoomNo[%d] frame stopping", userId, roomNo);
    return;
  }
  forceEnterSeat(table, userId, roomNo, chair);
}

void GameFrame::forceEnterSeat(const TablePtr& table, std::int64_t userId, std::int64_t roomNo, int chair) {
  if (table->IsStopped()) {
    log::Release("GameFrame.ForceEnterUser failed roomNo[%d] not exist", roomNo);
    return;
  }
  const int tableId = table->GetTableID();
  UserPtr heldCopy;
  {
    // A chair held elsewhere (perhaps by the exit of his closed client) goes.
    std::shared_lock<std::shared_mutex> lk(lock_user);
    auto it = offlineUsers.find(userId);
    heldCopy = it != offlineUsers.end() ? it->second.userInfo : nullptr;
  }
  if (heldCopy) {
    removeOfflineUser(userId, heldCopy);
    setOfflineStatus(userId, false);
  }

  auto usr = gate::LoginAUser(userId);
  if (!usr) {
    log::Release("GameFrame.ForceEnterUser LoginAUser failed UserId = %d roomNo = %d", userId, roomNo);
    return;
  }
  const std::int32_t userIndex = usr->GetUserIndex();
  if (usr->GetUserId() != userId || usr->GetUserStatus() == user::UserStatus_NotLogin) {
    // Not logged in: nothing is seated, and his client goes by its own index.
    log::Release("GameFrame.ForceEnterUser LoginAUser failed UserId = %d roomNo = %d", userId, roomNo);
    silentRemove(userIndex);
    return;
  }

  if (table->AddTableUser_sync(userIndex, chair, false, false) && usr->GetUserTableId() == tableId) {
    if (micros::userservices::proto::IsRobot(userId)) usr->SetRobot();
    if (!table->setUserReadyStatus_sync(userIndex, true)) {
      log::Release("GameFrame.ForceEnterUser UserId[%d] RoomNo[%d] ready not handled", userId, roomNo);
    }
    // The chair is his until he connects and logs in; the client lives on
    // only in the offline entry.
    if (!addOfflineUser(usr)) {
      // Without the offline entry nobody could ever take this chair back.
      log::Release("GameFrame.ForceEnterUser UserId[%d] RoomNo[%d] offline entry failed", userId, roomNo);
      if (!table->RemoveUser(userIndex, false, false)) {
        log::Release("GameFrame.ForceEnterUser leaving table %d not handled %d", tableId, userIndex);
      }
    }
  } else {
    log::Release("GameFrame.ForceEnterUser %d to %d failed", userId, roomNo);
  }
  silentRemove(userIndex);
}

std::string GameFrame::SetExtraParam(std::int64_t roomNo, std::int64_t, std::int64_t paramId, const std::string&) {
  if (!getPrivateTable(roomNo)) {
    log::Release("GameFrame.SetExtraParam(%d) failed roomNo[%d] not exist", paramId, roomNo);
  }
  return "";
}

// --- Players' commands ---------------------------------------------------------

void GameFrame::sendKickResult(std::int32_t userIndex, bool success, const std::string& errMsg) {
  message::KickUser k;
  k.Success = success;
  k.ErrMsg = errMsg;
  gate::SendMessage(userIndex, "Frame_PrivateRoom_KickUser", message::KickUserJson(k));
}

void GameFrame::sendBeKicked(std::int32_t userIndex, std::int64_t fromUserId) {
  message::KickUser k;
  k.UserId = fromUserId;
  gate::SendMessage(userIndex, "Frame_PrivateRoom_BeKicked", message::KickUserJson(k));
}

bool GameFrame::recvPrivateRoomKick(std::int32_t userIndex, const std::string& msg, const std::string& data) {
  if (!gameSink_->IsPrivateRoom()) {
    log::Debug("recvPrivateRoomKick not in privateroom");
    return false;
  }
  auto usr = gate::GetUserInfo(userIndex);
  if (!usr) {
    log::Debug("recvPrivateRoomKick user not exist,%d,%s", userIndex, log::Escape(msg));
    return false;
  }
  auto table = getTable(usr->GetUserTableId());
  if (!table) {
    log::Debug("recvPrivateRoomKick user not in table,%d:%d,%s", userIndex, usr->GetUserId(), log::Escape(msg));
    sendKickResult(userIndex, false, "not in table");
    return false;
  }
  message::KickUser req;
  if (!message::DecodeRecord(data, req)) {
    log::Debug("GameFrame.recvPrivateRoomKick Unmarshal failed %s", log::Escape(data));
    sendKickResult(userIndex, false, "invalid argument");
    return false;
  }
  auto target = req.ToUserId > 0 ? gate::GetUserByUserId(req.ToUserId) : nullptr;
  if (!target) {
    log::Release("GameFrame.recvPrivateRoomKick toUserId[%d] not exist", req.ToUserId);
    return false;
  }
  const std::int64_t userId = usr->GetUserId();
  if (!micros::userservices::proto::CanKickPrivateRoomUser(userId, req.ToUserId)) {
    log::Debug("GameFrame.recvPrivateRoomKick [%d]no right to kick[%d]", userId, req.ToUserId);
    sendKickResult(userIndex, false, "no right");
    return false;
  }
  const std::int32_t targetIndex = target->GetUserIndex();
  if (!table->kickUser(targetIndex)) {
    sendKickResult(userIndex, false, "failed");
    return false;
  }
  sendKickResult(userIndex, true, "");
  sendBeKicked(targetIndex, userId);
  return true;
}

bool GameFrame::recvPrivateRoomRequestDismiss(std::int32_t userIndex, const std::string& msg,
                                              const std::string& data) {
  if (!gameSink_->IsPrivateRoom()) return false;
  auto usr = gate::GetUserInfo(userIndex);
  if (!usr) {
    log::Debug("recvPrivateRoomRequestDismiss user not exist,%d,%s", userIndex, log::Escape(msg));
    return false;
  }
  if (auto table = getTable(usr->GetUserTableId())) return table->onPrivateRoomRequestDismiss(usr, msg, data);
  log::Debug("recvPrivateRoomRequestDismiss user not in table,%d:%d,%s", userIndex, usr->GetUserId(),
             log::Escape(msg));
  return false;
}

bool GameFrame::recvPrivateRoomDismissResp(std::int32_t userIndex, const std::string& msg, const std::string& data) {
  if (!gameSink_->IsPrivateRoom()) return false;
  auto usr = gate::GetUserInfo(userIndex);
  if (!usr) {
    log::Debug("recvPrivateRoomDismissResp user not exist,%d,%s", userIndex, log::Escape(msg));
    return false;
  }
  if (auto table = getTable(usr->GetUserTableId())) return table->onPrivateRoomDismissResp(usr, msg, data);
  log::Debug("recvPrivateRoomDismissResp user not in table,%d:%d,%s", userIndex, usr->GetUserId(),
             log::Escape(msg));
  return false;
}

}  // namespace baloot::insecureframe::frame
