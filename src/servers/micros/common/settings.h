// Settings of the RPC layer: the same for every service and every client.
// Tests shorten the periods and move the registry and the fallback peer.
//
// Thread-safe: values are read and written atomically; a change applies to
// calls, clients and refreshes that start after it.
#pragma once

#include <chrono>
#include <string>

namespace baloot::micros::common {

// Deadline of one call, retries included (default 30 s). A call that passes
// it fails as a transport failure. A value of 0 or less would fail every call
// at once: it is refused (false, logged) and the old value stays.
double RpcCallTimeoutSec();
bool SetRpcCallTimeoutSec(double seconds);

// Address of the Consul agent, "host:port" (default "127.0.0.1:8500"); the
// value that the service client packages pass as their consulAddr.
std::string RegistryAddress();
void SetRegistryAddress(const std::string& hostPort);

// Port of the fixed peer on this machine that serves a service without a
// registry entry (default 8600).
int FallbackPort();
void SetFallbackPort(int port);

// Period of the registry entry refresh and the entry's time to live
// (default 10 s each).
std::chrono::milliseconds RegistryUpdateInterval();
void SetRegistryUpdateInterval(std::chrono::milliseconds d);
std::chrono::milliseconds RegistryEntryTtl();
void SetRegistryEntryTtl(std::chrono::milliseconds d);

// Our RPC services' limits on what one peer's connection may hold: a frame
// begun must be complete within the read deadline (default 30 s), and at
// most `RpcMaxPendingAnswers` requests (default 1000) may wait for a worker
// or for their answer to be written. Past either, the connection is closed.
std::chrono::milliseconds RpcReadDeadline();
void SetRpcReadDeadline(std::chrono::milliseconds d);
int RpcMaxPendingAnswers();
void SetRpcMaxPendingAnswers(int n);

// Connect time-out of one attempt (default 1 s).
std::chrono::milliseconds ConnectTimeout();

// Longest wait of one blocking registry query, and the pause before a
// watcher asks again after a failed query (defaults 60 s and 1 s).
std::chrono::milliseconds WatchWait();
void SetWatchWait(std::chrono::milliseconds d);
std::chrono::milliseconds WatchRetryDelay();
void SetWatchRetryDelay(std::chrono::milliseconds d);

// Base path of every registry entry.
inline constexpr char kBasePath[] = "zelkor";

}  // namespace baloot::micros::common
