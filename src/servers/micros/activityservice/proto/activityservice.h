// Client of the activity service "activityservice": novice welfare and the
// saving pot.
//
// Thread-safety: any thread that may block (clients, tables, tasks pools).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "servers/micros/records.h"

namespace baloot::micros::activityservice::proto {

using micros::ItemPack;
using micros::TaskScope;

// One body for the service's methods: a caller sets the fields its method needs and the rest keep
// their defaults. TriggerSavingPot sets only UserId, GameId and WinAmount.
struct Request {
  std::string Name;
  std::int64_t UserId = 0;
  std::int64_t DayIndex = 0;
  std::int64_t Action = 0;
  std::int64_t Progress = 0;
  bool IsFinalPackage = false;
  TaskScope Param;
  std::int64_t TermId = 0;
  std::int64_t PackageId = 0;
  std::string ProductId;
  std::int64_t Level = 0;
  std::int64_t NewLevel = 0;
  bool IsAll = false;
  std::int64_t GameId = 0;
  std::int64_t WinAmount = 0;
  bool IsOld = false;
  // Hands each field to the visitor by non-const reference, so a visitor can read or fill the
  // record. A field added above must be added here too, or no visitor sees it.
  template <class V>
  void Fields(V& v) {
    v("Name", Name);
    v("UserId", UserId);
    v("DayIndex", DayIndex);
    v("Action", Action);
    v("Progress", Progress);
    v("IsFinalPackage", IsFinalPackage);
    v("Param", Param);
    v("TermId", TermId);
    v("PackageId", PackageId);
    v("ProductId", ProductId);
    v("Level", Level);
    v("NewLevel", NewLevel);
    v("IsAll", IsAll);
    v("GameId", GameId);
    v("WinAmount", WinAmount);
    v("IsOld", IsOld);
  }
};

// One task of the welfare plan, with its own awards.
struct NoviceTask {
  std::int64_t DayIndex = 0;
  std::int64_t Action = 0;
  std::int64_t Guide = 0;
  std::int64_t Target = 0;
  std::vector<ItemPack> Awards;
  TaskScope Scope;
  template <class V>
  void Fields(V& v) {
    v("DayIndex", DayIndex);
    v("Action", Action);
    v("Guide", Guide);
    v("Target", Target);
    v("Awards", Awards);
    // Passed through Embed, not as a plain key as Request does with Param, though both are a
    // TaskScope.
    v.Embed("TaskScope", Scope);
  }
};

struct NoviceWelfare {
  std::int64_t DurationDay = 0;
  std::vector<ItemPack> Prizes;
  std::vector<NoviceTask> Tasks;
  template <class V>
  void Fields(V& v) {
    v("DurationDay", DurationDay);
    v("Prizes", Prizes);
    v("Tasks", Tasks);
  }
};

// One user's state for a task day; DayIndex is also a field of NoviceTask.
struct UserNoviceTaskSchedule {
  std::int64_t DayIndex = 0;
  std::int64_t Scheduled = 0;
  std::int64_t Status = 0;
  std::int64_t UnlockDayIndex = 0;
  template <class V>
  void Fields(V& v) {
    v("DayIndex", DayIndex);
    v("Scheduled", Scheduled);
    v("Status", Status);
    v("UnlockDayIndex", UnlockDayIndex);
  }
};

// The per-user side of the welfare data, beside the plan in NoviceWelfare.
struct UserNoviceWelfare {
  std::int64_t DaysRemaining = 0;
  bool IsFinalPackage = false;
  std::vector<UserNoviceTaskSchedule> Schedule;
  template <class V>
  void Fields(V& v) {
    v("DaysRemaining", DaysRemaining);
    v("IsFinalPackage", IsFinalPackage);
    v("Schedule", Schedule);
  }
};

// Shared answer body. An unfilled one has RetCode 0 and Success false, so a RetCode of 0 alone
// does not prove that an answer arrived.
struct Response {
  std::int64_t RetCode = 0;
  bool Success = false;
  std::string Data;
  NoviceWelfare SysData;
  UserNoviceWelfare UserWelfare;
  std::vector<ItemPack> Items;
  std::int64_t Amount = 0;
  template <class V>
  void Fields(V& v) {
    v("RetCode", RetCode);
    v("Success", Success);
    v("Data", Data);
    v("SysData", SysData);
    v("UserWelfare", UserWelfare);
    v("Items", Items);
    v("Amount", Amount);
  }
};

// Blocks for the service call and returns no result.
void TriggerSavingPot(std::int64_t userId, std::int64_t gameId, std::int64_t winAmount);

}  // namespace baloot::micros::activityservice::proto
