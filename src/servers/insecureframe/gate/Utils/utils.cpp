/*
 * Carries out two wallet operations, a signed money change and a user lookup, as blocking HTTP
 * POSTs. Both public calls copy the shared settings under a mutex and go through postGuarded to
 * post, which parses the address, starts a Call on a net loop and waits on its future. The Call
 * steps through resolve, connect, write, header and body on its strand, and the first of success,
 * error or deadline fulfils the promise. SetWalletSettings has to accept an address first, as an
 * empty one ends a call before anything is sent. Failures come back as result codes, with
 * exceptions derived from std::exception caught on the way.
 */
#include "servers/insecureframe/gate/Utils/utils.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>
#include <boost/asio/connect.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <exception>
#include <future>
#include <memory>
#include <map>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "log/gofmt.h"
#include "log/log.h"
#include "utils/blocking.h"
#include "utils/threads.h"

namespace baloot::insecureframe::gate::Utils {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

constexpr auto kCallLimit = std::chrono::seconds(2);
// Extra time the waiting thread allows past the deadline, so the loop's own timeout normally
// arrives first.
constexpr auto kExitGrace = std::chrono::seconds(1);
constexpr std::size_t kReplyLimit = 1 << 20;    // a wallet reply is a few hundred bytes
constexpr std::size_t kPrintLimit = 64 * 1024;  // of peer text echoed to the console
constexpr const char* kContentType = "application/json; charset=UTF-8";
constexpr const char* kDefaultPort = "8086";

std::mutex gSettingsMu;
WalletSettings gSettings;  // guarded by gSettingsMu

// Returns a copy so that the mutex is not held during a network call, and a change of settings
// affects later calls only.
WalletSettings settings() {
  std::lock_guard lock(gSettingsMu);
  return gSettings;
}

// The parts of an address as the call needs them: host and port go to the resolver, target to the
// request line, and hostHeader keeps any IPv6 brackets that host has lost.
struct Url {
  std::string host;  // without brackets
  std::string port;
  std::string target;  // path, starting with "/"
  std::string hostHeader;
};

bool isPort(std::string_view p) {
  // The length test also protects stoi: five digits give 99999 at most, which cannot overflow an
  // int.
  if (p.empty() || p.size() > 5 || !std::all_of(p.begin(), p.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return false;
  }
  int n = std::stoi(std::string(p));
  return n > 0 && n <= 65535;
}

// "http://host[:port]/path" or the same without the scheme.
std::optional<Url> parseUrl(std::string_view url) {
  // Spaces and control characters would break up the request line or the Host header, where parts
  // of this text end up.
  if (std::any_of(url.begin(), url.end(), [](unsigned char c) { return c <= 0x20 || c == 0x7f; })) {
    return std::nullopt;
  }
  constexpr std::string_view scheme = "http://";
  if (url.size() >= scheme.size() && std::equal(scheme.begin(), scheme.end(), url.begin(), [](char a, char b) {
        return a == std::tolower(static_cast<unsigned char>(b));
      })) {
    url.remove_prefix(scheme.size());
  } else if (url.find("://") != std::string_view::npos) {
    return std::nullopt;  // only plain HTTP
  }
  auto slash = url.find('/');
  // The slash is required because the target starts there: "host/api/" gives target "/api/", while
  // a bare "host" is refused.
  if (slash == std::string_view::npos) return std::nullopt;
  std::string_view authority = url.substr(0, slash);
  Url u;
  u.target = std::string(url.substr(slash));
  u.hostHeader = std::string(authority);
  std::string_view portText;
  // An IPv6 literal has colons of its own, so its port is looked for only after the closing
  // bracket.
  if (!authority.empty() && authority.front() == '[') {
    auto close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    u.host = std::string(authority.substr(1, close - 1));
    std::string_view rest = authority.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return std::nullopt;
      portText = rest.substr(1);
    }
  } else {
    // An IPv6 literal without brackets fails below: its first colon leaves either an empty host or
    // a port text that is not a number.
    auto colon = authority.find(':');
    u.host = std::string(authority.substr(0, colon));
    if (colon != std::string_view::npos) portText = authority.substr(colon + 1);
  }
  if (u.host.empty() || u.host.find('@') != std::string::npos) return std::nullopt;
  if (portText.empty()) {
    // "host/api/" connects to port 8086 and sends "host:8086" as its Host header.
    u.port = kDefaultPort;
    u.hostHeader += std::string(":") + kDefaultPort;
  } else if (isPort(portText)) {
    u.port = std::string(portText);
  } else {
    return std::nullopt;
  }
  return u;
}

// Outcome of one POST. An HTTP status such as 500 still counts as an answer: error stays empty and
// the other fields are filled. When error is set they keep their defaults.
struct HttpReply {
  std::string error;  // empty: the wallet answered
  unsigned status = 0;
  std::string reason;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

// One POST on the net loop. A single deadline covers name resolution,
// connect, write and read. When it passes the call ends at once: Asio cannot
// interrupt a lookup already under way, so the caller is not left waiting for
// the cancelled step to report back. Every handler runs on the call's strand,
// so the state needs no lock; a handler arriving after the end does nothing.
class Call : public std::enable_shared_from_this<Call> {
 public:
  Call(const Url& u, http::request<http::string_body> req, std::chrono::steady_clock::time_point deadline)
      : strand_(asio::make_strand(utils::Net().Next())),
        resolver_(strand_),
        socket_(strand_),
        timer_(strand_),
        host_(u.host),
        port_(u.port),
        req_(std::move(req)),
        deadline_(deadline) {
    parser_.body_limit(kReplyLimit);
  }

