// Small builders for simulator tests: cards written as "SA", "H10", "D7"
// (suits D, C, H, S), a random source that returns fixed draws, and a deal
// laid out from text with the current trick.
#pragma once

#include <cstdint>
#include <deque>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "servers/games/baloot/gamelogic/simulator.h"

namespace baloot::gamelogic::testing {

inline std::int64_t card(const std::string& text) {
  static const std::string suits = "DCHS";
  static const std::vector<std::string> ranks = {"7", "8", "9", "10", "J", "Q", "K", "A"};
  const auto s = suits.find(text.at(0));
  const std::string r = text.substr(1);
  for (std::size_t i = 0; i < ranks.size(); ++i) {
    if (ranks[i] == r && s != std::string::npos) return static_cast<std::int64_t>(s * 8 + i);
  }
  throw std::invalid_argument("bad card " + text);
}

inline Cards cards(const std::string& text) {
  Cards out;
  std::istringstream in(text);
  for (std::string word; in >> word;) out.push_back(card(word));
  return out;
}

// Returns the queued draws in turn (each taken modulo n), then 0.
class FixedRandom : public RandomSource {
 public:
  explicit FixedRandom(std::deque<std::int64_t> draws = {}) : draws_(std::move(draws)) {}
  std::int64_t Intn(std::int64_t n) override {
    if (n <= 0) return 0;
    if (draws_.empty()) return 0;
    const std::int64_t v = draws_.front();
    draws_.pop_front();
    return v % n;
  }

 private:
  std::deque<std::int64_t> draws_;
};

constexpr std::int64_t kSpades = CardType_Spade;

inline SimulatorContract hokum(std::int64_t trump = kSpades, bool closed = false) {
  return SimulatorContract{trump, Suit_Hokum, 0, 1, false, closed};
}
inline SimulatorContract sun() { return SimulatorContract{CardType_Invalid, Suit_Sun, 0, 1, false, false}; }

// A deal in progress: the hands still held, and the trick so far given in
// play order from `leader` (those cards are no longer in the hands).
struct DealText {
  SimulatorContract contract;
  std::array<std::string, 4> hands;
  std::int64_t leader = 0;
  std::string trick;  // cards in play order
};

inline simulatorScene makeDeal(const DealText& d, RandomSource& random) {
  std::array<Cards, 4> hands;
  for (std::size_t i = 0; i < 4; ++i) hands[i] = cards(d.hands[i]);
  simulatorScene sim = makePlayOutScene(d.contract, hands, random);
  std::int64_t chair = d.leader;
  for (std::int64_t c : cards(d.trick)) {
    sim.fakers[static_cast<std::size_t>(chair)].currentCard = c;
    if (sim.roundType == CardType_Invalid) sim.roundType = c / 8;
    chair = (chair + 3) % 4;
  }
  return sim;
}

// The chair to play after the trick of `d`.
inline std::int64_t toPlay(const DealText& d) {
  return (d.leader + 3 * static_cast<std::int64_t>(cards(d.trick).size())) % 4;
}

}  // namespace baloot::gamelogic::testing
