// The private-room stand-in's own HTTP endpoint on loopback, so that a
// person (curl) or a test can drive a private room of a running game server
// end to end. Every route answers JSON; arguments come in the query string.
//
//   /privateroom/create?creator=1001&rule=<rule name or text>&target=152&usercount=4&playtimeout=15
//                       [&server=<private-room service name>]  -> {"RoomNo":100001,"Error":""}
//   /privateroom/force?room=100001&user=1002&chair=1          -> {"Error":""}
//   /privateroom/status?room=100001&status=2                  -> {"Error":""}
//   /privateroom/dismiss?room=100001                          -> {"Error":""}
//   /privateroom/rooms                                        -> the rooms with their seats
//   /privateroom/servers                                      -> the servers that reported online
//
// A call that the game server refused answers 502 with its error text; a
// bad argument 400.
//
// Thread-safety: Start and Stop from one thread; requests are served on the
// endpoint's own threads, several at once (a request waits for the game
// server's answer).
#pragma once

#include <memory>
#include <string>
#include <utility>

#include "devplatform/services/privateroom.h"

namespace baloot::devplatform::services {

struct HttpAnswer {
  int status = 200;
  std::string body;  // JSON
};

// Answers one request of the endpoint (`target`: path and query string).
HttpAnswer HandlePrivateRoomRequest(PrivateRoomService& rooms, const std::string& target);

class PrivateRoomHttp {
 public:
  explicit PrivateRoomHttp(PrivateRoomService& rooms);
  ~PrivateRoomHttp();
  PrivateRoomHttp(const PrivateRoomHttp&) = delete;
  PrivateRoomHttp& operator=(const PrivateRoomHttp&) = delete;

  // Listens on 127.0.0.1:port (0: a free port); false when it cannot.
  bool Start(int port = 0);
  void Stop();
  int port() const;
  // "http://127.0.0.1:<port>"
  std::string address() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace baloot::devplatform::services
