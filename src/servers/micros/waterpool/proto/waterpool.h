// Client of the water-pool service "waterpool": room inventories and the
// players' individual water pools behind card control.
//
// Thread-safety: any thread that may block; table workers call it while
// dealing and settling, which blocks that worker until the service answers.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace baloot::micros::waterpool::proto {

// Shared by two calls. GetInventoryType sets just GameID and RoomName, and ReduceInventoryValue
// adds ReduceValue and RoomType; the other members go out at their defaults.
struct Inventory_req {
  std::int64_t GameID = 0;
  std::string RoomName;
  std::int64_t RoomType = 0;
  std::int64_t InventoryValue = 0;
  std::int64_t MinInventoryValue = 0;
  std::int64_t MaxInventoryValue = 0;
  std::int64_t MaxControlRate = 0;
  std::int64_t ReduceValue = 0;
  template <class V>
  void Fields(V& v) {
    v("GameID", GameID);
    v("RoomName", RoomName);
    v("RoomType", RoomType);
    v("InventoryValue", InventoryValue);
    v("MinInventoryValue", MinInventoryValue);
    v("MaxInventoryValue", MaxInventoryValue);
    v("MaxControlRate", MaxControlRate);
    v("ReduceValue", ReduceValue);
  }
};

// One request shape for three calls: GetUserWaterPool sets UserId alone, while the other two fill
// different subsets. The game id is spelled GameId here but GameID in Inventory_req, and the
// quoted names differ in the same way, so they can't be swapped.
struct IndividualWaterPool_req {
  std::int64_t UserId = 0;
  std::int64_t GameId = 0;
  std::int64_t GameType = 0;
  std::int64_t Amount = 0;
  std::string GenType;
  std::int64_t BaseScore = 0;
  std::int64_t Gold = 0;
  bool IsMatch = false;
  std::int64_t RoomType = 0;
  std::int64_t RoomID = 0;
  // A single number, although GetUserPoolType accepts a vector.
  std::int64_t Param = 0;
  template <class V>
  void Fields(V& v) {
    v("UserId", UserId);
    v("GameId", GameId);
    v("GameType", GameType);
    v("Amount", Amount);
    v("GenType", GenType);
    v("BaseScore", BaseScore);
    v("Gold", Gold);
    v("IsMatch", IsMatch);
    v("RoomType", RoomType);
    v("RoomID", RoomID);
    v("Param", Param);
  }
};

struct InventoryInfo {
  std::int64_t GameID = 0;
  std::string RoomName;
  std::int64_t RoomType = 0;
  std::int64_t InventoryValue = 0;
  // The one floating-point member of this struct; MaxControlRate is an integer, so a comparison of
  // the two converts it.
  double ControlRate = 0;
  std::int64_t MinInventoryValue = 0;
  std::int64_t MaxInventoryValue = 0;
  std::int64_t MaxControlRate = 0;
  template <class V>
  void Fields(V& v) {
    v("GameID", GameID);
    v("RoomName", RoomName);
    v("RoomType", RoomType);
    v("InventoryValue", InventoryValue);
    v("ControlRate", ControlRate);
    v("MinInventoryValue", MinInventoryValue);
    v("MaxInventoryValue", MaxInventoryValue);
    v("MaxControlRate", MaxControlRate);
  }
};

// Count is stored apart from List and nothing here ties it to List.size(), so loop over the vector
// itself when reading the entries.
struct InventoryList {
  std::int64_t Count = 0;
  std::vector<InventoryInfo> List;
  template <class V>
  void Fields(V& v) {
    v("Count", Count);
    v("List", List);
  }
};

// GetInventoryType reads InventoryType alone from this reply; the other members are filled only if
// the service sends them.
struct Inventory_resp {
  std::int64_t InventoryValue = 0;
  std::int64_t InventoryType = 0;
  InventoryList Inventories;
  template <class V>
  void Fields(V& v) {
    v("InventoryValue", InventoryValue);
    v("InventoryType", InventoryType);
    // The member is Inventories but the visited name is InventoryList, passed through Embed. A
    // visitor that handles this reply must provide that method in addition to the plain call.
    v.Embed("InventoryList", Inventories);
  }
};

// One entry of GrantRecords::List. Crdate is kept as text, so code that needs to compute with it
// has to parse it first.
struct UserWaterPoolInfoGrantRecord {
  std::int64_t Rid = 0;
  std::int64_t UserID = 0;
  std::string NickName;
  std::int64_t PoolValue = 0;
  std::int64_t WantValue = 0;
  std::string GenType;
  std::int64_t RoomType = 0;
  std::string RoomName;
  std::string Crdate;
  template <class V>
  void Fields(V& v) {
    v("Rid", Rid);
    v("UserID", UserID);
    v("NickName", NickName);
    v("PoolValue", PoolValue);
    v("WantValue", WantValue);
    v("GenType", GenType);
    v("RoomType", RoomType);
    v("RoomName", RoomName);
    v("Crdate", Crdate);
  }
};

struct GrantRecords {
  std::int64_t RecordCount = 0;
  std::vector<UserWaterPoolInfoGrantRecord> List;
  template <class V>
  void Fields(V& v) {
    v("RecordCount", RecordCount);
    v("List", List);
  }
};

// Serves both reading calls: GetUserPoolType takes PoolType and PoolProb, GetUserWaterPool takes
// PoolValue. Members that a reply doesn't fill stay 0.
struct IndividualWaterPool_resp {
  std::int64_t PoolType = 0;
  std::int64_t PoolValue = 0;
  std::int64_t PoolProb = 0;
  GrantRecords Records;
  template <class V>
  void Fields(V& v) {
    v("PoolType", PoolType);
    v("PoolValue", PoolValue);
    v("PoolProb", PoolProb);
    // Embedded under the name of the type, like the inventory list above, not under the member
    // name Records.
    v.Embed("GrantRecords", Records);
  }
};

// InventoryType; 0 after a failure.
std::int64_t GetInventoryType(std::int64_t gameId, const std::string& roomName);
// Returns nothing, so a failed call is not visible to the caller. Note the order: reduceValue
// comes before roomType, and both are integers, so a mix-up compiles.
void ReduceInventoryValue(std::int64_t gameId, const std::string& roomName, std::int64_t reduceValue,
                          std::int64_t roomType);
// (PoolType, PoolProb); (0, 0) after a failure. Only the first of `param`
// travels (0 when it is empty).
std::pair<std::int64_t, std::int64_t> GetUserPoolType(std::int64_t userId, std::int64_t gameId, std::int64_t gameType,
                                                      std::int64_t baseScore, std::int64_t gold, bool isMatch,
                                                      const std::vector<std::int64_t>& param = {});
// Gives no result either. The new amount can be read back with a later GetUserWaterPool, whose 0
// may also mean that the read failed.
void UpdataUserWaterPool(std::int64_t userId, std::int64_t amount, const std::string& genType, std::int64_t roomType,
                         std::int64_t roomID);
// PoolValue; 0 after a failure.
std::int64_t GetUserWaterPool(std::int64_t userId);

}  // namespace baloot::micros::waterpool::proto
