#include "network/ws_server.h"

#include <openssl/ssl.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <utility>
#include <variant>

#include "log/log.h"
#include "network/buffered_write.h"
#include "utils/fifo.h"

namespace baloot::network {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using Request = http::request<http::string_body>;
// Each connection's loop; its socket's executor is the same loop. One
// thread runs a loop, so the loop keeps the connection's handlers apart as a
// strand would, without a strand's queue, locks and shared executor copies
// on every completion.
using ConnLoop = asio::io_context::executor_type;
// A connection's socket and stream name their loop's executor type: an
// operation copies its executor, and the type-erased kind costs an
// allocation-free but branchy copy and destruction on every read and write.
using LoopSocket = asio::basic_stream_socket<tcp, ConnLoop>;
using PlainStream = beast::basic_stream<tcp, ConnLoop, beast::unlimited_rate_policy>;

namespace {

// The request headers are bounded at 1 KiB; the parser allows 4 KiB over it
// so that an upgrade request that carries ordinary cookies still passes.
constexpr std::size_t kMaxHeaderBytes = 1024;
constexpr std::size_t kHeaderSlack = 4096;
// Refused requests may carry a body; anything larger is not worth reading.
constexpr std::uint64_t kMaxRequestBody = 64 * 1024;

asio::ip::address normalize(const asio::ip::address& a) {
  if (a.is_v6() && a.to_v6().is_v4_mapped()) return asio::ip::make_address_v4(asio::ip::v4_mapped, a.to_v6());
  return a;
}

std::string hostPort(const std::string& ip, bool v6, unsigned short port) {
  if (v6) return "[" + ip + "]:" + std::to_string(port);
  return ip + ":" + std::to_string(port);
}

int alpnSelect(SSL*, const unsigned char** out, unsigned char* outlen, const unsigned char* in, unsigned int inlen,
               void*) {
  static const unsigned char kProtos[] = "\x08http/1.1";
  unsigned char* selected = nullptr;
  if (SSL_select_next_proto(&selected, outlen, kProtos, sizeof kProtos - 1, in, inlen) != OPENSSL_NPN_NEGOTIATED) {
    return SSL_TLSEXT_ERR_NOACK;
  }
  *out = selected;
  return SSL_TLSEXT_ERR_OK;
}

// Memory of the asynchronous operations of a connection's message reads and
// writes. Asio keeps one spare block per thread, so a connection that
// reads and writes at once, on either of the net threads, goes to malloc
// for nearly every operation (and a write's operation is over 1 KiB, past
// malloc's fast bins). This keeps a few blocks of each size class per
// thread instead. Stateless, so it is safe however late Asio releases an
// operation; blocks move freely between threads.
class OpMemory {
 public:
  static void* Take(std::size_t bytes) {
    const int c = sizeClass(bytes);
    if (c < 0) return ::operator new(bytes);
    Shelves* all = shelves();
    if (all != nullptr && all->s[c].n > 0) return all->s[c].blocks[--all->s[c].n];
    return ::operator new(kSizes[c]);
  }
  static void Give(void* p, std::size_t bytes) {
    const int c = sizeClass(bytes);
    Shelves* all = c >= 0 ? shelves() : nullptr;
    if (all != nullptr && all->s[c].n < kKeep) {
      all->s[c].blocks[all->s[c].n++] = p;
      return;
    }
    ::operator delete(p);
  }

 private:
  // A pending message read takes about 700 bytes: every idle connection
  // holds one, so the classes between the powers of two count.
  static constexpr std::size_t kSizes[] = {256, 512, 768, 1024, 1536, 2048};
  static constexpr int kClasses = 6;
  static constexpr int kKeep = 64;  // per size class and thread
  struct Shelf {
    void* blocks[kKeep];
    int n = 0;
  };
  struct Shelves {
    Shelf s[kClasses];
    ~Shelves() {
      for (Shelf& sh : s) {
        while (sh.n > 0) ::operator delete(sh.blocks[--sh.n]);
      }
      gone = true;
    }
  };
  // Set once the thread's shelves are destroyed (operations may still end
  // later on this thread, while the process exits): memory then goes
  // straight to the heap. Trivially destructible, so it stays readable.
  static inline thread_local bool gone = false;
  static int sizeClass(std::size_t bytes) {
    for (int c = 0; c < kClasses; ++c) {
      if (bytes <= kSizes[c]) return c;
    }
    return -1;
  }
  static Shelves* shelves() {
    if (gone) return nullptr;
    thread_local Shelves t;
    return &t;
  }
};

// The bytes of one incoming message, read straight into the string that is
// handed on. While it is empty it owns up to a small first read only: the
// WebSocket reader asks for room before a message arrives, as much as the
// buffer allows up to a frame's worth (1.5 KiB), and an idle connection
// would keep that much waiting for its next message. A longer message is
// read on in further steps; the message limit is the reader's, unchanged.
class MessageBuffer {
 public:
  using const_buffers_type = asio::const_buffer;
  using mutable_buffers_type = asio::mutable_buffer;

  explicit MessageBuffer(std::string& s) : s_(s) { s_.clear(); }

