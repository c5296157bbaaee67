// The deck of one table and the rule operations that need the deal's trump:
// shuffling (random, a test deck from a workbook, or a deck composed by the
// card library under card control), dealing, follow suit, the trick winner,
// the fallback card of automatic play and the project hints of a hand.
//
// Thread-safety: one `cardlogic` per table, used only on that table's worker.
// The random source and the card library it was given must outlive it.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "servers/games/baloot/gamelogic/cardcommon.h"
#include "servers/games/baloot/gamelogic/cardlibrary.h"
#include "servers/games/baloot/gamelogic/random.h"

namespace baloot::gamelogic {

inline constexpr const char* kTestDeckPath = "./baloot_excel/balootcards.xlsx";

class cardlogic {
 public:
  // Trump type 4, contract Suit_Invalid and a plain random deck. `library`
  // may be null: card control then always falls back to the random deck.
  explicit cardlogic(RandomSource& random, CardLibrary* library = nullptr, std::string testDeckPath = kTestDeckPath);

  // A fresh deck and cursor 0; the contract is kept.
  void shuffle(bool test, std::int64_t controlChair, std::int64_t firstOutChair, std::int64_t doubling,
               bool isNewUser);
  // Lays out the test deck of the workbook; false when there is none.
  bool readBalootCards();
  // The card at the cursor, moving it on; 32 once the deck is dealt.
  std::int64_t getOneCard() {
    if (currentCardIndex < 0 || currentCardIndex >= CARD_COUNT) return NO_CARD;
    return cards[static_cast<std::size_t>(currentCardIndex++)];
  }
  // The next five cards, sorted by sort value without trump.
  Cards getNormalCards();
  // The same into `out`, whose room is kept.
  void getNormalCards(Cards& out);
  // The next five cards after arranging the deck by the user's card library.
  Cards getNormalCardsInControl(std::int64_t userId);
  // The cards of that project among the undealt cards from cursor + start.
  Cards getCardsByProjectDesc(const ProjectConf& project, std::int64_t start) const;

  void setTrumpAndSuit(std::int64_t trump, std::int64_t contract) {
    trumpType = trump;
    suit = contract;
  }
  void setIsFirstOutCardClose(bool closed) { isFirstOutCardClose = closed; }

  // Follow suit; a card not in the hand is refused with a log line.
  bool canOut(std::int64_t card, std::int64_t roundType, Hand hand) const;
  // Inline for a real card of the hand, the case of every play.
  bool canOut(std::int64_t card, std::int64_t roundType, const HeldCards& hand) const {
    if (isValidCard(card) && hand.holds(card)) return canOutCardOfBits(card, roundType, hand.bits());
    return canOut(card, roundType, Hand(hand));
  }
  std::int64_t getCardRank(std::int64_t card, std::int64_t roundType) const {
    return gamelogic::getCardRank(card, roundType, trumpType);
  }
  // The winning chair of four cards given in chair order.
  std::int64_t getWinner(const std::array<std::int64_t, 4>& cards, std::int64_t roundType) const {
    return gamelogic::getWinner(cards, roundType, trumpType);
  }
  // The card automatic play plays; 32 for an empty hand.
  std::int64_t worstCard(Hand hand, std::int64_t roundType) const;
  // Project counts per type PROJECT_SIRA .. PROJECT_FOURHUNDRED (at most 2 each).
  std::array<std::int64_t, 4> getBestProject(Hand cards) const;
  std::array<std::int64_t, 4> getBestProject(const HeldCards& cards) const;

  // True when the process was started with at least one argument.
  static bool test(int argc);

  std::array<std::int64_t, CARD_COUNT> cards{};  // deck in deal order
  std::int64_t trumpType = CardType_Invalid;
  std::int64_t suit = Suit_Invalid;  // contract of the deal
  std::int64_t currentCardIndex = 0;  // deck position of the next card to deal
  bool isFirstOutCardClose = false;

 private:
  void plainShuffle();
  std::array<std::int64_t, 4> countProjects(ProjectSearch& search) const;
  // Deck position of the first card at or after `from` that passes `match`; -1 when none.
  template <typename Match>
  std::int64_t findFrom(std::int64_t from, Match match) const;

  RandomSource& random_;
  SeededRandom* seeded_;  // random_ when it is seeded: drawn from without a virtual call
  CardLibrary* library_;  // null: no card library
  std::string testDeckPath_;
};

// A deck logic with trump type 4, contract Suit_Invalid and a random deck.
std::unique_ptr<cardlogic> newCardLogic(RandomSource& random, CardLibrary* library = nullptr);

// True when `deck` holds every card 0..31 exactly once.
bool isFullDeck(const std::vector<std::int64_t>& deck);

}  // namespace baloot::gamelogic
