/*
 * Serves a small HTTP interface with process figures read from /proc and, when a log root is set,
 * the files below it. Run and RunRouteless build a Config and pass it to listen, which binds the
 * socket and starts a Listener; that starts one Session for each accepted connection. A Session
 * reads a request, answers it and reads the next one until the peer closes, an error occurs or
 * keep-alive is off. The Config is shared read-only by the Listener and its Sessions, and pending
 * asynchronous operations are what keep these objects alive.
 */
#include "servers/common/common.h"
#include "servers/monitor/monitor.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <exception>
#include <filesystem>
#include <functional>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "log/log.h"
#include "utils/threads.h"

namespace baloot::monitor {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace fs = std::filesystem;
using tcp = asio::ip::tcp;

// Set during static initialisation, so uptime counts from program start and not from the call to
// Run. The steady clock keeps it unaffected by changes of the wall clock.
const auto kStarted = std::chrono::steady_clock::now();

constexpr std::string_view kLogsPrefix = "/logs/";
constexpr std::string_view kPprofPrefix = "/debug/pprof/";
// Also limits how long a kept-alive connection may sit idle, since the timer starts before the
// next request arrives.
constexpr auto kReadTimeout = std::chrono::seconds(30);
constexpr auto kWriteTimeout = std::chrono::seconds(300);

struct Config {
  std::string logRoot;  // absolute; empty: no /logs/ route
  std::string host;     // the host the monitor was asked to listen on
  bool routes = true;   // false: every request is logged and gets 404
  // Told once when the listener stops for good; null: it stops silently.
  std::function<void(const std::string& why)> onStop;
};

// ---- process figures ----

struct ProcFigures {
  long pid = 0;
  std::int64_t uptimeSeconds = 0;
  std::int64_t rssBytes = 0;
  std::int64_t vmBytes = 0;
  std::int64_t threads = 0;
  std::int64_t openFds = 0;
};

// A "Name:   123 kB" line of /proc/self/status, in bytes (or the plain count).
std::int64_t statusField(const std::string& status, std::string_view name) {
  std::istringstream in(status);
  std::string line;
  while (std::getline(in, line)) {
    // The colon must follow the name directly, so asking for "VmS" would not match "VmSize:". The
    // length test comes before the index, which would otherwise run past a short line.
    if (line.compare(0, name.size(), name) != 0 || line.size() <= name.size() || line[name.size()] != ':') continue;
    std::istringstream fields(line.substr(name.size() + 1));
    std::int64_t value = 0;
    std::string unit;
    // Extraction skips the padding. "VmRSS:   2048 kB" gives 2048 * 1024 = 2097152, while
    // "Threads: 12" leaves unit empty and gives 12.
    fields >> value >> unit;
    return unit == "kB" ? value * 1024 : value;
  }
  return 0;
}

// Reads to the end of the stream instead of asking for the size first, because files under /proc
// report a size of 0. A file that can't be opened gives an empty string, which callers treat as
// having no data.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Errors go to ec instead of being thrown: a directory that can't be opened counts as 0, and a
// failure midway returns the count so far. For /proc/self/fd the total includes the descriptor
// that the iteration itself holds.
std::int64_t countEntries(const std::string& dir) {
  std::error_code ec;
  std::int64_t n = 0;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) ++n;
  return n;
}

ProcFigures procFigures() {
  ProcFigures f;
  f.pid = static_cast<long>(::getpid());
  f.uptimeSeconds =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - kStarted).count();
  // Read once, so that both memory figures and the thread count come from the same snapshot.
  std::string status = readFile("/proc/self/status");
  f.rssBytes = statusField(status, "VmRSS");
  f.vmBytes = statusField(status, "VmSize");
  f.threads = statusField(status, "Threads");
  f.openFds = countEntries("/proc/self/fd");
  return f;
}

std::string varsText() {
  ProcFigures f = procFigures();
  // The ordered variant prints the keys in the order they are added; the plain json type would
  // sort them.
  nlohmann::ordered_json j;
  j["pid"] = f.pid;
  j["uptime_seconds"] = f.uptimeSeconds;
  j["rss_bytes"] = f.rssBytes;
  j["vm_bytes"] = f.vmBytes;
  j["threads"] = f.threads;
  j["open_fds"] = f.openFds;
  return j.dump(2) + "\n";
}

