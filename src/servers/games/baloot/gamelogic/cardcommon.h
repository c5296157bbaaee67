// Card helpers of the Baloot rules: encoding and text, strength and points
// under a trump type, trick ranks and winner, follow-suit and forced
// over-trump cards, project detection, and the hand judgements that the
// robots, Gawah and Sawa use.
//
// Every function is pure (no state, no locks) and may be called from any
// thread. The per-card functions (points, ranks, winner, follow suit, forced
// cards into a caller's buffer) never allocate: table workers and robot
// simulations call them millions of times.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "servers/games/baloot/gamelogic/gamedefs.h"

namespace baloot::gamelogic {

using Hand = std::span<const std::int64_t>;

// True for a real card 0..31.
constexpr bool isValidCard(std::int64_t card) { return card >= 0 && card < CARD_COUNT; }

// Suit 0..3; 4 (with a debug line and the call stack) outside 0..31.
std::int64_t getCardType(std::int64_t card);
// Rank index 0..7; -1 (with a debug line and the call stack) outside 0..31.
std::int64_t getCardValue(std::int64_t card);

// Strength of a card within its suit under `trump`; -1 for no card.
constexpr std::int64_t getCardCompareValue(std::int64_t card, std::int64_t trump) {
  if (!isValidCard(card)) return -1;
  const std::int64_t rank = card % 8;
  if (card / 8 == trump) return rank == CardValue9 ? value_trump[rank] + 6 : rank + value_trump[rank];
  return rank + value_regular[rank];
}
// getCardCompareValue of the 32 cards looked up, for the robots' inner
// loops: rows by trump 0..3, row 4 for anything else (no card is trump).
inline constexpr auto kCompareValues = [] {
  std::array<std::array<std::int8_t, CARD_COUNT>, 5> table{};
  for (std::int64_t trump = 0; trump < 5; ++trump) {
    for (std::int64_t c = 0; c < CARD_COUNT; ++c) {
      table[static_cast<std::size_t>(trump)][static_cast<std::size_t>(c)] =
          static_cast<std::int8_t>(getCardCompareValue(c, trump));
    }
  }
  return table;
}();
inline const std::array<std::int8_t, CARD_COUNT>& compareValueRow(std::int64_t trump) {
  return kCompareValues[trump >= 0 && trump < 4 ? static_cast<std::size_t>(trump) : 4];
}
// Points of the 32 cards looked up, rows as kCompareValues: whether a
// trick's card is a trump is random, a choice between two rows mispredicts.
inline constexpr auto kCardPoints = [] {
  std::array<std::array<std::int8_t, CARD_COUNT>, 5> table{};
  for (std::size_t trump = 0; trump < 5; ++trump) {
    for (std::size_t c = 0; c < static_cast<std::size_t>(CARD_COUNT); ++c) {
      table[trump][c] = static_cast<std::int8_t>(c / 8 == trump ? value_trump[c % 8] : value_regular[c % 8]);
    }
  }
  return table;
}();
// Points of a card under `trump`; 0 for no card.
inline std::int64_t getCardPoint(std::int64_t card, std::int64_t trump) {
  if (!isValidCard(card)) return 0;
  return kCardPoints[trump >= 0 && trump < 4 ? static_cast<std::size_t>(trump) : 4][static_cast<std::size_t>(card)];
}
// Sort value of anything outside 0..31: after every card.
inline constexpr std::int64_t NON_CARD_SORT_VALUE = 1000;
// Compare value plus 100 times the suit: hands sort by it. Peer data may
// hold any number, so a non-card never reaches the multiplication.
constexpr std::int64_t getCardSortValue(std::int64_t card, std::int64_t trump) {
  if (!isValidCard(card)) return NON_CARD_SORT_VALUE;
  return getCardCompareValue(card, trump) + 100 * (card / 8);
}
// Different real cards in sort order under a trump, five bits a card from
// the low end of `packed`: at most kMaxCards of them.
struct OrderedCards {
  static constexpr std::int64_t kMaxCards = 12;
  std::uint64_t packed = 0;
  std::int64_t count = 0;
  std::int64_t operator[](std::int64_t i) const { return static_cast<std::int64_t>(packed >> (5 * i) & 31); }
};
// For each suit's byte of a mask, as the trump suit (row 1) or not (row 0):
// its ranks by compare value, five bits each, and their number from bit 56.
inline constexpr auto kSuitOrder = [] {
  std::array<std::array<std::uint64_t, 256>, 2> table{};
  for (std::size_t trumpRow = 0; trumpRow < 2; ++trumpRow) {
    for (std::size_t byte = 0; byte < 256; ++byte) {
      std::array<std::int64_t, 8> ranks{};
      std::size_t n = 0;
      for (std::int64_t r = 0; r < 8; ++r) {
        if ((byte >> r & 1u) != 0) ranks[n++] = r;
      }
      // Rank r as a card of suit 0 with trump 0 (the trump suit) or none.
      const std::int64_t trump = trumpRow == 1 ? 0 : CardType_Invalid;
      for (std::size_t i = 1; i < n; ++i) {
        for (std::size_t j = i; j > 0 && getCardCompareValue(ranks[j], trump) < getCardCompareValue(ranks[j - 1], trump);
             --j) {
          std::swap(ranks[j], ranks[j - 1]);
        }
      }
      std::uint64_t e = static_cast<std::uint64_t>(n) << 56;
      for (std::size_t i = 0; i < n; ++i) e |= static_cast<std::uint64_t>(ranks[i]) << (5 * i);
      table[trumpRow][byte] = e;
    }
  }
  return table;
}();
// The suit's part of each of n five-bit fields, n 0..8.
inline constexpr auto kSuitFill = [] {
  std::array<std::array<std::uint64_t, 9>, 4> table{};
  for (std::size_t s = 0; s < 4; ++s) {
    for (std::size_t n = 0; n < 9; ++n) {
      for (std::size_t i = 0; i < n; ++i) table[s][n] |= static_cast<std::uint64_t>(8 * s) << (5 * i);
    }
  }
  return table;
}();
// The cards of `bits` in sort order under `trump`, suit by suit from the
// tables without a branch per card; `count` is right for any mask, the
// cards only for up to kMaxCards.
inline OrderedCards orderedCards(std::uint32_t bits, std::int64_t trump) {
  OrderedCards out;
  for (std::size_t s = 0; s < 4; ++s) {
    const std::uint64_t e = kSuitOrder[static_cast<std::size_t>(trump) == s][bits >> (8 * s) & 0xffu];
    const std::uint64_t n = e >> 56;
    out.packed |= ((e & ((std::uint64_t{1} << 56) - 1)) | kSuitFill[s][n]) << ((5 * out.count) & 63);
    out.count += static_cast<std::int64_t>(n);
  }
  return out;
}
// Sorts cards ascending by sort value under `trump`.
void sortBySortValue(std::vector<std::int64_t>& cards, std::int64_t trump);
// The same for a list of different real cards whose cardBits are `bits`.
void sortDistinctCards(std::vector<std::int64_t>& cards, std::uint32_t bits, std::int64_t trump);

// Suit symbol and rank text ("♥10"); "n/a" outside 0..31.
std::string getCardHex(std::int64_t card);
// "[" then each card's text and a blank, then "]".
std::string getCardsHex(Hand cards);
// The Ace of a side suit (any suit without trump) or the trump Jack.
inline bool isBiggestCard(std::int64_t card, std::int64_t trump) {
  if (!isValidCard(card)) return false;
  const std::int64_t suit = card / 8;
  const std::int64_t rank = card % 8;
  return (suit != trump && rank == CardValueA) || (suit == trump && rank == CardValueJ);
}
// Takes the first occurrence of each of `cards` out of `from`.
void removeCards(std::vector<std::int64_t>& from, Hand cards);
// Takes the first occurrence of `card` out of `from`, the rest kept in
// order; false when `from` does not hold it. Inline: every play takes one.
inline bool takeCard(std::vector<std::int64_t>& from, std::int64_t card) {
  // A hand is a few cards: one pass without a branch per card closes the gap
  // from the first match on, where a search and an erase would mispredict at
  // a random place and call memmove for a few words. Before any match each
  // entry is copied onto itself, so a card not held changes nothing.
  const std::size_t n = from.size();
  if (n == 0) return false;
  std::size_t seen = 0;
  for (std::size_t i = 0; i + 1 < n; ++i) {
    seen |= static_cast<std::size_t>(from[i] == card);
    from[i] = from[i + seen];
  }
  if (seen == 0 && from[n - 1] != card) return false;
  from.pop_back();
  return true;
}
// One list per suit 0..3, each in input order.
std::array<std::vector<std::int64_t>, 4> sortCards(Hand cards);

// Trick ranks of the 32 cards, looked up rather than worked out: the winner
// of every trick and every robot's guess asks for them. Rows by trump, then
// by led suit, each 0..3 or 4 for anything else (which matches no card).
inline constexpr auto kTrickRanks = [] {
  std::array<std::array<std::array<std::int16_t, CARD_COUNT>, 5>, 5> table{};
  for (std::int64_t trump = 0; trump < 5; ++trump) {
    for (std::int64_t led = 0; led < 5; ++led) {
      for (std::int64_t c = 0; c < CARD_COUNT; ++c) {
        std::int64_t rank = -1;
        if (c / 8 == trump) {
          rank = getCardCompareValue(c, trump) + 100;
        } else if (c / 8 == led) {
          rank = getCardCompareValue(c, trump);
        }
        table[static_cast<std::size_t>(trump)][static_cast<std::size_t>(led)][static_cast<std::size_t>(c)] =
            static_cast<std::int16_t>(rank);
      }
    }
  }
  return table;
}();
// The row of kTrickRanks for a trick led in `roundType` under `trump`.
inline const std::array<std::int16_t, CARD_COUNT>& trickRankRow(std::int64_t roundType, std::int64_t trump) {
  const auto index = [](std::int64_t suit) { return suit >= 0 && suit < 4 ? static_cast<std::size_t>(suit) : 4; };
  return kTrickRanks[index(trump)][index(roundType)];
}

// Strength of a card in a trick led in `roundType`: -2 above 31 (or below
// 0), trump compare value + 100, led-suit compare value, else -1.
inline std::int64_t getCardRank(std::int64_t card, std::int64_t roundType, std::int64_t trump) {
  if (!isValidCard(card)) return -2;
  return trickRankRow(roundType, trump)[static_cast<std::size_t>(card)];
}
// Index 0..3 of the first card with the strictly highest rank; -1 when all
// four are no cards.
std::int64_t getWinner(const std::array<std::int64_t, 4>& cards, std::int64_t roundType, std::int64_t trump);

// Follow suit: a card of the hand may be played when the chair leads
// (roundType 4), when it is of the led suit, or when the hand holds no card
// of the led suit. A card not in the hand is never playable.
bool canOutCard(std::int64_t card, std::int64_t roundType, Hand hand);
// The bits of the eight cards of a suit; none for anything but 0..3.
constexpr std::uint32_t suitBits(std::int64_t suit) {
  // Without a branch: the led suit of a random trick is random.
  const std::uint32_t some = 0u - static_cast<std::uint32_t>(static_cast<std::uint64_t>(suit) < 4);
  return some & (std::uint32_t{0xff} << (8 * (suit & 3)));
}
// The same for a hand given as its cardBits.
inline bool canOutCardOfBits(std::int64_t card, std::int64_t roundType, std::uint32_t held) {
  if (!isValidCard(card)) return false;
  // Combined without branches: which way a random play goes is random.
  const bool inHand = (held >> card & 1u) != 0;
  const bool free = (roundType == CardType_Invalid) | (card / 8 == roundType) | ((held & suitBits(roundType)) == 0);
  return inHand & free;
}

// Forced over-trump cards of a Hokum trick for `chair` (the cards it must
// choose from; none means free). `current` holds each chair's card on the
// trick (32 when none). Writes into `out` (cleared first) without allocating
// beyond its capacity.
void getForcedCards(Hand hand, const std::array<std::int64_t, 4>& current, std::int64_t chair,
                    std::int64_t roundType, std::int64_t trump, std::int64_t contract, bool isFriendCallBiggest,
                    std::vector<std::int64_t>& out);
// The cards of the hand the chair may play: follow suit and, when `forced` is
// not empty, only those of it. Writes into `out` (cleared first).
void getLegalCards(Hand hand, std::int64_t roundType, Hand forced, std::vector<std::int64_t>& out);

// Projects. Each detector gives (project cards, found).
std::pair<bool, std::int64_t> haveSerialInAType(std::int64_t suit, std::int64_t length, Hand cards);
std::pair<std::int64_t, bool> haveSerial(std::int64_t length, Hand cards);
std::pair<std::vector<std::int64_t>, bool> haveSira(Hand cards);
std::pair<std::vector<std::int64_t>, bool> haveFifty(Hand cards);
// Four of a kind among 10, J, Q, K and, when `withAces`, A.
std::pair<std::vector<std::int64_t>, bool> haveFourOfAKind(Hand cards, bool withAces);
std::pair<std::vector<std::int64_t>, bool> haveHundred(Hand cards, std::int64_t contract);
std::pair<std::vector<std::int64_t>, bool> haveFourAces(Hand cards);
// Dispatch on the project type 0..3; Baloot and anything else: not found.
std::pair<std::vector<std::int64_t>, bool> isIncludeTheProject(Hand cards, std::int64_t type, std::int64_t contract);

// The real cards of `cards` as bits; a card held twice is one bit.
std::uint32_t cardBits(Hand cards);
// The number of cards in a mask: std::popcount, computed inline rather than
// by the library call it is on the base x86-64 target.
constexpr std::int64_t cardCount(std::uint32_t bits) {
  bits -= (bits >> 1) & 0x55555555u;
  bits = (bits & 0x33333333u) + ((bits >> 2) & 0x33333333u);
  bits = (bits + (bits >> 4)) & 0x0f0f0f0fu;
  return (bits * 0x01010101u) >> 24;
}
// The cards getLegalCards keeps of a hand of cardBits `held`, as bits.
inline std::uint32_t legalCardBits(std::uint32_t held, std::int64_t roundType, Hand forced) {
  // The led suit when the hand holds it, then the forced cards when there are any.
  std::uint32_t allowed = held;
  const std::uint32_t led = suitBits(roundType);
  if ((allowed & led) != 0) allowed &= led;
  if (!forced.empty()) allowed &= cardBits(forced);
  return allowed;
}

// A bit per card. Project searches on a hand of distinct cards run on its
// mask; a hand holding a card twice (only from bad peer data) takes the list
// searches above, whose answers duplicates change.
// The real cards of `cards` as bits; none when a real card is there twice.
std::optional<std::uint32_t> distinctCardMask(Hand cards);
// The cards of a mask, ascending.
std::vector<std::int64_t> cardsOfMask(std::uint32_t mask);
// What isIncludeTheProject finds on a hand of distinct cards, as bits; 0 for none.
std::uint32_t projectInMask(std::uint32_t mask, std::int64_t type, std::int64_t contract);

// A chair's hand: the list in the order clients see it and, kept beside it
// through every change, the bits of its real cards, so that follow suit,
// legal cards and project searches read the bits instead of rebuilding them
// from the list on every question. Reads give the list (`Hand`, `Cards`);
// changes go through the members below, which keep the bits right.
class HeldCards {
 public:
  using value_type = std::int64_t;
  using size_type = std::size_t;
  using const_iterator = Cards::const_iterator;
  using iterator = const_iterator;

