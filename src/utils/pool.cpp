#include "utils/pool.h"

#include <utility>

#include "utils/fifo.h"

namespace baloot::utils {

namespace {
// The pool whose work this thread runs, if any.
thread_local const Pool* tPool = nullptr;
}  // namespace

Pool::Pool(std::string name, int maxThreads)
    : name_(std::move(name)), max_threads_(maxThreads < 1 ? 1 : static_cast<std::size_t>(maxThreads)) {}

Pool::~Pool() { Stop(); }

void Pool::Stop() {
  std::lock_guard join(join_mu_);
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
    // That work waits for the joins, so the others do not wait for it.
    if (tPool == this) stoppedByWork_ = true;
  }
  cv_.notify_all();
  // No thread is added once stopping_ is set, so the list is stable here.
  for (auto& t : threads_) {
    if (!t.joinable()) continue;
    if (t.get_id() == std::this_thread::get_id()) {
      t.detach();
    } else {
      t.join();
    }
  }
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lock(mu_);
    stopped_ = true;
    dropped.swap(queue_);
  }
}

bool Pool::Post(std::function<void()> work) {
  bool wake = false;
  {
    std::lock_guard lock(mu_);
    if (stopped_) return false;
    queue_.push_back(std::move(work));
    if (queue_.size() > idle_ && threads_.size() < max_threads_ && !stopping_) {
      threads_.emplace_back([this] { loop(); });
    } else {
      wake = idle_ > 0;
    }
  }
  // Woken outside the lock, so that the woken thread does not block on it.
  if (wake) cv_.notify_one();
  return true;
}

std::size_t Pool::Threads() const {
  std::lock_guard lock(mu_);
  return threads_.size();
}

bool Pool::Stopping() const {
  std::lock_guard lock(mu_);
  return stopping_;
}

void Pool::loop() {
  tPool = this;
  std::unique_lock lock(mu_);
  // A stopping pool's threads end once nothing is queued and no other work
  // runs: work still running may post more and wait for it (a task waiting
  // on a strand of its own pool), and with every other thread gone that
  // wait would never end.
  auto drained = [this] { return stopping_ && busy_ <= (stoppedByWork_ ? 1u : 0u); };
  for (;;) {
    if (queue_.empty()) {
      if (drained()) return;
      ++idle_;
      cv_.wait(lock, [&] { return !queue_.empty() || drained(); });
      --idle_;
      continue;
    }
    auto work = std::move(queue_.front());
    queue_.pop_front();
    ++busy_;
    lock.unlock();
    work();
    work = nullptr;  // captured state dies outside the lock
    lock.lock();
    --busy_;
    if (drained()) cv_.notify_all();
  }
}

struct Strand::State {
  explicit State(Pool* p) : pool(p) {}
  // A post's work and the runner of a job that starts with it. A later job
  // runs on its front item's runner: the runner of work that has run may
  // belong to an owner that is gone.
  struct Item {
    std::function<void()> work;
    Runner run;
  };
  Pool* const pool;  // null: every post names its runner
  std::mutex mu;     // guards queue and running
  Fifo<Item> queue;  // no memory while idle: one strand per client
  bool running = false;  // a drain job is queued or running

  void start(const std::shared_ptr<State>& s, const Runner& run) {
    if (run) {
      run([s] { drain(s); });
    } else if (pool != nullptr) {
      pool->Post([s] { drain(s); });
    } else {
      drain(s);
    }
  }
};

Strand::Strand(Pool& pool) : state_(std::make_shared<State>(&pool)) {}
Strand::Strand() : state_(std::make_shared<State>(nullptr)) {}

void Strand::Post(std::function<void()> work) { Post(std::move(work), Runner{}); }

void Strand::Post(std::function<void()> work, Runner run) {
  Runner starter;
  bool start = false;
  {
    std::lock_guard lock(state_->mu);
    start = !state_->running;
    state_->running = true;
    if (start) starter = run;
    state_->queue.push_back({std::move(work), std::move(run)});
  }
  if (start) state_->start(state_, starter);
}

void Strand::drain(const std::shared_ptr<State>& s) {
  // A bounded batch per job, so that one busy strand cannot hold a thread
  // while other strands wait behind it.
  for (int i = 0; i < 64; ++i) {
    State::Item item;
    {
      std::lock_guard lock(s->mu);
      if (s->queue.empty()) {
        s->running = false;
        return;
      }
      item = std::move(s->queue.front());
      s->queue.pop_front();
    }
    item.work();
  }
  Runner next;
  {
    std::lock_guard lock(s->mu);
    if (s->queue.empty()) {
      s->running = false;
      return;
    }
    next = s->queue.front().run;
  }
  s->start(s, next);
}

}  // namespace baloot::utils
