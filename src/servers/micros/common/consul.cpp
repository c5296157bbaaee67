/*
 * Talks to Consul's HTTP API for key-value entries, sessions and agent registration. Requests go
 * through HttpAsync, which starts an HttpCall on a network loop and passes an HttpResult to a
 * callback; Http and List wrap this in a promise and block, so they must not run on a network
 * thread. Key-value reads then pass through toList, which turns status and JSON into pairs. To tie
 * an entry to a live process, a caller creates a session, writes with it through KvPut and keeps
 * renewing it. The text helpers for escaping, durations and Base64 serve these calls and keep no
 * state.
 */
#include "servers/micros/common/consul.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <nlohmann/json.hpp>

#include <cctype>
#include <cstring>
#include <future>
#include <memory>

#include "utils/blocking.h"
#include "utils/threads.h"

namespace baloot::micros::common::consul {

namespace beast = boost::beast;
namespace http = beast::http;
namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

// One request on its own connection. Each handler captures self, so the object lives until the
// last step ends, and done_ runs once, on a network thread, with either a response or an error.
class HttpCall : public std::enable_shared_from_this<HttpCall> {
 public:
  HttpCall(std::string host, std::string port, http::request<http::string_body> req, std::chrono::milliseconds timeout,
           std::function<void(HttpResult)> done)
      : resolver_(asio::make_strand(utils::Net().Next())),
        stream_(resolver_.get_executor()),
        host_(std::move(host)),
        port_(std::move(port)),
        req_(std::move(req)),
        timeout_(timeout),
        done_(std::move(done)) {}

  void Run() {
    // Sets one time limit that connect, write and read share; it is not restarted between the
    // steps.
    stream_.expires_after(timeout_);
    resolver_.async_resolve(host_, port_, [self = shared_from_this()](beast::error_code ec, tcp::resolver::results_type r) {
      if (ec) return self->fail(ec);
      self->stream_.async_connect(r, [self](beast::error_code ec, const tcp::endpoint&) {
        if (ec) return self->fail(ec);
        http::async_write(self->stream_, self->req_, [self](beast::error_code ec, std::size_t) {
          if (ec) return self->fail(ec);
          http::async_read(self->stream_, self->buf_, self->res_, [self](beast::error_code ec, std::size_t) {
            if (ec) return self->fail(ec);
            HttpResult r;
            r.ok = true;
            r.status = static_cast<int>(self->res_.result_int());
            r.body = std::move(self->res_.body());
            // The index goes back into the next ListAsync to wait for changes. Text that is no
            // number becomes 0, which makes that next call an ordinary list.
            auto it = self->res_.find("X-Consul-Index");
            if (it != self->res_.end()) {
              try {
                r.index = std::stoull(std::string(it->value()));
              } catch (const std::exception&) {
                r.index = 0;
              }
            }
            beast::error_code ignored;
            self->stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
            self->done_(std::move(r));
          });
        });
      });
    });
  }

 private:
  void fail(beast::error_code ec) {
    HttpResult r;
    r.err = req_.method_string().to_string() + " http://" + host_ + ":" + port_ + std::string(req_.target()) + ": " +
            ec.message();
    done_(std::move(r));
  }

