// A small Consul client: the key-value, session and agent calls that the
// registry watcher and the registry entries of our services need, over plain
// HTTP on the network threads.
//
// The synchronous functions start their request on the process's `net` loop
// (utils::Net()) and wait for it; call them from pool or caller threads, never
// from a network thread.
// `ListAsync` never blocks and calls `done` on a network thread.
//
// Thread-safe: free functions without shared state.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace baloot::micros::common::consul {

struct HttpResult {
  bool ok = false;       // an HTTP answer arrived
  int status = 0;
  std::string body;
  std::uint64_t index = 0;  // X-Consul-Index, 0 when absent
  std::string err;          // transport error text when !ok
};

// One HTTP request to `hostPort`; `done` runs on a network thread.
void HttpAsync(const std::string& hostPort, const std::string& method, const std::string& target, std::string body,
               std::chrono::milliseconds timeout, std::function<void(HttpResult)> done);
HttpResult Http(const std::string& hostPort, const std::string& method, const std::string& target, std::string body,
                std::chrono::milliseconds timeout = std::chrono::seconds(5));

struct KvPair {
  std::string key;
  std::string value;
  std::string session;
};

// Writes `key`; with a session, the entry is held by it (acquire). Returns
// false with `err` on a transport failure or a refused write.
bool KvPut(const std::string& addr, const std::string& key, const std::string& value, const std::string& session,
           std::string& err);
// The entry at `key`: nullopt with empty `err` when absent, nullopt with
// `err` set when the registry could not be asked.
std::optional<KvPair> KvGet(const std::string& addr, const std::string& key, std::string& err);

// Entries under `prefix` (recursive). `index` > 0 makes it a blocking query
// that returns when the store changed after `index` or `wait` has passed.
struct ListResult {
  bool ok = false;
  std::string err;
  std::uint64_t index = 0;
  std::vector<KvPair> pairs;
};
void ListAsync(const std::string& addr, const std::string& prefix, std::uint64_t index, std::chrono::milliseconds wait,
               std::function<void(ListResult)> done);
ListResult List(const std::string& addr, const std::string& prefix);

// A session that deletes its entries when it is not renewed within `ttl`;
// empty text on failure.
std::string SessionCreate(const std::string& addr, std::chrono::milliseconds ttl, std::string& err);
// False when the session is gone or the registry could not be asked.
bool SessionRenew(const std::string& addr, const std::string& id);

// Registers a service with the agent; the body is the agent's JSON record.
bool AgentRegister(const std::string& addr, const std::string& jsonBody, std::string& err);

// Go duration text of `d` as Consul reads it ("10s", "250ms").
std::string DurationText(std::chrono::milliseconds d);

std::string Base64Encode(const std::string& in);
std::optional<std::string> Base64Decode(const std::string& in);

// Percent-encodes `s`, keeping letters, digits, "-_.~" and the bytes in
// `keep`; a space becomes "+" when `plusForSpace` (query text).
std::string Escape(std::string_view s, std::string_view keep, bool plusForSpace);
// Decodes "%XX" escapes, and "+" as a space when `plusForSpace`.
std::string Unescape(std::string_view s, bool plusForSpace);
// Query text "a=1&b=2&a=3" as Go's url.Values: keys sorted, values in order.
std::map<std::string, std::vector<std::string>> ParseQuery(std::string_view q);

// Splits "host:port"; false when it is not of that form.
bool SplitHostPort(const std::string& hostPort, std::string& host, std::string& port);

}  // namespace baloot::micros::common::consul