std::string pprofText() {
  ProcFigures f = procFigures();
  std::ostringstream out;
  out << "pid " << f.pid << "\nuptime " << f.uptimeSeconds << "s\nrss " << f.rssBytes << " bytes\nvm "
      << f.vmBytes << " bytes\nopen fds " << f.openFds << "\nthreads " << f.threads << "\n\n";
  // One line per thread: id, state and name, as the kernel reports them.
  std::vector<std::pair<long, std::string>> threads;
  std::error_code ec;
  for (fs::directory_iterator it("/proc/self/task", ec), end; !ec && it != end; it.increment(ec)) {
    // A thread may exit after it was listed. Its file then reads as empty, no parenthesis is found
    // and the entry is skipped.
    std::string stat = readFile(it->path().string() + "/stat");
    auto open = stat.find('(');
    // A thread name may itself contain spaces and parentheses, so it runs from the first '(' to
    // the last ')'. In "42 (a) b) S 1" the name is "a) b" and the state, two characters past the
    // last ')', is S.
    auto close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open) continue;
    std::string state = close + 2 < stat.size() ? stat.substr(close + 2, 1) : "?";
    threads.emplace_back(std::atol(it->path().filename().c_str()),
                         state + " " + stat.substr(open + 1, close - open - 1));
  }
  // Ids were converted to numbers, so thread 9 sorts ahead of thread 10.
  std::sort(threads.begin(), threads.end());
  for (const auto& [tid, line] : threads) out << tid << " " << line << "\n";
  return out.str();
}

// ---- paths ----

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  // Outside the range of a digit, so that unescapePath can detect a bad character with a test for
  // negative values.
  return -1;
}

// The request path with its %XX escapes decoded; none when an escape is
// malformed or decodes to a NUL byte.
std::optional<std::string> unescapePath(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out += s[i];
      continue;
    }
    // Both digits must exist. "%4" has size 2 and fails with 0 + 2 >= 2, while "%41" has size 3,
    // passes and becomes 4 * 16 + 1 = 65, the letter A.
    if (i + 2 >= s.size()) return std::nullopt;
    int hi = hexValue(s[i + 1]);
    int lo = hexValue(s[i + 2]);
    if (hi < 0 || lo < 0 || (hi == 0 && lo == 0)) return std::nullopt;
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return out;
}

// Compares whole segments: "/a/../b" is caught, but "/a..b" is a valid name. The loop condition
// allows start == size so that the empty segment after a final slash ends the scan normally.
bool hasDotDot(std::string_view path) {
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    if (path.substr(start, end - start) == "..") return true;
    start = end + 1;
  }
  return false;
}

std::string escapeHref(std::string_view name) { return common::PercentEncode(name, "-_.~/"); }

// Each input character is replaced once, so the '&' of an entity just written is not escaped
// again: "a<b" becomes "a&lt;b".
std::string escapeHtml(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&#34;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string listingHtml(const fs::path& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code kindEc;
    std::string name = it->path().filename().string();
    // The slash makes the link address the directory in the form serveLogs wants, which saves a
    // redirect. An entry whose type can't be read is listed without one.
    if (it->is_directory(kindEc)) name += '/';
    names.push_back(std::move(name));
  }
  // Directory iteration has no defined order, so the names are sorted to keep the page stable.
  std::sort(names.begin(), names.end());
  std::string out = "<!doctype html>\n<meta name=\"viewport\" content=\"width=device-width\">\n<pre>\n";
  for (const auto& n : names) out += "<a href=\"" + escapeHref(n) + "\">" + escapeHtml(n) + "</a>\n";
  out += "</pre>\n";
  return out;
}

std::string contentType(const fs::path& file) {
  std::string ext = file.extension().string();
  // Only the last extension counts, and case matters: "app.log.1" has the extension ".1" and is
  // sent as a byte stream.
  if (ext == ".log" || ext == ".txt") return "text/plain; charset=utf-8";
  if (ext == ".json") return "application/json";
  return "application/octet-stream";
}

// ---- Host ----

