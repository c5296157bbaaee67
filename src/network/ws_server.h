// The WebSocket front: accepts clients' WebSocket connections and gives each
// one a `WSConn` with a bounded write queue, so that nobody who sends to a
// client ever waits on the network.
//
// For every accepted connection the server asks `NewAgent` for an `Agent` and
// calls its `Run`; when the agent reports that its loop has ended, the server
// closes the connection gracefully, drops it from its set and calls
// `OnClose`. The server knows nothing of messages or users.
//
// Requests: GET on any path, every origin; any other method gets status 405
// "Method not allowed". `HTTPTimeout` bounds the TLS handshake, the upgrade
// request and the WebSocket handshake only; an open connection has no time
// limit. Incoming messages longer than `MaxMsgLen` fail the read and the peer
// gets the close code 1009. Outgoing messages go out as binary frames, or as
// text frames when `IsTextMessage` is set.
//
// Threads: sockets live on the `net` context; nothing here blocks. `NewAgent`
// and `Run` are called on the `Clients` pool (on a net thread when it is
// null). The server must be destroyed before its NetContext and its pool.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "utils/netcontext.h"
#include "utils/pool.h"
#include "utils/status.h"

namespace baloot::network {

// One incoming data message, or the read error.
struct ReadResult {
  std::string data;  // the whole message (text or binary frames)
  std::string err;   // empty on success, else the error's text
};

// One accepted connection.
//
// Thread-safety: every method may be called from any thread. `WriteData`,
// `Close` and `Destroy` never wait for the network; one mutex guards the
// close mark and the write queue.
class WSConn {
 public:
  virtual ~WSConn() = default;

  // Queues one outgoing message. Returns "closing" when the connection is
  // already closing, else "" - also when the queue was full (in entries or
  // in bytes) and this very call closed the connection. Called on the
  // connection's own read handler, the write starts there and then.
  virtual std::string WriteData(std::string data) = 0;

  // The same for bytes that many connections send (a broadcast): queued by
  // reference, never copied; the last connection to send them frees them.
  // In order with WriteData and under the same bounds (each connection
  // counts the whole message). Found with nothing else to send, they may
  // wait up to the server's `SharedWriteDelay` for company, so that a
  // connection hearing many broadcasts sends them in fewer socket writes;
  // any other write, or a close, sends them at once. With `now` (the bytes
  // are news about this connection's own user, who waits for them) they
  // never wait, and send what waits before them. This default copies, for
  // connections that keep no queue of their own.
  virtual std::string WriteShared(std::shared_ptr<const std::string> data, bool now = false) {
    (void)now;
    return WriteData(data ? *data : std::string());
  }

  // Asks for the next incoming data message; `handler` gets it or the read
  // error. One read at a time: ask for the next message only after the
  // handler got the previous one (asked from within the handler, the read
  // starts at once). The handler runs on a net thread and must not block:
  // hand the message to your own strand, or answer it there and then when
  // that keeps your order. A read error is final.
  virtual void ReadMsg(std::function<void(ReadResult)> handler) = 0;

  // Graceful close: what is queued is sent, then the socket closes.
  virtual void Close() = 0;

  // Immediate close of the socket; queued messages are dropped.
  virtual void Destroy() = 0;

  // "ip:port" ("[ip]:port" for IPv6) of the client: the socket's peer, with
  // the IP taken from "X-Real-IP" when a trusted proxy sent it. IPv4-mapped
  // IPv6 addresses are written as IPv4.
  virtual std::string RemoteAddr() const = 0;

  // The IP part of RemoteAddr, without brackets.
  virtual std::string RemoteIP() const = 0;
};

// The per-connection handler.
class Agent {
 public:
  virtual ~Agent() = default;

  // Called after `Run` reported its end and the connection was closed and
  // dropped from the server's set; runs on the thread that called `done`.
  virtual void OnClose() = 0;

  // Serves the connection. Must not block: start the loop and return. Call
  // `done` once, from any thread, when the loop has ended.
  virtual void Run(std::function<void()> done) = 0;
};

struct WSHandler;

// A connection's write queue holds at most this many bytes unless set
// otherwise: a peer that never reads costs at most this much (plus one
// message) instead of PendingWriteNum large messages.
inline constexpr std::int64_t kDefaultPendingWriteBytes = 4 << 20;

// How long shared bytes wait for more on an idle connection unless set
// otherwise: short beside anything a player sees, long enough that under a
// stream of broadcasts several leave in one write. With thousands online,
// user status changes come every few milliseconds; at 10 ms most still
// left alone, one socket write (and one read on the peer) each.
inline constexpr std::chrono::milliseconds kDefaultSharedWriteDelay{40};

using AgentFactory = std::function<std::shared_ptr<Agent>(std::shared_ptr<WSConn>)>;

// The settings and state of the server. Fill the fields, then `Start`.
struct WSServer {
  std::string Addr;                           // ":port" or "host:port"
  int MaxConnNum = 0;                         // 100 when 0 or less
  int PendingWriteNum = 0;                    // 100 when 0 or less
  // Bytes a write queue may hold (the message in flight included) before
  // the next write closes the connection, as a full queue does.
  std::int64_t PendingWriteBytes = kDefaultPendingWriteBytes;  // the default when 0 or less
  std::uint32_t MaxMsgLen = 0;                // 4096 when 0
  std::chrono::nanoseconds HTTPTimeout{0};    // 10 s when 0 or less
  // See WSConn::WriteShared; 0 or less: shared bytes are sent at once.
  std::chrono::milliseconds SharedWriteDelay = kDefaultSharedWriteDelay;
  std::string CertFile;                       // both empty: plain TCP
  std::string KeyFile;
  AgentFactory NewAgent;                      // required
  bool IsTextMessage = false;
  std::vector<std::string> TrustedProxies;    // peers whose "X-Real-IP" counts; empty: none
  utils::NetContext* Net = nullptr;           // required
  utils::Pool* Clients = nullptr;             // where agents run; null: net thread

  WSServer();
  ~WSServer();
  WSServer(const WSServer&) = delete;
  WSServer& operator=(const WSServer&) = delete;

  // Corrects invalid settings, listens and starts serving; returns at once.
  // A failure to listen or to load the certificate, or a missing factory or
  // net context, is reported with its text and nothing serves: the caller
  // decides whether the process can go on.
  utils::Status Start();

  // Stops accepting and destroys every open connection (tests and tools).
  void Stop();

  // The port listened on (after Start).
  int Port() const;

  // Open WebSocket connections in the set.
  std::size_t ConnCount() const;

  // Writes handed to the sockets of the open connections so far; one write
  // may carry several queued messages.
  std::uint64_t SocketWrites() const;

 private:
  std::shared_ptr<WSHandler> handler_;  // made by Start
};

}  // namespace baloot::network
