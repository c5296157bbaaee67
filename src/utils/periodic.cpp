/*
 * Runs named jobs on a timer, one wait at a time. The expiry of a wait runs the tick on the job's
 * strand or on a pool, and the tick's result then either arms the next wait or ends the job.
 * Pending handlers hold the shared pointer that keeps a job alive between ticks. A process-wide
 * table under its own mutex lists each job from its start until it is stopped, finishes or is
 * destroyed.
 */
#include "utils/periodic.h"

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <map>
#include <mutex>

namespace baloot::utils {

namespace asio = boost::asio;

const char* JobName(Job job) {
  switch (job) {
    case Job::RegistryRefresh:
      return "registry refresh";
    case Job::IdleCheck:
      return "idle check";
    case Job::OfflineSweep:
      return "offline sweep";
    case Job::RobotRoomCheck:
      return "robot room check";
    case Job::RobotCheck:
      return "robot check";
    case Job::PrivateRoomPing:
      return "private room ping";
    case Job::RoomPublication:
      return "room publication";
    case Job::LogRefresh:
      return "log refresh";
    case Job::MoneyRetry:
      return "money retry";
    case Job::Test:
      return "test";
  }
  return "?";
}

namespace {

// The running jobs, by their object.
struct Running {
  std::mutex mu;
  // The pointer is only a key and is never dereferenced; an entry does not keep its job alive.
  std::map<const Periodic*, Job> jobs;  // guarded by mu
};

Running& running() {
  static Running* r = new Running;  // never freed: jobs may end during exit
  return *r;
}

class AsioPeriodic : public Periodic, public std::enable_shared_from_this<AsioPeriodic> {
 public:
  AsioPeriodic(Job job, NetContext& net, std::chrono::milliseconds first, std::chrono::milliseconds period,
               std::function<bool()> tick, Pool* pool)
      : job_(job), strand_(asio::make_strand(net.Context())), timer_(strand_), first_(first), period_(period),
        tick_(std::move(tick)), pool_(pool) {}
  // A loop that stopped with the timer pending drops the job unannounced.
  ~AsioPeriodic() override {
    if (!stopped_.load()) forget();
  }

  // Separate from the constructor because shared_from_this needs a shared_ptr that already owns
  // the object.
  void begin() {
    {
      Running& r = running();
      std::lock_guard lock(r.mu);
      r.jobs[this] = job_;
    }
    asio::post(strand_, [self = shared_from_this()] { self->arm(self->first_); });
  }

  void Stop() override {
    // The exchange lets one caller through, so a repeated Stop, or one after the last tick, does
    // nothing.
    if (stopped_.exchange(true)) return;
    forget();
    // The timer belongs to its strand: cancel it there, so that a waiting
    // job lets go of its owner now instead of at its next expiry.
    asio::post(strand_, [self = shared_from_this()] { self->timer_.cancel(); });
  }

  Job job() const override { return job_; }

 private:
  void forget() {
    Running& r = running();
    std::lock_guard lock(r.mu);
    r.jobs.erase(this);
  }

  // On the strand.
  void arm(std::chrono::milliseconds wait) {
    // A Stop made during a tick finds no wait to cancel; this check then keeps the job from being
    // armed again.
    if (stopped_.load()) return;
    timer_.expires_after(wait);
    timer_.async_wait([self = shared_from_this()](const boost::system::error_code& ec) {
      // Cancelling sets ec, but an expiry already queued by then arrives without an error, so the
      // flag is checked too.
      if (ec || self->stopped_.load()) return;
      if (self->pool_ == nullptr) return self->ran(self->tick_());
      self->pool_->Post([self] {
        bool more = self->tick_();
        // Back to the strand, since the pool thread must not touch the timer. The period counts
        // from here: with a period of 10 s and a tick of 3 s, ticks start about 13 s apart.
        asio::post(self->strand_, [self, more] { self->ran(more); });
      });
    });
  }

  void ran(bool more) {
    if (!more) {
      if (!stopped_.exchange(true)) forget();
      return;
    }
    arm(period_);
  }

  const Job job_;
  asio::strand<asio::io_context::executor_type> strand_;
  asio::steady_timer timer_;  // strand only
  const std::chrono::milliseconds first_;
  const std::chrono::milliseconds period_;
  const std::function<bool()> tick_;
  Pool* const pool_;
  std::atomic<bool> stopped_{false};
};

}  // namespace

std::shared_ptr<Periodic> Periodic::Start(Job job, NetContext& net, std::chrono::milliseconds period,
                                          std::function<bool()> tick, Pool* pool) {
  return StartAfter(job, net, period, period, std::move(tick), pool);
}

std::shared_ptr<Periodic> Periodic::StartAfter(Job job, NetContext& net, std::chrono::milliseconds first,
                                               std::chrono::milliseconds period, std::function<bool()> tick,
                                               Pool* pool) {
  auto p = std::make_shared<AsioPeriodic>(job, net, first, period, std::move(tick), pool);
  p->begin();
  return p;
}

std::vector<Job> RunningJobs() {
  Running& r = running();
  std::lock_guard lock(r.mu);
  std::vector<Job> out;
  for (const auto& [p, job] : r.jobs) out.push_back(job);
  return out;
}

void After(NetContext& net, std::chrono::milliseconds delay, std::function<void()> fn) {
  auto t = std::make_shared<asio::steady_timer>(net.Context(), delay);
  // The handler holds the timer because destroying it would cancel the wait, and a cancelled wait
  // never runs fn.
  t->async_wait([t, fn = std::move(fn)](const boost::system::error_code& ec) {
    if (!ec) fn();
  });
}

}  // namespace baloot::utils