  std::size_t size() const { return size_; }
  // Small for the first request for room only: any later one (the rest of
  // a frame, the next fragment) may take all the message needs.
  std::size_t max_size() const { return first_ ? kFirstRead : s_.max_size(); }
  std::size_t capacity() const { return s_.capacity(); }
  const_buffers_type data() const { return {s_.data(), size_}; }
  mutable_buffers_type prepare(std::size_t n) {
    first_ = false;
    s_.resize(size_ + n);
    return {s_.data() + size_, n};
  }
  void commit(std::size_t n) {
    size_ += std::min(n, s_.size() - size_);
    s_.resize(size_);
  }
  void consume(std::size_t n) {
    n = std::min(n, size_);
    s_.erase(0, n);
    size_ -= n;
  }

 private:
  static constexpr std::size_t kFirstRead = 256;
  std::string& s_;
  std::size_t size_ = 0;
  bool first_ = true;  // no room asked for yet
};

template <class T>
struct OpAllocator {
  using value_type = T;
  OpAllocator() noexcept = default;
  template <class U>
  OpAllocator(const OpAllocator<U>&) noexcept {}
  T* allocate(std::size_t n) { return static_cast<T*>(OpMemory::Take(n * sizeof(T))); }
  void deallocate(T* p, std::size_t n) noexcept { OpMemory::Give(p, n * sizeof(T)); }
  template <class U>
  bool operator==(const OpAllocator<U>&) const noexcept {
    return true;
  }
  template <class U>
  bool operator!=(const OpAllocator<U>&) const noexcept {
    return false;
  }
};

// A completion handler whose operations take their memory from OpMemory.
template <class F>
struct OnOpMemory {
  F f;
  using allocator_type = OpAllocator<void>;
  allocator_type get_allocator() const noexcept { return {}; }
  template <class... A>
  void operator()(A&&... a) {
    f(std::forward<A>(a)...);
  }
};

template <class F>
OnOpMemory<std::decay_t<F>> onOpMemory(F&& f) {
  return {std::forward<F>(f)};
}

// What the server asks of its own connections beyond WSConn.
class ServedConn : public WSConn {
 public:
  // Writes handed to the connection's socket so far.
  virtual std::uint64_t SocketWrites() const = 0;
  // On the connection's loop: its writer was started from another thread.
  virtual void Kicked() = 0;
  // On the connection's loop: the shared bytes it held back waited long
  // enough.
  virtual void Unpark() = 0;
};

// Connections handed to their loop's thread in batches. The first `Add` of
// a batch tells its caller to schedule one run; `Run`, on the loop's
// thread, hands the connections added since to `f`, a slice at a time: a
// broadcast parks or kicks hundreds of connections on each loop, and their
// socket writes in one go would hold up every read and answer of that loop
// for milliseconds. When `Run` says more is left, its caller posts the next
// run, which queues behind the loop's ready handlers.
class LoopBatch {
 public:
  // Connections served per run.
  static constexpr std::size_t kSlice = 32;

  explicit LoopBatch(asio::io_context& loop) : loop_(loop) {}
  asio::io_context& loop() { return loop_; }

  bool Add(std::shared_ptr<ServedConn> c) {
    std::lock_guard lock(mu_);
    pending_.push_back(std::move(c));
    const bool first = !scheduled_;
    scheduled_ = true;
    return first;
  }

  // True when connections are left for another run (one is still counted
  // as scheduled, so no `Add` schedules a second).
  template <class F>
  bool Run(F f) {
    if (next_ == running_.size()) {
      running_.clear();  // keeps its room for the next batch
      next_ = 0;
      std::lock_guard lock(mu_);
      running_.swap(pending_);
    }
    // On the loop's one thread, so beside every handler of these
    // connections and never at once with one.
    const std::size_t end = std::min(running_.size(), next_ + kSlice);
    for (; next_ < end; ++next_) {
      f(*running_[next_]);
      running_[next_].reset();
    }
    if (next_ < running_.size()) return true;
    std::lock_guard lock(mu_);
    if (!pending_.empty()) return true;
    scheduled_ = false;
    return false;
  }

  // A scheduled run the loop dropped unrun (the loops are stopping): the
  // connections are let go, since they hold what holds this. The loop runs
  // no more, so its own list may be cleared here too.
  void Drop() {
    std::vector<std::shared_ptr<ServedConn>> gone;
    std::lock_guard lock(mu_);
    gone.swap(pending_);
    running_.clear();
    next_ = 0;
    scheduled_ = false;
  }

