// Delayed background work of one owner (the frame): each piece runs
// on the owner's task group once its delay has passed, so the owner's stop
// waits for it; the stop first hurries every piece still waiting, which then
// runs at once and finds its owner stopping.
//
// Thread-safety: every member may be called from any thread.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "utils/netcontext.h"
#include "utils/taskgroup.h"

namespace baloot::utils {

class DelayedTasks {
 public:
  // `stopping` tells whether the owner's stop began; the timers live on `net`.
  DelayedTasks(NetContext& net, TaskGroup& group, std::function<bool()> stopping);
  DelayedTasks(const DelayedTasks&) = delete;
  DelayedTasks& operator=(const DelayedTasks&) = delete;

  // Runs `work` on the group after `delay`; at once when the owner stops.
  void After(std::chrono::milliseconds delay, std::function<void()> work);
  // Runs every piece still waiting at once (the owner's stop).
  void Hurry();

 private:
  NetContext& net_;
  TaskGroup& group_;
  const std::function<bool()> stopping_;
  std::mutex mu_;                          // guards timers_
  std::vector<std::weak_ptr<void>> timers_;  // the waiting timers
};

}  // namespace baloot::utils
