/*
 * Runs delayed and repeating callbacks on asio steady timers, where the pending wait owns the
 * timer, so dropping the returned ticker does not stop it.
 */
#include "servers/insecureframe/gate/timer.h"

#include <atomic>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>

namespace baloot::insecureframe::gate {

namespace asio = boost::asio;

void After(utils::NetContext& net, std::chrono::milliseconds delay, std::function<void()> fn) {
  auto t = std::make_shared<asio::steady_timer>(net.Context(), delay);
  // The handler holds the only lasting reference to the timer; without `t` in the capture, its
  // destruction on return would cancel the wait and `fn` would never run.
  t->async_wait([t, fn = std::move(fn)](const boost::system::error_code& ec) {
    if (!ec) fn();
  });
}

namespace {

class AsioTicker : public Ticker, public std::enable_shared_from_this<AsioTicker> {
 public:
  AsioTicker(utils::NetContext& net, std::chrono::milliseconds period, std::function<bool()> onTick)
      : strand_(asio::make_strand(net.Context())), timer_(strand_), period_(period), onTick_(std::move(onTick)) {}

  void begin() {
    // Posted from here because shared_from_this() needs an owning shared_ptr, which does not exist
    // yet in the constructor.
    asio::post(strand_, [self = shared_from_this()] { self->arm(); });
  }

  void arm() {
    // Counted from the end of the previous callback: with a 5 s period and a 1 s callback, ticks
    // start 6 s apart.
    timer_.expires_after(period_);
    timer_.async_wait([self = shared_from_this()](const boost::system::error_code& ec) {
      // An expiry already queued when cancel() runs still arrives without an error, so the flag is
      // checked too.
      if (ec || self->stopped_.load()) return;
      if (!self->onTick_()) return;
      if (!self->stopped_.load()) self->arm();
    });
  }

  void Stop() override {
    stopped_.store(true);
    // The timer belongs to its strand: cancel it there so that a waiting
    // ticker lets go of its owner now instead of at its next expiry.
    asio::post(strand_, [self = shared_from_this()] { self->timer_.cancel(); });
  }

 private:
  asio::strand<asio::io_context::executor_type> strand_;
  asio::steady_timer timer_;
  const std::chrono::milliseconds period_;
  const std::function<bool()> onTick_;
  std::atomic<bool> stopped_{false};
};

}  // namespace

std::shared_ptr<Ticker> Ticker::Start(utils::NetContext& net, std::chrono::milliseconds period,
                                      std::function<bool()> onTick) {
  auto t = std::make_shared<AsioTicker>(net, period, std::move(onTick));
  t->begin();
  return t;
}

}  // namespace baloot::insecureframe::gate
