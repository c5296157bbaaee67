// A table on its own: its own pools and net loop, a fake frame and gate, a
// recording logic, a scripted hand-over clock and the log captured.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>

#include "background_writes.h"
#include "frame_fakes.h"
#include "frame_peer.h"
#include "logcapture.h"
#include "servers/insecureframe/frame/table.h"
#include "utils/netcontext.h"
#include "utils/pool.h"

namespace baloot::insecureframe::frame::test {

using testsupport::FakeGameSink;
using testsupport::FakeTableGate;
using testsupport::FakeTableHost;
using testsupport::RecordingTableSink;
using Gate = testsupport::Door;

class TableModule : public ::testing::Test {
 protected:
  TableModule() {
    host->users = [g = gate](std::int32_t i) { return g->GetUserInfo(i); };
    host->onRemoveTable = [this](int) {
      if (auto t = weak.lock()) t->Destroy();
    };
  }
  // The table stops, and what it started in the background ends, while the
  // stand-ins of derived fixtures still stand.
  void TearDown() override {
    if (table) {
      table->Destroy();
      EXPECT_TRUE(table->Join());
    }
    EXPECT_TRUE(writes.Wait());
  }
  ~TableModule() override {
    // A timer that fired just now posts to the table's pool from a network
    // thread: those threads end before the pools do.
    net.Stop();
    table.reset();
    tables.Stop();
    tasks.Stop();
  }

  // Makes table 1 with its recording logic.
  void make(std::int64_t owner = 0, const std::function<void(TableEnv&)>& configure = {}) {
    TableEnv env;
    env.tables = &tables;
    env.tasks = &tasks;
    env.net = &net;
    env.gate = gate;
    // Ages of hand-overs are what the test scripts, nothing else.
    env.clock = [this] { return clockBase + std::chrono::milliseconds(skew.load()); };
    env.unixNow = [this] { return unixTime.load(); };
    if (configure) configure(env);
    table = newThreadSafeTable(1, owner, host, env);
    weak = table;
    sink = std::static_pointer_cast<RecordingTableSink>(game->CreateTableSink(table.get(), ""));
    ASSERT_TRUE(table->setTableSink(sink));
  }

  // Seats a connected user through the waiting hand-over.
  std::shared_ptr<user::UserInfo> seat(std::int32_t userIndex, int chair, std::int64_t userId = 0) {
    auto u = gate->Add(userIndex, userId ? userId : 1000 + userIndex);
    EXPECT_TRUE(table->AddTableUser_sync(userIndex, chair, false, false));
    return u;
  }

  // Runs `fn` on the table's worker, as the logic's calls run.
  void onWorker(const std::function<void()>& fn) {
    ASSERT_TRUE(table->RunSync("op", [&] {
      fn();
      return true;
    }));
  }

  // Waits until the worker has handled everything queued before.
  void settle() { ASSERT_TRUE(table->RunSync("settle", [] { return true; })); }

  testsupport::LogCapture logs;
  utils::NetContext net{2};
  utils::Pool tables{"tables", 8};
  utils::Pool tasks{"tasks", 8};
  testsupport::BackgroundWrites writes{tasks};
  std::shared_ptr<FakeGameSink> game = std::make_shared<FakeGameSink>();
  std::shared_ptr<FakeTableHost> host = std::make_shared<FakeTableHost>(game);
  std::shared_ptr<FakeTableGate> gate = std::make_shared<FakeTableGate>();
  const std::chrono::steady_clock::time_point clockBase = std::chrono::steady_clock::now();
  std::atomic<std::int64_t> skew{0};  // the hand-over clock: clockBase + skew ms
  std::atomic<std::int64_t> unixTime{1'700'000'000};
  std::shared_ptr<ThreadsafeTable> table;
  std::weak_ptr<ThreadsafeTable> weak;
  std::shared_ptr<RecordingTableSink> sink;
};

}  // namespace baloot::insecureframe::frame::test
