#include "servers/micros/common/server.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/write.hpp>

#include <array>
#include <atomic>
#include <cstdio>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <set>
#include <shared_mutex>

#include "log/log.h"
#include "servers/micros/common/codec.h"
#include "servers/micros/common/consul.h"
#include "servers/micros/common/settings.h"
#include "utils/blocking.h"
#include "utils/periodic.h"
#include "utils/taskgroup.h"
#include "utils/threads.h"

namespace baloot::micros::common {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

class ServerImpl;

// One accepted connection: reads frames in order, writes answers in the
// order the workers finish them. Members are touched only on strand_.
//
// What a peer can make it hold is bounded: the read buffer grows only with
// the bytes that came, a frame begun must end within the read deadline, and
// requests waiting for a worker or for their answer's write (`pending_`)
// may not pass RpcMaxPendingAnswers nor hold more than kMaxUnwrittenBytes
// of answers: a peer that sends and never reads is closed.
class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(tcp::socket socket, std::weak_ptr<ServerImpl> server)
      : socket_(std::move(socket)), strand_(socket_.get_executor()), deadline_(strand_), server_(std::move(server)) {
    boost::system::error_code ec;
    auto ep = socket_.remote_endpoint(ec);
    if (!ec) peer_ = ep.address().to_string() + ":" + std::to_string(ep.port());
  }
  const std::string& Peer() const { return peer_; }
  void Start() {
    asio::post(strand_, [self = shared_from_this()] { self->read(); });
  }
  // An answer to write; it ends one pending request.
  void Send(std::string frame) {
    asio::post(strand_, [self = shared_from_this(), f = std::move(frame)]() mutable { self->queue(std::move(f)); });
  }
  // A one-way request was handled: nothing to write.
  void Done() {
    asio::post(strand_, [self = shared_from_this()] { --self->pending_; });
  }
  void Close() {
    asio::post(strand_, [self = shared_from_this()] { self->close(); });
  }

 private:
  static constexpr std::size_t kMaxUnwrittenBytes = 64u << 20;

  void read();
  void onFrames();
  // Arms the read deadline for the frame begun, or disarms it between frames.
  void watchFrame();
  void queue(std::string frame) {
    if (closed_) return;
    outBytes_ += frame.size();
    out_.push_back(std::move(frame));
    if (outBytes_ > kMaxUnwrittenBytes) {
      log::Release("rpc server: %s leaves %d bytes of answers unread; connection closed", peer_, outBytes_);
      return close();
    }
    writeNext();
  }
  // Writes every finished answer in one go.
  void writeNext() {
    if (writing_ || out_.empty() || closed_) return;
    writing_ = true;
    std::vector<asio::const_buffer> bufs;
    for (const auto& f : out_) bufs.push_back(asio::buffer(f));
    std::size_t count = out_.size();
    asio::async_write(socket_, bufs, [self = shared_from_this(), count](const boost::system::error_code& e, std::size_t) {
      self->writing_ = false;
      if (self->closed_) return;
      for (std::size_t i = 0; i < count; ++i) self->outBytes_ -= self->out_[i].size();
      self->out_.erase(self->out_.begin(), self->out_.begin() + static_cast<std::ptrdiff_t>(count));
      self->pending_ -= static_cast<int>(count);
      if (e) return self->close();
      self->writeNext();
    });
  }
  void close() {
    if (closed_) return;
    closed_ = true;
    boost::system::error_code ignored;
    socket_.close(ignored);
    deadline_.cancel();
    // Queued answers go now, answers still to come on arrival; a write in
    // progress keeps its buffers until its handler has run.
    if (!writing_) {
      out_.clear();
      outBytes_ = 0;
    }
  }

  tcp::socket socket_;
  asio::any_io_executor strand_;
  asio::steady_timer deadline_;  // the read deadline of the frame begun
  std::weak_ptr<ServerImpl> server_;
  std::string peer_;
  FrameBuffer rbuf_;
  std::deque<std::string> out_;  // answers not yet written; the first ones may be in writing
  std::size_t outBytes_ = 0;     // bytes in out_
  int pending_ = 0;              // requests read whose answer is not yet written (or one-way ones not yet handled)
  std::uint64_t frames_ = 0;     // frames read so far
  bool deadlineArmed_ = false;   // deadline_ waits for the frame after `frames_` frames
  std::uint64_t armedFor_ = 0;
  bool writing_ = false;
  bool closed_ = false;
};

class ServerImpl : public RpcServer, public std::enable_shared_from_this<ServerImpl> {
 public:
  ServerImpl() : acceptor_(asio::make_strand(utils::Net().Context())), handlers_(utils::Tasks()) {}

  // The handlers and admission checks under way, which `Join` waits for.
  utils::TaskGroup& handlers() { return handlers_; }