  HeldCards() = default;
  HeldCards& operator=(const Cards& cards) {
    cards_ = cards;
    recount();
    return *this;
  }
  HeldCards& operator=(Cards&& cards) {
    cards_ = std::move(cards);
    recount();
    return *this;
  }
  HeldCards& operator=(std::initializer_list<std::int64_t> cards) {
    cards_ = cards;
    recount();
    return *this;
  }

  const Cards& list() const { return cards_; }
  operator const Cards&() const { return cards_; }
  // The real cards held, a bit per card (a card held twice is one bit).
  std::uint32_t bits() const { return bits_; }
  // True when every entry is a different real card: the bits then tell
  // everything about the hand but its order.
  bool distinct() const { return distinct_; }
  bool holds(std::int64_t card) const {
    if (isValidCard(card)) return (bits_ >> card & 1u) != 0;
    return std::find(cards_.begin(), cards_.end(), card) != cards_.end();
  }

  const_iterator begin() const { return cards_.begin(); }
  const_iterator end() const { return cards_.end(); }
  const std::int64_t* data() const { return cards_.data(); }
  std::size_t size() const { return cards_.size(); }
  bool empty() const { return cards_.empty(); }
  std::int64_t front() const { return cards_.front(); }
  std::int64_t back() const { return cards_.back(); }
  std::int64_t operator[](std::size_t i) const { return cards_[i]; }

