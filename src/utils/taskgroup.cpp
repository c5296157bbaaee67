#include "utils/taskgroup.h"

#include <condition_variable>
#include <mutex>
#include <utility>
#include <vector>

#include "utils/pool.h"

namespace baloot::utils {

struct TaskGroup::State {
  std::shared_ptr<State> parent;
  mutable std::mutex mu;  // guards pending
  std::condition_variable cv;
  std::size_t pending = 0;

  void add() {
    for (State* s = this; s != nullptr; s = s->parent.get()) {
      std::lock_guard lk(s->mu);
      ++s->pending;
    }
  }
  void done() {
    for (State* s = this; s != nullptr; s = s->parent.get()) {
      {
        std::lock_guard lk(s->mu);
        --s->pending;
      }
      s->cv.notify_all();
    }
  }
};

namespace {
// The groups whose task runs on this thread (innermost last): a wait from
// inside a task does not count that task.
thread_local std::vector<const void*> tlsRunning;
}  // namespace

struct TaskGroup::Hold::Chain {
  std::shared_ptr<State> state;
  Pool* pool = nullptr;
};

TaskGroup::TaskGroup(Pool& pool, const TaskGroup* parent) : state_(std::make_shared<State>()), pool_(pool) {
  if (parent != nullptr) state_->parent = parent->state_;
}

TaskGroup::~TaskGroup() = default;

void TaskGroup::Post(std::function<void()> work) {
  state_->add();
  postCounted(pool_, state_, std::move(work));
}

void TaskGroup::postCounted(Pool& pool, const std::shared_ptr<State>& s, std::function<void()> work) {
  // Gives the count back when the task has run, and also when the pool
  // drops it unrun (a stopped pool), so that no wait hangs on it.
  struct Count {
    std::shared_ptr<State> state;
    ~Count() { state->done(); }
  };
  std::shared_ptr<Count> count(new Count{s});
  pool.Post([count = std::move(count), work = std::move(work)]() mutable {
    // Every group of the chain counts this task as the caller's own.
    std::size_t depth = 0;
    for (State* g = count->state.get(); g != nullptr; g = g->parent.get()) {
      tlsRunning.push_back(g);
      ++depth;
    }
    work();
    work = nullptr;  // what it captured goes before the task counts as done
    tlsRunning.resize(tlsRunning.size() - depth);
    count.reset();
  });
}

TaskGroup::Hold TaskGroup::Reserve() {
  state_->add();
  Hold h;
  h.chain_ = std::make_shared<Hold::Chain>(Hold::Chain{state_, &pool_});
  return h;
}

TaskGroup::Hold::~Hold() {
  if (chain_) chain_->state->done();
}

TaskGroup::Hold::Hold(Hold&& o) noexcept : chain_(std::move(o.chain_)) {}

TaskGroup::Hold& TaskGroup::Hold::operator=(Hold&& o) noexcept {
  if (this != &o) {
    if (chain_) chain_->state->done();
    chain_ = std::move(o.chain_);
  }
  return *this;
}

void TaskGroup::Hold::Post(std::function<void()> work) {
  if (!chain_) return;
  auto chain = std::move(chain_);
  // The hold's count passes to the task.
  postCounted(*chain->pool, chain->state, std::move(work));
}

bool TaskGroup::Wait(std::chrono::milliseconds limit) {
  std::size_t own = 0;
  for (const void* g : tlsRunning) {
    if (g == state_.get()) ++own;
  }
  std::unique_lock lk(state_->mu);
  auto idle = [&] { return state_->pending <= own; };
  if (limit == std::chrono::milliseconds::max()) {
    state_->cv.wait(lk, idle);
    return true;
  }
  return state_->cv.wait_for(lk, limit, idle);
}

std::size_t TaskGroup::Pending() const {
  std::lock_guard lk(state_->mu);
  return state_->pending;
}

}  // namespace baloot::utils
