// The monitor port: a small HTTP server for operators; and the route-less
// listener of the web port, served the same way.
//
// Routes:
//   /logs/...        read-only view of the log directory: a directory gives a
//                    listing, a regular file its bytes, anything else 404/403.
//                    Only names that resolve (symlinks followed) to a place
//                    below the directory are served; ".." is refused.
//                    Absent when the log path is empty.
//   /debug/vars      process figures as JSON (pid, uptime, memory, threads,
//                    open descriptors).
//   /debug/pprof/    the same figures and the process's threads as text.
//
// A request is served only when its `Host` is an IP literal, "localhost"
// or the host the monitor listens on (any port); any other gets 421.
//
// Its listener and connections live on the process's `net` loop; requests
// are served asynchronously, so a slow client never holds up another. It
// lives until the process ends.
//
// Thread-safety: Run may be called from any thread but a `net` one (a host
// given by name is looked up there and then).
#pragma once

#include <functional>
#include <string>

namespace baloot::monitor {

// Starts the monitor on `host`:`port` and returns at once; the port is
// listening when it returns. A host or port it cannot listen on, or a
// listening socket that fails later, ends the monitor silently. `logPath` is taken relative to the working directory now.
void Run(int port, const std::string& logPath, const std::string& host = "127.0.0.1");

// Starts an HTTP listener without routes on `listenAddr` (":port" for every
// address, "host:port"; empty means ":80"): each request is logged at debug
// level and answered 404 "404 page not found". Returns once it listens;
// false with `err` when it cannot. When the listening socket fails later
// (closed or shut down: it accepts no more), `onStop` is called once, on a
// net thread, with the error; errors of one connection or a lack of
// descriptors only delay the next accept.
bool RunRouteless(const std::string& listenAddr, std::string* err,
                  std::function<void(const std::string& why)> onStop = {});

}  // namespace baloot::monitor
