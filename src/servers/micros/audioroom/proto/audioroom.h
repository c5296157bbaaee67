// Client of the audio-room service "audioroom": the bets of a table's users.
//
// Thread-safety: any thread that may block (clients, tables, tasks pools).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace baloot::micros::audioroom::proto {

struct UserBet {
  std::int64_t UserId = 0;
  std::int64_t TotalBet = 0;
  std::int64_t TotalWin = 0;
  template <class V>
  void Fields(V& v) {
    v("UserId", UserId);
    v("TotalBet", TotalBet);
    v("TotalWin", TotalWin);
  }
};

struct Request_ReportUserBet {
  std::int64_t RoomId = 0;
  std::int64_t RoomNo = 0;
  std::int64_t GameId = 0;
  std::string RoomName;
  bool IsChipRoom = false;
  std::vector<UserBet> UserBets;
  template <class V>
  void Fields(V& v) {
    v("RoomId", RoomId);
    v("RoomNo", RoomNo);
    v("GameId", GameId);
    v("RoomName", RoomName);
    v("IsChipRoom", IsChipRoom);
    v("UserBets", UserBets);
  }
};

void ReportUserBet(std::int64_t roomId, std::int64_t roomNo, std::int64_t gameId, const std::string& roomName,
                   const std::vector<UserBet>& userBets, bool isChipRoom);

}  // namespace baloot::micros::audioroom::proto
