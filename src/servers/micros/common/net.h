// The threads this package runs its work on, until the process has shared
// ones of its own.
//
// `NetContext` is the process-wide io_context of the network threads (at
// least two, one per hardware thread): every socket and timer of the RPC
// clients, the RPC services and the registry lives on it, and nothing that
// runs on it may block. `PostWork` runs a task on the worker pool, where
// blocking is allowed (service handlers, registry refreshes, closing dropped
// clients).
//
// Thread-safe: both may be called from any thread. At process exit the
// workers are joined first, then the network threads are stopped.
#pragma once

#include <functional>

namespace boost::asio {
class io_context;
}

namespace baloot::micros::common {

boost::asio::io_context& NetContext();

void PostWork(std::function<void()> task);

}  // namespace baloot::micros::common
