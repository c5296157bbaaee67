// The table worker: one call at a time and in order, the hand-over limit
// and the stopped table, the timers, and Destroy.
#include <thread>

#include <functional>
#include <future>
#include <string>

#include "module.h"
#include "utils/taskgroup.h"
#include "utils/utils.h"

namespace baloot::insecureframe::frame::test {
namespace {

using namespace std::chrono_literals;

TEST_F(TableModule, ManySendersReachTheLogicOneAtATimeAndEachInItsOrder) {
  make();
  constexpr int kSenders = 4, kEach = 300;
  for (int i = 0; i < kSenders; ++i) seat(i + 1, i);
  std::vector<std::thread> senders;
  for (int i = 0; i < kSenders; ++i) {
    senders.emplace_back([&, i] {
      auto u = gate->GetUserInfo(i + 1);
      for (int k = 0; k < kEach; ++k) table->onTableMessage(u, "CMD", std::to_string(k));
    });
  }
  for (auto& t : senders) t.join();
  ASSERT_TRUE(sink->Wait([&] { return sink->CallsStarting("OnGameMessage").size() == kSenders * kEach; }));
  EXPECT_FALSE(sink->Overlapped());
  std::vector<int> next(kSenders + 1, 0);
  for (const auto& c : sink->CallsStarting("OnGameMessage")) {
    // "OnGameMessage(<index>,CMD,<k>)"
    int index = std::stoi(c.substr(14));
    int k = std::stoi(c.substr(c.rfind(',') + 1));
    EXPECT_EQ(k, next[index]++) << c;
  }
}

TEST_F(TableModule, AHandOverReachedAfterTheLimitIsDroppedWithItsLine) {
  struct Case {
    std::int64_t ageMs;
    bool handled;
  };
  for (const Case& c : {Case{2000, true}, Case{2001, false}}) {
    SCOPED_TRACE(c.ageMs);
    skew = 0;
    logs.Clear();
    make();
    seat(1, 0);
    auto usr = gate->GetUserInfo(1);
    Gate busy;
    sink->hook = [&](const std::string& call) {
      if (call == "OnGameMessage(1,CMD,block)") busy.Wait();
    };
    table->onTableMessage(usr, "CMD", "block");
    ASSERT_TRUE(busy.Arrived());
    table->onTableMessage(usr, "CMD", "late");
    table->RunAsync("IsAllRobot", [] {});
    skew = c.ageMs;  // the worker reaches both this long after they were queued
    table->onTableMessage(usr, "CMD", "fresh");  // stamped on the new clock
    busy.Open();
    ASSERT_TRUE(sink->WaitCall("OnGameMessage(1,CMD,fresh)"));
    EXPECT_EQ(sink->Count("OnGameMessage(1,CMD,late)"), c.handled ? 1 : 0);
    EXPECT_EQ(logs.Has(
                  R"(sendMessageToMainThread tableId[1] [TableMessage] [{"UserIndex":1,"Msg":"CMD","Data":"late"}]timeout)"),
              !c.handled);
    EXPECT_EQ(logs.Has("sendMessageToMainThread tableId[1] [IsAllRobot] []timeout"), !c.handled);
    EXPECT_EQ(logs.Count("]timeout"), c.handled ? 0 : 2);
    table->Destroy();
  }
}

TEST_F(TableModule, TheLogicsOwnDeferredWorkIsNeverTooOld) {
  make();
  Gate busy;
  table->RunAsync("block", [&] { busy.Wait(); });
  ASSERT_TRUE(busy.Arrived());
  bool ran = false;
  table->Post([&] { ran = true; });
  skew = 60'000;
  busy.Open();
  settle();
  EXPECT_TRUE(ran);
}

TEST_F(TableModule, AWaitingCallerIsReleasedAtTheLimitAndTheRemovalNeverHappens) {
  make(0, [](TableEnv& env) { env.handOverLimit = 150ms; });
  seat(1, 0);
  seat(2, 1);
  Gate busy;
  sink->hook = [&](const std::string& call) {
    if (call == "OnGameMessage(1,CMD,block)") busy.Wait();
  };
  table->onTableMessage(gate->GetUserInfo(1), "CMD", "block");
  ASSERT_TRUE(busy.Arrived());
  EXPECT_FALSE(table->RemoveUser(2, false, false));  // M5: not handled
  EXPECT_TRUE(logs.Has(
      R"(sendMessageToMainThread tableId[1] [RemoveUser] [{"UserIndex":2,"ToWatch":false,"ChangeTable":false}]timeout)"));
  EXPECT_FALSE(table->IsAllRobot_sync());
  busy.Open();
  settle();
  EXPECT_EQ(table->getChairOf(2), 1);
  EXPECT_EQ(sink->CallsStarting("OnUserExitTable").size(), 0u);
  EXPECT_EQ(sink->Count("IsAllRobot"), 0);
  EXPECT_EQ(logs.Count("[RemoveUser]"), 1);  // one line per drop
}

TEST_F(TableModule, WaitingOperationsGiveTheHandlersAnswer) {
  make();
  gate->Add(1, 1001);
  EXPECT_TRUE(table->AddTableUser_sync(1, 2, false, false));
  gate->Add(2, 1002);
  EXPECT_FALSE(table->AddTableUser_sync(2, 2, false, false));  // taken
  EXPECT_TRUE(logs.Has("ThreadsafeTable.AddUser chair[2] taken[1]"));
  EXPECT_TRUE(table->setUserReadyStatus_sync(1, true));
  EXPECT_FALSE(table->setUserReadyStatus_sync(1, true));  // not sitting any more
  sink->allRobot = true;
  EXPECT_TRUE(table->IsAllRobot_sync());
}

TEST_F(TableModule, AWaitingCallOnTheTablesOwnWorkerRunsInline) {
  make();
  gate->Add(1, 1001);
  gate->Add(2, 1002);
  bool inner = false;
  sink->onMessage = [&](std::int32_t, const std::string&, const std::string&) {
    // Would wait for itself if it were queued.
    inner = table->AddTableUser_sync(2, 3, false, false) && table->RunSync("q", [] { return true; });
    return true;
  };
  ASSERT_TRUE(table->AddTableUser_sync(1, 0, false, false));
  table->onTableMessage(gate->GetUserInfo(1), "CMD", "x");
  ASSERT_TRUE(sink->WaitCall("OnGameMessage(1,CMD,x)"));
  settle();
  EXPECT_TRUE(inner);
  EXPECT_EQ(table->getChairOf(2), 3);
}

TEST_F(TableModule, AfterDestroyNothingIsHandledAndTheLogicIsDestroyedOnce) {
  make();
  seat(1, 0);
  Gate busy;
  sink->hook = [&](const std::string& call) {
    if (call == "OnGameMessage(1,CMD,block)") busy.Wait();
  };
  table->onTableMessage(gate->GetUserInfo(1), "CMD", "block");
  ASSERT_TRUE(busy.Arrived());
  table->onTableMessage(gate->GetUserInfo(1), "CMD", "queued");
  table->SetTimer(3, 0);
  table->Destroy();
  table->Destroy();
  busy.Open();
  ASSERT_TRUE(sink->WaitCall("Destroy"));
  // New hand-overs: dropped at once, a waiting caller returns at once.
  EXPECT_FALSE(table->RemoveUser(1, false, false));
  table->AddTableUser(5, -1, false, false);
  table->SetTimer(4, 0);
  tables.Stop();
  EXPECT_EQ(sink->Count("Destroy"), 1);
  EXPECT_EQ(sink->Count("OnGameMessage(1,CMD,queued)"), 0);
  EXPECT_TRUE(sink->CallsStarting("OnTimer").empty());
  EXPECT_TRUE(logs.Has("sendMessageToMainThread tableId[1] [TableMessage] stopped"));
  EXPECT_TRUE(logs.Has("sendMessageToMainThread tableId[1] [RemoveUser] stopped"));
  EXPECT_TRUE(logs.Has("sendMessageToMainThread tableId[1] [AddUser] stopped"));
  EXPECT_TRUE(logs.Has("ThreadsafeTable tableId[1] exiting mainLoop"));
  EXPECT_EQ(sink->Calls().back(), "Destroy");
}

#ifndef NDEBUG
using TableModuleDeathTest = TableModule;

// Once the logic is installed, an operation the logic may call only on the
// worker dies in the test build when another thread calls it, naming the
// call; on the worker the same calls run.
TEST_F(TableModuleDeathTest, AWorkerOnlyOperationCalledOffTheWorkerAbortsNamingIt) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  make();
  seat(1, 0);
  struct Case {
    const char* name;
    std::function<void()> call;
  };
  const Case cases[] = {
      {"StartGame", [&] { table->StartGame(); }},
      {"GetUserByChair", [&] { table->GetUserByChair(0); }},
      {"SendGameData", [&] { table->SendGameData(-1, "CMD_X", "x"); }},
      {"KickUser", [&] { table->KickUser(1, false); }},
      {"SetUserReadyStatus", [&] { table->SetUserReadyStatus(1, true); }},
  };
  for (const auto& c : cases) {
    EXPECT_DEATH(c.call(), std::string("ThreadsafeTable.") + c.name + " called off the worker of table 1") << c.name;
  }
  onWorker([&] {
    EXPECT_TRUE(table->GetUserByChair(0));
    table->StartGame();
  });
  EXPECT_TRUE(table->IsPlaying());
}
#endif

TEST_F(TableModule, AReplacedTimerFiresOnceUnderItsId) {
  make();
  table->SetTimer(5, 150);
  table->SetTimer(5, 30);  // replaces the first
  table->SetTimer(9, 400);  // fires after both would have
  ASSERT_TRUE(sink->WaitCall("OnTimer(9)"));
  EXPECT_EQ(sink->Count("OnTimer(5)"), 1);
}

TEST_F(TableModule, ATimerKilledWhileItsExpiryWaitsForTheBusyWorkerNeverFires) {
  make();
  Gate busy;
  table->RunAsync("block", [&] { busy.Wait(); });
  ASSERT_TRUE(busy.Arrived());
  table->SetTimer(5, 0);  // its expiry now waits behind the blocked call
  table->SetTimer(6, 0);
  table->KillTimer(5);
  table->KillTimer(42);  // no such timer: nothing
  busy.Open();
  ASSERT_TRUE(sink->WaitCall("OnTimer(6)"));
  settle();
  EXPECT_EQ(sink->Count("OnTimer(5)"), 0);
}

TEST_F(TableModule, AZeroOrNegativeTimerRunsAfterTheCurrentCallNeverInsideSetTimer) {
  make();
  seat(1, 0);
  sink->onMessage = [&](std::int32_t, const std::string&, const std::string&) {
    table->SetTimer(7, 0);
    table->SetTimer(8, -5);
    sink->OnBaseScoreChanged(1);  // a marker: the message's call is still running
    return true;
  };
  table->onTableMessage(gate->GetUserInfo(1), "CMD", "go");
  ASSERT_TRUE(sink->WaitCall("OnTimer(8)"));
  auto calls = sink->Calls();
  auto at = [&](const std::string& c) { return std::find(calls.begin(), calls.end(), c) - calls.begin(); };
  EXPECT_LT(at("OnBaseScoreChanged(1)"), at("OnTimer(7)"));
  EXPECT_LT(at("OnTimer(7)"), at("OnTimer(8)"));
  // From another thread too: never lost.
  std::thread([&] { table->SetTimer(11, 0); }).join();
  EXPECT_TRUE(sink->WaitCall("OnTimer(11)"));
}

TEST_F(TableModule, ATimerSetAgainInsideItsHandlerFiresAfterItAndCanBeKilled) {
  make();
  std::atomic<int> fired{0};
  sink->hook = [&](const std::string& call) {
    if (call != "OnTimer(5)") return;
    const int n = ++fired;
    if (n == 1) table->SetTimer(5, 20);   // fires again later
    if (n == 2) table->SetTimer(5, 200);  // killed below before it fires
    // Never nested: the registration of this expiry is gone already.
    EXPECT_FALSE(sink->Overlapped());
  };
  table->SetTimer(5, 10);
  ASSERT_TRUE(sink->WaitCall("OnTimer(5)", 2));
  settle();
  table->KillTimer(5);
  table->SetTimer(6, 400);  // a sentinel past the killed timer's time
  ASSERT_TRUE(sink->WaitCall("OnTimer(6)"));
  EXPECT_EQ(sink->Count("OnTimer(5)"), 2);
  EXPECT_FALSE(sink->Overlapped());
}

TEST_F(TableModule, KillAllTimerForgetsEveryTimer) {
  make();
  Gate busy;
  table->RunAsync("block", [&] { busy.Wait(); });
  ASSERT_TRUE(busy.Arrived());
  table->SetTimer(1, 0);
  table->SetTimer(2, 10);
  table->KillAllTimer();
  table->SetTimer(3, 0);
  busy.Open();
  table->SetTimer(4, 300);
  ASSERT_TRUE(sink->WaitCall("OnTimer(4)"));
  EXPECT_EQ(sink->CallsStarting("OnTimer"), (std::vector<std::string>{"OnTimer(3)", "OnTimer(4)"}));
}

// Delayed work runs on the worker in the order of its delays, never inside
// the call that asked for it, from any caller, and a timer reset leaves it
// waiting (it is not one of the logic's timers).
TEST_F(TableModule, PostAfterWorkRunsOnTheWorkerInTheOrderOfItsDelays) {
  make();
  std::mutex mu;
  std::vector<std::string> ran;
  std::atomic<bool> offWorker{false};
  auto note = [&](const std::string& what) {
    return [&, what] {
      if (!FramePeer::onWorker(*table)) offWorker = true;
      std::lock_guard lk(mu);
      ran.push_back(what);
    };
  };
  auto seen = [&] {
    std::lock_guard lk(mu);
    return ran;
  };
  sink->hook = [&](const std::string& call) {
    if (call == "OnTimer(5)") note("timer")();
  };
  onWorker([&] {
    table->PostAfter(400ms, note("late"));
    table->PostAfter(0ms, note("now"));
    table->PostAfter(30ms, note("soon"));
    table->KillAllTimer();
    table->SetTimer(5, 200);
    EXPECT_TRUE(seen().empty());
  });
  table->PostAfter(-5ms, note("from a client thread"));
  ASSERT_TRUE(testsupport::Eventually([&] { return seen().size() == 5; }));
  auto order = seen();
  EXPECT_FALSE(offWorker);
  // The client's work queued after the logic's call: it may pass "now".
  std::erase(order, "from a client thread");
  EXPECT_EQ(order, (std::vector<std::string>{"now", "soon", "timer", "late"}));
}

// Work still waiting when the table stops never runs: neither work whose
// expiry waits behind the busy worker nor work whose delay has not passed;
// both are let go (what they hold is freed) without waiting for the delay.
TEST_F(TableModule, PostAfterWorkNeverRunsOnceTheTableStops) {
  struct Case {
    const char* name;
    std::chrono::milliseconds delay;
  };
  for (const Case& c : {Case{"expired behind the busy worker", 0ms}, Case{"not yet due", std::chrono::hours(1)}}) {
    SCOPED_TRACE(c.name);
    make();
    Gate busy;
    table->RunAsync("block", [&] { busy.Wait(); });
    ASSERT_TRUE(busy.Arrived());
    std::atomic<bool> ran{false};
    auto held = std::make_shared<int>(0);
    table->PostAfter(c.delay, [&ran, held] { ran = true; });
    table->Destroy();
    busy.Open();
    ASSERT_TRUE(table->Join());
    EXPECT_TRUE(testsupport::Eventually([&] { return held.use_count() == 1; }));
    EXPECT_FALSE(ran);
    // Asked for after the stop: dropped at once.
    table->PostAfter(0ms, [&ran, held] { ran = true; });
    EXPECT_EQ(held.use_count(), 1);
    EXPECT_FALSE(ran);
    table.reset();
  }
}

TEST_F(TableModule, SlowHandlingIsLoggedWithItsNameAndCost) {
  make();
  seat(1, 0);
  static std::atomic<std::int64_t> ms{0};
  utils::SetCostClock([] { return std::chrono::steady_clock::time_point(std::chrono::milliseconds(ms.load())); });
  sink->hook = [&](const std::string& call) {
    if (call == "OnTimer(3)" || call.rfind("OnGameMessage", 0) == 0) ms += 250;
  };
  table->SetTimer(3, 0);
  table->onTableMessage(gate->GetUserInfo(1), "CMD", "x");
  settle();
  utils::SetCostClock(nullptr);
  EXPECT_TRUE(logs.Has("ThreadsafeTable.handleTimer[3] run cost 250ms"));
  EXPECT_TRUE(logs.Has(R"(ThreadsafeTable.handleMsg[TableMessage],{"UserIndex":1,"Msg":"CMD","Data":"x"} run cost 250ms)"));
}

// The table's stop waits for the background work it started (a
// fire-and-forget platform call that hangs), and nothing of it runs once
// Join has returned.
TEST_F(TableModule, JoinWaitsForTheBackgroundWorkTheTableStarted) {
  make();
  seat(1, 0);
  Gate hanging;
  std::atomic<bool> finished{false};
  onWorker([&] {
    table->RunTask([&] {
      hanging.Wait();
      finished = true;
    });
  });
  ASSERT_TRUE(hanging.Arrived());
  table->Destroy();
  auto joined = std::async(std::launch::async, [&] { return table->Join(); });
  // Not a timing check: Join may not return while the task hangs.
  EXPECT_EQ(joined.wait_for(100ms), std::future_status::timeout);
  EXPECT_FALSE(finished);
  hanging.Open();
  EXPECT_TRUE(joined.get());
  EXPECT_TRUE(finished);
  EXPECT_TRUE(sink->Count("Destroy") == 1);
}

// Work that outlives the logic's call (the process's workbook queue) takes
// a runner reserved on the worker: the table's stop waits from the
// reservation until the runner's task has run, and the runner needs nothing
// of the table, which may be gone when it is called.
TEST_F(TableModule, AReservedTaskCountsFromItsReservationAndRunsAfterTheTableIsGone) {
  utils::TaskGroup frameWork(tasks);
  make(0, [&](TableEnv& env) { env.background = &frameWork; });
  std::function<void(std::function<void()>)> run;
  onWorker([&] {
    run = table->ReserveTask();
    table->ReserveTask();  // dropped unused: given back
  });
  table->Destroy();
  // Not a timing check: Join may not return while the runner is held.
  EXPECT_FALSE(table->Join(100ms));
  table.reset();
  EXPECT_EQ(frameWork.Pending(), 1u);
  std::promise<void> ran;
  run([&ran] { ran.set_value(); });
  run = nullptr;
  ASSERT_EQ(ran.get_future().wait_for(30s), std::future_status::ready);
  EXPECT_TRUE(frameWork.Wait());
}

TEST_F(TableModule, JoinRefusesBeforeDestroyAndOnTheTablesOwnWorker) {
  make();
  EXPECT_FALSE(table->Join());
  EXPECT_TRUE(logs.Has("ThreadsafeTable.Join tableId[1] before Destroy"));
  onWorker([&] { EXPECT_FALSE(table->Join()); });
  EXPECT_TRUE(logs.Has("ThreadsafeTable.Join tableId[1] on its own worker"));
}

// A logic with no private-room side.
using PlainSink = testsupport::NullTableSink;

TEST_F(TableModule, APrivateTableWhoseLogicLacksThePrivateRoomSideIsNotStarted) {
  TableEnv env;
  env.tables = &tables;
  env.tasks = &tasks;
  env.net = &net;
  env.gate = gate;
  auto t = newThreadSafeTable(7, 1001, host, env);
  EXPECT_FALSE(t->setTableSink(std::make_shared<PlainSink>()));
  EXPECT_TRUE(logs.Has("ThreadsafeTable.setTableSink tableId[7]"));
  auto normal = newThreadSafeTable(8, 0, host, env);
  EXPECT_TRUE(normal->setTableSink(std::make_shared<PlainSink>()));
  EXPECT_EQ(FramePeer::chairCount(*normal), 4);
  normal->Destroy();
}

}  // namespace
}  // namespace baloot::insecureframe::frame::test
