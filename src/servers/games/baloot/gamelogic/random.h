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

#include <array>
#include <cstddef>
#include <cstdint>
#include <random>

namespace baloot::gamelogic {

class RandomSource {
 public:
  virtual ~RandomSource() = default;
  // A uniform draw from 0..n-1; 0 when n <= 0.
  virtual std::int64_t Intn(std::int64_t n) = 0;
};

// The 64-bit Mersenne Twister: for every seed, the very numbers of
// std::mt19937_64, which seeded deals and simulations are replayed from. Its
// refill takes no branch per word (the library's branches on a random bit
// and mispredicts half the time), so simulations spend less on drawing.
class MersenneTwister64 {
 public:
  using result_type = std::uint64_t;
  static constexpr result_type min() { return 0; }
  static constexpr result_type max() { return ~result_type{0}; }

  explicit MersenneTwister64(std::uint64_t seed);
  result_type operator()() {
    if (index_ >= kStateSize) refill();
    std::uint64_t y = state_[index_++];
    y ^= (y >> 29) & 0x5555555555555555ull;
    y ^= (y << 17) & 0x71d67fffeda60000ull;
    y ^= (y << 37) & 0xfff7eee000000000ull;
    return y ^ (y >> 43);
  }

 private:
  static constexpr std::size_t kStateSize = 312;
  void refill();

  std::array<std::uint64_t, kStateSize> state_;
  std::size_t index_ = kStateSize;
};

class SeededRandom final : public RandomSource {
 public:
  explicit SeededRandom(std::uint64_t seed) : engine_(seed) {}
  // In the header, so that a caller that knows its source is seeded draws
  // without a virtual call.
  std::int64_t Intn(std::int64_t n) override {
    if (n <= 0) return 0;
    return std::uniform_int_distribution<std::int64_t>(0, n - 1)(engine_);
  }

 private:
  MersenneTwister64 engine_;
};

// The process-wide source, drawing from utils::RandIntn.
RandomSource& ProcessRandom();

}  // namespace baloot::gamelogic
