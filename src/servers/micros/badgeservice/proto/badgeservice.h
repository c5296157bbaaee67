// Client of the badge service "badgeservice": badges a player wears and the
// actions that earn them.
//
// Thread-safety: any thread that may block (clients, tables, tasks pools).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "servers/micros/records.h"

namespace baloot::micros::badgeservice::proto {

using micros::BadgePosition;
using micros::ItemPack;

struct RankInfo {
  std::int64_t Type = 0;
  std::int64_t Rank = 0;
  std::int64_t Score = 0;
  template <class V>
  void Fields(V& v) {
    v("Type", Type);
    v("Rank", Rank);
    v("Score", Score);
  }
};

struct Scope {
  std::string GameName;
  std::vector<ItemPack> Items;
  std::int64_t GiftId = 0;
  std::int64_t TaskId = 0;
  std::string RankCrdate;
  RankInfo Rank;
  template <class V>
  void Fields(V& v) {
    v("GameName", GameName);
    v("Items", Items);
    v("GiftId", GiftId);
    v("TaskId", TaskId);
    v("RankCrdate", RankCrdate);
    v.Embed("RankInfo", Rank);
  }
};

struct Request {
  std::int64_t UserId = 0;
  std::int64_t Model = 0;
  std::int64_t BadgeId = 0;
  std::int64_t Position = 0;
  std::string Name;
  std::string IpAddress;
  std::int64_t Action = 0;
  std::int64_t Progress = 0;
  Scope Param;
  template <class V>
  void Fields(V& v) {
    v("UserId", UserId);
    v("Model", Model);
    v("BadgeId", BadgeId);
    v("Position", Position);
    v("Name", Name);
    v("IpAddress", IpAddress);
    v("Action", Action);
    v("Progress", Progress);
    v("Param", Param);
  }
};

struct Response {
  std::int64_t RetCode = 0;
  std::string Data;
  std::vector<BadgePosition> Badges;
  template <class V>
  void Fields(V& v) {
    v("RetCode", RetCode);
    v("Data", Data);
    v("Badges", Badges);
  }
};

// The badges the user shows; empty after a failure.
std::vector<BadgePosition> GetBadgeWearAndShow(std::int64_t userId);
// Reports a badge action.
void DoAction(std::int64_t userId, std::int64_t action, std::int64_t progress, const Scope& param);

}  // namespace baloot::micros::badgeservice::proto
