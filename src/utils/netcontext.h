// The `net` event loop: one io_context run by a few threads.
//
// It owns every socket and timer of the process (WebSocket connections, the
// monitor, RPC client connections, HTTP clients). Work on it must never block
// or wait for another task; blocking work goes to a `Pool`.
//
// Thread-safety: `Context` may be used from any thread as Asio allows (post,
// make strands, create I/O objects). `Stop` may be called from any thread; on
// a `net` thread it leaves that thread running (a handler ending the process).
// The destructor stops and joins and must not run on a `net` thread. Objects
// that hold I/O objects of this context must be destroyed before it.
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

  boost::asio::io_context& Context();
  int Threads() const;
  // Ends the loop and joins its threads; queued handlers are not run.
  void Stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// True on a thread of any NetContext: a thread that must never block.
bool OnNetThread();

}  // namespace baloot::utils
