/*
 * Reports progress on a task action to the "task" service and hands back its verdict, blocking the
 * caller until the answer arrives.
 */
#include "servers/micros/task/proto/task.h"

#include "servers/micros/servicecall.h"

namespace baloot::micros::task::proto {

std::pair<bool, std::int64_t> DoTaskAction(std::int64_t userId, std::int64_t action, std::int64_t progress,
                                           const TaskScope& param) {
  if (userId == 0) return {false, 0};
  Request_Action req;
  req.UserId = userId;
  req.Action = action;
  req.Progress = progress;
  req.Param = param;
  Response resp;
  if (!CallService("task", "DoTaskAction", req, &resp, OnFail{"task failed to call: %v"})) return {false, 0};
  // TaskId is passed on even when Success is false, so callers should test the first value.
  return {resp.Success, resp.TaskId};
}

}  // namespace baloot::micros::task::proto
