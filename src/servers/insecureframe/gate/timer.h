// Timers of the gate on the `net` context: a one-shot delay and a repeating
// tick that can be stopped from any thread.
//
// Callbacks run on a net thread and must not block: hand blocking work to a
// pool. Thread-safety: After and Ticker::Start/Stop may be called from any
// thread; a ticker's callbacks never run beside each other.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "utils/netcontext.h"

namespace baloot::insecureframe::gate {

// Runs `fn` on a net thread once `delay` has passed.
void After(utils::NetContext& net, std::chrono::milliseconds delay, std::function<void()> fn);

class Ticker {
 public:
  // Calls `onTick` every `period` until it returns false or Stop is called.
  static std::shared_ptr<Ticker> Start(utils::NetContext& net, std::chrono::milliseconds period,
                                       std::function<bool()> onTick);
  virtual ~Ticker() = default;
  // No tick starts after this returns (one already running may finish).
  virtual void Stop() = 0;
};

}  // namespace baloot::insecureframe::gate