  // Call it once, on an object already owned by a shared_ptr: shared_from_this needs the owner,
  // and a second get_future throws. The handlers hold shared ownership, so the Call outlives a
  // caller that has stopped waiting.
  std::future<HttpReply> Start() {
    auto reply = done_.get_future();
    asio::dispatch(strand_, [self = shared_from_this()] { self->run(); });
    return reply;
  }

 private:
  void run() {
    // The deadline is an absolute time, so any wait for the loop to reach this handler has already
    // used part of it.
    timer_.expires_at(deadline_);
    timer_.async_wait([self = shared_from_this()](beast::error_code ec) {
      // Cancelling cannot recall a timer handler that is already queued with success, hence the
      // check of finished_ as well as ec.
      if (!ec && !self->finished_) self->finish(beast::error::timeout);
    });
    resolver_.async_resolve(host_, port_,
                            [self = shared_from_this()](beast::error_code ec, tcp::resolver::results_type endpoints) {
                              if (self->ended(ec)) return;
                              self->connect(endpoints);
                            });
  }

  void connect(const tcp::resolver::results_type& endpoints) {
    // Tries the resolved endpoints in turn and fails only when none accepts, all within the same
    // deadline.
    asio::async_connect(socket_, endpoints, [self = shared_from_this()](beast::error_code ec, const tcp::endpoint&) {
      if (self->ended(ec)) return;
      // The write refers to req_ until it completes, which is why the request is a member and not
      // a local.
      http::async_write(self->socket_, self->req_, [self](beast::error_code ec, std::size_t) {
        if (self->ended(ec)) return;
        self->readReply();
      });
    });
  }

  void readReply() {
    // The header is read on its own so that the declared length can be judged before the body is
    // fetched.
    http::async_read_header(socket_, buffer_, parser_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
      if (self->ended(ec)) return;
      // Beast 1.74 checks its body limit against chunks and read-to-close
      // bodies only, not against a declared Content-Length.
      auto length = self->parser_.content_length();
      // Exactly 1048576 bytes are still accepted; 1048577 ends the call.
      if (length && *length > kReplyLimit) return self->finish(http::error::body_limit);
      http::async_read(self->socket_, self->buffer_, self->parser_, [self](beast::error_code ec, std::size_t) {
        if (!self->ended(ec)) self->finish({});
      });
    });
  }

  // True when the call is over: it already ended, or this step failed.
  bool ended(beast::error_code ec) {
    // This test comes before the error test because finish cancels pending steps, whose handlers
    // then arrive with an error and must not finish the call again.
    if (finished_) return true;
    if (!ec) return false;
    finish(ec);
    return true;
  }

  // Ends the call and wakes the waiting thread. It may run only once, since a second set_value
  // would throw; callers check finished_, directly or through ended, beforehand.
  void finish(beast::error_code ec) {
    finished_ = true;
    timer_.cancel();
    resolver_.cancel();
    beast::error_code ignored;
    // Errors are ignored because the socket may never have been opened, for example when the
    // lookup failed.
    socket_.shutdown(tcp::socket::shutdown_both, ignored);
    socket_.close(ignored);
    HttpReply reply;
    if (ec) {
      reply.error = ec.message();
    } else {
      // The parser holds a complete message only on success. Everything is copied out, as the
      // caller reads the reply after this object may be gone.
      const auto& res = parser_.get();
      reply.status = res.result_int();
      reply.reason = std::string(res.reason());
      for (const auto& field : res)
        reply.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
      reply.body = res.body();
    }
    done_.set_value(std::move(reply));
  }

