/*
 * Reports the bets of a table's users to the audio-room service in one call, copying the list into
 * the request; no response object is passed, so callers learn nothing of the outcome.
 */
#include "servers/micros/audioroom/proto/audioroom.h"

#include "servers/micros/servicecall.h"

namespace baloot::micros::audioroom::proto {

void ReportUserBet(std::int64_t roomId, std::int64_t roomNo, std::int64_t gameId, const std::string& roomName,
                   const std::vector<UserBet>& userBets, bool isChipRoom) {
  Request_ReportUserBet req;
  req.RoomId = roomId;
  req.RoomNo = roomNo;
  req.GameId = gameId;
  req.RoomName = roomName;
  req.IsChipRoom = isChipRoom;
  req.UserBets = userBets;
  CallService("audioroom", "ReportUserBet", req, OnFail{"audioroom.ReportUserBet failed to call: %v"});
}

}  // namespace baloot::micros::audioroom::proto
