// The private-room side of the frame as this server offers it: the
// private-room RPC service is started on a private-room server (so the
// platform finds it and hears its online count), but private tables,
// forced entries and dismissal votes are not made here; every request and
// client command for them is refused with a line.
#include "log/log.h"
#include "servers/insecureframe/frame/frame.h"

namespace baloot::insecureframe::frame {

std::int64_t GameFrame::CreatePrivateRoom(std::int64_t creator, const std::string& ruleName, std::int64_t,
                                          std::int64_t, std::int64_t) {
  log::Release("GameFrame.CreatePrivateRoom refused: no private tables on this server, creator %d rule %s", creator,
               log::Escape(ruleName));
  return 0;
}

void GameFrame::ForceEnterUser(std::int64_t userId, std::int64_t roomNo, std::int64_t chairId) {
  log::Release("GameFrame.ForceEnterUser refused: no private tables on this server, %d %d %d", userId, roomNo,
               chairId);
}

void GameFrame::OnRoomDismissed(std::int64_t roomNo) {
  log::Release("GameFrame.OnRoomDismissed no private table for room %d", roomNo);
}

void GameFrame::OnRoomStatusChanged(std::int64_t roomNo, std::int64_t oldStatus, std::int64_t newStatus) {
  log::Release("GameFrame.OnRoomStatusChanged no private table for room %d (%d -> %d)", roomNo, oldStatus,
               newStatus);
}

std::string GameFrame::SetExtraParam(std::int64_t roomNo, std::int64_t userId, std::int64_t paramId,
                                     const std::string&) {
  log::Release("GameFrame.SetExtraParam no private table for room %d, user %d, param %d", roomNo, userId, paramId);
  return "";
}

bool GameFrame::recvPrivateRoomCommand(std::int32_t userIndex, const std::string& msg) {
  log::Debug("GameFrame.%s refused: no private tables on this server, user %d", msg, userIndex);
  return false;
}

}  // namespace baloot::insecureframe::frame