  tcp::resolver resolver_;
  beast::tcp_stream stream_;
  std::string host_, port_;
  http::request<http::string_body> req_;
  std::chrono::milliseconds timeout_;
  std::function<void(HttpResult)> done_;
  beast::flat_buffer buf_;
  http::response<http::string_body> res_;
};

// Slashes stay as they are because they separate the levels of a key: "a b/c" becomes "a%20b/c".
std::string escapeKey(const std::string& key) { return Escape(key, "/@:", false); }

// One bad entry fails the whole list, though out may already hold the entries before it. A Value
// that is missing or null, as Consul sends for an empty one, is accepted and leaves p.value as it
// was.
bool parsePairs(const std::string& body, std::vector<KvPair>& out) {
  // The false argument turns off exceptions; a syntax error shows up as is_discarded instead.
  auto j = nlohmann::json::parse(body, nullptr, false);
  if (j.is_discarded() || !j.is_array()) return false;
  for (const auto& e : j) {
    if (!e.is_object() || !e.contains("Key") || !e["Key"].is_string()) return false;
    KvPair p;
    p.key = e["Key"].get<std::string>();
    if (e.contains("Value") && e["Value"].is_string()) {
      auto v = Base64Decode(e["Value"].get<std::string>());
      if (!v) return false;
      p.value = std::move(*v);
    }
    if (e.contains("Session") && e["Session"].is_string()) p.session = e["Session"].get<std::string>();
    out.push_back(std::move(p));
  }
  return true;
}

ListResult toList(const HttpResult& h) {
  ListResult r;
  if (!h.ok) {
    r.err = h.err;
    return r;
  }
  // Taken before the status is checked, so that a 404 also gives the caller an index to wait on.
  r.index = h.index;
  // Consul answers 404 when no key matches, which is an empty list here and not an error.
  if (h.status == 404) {
    r.ok = true;
    return r;
  }
  if (h.status != 200) {
    r.err = "consul: unexpected status " + std::to_string(h.status);
    return r;
  }
  if (!parsePairs(h.body, r.pairs)) {
    r.err = "consul: malformed key-value list";
    return r;
  }
  r.ok = true;
  return r;
}

}  // namespace

// Letters, digits, "-_.~" and the characters in keep pass through. A space becomes "+" or "%20",
// depending on plusForSpace.
std::string Escape(std::string_view s, std::string_view keep, bool plusForSpace) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  // The unsigned type matters: a byte such as 0xE9 must index hex with 14 and 9, giving "%E9", and
  // a negative value must not reach isalnum.
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~' || keep.find(static_cast<char>(c)) != std::string_view::npos) {
      out.push_back(static_cast<char>(c));
    } else if (c == ' ' && plusForSpace) {
      out.push_back('+');
    } else {
      out.push_back('%');
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 15]);
    }
  }
  return out;
}