  void AddService(const std::string& name, std::map<std::string, Handler> methods) override {
    std::unique_lock<std::shared_mutex> l(servicesMu_);
    services_[name] = std::move(methods);
  }

  void SetAdmission(PeerCheck admit) override {
    std::lock_guard<std::mutex> l(sessionsMu_);
    admit_ = std::move(admit);
  }

  bool Listen(const std::string& host, int port, std::string& err) override {
    boost::system::error_code ec;
    auto addr = host.empty() ? asio::ip::address(asio::ip::address_v4::any()) : asio::ip::make_address(host, ec);
    if (!ec) acceptor_.open(tcp::v4(), ec);
    if (!ec) acceptor_.set_option(tcp::acceptor::reuse_address(true), ec);
    if (!ec) acceptor_.bind(tcp::endpoint(addr, static_cast<unsigned short>(port)), ec);
    if (!ec) acceptor_.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) {
      err = "listen tcp " + host + ":" + std::to_string(port) + ": " + ec.message();
      boost::system::error_code ignored;
      acceptor_.close(ignored);
      return false;
    }
    port_ = acceptor_.local_endpoint(ec).port();
    return true;
  }

  void Serve() override {
    asio::post(acceptor_.get_executor(), [self = shared_from_this()] { self->accept(); });
  }

  void Stop() override {
    asio::post(acceptor_.get_executor(), [self = shared_from_this()] {
      boost::system::error_code ignored;
      self->acceptor_.close(ignored);
    });
    {
      std::lock_guard<std::mutex> l(sessionsMu_);
      for (auto& w : sessions_) {
        if (auto s = w.lock()) s->Close();
      }
      sessions_.clear();
    }
  }

  void Join() override {
    utils::AssertMayBlock("rpc server join");
    handlers_.Wait();
  }

  int Port() const override { return port_; }

  void TakeCounts(std::uint64_t& calls, std::uint64_t& connections) override {
    calls = calls_.exchange(0);
    connections = connections_.exchange(0);
  }

  // Runs on a worker: the answer to one request.
  Message Handle(const Message& req, const std::string& peer) {
    calls_.fetch_add(1);
    Handler h;
    {
      std::shared_lock<std::shared_mutex> l(servicesMu_);
      auto s = services_.find(req.servicePath);
      if (s == services_.end()) return MakeErrorReply(req, "rpcx: can't find service " + req.servicePath);
      auto m = s->second.find(req.serviceMethod);
      if (m == s->second.end()) return MakeErrorReply(req, "rpcx: can't find method " + req.serviceMethod);
      h = m->second;
    }
    std::string reply, err;
    try {
      err = h(req.payload, &reply, peer);
    } catch (const std::exception& e) {
      err = e.what();
    } catch (...) {
      err = "rpc: handler failed";
    }
    if (!err.empty()) return MakeErrorReply(req, err);
    Message r = MakeReply(req);
    r.payload = std::move(reply);
    return r;
  }

 private:
  void accept() {
    acceptor_.async_accept(asio::make_strand(utils::Net().Next()), [self = shared_from_this()](const boost::system::error_code& e, tcp::socket s) {
      if (e == asio::error::operation_aborted || !self->acceptor_.is_open()) return;
      if (!e) {
        self->connections_.fetch_add(1);
        boost::system::error_code ignored;
        s.set_option(tcp::no_delay(true), ignored);
        auto session = std::make_shared<Session>(std::move(s), self);
        PeerCheck admit;
        {
          std::lock_guard<std::mutex> l(self->sessionsMu_);
          for (auto it = self->sessions_.begin(); it != self->sessions_.end();) {
            it = it->expired() ? self->sessions_.erase(it) : std::next(it);
          }
          self->sessions_.push_back(session);
          admit = self->admit_;
        }
        if (!admit) {
          session->Start();
        } else {
          // The check may ask the registry: never on this thread.
          self->handlers_.Post([session, admit = std::move(admit)] {
            if (admit(session->Peer())) return session->Start();
            log::Release("rpc server: connection from %s refused", session->Peer());
            session->Close();
          });
        }
      }
      self->accept();
    });
  }

  tcp::acceptor acceptor_;
  utils::TaskGroup handlers_;
  std::atomic<int> port_{0};
  std::shared_mutex servicesMu_;
  std::map<std::string, std::map<std::string, Handler>> services_;  // guarded by servicesMu_
  std::mutex sessionsMu_;
  std::vector<std::weak_ptr<Session>> sessions_;  // guarded by sessionsMu_
  PeerCheck admit_;                               // guarded by sessionsMu_; empty: everyone
  std::atomic<std::uint64_t> calls_{0};
  std::atomic<std::uint64_t> connections_{0};
};

