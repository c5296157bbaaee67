// Client of the platform's database-engine service "dbengine", which runs a
// T-SQL batch and answers with its rows, and the service's wire records.
//
// Thread-safety: Execute and ExecuteRs may be called from any number of tasks
// at once (never from the network threads: they block until the service
// answers); they share the service's one client in the pool. SetClientPool
// is meant for set-up, before calls are made.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "servers/micros/common/rpc.h"

namespace baloot::micros::dbengine::proto {

// The registry the service's client is found through: the RPC layer's
// setting (the local Consul agent unless moved).
std::string consulAddr();

// Request of "Execute" and "ExecuteRs": the whole batch text.
struct Request {
  std::string Name;
  template <class V>
  void Fields(V& v) {
    v("Name", Name);
  }
};

// Reply of "Execute": the rows as a JSON array of objects keyed by column name.
struct Response {
  std::string Data;
  template <class V>
  void Fields(V& v) {
    v("Data", Data);
  }
};

using Blob = std::vector<std::uint8_t>;

// A value of a kind no column holds (ext, map, array). It stands in the row
// so that reading stops at its column instead of the whole reply failing.
struct Unsupported {
  bool operator==(const Unsupported&) const = default;
};

// One value of a result row as it arrived: nil, a signed integer, an
// unsigned integer beyond the signed range, a floating value, a boolean, a
// text (str), a byte string (bin) or any other kind.
using Cell = std::variant<std::monostate, std::int64_t, std::uint64_t, double, bool, std::string, Blob, Unsupported>;
using Row = std::vector<Cell>;

// Reply of "ExecuteRs": the rows, each a list of values in column order. Its
// values are dynamically typed, so it has its own codec instead of `Fields`.
struct ResponseRs {
  std::vector<Row> Data;
};

// MessagePack map {"Data": [[...], ...]}.
std::string EncodeResponseRs(const ResponseRs& r);
// Lenient like DecodeRecord: unknown keys skipped, nil rows allowed. False
// when the payload is not such a map.
bool DecodeResponseRs(std::string_view bytes, ResponseRs& r);

// The reply's JSON text, or the empty text after a failed call.
std::string Execute(const std::string& sql);
// The reply's rows, or no rows after a failed call.
std::vector<Row> ExecuteRs(const std::string& sql);

// ExecuteRs that also says whether a failed call may have reached the
// service (a money write is sent again only when it provably did not).
struct RsOutcome {
  bool ok = false;  // the service answered with rows (perhaps none)
  std::vector<Row> rows;
  common::Delivery delivery = common::Delivery::NotSent;
};
RsOutcome ExecuteRsTracked(const std::string& sql);

// Routes later calls through `pool` (null: the process's pool). Lets a test
// or a one-machine host answer the calls in-process.
void SetClientPool(common::clientpool* pool);

}  // namespace baloot::micros::dbengine::proto
