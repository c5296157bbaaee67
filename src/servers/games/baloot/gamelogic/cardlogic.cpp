/*
 * Keeps one deck as an array in deal order with a cursor, and answers rule questions that depend
 * on the trump and contract held beside it. A shuffle resets the cursor and fills the array from a
 * workbook row, a library deck or a plain shuffle. Dealing reads onward from the cursor, so a hand
 * is arranged by swapping cards into the positions just after it before they are read. Rearranging
 * by swaps keeps a whole deck whole. A shuffle clears the trump, so trump and contract have to be
 * set again before follow-suit or fallback-card questions are asked.
 */
#include "servers/games/baloot/gamelogic/cardlogic.h"

#include "utils/utils.h"

#include <algorithm>
#include <charconv>
#include <numeric>

#include "log/log.h"
#include "servers/games/baloot/gamelogic/xlsxreader.h"
#include "utils/utils.h"

namespace baloot::gamelogic {

namespace {

// A chair's arranged cards: five dealt plus the next card to deal.
constexpr std::int64_t kMaxPlaced = 6;

// Cell text as a decimal integer; anything else counts as 0.
std::int64_t cellNumber(const std::string& text) {
  std::int64_t v = 0;
  const char* begin = text.data();
  const char* end = begin + text.size();
  // std::from_chars accepts a minus sign but no plus sign, so a leading plus is stepped over here.
  if (begin != end && *begin == '+') ++begin;
  auto [p, ec] = std::from_chars(begin, end, v);
  // The whole cell must be consumed: "12" gives 12, while "12a" and "3.0" give 0, which is itself
  // a valid card number.
  if (ec != std::errc() || p != end || begin == end) return 0;
  return v;
}

// The index in value_desc is compared with card % 8 by the callers; -1 for an unknown text matches
// no card.
std::int64_t rankOfText(const std::string& text) {
  for (std::size_t i = 0; i < value_desc.size(); ++i) {
    if (value_desc[i] == text) return static_cast<std::int64_t>(i);
  }
  return -1;
}

// False when the cards of `mask` hold no project: no run of three in a
// suit and none of 10, J, Q, K, A in all four suits, which every project
// needs.
bool mayHoldProject(std::uint32_t mask) {
  // A bit survives when it and the next two are set. The 0x3f per suit byte allows only ranks 0 to
  // 5 as starts, so bits 6, 7 and 8, which span two suits, don't count as a run.
  const std::uint32_t runStarts = mask & (mask >> 1) & (mask >> 2) & 0x3f3f3f3fu;
  constexpr std::uint32_t kTenToAce = 0xffu & (0xffu << CardValue10);
  // The shifts lay the four suit bytes over the lowest one, so a rank's bit stays set only when
  // all four suits hold it.
  const std::uint32_t inAllSuits = mask & (mask >> 8) & (mask >> 16) & (mask >> 24) & kTenToAce;
  return (runStarts | inAllSuits) != 0;
}

}  // namespace

bool isFullDeck(const std::vector<std::int64_t>& deck) {
  if (deck.size() != static_cast<std::size_t>(CARD_COUNT)) return false;
  std::array<bool, CARD_COUNT> seen{};
  for (std::int64_t c : deck) {
    // Validity is tested first because the card is then used as an index. With 32 entries, all
    // valid and none repeated, no card can be absent.
    if (!isValidCard(c) || seen[static_cast<std::size_t>(c)]) return false;
    seen[static_cast<std::size_t>(c)] = true;
  }
  return true;
}

cardlogic::cardlogic(RandomSource& random, CardLibrary* library, std::string testDeckPath)
    : random_(random),
      seeded_(dynamic_cast<SeededRandom*>(&random)),
      library_(library),
      testDeckPath_(std::move(testDeckPath)) {
  // Takes 31 draws from the random source, so constructing a deck already advances a seeded
  // sequence.
  plainShuffle();
}

std::unique_ptr<cardlogic> newCardLogic(RandomSource& random, CardLibrary* library) {
  return std::make_unique<cardlogic>(random, library);
}

// Fisher-Yates from the last position down: each position swaps with a drawn one at or below it.
// Starting from 0 to 31 in order makes the result a whole deck whatever was there before.
void cardlogic::plainShuffle() {
  std::iota(cards.begin(), cards.end(), 0);
  const auto shuffleWith = [this](auto& random) {
    for (std::int64_t i = CARD_COUNT - 1; i > 0; --i) {
      std::swap(cards[static_cast<std::size_t>(i)], cards[static_cast<std::size_t>(random.Intn(i + 1))]);
    }
  };
  // A seeded source (simulations, tests, benches) is drawn from without a
  // virtual call per card: the same draws, in the same order.
  if (seeded_ != nullptr) {
    shuffleWith(*seeded_);
  } else {
    shuffleWith(random_);
  }
}

void cardlogic::shuffle(bool test, std::int64_t controlChair, std::int64_t firstOutChair, std::int64_t doubling,
                        bool isNewUser) {
  trumpType = CardType_Invalid;
  currentCardIndex = 0;
  isFirstOutCardClose = false;
  cards.fill(0);
  // A failed read returns before laying out any cards, so the choices below still start from the
  // cleared array.
  if (test && readBalootCards()) return;
  if (controlChair >= 0 && controlChair < CHAIR_COUNT) {
    // Drawn before the new-user test and the library check, so each controlled shuffle uses this
    // draw even when the value is ignored.
    const std::int64_t r = random_.Intn(100);
    std::int64_t libraryType;
    if (isNewUser) {
      libraryType = 4;
    } else if (doubling < 0) {
      // A negative doubling picks type 0 in 80 of 100 draws, and types 1 and 2 in 10 each: r = 85
      // gives type 1.
      libraryType = r < 80 ? 0 : (r < 90 ? 1 : 2);
    } else {
      libraryType = r < 50 ? 3 : 5;
    }
    if (library_ != nullptr) {
      auto [ok, deck] = library_->GetControlCards(libraryType, controlChair, firstOutChair, doubling);
      // The full-deck check also guards the copy, since a longer list would run past the array.
      if (ok && isFullDeck(deck)) {
        std::copy(deck.begin(), deck.end(), cards.begin());
        return;
      }
      if (ok) {
        log::Release("cardlogic.shuffle control cards are not a deck %v", deck);
      } else {
        log::Release("cardlogic.shuffle no control cards for chair %d, plain shuffle", controlChair);
      }
    }
  }
  plainShuffle();
}

bool cardlogic::readBalootCards() {
  auto row = readFirstSheetFirstRow(testDeckPath_);
  if (!row) return false;
  std::vector<std::int64_t> listed;
  for (const auto& cell : *row) {
    const std::int64_t card = cellNumber(cell);
    if (isValidCard(card)) listed.push_back(card);
  }
  // An empty list, or more than 32 valid numbers, is refused while the deck is still untouched.
  if (listed.empty() || listed.size() > static_cast<std::size_t>(CARD_COUNT)) return false;
  // The random whole deck guarantees that every listed card is found, and fills the positions
  // after a short list. A row of 7, 12 puts those two first and leaves the other 30 random.
  plainShuffle();
  for (std::size_t n = 0; n < listed.size(); ++n) {
    auto at = std::find(cards.begin(), cards.end(), listed[n]);
    std::iter_swap(at, cards.begin() + static_cast<std::ptrdiff_t>(n));
  }
  return true;
}

Cards cardlogic::getNormalCards() {
  Cards out;
  out.reserve(static_cast<std::size_t>(BUY_PHRSE_HOLD_CARD));
  getNormalCards(out);
  return out;
}

void cardlogic::getNormalCards(Cards& out) {
  // Five different cards of the deck (any deck laid out is a whole one) are
  // read in their sort order from their bits.
  out.clear();
  if (currentCardIndex >= 0 && currentCardIndex <= CARD_COUNT - BUY_PHRSE_HOLD_CARD) {
    std::uint32_t bits = 0;
    for (std::int64_t i = 0; i < BUY_PHRSE_HOLD_CARD; ++i) {
      const std::int64_t c = cards[static_cast<std::size_t>(currentCardIndex + i)];
      // An invalid card adds a zero bit, and masking with 31 keeps the shift amount defined for
      // it.
      bits |= static_cast<std::uint32_t>(isValidCard(c)) << (c & 31);
    }
    // Five set bits prove five valid, different cards. Otherwise the cursor hasn't moved, and the
    // slower path below reads the same positions again.
    if (cardCount(bits) == BUY_PHRSE_HOLD_CARD) {
      currentCardIndex += BUY_PHRSE_HOLD_CARD;
      const OrderedCards ordered = orderedCards(bits, CardType_Invalid);
      for (std::int64_t i = 0; i < BUY_PHRSE_HOLD_CARD; ++i) out.push_back(ordered[i]);
      return;
    }
  }
  // Near the end of the deck the missing cards come back as NO_CARD: from cursor 30, two cards and
  // three NO_CARD entries.
  for (std::int64_t i = 0; i < BUY_PHRSE_HOLD_CARD; ++i) out.push_back(getOneCard());
  sortBySortValue(out, CardType_Invalid);
}

template <typename Match>
std::int64_t cardlogic::findFrom(std::int64_t from, Match match) const {
  for (std::int64_t p = std::max<std::int64_t>(from, 0); p < CARD_COUNT; ++p) {
    if (match(cards[static_cast<std::size_t>(p)])) return p;
  }
  return -1;
}

// Tries the user's libraries in order and stops after the first that places at least one card. Up
// to six cards are swapped in from the cursor on; the deal then takes five, leaving a sixth as the
// next card.
Cards cardlogic::getNormalCardsInControl(std::int64_t userId) {
  if (library_ == nullptr) return getNormalCards();
  auto [ok, libraries] = library_->GetUserControlCards(userId);
  if (!ok || libraries.empty()) return getNormalCards();

  const std::int64_t cursor = currentCardIndex;
  // A cursor outside the deck has nowhere to place a card.
  if (cursor < 0 || cursor >= CARD_COUNT) return getNormalCards();
  std::int64_t count = 0;
  // False when nothing could be placed; the deck is unchanged then, so asking
  // again would fail again (a huge count from the service must not spin).
  auto place = [&](std::int64_t pos) {
    const std::int64_t to = cursor + count;
    if (pos < 0 || to < 0 || to >= CARD_COUNT) return false;
    std::swap(cards[static_cast<std::size_t>(pos)], cards[static_cast<std::size_t>(to)]);
    ++count;
    return true;
  };
  auto ofRank = [](std::int64_t rank) { return [rank](std::int64_t c) { return rank >= 0 && c % 8 == rank; }; };

  for (const auto& lib : libraries) {
    for (const auto& conf : lib.Cards) {
      for (std::int64_t i = 0; i < conf.Count && count < kMaxPlaced; ++i) {
        // Searching starts behind the cards already placed, so a later request can't move them.
        if (!place(findFrom(cursor + count, ofRank(rankOfText(conf.ValueDesc))))) break;
      }
    }
    for (const auto& project : lib.Projects) {
      for (std::int64_t i = 0; i < project.Count && count < kMaxPlaced; ++i) {
        const std::int64_t before = count;
        for (std::int64_t card : getCardsByProjectDesc(project, count)) {
          // A project may be cut short: with four cards placed, only two of a run of three still
          // fit.
          if (count >= kMaxPlaced) break;
          place(findFrom(cursor + before, [card](std::int64_t c) { return c == card; }));
        }
        // A round that placed nothing would repeat unchanged, so the count is abandoned.
        if (count == before) break;
      }
    }
    if (count < kMaxPlaced) {
      const std::int64_t s = random_.Intn(4);
      for (std::int64_t i = 0; i < lib.SameTypeCount && count < kMaxPlaced; ++i) {
        if (!place(findFrom(cursor + count, [s](std::int64_t c) { return c / 8 == s; }))) break;
      }
    }
    // Searched behind the arranged cards, so the public card isn't taken from among them. The swap
    // happens even when this library placed nothing and the next one is tried.
    const std::int64_t pub = findFrom(cursor + count, ofRank(rankOfText(lib.PublicCard)));
    if (pub >= 0) std::swap(cards[static_cast<std::size_t>(pub)], cards[static_cast<std::size_t>(PUBLIC_CARD_POS)]);
    if (count > 0) break;
  }
  return getNormalCards();
}

Cards cardlogic::getCardsByProjectDesc(const ProjectConf& project, std::int64_t start) const {
  // Clamping gives an empty view at the deck's end rather than one that starts outside it.
  const std::int64_t from = std::clamp<std::int64_t>(currentCardIndex + start, 0, CARD_COUNT);
  const Hand undealt(cards.data() + from, static_cast<std::size_t>(CARD_COUNT - from));
  std::pair<Cards, bool> found;
  if (project.ProjectDesc == "三联顺") {
    found = haveSira(undealt);
  } else if (project.ProjectDesc == "四联顺") {
    found = haveFifty(undealt);
  } else if (project.ProjectDesc == "五联顺") {
    auto [top, ok] = haveSerial(5, undealt);
    // The run is rebuilt downward from its highest card, as neighbouring ranks of a suit have
    // consecutive numbers.
    if (ok) found = {{top - 4, top - 3, top - 2, top - 1, top}, true};
  } else if (project.ProjectDesc == "四张相同") {
    found = haveFourOfAKind(undealt, true);
  }
  return found.second ? found.first : Cards{};
}

bool cardlogic::canOut(std::int64_t card, std::int64_t roundType, Hand hand) const {
  const std::uint32_t bits = cardBits(hand);
  // Only a valid card may be used as a shift amount; other values are looked up in the hand
  // itself.
  const bool held = isValidCard(card) ? (bits & (std::uint32_t{1} << card)) != 0
                                      : std::find(hand.begin(), hand.end(), card) != hand.end();
  if (!held) {
    log::Release("cardlogic.canOut %d not exist in [%v]", card, hand);
    return false;
  }
  return canOutCardOfBits(card, roundType, bits);
}

std::int64_t cardlogic::worstCard(Hand hand, std::int64_t roundType) const {
  if (hand.empty()) return NO_CARD;
  if (hand.size() == 1) return hand[0];
  std::array<std::int64_t, 4> perSuit{};
  std::array<std::int64_t, 4> firstOfSuit = {-1, -1, -1, -1};
  for (std::int64_t c : hand) {
    if (!isValidCard(c)) continue;
    const auto s = static_cast<std::size_t>(c / 8);
    if (perSuit[s]++ == 0) firstOfSuit[s] = c;
  }
  // A held card of the led suit comes first, taken as the earliest in hand order, so the order of
  // the hand affects the answer.
  if (roundType >= 0 && roundType < 4 && perSuit[static_cast<std::size_t>(roundType)] > 0) {
    return firstOfSuit[static_cast<std::size_t>(roundType)];
  }
  std::int64_t shortest = -1, longest = -1;
  for (std::int64_t s = 0; s < 4; ++s) {
    const std::int64_t n = perSuit[static_cast<std::size_t>(s)];
    if (s == trumpType || n == 0) continue;
    // The strict comparison keeps the lower-numbered suit on a tie.
    if (shortest < 0 || n < perSuit[static_cast<std::size_t>(shortest)]) shortest = s;
    if (longest < 0 || n > perSuit[static_cast<std::size_t>(longest)]) longest = s;
  }
  const bool holdsTrump = trumpType >= 0 && trumpType < 4 && perSuit[static_cast<std::size_t>(trumpType)] > 0;
  if (!holdsTrump) return longest < 1 ? hand[0] : firstOfSuit[static_cast<std::size_t>(longest)];
  // With trump 2, led suit 3 and suit counts 3, 1, 2, 0, this gives the first card of suit 1.
  // Trump is left out of the comparison, so hand[0] is the answer when no other suit is held.
  return shortest < 0 ? hand[0] : firstOfSuit[static_cast<std::size_t>(shortest)];
}

std::array<std::int64_t, 4> cardlogic::getBestProject(Hand cards) const {
  ProjectSearch search(cards);
  return countProjects(search);
}

std::array<std::int64_t, 4> cardlogic::getBestProject(const HeldCards& cards) const {
  // Most hands hold no project at all: told from the bits before a search.
  if (cards.distinct() && !mayHoldProject(cards.bits())) return {};
  ProjectSearch search(cards);
  return countProjects(search);
}

// One search object serves all types from the highest down, so its state carries over from one
// type to the next. A type is tried at most twice and dropped at the first failure; under
// Suit_Hokum the PROJECT_FOURHUNDRED count stays 0.
std::array<std::int64_t, 4> cardlogic::countProjects(ProjectSearch& search) const {
  std::array<std::int64_t, 4> counts{};
  for (std::int64_t type = PROJECT_FOURHUNDRED; type >= PROJECT_SIRA; --type) {
    if (type == PROJECT_FOURHUNDRED && suit == Suit_Hokum) continue;
    for (int attempt = 0; attempt < 2; ++attempt) {
      if (!search.takeFound(type, suit)) break;
      ++counts[static_cast<std::size_t>(type)];
    }
  }
  return counts;
}

bool cardlogic::test(int argc) {
  auto stop = utils::TimeCost("cardlogic.test");
  // argc includes the program name, so a start without arguments gives 1 and false.
  return argc > 1;
}

}  // namespace baloot::gamelogic