 private:
  asio::io_context& loop_;
  std::mutex mu_;
  std::vector<std::shared_ptr<ServedConn>> pending_;  // under mu_
  bool scheduled_ = false;                            // under mu_: a run is on its way
  std::vector<std::shared_ptr<ServedConn>> running_;  // the loop's thread only
  std::size_t next_ = 0;                              // of running_: the next to serve
};

// The handler of a scheduled run of `B`: runs it, or drops it if destroyed
// unrun. `keep` holds what must live until then (a timer).
template <class B>
struct BatchRun {
  std::shared_ptr<B> b;
  std::shared_ptr<void> keep;
  bool ran = false;
  explicit BatchRun(std::shared_ptr<B> batch, std::shared_ptr<void> k = {}) : b(std::move(batch)), keep(std::move(k)) {}
  BatchRun(BatchRun&& o) noexcept : b(std::move(o.b)), keep(std::move(o.keep)), ran(o.ran) {}
  BatchRun& operator=(BatchRun&&) = delete;
  ~BatchRun() {
    if (b && !ran) b->Drop();
  }
  template <class... A>
  void operator()(A&&...) {
    ran = true;
    b->run();
  }
};

// Writers started from other threads, gathered per loop: a broadcast to
// thousands of connections costs each of them a push here, and each loop
// one post, instead of a post (an allocation, two locks and often a
// wake-up) per connection. Messages queued for a connection before its
// loop gets to it leave in the same socket write.
class LoopKicks : public LoopBatch, public std::enable_shared_from_this<LoopKicks> {
 public:
  using LoopBatch::LoopBatch;
  void Kick(std::shared_ptr<ServedConn> c) {
    if (Add(std::move(c))) asio::post(loop(), BatchRun<LoopKicks>(shared_from_this()));
  }
  void run() {
    if (Run([](ServedConn& c) { c.Kicked(); })) asio::post(loop(), BatchRun<LoopKicks>(shared_from_this()));
  }
};

// Connections holding back shared bytes, per loop, and the one timer that
// sends them: armed by the first connection to park, it sends every
// connection parked since.
class LoopGather : public LoopBatch, public std::enable_shared_from_this<LoopGather> {
 public:
  LoopGather(asio::io_context& loop, std::chrono::milliseconds delay) : LoopBatch(loop), delay_(delay) {}
  void Park(std::shared_ptr<ServedConn> c) {
    if (!Add(std::move(c))) return;
    // A new timer is the caller's alone, so any thread may start its wait.
    auto t = std::make_shared<asio::steady_timer>(loop(), delay_);
    t->async_wait(BatchRun<LoopGather>(shared_from_this(), t));
  }
  // What is left of a batch has waited already, and goes on at once.
  void run() {
    if (Run([](ServedConn& c) { c.Unpark(); })) asio::post(loop(), BatchRun<LoopGather>(shared_from_this()));
  }

 private:
  const std::chrono::milliseconds delay_;
};

}  // namespace

// The request handler: the server's settings, its listener and its set of
// open connections.
struct WSHandler : std::enable_shared_from_this<WSHandler> {
  WSHandler(utils::NetContext& n) : net(n), acceptor(asio::make_strand(n.Context())), retry(acceptor.get_executor()) {
    for (int i = 0; i < n.Threads(); ++i) kicks.push_back(std::make_shared<LoopKicks>(n.Loop(i)));
  }

  // The kick list of the loop a connection lives on.
  LoopKicks& kicksOf(asio::io_context& loop) { return ofLoop(kicks, loop); }
  // Its gather list; none when shared bytes are sent at once.
  LoopGather* gatherOf(asio::io_context& loop) { return gathers.empty() ? nullptr : &ofLoop(gathers, loop); }

  template <class T>
  static T& ofLoop(const std::vector<std::shared_ptr<T>>& all, asio::io_context& loop) {
    for (auto& k : all) {
      if (&k->loop() == &loop) return *k;
    }
    return *all.front();  // not reached: every connection is on one of the loops
  }

  enum class AddResult { added, full, stopped };

  void accept();
  void serve(LoopSocket sock, const ConnLoop& loop);
  AddResult add(const std::shared_ptr<WSConn>& c);
  void remove(const WSConn* c);
  void runAgent(const std::shared_ptr<WSConn>& c);
  bool trustedPeer(const asio::ip::address& a) const;

  std::size_t maxConnNum = 0;
  std::size_t pendingWriteNum = 0;
  std::size_t pendingWriteBytes = 0;
  std::uint32_t maxMsgLen = 0;
  std::chrono::nanoseconds timeout{0};
  AgentFactory newAgent;
  bool isBinary = true;
  std::vector<asio::ip::address> trusted;  // normalized
  utils::Pool* clients = nullptr;

  utils::NetContext& net;
  tcp::acceptor acceptor;   // on its own strand, with `retry`
  asio::steady_timer retry;  // pause after a failed accept (descriptors used up)
  std::optional<asio::ssl::context> tls;
  int port = 0;
  std::vector<std::shared_ptr<LoopKicks>> kicks;  // one per loop, fixed
  std::vector<std::shared_ptr<LoopGather>> gathers;  // one per loop, set before serving; none: no delay

  mutable std::mutex mutexConns;  // guards conns and stopped
  std::unordered_map<const WSConn*, std::shared_ptr<WSConn>> conns;
  bool stopped = false;
};

namespace {

template <class Stream>
constexpr bool kIsTls = !std::is_same_v<Stream, PlainStream>;

using TlsStream = beast::ssl_stream<PlainStream>;

// One entry of a write queue: the writer's stop mark, bytes of this
// connection's own, or bytes shared by many connections (a broadcast is
// encoded once and each connection only holds a reference).
using Out = std::variant<std::monostate, std::string, std::shared_ptr<const std::string>>;

bool isStop(const Out& o) { return std::holds_alternative<std::monostate>(o); }

const std::string& bytesOf(const Out& o) {
  static const std::string kNone;
  if (const auto* own = std::get_if<std::string>(&o)) return *own;
  if (const auto* shared = std::get_if<std::shared_ptr<const std::string>>(&o); shared && *shared) return **shared;
  return kNone;
}

// Messages up to this size leave the WebSocket stream as one frame (its
// write buffer's size; longer ones go in fragments of it).
constexpr std::size_t kOneFrame = 4096;

// The header of a final, unmasked data frame of `len` <= kOneFrame bytes,
// as the stream writes it; returns its size.
std::size_t frameHead(unsigned char (&head)[4], bool binary, std::size_t len) {
  head[0] = 0x80 | (binary ? 0x2 : 0x1);
  if (len <= 125) {
    head[1] = static_cast<unsigned char>(len);
    return 2;
  }
  head[1] = 126;
  head[2] = static_cast<unsigned char>(len >> 8);
  head[3] = static_cast<unsigned char>(len & 0xff);
  return 4;
}

// One connection from accept to close. Socket work runs on the connection's
// loop; `mu_` guards the close mark and the write queue for callers on any
// thread.
template <class Stream>
class Conn final : public ServedConn, public std::enable_shared_from_this<Conn<Stream>> {
 public:
  template <class... Args>
  Conn(std::shared_ptr<WSHandler> h, ConnLoop loop, Args&&... args)
      : h_(std::move(h)),
        loop_(std::move(loop)),
        kicks_(h_->kicksOf(loop_.context())),
        gather_(h_->gatherOf(loop_.context())),
        ws_(std::forward<Args>(args)...) {}

