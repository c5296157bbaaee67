/*
 * Runs asynchronous Beast and Asio operations as blocking calls with a time limit, by turning an
 * io_context on the caller's own thread. WsClient starts its operations through Impl::run, whose
 * handlers store a result and set done, while with() picks the plain or the TLS stream. Connect
 * creates that stream, so it has to come before reads, writes, pings and the close. RawHttp and
 * ReadUntilClose work on a socket and context of their own for each call, without WebSocket
 * framing.
 */
#include "ws_client.h"

#include <openssl/ssl.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

namespace baloot::network::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

struct WsClient::Impl {
  explicit Impl(std::chrono::milliseconds w) : wait(w) {}

  // Runs the operation that `start` begins until it reports or the wait ends.
  template <class Start>
  bool run(Start start) {
    bool done = false;
    // A context that ran out of work stays stopped and would run nothing for the next operation;
    // restart() clears that.
    ioc.restart();
    start(done);
    ioc.run_for(wait);
    if (!done) {
      beast::error_code ec;
      // Closing the socket makes the pending operation end with an error, and the second run lets
      // its handler finish. The handler refers to done and to the caller's locals, so it must not
      // be left behind when this returns. A timeout therefore costs the connection, not just the
      // one call.
      lowest().socket().close(ec);
      ioc.restart();
      ioc.run();
      return false;
    }
    return true;
  }

  beast::tcp_stream& lowest() {
    if (secure) return beast::get_lowest_layer(*secure);
    return beast::get_lowest_layer(*plain);
  }

  // Both branches are compiled whichever stream is in use, so f has to accept either type and
  // return the same type for both.
  template <class F>
  auto with(F f) {
    if (secure) return f(*secure);
    return f(*plain);
  }

  std::chrono::milliseconds wait;
  // Declared before the streams and so destroyed after them, as they run on this context.
  asio::io_context ioc;
  asio::ssl::context ctx{asio::ssl::context::tls_client};
  std::optional<websocket::stream<beast::tcp_stream>> plain;
  std::optional<websocket::stream<beast::ssl_stream<beast::tcp_stream>>> secure;
  beast::flat_buffer buf;
  std::vector<std::string> pongs;
};

WsClient::WsClient(std::chrono::milliseconds wait) : impl_(std::make_unique<Impl>(wait)) {}
// Defined here, where Impl is complete, because unique_ptr needs the full type to delete it.
WsClient::~WsClient() = default;

bool WsClient::Connect(int port, const ClientOptions& o) {
  auto& im = *impl_;
  tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port));
  if (o.tls) {
    if (!o.caFile.empty()) {
      // Done before the stream is created, since an SSL object takes its verify mode from the
      // context at that moment. A file that cannot be loaded throws instead of making Connect
      // return false.
      im.ctx.load_verify_file(o.caFile);
      im.ctx.set_verify_mode(asio::ssl::verify_peer);
    }
    im.secure.emplace(im.ioc, im.ctx);
    if (!o.alpn.empty()) {
      std::string wire;
      // ALPN wants each name behind one byte with its length: "h2" and "http/1.1" become 2, "h2",
      // 8, "http/1.1", 12 bytes in all. A name must thus have 1 to 255 bytes.
      for (const auto& p : o.alpn) wire += static_cast<char>(p.size()) + p;
      SSL_set_alpn_protos(im.secure->next_layer().native_handle(),
                          reinterpret_cast<const unsigned char*>(wire.data()), static_cast<unsigned>(wire.size()));
    }
  } else {
    im.plain.emplace(im.ioc);
  }
  beast::error_code result = asio::error::timed_out;
  bool ran = im.run([&](bool& done) {
    im.lowest().async_connect(ep, [&](beast::error_code ec) {
      if (ec) {
        result = ec;
        done = true;
        return;
      }
      auto upgrade = [&] {
        im.with([&](auto& ws) {
          ws.set_option(websocket::stream_base::decorator([&o](websocket::request_type& req) {
            for (const auto& [k, v] : o.headers) req.set(k, v);
          }));
          // This callback stays with the stream after Connect returns, so it captures im alone,
          // which lives as long as the client. Beast calls it while a read is running, which is
          // why a pong shows up during Read and not when Ping returns.
          ws.control_callback([&im](websocket::frame_type kind, beast::string_view payload) {
            if (kind == websocket::frame_type::pong) im.pongs.emplace_back(payload);
          });
          ws.async_handshake("127.0.0.1", "/any/path", [&](beast::error_code e) {
            result = e;
            done = true;
          });
        });
      };
      if (im.secure) {
        // upgrade is copied because it is a local of the connect handler, which has returned by
        // the time the TLS handshake ends.
        im.secure->next_layer().async_handshake(asio::ssl::stream_base::client, [&, upgrade](beast::error_code e) {
          if (e) {
            result = e;
            done = true;
            return;
          }
          upgrade();
        });
      } else {
        upgrade();
      }
    });
  });
  // Both are needed: a handler that runs only after the wait ended may still store its own result,
  // but ran stays false.
  return ran && !result;
}

bool WsClient::Write(const std::string& data, bool binary) {
  auto& im = *impl_;
  beast::error_code result = asio::error::timed_out;
  bool ran = im.run([&](bool& done) {
    im.with([&](auto& ws) {
      // The stream keeps this setting from one message to the next, so it is set on each write.
      ws.binary(binary);
      ws.async_write(asio::buffer(data), [&](beast::error_code ec, std::size_t) {
        result = ec;
        done = true;
      });
    });
  });
  return ran && !result;
}

