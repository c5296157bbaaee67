// The deal simulator: a full-knowledge copy of one Baloot deal that sees every
// seat's hand, and the robots' card choice that reads it.
//
// Two uses. The table keeps one `simulatorScene` in step with the real play
// (it moves the cards itself through the public fields) and asks it for the
// forced over-trump cards, the Sawa check, the correction judgements and the
// robots' cards. A robot's bid builds a throw-away one with every seat's
// future hand, plays the whole deal out with the robot strategies for all four
// seats and reads its score; that scoring credits each trick to the seat that
// won it, unlike the table's, which credits both partners.
//
// Every hand is kept sorted ascending by `getCardSortValue` under the deal's
// trump, so the first card of a hand or of a suit is its lowest: the rules
// that take a first card depend on it.
//
// Thread-safety: none of its own. A simulator belongs to one table worker (or
// to one bid decision on it); the random source it draws from must outlive it.
#pragma once

#include <array>
#include <cstdint>
#include <utility>
#include <vector>

#include "servers/games/baloot/gamelogic/cardcommon.h"
#include "servers/games/baloot/gamelogic/gamedefs.h"
#include "servers/games/baloot/gamelogic/random.h"

namespace baloot::gamelogic {

namespace sim {
class SmallCards;
}

// One simulated seat.
struct fakerInfo {
  Cards handCards;  // in hand order
  std::int64_t currentCard = NO_CARD;
  std::int64_t winCardScore = 0;
  std::vector<SingleProject> projects;
  std::vector<correction> correctionList;  // one per card played in correction mode
  Cards bigCards;  // forced cards of the current turn; empty = free
  std::array<std::int64_t, 4> cardTypesRecord{};  // per suit: 1 = may still hold it, 0 = failed to follow
  Cards outedCards;  // cards played this deal, in order
  std::int64_t consecutiveWinCardCount = 0;
  std::int64_t actionProb = 100;

  void initData() { *this = fakerInfo{}; }
  void initCardTypesReccord() { cardTypesRecord = {1, 1, 1, 1}; }
  void initBigCards(Hand cards) { bigCards.assign(cards.begin(), cards.end()); }
  bool isOutBigCards(std::int64_t card) const;
  // Moves a hand card to `currentCard` and `outedCards`; false (nothing
  // changes) for a card not in the hand.
  bool removeCard(std::int64_t card);
  void updataACardTypeToNotExist(std::int64_t suit);
  void addScore(std::int64_t score) { winCardScore += score; }
  std::int64_t getProjectScore() const;
  // The hand holds the trump Queen and King.
  bool haveBaloot(std::int64_t trump) const;
  // Some correction record names a card that broke a rule.
  bool haveWrongAction() const;
  bool isExistTheCardInOutedCards(std::int64_t card) const;
  bool isExistTheCardTypeInHand(std::int64_t suit) const;
  // The seat's projects for a play-out under contract `suit`; kept as they
  // were when the hand holds none.
  void analysisProject(std::int64_t suit);
  // True when the claim (one card played against `correctType`, the other
  // one of the cards it should have been) matches a record of the seat.
  bool isWrongData(std::int64_t correctType, Hand cards) const;
};

// The contract of a simulated deal.
struct SimulatorContract {
  std::int64_t trumpType = CardType_Invalid;
  std::int64_t suit = Suit_Invalid;
  std::int64_t buyChair = CHAIR_COUNT;
  std::int64_t baseTimes = 1;
  bool isBO1 = false;
  bool isClose = false;
};

class simulatorScene {
 public:
  explicit simulatorScene(RandomSource& random = ProcessRandom()) : random_(&random) {}

  void initData(std::int64_t trump, std::int64_t contract, std::int64_t buyer, std::int64_t times, bool bo1,
                bool closed);