bool equalsNoCase(std::string_view a, std::string_view b) {
  // The sizes are compared first because std::equal reads as many characters from b as a has. The
  // casts are needed since tolower is undefined for negative char values.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// Parses the text only and makes no name lookup, so a host name gives false.
bool isIpLiteral(std::string_view name) {
  beast::error_code ec;
  asio::ip::make_address(std::string(name), ec);
  return !ec;
}

// True when the request names this monitor: an IP literal, "localhost" or
// the configured host, with any port. A page in an operator's browser can
// reach a loopback port through a name of its own that resolves there, and
// the browser then sends that name.
bool hostAllowed(std::string_view value, const Config& cfg) {
  std::string_view name = value;
  std::string_view port;
  if (name.starts_with('[')) {
    const auto end = name.find(']');
    if (end == std::string_view::npos) return false;
    port = name.substr(end + 1);
    name = name.substr(1, end - 1);
    if (!isIpLiteral(name) || name.find(':') == std::string_view::npos) return false;
    if (!port.empty() && !port.starts_with(':')) return false;
    if (!port.empty()) port.remove_prefix(1);
  } else if (const auto colon = name.find(':'); colon != std::string_view::npos) {
    if (name.find(':', colon + 1) != std::string_view::npos) return false;  // IPv6 needs its brackets
    port = name.substr(colon + 1);
    name = name.substr(0, colon);
  }
  // An empty port passes, since all_of is true for an empty range; "localhost" and "localhost:"
  // are therefore treated alike.
  if (name.empty() || !std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return false;
  }
  return isIpLiteral(name) || equalsNoCase(name, "localhost") || (!cfg.host.empty() && equalsNoCase(name, cfg.host));
}

// ---- HTTP ----

using Request = http::request<http::string_body>;

// The view points into req and is valid only while that request lives unchanged.
std::string_view targetOf(const Request& req) { return {req.target().data(), req.target().size()}; }

// Handles one connection, one request at a time. Each handler is bound to shared_from_this(), so
// the Session lives while an operation is pending and is destroyed, closing its socket, once a
// handler returns without starting another.
class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(tcp::socket&& socket, std::shared_ptr<const Config> cfg)
      : stream_(std::move(socket)), cfg_(std::move(cfg)) {}

  void Start() {
    asio::dispatch(stream_.get_executor(), beast::bind_front_handler(&Session::doRead, shared_from_this()));
  }

 private:
  void doRead() {
    // A parser handles a single message, so each request gets a new one. The buffer is kept,
    // because it may already hold the first bytes of the next request.
    parser_.emplace();
    // A body over 4096 bytes makes the read fail, and onRead then drops the connection without an
    // answer.
    parser_->body_limit(4096);
    stream_.expires_after(kReadTimeout);
    http::async_read(stream_, buffer_, *parser_, beast::bind_front_handler(&Session::onRead, shared_from_this()));
  }

  void onRead(beast::error_code ec, std::size_t) {
    if (ec == http::error::end_of_stream) return doClose();
    if (ec) return;  // timed out, reset or malformed: drop the connection
    Request req = parser_->release();
    // An exception that left this handler would reach the thread running the I/O context, so it is
    // logged and answered with a 500 here.
    try {
      handle(req);
    } catch (const std::exception& e) {
      log::Error("monitor: %s %s failed: %s", std::string(req.method_string()), log::Escape(targetOf(req)),
                 e.what());
      sendText(req, http::status::internal_server_error, "internal error\n");
    }
  }

  void handle(const Request& req) {
    if (!cfg_->routes) {
      beast::error_code ec;
      // The peer may already be gone, hence the error-code form; the log line then shows "?".
      auto remote = stream_.socket().remote_endpoint(ec);
      log::Debug("webport %v %v %v", std::string(req.method_string()), log::Escape(targetOf(req)),
                 ec ? std::string("?") : remote.address().to_string());
      return sendText(req, http::status::not_found, "404 page not found\n");
    }
    auto host = req.find(http::field::host);
    // A request without a Host header, which HTTP/1.0 permits, gets the same refusal as one naming
    // another host.
    if (host == req.end() || !hostAllowed({host->value().data(), host->value().size()}, *cfg_)) {
      return sendText(req, http::status::misdirected_request, "misdirected request\n");
    }
    if (req.method() != http::verb::get && req.method() != http::verb::head) {
      return sendText(req, http::status::method_not_allowed, "method not allowed\n");
    }
    std::string_view target = targetOf(req);
    // The query is cut off before decoding, so an escaped "%3F" stays part of a file name. Without
    // a '?' find returns npos and the whole target is kept.
    target = target.substr(0, target.find('?'));
    std::optional<std::string> path = unescapePath(target);
    // The check for ".." runs on the decoded path, so "%2e%2e" is caught like the plain form.
    if (!path || path->empty() || path->front() != '/' || hasDotDot(*path)) {
      return sendText(req, http::status::bad_request, "invalid URL path\n");
    }
    if (*path == "/debug/vars") return sendText(req, http::status::ok, varsText(), "application/json; charset=utf-8");
    if (*path == "/debug/pprof") return redirect(req, std::string(kPprofPrefix));
    // The exact match has to come before the prefix test that follows, which would otherwise
    // answer this path with a 404.
    if (*path == kPprofPrefix) return sendText(req, http::status::ok, pprofText());
    if (path->starts_with(kPprofPrefix)) return sendText(req, http::status::not_found, "unknown profile\n");
    if (!cfg_->logRoot.empty()) {
      if (*path == "/logs") return redirect(req, std::string(kLogsPrefix));
      if (path->starts_with(kLogsPrefix)) return serveLogs(req, *path);
    }
    sendText(req, http::status::not_found, "404 page not found\n");
  }

  // A file or directory below the log root, after every symlink is resolved.
  void serveLogs(const Request& req, const std::string& path) {
    std::error_code ec;
    // The root is resolved too, since it may be or contain a symlink; the comparison below works
    // only between two resolved paths.
    fs::path root = fs::canonical(cfg_->logRoot, ec);
    if (ec) return sendText(req, http::status::not_found, "404 page not found\n");
    // canonical fails for a path that doesn't exist, which gives the 404. If the remainder starts
    // with a slash, operator/ discards root and yields that absolute path, so the containment test
    // below is essential.
    fs::path real = fs::canonical(root / path.substr(kLogsPrefix.size()), ec);
    if (ec) return sendText(req, http::status::not_found, "404 page not found\n");
    // Works on path components, not characters: with root /srv/log, the file /srv/log2/a gives
    // "../log2/a" and is refused, though a plain prefix test would accept it. The root itself
    // gives "." and passes.
    fs::path rel = real.lexically_relative(root);
    if (rel.empty() || *rel.begin() == "..") return sendText(req, http::status::forbidden, "forbidden\n");

    fs::file_status st = fs::status(real, ec);
    if (!ec && fs::is_directory(st)) {
      // Listing links are relative, so a directory is always addressed with its slash.
      if (!path.ends_with('/')) return redirect(req, escapeHref(path) + "/");
      return sendText(req, http::status::ok, listingHtml(real), "text/html; charset=utf-8");
    }
    // Pipes, sockets and devices are refused before the open, which could block on a pipe.
    if (ec || !fs::is_regular_file(st)) return sendText(req, http::status::forbidden, "forbidden\n");
    sendFile(req, real);
  }

  void sendFile(const Request& req, const fs::path& real) {
    // The path was resolved earlier, so its last part should not be a symlink; if it has become
    // one since, O_NOFOLLOW makes the open fail. O_CLOEXEC keeps the descriptor out of programs
    // started later.
    int fd = ::open(real.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    struct stat st{};
    // Type and size are taken from the open descriptor, so they describe the file that is sent
    // even if the name now points to another.
    if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      if (fd >= 0) ::close(fd);
      return sendText(req, http::status::forbidden, "forbidden\n");
    }
    if (req.method() == http::verb::head) {
      ::close(fd);
      // A HEAD answer states the length that GET would send, but has no body.
      http::response<http::empty_body> res{http::status::ok, req.version()};
      res.set(http::field::content_type, contentType(real));
      res.content_length(static_cast<std::uint64_t>(st.st_size));
      res.keep_alive(req.keep_alive());
      return send(std::move(res));
    }
    beast::file file;
    file.native_handle(fd);  // the file now owns fd
    http::file_body::value_type body;
    beast::error_code ec;
    body.reset(std::move(file), ec);
    if (ec) return sendText(req, http::status::internal_server_error, "internal error\n");
    http::response<http::file_body> res{std::piecewise_construct, std::make_tuple(std::move(body)),
                                        std::make_tuple(http::status::ok, req.version())};
    res.set(http::field::content_type, contentType(real));
    res.keep_alive(req.keep_alive());
    // Sets Content-Length from the size that body.reset found, which lets the connection stay open
    // after the file.
    res.prepare_payload();
    send(std::move(res));
  }

  void redirect(const Request& req, const std::string& location) {
    http::response<http::string_body> res{http::status::moved_permanently, req.version()};
    res.set(http::field::location, location);
    res.keep_alive(req.keep_alive());
    res.prepare_payload();
    send(std::move(res));
  }

  void sendText(const Request& req, http::status status, std::string text,
                std::string_view type = "text/plain; charset=utf-8") {
    http::response<http::string_body> res{status, req.version()};
    res.set(http::field::content_type, std::string(type));
    res.set("X-Content-Type-Options", "nosniff");
    res.keep_alive(req.keep_alive());
    res.body() = std::move(text);
    res.prepare_payload();
    // prepare_payload has already run, so the copied headers match those of a GET; only the body
    // is dropped.
    if (req.method() == http::verb::head) {
      http::response<http::empty_body> head{res.base()};
      head.content_length(res.body().size());
      return send(std::move(head));
    }
    send(std::move(res));
  }

  template <class Body>
  void send(http::response<Body>&& res) {
    // async_write returns at once and keeps just a reference to the message, so the response moves
    // to the heap. res_ holds it until onWrite, as shared_ptr<void> because the body type varies;
    // the right destructor still runs.
    auto sp = std::make_shared<http::response<Body>>(std::move(res));
    res_ = sp;
    stream_.expires_after(kWriteTimeout);
    // need_eof is true when keep-alive is off or the message has no stated length; onWrite then
    // closes instead of reading again.
    http::async_write(stream_, *sp,
                      beast::bind_front_handler(&Session::onWrite, shared_from_this(), sp->need_eof()));
  }

  void onWrite(bool close, beast::error_code ec, std::size_t) {
    // Frees the response, and with it any open file, before the wait for the next request. After
    // an error no new operation starts, which ends the Session.
    res_.reset();
    if (ec) return;
    if (close) return doClose();
    doRead();
  }

  void doClose() {
    beast::error_code ec;
    // Shuts down the sending side only; the socket closes when the Session is destroyed. An error
    // is ignored because the peer may have disconnected first.
    stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
  }

  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  std::shared_ptr<const Config> cfg_;
  std::optional<http::request_parser<http::string_body>> parser_;
  std::shared_ptr<void> res_;  // the response being written
};

