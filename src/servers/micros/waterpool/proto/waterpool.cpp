/*
 * Turns plain function arguments into request structs and sends them to one named service through
 * CallService. Functions with a result read the reply only after the call succeeded and otherwise
 * return zeros, while the two that change a value send the request and report nothing back. No
 * state is kept between calls.
 */
#include "servers/micros/waterpool/proto/waterpool.h"

#include "servers/micros/servicecall.h"

namespace baloot::micros::waterpool::proto {

namespace {
const char* const kService = "waterpool";
}  // namespace

std::int64_t GetInventoryType(std::int64_t gameId, const std::string& roomName) {
  Inventory_req req;
  req.GameID = gameId;
  req.RoomName = roomName;
  Inventory_resp resp;
  // The false result is tested before resp is used, so the 0 below stands for a failed call as
  // well as for a reply of 0.
  if (!CallService(kService, "GetInventoryType", req, &resp,
                   OnFail{"inventory.GetInventoryType failed to call: %v"})) {
    return 0;
  }
  return resp.InventoryType;
}

void ReduceInventoryValue(std::int64_t gameId, const std::string& roomName, std::int64_t reduceValue,
                          std::int64_t roomType) {
  Inventory_req req;
  req.GameID = gameId;
  req.RoomName = roomName;
  req.ReduceValue = reduceValue;
  req.RoomType = roomType;
  // Without a reply argument the outcome stays here: the caller goes on in the same way whether or
  // not the reduction was made.
  CallService(kService, "ReduceInventoryValue", req, OnFail{"inventory.ReduceInventoryValue failed to call: %v"});
}

std::pair<std::int64_t, std::int64_t> GetUserPoolType(std::int64_t userId, std::int64_t gameId, std::int64_t gameType,
                                                      std::int64_t baseScore, std::int64_t gold, bool isMatch,
                                                      const std::vector<std::int64_t>& param) {
  IndividualWaterPool_req req;
  req.UserId = userId;
  req.GameId = gameId;
  req.GameType = gameType;
  req.BaseScore = baseScore;
  req.Gold = gold;
  req.IsMatch = isMatch;
  // The request has room for one number: {5, 9} sends 5 and an empty list sends 0. The empty test
  // must come first, since front() on an empty vector is undefined.
  req.Param = param.empty() ? 0 : param.front();
  IndividualWaterPool_resp resp;
  if (!CallService(kService, "GetUserPoolType", req, &resp,
                   OnFail{"individualWaterPool.GetUserPoolType failed to call: %v"})) {
    return {0, 0};
  }
  return {resp.PoolType, resp.PoolProb};
}

void UpdataUserWaterPool(std::int64_t userId, std::int64_t amount, const std::string& genType, std::int64_t roomType,
                         std::int64_t roomID) {
  IndividualWaterPool_req req;
  req.UserId = userId;
  req.Amount = amount;
  req.GenType = genType;
  req.RoomType = roomType;
  req.RoomID = roomID;
  CallService(kService, "UpdataUserWaterPool", req,
              OnFail{"individualWaterPool.UpdataUserWaterPool failed to call: %v"});
}

std::int64_t GetUserWaterPool(std::int64_t userId) {
  IndividualWaterPool_req req;
  req.UserId = userId;
  IndividualWaterPool_resp resp;
  if (!CallService(kService, "GetUserWaterPool", req, &resp,
                   OnFail{"individualWaterPool.GetUserWaterPool failed to call: %v"})) {
    return 0;
  }
  return resp.PoolValue;
}

}  // namespace baloot::micros::waterpool::proto
