// Fixtures of the RPC tests: the Consul stand-in and a host of stand-in
// services on loopback, a gate that holds handlers, and a capture of the
// process log.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fcntl.h>

#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include "devplatform/consul/consul.h"
#include "devplatform/host/host.h"
#include "log/log.h"
#include "servers/micros/common/rpc.h"
#include "servers/micros/common/settings.h"
#include "logcapture.h"
#include "support.h"

namespace baloot::micros::common::testing {

// Holds handlers until opened; counts those that arrived.
class Gate {
 public:
  void Wait() {
    std::unique_lock<std::mutex> l(mu_);
    ++entered_;
    cv_.notify_all();
    cv_.wait(l, [this] { return open_; });
  }
  void Open() {
    std::lock_guard<std::mutex> l(mu_);
    open_ = true;
    cv_.notify_all();
  }
  // Waits until `n` handlers are held; false after 10 s.
  bool AwaitEntered(int n) {
    std::unique_lock<std::mutex> l(mu_);
    return cv_.wait_for(l, std::chrono::seconds(10), [&] { return entered_ >= n; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int entered_ = 0;
  bool open_ = false;
};

using testsupport::Eventually;

// Echo: the reply is the request payload.
inline std::string Echo(const std::string& payload, std::string* reply, const std::string&) {
  *reply = payload;
  return "";
}

// A registry with short periods and a host of stand-in services in it.
class RpcTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetRegistryUpdateInterval(std::chrono::milliseconds(50));
    SetRegistryEntryTtl(std::chrono::milliseconds(500));
    SetWatchWait(std::chrono::milliseconds(2000));
    SetWatchRetryDelay(std::chrono::milliseconds(50));
    SetRpcCallTimeoutSec(30);
    SetFallbackPort(testsupport::FreePort());
    ASSERT_TRUE(consul.Start());
    SetRegistryAddress(consul.address());
    host = std::make_unique<devplatform::Host>(consul.address());
    ASSERT_TRUE(host->Start());
  }
  void TearDown() override {
    host->Stop();
    consul.Stop();
  }

  std::string Call(const std::string& service, const std::string& method, const std::string& payload,
                   std::string* reply) {
    auto c = GetClientPool()->GetClient(service, consul.address());
    return c->Call(method, payload, reply);
  }

  testsupport::LogCapture logs;
  devplatform::ConsulStandIn consul;
  std::unique_ptr<devplatform::Host> host;  // registered in `consul`
};

}  // namespace baloot::micros::common::testing