// Keeps one accept pending at a time and starts the next from the handler of the last. The pending
// accept or retry timer holds the shared pointer, so nobody else has to own the Listener.
class Listener : public std::enable_shared_from_this<Listener> {
 public:
  Listener(tcp::acceptor&& acceptor, std::shared_ptr<const Config> cfg)
      : acceptor_(std::move(acceptor)), retry_(acceptor_.get_executor()), cfg_(std::move(cfg)) {}

  void Start() { asio::dispatch(acceptor_.get_executor(), beast::bind_front_handler(&Listener::accept, shared_from_this())); }

 private:
  void accept() {
    // Each connection gets its own strand, so its handlers run one at a time however many threads
    // serve the context, and Session needs no lock.
    acceptor_.async_accept(asio::make_strand(utils::Net().Context()),
                           beast::bind_front_handler(&Listener::onAccept, shared_from_this()));
  }

  void onAccept(beast::error_code ec, tcp::socket socket) {
    if (!ec) {
      std::make_shared<Session>(std::move(socket), cfg_)->Start();
      return accept();
    }
    if (listenerGone(ec)) {
      // The socket listens no more: nothing will ever be accepted again.
      if (cfg_->onStop) cfg_->onStop(ec.message());
      return;
    }
    // Out of descriptors and the like: try again shortly instead of spinning.
    retry_.expires_after(std::chrono::milliseconds(100));
    // The timer's error is ignored, so a cancelled wait leads to another accept as well; that call
    // then reports whether the socket is still usable.
    retry_.async_wait([self = shared_from_this()](beast::error_code) { self->accept(); });
  }

