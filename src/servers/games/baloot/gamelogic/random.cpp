#include "servers/games/baloot/gamelogic/random.h"

#include "utils/random.h"

namespace baloot::gamelogic {

namespace {

// Draws from the server's one process-wide engine.
class ProcessSource : public RandomSource {
 public:
  std::int64_t Intn(std::int64_t n) override { return utils::RandIntn(n); }
};

}  // namespace

std::int64_t SeededRandom::Intn(std::int64_t n) {
  if (n <= 0) return 0;
  return std::uniform_int_distribution<std::int64_t>(0, n - 1)(engine_);
}

RandomSource& ProcessRandom() {
  static ProcessSource source;
  return source;
}

}  // namespace baloot::gamelogic