  // --- Play-out -----------------------------------------------------------
  // Plays the deal out from `startChair` with the robot strategies for every
  // seat and scores it into `buyWinScore`. Stops without scoring when a seat
  // has no card to play; never makes more than 32 plays.
  void startSimulatorScene(std::int64_t startChair, bool isQuickOrLadder);
  // One card of a play-out: it leaves the hand, a failure to follow marks
  // the led suit void, a full trick is closed, and the next seat gets its
  // forced cards. Returns the chair to play next; -1 (nothing changes) when
  // the card is not in the seat's hand.
  std::int64_t playOutCard(std::int64_t chair, std::int64_t card);
  // Number of cards played since the last play-out started.
  std::int64_t playOutCount() const { return plays_; }
  void calcProject();
  void checkProject();
  void compareProject();
  // Closes a trick of a play-out: its points go to the winner's seat alone.
  void endAOutCardRound(std::int64_t winner);
  void calcBuyWinScore();
  // The buyer's own tricks are at least 40 points above his partner's.
  bool isWinScoreBigThanFriend() const;

  // --- Table mirror questions ----------------------------------------------
  // The forced over-trump cards of `chairId` (empty = free). Clears the
  // seat's `bigCards`; the caller stores the result.
  Cards getCanOutCards(std::int64_t chairId, bool isFriendCallBiggest);
  bool haveWrongAction(std::int64_t correctMode, std::int64_t sawaChair) const;
  bool checkWrongActionInNormal(std::int64_t whose, std::int64_t correctType, Hand cards) const;
  bool checkWrongActionInSawa(std::int64_t sawaChair, Hand cards) const;
  void dump(std::int64_t whoseTurn) const;

  // --- Card comparisons ----------------------------------------------------
  std::int64_t getCardRank(std::int64_t card, std::int64_t referType) const {
    return gamelogic::getCardRank(card, referType, trumpType);
  }
  std::int64_t getWinner(const std::array<std::int64_t, 4>& outCards, std::int64_t referType) const {
    return gamelogic::getWinner(outCards, referType, trumpType);
  }
  std::array<std::int64_t, 4> getRoundCards() const;
  std::int64_t getRoundOutedPlayerCount() const;
  bool isRoundEnd() const { return getRoundOutedPlayerCount() == CHAIR_COUNT; }
  bool isGameEnd() const;
  // No real card of `cards` ranks at or above `card` in a trick of `cardType`.
  bool isBiggerThanAll(std::int64_t card, std::int64_t cardType, Hand cards) const;
  bool canOut(std::int64_t card, std::int64_t cardType, Hand handCards) const {
    return canOutCard(card, cardType, handCards);
  }
  std::int64_t worstCard(std::int64_t chairId) const;
  std::int64_t getMaxValueCardInCards(Hand cards, bool isNeedOutBigCard) const;
  std::int64_t getMinValueCardInCards(Hand cards) const;
  bool canOutMiniCardWhileFirstOut(Hand cards, std::int64_t chairId) const;

  // --- Robot card choice (all read-only) -----------------------------------
  std::int64_t getBestOutCard(std::int64_t chairId, bool isQuickOrLadder) const;
  std::int64_t getOutCardWhileLastCardIsBiggest(std::int64_t chairId, bool isQuickOrLadder) const;
  std::int64_t getMaxCanOutCardInHokum(std::int64_t cardType, std::int64_t chairId) const;
  bool isNeedConsecutiveWin(std::int64_t chairId) const;

  std::int64_t getBestOutCardInSun(std::int64_t chairId) const;
  Cards getBigCardsThanAllEnemyHandCardsInSun(std::int64_t chairId, std::int64_t roundType) const;
  Cards getBigCardsThanOutCardsInSun(std::int64_t chairId) const;
  std::int64_t getOutCardWhileSelfCanWinInSun(std::int64_t chairId, std::int64_t enemyChairOfNotOutCard) const;
  std::int64_t getOutCardWhileFriendCanWinInSun(std::int64_t chairId) const;
  std::int64_t getMinValueCardWhileFriendHaveBigCardsInSun(std::int64_t chairId, Hand bigCards) const;
  std::int64_t getMaxValueCardExpectBigCardsInSun(std::int64_t chairId, Hand bigCards, bool haveRoundType) const;
  std::int64_t getMinValueCardInSun(std::int64_t chairId) const;
  static Cards getCardsExpectMaxCardsInBigCards(Hand bigCards, Hand maxCards);

