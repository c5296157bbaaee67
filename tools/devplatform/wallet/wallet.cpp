#include "devplatform/wallet/wallet.h"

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
#include <mutex>
#include <thread>
#include <utility>

#include "log/log.h"
#include "servers/insecureframe/gate/Utils/utils.h"

namespace baloot::devplatform::wallet {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace Utils = insecureframe::gate::Utils;
using tcp = asio::ip::tcp;

namespace {

constexpr auto kReadTimeout = std::chrono::seconds(30);

std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

std::string answer(std::int64_t code, std::string msg, std::vector<PartnerUser> data = {}) {
  return Utils::Marshal(Utils::UserInfoRsp{code, std::move(msg), std::move(data)});
}

}  // namespace

struct WalletStandIn::Impl {
  explicit Impl(std::string key) : signKey(std::move(key)) {
    users[5001] = PartnerUser{5001, 15001, "partner5001", "", 1, 100000};
    users[5002] = PartnerUser{5002, 15002, "partner5002", "", 2, 50000};
  }

  struct Reply {
    http::status status = http::status::ok;
    std::string body;
    std::chrono::milliseconds delay{0};
  };

  Reply Handle(ReceivedRequest in) {
    std::lock_guard lock(mu);
    requests.push_back(in);
    Reply r;
    r.delay = delay;
    if (rawReply) {
      r.body = *rawReply;
    } else if (in.method != "POST") {
      r.status = http::status::method_not_allowed;
      r.body = answer(Code_BadRequest, "method not allowed");
    } else if (in.target == "/api/inner/listUserBasic") {
      r.body = lookup(in.body);
    } else if (in.target == "/api/inner/operatingWallet") {
      r.body = operate(in);
    } else {
      r.status = http::status::not_found;
      r.body = answer(Code_NoUser, "not found");
    }
    return r;
  }

  // Caller holds mu.
  std::string lookup(const std::string& body) {
    auto req = Utils::DecodeUserInfoReq(body);
    if (!req) return answer(Code_BadRequest, "bad request");
    std::vector<PartnerUser> found;
    for (std::int64_t id : req->uidSet) {
      if (auto it = users.find(id); it != users.end()) found.push_back(it->second);
    }
    return answer(Code_Success, "success", std::move(found));
  }

  // Caller holds mu. All changes or none.
  std::string operate(const ReceivedRequest& in) {
    auto sn = in.headers.find("sn");
    auto t = in.headers.find("t");
    if (sn == in.headers.end() || t == in.headers.end() || t->second.empty() ||
        sn->second != Utils::Sign(in.body, signKey, t->second)) {
      return answer(Code_SignError, "sign error");
    }
    auto req = Utils::DecodeWalletReq(in.body);
    if (!req || req->userWallets.empty()) return answer(Code_BadRequest, "bad request");
    std::map<std::int64_t, PartnerUser> next = users;
    for (const Utils::WalletChange& c : req->userWallets) {
      if (c.goldCoins < 0 || (c.type != Utils::WalletType_Add && c.type != Utils::WalletType_Deduct)) {
        return answer(Code_BadRequest, "bad request");
      }
      auto it = next.find(c.userId);
      if (it == next.end()) return answer(Code_NoUser, "user not found");
      std::int64_t& gold = it->second.goldCoins;
      if (c.type == Utils::WalletType_Deduct) {
        if (c.goldCoins > gold) return answer(Code_NotEnoughGold, "insufficient balance");
        gold -= c.goldCoins;
      } else {
        if (c.goldCoins > INT64_MAX - gold) return answer(Code_BadRequest, "bad request");
        gold += c.goldCoins;
      }
    }
    users = std::move(next);
    return answer(Code_Success, "success");
  }

  class Session : public std::enable_shared_from_this<Session> {
   public:
    Session(tcp::socket&& socket, Impl& owner)
        : stream_(std::move(socket)), timer_(stream_.get_executor()), owner_(owner) {}

    void Start() {
      asio::dispatch(stream_.get_executor(), beast::bind_front_handler(&Session::doRead, shared_from_this()));
    }

   private:
    void doRead() {
      parser_.emplace();
      parser_->body_limit(64 * 1024);
      stream_.expires_after(kReadTimeout);
      http::async_read(stream_, buffer_, *parser_, beast::bind_front_handler(&Session::onRead, shared_from_this()));
    }

