// Calls per second through the client pool against a stand-in echo service
// on loopback, with 1 and 64 concurrent callers.
#include <benchmark/benchmark.h>

#include <memory>
#include <mutex>

#include "devplatform/consul/consul.h"
#include "devplatform/host/host.h"
#include "log/log.h"
#include "servers/micros/common/rpc.h"

namespace {

namespace mc = baloot::micros::common;

struct Echo {
  std::int64_t UserID = 0;
  std::string Text;
  template <class V>
  void Fields(V& v) {
    v("UserID", UserID);
    v("Text", Text);
  }
};

struct Platform {
  baloot::devplatform::ConsulStandIn consul;
  baloot::devplatform::Host host;
  // The comma expression starts consul before its address is read for host. It also relies on
  // consul being declared first, since members are built in declaration order.
  Platform() : host((consul.Start(), consul.address())) {
    host.Register("echo", {{"Echo", [](const std::string& p, std::string* r, const std::string&) {
                              *r = p;
                              return std::string();
                            }}});
    host.Start();
  }
};

Platform& platform() {
  // The initializer runs once even when 64 threads arrive together, and the object is never
  // deleted, so the services stay up until the process ends.
  static Platform* p = [] {
    baloot::log::Export(std::make_shared<baloot::log::Logger>(baloot::log::errorLevel, baloot::log::fatalLevel + 1, 2));
    return new Platform;
  }();
  return *p;
}

void BM_PoolCall(benchmark::State& state) {
  Platform& p = platform();
  Echo req{42, "a short text of the usual size of a request"};
  Echo resp;
  std::int64_t failed = 0;
  for (auto _ : state) {
    // The client is fetched anew for every call, so the pool's lookup is part of the measured
    // time.
    auto client = mc::GetClientPool()->GetClient("echo", p.consul.address());
    if (!mc::CallRecord(*client, "Echo", req, &resp).empty()) ++failed;
  }
  state.SetItemsProcessed(state.iterations());
  // Each thread sets its own count, and the library sums them over the threads.
  state.counters["failed"] = static_cast<double>(failed);
}
BENCHMARK(BM_PoolCall)->Threads(1)->Threads(64)->UseRealTime()->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
