// The process's threads: the one `net` loop and the `clients`, `tables` and
// `tasks` pools that every package of the server shares.
//
// Each is made on first use with the sizes set by `SetThreadSettings` (or the
// defaults) and lives until the process ends: they are never destroyed, so
// objects that outlive them (process-wide clients and their sockets) stay
// safe. At exit the pools are stopped first - clients, then tables, then
// tasks, since each may wait on the ones after it and all may wait on `net` -
// and the `net` threads last. Work posted after that is dropped.
//
// Thread-safety: every function may be called from any thread. A caller that
// blocks on a platform answer must not be on `net`.
#pragma once

#include "utils/netcontext.h"
#include "utils/pool.h"

namespace baloot::utils {

struct ThreadSettings {
  int NetThreads = 0;      // 0 or less: the hardware threads, at least 2
  int ClientThreads = 64;  // most threads of each pool
  int TableThreads = 64;
  int TaskThreads = 64;
};

// Sets the sizes; false, and nothing changes, once any of them was made.
bool SetThreadSettings(const ThreadSettings& settings);

NetContext& Net();
Pool& Clients();
Pool& Tables();
Pool& Tasks();

// The threads a package works on. A package that runs on threads takes
// them this one way, at its start: the server hands the process's own,
// tests hand their own.
struct Threads {
  NetContext* net = nullptr;
  Pool* clients = nullptr;
  Pool* tasks = nullptr;
  Pool* tables = nullptr;
};

// `given` with every empty slot filled with the process's thread set.
Threads ProcessThreads(Threads given = {});

}  // namespace baloot::utils