  void start() {
    asio::dispatch(loop_, [self = this->shared_from_this()] { self->onStart(); });
  }

  std::string WriteData(std::string data) override { return enqueue(Out(std::move(data)), true); }

  std::string WriteShared(std::shared_ptr<const std::string> data, bool now) override {
    return enqueue(Out(std::move(data)), now);
  }

  void ReadMsg(std::function<void(ReadResult)> handler) override {
    // From the connection's own read handler (its loop) the next read starts
    // at once.
    if (loop_.running_in_this_thread()) {
      read(std::move(handler));
      return;
    }
    asio::post(loop_, [self = this->shared_from_this(), h = std::move(handler)]() mutable {
      self->read(std::move(h));
    });
  }

  void Close() override {
    bool kick = false;
    {
      std::lock_guard lock(mu_);
      if (closeFlag_) return;
      if (fullLocked()) {
        log::Debug("close conn: channel full");
        kick = closeQueueLocked();
      } else {
        queue_.push_back(Out(std::monostate{}));
        kick = kickWriterLocked();
      }
      log::Debug("wsConn.Close()");
      closeFlag_ = true;
    }
    if (kick) startWriter();
  }

  void Destroy() override {
    bool kick = false;
    {
      std::lock_guard lock(mu_);
      postCloseSocket();
      if (!closeFlag_) {
        queueClosed_ = true;
        kick = kickWriterLocked();
        closeFlag_ = true;
      }
    }
    if (kick) startWriter();
  }

  std::string RemoteAddr() const override { return hostPort(ip_, v6_, port_); }
  std::string RemoteIP() const override { return ip_; }

  std::uint64_t SocketWrites() const override { return ws_.next_layer().Writes(); }

  void Kicked() override { resumeWriter(); }

  void Unpark() override {
    {
      std::lock_guard lock(mu_);
      if (!parked_) return;  // a later write or a close started the writer
      parked_ = false;
    }
    resumeWriter();
  }

 private:
  // Queues one message (owned or shared bytes) behind the others; unless
  // `now`, it may wait for company.
  std::string enqueue(Out data, bool now) {
    bool kick = false;
    bool park = false;
    {
      std::lock_guard lock(mu_);
      if (closeFlag_) return "closing";
      if (fullLocked()) {
        log::Debug("close conn: channel full");
        kick = closeQueueLocked();
      } else {
        queuedBytes_ += bytesOf(data).size();
        if (!writerActive_ && !writerDone_) {
          // An idle writer: nothing waits before this message (the writer
          // stops only with the queue empty), so it is the next to go, and
          // the queue takes no entry. Shared bytes wait for company.
          writerActive_ = true;
          writing_ = std::move(data);
          handed_ = true;
          park = !now && gather_ != nullptr;
          parked_ = park;
          kick = !park;
        } else {
          queue_.push_back(std::move(data));
          // A message of the connection's own sends what waits at once.
          if (now && parked_) {
            parked_ = false;
            kick = true;
          }
        }
      }
    }
    if (kick) startWriter();
    if (park) gather_->Park(this->shared_from_this());
    return "";
  }

  using Self = std::shared_ptr<Conn>;

  void onStart() {
    beast::error_code ec;
    auto peer = beast::get_lowest_layer(ws_).socket().remote_endpoint(ec);
    if (ec) {
      closeSocket();
      return;
    }
    peer_ = normalize(peer.address());
    setAddress(peer_);
    port_ = peer.port();
    if constexpr (kIsTls<Stream>) {
      beast::get_lowest_layer(ws_).expires_after(h_->timeout);
      ws_.next_layer().next_layer().async_handshake(asio::ssl::stream_base::server,
                                       [self = this->shared_from_this()](beast::error_code e) {
                                         if (e) {
                                           self->closeSocket();
                                           return;
                                         }
                                         self->readRequest();
                                       });
    } else {
      readRequest();
    }
  }

  void setAddress(const asio::ip::address& a) {
    ip_ = a.to_string();
    v6_ = a.is_v6();
  }

  void readRequest() {
    if (!hs_) hs_ = std::make_unique<Handshake>();
    hs_->parser.emplace();
    hs_->parser->header_limit(kMaxHeaderBytes + kHeaderSlack);
    hs_->parser->body_limit(kMaxRequestBody);
    // The TLS handshake and the first request share one time limit.
    if (!kIsTls<Stream> || !firstRequest_) beast::get_lowest_layer(ws_).expires_after(h_->timeout);
    firstRequest_ = false;
    http::async_read(ws_.next_layer(), hs_->buffer, *hs_->parser,
                     [self = this->shared_from_this()](beast::error_code ec, std::size_t) { self->onRequest(ec); });
  }

