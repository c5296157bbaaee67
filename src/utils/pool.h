// Thread pools for work that may block, and strands that run one owner's
// work one item at a time, in order.
//
// The server keeps blocking work off the `net` threads: each client's
// message loop runs on the `clients` pool under a strand of its own, table
// workers on `tables`, fire-and-forget platform calls on `tasks`. A pool
// starts a thread whenever work waits and no thread is idle, up to its
// maximum; threads stay for the life of the pool.
//
// Thread-safety: `Post` of a pool or a strand may be called from any thread.
// Work posted to one strand never runs beside other work of that strand, and
// runs in the order posted. The pool must outlive every strand made on it.
// `Stop` (and the destructor) runs the work still queued, and what the work
// running then posts, then joins the threads; work posted once every thread
// has ended is dropped.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace baloot::utils {

class Pool {
 public:
  // `maxThreads` below 1 counts as 1.
  explicit Pool(std::string name, int maxThreads = 64);
  ~Pool();
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  // False when the pool has stopped and the work was dropped.
  bool Post(std::function<void()> work);

  // Threads started so far.
  std::size_t Threads() const;

  // Whether a Stop has begun.
  bool Stopping() const;

  // Runs what is queued and joins the threads. Called on one of them (a task
  // that ends the process), it leaves that thread running.
  void Stop();

 private:
  void loop();

  const std::string name_;
  const std::size_t max_threads_;
  mutable std::mutex mu_;  // guards everything below
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
  std::vector<std::thread> threads_;
  std::size_t idle_ = 0;  // threads waiting on cv_
  std::size_t busy_ = 0;  // threads running work
  bool stopping_ = false;  // no thread is started any more
  bool stoppedByWork_ = false;  // Stop was called from work of this pool
  bool stopped_ = false;   // every thread has ended: posts are dropped
  std::mutex join_mu_;     // one Stop joins at a time
};

class Strand {
 public:
  // Starts the job that runs a strand's work (a pool's Post, or an owner's
  // task runner that counts the job as the owner's).
  using Runner = std::function<void(std::function<void()>)>;

  explicit Strand(Pool& pool);
  // A strand without a pool: each Post names the runner of the job it may
  // start (one that names none runs the job itself).
  Strand();

  void Post(std::function<void()> work);
  // As Post, but the job that starts with this work, if one does, runs
  // through `run` instead of the pool: the job this post starts, or the next
  // one when a job ends its batch with this work at the front. `run` is thus
  // asked at most once, and may be called on any thread after its poster
  // has gone, so it must own what it uses. It is kept until the work has run.
  void Post(std::function<void()> work, Runner run);

 private:
  struct State;
  static void drain(const std::shared_ptr<State>& s);

  std::shared_ptr<State> state_;  // shared with the drain job in flight
};

}  // namespace baloot::utils
