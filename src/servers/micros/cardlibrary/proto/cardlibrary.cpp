/*
 * Asks the card-library service for decks and weights, each call filling a fresh request and
 * turning a failed call into a fixed fallback value.
 */
#include "servers/micros/cardlibrary/proto/cardlibrary.h"

#include "servers/micros/servicecall.h"

namespace baloot::micros::cardlibrary::proto {

namespace {
const char* const kService = "cardlibrary";
const OnFail kFail{"cardlibrary failed to call: %v"};
}  // namespace

std::pair<bool, std::vector<std::int64_t>> GetControlCards(std::int64_t libraryType, std::int64_t controlChair,
                                                            std::int64_t firstOutCard, std::int64_t doublings) {
  Request req;
  req.LibraryType = libraryType;
  req.ControlChair = controlChair;
  // The firstOutCard argument travels as the FirstOutChair field.
  req.FirstOutChair = firstOutCard;
  req.Doublings = doublings;
  Response resp;
  if (!CallService(kService, "GetControlCards", req, &resp, kFail)) return {false, {}};
  // An answered call may still carry Success false, so callers test the first value before using
  // the cards.
  return {resp.Success, resp.ControlCards};
}

std::pair<bool, std::vector<BalootCardLibrary>> GetUserControlCards(std::int64_t userId) {
  Request req;
  req.UserId = userId;
  Response resp;
  if (!CallService(kService, "GetUserControlCards", req, &resp, kFail)) return {false, {}};
  return {resp.Success, resp.Library};
}

std::int64_t GetUserCardLibraryrWeightValue(std::int64_t userId) {
  Request req;
  req.UserId = userId;
  Response resp;
  if (!CallService(kService, "GetUserCardLibraryrWeightValue", req, &resp, kFail)) return 0;
  // The weight itself comes back in RetCode; a result of 0 can be a real weight or a failed call.
  return resp.RetCode;
}

}  // namespace baloot::micros::cardlibrary::proto