  void onRequest(beast::error_code ec) {
    if (ec) {
      closeSocket();
      return;
    }
    hs_->req = hs_->parser->release();
    hs_->parser.reset();
    if (hs_->req.method_string() != "GET") {
      refuse();
      return;
    }
    upgrade();
  }

  void refuse() {
    auto res =
        std::make_shared<http::response<http::string_body>>(http::status::method_not_allowed, hs_->req.version());
    res->set(http::field::content_type, "text/plain; charset=utf-8");
    res->set("X-Content-Type-Options", "nosniff");
    // A HEAD answer has no body. The connection then ends, so no client can
    // take the refusal's bytes for the answer to a later request.
    if (hs_->req.method() != http::verb::head) res->body() = "Method not allowed";
    res->keep_alive(false);
    res->prepare_payload();
    hs_.reset();
    http::async_write(ws_.next_layer(), *res,
                      [self = this->shared_from_this(), res](beast::error_code, std::size_t) { self->closeSocket(); });
  }

  void upgrade() {
    // The request is read; its bytes are not needed any more.
    hs_->buffer = beast::flat_buffer();
    beast::get_lowest_layer(ws_).expires_never();
    websocket::stream_base::timeout t{};
    t.handshake_timeout = std::chrono::duration_cast<std::chrono::steady_clock::duration>(h_->timeout);
    t.idle_timeout = websocket::stream_base::none();
    t.keep_alive_pings = false;
    ws_.set_option(t);
    ws_.read_message_max(h_->maxMsgLen);
    ws_.binary(h_->isBinary);
    takeRealIp();
    ws_.async_accept(hs_->req, [self = this->shared_from_this()](beast::error_code ec) { self->onAccept(ec); });
  }

  // "X-Real-IP" counts only from a trusted proxy and only when it holds an IP.
  void takeRealIp() {
    if (!h_->trustedPeer(peer_)) return;
    auto it = hs_->req.find("X-Real-IP");
    if (it == hs_->req.end()) return;
    boost::system::error_code ec;
    auto a = asio::ip::make_address(std::string(it->value()), ec);
    if (ec) return;
    setAddress(normalize(a));
  }

  void onAccept(beast::error_code ec) {
    hs_.reset();
    if (ec) {
      log::Debug("upgrade error: %v", ec.message());
      closeSocket();
      return;
    }
    // The handshake limit must not reach into the life of the connection.
    websocket::stream_base::timeout t{};
    t.handshake_timeout = websocket::stream_base::none();
    t.idle_timeout = websocket::stream_base::none();
    t.keep_alive_pings = false;
    ws_.set_option(t);
    auto self = this->shared_from_this();
    switch (h_->add(self)) {
      case WSHandler::AddResult::full:
        closeSocket();
        log::Debug("too many connections");
        return;
      case WSHandler::AddResult::stopped:
        closeSocket();
        return;
      case WSHandler::AddResult::added:
        break;
    }
    h_->runAgent(self);
  }

  void read(std::function<void(ReadResult)> h) {
    if (reading_) {
      h(ReadResult{"", "read already pending"});
      return;
    }
    reading_ = true;
    // Read straight into the string handed on: no copy, and nothing kept
    // between messages.
    rbuf_.emplace(rmsg_);
    ws_.async_read(*rbuf_, onOpMemory([self = this->shared_from_this(), h = std::move(h)](beast::error_code ec,
                                                                                        std::size_t) {
      self->reading_ = false;
      ReadResult r;
      if (ec) {
        r.err = ec.message();
      } else {
        r.data = std::move(self->rmsg_);
      }
      self->rbuf_.reset();
      self->rmsg_ = std::string();
      h(std::move(r));
    }));
  }

  // Under mu_: the queue is at its bound, in entries or in bytes (the
  // message in flight, and those the stream holds, count until the socket
  // took them).
  bool fullLocked() const {
    return queue_.size() + (handed_ ? 1 : 0) >= h_->pendingWriteNum || queuedBytes_ >= h_->pendingWriteBytes;
  }

  // Called under mu_: the queue takes no more entries and the socket closes.
  // True when the caller must start the writer once the lock is released.
  bool closeQueueLocked() {
    postCloseSocket();
    if (closeFlag_) return false;
    queueClosed_ = true;
    closeFlag_ = true;
    return kickWriterLocked();
  }

  // Under mu_: true when the writer was idle and the caller must start it
  // (startWriter) once the lock is released.
  bool kickWriterLocked() {
    if (writerDone_) return false;
    if (parked_) {
      // The writer holds back shared bytes: it starts now instead.
      parked_ = false;
      return true;
    }
    if (writerActive_) return false;
    writerActive_ = true;
    return true;
  }

  // On the connection's loop the write starts at once; from any other
  // thread the loop's kick list starts it.
  void startWriter() {
    if (loop_.running_in_this_thread()) {
      resumeWriter();
      return;
    }
    kicks_.Kick(this->shared_from_this());
  }