  std::int64_t getBestOutCardInHokum(std::int64_t chairId) const;
  Cards getBigCardsThanAllEnemyHandCardsInHokum(std::int64_t chairId, std::int64_t roundType, bool isClose,
                                                bool isIncludeTrump, bool isCheckAllEnemy) const;
  bool isOtherPlayerHaveTrumpCardInHokum(std::int64_t chairId) const;
  bool isEnemyExistTrumpTypeInHokum(std::int64_t chairId) const;
  bool canBigOnNextRoundInHokum(std::int64_t chairId, std::int64_t roundType) const;
  std::int64_t getCardTypeWhileFriendCanWinInHokum(std::int64_t chairId) const;
  bool isExistTrumpCardBiggerThanAllEmenyInHokum(Hand trumpCards, std::int64_t chairId,
                                                 std::int64_t roundType) const;
  Cards getTrumpCardBiggerThanAllEmenyInHokum(Hand trumpCards, std::int64_t chairId, std::int64_t roundType) const;
  std::int64_t getOutCardWhileSelfCanWinInHokum(std::int64_t chairId) const;
  // (card or 32, suit of the partner's winning card or 4)
  std::pair<std::int64_t, std::int64_t> getOutCardWhileFriendCanWinInHokum(std::int64_t chairId) const;
  std::int64_t getOutCardWhileFriendIsWinnerInHokum(std::int64_t chairId) const;
  std::int64_t getMaxValueCardExpectBigCardsInHokum(std::int64_t chairId, Hand bigCards) const;
  std::int64_t getMinValueCardInHokum(std::int64_t chairId) const;

  std::int64_t suit = Suit_Invalid;  // the contract
  std::int64_t roundType = CardType_Invalid;  // led suit of the current trick; 4 before the lead
  std::int64_t trumpType = CardType_Invalid;
  std::int64_t buyChair = CHAIR_COUNT;
  std::int64_t baseTimes = 1;
  bool isBO1 = false;
  bool isClose = false;
  std::int64_t lastWinChair = CHAIR_COUNT;  // play-outs only
  std::int64_t buyWinScore = 0;  // result of the last play-out
  Cards gameOutCardHistory;  // four cards per closed trick, chair order
  std::array<fakerInfo, 4> fakers;

 private:
  const fakerInfo& seat(std::int64_t chair) const { return fakers[static_cast<std::size_t>(chair)]; }
  // The seat's forced cards when it has any, else its hand.
  const Cards& candidates(std::int64_t chair) const;
  bool winsNow(std::int64_t chair, std::int64_t card) const;
  // Leading priority of a suit in Sun: 2 partner played its Ace, 0 its Ten, else 1.
  std::int64_t leadPriority(std::int64_t chair, std::int64_t suitOf) const;
  // Forced cards of the next seat after a card of a play-out.
  void setNextBigCards(std::int64_t next);
  // The strategies' lists on the stack; the public functions of the same
  // meaning give them as Cards.
  sim::SmallCards mastersInHokum(std::int64_t chairId, std::int64_t roundType, bool isClose, bool isIncludeTrump,
                                 bool isCheckAllEnemy) const;
  sim::SmallCards safeTrumpsInHokum(Hand trumpCards, std::int64_t chairId, std::int64_t roundType) const;
  sim::SmallCards mastersInSun(std::int64_t chairId, std::int64_t roundType) const;
  sim::SmallCards winnersInSun(std::int64_t chairId) const;
  static sim::SmallCards withoutCards(Hand bigCards, Hand maxCards);
  // isBiggerThanAll against the cards of `cards` in `suitOf` (as ofSuit picks
  // them), without building that list.
  bool isBiggerThanAllOfSuit(std::int64_t card, std::int64_t cardType, Hand cards, std::int64_t suitOf) const;

  RandomSource* random_;  // never null
  std::int64_t plays_ = 0;
};

// A simulator with the values of a new deal and no cards.
simulatorScene newSimulatorScene(RandomSource& random = ProcessRandom());
// A play-out simulator: the contract, every suit flag set and each seat's
// hand sorted under the trump. Cards outside 0..31 are left out.
simulatorScene makePlayOutScene(const SimulatorContract& contract, const std::array<Cards, 4>& hands,
                                RandomSource& random = ProcessRandom());

}  // namespace baloot::gamelogic
