// What frame tests read of a frame's and a table's private state, which the
// product never asks from outside: the tables a frame holds, the players it
// holds offline, and of a table its chair count, its watchers and the
// ballots of a private room's dismissal vote.
//
// Thread-safety: as the frame's own readers; `dismissVotes` waits for the
// table's worker (any thread but net).
#pragma once

#include <mutex>
#include <shared_mutex>
#include <vector>

#include "servers/insecureframe/frame/frame.h"
#include "servers/insecureframe/frame/table.h"

namespace baloot::insecureframe::frame::test {

struct FramePeer {
  // Every table the frame holds.
  static std::vector<TablePtr> tables(GameFrame& frame) { return frame.tableList(); }
  // How many players the frame holds offline.
  static int offlineCount(GameFrame& frame) {
    std::shared_lock<std::shared_mutex> lk(frame.lock_user);
    return static_cast<int>(frame.offlineUsers.size());
  }
  static int chairCount(const ThreadsafeTable& table) { return table.chairCount_.load(); }
  // True on the table's own worker.
  static bool onWorker(const ThreadsafeTable& table) { return table.onWorker(); }
  static std::vector<WatchUser> watchers(ThreadsafeTable& table) { return table.watchersSnapshot(); }
  // One ballot per chair as the worker holds them; empty when the worker
  // did not take the look.
  static std::vector<int> dismissVotes(ThreadsafeTable& table) {
    std::vector<int> out;
    table.RunSync("dismissVotes", [&table, &out] {
      out = table.dismissRequest_;
      return true;
    });
    return out;
  }
};

}  // namespace baloot::insecureframe::frame::test
