#include "utils/netcontext.h"

#include <algorithm>
#include <atomic>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "log/log.h"

namespace baloot::utils {

namespace {

thread_local bool tOnNet = false;

// An io_context whose pending handlers can be dropped ahead of its
// destruction: a handler left on one loop may hold a socket of another, so
// every loop drops its handlers before any loop is destroyed.
class OneThreadContext : public boost::asio::io_context {
 public:
  // Run by one thread only: its completions need no hand-off to another
  // thread. Posting from other threads stays safe (the hint keeps locking).
  OneThreadContext() : boost::asio::io_context(1) {}
  using boost::asio::io_context::shutdown;
};

}  // namespace

bool OnNetThread() { return tOnNet; }

struct NetContext::Impl {
  struct Slot {
    Slot() : guard(boost::asio::make_work_guard(ctx)) {}
    OneThreadContext ctx;
    std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> guard;
  };

  explicit Impl(int n) {
    for (int i = 0; i < n; ++i) loops.push_back(std::make_unique<Slot>());
  }
  ~Impl() {
    for (auto& l : loops) l->ctx.shutdown();
  }

  std::vector<std::unique_ptr<Slot>> loops;
  std::vector<std::thread> threads;
  std::atomic<unsigned> next{0};
  std::mutex stop_mu;  // one Stop joins at a time
};

NetContext::NetContext(int threads) {
  if (threads <= 0) threads = std::max(2, static_cast<int>(std::thread::hardware_concurrency()));
  impl_ = std::make_unique<Impl>(threads);
  for (auto& loop : impl_->loops) {
    impl_->threads.emplace_back([ctx = &loop->ctx] {
      tOnNet = true;
      for (;;) {
        try {
          ctx->run();
          return;
        } catch (const std::exception& e) {
          // A handler that throws must not take the whole loop down.
          log::Error("net handler failed: %v", e.what());
        }
      }
    });
  }
}

NetContext::~NetContext() { Stop(); }

boost::asio::io_context& NetContext::Context() { return impl_->loops.front()->ctx; }

boost::asio::io_context& NetContext::Loop(int i) { return impl_->loops.at(static_cast<std::size_t>(i))->ctx; }

boost::asio::io_context& NetContext::Next() {
  auto i = impl_->next.fetch_add(1, std::memory_order_relaxed) % impl_->loops.size();
  return impl_->loops[i]->ctx;
}

int NetContext::Threads() const { return static_cast<int>(impl_->threads.size()); }

void NetContext::Stop() {
  std::lock_guard lock(impl_->stop_mu);
  for (auto& l : impl_->loops) {
    l->guard.reset();
    l->ctx.stop();
  }
  for (auto& t : impl_->threads) {
    if (!t.joinable()) continue;
    // A handler that ends the process stops the loops from its own thread.
    if (t.get_id() == std::this_thread::get_id()) {
      t.detach();
    } else {
      t.join();
    }
  }
}

}  // namespace baloot::utils