  // On the connection's loop: the writer, just started, sends the message
  // an idle writer was handed (with any queued behind it), or else goes on
  // with the queue.
  void resumeWriter() {
    bool inHand = false;
    bool more = false;
    {
      std::lock_guard lock(mu_);
      // A closed queue sends nothing more: writeNext counts what is in hand
      // as done and stops.
      inHand = !std::holds_alternative<std::monostate>(writing_) && !queueClosed_;
      handed_ = false;
      if (inHand) more = !queue_.empty() && !isStop(queue_.front());
    }
    if (inHand) {
      writeCurrent(more);
    } else {
      writeNext();
    }
  }


  // `held`: the message just written waits in the stream's buffer for the
  // socket, and counts until it leaves with a later one.
  void writeNext(bool held = false) {
    Out next;
    bool stop = true;
    bool more = false;
    {
      std::lock_guard lock(mu_);
      const std::size_t done = bytesOf(writing_).size();
      if (held) {
        heldBytes_ += done;
      } else {
        queuedBytes_ -= heldBytes_ + done;
        heldBytes_ = 0;
      }
      writing_ = Out();  // a large message's buffer goes with it
      handed_ = false;
      if (!queueClosed_) {
        if (queue_.empty()) {
          writerActive_ = false;
          return;
        }
        next = std::move(queue_.front());
        queue_.pop_front();
        if (isStop(next)) log::Debug("exiting write routine by nil message");
      }
      stop = isStop(next);
      // Still counted in queuedBytes_ until its write ends.
      if (!stop) writing_ = std::move(next);
      // A message behind this one is sure to be written, and takes this
      // one's bytes along in its socket write.
      more = !stop && !queue_.empty() && !isStop(queue_.front());
    }
    if (stop) {
      finishWriter();
      return;
    }
    writeCurrent(more);
  }

  // On the loop: sends writing_, then goes on with the queue. A shared
  // payload is sent from its one buffer, kept alive by writing_. Its frames
  // leave in one write, and with `more` they wait for the next message's.
  void writeCurrent(bool more) {
    using Hold = typename BufferedWrite<Stream>::Hold;
    if (more) more = appendQueued();
    ws_.next_layer().SetHold(more ? Hold::all : Hold::message);
    ws_.async_write(asio::buffer(bytesOf(writing_)),
                    onOpMemory([self = this->shared_from_this()](beast::error_code ec, std::size_t) {
                      auto& layer = self->ws_.next_layer();
                      // Writes Beast makes while the writer is idle go out at once.
                      layer.SetHold(BufferedWrite<Stream>::Hold::none);
                      if (ec) {
                        log::Debug("exiting write routine by WriteMessage error %v", ec.message());
                        self->finishWriter();
                        return;
                      }
                      self->writeNext(layer.Held() > 0);
                    }));
  }

  // On the loop, with writing_ in hand and a message behind it: frames
  // writing_ and those after it straight into the stream's held bytes, as
  // the stream would have, until one is left to write through the stream
  // (which sends them all). A connection hearing a stream of broadcasts
  // then costs a copy per message instead of a WebSocket write operation
  // and its completion. Returns whether a message is still behind
  // writing_.
  bool appendQueued() {
    auto& layer = ws_.next_layer();
    // The stream must be between messages of its own too (no pong or
    // close frame on its way) and still open.
    if (!layer.CanAppend() || !ws_.is_open()) return true;
    std::lock_guard lock(mu_);
    for (;;) {
      if (queueClosed_ || queue_.empty() || isStop(queue_.front())) return false;
      const std::string& bytes = bytesOf(writing_);
      if (bytes.size() > kOneFrame) return true;
      unsigned char head[4];
      const std::size_t n = frameHead(head, h_->isBinary, bytes.size());
      if (layer.Held() + n + bytes.size() > BufferedWrite<Stream>::kFlushBytes) return true;
      layer.Append({reinterpret_cast<const char*>(head), n}, bytes);
      heldBytes_ += bytes.size();  // counted until the write that sends them ends
      writing_ = std::move(queue_.front());
      queue_.pop_front();
    }
  }

  void finishWriter() {
    closeSocket();
    std::lock_guard lock(mu_);
    queue_.clear();
    writing_ = Out();
    handed_ = false;
    parked_ = false;
    queuedBytes_ = 0;
    heldBytes_ = 0;
    writerDone_ = true;
    writerActive_ = false;
    log::Debug("exiting write routine");
    closeFlag_ = true;
  }

  void postCloseSocket() {
    asio::post(loop_, [self = this->shared_from_this()] { self->closeSocket(); });
  }

  // On the loop only.
  void closeSocket() {
    beast::error_code ec;
    auto& lowest = beast::get_lowest_layer(ws_);
    lowest.socket().shutdown(LoopSocket::shutdown_both, ec);
    lowest.close();
  }

  const std::shared_ptr<WSHandler> h_;
  // The socket's own loop, kept typed: asking it whether we run on it, or
  // posting to it, costs no copy of the socket's type-erased executor.
  const ConnLoop loop_;
  LoopKicks& kicks_;  // of that loop; the handler keeps it
  LoopGather* const gather_;  // the same; null when shared bytes go at once
  websocket::stream<BufferedWrite<Stream>> ws_;
  // Strand only:
  // The upgrade request: read, then answered; none for the life of the
  // connection after that.
  struct Handshake {
    beast::flat_buffer buffer;  // request bytes
    std::optional<http::request_parser<http::string_body>> parser;
    Request req;
  };
  std::unique_ptr<Handshake> hs_;
  bool firstRequest_ = true;
  asio::ip::address peer_;
  std::string rmsg_;  // incoming message
  // A view of rmsg_ for one read; it counts what it holds, so each read
  // takes a fresh one.
  std::optional<MessageBuffer> rbuf_;
  bool reading_ = false;
  // Set on the loop before the connection is handed out, read-only after:
  std::string ip_;
  bool v6_ = false;
  unsigned short port_ = 0;

