/*
 * Owns the process's network threads, which all run one io_context, and a separate worker pool for
 * blocking tasks. Both start together on the first call of NetContext or PostWork and are shut
 * down by the destructor of a function-local static.
 */
#include "servers/micros/common/net.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>

#include <algorithm>
#include <optional>
#include <thread>
#include <vector>

namespace baloot::micros::common {

namespace {

constexpr std::size_t kWorkerThreads = 64;

struct Threads {
  // Never deleted: sockets of process-wide objects may outlive the threads.
  boost::asio::io_context* io = new boost::asio::io_context;
  boost::asio::thread_pool* workers = new boost::asio::thread_pool(kWorkerThreads);
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> guard;
  std::vector<std::thread> net;

  Threads() {
    // Without the guard, run() would return as soon as no work was pending, and the network
    // threads would end early.
    guard.emplace(boost::asio::make_work_guard(*io));
    // hardware_concurrency may report 0 when the count is unknown; the result is then 2, while a
    // report of 8 gives 8 threads.
    unsigned n = std::max(2u, std::thread::hardware_concurrency());
    for (unsigned i = 0; i < n; ++i) net.emplace_back([this] { io->run(); });
  }
  ~Threads() {
    // Workers may be waiting on the network threads, so they go first.
    workers->stop();
    workers->join();
    guard.reset();
    // Releasing the guard is not enough, since pending socket or timer operations would keep run()
    // going; stop() makes it return regardless, so the joins can finish.
    io->stop();
    for (auto& t : net) t.join();
  }
};

Threads& threads() {
  static Threads t;
  return t;
}

}  // namespace

boost::asio::io_context& NetContext() { return *threads().io; }

void PostWork(std::function<void()> task) { boost::asio::post(*threads().workers, std::move(task)); }

}  // namespace baloot::micros::common
