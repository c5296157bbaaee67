// Robot card choice in Hokum deals: masters of the side suits and of trump,
// ruffing only where no opponent can over-trump, and leaving tricks to a
// partner who wins them. A seat with forced cards chooses only among them.
#include <algorithm>

#include "servers/games/baloot/gamelogic/simulator.h"
#include "servers/games/baloot/gamelogic/simulator_internal.h"

namespace baloot::gamelogic {

using sim::allValid;
using sim::contains;
using sim::countSuit;
using sim::filter;
using sim::holdsSuit;
using sim::ofSuit;

// Chooses by how many cards are already on the table: none (lead), one, two, or three (last seat).
// The helpers look into the other seats' `handCards`, so whether a card can win is tested against
// the hands held in this scene, not estimated. A card is suit * 8 + rank: 21 is suit 2, rank 5.
// `getMinValueCardInHokum` is the fallback when no winning plan is found.
std::int64_t simulatorScene::getBestOutCardInHokum(std::int64_t chairId) const {
  if (!isChair(chairId)) return NO_CARD;
  const std::int64_t n = getRoundOutedPlayerCount();
  const Cards& hand = seat(chairId).handCards;
  if (n == 0) {
    // With trump as the reference suit every side card is filtered out, which leaves trump masters
    // only. Under `isClose` trumps are not included, so the list is empty.
    const auto top = mastersInHokum(chairId, trumpType, isClose, !isClose, true);
    const Cards& partnerHand = seat(partnerOf(chairId)).handCards;
    // The partner's hand must be beaten too, so a trump led to draw the others does not compete
    // with a higher one of the partner.
    const auto sureTop = filter(top, [&](std::int64_t c) { return isBiggerThanAll(c, trumpType, partnerHand); });
    if (!sureTop.empty() && !isClose && isOtherPlayerHaveTrumpCardInHokum(chairId)) {
      return sureTop[static_cast<std::size_t>(random_->Intn(static_cast<std::int64_t>(sureTop.size())))];
    }
    const auto masters = mastersInHokum(chairId, CardType_Invalid, isClose, !isClose, true);
    if (!masters.empty()) {
      // A random first suit keeps the robot from favouring low suit numbers when it has masters in
      // several suits.
      const std::int64_t start = random_->Intn(4);
      for (std::int64_t k = 0; k < 4; ++k) {
        const std::int64_t s = chairFrom(start, k);
        if (s == trumpType) continue;
        const auto same = ofSuit(masters, s);
        if (same.empty()) continue;
        if (same.size() == 1) return same.front();
        // A master that an opponent can ruff next time is worth most now.
        if (!canBigOnNextRoundInHokum(chairId, s)) return getMaxValueCardInCards(same, true);
        return same[static_cast<std::size_t>(random_->Intn(static_cast<std::int64_t>(same.size())))];
      }
      // A side master would have returned inside the loop, so the masters left here are trumps.
      // They are led only while an enemy still holds trump or, failing that, kept back in favour
      // of a cheap card, unless the partner can win a side suit.
      const std::int64_t s = getCardTypeWhileFriendCanWinInHokum(chairId);
      if (s == CardType_Invalid || s == trumpType) {
        return isEnemyExistTrumpTypeInHokum(chairId) ? masters.front() : getMinValueCardInHokum(chairId);
      }
      return getMinValueCardInCards(ofSuit(hand, s));
    }
    const std::int64_t s = getCardTypeWhileFriendCanWinInHokum(chairId);
    // Any side suit the partner can win is led at once, but trump only when the hand is down to
    // six cards or fewer.
    if ((s >= 0 && s < 4 && s != trumpType) || (s == trumpType && hand.size() <= 6)) {
      const std::int64_t card = getMinValueCardInCards(ofSuit(hand, s));
      if (card != NO_CARD) return card;
    }
    return getMinValueCardInHokum(chairId);
  }
  if (n == 1) {
    const std::int64_t own = getOutCardWhileSelfCanWinInHokum(chairId);
    if (own != NO_CARD && own / 8 == trumpType && roundType != trumpType) {
      // Rather than ruff, leave a trick that the partner wins in its suit.
      const auto [card, winSuit] = getOutCardWhileFriendCanWinInHokum(chairId);
      // When the partner could win only with a trump as well, giving way would save no trump for
      // the team, so the seat's own ruff stands.
      return card != NO_CARD && winSuit != trumpType ? card : own;
    }
    if (own != NO_CARD) return own;
    const std::int64_t card = getOutCardWhileFriendCanWinInHokum(chairId).first;
    return card != NO_CARD ? card : getMinValueCardInHokum(chairId);
  }
  if (n == 2) {
    // The order is the reverse of the second seat's: the partner's chance is tested first, so a
    // trick it already holds is not overtaken needlessly.
    std::int64_t card = getOutCardWhileFriendCanWinInHokum(chairId).first;
    if (card == NO_CARD) card = getOutCardWhileSelfCanWinInHokum(chairId);
    return card != NO_CARD ? card : getMinValueCardInHokum(chairId);
  }
  // The three other cards are known now, so the current winner decides alone: feed points to the
  // partner, or else try to take the trick.
  if (sameTeam(getWinner(getRoundCards(), roundType), chairId)) return getOutCardWhileFriendIsWinnerInHokum(chairId);
  const std::int64_t card = getOutCardWhileSelfCanWinInHokum(chairId);
  return card != NO_CARD ? card : getMinValueCardInHokum(chairId);
}

Cards simulatorScene::getBigCardsThanAllEnemyHandCardsInHokum(std::int64_t chairId, std::int64_t refer,
                                                              bool closed, bool isIncludeTrump,
                                                              bool isCheckAllEnemy) const {
  return mastersInHokum(chairId, refer, closed, isIncludeTrump, isCheckAllEnemy);
}

// Finds the candidates that the considered enemies cannot beat, by hand contents alone. Cards
// already on the table are not compared, so callers following to a trick still need `winsNow` or
// `getWinner`. The result holds either side cards or trumps, never both: trumps are looked at only
// when no side card qualifies.
sim::SmallCards simulatorScene::mastersInHokum(std::int64_t chairId, std::int64_t refer, bool closed,
                                               bool isIncludeTrump, bool isCheckAllEnemy) const {
  if (!isChair(chairId)) return {};
  const Cards& cands = candidates(chairId);
  std::array<const Cards*, 2> enemies{};
  std::size_t enemyCount = 0;
  for (std::int64_t e : {prevChair(chairId), nextChair(chairId)}) {
    // Without `isCheckAllEnemy`, an enemy that has already played to this trick is left out, since
    // its remaining hand cannot affect the trick. With it, the result also tells which cards stay
    // high afterwards.
    if (isCheckAllEnemy || seat(e).currentCard == NO_CARD) enemies[enemyCount++] = &seat(e).handCards;
  }
  // Each enemy's strongest compare value per suit (-1: none), so a card is
  // judged without a pass over the enemy's hand: within one suit, trump or
  // not, ranks order as compare values do. Only for real cards: a non-card
  // may name any suit, and the passes below decide then.
  bool real = allValid(cands);
  const auto& compare = compareValueRow(trumpType);  // for real cards only
  std::array<std::array<std::int64_t, 4>, 2> tops{};
  for (std::size_t i = 0; i < enemyCount; ++i) {
    real = real && allValid(*enemies[i]);
    tops[i].fill(-1);
    // Once a hand has a non-card, `real` stays false and the tops are incomplete. The two helpers
    // below must therefore test `real` before they read a top.
    if (!real) continue;
    for (std::int64_t c : *enemies[i]) {
      std::int64_t& top = tops[i][static_cast<std::size_t>(c / 8)];
      top = std::max<std::int64_t>(top, compare[static_cast<std::size_t>(c)]);
    }
  }
  const auto holds = [&](std::size_t i, std::int64_t suitOf) {
    if (!real) return holdsSuit(*enemies[i], suitOf);
    return suitOf >= 0 && suitOf < 4 && tops[i][static_cast<std::size_t>(suitOf)] >= 0;
  };
  // `c` (of `suitOf`) beats every card of its suit that enemy i holds.
  const auto beatsSuit = [&](std::size_t i, std::int64_t c, std::int64_t suitOf) {
    if (!real) return isBiggerThanAllOfSuit(c, suitOf, *enemies[i], suitOf);
    // An enemy void in the suit has top -1, which any real card's compare value exceeds, so the
    // trump pass below needs no separate test for a void.
    return compare[static_cast<std::size_t>(c)] > tops[i][static_cast<std::size_t>(suitOf)];
  };
  const auto side = filter(cands, [&](std::int64_t c) {
    if (c / 8 == trumpType || (refer != CardType_Invalid && c / 8 != refer)) return false;
    for (std::size_t i = 0; i < enemyCount; ++i) {
      // An enemy void in the suit is harmless unless it holds trump and could ruff. For example,
      // the highest card of suit 1 still fails if one enemy has no suit 1 but one trump.
      if (!holds(i, c / 8)) {
        if (holds(i, trumpType)) return false;
      } else if (!beatsSuit(i, c, c / 8)) {
        return false;
      }
    }
    return true;
  });
  if (!side.empty()) return side;
  if (!isIncludeTrump) return {};
  const bool allTrump = std::all_of(cands.begin(), cands.end(), [&](std::int64_t c) { return c / 8 == trumpType; });
  // `refer` does not restrict the trump step. Callers that ask about the led suit pass
  // `isIncludeTrump` only when trump was led; otherwise trumps would come back as masters of a
  // side suit. With `closed`, trumps count only when the candidates are all trumps.
  if (closed && !allTrump) return {};
  return filter(cands, [&](std::int64_t c) {
    if (c / 8 != trumpType) return false;
    for (std::size_t i = 0; i < enemyCount; ++i) {
      if (!beatsSuit(i, c, trumpType)) return false;
    }
    return true;
  });
}

// Unlike `isEnemyExistTrumpTypeInHokum`, this counts the partner's trumps too. The neighbours'
// records are read first: if both are 0 for trump, the answer is false whatever the hands hold.
// The range check must precede the use of `trumpType` as an index.
bool simulatorScene::isOtherPlayerHaveTrumpCardInHokum(std::int64_t chairId) const {
  if (!isChair(chairId) || trumpType < 0 || trumpType > 3) return false;
  const auto t = static_cast<std::size_t>(trumpType);
  if (seat(prevChair(chairId)).cardTypesRecord[t] == 0 && seat(nextChair(chairId)).cardTypesRecord[t] == 0) {
    return false;
  }
  for (std::int64_t other = 0; other < CHAIR_COUNT; ++other) {
    if (other != chairId && holdsSuit(seat(other).handCards, trumpType)) return true;
  }
  return false;
}

bool simulatorScene::isEnemyExistTrumpTypeInHokum(std::int64_t chairId) const {
  return holdsSuit(seat(prevChair(chairId)).handCards, trumpType) ||
         holdsSuit(seat(nextChair(chairId)).handCards, trumpType);
}

// True when no enemy could ruff `refer` the next time it is led. An enemy with a trump and one
// card of the suit makes it false if it has yet to play (1 <= 1), but not if it has already played
// (1 <= 0 fails), because it must still follow once.
bool simulatorScene::canBigOnNextRoundInHokum(std::int64_t chairId, std::int64_t refer) const {
  if (refer == trumpType) return true;
  for (std::int64_t e : {prevChair(chairId), nextChair(chairId)}) {
    const fakerInfo& enemy = seat(e);
    if (!holdsSuit(enemy.handCards, trumpType)) continue;
    const std::size_t same = countSuit(enemy.handCards, refer);
    // One that has not played yet may still drop its last card of the suit now.
    const std::size_t limit = enemy.currentCard != NO_CARD ? 0 : 1;
    if (same <= limit) return false;
  }
  return true;
}

// Returns a suit to lead so that the partner takes the trick, tried in this order: a side suit
// where it holds a master, a side suit it can ruff, then trump. The first two skip a suit in which
// this hand holds only the ten, as leading it would spend that card.
std::int64_t simulatorScene::getCardTypeWhileFriendCanWinInHokum(std::int64_t chairId) const {
  const std::int64_t partner = partnerOf(chairId);
  const Cards& hand = seat(chairId).handCards;
  const Cards& partnerHand = seat(partner).handCards;
  const auto loneTen = [](Hand same) { return same.size() == 1 && same.front() % 8 == CardValue10; };
  const auto friendMasters = mastersInHokum(partner, CardType_Invalid, false, true, false);
  for (std::int64_t c : friendMasters) {
    if (c / 8 == trumpType) continue;
    const auto same = ofSuit(hand, c / 8);
    if (!same.empty() && !loneTen(same)) return c / 8;
  }
  const auto partnerTrumps = ofSuit(partnerHand, trumpType);
  if (partnerTrumps.empty()) return CardType_Invalid;
  // A suit the partner is void in and can ruff without being over-ruffed.
  for (std::int64_t s = 0; s < 4; ++s) {
    if (s == trumpType) continue;
    const auto same = ofSuit(hand, s);
    if (same.empty() || holdsSuit(partnerHand, s)) continue;
    if (isExistTrumpCardBiggerThanAllEmenyInHokum(partnerTrumps, chairId, s) && !loneTen(same)) return s;
  }
  const bool holdsSide = std::any_of(hand.begin(), hand.end(), [&](std::int64_t c) { return c / 8 != trumpType; });
  if (isClose && holdsSide) return CardType_Invalid;
  const auto myTrumps = ofSuit(hand, trumpType);
  if (myTrumps.empty()) return CardType_Invalid;
  // The partner's list contains trumps only when it has no side master, so this is true only in
  // that case.
  const bool friendTrumpMaster =
      std::any_of(friendMasters.begin(), friendMasters.end(), [&](std::int64_t c) { return c / 8 == trumpType; });
  // Tests the first trump in hand order, not the cheapest; it must be worth less than the trump
  // ten for the suit to be offered.
  if (friendTrumpMaster && getCardPoint(myTrumps.front(), trumpType) < value_trump[CardValue10]) return trumpType;
  return CardType_Invalid;
}

// Meant for a trick not yet led, so both enemies count whether or not they have a card out. One
// that holds `refer` must follow and cannot over-trump. The neighbours of `chairId` are also the
// partner's opponents, so the partner's trumps can be passed with this seat's chair.
bool simulatorScene::isExistTrumpCardBiggerThanAllEmenyInHokum(Hand trumpCards, std::int64_t chairId,
                                                               std::int64_t refer) const {
  return std::any_of(trumpCards.begin(), trumpCards.end(), [&](std::int64_t t) {
    for (std::int64_t e : {prevChair(chairId), nextChair(chairId)}) {
      const Cards& enemy = seat(e).handCards;
      if (holdsSuit(enemy, refer)) continue;
      if (holdsSuit(enemy, trumpType) && !isBiggerThanAllOfSuit(t, refer, enemy, trumpType)) return false;
    }
    return true;
  });
}

Cards simulatorScene::getTrumpCardBiggerThanAllEmenyInHokum(Hand trumpCards, std::int64_t chairId,
                                                            std::int64_t refer) const {
  return safeTrumpsInHokum(trumpCards, chairId, refer);
}

// Keeps the trumps that no enemy still to play can over-trump. An enemy that has played is
// skipped, since its card is on the table and the caller's winner test covers it. When trump
// itself is led, holding the suit excuses no one.
sim::SmallCards simulatorScene::safeTrumpsInHokum(Hand trumpCards, std::int64_t chairId, std::int64_t refer) const {
  return filter(trumpCards, [&](std::int64_t t) {
    for (std::int64_t e : {prevChair(chairId), nextChair(chairId)}) {
      const fakerInfo& enemy = seat(e);
      if (enemy.currentCard != NO_CARD) continue;
      if (refer != trumpType && holdsSuit(enemy.handCards, refer)) continue;
      if (holdsSuit(enemy.handCards, trumpType) && !isBiggerThanAllOfSuit(t, refer, enemy.handCards, trumpType)) {
        return false;
      }
    }
    return true;
  });
}

// Looks for a winning card in the led suit first and then for a ruff; `NO_CARD` means neither
// exists. `masters` only have to beat the enemies still to play, while `sure` cards also beat what
// the others have left, so they can win a later trick as well.
std::int64_t simulatorScene::getOutCardWhileSelfCanWinInHokum(std::int64_t chairId) const {
  if (!isChair(chairId)) return NO_CARD;
  const bool trumpLed = roundType == trumpType;
  // The card with the most points that wins the trick now (first of equals).
  const auto richestWinner = [&](Hand cards) {
    std::int64_t best = NO_CARD;
    for (std::int64_t c : cards) {
      if (!winsNow(chairId, c)) continue;
      if (best == NO_CARD || getCardPoint(c, trumpType) > getCardPoint(best, trumpType)) best = c;
    }
    return best;
  };
  const auto firstWinner = [&](Hand cards) {
    for (std::int64_t c : cards) {
      if (winsNow(chairId, c)) return c;
    }
    return NO_CARD;
  };
  const auto masters = mastersInHokum(chairId, roundType, false, trumpLed, false);
  if (!masters.empty()) {
    const auto sure = mastersInHokum(chairId, roundType, false, trumpLed, true);
    if (!trumpLed && !sure.empty()) {
      const fakerInfo& next = seat(nextChair(chairId));
      const fakerInfo& prev = seat(prevChair(chairId));
      const auto voidWithTrump = [&](const fakerInfo& f) {
        return !holdsSuit(f.handCards, roundType) && holdsSuit(f.handCards, trumpType);
      };
      // Checks whether an enemy could ruff this suit next time. A next player with one card of the
      // suit and a trump plays that card now and is void afterwards; the others count only if they
      // are void already.
      const bool threat = next.currentCard == NO_CARD
                              ? (countSuit(next.handCards, roundType) == 1 &&
                                 holdsSuit(next.handCards, trumpType)) ||
                                    voidWithTrump(prev)
                              : voidWithTrump(next) || voidWithTrump(prev);
      if (threat) {
        // A sure card may be ruffed later, so the one with the most points is cashed now.
        const std::int64_t card = richestWinner(sure);
        if (card != NO_CARD) return card;
      }
    }
    // With no threat, a winner that is good only for this trick is spent first, and the sure cards
    // are kept until nothing else wins.
    std::int64_t card = richestWinner(withoutCards(masters, sure));
    if (card == NO_CARD) card = firstWinner(masters);
    if (card != NO_CARD) return card;
  }
  const Cards& cands = candidates(chairId);
  // A seat that can follow suit may not ruff, and a trump lead without a winning trump also ends
  // here.
  if (holdsSuit(cands, roundType) || !holdsSuit(cands, trumpType)) return NO_CARD;
  const auto safe = safeTrumpsInHokum(ofSuit(cands, trumpType), chairId, roundType);
  if (safe.empty()) return NO_CARD;
  const auto trumpMasters = mastersInHokum(chairId, trumpType, false, true, true);
  // Ruffs with the richest safe trump that is not a trump master, saving masters for later; a
  // master is used only when no other safe trump wins.
  const std::int64_t card = richestWinner(withoutCards(safe, trumpMasters));
  return card != NO_CARD ? card : firstWinner(safe);
}

// Returns the card this seat should play and the suit the partner would win with, or `NO_CARD` and
// `CardType_Invalid`. The second seat uses the suit to tell a partner's win in a side suit from a
// ruff.
std::pair<std::int64_t, std::int64_t> simulatorScene::getOutCardWhileFriendCanWinInHokum(std::int64_t chairId) const {
  const std::pair<std::int64_t, std::int64_t> none{NO_CARD, CardType_Invalid};
  if (!isChair(chairId)) return none;
  const std::int64_t partner = partnerOf(chairId);
  const fakerInfo& p = seat(partner);
  const bool trumpLed = roundType == trumpType;
  if (p.currentCard == NO_CARD) {
    const auto masters = mastersInHokum(partner, roundType, false, trumpLed, false);
    const bool partnerHoldsLed = holdsSuit(p.handCards, roundType);
    // A partner that holds the led suit must follow, so without a master there it cannot win; only
    // a void partner goes on to the ruff test.
    if (masters.empty() && partnerHoldsLed) return none;
    const auto tryCards = [&](Hand cards) {
      for (std::int64_t c : cards) {
        // Works on a copy of the table with the partner's card put in its place, so the scene is
        // not changed by the trial.
        auto table = getRoundCards();
        table[static_cast<std::size_t>(partner)] = c;
        if (getWinner(table, roundType) == partner) return c;
      }
      return NO_CARD;
    };
    std::int64_t winning = tryCards(masters);
    if (winning == NO_CARD && !partnerHoldsLed && holdsSuit(p.handCards, trumpType)) {
      winning = tryCards(safeTrumpsInHokum(ofSuit(p.handCards, trumpType), chairId, roundType));
    }
    if (winning == NO_CARD) return none;
    return {getOutCardWhileFriendIsWinnerInHokum(chairId), winning / 8};
  }
  if (getWinner(getRoundCards(), roundType) != partner) return none;
  const Cards& nextHand = seat(nextChair(chairId)).handCards;
  // The next player must follow if it can, so only its cards of the led suit matter; otherwise
  // only its trumps can still beat the partner.
  const std::int64_t threatSuit = holdsSuit(nextHand, roundType) ? roundType : trumpType;
  if (!isBiggerThanAllOfSuit(p.currentCard, roundType, nextHand, threatSuit)) return none;
  return {getOutCardWhileFriendIsWinnerInHokum(chairId), p.currentCard / 8};
}

// Gives points to a trick the partner is taking. A seat void in the led suit discards through
// `getMaxValueCardExpectBigCardsInHokum`, with its masters passed along to be spared.
std::int64_t simulatorScene::getOutCardWhileFriendIsWinnerInHokum(std::int64_t chairId) const {
  if (!isChair(chairId)) return NO_CARD;
  // Among forced cards when there are any, so the choice stays playable.
  const auto led = ofSuit(candidates(chairId), roundType);
  if (!holdsSuit(seat(chairId).handCards, roundType)) {
    return getMaxValueCardExpectBigCardsInHokum(chairId, mastersInHokum(chairId, CardType_Invalid, false, true, true));
  }
  const auto masters = mastersInHokum(chairId, roundType, false, roundType == trumpType, true);
  // If an enemy could ruff the suit next time, holding a master back gains nothing, so the richest
  // card goes now.
  if (masters.empty() || !canBigOnNextRoundInHokum(chairId, roundType)) return getMaxValueCardInCards(led, false);
  // Keep the master for a later trick; give the richest other card.
  const auto rest = withoutCards(led, masters);
  return rest.empty() ? getMinValueCardInCards(masters) : getMaxValueCardInCards(rest, false);
}

// Discards in falling preference: the richest side card that is neither master nor ace, the
// richest side card that is not a master, the cheapest side master, and last the cheapest
// candidate. An empty filter yields `NO_CARD`, which moves the choice to the next step, so trumps
// go only when no side card is left.
std::int64_t simulatorScene::getMaxValueCardExpectBigCardsInHokum(std::int64_t chairId, Hand bigCards) const {
  if (!isChair(chairId)) return NO_CARD;
  const Cards& cands = candidates(chairId);
  const auto side = [&](std::int64_t c) { return c / 8 != trumpType; };
  std::int64_t card = getMaxValueCardInCards(
      filter(cands, [&](std::int64_t c) { return side(c) && !contains(bigCards, c) && c % 8 != CardValueA; }), true);
  if (card == NO_CARD) {
    card = getMaxValueCardInCards(filter(cands, [&](std::int64_t c) { return side(c) && !contains(bigCards, c); }),
                                  true);
  }
  if (card == NO_CARD) {
    card = getMinValueCardInCards(filter(cands, [&](std::int64_t c) { return side(c) && contains(bigCards, c); }));
  }
  return card != NO_CARD ? card : getMinValueCardInCards(cands);
}

std::int64_t simulatorScene::getMinValueCardInHokum(std::int64_t chairId) const {
  if (!isChair(chairId)) return NO_CARD;
  const Cards& cands = candidates(chairId);
  const auto side = [&](std::int64_t c) { return c / 8 != trumpType; };
  std::int64_t card = NO_CARD;
  if (getRoundOutedPlayerCount() == 0 && seat(chairId).handCards.size() > 2) {
    const auto suits = sim::bySuit(cands);
    // When leading with more than two cards, a side suit of exactly two is used only if
    // `canOutMiniCardWhileFirstOut` allows it; suits of one, three or more pass at once. If none
    // passes, the steps below choose.
    card = getMinValueCardInCards(filter(cands, [&](std::int64_t c) {
      const auto& same = suits[static_cast<std::size_t>(c / 8)];
      return side(c) && (same.size() != 2 || canOutMiniCardWhileFirstOut(same, chairId));
    }));
  }
  // Following the led suit comes before discarding, and trumps come last, when the candidates hold
  // neither the led suit nor a side card.
  if (card == NO_CARD) card = getMinValueCardInCards(ofSuit(cands, roundType));
  if (card == NO_CARD) card = getMinValueCardInCards(filter(cands, side));
  return card != NO_CARD ? card : getMinValueCardInCards(cands);
}

}  // namespace baloot::gamelogic
