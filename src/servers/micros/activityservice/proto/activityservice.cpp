/*
 * Reports a player's win to the activity service for the saving pot; the response is not read and
 * nothing is returned, so callers get no sign of failure.
 */
#include "servers/micros/activityservice/proto/activityservice.h"

#include "servers/micros/servicecall.h"

namespace baloot::micros::activityservice::proto {

void TriggerSavingPot(std::int64_t userId, std::int64_t gameId, std::int64_t winAmount) {
  Request req;
  req.UserId = userId;
  req.GameId = gameId;
  req.WinAmount = winAmount;
  Response resp;
  CallService("activityservice", "TriggerSavingPot", req, &resp,
              OnFail{"activityservice failed to call: %v", log::debugLevel, Drop::BeforeLog});
}

}  // namespace baloot::micros::activityservice::proto
