// The `net` event loops: one io_context per network thread, each run by
// that thread alone.
//
// They own every socket and timer of the process (WebSocket connections, the
// monitor, RPC client connections, HTTP clients). Work on them must never
// block or wait for another task; blocking work goes to a `Pool`.
//
// One loop per thread keeps a connection's read, its handler and its write on
// one thread: with several threads on one loop, the thread that waits in
// epoll wakes another to run each completion. `Context` is the first loop
// (listeners, timers, outbound connections); `Next` hands out the loops in
// turn to spread accepted connections over the threads.
//
// Thread-safety: `Context`, `Next` and `Loop` may be used from any thread as
// Asio allows (post, make strands, create I/O objects). `Stop` may be called
// from any thread; on a `net` thread it leaves that thread running (a handler
// ending the process). The destructor stops and joins and must not run on a
// `net` thread. Objects that hold I/O objects of any of its loops must be
// destroyed before it.
#pragma once

#include <memory>

namespace boost::asio {
class io_context;
}

namespace baloot::utils {

class NetContext {
 public:
  // `threads` 0 or less: the hardware threads, at least 2.
  explicit NetContext(int threads = 0);
  ~NetContext();
  NetContext(const NetContext&) = delete;
  NetContext& operator=(const NetContext&) = delete;

  // The first loop.
  boost::asio::io_context& Context();
  // Loop `i` (0 <= i < Threads()), run by network thread `i`.
  boost::asio::io_context& Loop(int i);
  // The loops in turn, one per call.
  boost::asio::io_context& Next();
  int Threads() const;
  // Ends the loops and joins their threads; queued handlers are not run.
  void Stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// True on a thread of any NetContext: a thread that must never block.
bool OnNetThread();

}  // namespace baloot::utils
