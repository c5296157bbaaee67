#include "servers/games/baloot/gamelogic/cardcommon.h"

#include <execinfo.h>

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <optional>

#include "log/log.h"
#include "servers/games/baloot/gamelogic/chairs.h"

namespace baloot::gamelogic {

namespace {

// A bad card value is a caller's fault; the stack says which caller.
void logBadCard(std::string_view fn, std::int64_t card) {
  if (!log::gLogger().wants(log::debugLevel)) return;
  void* frames[32];
  const int n = backtrace(frames, 32);
  std::string stack;
  if (char** symbols = backtrace_symbols(frames, n)) {
    for (int i = 1; i < n; ++i) {
      stack += "\n";
      stack += symbols[i];
    }
    std::free(symbols);
  }
  log::Debug("%s invalid card %d%s", fn, card, stack);
}

// Sort values of the 32 cards under each trump 0..3 and under none (row 4;
// any other trump matches no suit either): a hand sort looks keys up.
constexpr auto kSortValues = [] {
  std::array<std::array<std::int64_t, CARD_COUNT>, 5> table{};
  for (std::int64_t trump = 0; trump < 5; ++trump) {
    for (std::int64_t c = 0; c < CARD_COUNT; ++c) {
      table[static_cast<std::size_t>(trump)][static_cast<std::size_t>(c)] = getCardSortValue(c, trump);
    }
  }
  return table;
}();

// Each row of kSortValues in ascending order, and each card's place in it:
// the sort values of the 32 real cards under one trump are all different.
struct SortOrder {
  std::array<std::array<std::int8_t, CARD_COUNT>, 5> card{};   // by place
  std::array<std::array<std::int8_t, CARD_COUNT>, 5> place{};  // by card
};
constexpr SortOrder kSortOrder = [] {
  SortOrder order;
  for (std::size_t row = 0; row < 5; ++row) {
    for (std::size_t c = 0; c < CARD_COUNT; ++c) {
      std::size_t below = 0;
      for (std::size_t other = 0; other < CARD_COUNT; ++other) {
        if (kSortValues[row][other] < kSortValues[row][c]) ++below;
      }
      order.place[row][c] = static_cast<std::int8_t>(below);
      order.card[row][below] = static_cast<std::int8_t>(c);
    }
  }
  return order;
}();

// Writes the cards of `bits` in sort order under `trump` over the front of
// `cards`; the number written. A hand's few cards come suit by suit from the
// tables; more than those hold, a bit per place in the row's order.
std::size_t writeSorted(std::vector<std::int64_t>& cards, std::uint32_t bits, std::int64_t trump) {
  const OrderedCards ordered = orderedCards(bits, trump);
  if (ordered.count <= OrderedCards::kMaxCards) {
    for (std::int64_t i = 0; i < ordered.count; ++i) cards[static_cast<std::size_t>(i)] = ordered[i];
    return static_cast<std::size_t>(ordered.count);
  }
  const std::size_t rowIndex = trump >= 0 && trump < 4 ? static_cast<std::size_t>(trump) : 4;
  const auto& place = kSortOrder.place[rowIndex];
  const auto& byPlace = kSortOrder.card[rowIndex];
  std::uint32_t places = 0;
  for (; bits != 0; bits &= bits - 1) {
    places |= std::uint32_t{1} << place[static_cast<std::size_t>(std::countr_zero(bits))];
  }
  std::size_t i = 0;
  for (; places != 0; places &= places - 1) cards[i++] = byPlace[static_cast<std::size_t>(std::countr_zero(places))];
  return i;
}

bool contains(Hand cards, std::int64_t card) { return std::find(cards.begin(), cards.end(), card) != cards.end(); }

std::vector<std::int64_t> runCards(std::int64_t top, std::int64_t length) {
  std::vector<std::int64_t> out;
  out.reserve(static_cast<std::size_t>(length));
  for (std::int64_t c = top - length + 1; c <= top; ++c) out.push_back(c);
  return out;
}

// The highest run of `length` ranks in `suit` among distinct cards.
std::pair<bool, std::int64_t> serialInMask(std::uint32_t mask, std::int64_t suit, std::int64_t length) {
  if (length <= 0 || length > 8 || suit < 0 || suit > 3) return {false, -1};
  const std::uint32_t ranks = (mask >> (8 * suit)) & 0xffu;
  // Bit k stays set when ranks k .. k+length-1 are all held.
  std::uint32_t runs = ranks;
  for (std::int64_t i = 1; i < length; ++i) runs &= ranks >> i;
  if (runs == 0) return {false, -1};
  return {true, suit * 8 + (std::bit_width(runs) - 1) + length - 1};
}

// The run search for any list: the highest card of the first window of
// `length` cards (in descending order) that spans exactly `length` ranks.
std::pair<bool, std::int64_t> plainSerialInAType(std::int64_t suit, std::int64_t length, Hand cards) {
  std::array<std::int64_t, CARD_COUNT> same{};
  std::size_t n = 0;
  for (std::int64_t c : cards) {
    if (isValidCard(c) && c / 8 == suit && n < same.size()) same[n++] = c;
  }
  if (length <= 0 || static_cast<std::int64_t>(n) < length) return {false, -1};
  std::sort(same.begin(), same.begin() + static_cast<std::ptrdiff_t>(n), std::greater<>());
  const auto len = static_cast<std::size_t>(length);
  for (std::size_t i = 0; i + len <= n; ++i) {
    if (same[i] - same[i + len - 1] == length - 1) return {true, same[i]};
  }
  return {false, -1};
}

// The highest run of `length` (1..8) among distinct cards, spades searched
// first as haveSerial does; 0 when none. Suits are the bytes of the mask from
// diamonds up, so that run starts at the highest bit of the runs of all four
// suits at once, once starts too near a suit's top for the run are left out.
std::uint32_t runInMask(std::uint32_t mask, std::int64_t length) {
  std::uint32_t runs = mask;
  for (std::int64_t i = 1; i < length; ++i) runs &= mask >> i;
  runs &= std::uint32_t{0x01010101} * ((std::uint32_t{1} << (9 - length)) - 1);
  if (runs == 0) return 0;
  return ((std::uint32_t{1} << length) - 1) << (std::bit_width(runs) - 1);
}

std::pair<std::vector<std::int64_t>, bool> serialProject(Hand cards, std::int64_t length) {
  auto [top, found] = haveSerial(length, cards);
  if (!found) return {{}, false};
  return {runCards(top, length), true};
}

}  // namespace

std::uint32_t cardBits(Hand cards) {
  std::uint32_t bits = 0;
  for (std::int64_t c : cards) bits |= static_cast<std::uint32_t>(isValidCard(c)) << (c & 31);
  return bits;
}

std::optional<std::uint32_t> distinctCardMask(Hand cards) {
  std::uint32_t mask = 0;
  for (std::int64_t c : cards) {
    if (!isValidCard(c)) continue;
    const std::uint32_t bit = std::uint32_t{1} << c;
    if ((mask & bit) != 0) return std::nullopt;
    mask |= bit;
  }
  return mask;
}

std::vector<std::int64_t> cardsOfMask(std::uint32_t mask) {
  std::vector<std::int64_t> out;
  out.reserve(static_cast<std::size_t>(std::popcount(mask)));
  for (; mask != 0; mask &= mask - 1) out.push_back(std::countr_zero(mask));
  return out;
}

std::uint32_t projectInMask(std::uint32_t mask, std::int64_t type, std::int64_t contract) {
  switch (type) {
    case PROJECT_SIRA:
      return runInMask(mask, 3);
    case PROJECT_FIFTY:
      return runInMask(mask, 4);
    case PROJECT_HUNDRED: {
      if (const std::uint32_t run = runInMask(mask, 5)) return run;
      // Four of a kind among 10, J, Q, K and, in Hokum, A.
      const std::int64_t topRank = contract == Suit_Hokum ? CardValueA : CardValueK;
      for (std::int64_t rank = CardValue10; rank <= topRank; ++rank) {
        const std::uint32_t all = std::uint32_t{0x01010101} << rank;
        if ((mask & all) == all) return all;
      }
      return 0;
    }
    case PROJECT_FOURHUNDRED: {
      const std::uint32_t aces = std::uint32_t{0x01010101} << CardValueA;
      return (mask & aces) == aces ? aces : 0;
    }
    default:
      return 0;
  }
}

std::int64_t getCardType(std::int64_t card) {
  if (!isValidCard(card)) {
    logBadCard("getCardType", card);
    return CardType_Invalid;
  }
  return card / 8;
}

std::int64_t getCardValue(std::int64_t card) {
  if (!isValidCard(card)) {
    logBadCard("getCardValue", card);
    return -1;
  }
  return card % 8;
}

void sortBySortValue(std::vector<std::int64_t>& cards, std::int64_t trump) {
  // Up to 16 entries std::sort is a plain insertion sort, which keeps equal
  // keys (non-cards) in input order; this one does the same with each key
  // computed once. Longer lists, never a hand, keep std::sort itself.
  constexpr std::size_t kInsertionMax = 16;
  const std::size_t n = cards.size();
  if (n > kInsertionMax) {
    std::sort(cards.begin(), cards.end(), [trump](std::int64_t a, std::int64_t b) {
      return getCardSortValue(a, trump) < getCardSortValue(b, trump);
    });
    return;
  }
  const std::size_t rowIndex = trump >= 0 && trump < 4 ? static_cast<std::size_t>(trump) : 4;
  // Distinct real cards (every hand at a table) sort from their bits;
  // non-cards, all of one key above every card, follow in the order given.
  // A card held twice takes the insertion sort below.
  {
    std::uint32_t bits = 0;
    bool twice = false;
    std::array<std::int64_t, kInsertionMax> others;
    std::size_t otherCount = 0;
    for (std::int64_t c : cards) {
      if (!isValidCard(c)) {
        others[otherCount++] = c;
        continue;
      }
      const std::uint32_t bit = std::uint32_t{1} << c;
      twice = twice || (bits & bit) != 0;
      bits |= bit;
    }
    if (!twice) {
      std::size_t i = writeSorted(cards, bits, trump);
      for (std::size_t k = 0; k < otherCount; ++k) cards[i++] = others[k];
      return;
    }
  }
  const auto& row = kSortValues[rowIndex];
  std::array<std::int64_t, kInsertionMax> keys;
  for (std::size_t i = 0; i < n; ++i) {
    keys[i] = isValidCard(cards[i]) ? row[static_cast<std::size_t>(cards[i])] : NON_CARD_SORT_VALUE;
  }
  for (std::size_t i = 1; i < n; ++i) {
    const std::int64_t card = cards[i];
    const std::int64_t key = keys[i];
    std::size_t j = i;
    for (; j > 0 && key < keys[j - 1]; --j) {
      cards[j] = cards[j - 1];
      keys[j] = keys[j - 1];
    }
    cards[j] = card;
    keys[j] = key;
  }
}

void sortDistinctCards(std::vector<std::int64_t>& cards, std::uint32_t bits, std::int64_t trump) {
  writeSorted(cards, bits, trump);
}

std::string getCardHex(std::int64_t card) {
  if (!isValidCard(card)) return "n/a";
  return std::string(type_desc[static_cast<std::size_t>(card / 8)]) +
         std::string(value_desc[static_cast<std::size_t>(card % 8)]);
}

std::string getCardsHex(Hand cards) {
  std::string out = "[";
  for (std::int64_t c : cards) {
    out += getCardHex(c);
    out += ' ';
  }
  return out + "]";
}

void removeCards(std::vector<std::int64_t>& from, Hand cards) {
  for (std::int64_t c : cards) takeCard(from, c);
}

std::array<std::vector<std::int64_t>, 4> sortCards(Hand cards) {
  std::array<std::vector<std::int64_t>, 4> out;
  for (std::int64_t c : cards) {
    if (isValidCard(c)) out[static_cast<std::size_t>(c / 8)].push_back(c);
  }
  return out;
}

std::int64_t getWinner(const std::array<std::int64_t, 4>& cards, std::int64_t roundType, std::int64_t trump) {
  const auto& ranks = trickRankRow(roundType, trump);
  // One key per entry, rank above and the earlier place breaking ties
  // below, and the largest taken without a branch: the order of a trick's
  // ranks is random, so comparisons that branch would mispredict. A no card
  // (rank -2) keeps nothing above the place bits.
  std::int64_t top = 0;
  for (std::size_t i = 0; i < cards.size(); ++i) {
    const std::int64_t c = cards[i];
    const std::int64_t above = (ranks[static_cast<std::size_t>(c & 31)] + 2) * static_cast<std::int64_t>(isValidCard(c));
    top = std::max(top, above * 8 + static_cast<std::int64_t>(7 - i));
  }
  return top < 8 ? -1 : 7 - (top & 7);
}

bool canOutCard(std::int64_t card, std::int64_t roundType, Hand hand) {
  return canOutCardOfBits(card, roundType, cardBits(hand));
}

namespace {

// getForcedCards with the hand's cardBits given by `bits`, asked only when
// the led suit matters.
template <typename Bits>
void forcedCards(Hand hand, Bits bits, const std::array<std::int64_t, 4>& current, std::int64_t chair,
                 std::int64_t roundType, std::int64_t trump, std::int64_t contract, bool isFriendCallBiggest,
                 std::vector<std::int64_t>& out) {
  out.clear();
  if (isFriendCallBiggest || contract != Suit_Hokum || roundType == CardType_Invalid) return;
  const std::int64_t winner = getWinner(current, roundType, trump);
  if (winner < 0 || sameTeam(winner, chair)) return;
  if (roundType != trump && (bits() & suitBits(roundType)) != 0) return;
  const std::int64_t winRank = getCardRank(current[static_cast<std::size_t>(winner)], roundType, trump);
  for (std::int64_t c : hand) {
    if (getCardRank(c, roundType, trump) > winRank) out.push_back(c);
  }
}

// getLegalCards with the hand's cardBits given.
void legalCards(Hand hand, std::uint32_t held, std::int64_t roundType, Hand forced, std::vector<std::int64_t>& out) {
  // Only real cards are kept, so which ones pass is a question of bits. The
  // hand is then copied in order without a branch per card, which random
  // hands would mispredict.
  const std::uint32_t allowed = legalCardBits(held, roundType, forced);
  out.resize(hand.size());
  std::size_t n = 0;
  for (std::int64_t c : hand) {
    out[n] = c;
    n += static_cast<std::size_t>(isValidCard(c)) & (allowed >> (c & 31) & 1u);
  }
  out.resize(n);
}

}  // namespace

void getForcedCards(Hand hand, const std::array<std::int64_t, 4>& current, std::int64_t chair,
                    std::int64_t roundType, std::int64_t trump, std::int64_t contract, bool isFriendCallBiggest,
                    std::vector<std::int64_t>& out) {
  forcedCards(hand, [hand] { return cardBits(hand); }, current, chair, roundType, trump, contract, isFriendCallBiggest,
              out);
}

void getForcedCardsOfBits(Hand hand, std::uint32_t held, const std::array<std::int64_t, 4>& current,
                          std::int64_t chair, std::int64_t roundType, std::int64_t trump,
                          std::vector<std::int64_t>& out) {
  forcedCards(hand, [held] { return held; }, current, chair, roundType, trump, Suit_Hokum, false, out);
}

void getLegalCards(Hand hand, std::int64_t roundType, Hand forced, std::vector<std::int64_t>& out) {
  legalCards(hand, cardBits(hand), roundType, forced, out);
}

void getLegalCards(const HeldCards& hand, std::int64_t roundType, Hand forced, std::vector<std::int64_t>& out) {
  legalCards(hand, hand.bits(), roundType, forced, out);
}

std::pair<bool, std::int64_t> haveSerialInAType(std::int64_t suit, std::int64_t length, Hand cards) {
  if (const auto mask = distinctCardMask(cards)) return serialInMask(*mask, suit, length);
  return plainSerialInAType(suit, length, cards);
}

std::pair<std::int64_t, bool> haveSerial(std::int64_t length, Hand cards) {
  const auto mask = distinctCardMask(cards);
  for (std::int64_t suit = CardType_Spade; suit >= CardType_Diamond; --suit) {
    auto [found, top] = mask ? serialInMask(*mask, suit, length) : plainSerialInAType(suit, length, cards);
    if (found) return {top, true};
  }
  return {-1, false};
}

std::pair<std::vector<std::int64_t>, bool> haveSira(Hand cards) { return serialProject(cards, 3); }

std::pair<std::vector<std::int64_t>, bool> haveFifty(Hand cards) { return serialProject(cards, 4); }

std::pair<std::vector<std::int64_t>, bool> haveFourOfAKind(Hand cards, bool withAces) {
  std::array<int, 8> perRank{};
  for (std::int64_t c : cards) {
    if (isValidCard(c)) ++perRank[static_cast<std::size_t>(c % 8)];
  }
  for (std::int64_t rank = CardValue10; rank <= CardValueA; ++rank) {
    if (rank == CardValueA && !withAces) break;
    if (perRank[static_cast<std::size_t>(rank)] == 4) return {{rank, rank + 8, rank + 16, rank + 24}, true};
  }
  return {{}, false};
}

std::pair<std::vector<std::int64_t>, bool> haveHundred(Hand cards, std::int64_t contract) {
  auto run = serialProject(cards, 5);
  if (run.second) return run;
  return haveFourOfAKind(cards, contract == Suit_Hokum);
}

std::pair<std::vector<std::int64_t>, bool> haveFourAces(Hand cards) {
  int aces = 0;
  for (std::int64_t c : cards) {
    if (isValidCard(c) && c % 8 == CardValueA) ++aces;
  }
  if (aces != 4) return {{}, false};
  return {{7, 15, 23, 31}, true};
}

std::pair<std::vector<std::int64_t>, bool> isIncludeTheProject(Hand cards, std::int64_t type, std::int64_t contract) {
  if (const auto mask = distinctCardMask(cards)) {
    const std::uint32_t found = projectInMask(*mask, type, contract);
    if (found == 0) return {{}, false};
    return {cardsOfMask(found), true};
  }
  switch (type) {
    case PROJECT_SIRA:
      return haveSira(cards);
    case PROJECT_FIFTY:
      return haveFifty(cards);
    case PROJECT_HUNDRED:
      return haveHundred(cards, contract);
    case PROJECT_FOURHUNDRED:
      return haveFourAces(cards);
    default:
      return {{}, false};
  }
}

ProjectSearch::ProjectSearch(Hand cards) : mask_(distinctCardMask(cards)) {
  if (!mask_) cards_.assign(cards.begin(), cards.end());
}

ProjectSearch::ProjectSearch(const HeldCards& cards) {
  if (cards.distinct()) {
    mask_ = cards.bits();
  } else {
    *this = ProjectSearch(Hand(cards));
  }
}

void ProjectSearch::add(std::int64_t card) {
  if (!mask_) {
    cards_.push_back(card);
    return;
  }
  // A non-card never takes part in a project.
  if (!isValidCard(card)) return;
  const std::uint32_t bit = std::uint32_t{1} << card;
  if ((*mask_ & bit) == 0) {
    *mask_ |= bit;
    return;
  }
  cards_ = cardsOfMask(*mask_);
  cards_.push_back(card);
  mask_.reset();
}

std::pair<std::vector<std::int64_t>, bool> ProjectSearch::take(std::int64_t type, std::int64_t contract) {
  if (!mask_) {
    auto found = isIncludeTheProject(cards_, type, contract);
    if (found.second) removeCards(cards_, found.first);
    return found;
  }
  const std::uint32_t found = projectInMask(*mask_, type, contract);
  if (found == 0) return {{}, false};
  *mask_ &= ~found;
  return {cardsOfMask(found), true};
}

bool ProjectSearch::takeFound(std::int64_t type, std::int64_t contract) {
  if (!mask_) return take(type, contract).second;
  const std::uint32_t found = projectInMask(*mask_, type, contract);
  *mask_ &= ~found;
  return found != 0;
}

bool isScoreCard(std::int64_t card, Hand hand, Hand played, std::int64_t trump) {
  if (!isValidCard(card)) return false;
  if (isBiggestCard(card, trump)) return true;
  const std::int64_t suit = card / 8;
  const std::int64_t value = getCardCompareValue(card, trump);
  for (std::int64_t other = suit * 8; other < suit * 8 + 8; ++other) {
    if (other == card || getCardCompareValue(other, trump) < value) continue;
    if (!contains(hand, other) && !contains(played, other)) return false;
  }
  return true;
}

std::vector<std::int64_t> getScoreCards(Hand hand, Hand played, std::int64_t trump, bool firstCardClosed) {
  std::vector<std::int64_t> out;
  for (std::int64_t c : hand) {
    if (firstCardClosed && isValidCard(c) && c / 8 == trump) continue;
    if (isScoreCard(c, hand, played, trump)) out.push_back(c);
  }
  return out;
}

std::int64_t getScoreCardNum(Hand cards, std::int64_t suit, bool isTrump) {
  static constexpr std::array<std::int64_t, 8> trumpOrder = {CardValueJ,  CardValue9, CardValueA, CardValue10,
                                                             CardValueK,  CardValueQ, CardValue8, CardValue7};
  static constexpr std::array<std::int64_t, 8> plainOrder = {CardValueA,  CardValue10, CardValueK, CardValueQ,
                                                             CardValueJ,  CardValue9,  CardValue8, CardValue7};
  const auto& order = isTrump ? trumpOrder : plainOrder;
  std::int64_t n = 0;
  for (std::int64_t rank : order) {
    if (!contains(cards, suit * 8 + rank)) break;
    ++n;
  }
  return n;
}

std::int64_t getBestTrumpType(Hand cards, std::int64_t publicCard) {
  std::array<std::int64_t, 4> perSuit{};
  for (std::int64_t c : cards) {
    if (isValidCard(c)) ++perSuit[static_cast<std::size_t>(c / 8)];
  }
  const std::int64_t skip = isValidCard(publicCard) ? publicCard / 8 : CardType_Invalid;
  std::int64_t best = -1;
  std::int64_t bestCount = -1;
  for (std::int64_t s = 0; s < 4; ++s) {
    if (s == skip) continue;
    if (perSuit[static_cast<std::size_t>(s)] > bestCount) {
      bestCount = perSuit[static_cast<std::size_t>(s)];
      best = s;
    }
  }
  return best;
}

bool isBiggerThanAll(std::int64_t card, Hand cards, std::int64_t trump) {
  if (!isValidCard(card)) return false;
  const std::int64_t suit = card / 8;
  const std::int64_t value = getCardCompareValue(card, trump);
  for (std::int64_t c : cards) {
    if (!isValidCard(c)) continue;
    if (suit != trump && c / 8 == trump) return false;
    if (c / 8 == suit && getCardCompareValue(c, trump) > value) return false;
  }
  return true;
}

bool checkCanGawah(const std::array<Hand, 4>& hands, std::int64_t chair, std::int64_t trump) {
  if (chair < 0 || chair > 3) return false;
  for (std::int64_t card : hands[static_cast<std::size_t>(chair)]) {
    for (std::int64_t other = 0; other < 4; ++other) {
      if (other != chair && !isBiggerThanAll(card, hands[static_cast<std::size_t>(other)], trump)) return false;
    }
  }
  return true;
}

bool isMostOverKInHandCard(Hand cards, std::int64_t trump) {
  int n = 0;
  for (std::int64_t c : cards) {
    if (isValidCard(c) && getCardCompareValue(c, trump) > 4) ++n;
  }
  return n > 4;
}

bool isAllBelow10InHandCard(Hand cards) {
  std::size_t n = 0;
  for (std::int64_t c : cards) {
    if (isValidCard(c) && getCardCompareValue(c, CardType_Invalid) < 10) ++n;
  }
  return n * 2 > cards.size();
}

}  // namespace baloot::gamelogic
