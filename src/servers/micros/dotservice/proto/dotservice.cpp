/*
 * Sends one statistics event for a user and ignores the reply, so the caller gets no sign of a
 * failure.
 */
#include "servers/micros/dotservice/proto/dotservice.h"

#include "servers/micros/servicecall.h"

namespace baloot::micros::dotservice::proto {

void AddDot(std::int64_t userId, const DotScope& scope) {
  Request_AddDot req;
  req.UserId = userId;
  req.Scope = scope;
  Response resp;
  CallService("dotservice", "AddDot", req, &resp, OnFail{"dotservice failed to call: %v"});
}

}  // namespace baloot::micros::dotservice::proto