    void onRead(beast::error_code ec, std::size_t) {
      if (ec) return;  // closed, timed out or malformed: drop the connection
      auto req = parser_->release();
      ReceivedRequest in;
      in.method = std::string(req.method_string());
      in.target = std::string(req.target());
      for (const auto& f : req) in.headers[lower(std::string(f.name_string()))] = std::string(f.value());
      in.body = req.body();
      Reply reply = owner_.Handle(std::move(in));
      res_.emplace(reply.status, req.version());
      res_->set(http::field::content_type, "application/json; charset=utf-8");
      res_->keep_alive(req.keep_alive());
      res_->body() = std::move(reply.body);
      res_->prepare_payload();
      if (reply.delay.count() <= 0) return doWrite();
      stream_.expires_never();
      timer_.expires_after(reply.delay);
      timer_.async_wait([self = shared_from_this()](beast::error_code ec) {
        if (!ec) self->doWrite();
      });
    }

    void doWrite() {
      stream_.expires_after(kReadTimeout);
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
    acceptor.async_accept(asio::make_strand(ioc), [this](beast::error_code ec, tcp::socket socket) {
      if (ec) return;  // closed by Stop
      std::make_shared<Session>(std::move(socket), *this)->Start();
      Accept();
    });
  }

  const std::string signKey;
  mutable std::mutex mu;
  std::map<std::int64_t, PartnerUser> users;  // guarded by mu
  std::vector<ReceivedRequest> requests;      // guarded by mu
  std::chrono::milliseconds delay{0};         // guarded by mu
  std::optional<std::string> rawReply;        // guarded by mu

  // Declared after the state: sessions and handlers go before it does.
  asio::io_context ioc{1};
  tcp::acceptor acceptor{ioc};
  std::thread thread;
  int port = 0;
};

WalletStandIn::WalletStandIn(std::string signKey) : impl_(std::make_unique<Impl>(std::move(signKey))) {}

WalletStandIn::~WalletStandIn() { Stop(); }

bool WalletStandIn::Start(int port) {
  if (impl_->thread.joinable()) return true;
  if (port < 0 || port > 65535) {
    log::Error("wallet stand-in: bad port %d", port);
    return false;
  }
  beast::error_code ec;
  tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port));
  impl_->acceptor.open(endpoint.protocol(), ec);
  // A fixed port is free again at once after a restart.
  if (!ec) impl_->acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) impl_->acceptor.bind(endpoint, ec);
  if (!ec) impl_->acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    log::Error("wallet stand-in cannot listen: %s", ec.message());
    beast::error_code ignored;
    impl_->acceptor.close(ignored);
    return false;
  }
  impl_->port = impl_->acceptor.local_endpoint().port();
  impl_->Accept();
  impl_->thread = std::thread([impl = impl_.get()] {
    for (;;) {
      try {
        impl->ioc.run();
        return;
      } catch (const std::exception& e) {
        log::Error("wallet stand-in: %s", e.what());
      }
    }
  });
  return true;
}

void WalletStandIn::Stop() {
  if (!impl_->thread.joinable()) return;
  impl_->ioc.stop();
  impl_->thread.join();
  beast::error_code ignored;
  impl_->acceptor.close(ignored);
}

int WalletStandIn::port() const { return impl_->port; }

std::string WalletStandIn::BaseAddress() const { return "http://127.0.0.1:" + std::to_string(impl_->port) + "/"; }

void WalletStandIn::AddUser(const PartnerUser& user) {
  std::lock_guard lock(impl_->mu);
  impl_->users[user.userId] = user;
}

std::optional<std::int64_t> WalletStandIn::Balance(std::int64_t userId) const {
  std::lock_guard lock(impl_->mu);
  auto it = impl_->users.find(userId);
  if (it == impl_->users.end()) return std::nullopt;
  return it->second.goldCoins;
}

std::vector<ReceivedRequest> WalletStandIn::Requests() const {
  std::lock_guard lock(impl_->mu);
  return impl_->requests;
}

void WalletStandIn::SetReplyDelay(std::chrono::milliseconds delay) {
  std::lock_guard lock(impl_->mu);
  impl_->delay = delay;
}

void WalletStandIn::SetRawReply(std::optional<std::string> body) {
  std::lock_guard lock(impl_->mu);
  impl_->rawReply = std::move(body);
}

}  // namespace baloot::devplatform::wallet
