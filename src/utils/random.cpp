/*
 * Draws come from one engine, built and seeded on the first draw; its lock is held throughout a
 * draw, since drawing changes the engine's state.
 */
#include "utils/random.h"

#include <mutex>
#include <random>

namespace baloot::utils {

namespace {

struct Engine {
  Engine() {
    std::random_device device;
    std::seed_seq seq{device(), device(), device(), device(), device(), device(), device(), device()};
    engine.seed(seq);
  }
  std::mutex mu;  // guards engine
  std::mt19937_64 engine;
};

Engine& processEngine() {
  static Engine e;
  return e;
}

}  // namespace

std::int64_t RandIntn(std::int64_t n) {
  if (n <= 0) return 0;
  Engine& e = processEngine();
  std::lock_guard<std::mutex> lk(e.mu);
  // Both bounds are inclusive: n = 6 gives 0 to 5.
  return std::uniform_int_distribution<std::int64_t>(0, n - 1)(e.engine);
}

}  // namespace baloot::utils