  void clear() {
    cards_.clear();
    bits_ = 0;
    distinct_ = true;
  }
  void push_back(std::int64_t card) {
    cards_.push_back(card);
    count(card);
  }
  template <typename It>
  void insert(const_iterator at, It first, It last) {
    if (at != cards_.end() || !std::forward_iterator<It>) {
      cards_.insert(at, first, last);
      recount();
      return;
    }
    // The bits worked out in registers, then stored once: counted entry
    // by entry into the members, each would wait on the last one's store.
    std::uint32_t bits = bits_;
    bool distinct = distinct_;
    for (It it = first; it != last; ++it) count(*it, bits, distinct);
    cards_.insert(cards_.end(), first, last);
    bits_ = bits;
    distinct_ = distinct;
  }
  void assign(std::size_t n, std::int64_t card) {
    cards_.assign(n, card);
    recount();
  }
  template <typename It>
  void assign(It first, It last) {
    cards_.assign(first, last);
    recount();
  }
  // takeCard on the list; false when the hand does not hold the card.
  bool take(std::int64_t card) {
    if (!takeCard(cards_, card)) return false;
    // Of distinct cards the one taken was the only one of its kind.
    if (distinct_) {
      bits_ &= ~(static_cast<std::uint32_t>(isValidCard(card)) << (card & 31));
    } else {
      recount();
    }
    return true;
  }
  // sortBySortValue on the list; the cards, so the bits, stay.
  void sort(std::int64_t trump) {
    if (distinct_) {
      sortDistinctCards(cards_, bits_, trump);
    } else {
      sortBySortValue(cards_, trump);
    }
  }