ClientMsg WsClient::Read() {
  auto& im = *impl_;
  ClientMsg m;
  beast::error_code result = asio::error::timed_out;
  // The return value can be ignored: result starts as timed_out, and the handler overwrites it
  // even when it runs during the draining after a timeout.
  im.run([&](bool& done) {
    im.with([&](auto& ws) {
      ws.async_read(im.buf, [&](beast::error_code ec, std::size_t) {
        result = ec;
        done = true;
      });
    });
  });
  if (result) {
    m.err = result.message();
    // The code is 0 until a close frame has come in, so an error with closeCode 0 means that the
    // connection broke or the wait ended without one.
    im.with([&](auto& ws) { m.closeCode = ws.reason().code; });
    return m;
  }
  m.ok = true;
  m.data = beast::buffers_to_string(im.buf.data());
  // Reads append to the buffer: without this, "a" followed by "bc" would come out as "a" and then
  // "abc".
  im.buf.clear();
  im.with([&](auto& ws) { m.binary = ws.got_binary(); });
  return m;
}

bool WsClient::Ping(const std::string& payload) {
  auto& im = *impl_;
  beast::error_code result = asio::error::timed_out;
  bool ran = im.run([&](bool& done) {
    im.with([&](auto& ws) {
      // A control frame carries at most 125 bytes; a longer payload throws here, before anything
      // is sent.
      ws.async_ping(websocket::ping_data(payload), [&](beast::error_code ec) {
        result = ec;
        done = true;
      });
    });
  });
  return ran && !result;
}

std::vector<std::string> WsClient::Pongs() const { return impl_->pongs; }

bool WsClient::Close() {
  auto& im = *impl_;
  beast::error_code result = asio::error::timed_out;
  bool ran = im.run([&](bool& done) {
    im.with([&](auto& ws) {
      ws.async_close(websocket::close_code::normal, [&](beast::error_code ec) {
        result = ec;
        done = true;
      });
    });
  });
  return ran && !result;
}

std::string WsClient::Alpn() const {
  if (!impl_->secure) return "";
  const unsigned char* p = nullptr;
  unsigned int n = 0;
  SSL_get0_alpn_selected(impl_->secure->next_layer().native_handle(), &p, &n);
  // OpenSSL lends a pointer into its own memory with no terminator, so the copy goes by the
  // length.
  return std::string(reinterpret_cast<const char*>(p), n);
}

int WsClient::LocalPort() const {
  beast::error_code ec;
  // When the socket is closed, for example after a timeout, the endpoint is a default one and the
  // result is 0.
  return impl_->lowest().socket().local_endpoint(ec).port();
}

namespace {

// Runs the io_context for at most `wait`; false when work was left.
bool runFor(asio::io_context& ioc, std::chrono::milliseconds wait) {
  ioc.run_for(wait);
  return ioc.stopped();
}

}  // namespace

std::optional<HttpReply> RawHttp(int port, const std::string& request, bool headOnly) {
  asio::io_context ioc;
  tcp::socket sock(ioc);
  beast::flat_buffer buf;
  http::response_parser<http::string_body> parser;
  // A reply to HEAD may state a Content-Length yet has no body; without the skip the parser would
  // wait for those bytes.
  parser.skip(headOnly);
  bool ok = false;
  tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port));
  sock.async_connect(ep, [&](beast::error_code ec) {
    if (ec) return;
    asio::async_write(sock, asio::buffer(request), [&](beast::error_code e, std::size_t) {
      if (e) return;
      http::async_read(sock, buf, parser, [&](beast::error_code r, std::size_t) { ok = !r; });
    });
  });
  // An error status such as 404 is still a reply; nullopt stands for a failed connection, write or
  // parse, or a timeout. Handlers still pending then are destroyed with ioc and not called.
  if (!runFor(ioc, std::chrono::seconds(10)) || !ok) return std::nullopt;
  HttpReply reply;
  reply.status = static_cast<int>(parser.get().result_int());
  reply.body = parser.get().body();
  return reply;
}

bool ServerCloses(int port, const std::string& bytes, std::chrono::milliseconds wait) {
  return ReadUntilClose(port, bytes, wait).has_value();
}

std::optional<std::string> ReadUntilClose(int port, const std::string& bytes, std::chrono::milliseconds wait) {
  asio::io_context ioc;
  tcp::socket sock(ioc);
  std::string got;
  bool closed = false;
  tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port));
  sock.async_connect(ep, [&](beast::error_code ec) {
    if (ec) return;
    asio::async_write(sock, asio::buffer(bytes), [&](beast::error_code e, std::size_t) {
      if (e) return;
      asio::async_read(sock, asio::dynamic_buffer(got), [&](beast::error_code r, std::size_t) {
        // The read has no end condition, so it collects bytes until an error. A reset counts as a
        // close just like an orderly end; other errors leave closed false.
        closed = r == asio::error::eof || r == asio::error::connection_reset;
      });
    });
  });
  ioc.run_for(wait);
  if (!closed) return std::nullopt;
  return got;
}

}  // namespace baloot::network::testing
