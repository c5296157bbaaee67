/*
 * Carries a blocking RPC call over an asynchronous connection. CallTracked picks a server, encodes
 * the request, hands it to a Conn as a PendingCall and waits on that call's future. The Conn,
 * working on its strand, numbers the frame, writes it and matches the reply by sequence number. A
 * failure is marked retryable while the request has not left the process, and CallTracked repeats
 * just those. XClientImpl guards its connection table and call count with mu_, and closing waits
 * for the count to reach zero. When an open connection is lost, a posted task lets the hook drop
 * the client from the pool.
 */
#include "servers/micros/common/client.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/write.hpp>

#include <array>
#include <atomic>
#include <deque>
#include <future>
#include <random>
#include <unordered_map>

#include "log/log.h"
#include "servers/micros/common/codec.h"
#include "servers/micros/common/discovery.h"
#include "servers/micros/common/settings.h"
#include "utils/blocking.h"
#include "utils/threads.h"

namespace baloot::micros::common {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

// Retries after the first attempt, so a call is tried at most 4 times.
constexpr int kRetries = 3;
constexpr int kKeepAliveSec = 60;
constexpr char kShutdown[] = "connection is shut down";

// An empty err means success, and reply is filled only then. With err set, the two flags decide
// the Delivery that CallTracked reports.
struct CallResult {
  std::string err;
  bool retryable = false;  // the request never left this process
  std::string reply;
  bool answered = false;   // the peer replied (with an error when err is set)
};

// One call on one connection. Finished exactly once: by its reply, its
// connection's failure, or its caller's deadline.
struct PendingCall {
  std::string frame;      // sequence number filled in on the connection's strand
  std::uint64_t seq = 0;
  std::promise<CallResult> promise;
  std::atomic<bool> finished{false};

  // The network side and the waiting caller may race to get here. The exchange lets one of them
  // through, since a second set_value on the same promise would throw. True means that this result
  // is the one that counts.
  bool Finish(CallResult r) {
    if (finished.exchange(true)) return false;
    promise.set_value(std::move(r));
    return true;
  }
};

// One generator per thread, so concurrent calls can pick servers without a lock.
std::mt19937_64& rng() {
  thread_local std::mt19937_64 g(std::random_device{}());
  return g;
}

}  // namespace

// One TCP connection to one server, shared by all calls of a client to it.
// Every member below is touched only on strand_, which may be on any network
// loop: the connections take the loops in turn.
class Conn : public std::enable_shared_from_this<Conn> {
 public:
  // Does no I/O: dialling waits for the first enqueue. The handlers use shared_from_this, so a
  // Conn must be owned by a shared_ptr, and a pending operation keeps it alive.
  Conn(std::string addr, std::function<void()> onPeerClose)
      : strand_(asio::make_strand(utils::Net().Next())),
        socket_(strand_),
        timer_(strand_),
        addr_(std::move(addr)),
        onPeerClose_(std::move(onPeerClose)) {}

  void Start(std::shared_ptr<PendingCall> c) {
    asio::post(strand_, [self = shared_from_this(), c = std::move(c)] { self->enqueue(c); });
  }
  // Runs after the Start of the same call, because the strand keeps posting order, so seq is
  // already set. A call that enqueue refused still has seq 0, which matches nothing: numbering
  // starts at 1.
  void Forget(std::shared_ptr<PendingCall> c) {
    asio::post(strand_, [self = shared_from_this(), c = std::move(c)] { self->inflight_.erase(c->seq); });
  }
  void Close() {
    asio::post(strand_, [self = shared_from_this()] { self->fail(kShutdown, false); });
  }
  // Reads an atomic copy of the Done state, because state_ belongs to the strand and connFor asks
  // from other threads.
  bool Closed() const { return done_.load(); }

 private:
  enum class State { Idle, Connecting, Open, Done };

  // Idle dials, Open writes at once, and Connecting leaves the call in queue_ for onConnect to
  // send. A refused call is retryable, which covers a connection that ended after connFor had
  // checked it.
  void enqueue(const std::shared_ptr<PendingCall>& c) {
    if (state_ == State::Done) {
      c->Finish({kShutdown, true, {}});
      return;
    }
    c->seq = ++nextSeq_;
    // The frame was encoded by the caller; only its sequence number is ours.
    for (int i = 0; i < 8; ++i) c->frame[4 + i] = static_cast<char>((c->seq >> (56 - 8 * i)) & 0xff);
    queue_.push_back(c);
    if (state_ == State::Idle) {
      connect();
    } else if (state_ == State::Open) {
      writeNext();
    }
  }

