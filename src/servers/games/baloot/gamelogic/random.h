// Random sources of the game logic.
//
// `RandomSource` is what the deck, the scene and the robots draw from, so that
// tests and simulations can replay a deal from a seed. `ProcessRandom()` is
// the process-wide source: the server's one engine (utils/random), seeded
// once from the operating system's entropy;
// `SeededRandom` is a private engine for one owner (tests, simulations).
//
// Thread-safety: `ProcessRandom()` may be used from any thread (one engine
// behind a mutex). A `SeededRandom` belongs to one thread at a time.
#pragma once

#include <cstdint>
#include <random>

namespace baloot::gamelogic {

class RandomSource {
 public:
  virtual ~RandomSource() = default;
  // A uniform draw from 0..n-1; 0 when n <= 0.
  virtual std::int64_t Intn(std::int64_t n) = 0;
};

class SeededRandom : public RandomSource {
 public:
  explicit SeededRandom(std::uint64_t seed) : engine_(seed) {}
  std::int64_t Intn(std::int64_t n) override;

 private:
  std::mt19937_64 engine_;
};

// The process-wide source, drawing from utils::RandIntn.
RandomSource& ProcessRandom();

}  // namespace baloot::gamelogic
