// Client of the task service "task": progress of players' tasks.
//
// Thread-safety: any thread that may block (clients, tables, tasks pools).
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "servers/micros/records.h"

namespace baloot::micros::task::proto {

using micros::TaskScope;

struct Request_Action {
  std::int64_t UserId = 0;
  std::int64_t Action = 0;
  std::int64_t Progress = 0;
  TaskScope Param;
  template <class V>
  void Fields(V& v) {
    v("UserId", UserId);
    v("Action", Action);
    v("Progress", Progress);
    v("Param", Param);
  }
};

struct Response {
  std::string Data;
  bool Success = false;
  std::vector<ItemPack> Items;
  std::int64_t Scene = 0;
  std::int64_t TaskId = 0;
  template <class V>
  void Fields(V& v) {
    v("Data", Data);
    v("Success", Success);
    v("Items", Items);
    v("Scene", Scene);
    v("TaskId", TaskId);
  }
};

// (Success, TaskId); (false, 0) after a failure and for user id 0, which is
// never sent.
std::pair<bool, std::int64_t> DoTaskAction(std::int64_t userId, std::int64_t action, std::int64_t progress,
                                           const TaskScope& param);

}  // namespace baloot::micros::task::proto