  // Needs a literal IP address and a port from 1 to 65535, split at the last colon; host names are
  // not resolved. A bad address ends the connection at once, and the queued call comes back as
  // retryable.
  void connect() {
    state_ = State::Connecting;
    auto colon = addr_.rfind(':');
    boost::system::error_code ec;
    asio::ip::address ip;
    int portNum = 0;
    if (colon != std::string::npos) {
      ip = asio::ip::make_address(addr_.substr(0, colon), ec);
      try {
        portNum = std::stoi(addr_.substr(colon + 1));
      } catch (const std::exception&) {
        portNum = 0;
      }
    }
    if (colon == std::string::npos || ec || portNum <= 0 || portNum > 65535) {
      fail("dial tcp " + addr_ + ": bad address", false);
      return;
    }
    // If this timer fires first, closing the socket makes async_connect complete with an error,
    // and timedOut_ makes onConnect report a timeout instead of that error's own text.
    timer_.expires_after(ConnectTimeout());
    timer_.async_wait([self = shared_from_this()](const boost::system::error_code& e) {
      if (e || self->state_ != State::Connecting) return;
      self->timedOut_ = true;
      boost::system::error_code ignored;
      self->socket_.close(ignored);
    });
    socket_.async_connect(tcp::endpoint(ip, static_cast<unsigned short>(portNum)),
                          [self = shared_from_this()](const boost::system::error_code& e) { self->onConnect(e); });
  }

  void onConnect(const boost::system::error_code& e) {
    timer_.cancel();
    // Close may have run while the dial was pending; fail has then already finished the queued
    // calls.
    if (state_ != State::Connecting) return;
    if (e) {
      fail("dial tcp " + addr_ + ": " + (timedOut_ ? std::string("i/o timeout") : e.message()), false);
      return;
    }
    boost::system::error_code ignored;
    socket_.set_option(tcp::socket::keep_alive(true), ignored);
    socket_.set_option(tcp::no_delay(true), ignored);
    // Used both as the idle time before the first probe and as the gap between probes, so a peer
    // that vanished is noticed even when no call is in flight.
    int secs = kKeepAliveSec;
    ::setsockopt(socket_.native_handle(), IPPROTO_TCP, TCP_KEEPIDLE, &secs, sizeof secs);
    ::setsockopt(socket_.native_handle(), IPPROTO_TCP, TCP_KEEPINTVL, &secs, sizeof secs);
    state_ = State::Open;
    read();
    writeNext();
  }

  // Writes every queued frame in one go.
  void writeNext() {
    // One write at a time, because overlapping async_write calls could mix their bytes on the
    // wire. Calls that arrive meanwhile wait in queue_ and go out together from the completion
    // handler.
    if (writing_ || state_ != State::Open) return;
    batch_.clear();
    std::vector<asio::const_buffer> bufs;
    while (!queue_.empty()) {
      auto c = std::move(queue_.front());
      queue_.pop_front();
      if (c->finished.load()) continue;  // its caller gave up at the deadline
      // Registered before the write starts, since a reply can be read before the write's handler
      // runs.
      inflight_[c->seq] = c;
      bufs.push_back(asio::buffer(c->frame));
      // Keeps the frames alive while the pending write still points into them.
      batch_.push_back(std::move(c));
    }
    if (batch_.empty()) return;
    writing_ = true;
    asio::async_write(socket_, bufs, [self = shared_from_this()](const boost::system::error_code& e, std::size_t n) {
      self->writing_ = false;
      if (self->state_ != State::Open) return;
      if (e) {
        // Calls of which no byte left may be tried again.
        std::size_t offset = 0;
        // offset is where a frame starts in the batch, n the bytes sent. With frames of 100 and 50
        // bytes and n = 100, the second starts at 100 and returns to queue_, where fail marks it
        // retryable. With n = 120 it stays in inflight_ and fails without a retry.
        for (auto& c : self->batch_) {
          if (offset >= n) {
            self->inflight_.erase(c->seq);
            self->queue_.push_back(c);
          }
          offset += c->frame.size();
        }
        self->batch_.clear();
        return self->fail("write tcp " + self->addr_ + ": " + e.message(), true);
      }
      self->batch_.clear();
      self->writeNext();
    });
  }

