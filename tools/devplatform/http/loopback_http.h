// A small HTTP/1.1 server on loopback for the platform stand-ins' endpoints:
// each request is handed whole to one handler, whose reply goes back as
// JSON (after the reply's delay, if it asks for one); a connection stays
// open while the client keeps it alive, and one idle or slow for 30 seconds
// is dropped.
//
// Thread-safety: Start and Stop from one thread; the handler runs on the
// server's own threads, several requests at once when it has more than one.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace baloot::devplatform {

// One request as it arrived.
struct HttpRequest {
  std::string method;
  std::string target;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
};

struct HttpReply {
  int status = 200;
  std::string body;  // JSON
  std::chrono::milliseconds delay{0};  // answered only after this
};

class LoopbackHttpServer {
 public:
  using Handler = std::function<HttpReply(HttpRequest)>;
  struct Options {
    std::string name;  // opens its log lines ("<name> cannot listen: ...")
    int threads = 1;
    std::optional<std::uint64_t> bodyLimit;  // none: Beast's default for requests
  };

  LoopbackHttpServer(Options options, Handler handler);
  ~LoopbackHttpServer();
  LoopbackHttpServer(const LoopbackHttpServer&) = delete;
  LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

  // Listens on 127.0.0.1:port (0: a port chosen by binding); true at once
  // when already serving, false when it cannot listen.
  bool Start(int port);
  // Stops listening and answering; joins the threads.
  void Stop();
  int port() const;
  // True between a successful Start and Stop.
  bool serving() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace baloot::devplatform
