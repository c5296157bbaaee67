// A WebSocket and raw HTTP client for tests: every call waits at most a
// bounded time, so a broken server fails a test instead of hanging it.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace baloot::network::testing {

struct ClientOptions {
  std::vector<std::pair<std::string, std::string>> headers;  // added to the upgrade request
  bool tls = false;
  std::string caFile;              // trusted certificate; empty: no check
  std::vector<std::string> alpn;   // protocols offered
};

struct ClientMsg {
  bool ok = false;
  std::string data;
  bool binary = false;
  std::string err;     // the read error when !ok
  int closeCode = 0;   // the peer's close code, when it sent one
};

class WsClient {
 public:
  explicit WsClient(std::chrono::milliseconds wait = std::chrono::seconds(10));
  ~WsClient();
  WsClient(const WsClient&) = delete;
  WsClient& operator=(const WsClient&) = delete;

  // Connects to 127.0.0.1:port and upgrades; true on status 101.
  bool Connect(int port, const ClientOptions& o = {});
  bool Write(const std::string& data, bool binary = true);
  ClientMsg Read();
  // Sends a ping; its pong is taken in by a later Read.
  bool Ping(const std::string& payload);
  // Payloads of the pongs received so far, in order.
  std::vector<std::string> Pongs() const;
  // Starts the close handshake with code 1000 and reads on, dropping
  // messages, until the peer's close frame; true when it came.
  bool Close();
  // The protocol the server chose by ALPN ("" when none).
  std::string Alpn() const;
  // The local port of the connection.
  int LocalPort() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

struct HttpReply {
  int status = 0;
  std::string body;
};

// Sends `request` as raw bytes on a fresh connection and reads one response.
std::optional<HttpReply> RawHttp(int port, const std::string& request, bool headOnly = false);

// Connects, sends `bytes`, then waits (at most `wait`) for the server to close.
bool ServerCloses(int port, const std::string& bytes, std::chrono::milliseconds wait);

// Connects, sends `bytes` and returns all the server sent until it closed;
// nullopt when it did not close within `wait`.
std::optional<std::string> ReadUntilClose(int port, const std::string& bytes, std::chrono::milliseconds wait);

}  // namespace baloot::network::testing