  friend bool operator==(const HeldCards& a, const HeldCards& b) { return a.cards_ == b.cards_; }
  friend bool operator==(const HeldCards& a, const Cards& b) { return a.cards_ == b; }

 private:
  // Adds one entry of the list to the bits.
  void count(std::int64_t card) { count(card, bits_, distinct_); }
  static void count(std::int64_t card, std::uint32_t& bits, bool& distinct) {
    const std::uint32_t bit = static_cast<std::uint32_t>(isValidCard(card)) << (card & 31);
    distinct = distinct & (bit != 0) & ((bits & bit) == 0);
    bits |= bit;
  }
  void recount() {
    bits_ = 0;
    distinct_ = true;
    for (std::int64_t c : cards_) count(c);
  }

  Cards cards_;
  std::uint32_t bits_ = 0;
  bool distinct_ = true;  // every entry a different real card
};

// Sorts a hand as the list form does.
inline void sortBySortValue(HeldCards& cards, std::int64_t trump) { cards.sort(trump); }

// The rules above for a held hand, reading its bits: the same answers.
inline bool canOutCard(std::int64_t card, std::int64_t roundType, const HeldCards& hand) {
  return canOutCardOfBits(card, roundType, hand.bits());
}
// The forced cards of a Hokum trick already led, the partner not calling
// the biggest card, for a hand of cardBits `held`.
void getForcedCardsOfBits(Hand hand, std::uint32_t held, const std::array<std::int64_t, 4>& current,
                          std::int64_t chair, std::int64_t roundType, std::int64_t trump,
                          std::vector<std::int64_t>& out);
// Most plays force nothing: those are told inline.
inline void getForcedCards(const HeldCards& hand, const std::array<std::int64_t, 4>& current, std::int64_t chair,
                           std::int64_t roundType, std::int64_t trump, std::int64_t contract,
                           bool isFriendCallBiggest, std::vector<std::int64_t>& out) {
  if (isFriendCallBiggest || contract != Suit_Hokum || roundType == CardType_Invalid) {
    out.clear();
    return;
  }
  getForcedCardsOfBits(hand, hand.bits(), current, chair, roundType, trump, out);
}
void getLegalCards(const HeldCards& hand, std::int64_t roundType, Hand forced, std::vector<std::int64_t>& out);

// Finds a hand's projects one after another, each found project's cards
// taken out before the next search (a card counts in one project only).
// A hand of distinct cards is searched on its bits, without lists.
class ProjectSearch {
 public:
  explicit ProjectSearch(Hand cards);
  explicit ProjectSearch(const HeldCards& cards);
  // One more card for the hand searched.
  void add(std::int64_t card);
  // What isIncludeTheProject finds in the cards left; those cards are taken out.
  std::pair<std::vector<std::int64_t>, bool> take(std::int64_t type, std::int64_t contract);
  // As take, building no card list.
  bool takeFound(std::int64_t type, std::int64_t contract);

 private:
  std::optional<std::uint32_t> mask_;  // none: the hand holds a card twice
  std::vector<std::int64_t> cards_;    // the hand, when there is no mask
};

// Hand judgements.
bool isScoreCard(std::int64_t card, Hand hand, Hand played, std::int64_t trump);
std::vector<std::int64_t> getScoreCards(Hand hand, Hand played, std::int64_t trump, bool firstCardClosed);
std::int64_t getScoreCardNum(Hand cards, std::int64_t suit, bool isTrump);
std::int64_t getBestTrumpType(Hand cards, std::int64_t publicCard);
bool isBiggerThanAll(std::int64_t card, Hand cards, std::int64_t trump);
bool checkCanGawah(const std::array<Hand, 4>& hands, std::int64_t chair, std::int64_t trump);
bool isMostOverKInHandCard(Hand cards, std::int64_t trump);
bool isAllBelow10InHandCard(Hand cards);

}  // namespace baloot::gamelogic
