// The one shape of every platform service call: take the service's client
// from the pool, send one record, wait for the answer, and on failure log one
// line and (for most services) drop the client so that the next call opens a
// new one. Callers see success as a bool; the error text stays in the log.
//
// Thread-safety: any thread of the clients, tables or tasks pools (a call
// blocks until the service answers); never a network thread.
#pragma once

#include <cstdint>
#include <string>

#include "log/log.h"
#include "servers/micros/common/rpc.h"
#include "servers/micros/transport_hook.h"
#include "utils/blocking.h"

namespace baloot::micros {

// The reply of a call whose answer carries nothing we read; the call still
// waits for it.
struct NoReply {
  template <class V>
  void Fields(V&) {}
};

enum class Drop {
  AfterLog,   // the usual order
  BeforeLog,  // services whose client goes first, then the line
  Never,      // the client stays in the pool after a failure
};

// How a failed call is reported: a Go format with one %v for the error text.
struct OnFail {
  const char* format;
  std::int64_t level = log::debugLevel;
  Drop drop = Drop::AfterLog;
};

namespace servicecall_detail {

inline void report(const OnFail& fail, const std::string& err) {
  if (fail.level >= log::releaseLevel) {
    log::Release(fail.format, err);
  } else {
    log::Debug(fail.format, err);
  }
}

}  // namespace servicecall_detail

// Calls `method` of `service` with `req`, filling `resp` unless it is null.
// True when the service answered.
template <class Req, class Resp>
bool CallService(const std::string& service, const std::string& method, const Req& req, Resp* resp,
                 const OnFail& fail) {
  utils::AssertMayBlock("platform service call");
  common::clientpool* pool = ClientPool();
  std::shared_ptr<common::XClient> client = pool->GetClient(service, consulAddr());
  std::string err = client ? common::CallRecord(*client, method, req, resp) : "rpc: no client for " + service;
  if (err.empty()) return true;
  // A reply that failed half way through decoding must not leak its first fields.
  if (resp) *resp = Resp{};
  const bool drop = client != nullptr;  // with no client there is nothing of ours to drop
  if (drop && fail.drop == Drop::BeforeLog) pool->RemoveClient(service, client);
  servicecall_detail::report(fail, err);
  if (drop && fail.drop == Drop::AfterLog) pool->RemoveClient(service, client);
  return false;
}

// A call without a reply record.
template <class Req>
bool CallService(const std::string& service, const std::string& method, const Req& req, const OnFail& fail) {
  return CallService(service, method, req, static_cast<NoReply*>(nullptr), fail);
}

}  // namespace baloot::micros
