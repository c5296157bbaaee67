#include "utils/netcontext.h"

#include <algorithm>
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

}  // namespace

bool OnNetThread() { return tOnNet; }

struct NetContext::Impl {
  explicit Impl(int n) : ctx(n), guard(boost::asio::make_work_guard(ctx)) {}
  boost::asio::io_context ctx;
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> guard;
  std::vector<std::thread> threads;
  std::mutex stop_mu;  // one Stop joins at a time
};

NetContext::NetContext(int threads) {
  if (threads <= 0) threads = std::max(2, static_cast<int>(std::thread::hardware_concurrency()));
  impl_ = std::make_unique<Impl>(threads);
  for (int i = 0; i < threads; ++i) {
    impl_->threads.emplace_back([ctx = &impl_->ctx] {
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

boost::asio::io_context& NetContext::Context() { return impl_->ctx; }

int NetContext::Threads() const { return static_cast<int>(impl_->threads.size()); }

void NetContext::Stop() {
  std::lock_guard lock(impl_->stop_mu);
  impl_->guard.reset();
  impl_->ctx.stop();
  for (auto& t : impl_->threads) {
    if (!t.joinable()) continue;
    // A handler that ends the process stops the loop from its own thread.
    if (t.get_id() == std::this_thread::get_id()) {
      t.detach();
    } else {
      t.join();
    }
  }
}

}  // namespace baloot::utils
