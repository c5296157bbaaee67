// This process's private-room RPC service: the platform's private-room
// service calls it to create rooms, report status changes and dismissals,
// force users into rooms and pass extra parameters. Each request is checked
// (caller and arguments) and then handed to the frame's IPrivateRoomSink.
//
// Callers only from loopback, the addresses the registry lists for
// "privateroom" and the configured `PrivateRoomPeers` are served; a request
// out of range never reaches the sink and gets the method's failure reply
// (an empty `Reply`), never an error.
//
// Thread-safety: `Run` is called once, on a task of its own; `GetAddr` from
// any thread after `Run` has returned. The methods run on the RPC service's
// threads, possibly several at once.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "servers/micros/common/rpc.h"
#include "servers/micros/privateroom/game/server/sink.h"

namespace baloot::micros::privateroom::game::server {

// "privateroom_%s_%s_%d" of game name, local address and process id.
std::string ServiceName(const std::string& gameName, const std::string& localIp, std::int64_t port);

using common::GetLocalIp;

// The method table of the service, answering through `sink`.
std::map<std::string, common::Handler> Methods(std::shared_ptr<IPrivateRoomSink> sink);

// Names the service (see GetAddr) and starts it with a port chosen by the
// transport. False, after an error line, when it could not listen: nothing is
// registered then, and the frame must not report this server to the
// private-room service.
bool Run(const std::string& gameName, std::int64_t port, std::shared_ptr<IPrivateRoomSink> sink);

// The registered name of the service (`_addr`); empty before Run.
std::string GetAddr();

}  // namespace baloot::micros::privateroom::game::server
