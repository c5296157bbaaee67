/*
 * Sends one user event with its scope to the "userlabel" service, blocking until it answers but
 * reading nothing from the reply.
 */
#include "servers/micros/userlabel/proto/userlabel.h"

#include "servers/micros/servicecall.h"

namespace baloot::micros::userlabel::proto {

void TriggerEvent(std::int64_t userId, std::int64_t typeId, const Scope& scope) {
  Request_TriggerEvent req;
  req.UserId = userId;
  req.TypeId = typeId;
  req.Scope = scope;
  CallService("userlabel", "TriggerEvent", req,
              OnFail{"userLabel failed to call: %v", log::debugLevel, Drop::BeforeLog});
}

}  // namespace baloot::micros::userlabel::proto
