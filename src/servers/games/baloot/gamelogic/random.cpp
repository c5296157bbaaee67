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

MersenneTwister64::MersenneTwister64(std::uint64_t seed) {
  state_[0] = seed;
  for (std::size_t i = 1; i < kStateSize; ++i) {
    const std::uint64_t prev = state_[i - 1];
    state_[i] = 6364136223846793005ull * (prev ^ (prev >> 62)) + i;
  }
}

void MersenneTwister64::refill() {
  constexpr std::size_t kShift = 156;
  constexpr std::uint64_t kUpper = 0xffffffff80000000ull;
  constexpr std::uint64_t kLower = 0x7fffffffull;
  constexpr std::uint64_t kTwist = 0xb5026f5aa96619e9ull;
  // The twist of one word from its upper bit, the next word's lower bits
  // and the word kShift on; the odd ones take kTwist in, by mask.
  const auto twist = [](std::uint64_t word, std::uint64_t next, std::uint64_t far) {
    const std::uint64_t y = (word & kUpper) | (next & kLower);
    return far ^ (y >> 1) ^ ((std::uint64_t{0} - (y & 1)) & kTwist);
  };
  std::size_t k = 0;
  for (; k < kStateSize - kShift; ++k) state_[k] = twist(state_[k], state_[k + 1], state_[k + kShift]);
  for (; k < kStateSize - 1; ++k) state_[k] = twist(state_[k], state_[k + 1], state_[k + kShift - kStateSize]);
  state_[kStateSize - 1] = twist(state_[kStateSize - 1], state_[0], state_[kShift - 1]);
  index_ = 0;
}

RandomSource& ProcessRandom() {
  static ProcessSource source;
  return source;
}

}  // namespace baloot::gamelogic
