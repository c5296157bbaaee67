#include "devplatform/services/privateroom_http.h"

#include <boost/asio/dispatch.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <charconv>
#include <map>
#include <optional>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "log/log.h"

namespace baloot::devplatform::services {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

constexpr auto kReadTimeout = std::chrono::seconds(30);
constexpr int kThreads = 4;

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string decode(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      out += ' ';
    } else if (s[i] == '%' && i + 2 < s.size() && hexValue(s[i + 1]) >= 0 &&
               hexValue(s[i + 2]) >= 0) {
      out += static_cast<char>(hexValue(s[i + 1]) * 16 + hexValue(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

std::map<std::string, std::string> queryOf(std::string_view query) {
  std::map<std::string, std::string> out;
  while (!query.empty()) {
    auto amp = query.find('&');
    std::string_view part = query.substr(0, amp);
    auto eq = part.find('=');
    out[decode(part.substr(0, eq))] = eq == std::string_view::npos ? "" : decode(part.substr(eq + 1));
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return out;
}

std::string dump(const nlohmann::ordered_json& j) { return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace); }

HttpAnswer error(int status, const std::string& text) {
  nlohmann::ordered_json j;
  j["Error"] = text;
  return {status, dump(j)};
}

// The answer of a driving call: 200 when done, 502 with the game server's error.
HttpAnswer done(const std::string& err) {
  nlohmann::ordered_json j;
  j["Error"] = err;
  return {err.empty() ? 200 : 502, dump(j)};
}

}  // namespace

HttpAnswer HandlePrivateRoomRequest(PrivateRoomService& rooms, const std::string& target) {
  const auto q = target.find('?');
  const std::string path = target.substr(0, q);
  const auto args = queryOf(q == std::string::npos ? std::string_view() : std::string_view(target).substr(q + 1));
  std::string bad;
  auto number = [&](const char* name) -> std::int64_t {
    auto it = args.find(name);
    std::int64_t v = 0;
    if (it == args.end()) {
      if (bad.empty()) bad = std::string("missing ") + name;
      return 0;
    }
    const char* b = it->second.data();
    const char* e = b + it->second.size();
    auto [p, ec] = std::from_chars(b, e, v);
    if ((ec != std::errc() || p != e) && bad.empty()) bad = std::string("bad ") + name;
    return v;
  };
  auto text = [&](const char* name) {
    auto it = args.find(name);
    return it == args.end() ? std::string() : it->second;
  };

  if (path == "/privateroom/create") {
    const std::int64_t creator = number("creator"), target = number("target"), users = number("usercount"),
                       playTimeout = number("playtimeout");
    if (!bad.empty()) return error(400, bad);
    std::string err;
    const std::int64_t roomNo = rooms.CreateRoom(text("server"), creator, text("rule"), target, users, playTimeout, &err);
    nlohmann::ordered_json j;
    j["RoomNo"] = roomNo;
    j["Error"] = err;
    return {err.empty() ? 200 : 502, dump(j)};
  }
  if (path == "/privateroom/force") {
    const std::int64_t room = number("room"), user = number("user"), chair = number("chair");
    if (!bad.empty()) return error(400, bad);
    return done(rooms.ForceEnter(room, user, chair));
  }
  if (path == "/privateroom/status") {
    const std::int64_t room = number("room"), status = number("status");
    if (!bad.empty()) return error(400, bad);
    return done(rooms.ChangeStatus(room, status));
  }
  if (path == "/privateroom/dismiss") {
    const std::int64_t room = number("room");
    if (!bad.empty()) return error(400, bad);
    return done(rooms.Dismiss(room));
  }
  if (path == "/privateroom/rooms") {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const auto& r : rooms.AllRooms()) {
      nlohmann::ordered_json j;
      j["RoomNo"] = r.RoomNo;
      j["Owner"] = r.Owner;
      j["Server"] = r.Server;
      j["TableId"] = r.TableId;
      j["Status"] = r.Status;
      j["Dismissed"] = r.Dismissed;
      nlohmann::ordered_json users = nlohmann::ordered_json::array();
      for (const auto& [chair, u] : r.Users) users.push_back({{"ChairId", chair}, {"UserId", u.UserId}, {"Score", u.Score}});
      j["Users"] = users;
      list.push_back(j);
    }
    return {200, dump(list)};
  }
  if (path == "/privateroom/servers") {
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    for (const auto& [name, online] : rooms.Servers()) j[name] = online;
    return {200, dump(j)};
  }
  return error(404, "not found");
}

struct PrivateRoomHttp::Impl {
  explicit Impl(PrivateRoomService& r) : rooms(r) {}

  class Session : public std::enable_shared_from_this<Session> {
   public:
    Session(tcp::socket&& socket, Impl& owner) : stream_(std::move(socket)), owner_(owner) {}
    void Start() {
      asio::dispatch(stream_.get_executor(), beast::bind_front_handler(&Session::doRead, shared_from_this()));
    }

   private:
    void doRead() {
      req_ = {};
      stream_.expires_after(kReadTimeout);
      http::async_read(stream_, buffer_, req_, beast::bind_front_handler(&Session::onRead, shared_from_this()));
    }
    void onRead(beast::error_code ec, std::size_t) {
      if (ec) return;
      // Waits for the game server: the endpoint has threads to spare.
      HttpAnswer a = HandlePrivateRoomRequest(owner_.rooms, std::string(req_.target()));
      res_.emplace(static_cast<http::status>(a.status), req_.version());
      res_->set(http::field::content_type, "application/json; charset=utf-8");
      res_->keep_alive(req_.keep_alive());
      res_->body() = std::move(a.body);
      res_->prepare_payload();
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
    Impl& owner_;
    beast::flat_buffer buffer_;
    http::request<http::string_body> req_;
    std::optional<http::response<http::string_body>> res_;
  };

  void Accept() {
    acceptor.async_accept(asio::make_strand(ioc), [this](beast::error_code ec, tcp::socket socket) {
      if (ec) return;
      std::make_shared<Session>(std::move(socket), *this)->Start();
      Accept();
    });
  }

  PrivateRoomService& rooms;
  asio::io_context ioc{kThreads};
  tcp::acceptor acceptor{ioc};
  std::vector<std::thread> threads;
  int port = 0;
};

PrivateRoomHttp::PrivateRoomHttp(PrivateRoomService& rooms) : impl_(std::make_unique<Impl>(rooms)) {}

PrivateRoomHttp::~PrivateRoomHttp() { Stop(); }

bool PrivateRoomHttp::Start(int port) {
  if (!impl_->threads.empty()) return true;
  beast::error_code ec;
  tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port));
  impl_->acceptor.open(endpoint.protocol(), ec);
  if (!ec) impl_->acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) impl_->acceptor.bind(endpoint, ec);
  if (!ec) impl_->acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    log::Error("private-room endpoint cannot listen: %s", ec.message());
    beast::error_code ignored;
    impl_->acceptor.close(ignored);
    return false;
  }
  impl_->port = impl_->acceptor.local_endpoint().port();
  impl_->Accept();
  for (int i = 0; i < kThreads; ++i) {
    impl_->threads.emplace_back([impl = impl_.get()] {
      for (;;) {
        try {
          impl->ioc.run();
          return;
        } catch (const std::exception& e) {
          log::Error("private-room endpoint: %s", e.what());
        }
      }
    });
  }
  return true;
}

void PrivateRoomHttp::Stop() {
  if (impl_->threads.empty()) return;
  impl_->ioc.stop();
  for (auto& t : impl_->threads) t.join();
  impl_->threads.clear();
  beast::error_code ignored;
  impl_->acceptor.close(ignored);
}

int PrivateRoomHttp::port() const { return impl_->port; }

std::string PrivateRoomHttp::address() const { return "http://127.0.0.1:" + std::to_string(impl_->port); }

}  // namespace baloot::devplatform::services