  asio::strand<asio::io_context::executor_type> strand_;
  tcp::resolver resolver_;
  tcp::socket socket_;
  asio::steady_timer timer_;
  const std::string host_;
  const std::string port_;
  http::request<http::string_body> req_;
  const std::chrono::steady_clock::time_point deadline_;
  // Shared by both reads: body bytes that arrive along with the header wait here for the second
  // one.
  beast::flat_buffer buffer_;
  http::response_parser<http::string_body> parser_;
  std::promise<HttpReply> done_;
  bool finished_ = false;
};

// Runs one POST and blocks until it ends. Refusals and transport errors are reported in the
// reply's error; exceptions are left to postGuarded.
HttpReply post(const std::string& base, const char* path, const std::string& body,
               const std::vector<std::pair<std::string, std::string>>& extraHeaders) {
  HttpReply reply;
  if (base.empty()) {
    reply.error = "wallet address not set";
    return reply;
  }
  // Plain joining works because base ends in "/" and the paths passed in do not start with one.
  std::optional<Url> u = parseUrl(base + path);
  if (!u) {
    reply.error = "invalid wallet address";
    return reply;
  }
  // Waiting here would stall the loop the call itself runs on.
  utils::AssertMayBlock("wallet call");
  if (utils::OnNetThread()) {
    log::Error("wallet call %s made on a net thread; refused", path);
    reply.error = "called on a net thread";
    return reply;
  }
  // Taken before the request is built, so the limit covers the whole call: the loop gives up after
  // 2 seconds, and this thread after 3.
  const auto deadline = std::chrono::steady_clock::now() + kCallLimit;

  http::request<http::string_body> req{http::verb::post, u->target, 11};
  req.set(http::field::host, u->hostHeader);
  req.set(http::field::content_type, kContentType);
  for (const auto& [name, value] : extraHeaders) req.set(name, value);
  // Each call opens its own connection, so the wallet is asked to close it after the reply.
  req.keep_alive(false);
  req.body() = body;
  // Derives Content-Length from the body, so it must follow the assignment above.
  req.prepare_payload();

  std::future<HttpReply> done = std::make_shared<Call>(*u, std::move(req), deadline)->Start();
  // The deadline is kept on the loop; this bound only matters once the loop
  // has stopped at exit and will never answer.
  if (done.wait_until(deadline + kExitGrace) != std::future_status::ready) {
    reply.error = "wallet call not answered: net loop stopped";
    return reply;
  }
  // Rethrows if the Call was destroyed without an answer (broken promise); postGuarded turns that
  // into an error text.
  return done.get();
}

HttpReply postGuarded(const std::string& base, const char* path, const std::string& body,
                      const std::vector<std::pair<std::string, std::string>>& extraHeaders) {
  try {
    return post(base, path, body, extraHeaders);
  } catch (const std::exception& e) {
    // Resource exhaustion inside Asio; the caller treats it as a transport failure.
    HttpReply reply;
    reply.error = e.what();
    return reply;
  }
}

// One whole line in one write, so lines of concurrent calls never interleave.
void printLine(std::FILE* to, std::string line) {
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), to);
  std::fflush(to);
}

std::string peerText(std::string_view text) { return log::Escape(text, kPrintLimit); }

std::string statusText(const HttpReply& r) { return std::to_string(r.status) + " " + peerText(r.reason); }

// As the operators know it from the wallet's other clients: map[Name:[v1 v2] ...].
std::string headersText(const HttpReply& r) {
  // Groups repeated headers and sorts the names: B:3, A:1, A:2 prints as map[A:[1 2] B:[3]].
  std::map<std::string, std::vector<std::string>> byName;
  for (const auto& [name, value] : r.headers) byName[name].push_back(value);
  std::string out = "map[";
  bool first = true;
  for (const auto& [name, values] : byName) {
    if (!first) out += ' ';
    first = false;
    out += peerText(name) + ":[";
    for (std::size_t i = 0; i < values.size(); ++i) {
      if (i) out += ' ';
      out += peerText(values[i]);
    }
    out += ']';
  }
  return out + "]";
}

std::string nowMillisText() {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch());
  return std::to_string(ms.count());
}

}  // namespace