void Session::read() {
  auto [p, n] = rbuf_.Prepare();
  socket_.async_read_some(asio::buffer(p, n), [self = shared_from_this()](const boost::system::error_code& e, std::size_t got) {
    if (e || self->closed_) return self->close();
    self->rbuf_.Commit(got);
    self->onFrames();
    if (self->closed_) return;
    self->watchFrame();
    self->read();
  });
}

void Session::onFrames() {
  for (;;) {
    Message req;
    std::string err;
    int r = rbuf_.Next(req, err);
    if (r < 0) {
      log::Debug("rpc server: %v from %s", err, peer_);
      return close();
    }
    if (r == 0) return;
    ++frames_;
    if (pending_ >= RpcMaxPendingAnswers()) {
      log::Release("rpc server: %s leaves %d requests unanswered or unread; connection closed", peer_, pending_);
      return close();
    }
    ++pending_;
    if (req.heartbeat) {
      req.isReply = true;
      queue(EncodeMessage(req));
      if (closed_) return;
    } else if (auto server = server_.lock()) {
      server->handlers().Post([self = shared_from_this(), server, req = std::move(req)] {
        Message answer = server->Handle(req, self->peer_);
        if (req.oneway) {
          self->Done();
        } else {
          self->Send(EncodeMessage(answer));
        }
      });
    } else {
      --pending_;
    }
  }
}

void Session::watchFrame() {
  if (rbuf_.Buffered() == 0) {
    if (deadlineArmed_) deadline_.cancel();
    deadlineArmed_ = false;
    return;
  }
  if (deadlineArmed_ && armedFor_ == frames_) return;
  deadlineArmed_ = true;
  armedFor_ = frames_;
  deadline_.expires_after(RpcReadDeadline());
  deadline_.async_wait([self = shared_from_this(), armedFor = frames_](const boost::system::error_code& e) {
    if (e || self->closed_ || self->frames_ != armedFor || self->rbuf_.Buffered() == 0) return;
    log::Release("rpc server: %s did not complete a frame within %v; connection closed", self->peer_,
                 RpcReadDeadline());
    self->close();
  });
}

class RegistryImpl : public Registry, public std::enable_shared_from_this<RegistryImpl> {
 public:
  RegistryImpl(std::string consulAddr, std::string serviceAddress, std::shared_ptr<RpcServer> server)
      : consulAddr_(std::move(consulAddr)),
        serviceAddress_(std::move(serviceAddress)),
        server_(std::move(server)),
        writes_(utils::Tasks()) {}

  bool Start(std::string& err) override {
    if (!consul::KvPut(consulAddr_, kBasePath, kBasePathMarker, "", err)) return false;
    last_ = std::chrono::steady_clock::now();
    std::weak_ptr<RegistryImpl> weak = weak_from_this();
    auto job = utils::Periodic::Start(utils::Job::RegistryRefresh, utils::Net(), RegistryUpdateInterval(),
                                      [weak] {
                                        auto self = weak.lock();
                                        return self && self->serial([self] { return self->refresh(); });
                                      },
                                      &utils::Tasks());
    std::lock_guard<std::mutex> l(mu_);
    if (stopped_) {
      job->Stop();
    } else {
      job_ = std::move(job);
    }
    return true;
  }

  bool Register(const std::string& name, const std::string& metadata, std::string& err) override {
    return serial([&] {
      Entry e;
      {
        std::lock_guard<std::mutex> l(mu_);
        Entry& stored = entries_[name];
        stored.metadata = metadata;
        e = stored;
      }
      bool ok = writeFolder(name, e, err) && writeEntry(name, e, metadata, err);
      keep(name, e);
      return ok;
    });
  }

  void Stop() override {
    std::shared_ptr<utils::Periodic> job;
    {
      std::lock_guard<std::mutex> l(mu_);
      stopped_ = true;
      job = std::move(job_);
    }
    if (job) job->Stop();
  }

 private:
  struct Entry {
    std::string metadata;
    std::string session;
    bool folderWritten = false;  // the service's folder entry exists
  };

  std::string keyOf(const std::string& name) const { return std::string(kBasePath) + "/" + name + "/" + serviceAddress_; }

  // Runs `fn` on the writes' strand and waits for its outcome. The entries
  // are written one call after the other, and with no lock held: a slow
  // registry holds up no one but the writes.
  bool serial(const std::function<bool()>& fn) {
    auto done = std::make_shared<std::promise<bool>>();
    auto outcome = done->get_future();
    writes_.Post([&fn, done] { done->set_value(fn()); });
    return outcome.get();
  }

  // On the writes' strand: stores what the registry calls learnt of an entry.
  void keep(const std::string& name, const Entry& e) {
    std::lock_guard<std::mutex> l(mu_);
    auto it = entries_.find(name);
    if (it == entries_.end()) return;
    it->second.folderWritten = e.folderWritten;
    it->second.session = e.session;
  }