  std::mutex mu_;  // guards what follows
  utils::Fifo<Out> queue_;      // the stop mark asks the writer to stop; no memory while empty
  Out writing_;                 // the message in flight; the loop's writer holds its bytes
  bool handed_ = false;         // writing_ was handed to an idle writer not yet started: an entry of the queue
  bool parked_ = false;         // that writer waits for the gather timer (writing_ is shared bytes)
  std::size_t queuedBytes_ = 0;  // bytes of queue_, writing_ and those held below
  std::size_t heldBytes_ = 0;    // bytes of written messages the stream still holds
  bool closeFlag_ = false;     // no more writes are accepted
  bool queueClosed_ = false;   // the writer stops without sending the rest
  bool writerActive_ = false;  // a writeNext is queued or a write is in flight
  bool writerDone_ = false;
};

// Ends a connection's agent exactly once, then lets go of it.
struct AgentRun {
  std::shared_ptr<WSHandler> h;
  std::shared_ptr<WSConn> conn;
  std::shared_ptr<Agent> agent;
  std::atomic<bool> done{false};

  void finish() {
    if (done.exchange(true)) return;
    auto c = std::move(conn);
    auto a = std::move(agent);
    c->Close();
    h->remove(c.get());
    a->OnClose();
  }
};

}  // namespace

void WSHandler::accept() {
  // Each connection lives on one loop, in turn, so that its reads, handler
  // and writes stay on that loop's thread.
  const ConnLoop loop = net.Next().get_executor();
  acceptor.async_accept(loop, [self = shared_from_this(), loop](beast::error_code ec, LoopSocket sock) {
    if (ec) {
      if (ec == asio::error::operation_aborted || !self->acceptor.is_open()) return;
      log::Debug("accept error: %v", ec.message());
      self->retry.expires_after(std::chrono::milliseconds(50));
      self->retry.async_wait([self](beast::error_code e) {
        if (!e) self->accept();
      });
      return;
    }
    self->serve(std::move(sock), loop);
    self->accept();
  });
}

void WSHandler::serve(LoopSocket sock, const ConnLoop& loop) {
  beast::error_code ec;
  sock.set_option(tcp::no_delay(true), ec);
  sock.set_option(asio::socket_base::keep_alive(true), ec);
  if (tls) {
    std::make_shared<Conn<TlsStream>>(shared_from_this(), loop, std::move(sock), *tls)->start();
  } else {
    std::make_shared<Conn<PlainStream>>(shared_from_this(), loop, std::move(sock))->start();
  }
}

WSHandler::AddResult WSHandler::add(const std::shared_ptr<WSConn>& c) {
  std::lock_guard lock(mutexConns);
  if (stopped) return AddResult::stopped;
  if (conns.size() >= maxConnNum) return AddResult::full;
  conns.emplace(c.get(), c);
  return AddResult::added;
}

void WSHandler::remove(const WSConn* c) {
  std::shared_ptr<WSConn> last;  // released outside the lock
  std::lock_guard lock(mutexConns);
  auto it = conns.find(c);
  if (it == conns.end()) return;
  last = std::move(it->second);
  conns.erase(it);
}

void WSHandler::runAgent(const std::shared_ptr<WSConn>& c) {
  auto job = [self = shared_from_this(), c] {
    auto agent = self->newAgent(c);
    if (!agent) {
      c->Destroy();
      self->remove(c.get());
      return;
    }
    auto run = std::make_shared<AgentRun>();
    run->h = self;
    run->conn = c;
    run->agent = agent;
    agent->Run([run] { run->finish(); });
  };
  if (clients) {
    clients->Post(std::move(job));
  } else {
    job();
  }
}

bool WSHandler::trustedPeer(const asio::ip::address& a) const {
  for (const auto& t : trusted) {
    if (t == a) return true;
  }
  return false;
}

WSServer::WSServer() = default;

WSServer::~WSServer() { Stop(); }

namespace {

// The endpoints that `addr` names; a missing host means every interface.
std::vector<tcp::endpoint> listenEndpoints(const std::string& addr, beast::error_code& ec) {
  auto colon = addr.rfind(':');
  std::string host = colon == std::string::npos ? "" : addr.substr(0, colon);
  std::string port = colon == std::string::npos ? addr : addr.substr(colon + 1);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  std::vector<tcp::endpoint> out;
  if (host.empty()) {
    unsigned long p = 0;
    try {
      p = std::stoul(port);
    } catch (const std::exception&) {
      p = 65536;
    }
    if (p > 65535) {
      ec = asio::error::invalid_argument;
      return out;
    }
    out.emplace_back(tcp::v6(), static_cast<unsigned short>(p));
    out.emplace_back(tcp::v4(), static_cast<unsigned short>(p));
    return out;
  }
  asio::io_context ctx;
  tcp::resolver resolver(ctx);
  auto results = resolver.resolve(host, port, ec);
  if (ec) return out;
  for (const auto& r : results) out.push_back(r.endpoint());
  return out;
}

// Binds to the first endpoint that takes it (IPv6 with IPv4 mapped in first).
bool listenOn(tcp::acceptor& acc, const std::vector<tcp::endpoint>& eps, beast::error_code& ec) {
  for (const auto& ep : eps) {
    ec = {};
    acc.open(ep.protocol(), ec);
    if (ec) continue;
    acc.set_option(asio::socket_base::reuse_address(true), ec);
    if (ep.address().is_v6() && ep.address().is_unspecified()) acc.set_option(asio::ip::v6_only(false), ec);
    ec = {};
    acc.bind(ep, ec);
    if (!ec) acc.listen(asio::socket_base::max_listen_connections, ec);
    if (!ec) return true;
    beast::error_code ignored;
    acc.close(ignored);
  }
  if (!ec) ec = asio::error::address_in_use;
  return false;
}

}  // namespace

utils::Status WSServer::Start() {
  if (Net == nullptr) return utils::Status::Error("WSServer needs a net context");
  auto h = std::make_shared<WSHandler>(*Net);

  beast::error_code ec;
  auto eps = listenEndpoints(Addr, ec);
  if (ec || !listenOn(h->acceptor, eps, ec)) {
    return utils::Status::Error(gofmt::Sprintf("listen tcp %s: %v", Addr, ec.message()));
  }
  h->port = h->acceptor.local_endpoint(ec).port();

  if (MaxConnNum <= 0) {
    MaxConnNum = 100;
    log::Release("invalid MaxConnNum, reset to %v", MaxConnNum);
  }
  if (PendingWriteNum <= 0) {
    PendingWriteNum = 100;
    log::Release("invalid PendingWriteNum, reset to %v", PendingWriteNum);
  }
  if (PendingWriteBytes <= 0) {
    PendingWriteBytes = kDefaultPendingWriteBytes;
    log::Release("invalid PendingWriteBytes, reset to %v", PendingWriteBytes);
  }
  if (MaxMsgLen <= 0) {
    MaxMsgLen = 4096;
    log::Release("invalid MaxMsgLen, reset to %v", MaxMsgLen);
  }
  if (HTTPTimeout <= std::chrono::nanoseconds::zero()) {
    HTTPTimeout = std::chrono::seconds(10);
    log::Release("invalid HTTPTimeout, reset to %v", HTTPTimeout);
  }
  if (!NewAgent) return utils::Status::Error("NewAgent must not be nil");

  if (!CertFile.empty() || !KeyFile.empty()) {
    h->tls.emplace(asio::ssl::context::tls_server);
    h->tls->set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_sslv2 |
                        asio::ssl::context::no_sslv3 | asio::ssl::context::no_tlsv1 |
                        asio::ssl::context::no_tlsv1_1);
    h->tls->use_certificate_chain_file(CertFile, ec);
    if (ec) return utils::Status::Error("open " + CertFile + ": " + ec.message());
    h->tls->use_private_key_file(KeyFile, asio::ssl::context::pem, ec);
    if (ec) return utils::Status::Error("open " + KeyFile + ": " + ec.message());
    SSL_CTX_set_alpn_select_cb(h->tls->native_handle(), alpnSelect, nullptr);
  }

