#include "utils/delayed.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

namespace baloot::utils {

using Timer = boost::asio::steady_timer;

DelayedTasks::DelayedTasks(NetContext& net, TaskGroup& group, std::function<bool()> stopping)
    : net_(net), group_(group), stopping_(std::move(stopping)) {}

void DelayedTasks::After(std::chrono::milliseconds delay, std::function<void()> work) {
  auto timer = std::make_shared<Timer>(net_.Context(), delay);
  {
    std::lock_guard lk(mu_);
    std::erase_if(timers_, [](const std::weak_ptr<void>& w) { return w.expired(); });
    timers_.push_back(timer);
  }
  // Counted from now, so that a stop in the meantime waits for it too.
  auto hold = std::make_shared<TaskGroup::Hold>(group_.Reserve());
  timer->async_wait([timer, hold, work = std::move(work)](const boost::system::error_code&) { hold->Post(work); });
  // Registered before the stop mark is read: a stop that comes later hurries
  // this timer; one that came before is not waited for.
  if (stopping_()) boost::asio::post(net_.Context(), [timer] { timer->cancel(); });
}

void DelayedTasks::Hurry() {
  std::vector<std::shared_ptr<Timer>> waiting;
  {
    std::lock_guard lk(mu_);
    for (auto& w : timers_) {
      if (auto t = w.lock()) waiting.push_back(std::static_pointer_cast<Timer>(t));
    }
    timers_.clear();
  }
  // A timer is touched on its own loop only; a cancelled one runs its work
  // at once.
  for (auto& t : waiting) boost::asio::post(net_.Context(), [t] { t->cancel(); });
}

}  // namespace baloot::utils