// "%41" gives 4 * 16 + 1 = 65, the letter A. An incomplete or non-hex escape such as "%4" or "%zz"
// is copied unchanged rather than rejected.
std::string Unescape(std::string_view s, bool plusForSpace) {
  auto val = [](char c) { return std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : (std::tolower(c) - 'a' + 10); };
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+' && plusForSpace) {
      out.push_back(' ');
    } else if (s[i] == '%' && i + 2 < s.size() &&
               std::isxdigit(static_cast<unsigned char>(s[i + 1])) && std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
      out.push_back(static_cast<char>(val(s[i + 1]) * 16 + val(s[i + 2])));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

// Splits before unescaping, so an escaped "&" or "=" stays inside its value. "a=1&a=2&b" gives a
// the values "1" and "2" in order, and b one empty value; empty parts are skipped.
std::map<std::string, std::vector<std::string>> ParseQuery(std::string_view q) {
  std::map<std::string, std::vector<std::string>> out;
  while (!q.empty()) {
    std::size_t amp = q.find('&');
    std::string_view part = q.substr(0, amp);
    q = amp == std::string_view::npos ? std::string_view() : q.substr(amp + 1);
    if (part.empty()) continue;
    std::size_t eq = part.find('=');
    std::string v = eq == std::string_view::npos ? "" : Unescape(part.substr(eq + 1), true);
    out[Unescape(part.substr(0, eq), true)].push_back(std::move(v));
  }
  return out;
}

bool SplitHostPort(const std::string& hostPort, std::string& host, std::string& port) {
  auto colon = hostPort.rfind(':');
  if (colon == std::string::npos || colon + 1 == hostPort.size()) return false;
  host = hostPort.substr(0, colon);
  port = hostPort.substr(colon + 1);
  if (host.empty()) host = "127.0.0.1";
  for (char c : port) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

void HttpAsync(const std::string& hostPort, const std::string& method, const std::string& target, std::string body,
               std::chrono::milliseconds timeout, std::function<void(HttpResult)> done) {
  std::string host, port;
  if (!SplitHostPort(hostPort, host, port)) {
    HttpResult r;
    r.err = "consul: bad address " + hostPort;
    // Posted rather than called directly, so done runs on a network thread after this function's
    // work, just as for a real request, and never inside the caller's own stack.
    asio::post(utils::Net().Context(), [done = std::move(done), r = std::move(r)]() mutable { done(std::move(r)); });
    return;
  }
  http::request<http::string_body> req{http::string_to_verb(method), target, 11};
  req.set(http::field::host, hostPort);
  req.set(http::field::connection, "close");
  // A PUT gets its Content-Length even when the body is empty, as in SessionRenew.
  if (!body.empty() || method == "PUT") {
    req.body() = std::move(body);
    req.prepare_payload();
  }
  std::make_shared<HttpCall>(host, port, std::move(req), timeout, std::move(done))->Run();
}

HttpResult Http(const std::string& hostPort, const std::string& method, const std::string& target, std::string body,
                std::chrono::milliseconds timeout) {
  utils::AssertMayBlock("consul call");
  // Shared because std::function needs a copyable callable and a promise can only be moved.
  auto p = std::make_shared<std::promise<HttpResult>>();
  auto f = p->get_future();
  HttpAsync(hostPort, method, target, std::move(body), timeout, [p](HttpResult r) { p->set_value(std::move(r)); });
  return f.get();
}

// With a session, the write succeeds only if that session gets the key's lock.
bool KvPut(const std::string& addr, const std::string& key, const std::string& value, const std::string& session,
           std::string& err) {
  std::string target = "/v1/kv/" + escapeKey(key);
  if (!session.empty()) target += "?acquire=" + session;
  HttpResult h = Http(addr, "PUT", target, value);
  if (!h.ok) {
    err = h.err;
    return false;
  }
  // Consul reports a lock held by another session as status 200 with the body "false", so the
  // status alone does not prove the write.
  if (h.status != 200 || h.body.rfind("true", 0) != 0) {
    err = "consul: write of " + key + " refused: " + h.body;
    return false;
  }
  return true;
}

// An empty result has two meanings: with err empty the key does not exist, with err set the read
// failed.
std::optional<KvPair> KvGet(const std::string& addr, const std::string& key, std::string& err) {
  err.clear();
  HttpResult h = Http(addr, "GET", "/v1/kv/" + escapeKey(key), "");
  ListResult l = toList(h);
  if (!l.ok) {
    err = l.err;
    return std::nullopt;
  }
  for (auto& p : l.pairs) {
    if (p.key == key) return std::move(p);
  }
  return std::nullopt;
}

// With index 0 Consul answers at once. With a larger index it holds the request until something
// under the prefix changes or wait runs out.
void ListAsync(const std::string& addr, const std::string& prefix, std::uint64_t index, std::chrono::milliseconds wait,
               std::function<void(ListResult)> done) {
  std::string target = "/v1/kv/" + escapeKey(prefix) + "?recurse";
  auto timeout = std::chrono::milliseconds(5000);
  if (index > 0) {
    target += "&index=" + std::to_string(index) + "&wait=" + DurationText(wait);
    // Consul may answer up to wait/16 late.
    timeout += wait + wait / 16;
  }
  HttpAsync(addr, "GET", target, "", timeout, [done = std::move(done)](HttpResult h) { done(toList(h)); });
}

ListResult List(const std::string& addr, const std::string& prefix) {
  utils::AssertMayBlock("consul list");
  auto p = std::make_shared<std::promise<ListResult>>();
  auto f = p->get_future();
  ListAsync(addr, prefix, 0, std::chrono::milliseconds(0), [p](ListResult r) { p->set_value(std::move(r)); });
  return f.get();
}

// Returns the session id, or "" with err set. The "delete" behavior makes Consul remove the
// entries held by the session when it ends, so a service that stops renewing disappears from the
// registry.
std::string SessionCreate(const std::string& addr, std::chrono::milliseconds ttl, std::string& err) {
  // Without a lock delay Consul keeps an expired entry's key locked for 15 s,
  // and a restarted service could not write its entry again in that time.
  nlohmann::json body = {{"TTL", DurationText(ttl)}, {"Behavior", "delete"}, {"LockDelay", "1ms"}};
  HttpResult h = Http(addr, "PUT", "/v1/session/create", body.dump());
  if (!h.ok) {
    err = h.err;
    return "";
  }
  auto j = nlohmann::json::parse(h.body, nullptr, false);
  if (h.status != 200 || j.is_discarded() || !j.is_object() || !j.contains("ID") || !j["ID"].is_string()) {
    err = "consul: session not created: " + h.body;
    return "";
  }
  return j["ID"].get<std::string>();
}

// False covers both an unreachable agent and a session Consul no longer knows; the two are not
// told apart.
bool SessionRenew(const std::string& addr, const std::string& id) {
  HttpResult h = Http(addr, "PUT", "/v1/session/renew/" + escapeKey(id), "");
  return h.ok && h.status == 200;
}

bool AgentRegister(const std::string& addr, const std::string& jsonBody, std::string& err) {
  HttpResult h = Http(addr, "PUT", "/v1/agent/service/register", jsonBody);
  if (!h.ok) {
    err = h.err;
    return false;
  }
  if (h.status != 200) {
    err = "consul: agent registration refused: " + h.body;
    return false;
  }
  return true;
}

// Whole seconds use "s", the rest "ms": 15000 gives "15s", 1500 gives "1500ms" and 0 gives "0s".
std::string DurationText(std::chrono::milliseconds d) {
  if (d.count() % 1000 == 0) return std::to_string(d.count() / 1000) + "s";
  return std::to_string(d.count()) + "ms";
}

namespace {
// A character's position is its 6-bit value, so the order must not change; encoding indexes it and
// decoding searches it.
constexpr char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
}

// Three bytes become four characters. One or two bytes left over are padded with "=": "M" gives
// "TQ==" and "Ma" gives "TWE=".
std::string Base64Encode(const std::string& in) {
  std::string out;
  out.reserve((in.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 2 < in.size(); i += 3) {
    std::uint32_t v = (std::uint32_t(std::uint8_t(in[i])) << 16) | (std::uint32_t(std::uint8_t(in[i + 1])) << 8) |
                      std::uint8_t(in[i + 2]);
    out.push_back(kB64[(v >> 18) & 63]);
    out.push_back(kB64[(v >> 12) & 63]);
    out.push_back(kB64[(v >> 6) & 63]);
    out.push_back(kB64[v & 63]);
  }
  if (i < in.size()) {
    std::uint32_t v = std::uint32_t(std::uint8_t(in[i])) << 16;
    if (i + 1 < in.size()) v |= std::uint32_t(std::uint8_t(in[i + 1])) << 8;
    out.push_back(kB64[(v >> 18) & 63]);
    out.push_back(kB64[(v >> 12) & 63]);
    out.push_back(i + 1 < in.size() ? kB64[(v >> 6) & 63] : '=');
    out.push_back('=');
  }
  return out;
}

// Strict: no line breaks, nothing after the first "=", at most two of them, and a length divisible
// by 4. Empty input decodes to an empty string.
std::optional<std::string> Base64Decode(const std::string& in) {
  std::string out;
  std::uint32_t acc = 0;
  int bits = 0;
  std::size_t pad = 0;
  for (char c : in) {
    if (c == '=') {
      ++pad;
      continue;
    }
    if (pad > 0) return std::nullopt;
    const char* p = std::strchr(kB64, c);
    // strchr also finds the terminating zero, so a zero byte in the input needs its own test.
    if (c == '\0' || p == nullptr) return std::nullopt;
    acc = (acc << 6) | static_cast<std::uint32_t>(p - kB64);
    bits += 6;
    // A byte is ready once 8 bits are waiting. For "TQ==", 19 and 16 make 12 bits; the upper 8 are
    // 77, the letter M, and the 4 left over are dropped.
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((acc >> bits) & 0xff));
    }
  }
  if (pad > 2 || (in.size() % 4) != 0) return std::nullopt;
  return out;
}

}  // namespace baloot::micros::common::consul