  // Errors of the listening socket itself (closed, shut down), unlike those
  // of one connection or of the process's resources, which pass.
  static bool listenerGone(const beast::error_code& ec) {
    return ec == asio::error::operation_aborted || ec == asio::error::bad_descriptor ||
           ec == asio::error::invalid_argument || ec == asio::error::not_socket;
  }

  tcp::acceptor acceptor_;  // on a strand of its own, as is the retry timer
  asio::steady_timer retry_;
  std::shared_ptr<const Config> cfg_;
};

std::optional<tcp::endpoint> endpointOf(const std::string& host, int port) {
  if (port < 0 || port > 65535) return std::nullopt;
  beast::error_code ec;
  // An IP literal is tried first and needs no lookup. For a name, the first address the resolver
  // returns is used.
  auto addr = asio::ip::make_address(host, ec);
  if (!ec) return tcp::endpoint(addr, static_cast<unsigned short>(port));
  // A blocking lookup, on the caller's thread: Run is called at start-up.
  tcp::resolver resolver(utils::Net().Context());
  auto results = resolver.resolve(host, std::to_string(port), ec);
  if (ec || results.empty()) return std::nullopt;
  return results.begin()->endpoint();
}

}  // namespace

namespace {

// Opens and binds on the caller's thread, so a port in use is known before this returns; only
// accepting is asynchronous. err may be null.
bool listen(const std::string& host, int port, std::shared_ptr<Config> cfg, std::string* err) {
  std::optional<tcp::endpoint> endpoint = endpointOf(host, port);
  if (!endpoint) {
    if (err) *err = "cannot resolve " + host + ":" + std::to_string(port);
    return false;
  }
  tcp::acceptor acceptor(asio::make_strand(utils::Net().Context()));
  beast::error_code ec;
  acceptor.open(endpoint->protocol(), ec);
  // Has to be set before bind. It lets a restarted process bind its port while old connections are
  // still in TIME_WAIT. Each step runs only if the previous ones succeeded, so ec keeps the first
  // error.
  if (!ec) acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) acceptor.bind(*endpoint, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    if (err) *err = "listen tcp " + host + ":" + std::to_string(port) + ": " + ec.message();
    return false;
  }
  std::make_shared<Listener>(std::move(acceptor), std::move(cfg))->Start();
  return true;
}

}  // namespace

