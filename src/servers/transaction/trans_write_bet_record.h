// Bet records of a match ("Game_BetRecord_Write", "Game_ChipBetRecord_Write").
//
// Thread-safety: the two actions may be called from any thread and return at
// once; the record is written on a task of its own.
#pragma once

#include <cstdint>
#include <string>

#include "database/trans_base.h"

namespace baloot::transaction {

struct trans_write_bet_record_in {
  std::int64_t UserID = 0;
  std::int64_t GameID = 0;
  std::int64_t BetSecBefore = 0;
  std::int64_t BetAmount = 0;
  std::string BetDesc;
  std::int64_t WinAmount = 0;
  std::string ResultDesc;
  std::int64_t Tax = 0;
  double WinRate = 0;
  std::string TransType;
  std::string IpAddress;
  std::string RoomName;
  bool IsChip = false;
};

struct trans_write_bet_record : database::Trans_base {
  trans_write_bet_record_in IN;
  // Writes the record to the gold or the chip procedure; the answer is ignored.
  void DoAction();
};

// Writes a gold bet record on a task of its own.
void WriteBetRecordAction(std::int64_t userID, std::int64_t gameID, const std::string& userIP, std::int64_t betAmount,
                          std::int64_t winAmount, std::int64_t tax, double winRate, const std::string& betDesc,
                          const std::string& resultDesc, std::int64_t betSecBefore, const std::string& transType,
                          const std::string& roomName);

// Writes a chip bet record on a task of its own.
void WriteChipBetRecordAction(std::int64_t userID, std::int64_t gameID, const std::string& userIP,
                              std::int64_t betAmount, std::int64_t winAmount, std::int64_t tax, double winRate,
                              const std::string& betDesc, const std::string& resultDesc, std::int64_t betSecBefore,
                              const std::string& transType, const std::string& roomName);

}  // namespace baloot::transaction