  // Keeps one read pending while the connection is open. A chunk may hold several frames or part
  // of one, so the loop dispatches until Next asks for more bytes.
  void read() {
    auto [p, n] = rbuf_.Prepare();
    socket_.async_read_some(asio::buffer(p, n), [self = shared_from_this()](const boost::system::error_code& e, std::size_t got) {
      if (self->state_ != State::Open) return;
      if (e) return self->fail(e == asio::error::eof ? std::string(kShutdown) : kShutdown + std::string(": ") + e.message(), true);
      self->rbuf_.Commit(got);
      std::string err;
      for (;;) {
        // Start from a fresh Message, because dispatch moves the payload out of the last one.
        self->msg_ = Message{};
        int r = self->rbuf_.Next(self->msg_, err);
        if (r < 0) return self->fail(err, true);
        if (r == 0) break;
        self->dispatch();
      }
      self->read();
    });
  }

  void dispatch() {
    if (!msg_.isReply || msg_.heartbeat) return;
    auto it = inflight_.find(msg_.seq);
    if (it == inflight_.end()) return;  // its caller gave up at the deadline
    auto c = it->second;
    inflight_.erase(it);
    // An error reply is not retryable: the server has already seen the request.
    if (msg_.isError) {
      std::string text = ErrorText(msg_);
      c->Finish({text.empty() ? std::string("rpc: error reply without text") : text, false, {}, true});
    } else {
      c->Finish({"", false, std::move(msg_.payload), true});
    }
  }

  // Ends the connection: calls not yet written may be tried again, calls
  // already sent fail with `err`.
  void fail(const std::string& err, bool byPeer) {
    if (state_ == State::Done) return;
    bool wasOpen = state_ == State::Open;
    state_ = State::Done;
    // Set before the calls are finished, so that a caller who retries at once sees Closed() and
    // gets a new connection from connFor.
    done_.store(true);
    boost::system::error_code ignored;
    timer_.cancel();
    socket_.close(ignored);
    for (auto& c : queue_) c->Finish({err, true, {}});
    queue_.clear();
    for (auto& [seq, c] : inflight_) c->Finish({err, false, {}});
    inflight_.clear();
    // A failed dial or our own Close does not reach the callback; losing an open connection does.
    if (byPeer && wasOpen) {
      log::Debug("rpc connection to %s closed: %v", addr_, err);
      if (onPeerClose_) onPeerClose_();
    }
  }

  asio::strand<asio::io_context::executor_type> strand_;
  tcp::socket socket_;
  asio::steady_timer timer_;
  const std::string addr_;
  std::function<void()> onPeerClose_;
  State state_ = State::Idle;
  std::atomic<bool> done_{false};
  bool timedOut_ = false;
  bool writing_ = false;
  std::uint64_t nextSeq_ = 0;
  std::deque<std::shared_ptr<PendingCall>> queue_;    // not yet written
  std::vector<std::shared_ptr<PendingCall>> batch_;  // being written
  std::unordered_map<std::uint64_t, std::shared_ptr<PendingCall>> inflight_;  // written (maybe in part)
  FrameBuffer rbuf_;
  Message msg_;
};

void client_event::ClientConnectionClose() {
  log::Debug("client_event.ClientConnectionClose [%s]", serviceName);
  if (auto c = client.lock()) GetClientPool()->RemoveClient(serviceName, c);
}

XClientImpl::XClientImpl(std::string serviceName, std::shared_ptr<Discovery> discovery, std::string fallbackAddr)
    : serviceName_(std::move(serviceName)), discovery_(std::move(discovery)), fallbackAddr_(std::move(fallbackAddr)) {}

// A Conn's pending read holds a reference to the Conn itself, so dropping the map alone would
// leave the socket open.
XClientImpl::~XClientImpl() {
  for (auto& [addr, c] : conns_) c->Close();
}

// Replaces a closed connection under the lock, so concurrent callers share one replacement. The
// callback holds a weak pointer because a strong one would make a cycle from client to connection
// and back.
std::shared_ptr<Conn> XClientImpl::connFor(const std::string& addr) {
  std::lock_guard<std::mutex> l(mu_);
  auto& c = conns_[addr];
  if (!c || c->Closed()) {
    std::weak_ptr<XClientImpl> weak = weak_from_this();
    c = std::make_shared<Conn>(addr, [weak] {
      if (auto self = weak.lock()) self->onConnClosed();
    });
  }
  return c;
}

