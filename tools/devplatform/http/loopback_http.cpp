/*
 * An io_context run by a fixed set of threads carries the accept loop and the sessions of this
 * HTTP server. Start binds the port, arms the first accept and then launches the threads; Stop
 * halts the context and joins them. An accepted socket gets its own strand and a Session that
 * loops through reading a request, calling the handler, waiting out the reply's delay and writing.
 * A pending operation holds a shared_ptr to its session, so a session that starts no further
 * operation is destroyed and its connection closes.
 */
#include "devplatform/http/loopback_http.h"

#include <algorithm>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <cctype>
#include <exception>
#include <thread>
#include <utility>
#include <vector>

#include "log/log.h"

namespace baloot::devplatform {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

// Bounds the reading of one request, idle time on a kept-alive connection included, and separately
// the writing of one reply.
constexpr auto kReadTimeout = std::chrono::seconds(30);

// The lambda takes unsigned char because std::tolower is undefined for negative values, which a
// plain char above 127 may become.
std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

}  // namespace

struct LoopbackHttpServer::Impl {
  // Members are built in declaration order, so options must stay declared before ioc, whose
  // constructor reads options.threads as its concurrency hint.
  Impl(Options o, Handler h) : options(std::move(o)), handler(std::move(h)), ioc(options.threads) {}

  class Session : public std::enable_shared_from_this<Session> {
   public:
    Session(tcp::socket&& socket, Impl& owner)
        : stream_(std::move(socket)), timer_(stream_.get_executor()), owner_(owner) {}

    void Start() {
      // Moves the first read onto the connection's strand. Later steps complete there too, so the
      // session's members need no lock however many threads run the context.
      asio::dispatch(stream_.get_executor(), beast::bind_front_handler(&Session::doRead, shared_from_this()));
    }

   private:
    void doRead() {
      // A Beast parser handles a single message, so each request gets a new one. buffer_ is kept,
      // as it may already hold the start of the next request.
      parser_.emplace();
      if (owner_.options.bodyLimit) parser_->body_limit(*owner_.options.bodyLimit);
      stream_.expires_after(kReadTimeout);
      http::async_read(stream_, buffer_, *parser_, beast::bind_front_handler(&Session::onRead, shared_from_this()));
    }

    void onRead(beast::error_code ec, std::size_t) {
      if (ec) return;  // closed, timed out or malformed: drop the connection
      auto req = parser_->release();
      HttpRequest in;
      in.method = std::string(req.method_string());
      in.target = std::string(req.target());
      // Names are lowered before they become keys, so when a header is repeated the last value
      // replaces the earlier ones.
      for (const auto& f : req) in.headers[lower(std::string(f.name_string()))] = std::string(f.value());
      in.body = req.body();
      // May wait (for a game server): the handler's threads are the server's own.
      HttpReply reply = owner_.handler(std::move(in));
      res_.emplace(static_cast<http::status>(reply.status), req.version());
      res_->set(http::field::content_type, "application/json; charset=utf-8");
      res_->keep_alive(req.keep_alive());
      res_->body() = std::move(reply.body);
      // Sets Content-Length from the body, so it has to come after the body is in place.
      res_->prepare_payload();
      if (reply.delay.count() <= 0) return doWrite();
      // Lifts the deadline set for the read, so that a delay longer than 30 seconds does not count
      // against the connection; doWrite sets a new one.
      stream_.expires_never();
      timer_.expires_after(reply.delay);
      timer_.async_wait([self = shared_from_this()](beast::error_code ec) {
        if (!ec) self->doWrite();
      });
    }

    void doWrite() {
      stream_.expires_after(kReadTimeout);
      // The write refers to *res_ until it completes, which is why the response is a member and
      // not a local of onRead.
      http::async_write(stream_, *res_, beast::bind_front_handler(&Session::onWrite, shared_from_this()));
    }

    void onWrite(beast::error_code ec, std::size_t) {
      if (ec) return;
      if (!res_->keep_alive()) {
        beast::error_code ignored;
        stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
        return;
      }
      doRead();
    }

    beast::tcp_stream stream_;
    asio::steady_timer timer_;
    Impl& owner_;  // outlives every session: sessions die with its io_context
    beast::flat_buffer buffer_;
    std::optional<http::request_parser<http::string_body>> parser_;
    std::optional<http::response<http::string_body>> res_;
  };

  void Accept() {
    // One accept is pending at a time, and it is armed again after a session has started. The
    // strand given here becomes the executor of the new socket, and so of its stream and timer.
    acceptor.async_accept(asio::make_strand(ioc), [this](beast::error_code ec, tcp::socket socket) {
      if (ec) return;  // closed by Stop
      std::make_shared<Session>(std::move(socket), *this)->Start();
      Accept();
    });
  }

  const Options options;
  const Handler handler;
  // Declared after the handler: sessions go before it does.
  asio::io_context ioc;
  tcp::acceptor acceptor{ioc};
  std::vector<std::thread> threads;
  int port = 0;
};

LoopbackHttpServer::LoopbackHttpServer(Options options, Handler handler)
    : impl_(std::make_unique<Impl>(std::move(options), std::move(handler))) {}

LoopbackHttpServer::~LoopbackHttpServer() { Stop(); }

bool LoopbackHttpServer::Start(int port) {
  if (serving()) return true;
  beast::error_code ec;
  tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port));
  impl_->acceptor.open(endpoint.protocol(), ec);
  // A fixed port is free again at once after a restart.
  if (!ec) impl_->acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) impl_->acceptor.bind(endpoint, ec);
  if (!ec) impl_->acceptor.listen(asio::socket_base::max_listen_connections, ec);
  // The steps above are skipped after the first failure, so ec still holds that error here.
  // Closing the acceptor lets a later Start open it again.
  if (ec) {
    log::Error("%s cannot listen: %s", impl_->options.name, ec.message());
    beast::error_code ignored;
    impl_->acceptor.close(ignored);
    return false;
  }
  // Read back from the socket, so a request for port 0 yields the port the system chose.
  impl_->port = impl_->acceptor.local_endpoint().port();
  // Must precede the threads: run() returns at once when the context has no work, and the pending
  // accept is that work.
  impl_->Accept();
  for (int i = 0; i < impl_->options.threads; ++i) {
    impl_->threads.emplace_back([impl = impl_.get()] {
      for (;;) {
        // An exception from the handler leaves run(), is logged, and the loop enters run() again,
        // so the thread survives. The session that threw has no operation pending and drops its
        // connection without a reply.
        try {
          impl->ioc.run();
          return;
        } catch (const std::exception& e) {
          log::Error("%s: %s", impl->options.name, e.what());
        }
      }
    });
  }
  return true;
}

void LoopbackHttpServer::Stop() {
  if (!serving()) return;
  // Pending operations are abandoned, but a handler already running finishes before its thread can
  // be joined. For that reason Stop must not be called from the handler, where a thread would join
  // itself.
  impl_->ioc.stop();
  for (auto& t : impl_->threads) t.join();
  impl_->threads.clear();
  beast::error_code ignored;
  impl_->acceptor.close(ignored);
}

int LoopbackHttpServer::port() const { return impl_->port; }

// The thread list doubles as the state flag: Start fills it last, after listening has succeeded,
// and Stop clears it after the joins.
bool LoopbackHttpServer::serving() const { return !impl_->threads.empty(); }

}  // namespace baloot::devplatform