void Run(int port, const std::string& logPath, const std::string& host) {
  auto cfg = std::make_shared<Config>();
  // Serves twice: as the address to bind and as a name that hostAllowed accepts.
  cfg->host = host;
  if (!logPath.empty()) {
    std::error_code fsEc;
    // Made absolute now, so that a later change of the working directory doesn't move the log
    // root.
    cfg->logRoot = fs::absolute(logPath, fsEc).string();
  }
  listen(host, port, std::move(cfg), nullptr);
}

bool RunRouteless(const std::string& listenAddr, std::string* err,
                  std::function<void(const std::string& why)> onStop) {
  std::string addr = listenAddr.empty() ? ":80" : listenAddr;
  // The last colon separates the port, since an IPv6 host has colons of its own: "[::1]:8080"
  // gives "::1" and 8080. An empty address becomes ":80", whose empty host is then replaced with
  // all IPv4 interfaces.
  const auto colon = addr.rfind(':');
  if (colon == std::string::npos) {
    if (err) *err = "listen address " + addr + ": missing port";
    return false;
  }
  std::string host = addr.substr(0, colon);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  if (host.empty()) host = "0.0.0.0";
  const std::string portText = addr.substr(colon + 1);
  char* end = nullptr;
  long port = std::strtol(portText.c_str(), &end, 10);
  // The empty text needs its own test, because strtol returns 0 for it and leaves end at the
  // terminator. For "80x" end stops at the x, so trailing characters are rejected.
  if (portText.empty() || *end != '\0' || port < 0 || port > 65535) {
    if (err) *err = "listen address " + addr + ": bad port";
    return false;
  }
  auto cfg = std::make_shared<Config>();
  // With routes off, handle answers before it looks at the Host header, so cfg->host can stay
  // empty.
  cfg->routes = false;
  cfg->onStop = std::move(onStop);
  return listen(host, static_cast<int>(port), std::move(cfg), err);
}

}  // namespace baloot::monitor