void XClientImpl::onConnClosed() {
  std::shared_ptr<client_event> hook;
  {
    std::lock_guard<std::mutex> l(mu_);
    hook = hook_;
  }
  // The hook takes the pool's lock, which a network thread must not wait for.
  if (hook) utils::Tasks().Post([hook] { hook->ClientConnectionClose(); });
}

void XClientImpl::SetHook(std::shared_ptr<client_event> hook) {
  std::lock_guard<std::mutex> l(mu_);
  hook_ = std::move(hook);
}

// With calls in flight this just sets closing_, and the CallTracked that brings inflight_ to 0
// does the closing. Calls that start before then are still accepted. closed_ ensures that a single
// thread goes on to closeConns.
void XClientImpl::Close() {
  {
    std::lock_guard<std::mutex> l(mu_);
    closing_ = true;
    if (inflight_ > 0 || closed_) return;
    closed_ = true;
  }
  closeConns();
}

void XClientImpl::closeConns() {
  std::map<std::string, std::shared_ptr<Conn>> conns;
  {
    std::lock_guard<std::mutex> l(mu_);
    conns.swap(conns_);
  }
  for (auto& [addr, c] : conns) c->Close();
}

std::string XClientImpl::Call(const std::string& method, const std::string& payload, std::string* reply) {
  return CallTracked(method, payload, reply).err;
}

CallOutcome XClientImpl::CallTracked(const std::string& method, const std::string& payload, std::string* reply) {
  utils::AssertMayBlock("rpc call");
  {
    std::lock_guard<std::mutex> l(mu_);
    if (closed_) return {kShutdown, Delivery::NotSent};
    // Counted in the same locked section as the closed_ check, so Close cannot shut the
    // connections under a call that has passed it.
    ++inflight_;
  }
  // One deadline for the whole call: retries share it and do not extend it.
  auto deadline = std::chrono::steady_clock::now() +
                  std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                      std::chrono::duration<double>(RpcCallTimeoutSec()));
  CallResult result;
  std::vector<std::string> servers = discovery_ ? discovery_->Servers() : std::vector<std::string>{fallbackAddr_};
  if (servers.empty()) {
    result.err = "can not found any server";
    result.retryable = true;
  } else {
    const std::string addr = servers[rng()() % servers.size()];
    Message req;
    req.servicePath = serviceName_;
    req.serviceMethod = method;
    req.payload = payload;
    const std::string frame = EncodeMessage(req);
    // The server stays the same across attempts, but each attempt needs a new PendingCall: a
    // promise can be set once, and enqueue writes a new sequence number into that attempt's copy
    // of the frame.
    for (int attempt = 0; attempt <= kRetries; ++attempt) {
      auto c = std::make_shared<PendingCall>();
      c->frame = frame;
      auto fut = c->promise.get_future();
      auto conn = connFor(addr);
      conn->Start(c);
      if (fut.wait_until(deadline) == std::future_status::ready) {
        result = fut.get();
      } else if (c->Finish({})) {
        // Set the deadline error here: the promise is ours now.
        conn->Forget(c);
        // Not retryable, since the request may have gone out.
        result = {"context deadline exceeded", false, {}};
      } else {
        // The network side finished the call just after the wait timed out. Its result counts, and
        // get waits for the moment until it is set.
        result = fut.get();
      }
      if (result.err.empty() || !result.retryable) break;
      log::Debug("rpc call %s.%s to %s: %v (attempt %d)", serviceName_, method, addr, result.err, attempt + 1);
      if (std::chrono::steady_clock::now() >= deadline) break;
    }
  }
  bool closeNow = false;
  {
    std::lock_guard<std::mutex> l(mu_);
    if (--inflight_ == 0 && closing_ && !closed_) closeNow = closed_ = true;
  }
  if (closeNow) closeConns();
  if (result.err.empty()) {
    if (reply) *reply = std::move(result.reply);
    return {};
  }
  // A client bound to the fallback peer is never kept after a failure.
  if (IsFallback()) GetClientPool()->RemoveClient(serviceName_, shared_from_this());
  // Stays Unknown when the request may have reached the server but no answer came: the connection
  // was lost after sending, or the deadline passed.
  Delivery d = Delivery::Unknown;
  if (result.answered) {
    d = Delivery::Answered;
  } else if (result.retryable) {
    d = Delivery::NotSent;
  }
  return {result.err, d};
}

}  // namespace baloot::micros::common
