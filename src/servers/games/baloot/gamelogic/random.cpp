#include "servers/games/baloot/gamelogic/random.h"

#include <mutex>

namespace baloot::gamelogic {

namespace {

std::int64_t draw(std::mt19937_64& engine, std::int64_t n) {
  if (n <= 0) return 0;
  return std::uniform_int_distribution<std::int64_t>(0, n - 1)(engine);
}

class LockedRandom : public RandomSource {
 public:
  LockedRandom() {
    std::random_device device;
    std::seed_seq seq{device(), device(), device(), device(), device(), device(), device(), device()};
    engine_.seed(seq);
  }
  std::int64_t Intn(std::int64_t n) override {
    std::lock_guard<std::mutex> lock(mu_);
    return draw(engine_, n);
  }

 private:
  std::mutex mu_;  // guards engine_
  std::mt19937_64 engine_;
};

}  // namespace

std::int64_t SeededRandom::Intn(std::int64_t n) { return draw(engine_, n); }

RandomSource& ProcessRandom() {
  static LockedRandom source;
  return source;
}

}  // namespace baloot::gamelogic
