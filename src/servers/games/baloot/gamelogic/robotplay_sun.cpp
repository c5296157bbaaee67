// Robot card choice in Sun and Ashkal deals: no trump, so a card wins only in
// its own suit and the robot plays for masters and for its partner's tricks.
#include <algorithm>

#include "servers/games/baloot/gamelogic/simulator.h"
#include "servers/games/baloot/gamelogic/simulator_internal.h"

namespace baloot::gamelogic {

using sim::contains;
using sim::filter;
using sim::holdsSuit;

// Ranks a suit for leading by what the partner has already played: 2 once his ace of it is out, 0
// when his ten is out without the ace, 1 otherwise. The ace is tested first, so a suit where he
// has played both still ranks 2.
std::int64_t simulatorScene::leadPriority(std::int64_t chair, std::int64_t suitOf) const {
  const fakerInfo& partner = seat(partnerOf(chair));
  if (partner.isExistTheCardInOutedCards(suitOf * 8 + CardValueA)) return 2;
  if (partner.isExistTheCardInOutedCards(suitOf * 8 + CardValue10)) return 0;
  return 1;
}

// Chooses by the number of cards already on the table, which also tells who is still to play. With
// one down the partner plays last, with two down the partner led and only the next chair remains,
// and with three down this card ends the trick.
std::int64_t simulatorScene::getBestOutCardInSun(std::int64_t chairId) const {
  if (chairId < 0 || chairId >= CHAIR_COUNT) return NO_CARD;
  const std::int64_t n = getRoundOutedPlayerCount();
  const std::int64_t next = nextChair(chairId);
  if (n == 0) {
    // A lead prefers the robot's own masters, taking the best-ranked suit that has one and a
    // random card among equals. Failing that it leads low into a suit where the partner holds a
    // master.
    const auto masters = mastersInSun(chairId, CardType_Invalid);
    for (std::int64_t prio : {2, 1, 0}) {
      const auto pick = filter(masters, [&](std::int64_t c) { return leadPriority(chairId, c / 8) == prio; });
      if (!pick.empty()) return pick[static_cast<std::size_t>(random_->Intn(static_cast<std::int64_t>(pick.size())))];
    }
    const auto friendMasters = mastersInSun(partnerOf(chairId), CardType_Invalid);
    for (std::int64_t prio : {2, 1, 0}) {
      const auto pick = filter(friendMasters, [&](std::int64_t c) { return leadPriority(chairId, c / 8) == prio; });
      // A rank can have partner masters and still give no lead, when the robot holds nothing but
      // tens in those suits or no card of them; the loop then tries the next rank.
      if (pick.empty()) continue;
      const std::int64_t card = getMinValueCardWhileFriendHaveBigCardsInSun(chairId, pick);
      if (card != NO_CARD) return card;
    }
    return getMinValueCardInSun(chairId);
  }
  std::int64_t card = NO_CARD;
  // With the partner still to play, the robot first tries to win itself. Once the partner's card
  // is down the order turns round, so that a trick he is already winning is not taken from him.
  if (n == 1) {
    card = getOutCardWhileSelfCanWinInSun(chairId, next);
    if (card == NO_CARD) card = getOutCardWhileFriendCanWinInSun(chairId);
  } else {
    card = getOutCardWhileFriendCanWinInSun(chairId);
    // With three cards down no enemy is left to answer, so -1 switches off the check against a
    // waiting hand.
    if (card == NO_CARD) card = getOutCardWhileSelfCanWinInSun(chairId, n == 2 ? next : -1);
  }
  return card != NO_CARD ? card : getMinValueCardInSun(chairId);
}

Cards simulatorScene::getBigCardsThanAllEnemyHandCardsInSun(std::int64_t chairId, std::int64_t refer) const {
  return mastersInSun(chairId, refer);
}

// Keeps the held cards that nothing in the other three hands outranks, the partner's hand
// included. Cards on the table have left their hands and do not count here. With CardType_Invalid
// each card is judged in its own suit, otherwise all of them in `refer`.
sim::SmallCards simulatorScene::mastersInSun(std::int64_t chairId, std::int64_t refer) const {
  return filter(seat(chairId).handCards, [&](std::int64_t c) {
    const std::int64_t type = refer == CardType_Invalid ? c / 8 : refer;
    for (std::int64_t other = 0; other < CHAIR_COUNT; ++other) {
      if (other != chairId && !isBiggerThanAll(c, type, seat(other).handCards)) return false;
    }
    return true;
  });
}

Cards simulatorScene::getBigCardsThanOutCardsInSun(std::int64_t chairId) const { return winnersInSun(chairId); }

sim::SmallCards simulatorScene::winnersInSun(std::int64_t chairId) const {
  const auto table = getRoundCards();
  return filter(seat(chairId).handCards,
                [&](std::int64_t c) { return c / 8 == roundType && isBiggerThanAll(c, roundType, table); });
}

// Finds a card that beats the table and, when an enemy has yet to play, everything in his hand
// too. The partner's hand is not checked in that case, since a trick he takes stays with the team.
std::int64_t simulatorScene::getOutCardWhileSelfCanWinInSun(std::int64_t chairId,
                                                            std::int64_t enemyChairOfNotOutCard) const {
  const bool enemyGiven = enemyChairOfNotOutCard >= 0 && enemyChairOfNotOutCard < CHAIR_COUNT;
  sim::SmallCards winners = winnersInSun(chairId);
  if (enemyGiven) {
    const Cards& enemyHand = seat(enemyChairOfNotOutCard).handCards;
    winners = filter(winners, [&](std::int64_t c) { return isBiggerThanAll(c, roundType, enemyHand); });
  }
  if (winners.empty()) return NO_CARD;
  sim::SmallCards masters;
  if (enemyGiven) {
    // The enemy who has already played can still lead a higher card later, so a winner counts as a
    // master only if it tops his remaining hand as well. If he keeps the ten, a winning king is no
    // master and is played before the ace.
    const Cards& playedEnemy = seat(partnerOf(enemyChairOfNotOutCard)).handCards;
    masters = filter(winners, [&](std::int64_t c) { return isBiggerThanAll(c, roundType, playedEnemy); });
  } else {
    masters = mastersInSun(chairId, roundType);
  }
  if (masters.empty()) return getMaxValueCardInCards(winners, true);
  // Win with a card that is not a master, keeping the master for later.
  const auto rest = withoutCards(winners, masters);
  return rest.empty() ? winners.front() : getMaxValueCardInCards(rest, true);
}

// Answers only when the partner's trick is secure, and returns NO_CARD otherwise so that the
// caller tries something else.
std::int64_t simulatorScene::getOutCardWhileFriendCanWinInSun(std::int64_t chairId) const {
  const std::int64_t partner = partnerOf(chairId);
  const std::int64_t next = nextChair(chairId);
  const std::int64_t prev = prevChair(chairId);
  const fakerInfo& p = seat(partner);
  if (p.currentCard != NO_CARD) {
    if (!sameTeam(getWinner(getRoundCards(), roundType), chairId)) return NO_CARD;
    if (seat(next).currentCard == NO_CARD && !isBiggerThanAll(p.currentCard, roundType, seat(next).handCards)) {
      return NO_CARD;
    }
  } else {
    // The two tests may be met by different cards of the partner, but his highest card of the led
    // suit then meets both: it tops the previous chair's card and all the next chair holds.
    if (isBiggerThanAll(seat(prev).currentCard, roundType, p.handCards)) return NO_CARD;
    const Cards& nextHand = seat(next).handCards;
    const bool partnerWins = std::any_of(p.handCards.begin(), p.handCards.end(), [&](std::int64_t c) {
      return c / 8 == roundType && isBiggerThanAll(c, roundType, nextHand);
    });
    if (!partnerWins) return NO_CARD;
  }
  // Points are given to the partner only by the last player, and masters are held back. If every
  // card allowed is a master the result is NO_CARD.
  if (getRoundOutedPlayerCount() < 3) return getMinValueCardInSun(chairId);
  const bool holdsLed = holdsSuit(seat(chairId).handCards, roundType);
  const auto masters = mastersInSun(chairId, holdsLed ? roundType : CardType_Invalid);
  return getMaxValueCardExpectBigCardsInSun(chairId, masters, holdsLed);
}

std::int64_t simulatorScene::getMinValueCardWhileFriendHaveBigCardsInSun(std::int64_t chairId,
                                                                         Hand bigCards) const {
  std::int64_t best = NO_CARD;
  for (std::int64_t c : seat(chairId).handCards) {
    // A ten is not led towards the partner's master, even when it is the only card of that suit.
    if (c % 8 == CardValue10) continue;
    if (!std::any_of(bigCards.begin(), bigCards.end(), [c](std::int64_t b) { return b / 8 == c / 8; })) continue;
    if (best == NO_CARD || getCardCompareValue(c, trumpType) < getCardCompareValue(best, trumpType)) best = c;
  }
  return best;
}

std::int64_t simulatorScene::getMaxValueCardExpectBigCardsInSun(std::int64_t chairId, Hand bigCards,
                                                               bool haveRoundType) const {
  std::int64_t best = NO_CARD;
  for (std::int64_t c : seat(chairId).handCards) {
    if (contains(bigCards, c) || (haveRoundType && c / 8 != roundType)) continue;
    if (best == NO_CARD || getCardPoint(c, trumpType) > getCardPoint(best, trumpType)) best = c;
  }
  return best;
}

std::int64_t simulatorScene::getMinValueCardInSun(std::int64_t chairId) const {
  const Cards& hand = seat(chairId).handCards;
  const bool leading = roundType == CardType_Invalid;
  // With more than two cards in hand, a lead passes over a suit of exactly two cards if playing
  // the small one would leave its ten exposed. When that rules out everything, the ranking by suit
  // below decides.
  if (leading && hand.size() > 2) {
    const auto suits = sim::bySuit(hand);
    const std::int64_t card = getMinValueCardInCards(filter(hand, [&](std::int64_t c) {
      const auto& same = suits[static_cast<std::size_t>(c / 8)];
      return same.size() != 2 || canOutMiniCardWhileFirstOut(same, chairId);
    }));
    if (card != NO_CARD) return card;
  }
  if (!leading) {
    const std::int64_t card = getMinValueCardInCards(filter(hand, [&](std::int64_t c) { return c / 8 == roundType; }));
    if (card != NO_CARD) return card;
  } else {
    for (std::int64_t prio : {2, 1, 0}) {
      const std::int64_t card =
          getMinValueCardInCards(filter(hand, [&](std::int64_t c) { return leadPriority(chairId, c / 8) == prio; }));
      if (card != NO_CARD) return card;
    }
  }
  // Ranks 0 to 2 cover every suit, so a lead from a hand of valid cards has returned by now. What
  // remains is a robot that cannot follow suit, which throws its cheapest card.
  return getMinValueCardInCards(hand);
}

}  // namespace baloot::gamelogic
