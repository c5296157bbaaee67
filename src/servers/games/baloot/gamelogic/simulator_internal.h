// Small card-list helpers shared by the simulator and the robot strategies'
// source files. Internal to the package: pure functions, any thread.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include "servers/games/baloot/gamelogic/cardcommon.h"
#include "servers/games/baloot/gamelogic/chairs.h"

namespace baloot::gamelogic::sim {

inline bool contains(Hand cards, std::int64_t card) {
  return std::find(cards.begin(), cards.end(), card) != cards.end();
}

inline bool allValid(Hand cards) { return std::all_of(cards.begin(), cards.end(), isValidCard); }

inline bool holdsSuit(Hand cards, std::int64_t suit) {
  return std::any_of(cards.begin(), cards.end(), [suit](std::int64_t c) { return c / 8 == suit; });
}

// A short-lived card list on the stack. A robot's card choice builds dozens
// of lists a card, a bid simulation thousands: a heap list each was most of
// its cost. A hand fits inline; a longer list (only from odd input) moves
// to the heap.
class SmallCards {
 public:
  static constexpr std::size_t kInline = 16;

  // The inline entries past size() are never read, so they are left unset
  // and copies take only the used ones.
  SmallCards() {}  // NOLINT: inline_ deliberately not cleared
  SmallCards(const SmallCards& other) : heap_(other.heap_), size_(other.size_), spilled_(other.spilled_) {
    copyInline(other);
  }
  SmallCards(SmallCards&& other) noexcept
      : heap_(std::move(other.heap_)), size_(other.size_), spilled_(other.spilled_) {
    copyInline(other);
    other.clear();
  }
  SmallCards& operator=(const SmallCards& other) {
    if (this != &other) {
      heap_ = other.heap_;
      size_ = other.size_;
      spilled_ = other.spilled_;
      copyInline(other);
    }
    return *this;
  }
  SmallCards& operator=(SmallCards&& other) noexcept {
    if (this != &other) {
      heap_ = std::move(other.heap_);
      size_ = other.size_;
      spilled_ = other.spilled_;
      copyInline(other);
      other.clear();
    }
    return *this;
  }

  void push_back(std::int64_t card) {
    if (!spilled_ && size_ < kInline) {
      inline_[size_++] = card;
      return;
    }
    if (!spilled_) {
      heap_.assign(inline_.begin(), inline_.begin() + static_cast<std::ptrdiff_t>(size_));
      spilled_ = true;
    }
    heap_.push_back(card);
    ++size_;
  }
  const std::int64_t* data() const { return spilled_ ? heap_.data() : inline_.data(); }
  const std::int64_t* begin() const { return data(); }
  const std::int64_t* end() const { return data() + size_; }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  std::int64_t front() const { return data()[0]; }
  std::int64_t operator[](std::size_t i) const { return data()[i]; }
  // The list as the strategies' public answers give it.
  operator Cards() const { return Cards(begin(), end()); }

 private:
  void clear() {
    heap_.clear();
    size_ = 0;
    spilled_ = false;
  }
  void copyInline(const SmallCards& other) {
    if (!spilled_) std::copy_n(other.inline_.begin(), size_, inline_.begin());
  }

  std::array<std::int64_t, kInline> inline_;
  std::vector<std::int64_t> heap_;
  std::size_t size_ = 0;
  bool spilled_ = false;
};

// The cards of `cards` that pass `keep`, in order.
template <typename Keep>
SmallCards filter(Hand cards, Keep keep) {
  SmallCards out;
  for (std::int64_t c : cards) {
    if (keep(c)) out.push_back(c);
  }
  return out;
}

inline SmallCards ofSuit(Hand cards, std::int64_t suit) {
  return filter(cards, [suit](std::int64_t c) { return c / 8 == suit; });
}

// Cards of `suit`, counted without building the list.
inline std::size_t countSuit(Hand cards, std::int64_t suit) {
  return static_cast<std::size_t>(
      std::count_if(cards.begin(), cards.end(), [suit](std::int64_t c) { return c / 8 == suit; }));
}

// One list per suit 0..3 in input order, as sortCards gives them.
inline std::array<SmallCards, 4> bySuit(Hand cards) {
  std::array<SmallCards, 4> out;
  for (std::int64_t c : cards) {
    if (isValidCard(c)) out[static_cast<std::size_t>(c / 8)].push_back(c);
  }
  return out;
}

}  // namespace baloot::gamelogic::sim
