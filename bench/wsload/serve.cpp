// The servers that wsload measures, each run in a child process of its own
// so that the driver's threads and memory stay apart from the server's.
#include "serve.h"

#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

#include "log/log.h"
#include "network/ws_server.h"
#include "servers/insecureframe/gate/gate.h"
#include "utils/netcontext.h"
#include "utils/pool.h"
#include "support/null_sink.h"

namespace wsload {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

namespace {

// The bare Boost.Beast echo: one strand per connection, read a message,
// write it back, read the next.
class BeastSession : public std::enable_shared_from_this<BeastSession> {
 public:
  explicit BeastSession(tcp::socket s) : ws_(std::move(s)) {}

  // The session must already be owned by a shared_ptr, as serveBeast() arranges with make_shared,
  // or shared_from_this() throws. The handler then holds the last reference, so a failed handshake
  // destroys the session.
  void Run() {
    beast::error_code ec;
    beast::get_lowest_layer(ws_).socket().set_option(tcp::no_delay(true), ec);
    ws_.read_message_max(65535);
    // Echoes go out as binary frames whatever the type of the message read; Beast's default is
    // text.
    ws_.binary(true);
    ws_.async_accept([self = shared_from_this()](beast::error_code e) {
      if (!e) self->read();
    });
  }

 private:
  // One turn of the echo: read, write, clear, read again. A single read or write is pending at a
  // time, and each handler carries self, so the session lives until an error returns without
  // starting another step.
  void read() {
    ws_.async_read(buf_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
      if (ec) return;
      self->ws_.async_write(self->buf_.data(), [self](beast::error_code e, std::size_t) {
        if (e) return;
        // The write sends straight from buf_, so it can be emptied only once that write is done.
        // Without this, async_read would append: after "ab" and then "c", the second echo would be
        // "abc".
        self->buf_.clear();
        self->read();
      });
    });
  }

  websocket::stream<beast::tcp_stream> ws_;
  beast::flat_buffer buf_;
};

int serveBeast(const ServeOptions& o) {
  asio::io_context ioc(o.netThreads);
  tcp::acceptor acc(ioc, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  std::function<void()> accept = [&] {
    // The new socket gets a strand as its executor, which keeps the handlers of one connection
    // from running at once on two of the threads.
    acc.async_accept(asio::make_strand(ioc), [&](beast::error_code ec, tcp::socket s) {
      if (!ec) std::make_shared<BeastSession>(std::move(s))->Run();
      accept();
    });
  };
  // Comes before the threads start: run() returns at once when the context has no work, and the
  // pending accept is that work.
  accept();
  std::vector<std::thread> threads;
  for (int i = 0; i < o.netThreads; ++i) threads.emplace_back([&] { ioc.run(); });
  std::printf("port %d\n", acc.local_endpoint().port());
  std::fflush(stdout);
  WaitForStdinEnd();
  // Ends the process without destructors: the threads are still joinable inside run(), and
  // destroying such a std::thread calls std::terminate.
  std::_Exit(0);
}

// The network layer alone with the gate's former shape: each message
// handed to a strand of the clients pool and echoed there.
class StrandEcho : public baloot::network::Agent, public std::enable_shared_from_this<StrandEcho> {
 public:
  StrandEcho(std::shared_ptr<baloot::network::WSConn> c, baloot::utils::Pool& pool)
      : conn_(std::move(c)), strand_(pool) {}
  void Run(std::function<void()> done) override {
    done_ = std::move(done);
    next();
  }
  void OnClose() override {}

 private:
  // Reads one message and hands it to strand_. The next read starts only after WriteData(), so
  // echoes are written in the order of the messages.
  void next() {
    conn_->ReadMsg([self = shared_from_this()](baloot::network::ReadResult r) {
      self->strand_.Post([self, r = std::move(r)]() mutable {
        if (!r.err.empty()) return self->done_();
        self->conn_->WriteData(std::move(r.data));
        self->next();
      });
    });
  }
  std::shared_ptr<baloot::network::WSConn> conn_;
  baloot::utils::Strand strand_;
  std::function<void()> done_;
};

int serveStrand(const ServeOptions& o) {
  baloot::utils::NetContext net(o.netThreads);
  baloot::utils::Pool clients("clients", o.poolThreads);
  baloot::network::WSServer srv;
  srv.Addr = "127.0.0.1:0";
  srv.MaxConnNum = o.maxConns;
  srv.PendingWriteNum = 1000;
  srv.MaxMsgLen = 65535;
  srv.HTTPTimeout = 10s;
  srv.Net = &net;
  srv.Clients = &clients;
  srv.NewAgent = [&clients](std::shared_ptr<baloot::network::WSConn> c) {
    return std::make_shared<StrandEcho>(c, clients);
  };
  if (auto st = srv.Start(); !st.ok()) baloot::log::Fatal("%v", st.message());
  // Addr asks for port 0, so the real port is known only after Start().
  std::printf("port %d\n", srv.Port());
  std::fflush(stdout);
  WaitForStdinEnd();
  std::_Exit(0);
}

int serveGate(const ServeOptions& o) {
  namespace gate = baloot::insecureframe::gate;
  baloot::utils::NetContext net(o.netThreads);
  baloot::utils::Pool clients("clients", o.poolThreads);
  baloot::utils::Pool tasks("tasks", o.poolThreads);
  gate::GateSettings settings;
  settings.startMonitor = false;
  settings.listenHost = "127.0.0.1";
  auto sink = std::make_shared<baloot::bench::NullGateSink>("wsload");
  if (auto st = gate::Run(sink, "", settings, gate::GateThreads{&net, &clients, &tasks});
      !st.ok()) {
    baloot::log::Fatal("%v", st.message());
  }
  std::printf("port %d\n", gate::Port());
  std::fflush(stdout);
  WaitForStdinEnd();
  std::_Exit(0);
}

}  // namespace

void WaitForStdinEnd() {
  char buf[64];
  // The bytes are thrown away; read() gives 0 at the end of input and -1 on an error, and both end
  // the wait.
  while (read(0, buf, sizeof buf) > 0) {
  }
}

int Serve(const ServeOptions& o) {
  // Logs go to standard error: standard output carries the port.
  baloot::log::Export(
      std::make_shared<baloot::log::Logger>(baloot::log::errorLevel, baloot::log::errorLevel, 2));
  if (o.kind == "beast") return serveBeast(o);
  if (o.kind == "gate") return serveGate(o);
  if (o.kind == "strand") return serveStrand(o);
  std::fprintf(stderr, "unknown server %s\n", o.kind.c_str());
  return 2;
}

}  // namespace wsload
