// Background work with an owner: the fire-and-forget tasks that one object
// (a table, the frame) starts on a pool, counted so that the owner's stop can
// wait until none of them is queued or running any more. A task that uses
// the owner's world (platform clients, the gate, test stand-ins) then never
// outlives the owner's stop.
//
// Work is never dropped by the group: a task posted while its owner stops
// still runs. A group may have a parent (the frame's group for its tables'),
// which counts every task of its children too.
//
// Thread-safety: every member may be called from any thread. `Wait` called
// from one of the group's own tasks waits for the others only; it must not
// run on a thread that the pending tasks need (a `net` thread, or the only
// thread of the pool).
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>

namespace baloot::utils {

class Pool;

class TaskGroup {
 public:
  explicit TaskGroup(Pool& pool, const TaskGroup* parent = nullptr);
  ~TaskGroup();
  TaskGroup(const TaskGroup&) = delete;
  TaskGroup& operator=(const TaskGroup&) = delete;

  // Runs `work` on the pool as a task of this group. A pool that has
  // stopped drops it; it then no longer counts.
  void Post(std::function<void()> work);

  // Counts one task that is posted later (a timer's): the group's waits
  // include it until the hold is given back. `Post` through the hold posts
  // and gives it back; dropping an unused hold gives it back too.
  class Hold {
   public:
    Hold() = default;
    ~Hold();
    Hold(Hold&& o) noexcept;
    Hold& operator=(Hold&& o) noexcept;
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;
    void Post(std::function<void()> work);

   private:
    friend class TaskGroup;
    struct Chain;
    std::shared_ptr<Chain> chain_;
  };
  Hold Reserve();

  // Waits until no task of the group is queued or running (but the caller's
  // own, when it is one of them). False when `limit` passed first.
  bool Wait(std::chrono::milliseconds limit = std::chrono::milliseconds::max());

  // Tasks queued or running (holds included).
  std::size_t Pending() const;

 private:
  struct State;
  static void postCounted(Pool& pool, const std::shared_ptr<State>& s, std::function<void()> work);
  std::shared_ptr<State> state_;
  Pool& pool_;
};

}  // namespace baloot::utils
