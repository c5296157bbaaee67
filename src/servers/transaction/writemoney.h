// Money writes with the new balance: gold ("Game_Money_WriteMoney"), gold
// with the amount really applied ("Game_Money_WriteMoney_GetModifyAmount")
// and chips ("Game_Chip_Write").
//
// Thread-safety: any thread but the network threads; each call blocks until
// the database answers. Different callers may write at the same time.
#pragma once

#include <cstdint>
#include <string>

#include "servers/micros/common/rpc.h"

namespace baloot::transaction {

// The answer of a money write, also what the gate and a table give on (one
// shape from the database up to the table logic).
struct MoneyWriteResult {
  bool ok = false;  // a row came back, whatever its return code
  std::int64_t retCode = 0;
  std::int64_t balance = 0;
  // Without a row: NotSent when the batch provably never reached the
  // database (sending it again is safe), else its outcome is unknown.
  micros::common::Delivery delivery = micros::common::Delivery::NotSent;
};

struct ModifyAmountResult {
  std::int64_t balance = 0;
  std::int64_t modifyAmount = 0;
  // The write's row was read: without it the two zeros are no balance and
  // must not be stored as the user's gold.
  bool ok = false;
  std::int64_t retCode = 0;  // the procedure's own code; its meaning is the platform's
};

MoneyWriteResult WriteMoneySync(std::int64_t userID, std::int64_t gameID, std::int64_t amount, std::int64_t tax,
                                std::int64_t status, std::int64_t scoreType, const std::string& srcName,
                                const std::string& userIP);

MoneyWriteResult WriteChipSync(std::int64_t userID, std::int64_t gameID, std::int64_t amount, std::int64_t tax,
                               std::int64_t status, std::int64_t scoreType, const std::string& srcName,
                               const std::string& userIP);

// Two zeros and `ok` false when the write failed.
ModifyAmountResult WriteMoneySyncWithModifyAmount(std::int64_t userID, std::int64_t gameID, std::int64_t amount,
                                                  std::int64_t tax, std::int64_t status, std::int64_t scoreType,
                                                  const std::string& srcName, const std::string& userIP);

}  // namespace baloot::transaction