  h->maxConnNum = static_cast<std::size_t>(MaxConnNum);
  h->pendingWriteNum = static_cast<std::size_t>(PendingWriteNum);
  h->pendingWriteBytes = static_cast<std::size_t>(PendingWriteBytes);
  h->maxMsgLen = MaxMsgLen;
  h->timeout = HTTPTimeout;
  h->newAgent = NewAgent;
  h->isBinary = !IsTextMessage;
  h->clients = Clients;
  if (SharedWriteDelay > std::chrono::milliseconds::zero()) {
    for (int i = 0; i < Net->Threads(); ++i) h->gathers.push_back(std::make_shared<LoopGather>(Net->Loop(i), SharedWriteDelay));
  }
  for (const auto& t : TrustedProxies) {
    boost::system::error_code pec;
    auto a = asio::ip::make_address(t, pec);
    if (pec) {
      log::Release("invalid trusted proxy address %v", t);
      continue;
    }
    h->trusted.push_back(normalize(a));
  }
  handler_ = h;
  asio::dispatch(h->acceptor.get_executor(), [h] { h->accept(); });
  return {};
}

void WSServer::Stop() {
  auto h = handler_;
  if (!h) return;
  asio::post(h->acceptor.get_executor(), [h] {
    beast::error_code ec;
    h->acceptor.close(ec);
    h->retry.cancel();
  });
  std::vector<std::shared_ptr<WSConn>> all;
  {
    std::lock_guard lock(h->mutexConns);
    h->stopped = true;
    for (auto& [k, c] : h->conns) all.push_back(c);
  }
  for (auto& c : all) c->Destroy();
}

int WSServer::Port() const { return handler_ ? handler_->port : 0; }

std::size_t WSServer::ConnCount() const {
  if (!handler_) return 0;
  std::lock_guard lock(handler_->mutexConns);
  return handler_->conns.size();
}

std::uint64_t WSServer::SocketWrites() const {
  if (!handler_) return 0;
  std::lock_guard lock(handler_->mutexConns);
  std::uint64_t n = 0;
  // Every connection in the set is one of ours.
  for (const auto& [k, c] : handler_->conns) n += static_cast<const ServedConn&>(*c).SocketWrites();
  return n;
}

}  // namespace baloot::network
