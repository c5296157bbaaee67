// Waiting for a condition that another thread brings about: polls `pred`
// until it holds or the bound passes, so that a fault shows as a failed
// expectation rather than a hang. Never a way to wait out a period: periods
// come from settings.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace baloot::testsupport {

template <class P>
bool Eventually(P pred, std::chrono::milliseconds bound = std::chrono::seconds(10)) {
  const auto end = std::chrono::steady_clock::now() + bound;
  for (;;) {
    if (pred()) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// Lets other threads run for `d` and checks that `pred` stayed false all
// along (for "nothing happens" expectations; keep `d` short).
template <class P>
bool StaysFalse(P pred, std::chrono::milliseconds d = std::chrono::milliseconds(200)) {
  const auto end = std::chrono::steady_clock::now() + d;
  while (std::chrono::steady_clock::now() < end) {
    if (pred()) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return !pred();
}

// A door a worker waits at until the test opens it (bounded, so that a
// fault shows as a failed expectation rather than a hang).
class Door {
 public:
  void Wait() {
    std::unique_lock lk(mu_);
    arrived_ = true;
    cv_.notify_all();
    cv_.wait_for(lk, std::chrono::seconds(10), [&] { return open_; });
  }
  // True once a thread arrived (waits for one, at most `bound`).
  bool Arrived(std::chrono::milliseconds bound = std::chrono::seconds(10)) {
    std::unique_lock lk(mu_);
    return cv_.wait_for(lk, bound, [&] { return arrived_; });
  }
  void Open() {
    std::lock_guard lk(mu_);
    open_ = true;
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool arrived_ = false, open_ = false;
};

}  // namespace baloot::testsupport