  // Writes the service's folder entry once.
  bool writeFolder(const std::string& name, Entry& e, std::string& err) {
    if (!e.folderWritten) e.folderWritten = consul::KvPut(consulAddr_, std::string(kBasePath) + "/" + name, name, "", err);
    return e.folderWritten;
  }

  // Renews the entry's session (a new one when it is gone) and writes the
  // entry under it.
  bool writeEntry(const std::string& name, Entry& e, const std::string& value, std::string& err) {
    if (e.session.empty() || !consul::SessionRenew(consulAddr_, e.session)) {
      e.session = consul::SessionCreate(consulAddr_, RegistryEntryTtl(), err);
      if (e.session.empty()) return false;
    }
    return consul::KvPut(consulAddr_, keyOf(name), value, e.session, err);
  }

  // One refresh, on the writes' strand; false once stopped.
  bool refresh() {
    std::uint64_t calls = 0, conns = 0;
    server_->TakeCounts(calls, conns);
    auto now = std::chrono::steady_clock::now();
    double secs = std::chrono::duration<double>(now - last_).count();
    last_ = now;
    if (secs <= 0) secs = 1;
    std::map<std::string, Entry> entries;
    {
      std::lock_guard<std::mutex> l(mu_);
      if (stopped_) return false;
      entries = entries_;
    }
    for (auto& [name, e] : entries) {
      std::string err;
      if (!writeFolder(name, e, err)) {
        log::Release("registry refresh of [%s] failed: %v", name, err);
        continue;
      }
      keep(name, e);
      auto cur = consul::KvGet(consulAddr_, keyOf(name), err);
      if (!err.empty()) {
        log::Release("registry refresh of [%s] failed: %v", name, err);
        continue;
      }
      std::string value = cur ? SetRates(cur->value, static_cast<double>(calls) / secs, static_cast<double>(conns) / secs)
                              : e.metadata;
      if (!writeEntry(name, e, value, err)) log::Release("registry refresh of [%s] failed: %v", name, err);
      keep(name, e);
    }
    return true;
  }

  const std::string consulAddr_;
  const std::string serviceAddress_;
  const std::shared_ptr<RpcServer> server_;
  std::chrono::steady_clock::time_point last_;  // touched by one refresh at a time
  utils::Strand writes_;  // every registry write of the entries, one at a time
  std::mutex mu_;         // guards the state below; never held across a registry call
  std::map<std::string, Entry> entries_;
  std::shared_ptr<utils::Periodic> job_;  // the refresh, once started
  bool stopped_ = false;
};

}  // namespace

std::shared_ptr<RpcServer> RpcServer::Create() { return std::make_shared<ServerImpl>(); }

std::shared_ptr<Registry> Registry::Create(const std::string& consulAddr, const std::string& serviceAddress,
                                           std::shared_ptr<RpcServer> server) {
  return std::make_shared<RegistryImpl>(consulAddr, serviceAddress, std::move(server));
}

std::string SetRates(const std::string& meta, double calls, double connections) {
  auto values = consul::ParseQuery(meta);
  values["calls"] = {gofmt::Sprintf("%.2f", calls)};
  values["connections"] = {gofmt::Sprintf("%.2f", connections)};
  std::string out;
  for (const auto& [k, vs] : values) {
    for (const auto& v : vs) {
      if (!out.empty()) out.push_back('&');
      out += consul::Escape(k, "", true) + "=" + consul::Escape(v, "", true);
    }
  }
  return out;
}

std::string GetLocalIp() {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) {
    std::printf("%s\n", std::strerror(errno));
    return "";
  }
  std::string out;
  for (ifaddrs* a = list; a != nullptr && out.empty(); a = a->ifa_next) {
    if (a->ifa_addr == nullptr) continue;
    char buf[INET_ADDRSTRLEN] = {};
    if (a->ifa_addr->sa_family == AF_INET) {
      auto* in = reinterpret_cast<sockaddr_in*>(a->ifa_addr);
      if ((ntohl(in->sin_addr.s_addr) >> 24) == 127) continue;
      if (inet_ntop(AF_INET, &in->sin_addr, buf, sizeof buf)) out = buf;
    } else if (a->ifa_addr->sa_family == AF_INET6) {
      auto* in6 = reinterpret_cast<sockaddr_in6*>(a->ifa_addr);
      if (!IN6_IS_ADDR_V4MAPPED(&in6->sin6_addr)) continue;
      const std::uint8_t* b = in6->sin6_addr.s6_addr + 12;
      if (b[0] == 127) continue;
      if (inet_ntop(AF_INET, b, buf, sizeof buf)) out = buf;
    }
  }
  freeifaddrs(list);
  return out;
}

std::string getServiceAddress(int port) { return gofmt::Sprintf("tcp@%s:%d", GetLocalIp(), port); }

}  // namespace baloot::micros::common