bool SetWalletSettings(const WalletSettings& s) {
  // The closing "/" matters because API paths are appended directly. A refusal leaves the earlier
  // settings in force, and the log line shows the address but not the key.
  if (s.signKey.empty() || s.baseAddress.empty() || s.baseAddress.back() != '/' || !parseUrl(s.baseAddress)) {
    log::Error("wallet settings refused: address %q is not a plain HTTP address ending in \"/\" or the key is empty",
               log::Escape(s.baseAddress));
    return false;
  }
  std::lock_guard lock(gSettingsMu);
  gSettings = s;
  return true;
}

// Lowercase hex MD5 of body, key and t, joined in that order with no separator: 32 characters, or
// an empty string if the digest fails.
std::string Sign(std::string_view body, std::string_view key, std::string_view t) {
  std::string text;
  // Reserving the full size keeps the text in one buffer; growing it could leave copies of the key
  // in freed memory that the cleanse does not reach.
  text.reserve(body.size() + key.size() + t.size());
  text.append(body).append(key).append(t);
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  bool ok = EVP_Digest(text.data(), text.size(), md, &n, EVP_md5(), nullptr) == 1;
  OPENSSL_cleanse(text.data(), text.size());  // it holds the key
  if (!ok) return "";
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < n; ++i) {
    // High half first: byte 0xa7 becomes "a7".
    out += hex[md[i] >> 4];
    out += hex[md[i] & 15];
  }
  return out;
}

// Signs and sends a body that is already encoded. Success needs a decodable reply carrying the
// success code; the HTTP status is only printed. After a timeout, the failed result does not tell
// whether the wallet acted on the request.
int PostData(std::string_view body) {
  try {
    WalletSettings s = settings();
    std::string t = nowMillisText();
    // The same t goes into the signature and the header, so it is read once; likewise the body
    // must be sent exactly as signed.
    std::string sn = Sign(body, s.signKey, t);
    // Wipes this call's copy of the key, which is not needed once the signature exists.
    OPENSSL_cleanse(s.signKey.data(), s.signKey.size());
    HttpReply r = postGuarded(s.baseAddress, "api/inner/operatingWallet", std::string(body), {{"sn", sn}, {"t", t}});
    if (!r.error.empty()) {
      printLine(stderr, "扣款失败，该玩家余额不足，不能进行游戏 " + r.error);
      return WalletCode_Failed;
    }
    printLine(stdout, "PostData response Status: " + statusText(r));
    printLine(stdout, "response Headers: " + headersText(r));
    std::optional<UserInfoRsp> rsp = DecodeUserInfoRsp(r.body);
    // A reply without "code" decodes as 0 and so counts as failed.
    if (!rsp || rsp->code != WalletCode_Success) return WalletCode_Failed;
    printLine(stderr, "data222 " + Marshal(*rsp));
    printLine(stdout, "response Body: " + peerText(r.body));
    return WalletCode_Success;
  } catch (const std::exception& e) {
    log::Error("PostData failed: %s", e.what());
    return WalletCode_Failed;
  }
}

// Looks up one partner user. When data is not empty the wallet's own code is passed through, so
// callers must check code as well as data.
UserInfoRsp GetUserInfoData(std::int64_t uid) {
  UserInfoRsp failed;
  failed.code = WalletCode_Failed;
  try {
    UserInfoReq req;
    req.uidSet.push_back(uid);
    printLine(stderr, gofmt::Sprintf("uset===== %v", req.uidSet));
    HttpReply r = postGuarded(settings().baseAddress, "api/inner/listUserBasic", Marshal(req), {});
    if (!r.error.empty()) {
      printLine(stderr, "获取玩家信息失败查看返回结果 " + r.error);
      return failed;
    }
    printLine(stdout, "GetUserInfoData response Status: " + statusText(r));
    printLine(stdout, "response Headers: " + headersText(r));
    // An undecodable body becomes an empty record, which the empty-data test below turns into a
    // failure.
    UserInfoRsp rsp = DecodeUserInfoRsp(r.body).value_or(UserInfoRsp{});
    printLine(stderr, "data222 " + Marshal(rsp));
    // A success code with no user in the list is no use to the caller, so it is reported as
    // failed.
    if (rsp.data.empty()) rsp.code = WalletCode_Failed;
    return rsp;
  } catch (const std::exception& e) {
    log::Error("GetUserInfoData failed: %s", e.what());
    return failed;
  }
}

}  // namespace baloot::insecureframe::gate::Utils
