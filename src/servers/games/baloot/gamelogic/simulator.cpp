/*
 * Plays a Baloot deal out in memory and scores it from the buyer's side. makePlayOutScene deals
 * the hands, then startSimulatorScene settles the projects and loops: a strategy picks a card,
 * playOutCard moves it and names the next chair, and the score is worked out once all hands are
 * empty. Between plays the state lives in each seat's hand and table card, in roundType and in the
 * card history. The scene also answers questions about wrong actions and Sawa claims. A card is
 * suit * 8 + value, and partners sit on chairs of the same parity.
 */
#include "servers/games/baloot/gamelogic/simulator.h"

#include <algorithm>

#include "log/log.h"
#include "servers/games/baloot/gamelogic/simulator_internal.h"

namespace baloot::gamelogic {

namespace {

using sim::allValid;
using sim::contains;

// Whole tenths, rounding a remainder above 5 up (65 gives 6, 66 gives 7).
std::int64_t roundScore(std::int64_t raw) { return raw / 10 + (raw % 10 > 5 ? 1 : 0); }

}  // namespace

// --- fakerInfo ---------------------------------------------------------------

bool fakerInfo::isOutBigCards(std::int64_t card) const { return contains(bigCards, card); }

// Moves a card from the hand to the table and the played list together. A card that is invalid or
// not held returns false before the table card or the played list is touched.
bool fakerInfo::removeCard(std::int64_t card) {
  if (!isValidCard(card) || !takeCard(handCards, card)) return false;
  currentCard = card;
  outedCards.push_back(card);
  return true;
}

// Marks the seat as out of a suit; playOutCard calls it when a seat does not follow the led one.
void fakerInfo::updataACardTypeToNotExist(std::int64_t suit) {
  if (suit >= 0 && suit < 4) cardTypesRecord[static_cast<std::size_t>(suit)] = 0;
}

std::int64_t fakerInfo::getProjectScore() const {
  std::int64_t sum = 0;
  for (const auto& p : projects) sum += p.Score;
  return sum;
}

// Both cards must still be in hand, so this has to be asked before the play starts. With trump 1
// it looks for 8 + CardValueQ and 8 + CardValueK.
bool fakerInfo::haveBaloot(std::int64_t trump) const {
  if (trump < 0 || trump > 3) return false;
  return contains(handCards, trump * 8 + CardValueQ) && contains(handCards, trump * 8 + CardValueK);
}

bool fakerInfo::haveWrongAction() const {
  return std::any_of(correctionList.begin(), correctionList.end(),
                     [](const correction& c) { return c.correctCard != -1; });
}

bool fakerInfo::isExistTheCardInOutedCards(std::int64_t card) const { return contains(outedCards, card); }

bool fakerInfo::isExistTheCardTypeInHand(std::int64_t suit) const {
  return std::any_of(handCards.begin(), handCards.end(), [suit](std::int64_t c) { return c / 8 == suit; });
}

void fakerInfo::analysisProject(std::int64_t suit) {
  ProjectSearch search(handCards);
  std::vector<SingleProject> found;
  // Types are tried from the highest down, at most twice each, with one search object serving all
  // the calls. PROJECT_FOURHUNDRED does not exist in Hokum.
  for (std::int64_t type = PROJECT_FOURHUNDRED; type >= PROJECT_SIRA; --type) {
    if (type == PROJECT_FOURHUNDRED && suit == Suit_Hokum) continue;
    for (int attempt = 0; attempt < 2; ++attempt) {
      auto [cards, ok] = search.take(type, suit);
      if (!ok) break;
      found.push_back(SingleProject{type, value_project[static_cast<std::size_t>(type)], std::move(cards), 0});
    }
  }
  // When nothing is found, projects already set on the seat are kept.
  if (!found.empty()) projects = std::move(found);
}

// Tells whether the named cards match a recorded mistake: one must be the record's correctCard
// with the same type, and the first other card in the list must be among its suggestCards. Any
// further cards are not compared.
bool fakerInfo::isWrongData(std::int64_t correctType, Hand cards) const {
  for (std::int64_t c : cards) {
    for (const auto& rec : correctionList) {
      if (rec.correctCard != c || rec.correctType != correctType) continue;
      std::int64_t other = NO_CARD;
      for (std::int64_t o : cards) {
        if (o != c) {
          other = o;
          break;
        }
      }
      if (contains(rec.suggestCards, other)) return true;
    }
  }
  return false;
}

// --- simulatorScene: set-up and play-out -------------------------------------

simulatorScene newSimulatorScene(RandomSource& random) { return simulatorScene(random); }

simulatorScene makePlayOutScene(const SimulatorContract& contract, const std::array<Cards, 4>& hands,
                                RandomSource& random) {
  simulatorScene sim(random);
  sim.gameOutCardHistory.reserve(CARD_COUNT);
  sim.initData(contract.trumpType, contract.suit, contract.buyChair, contract.baseTimes, contract.isBO1,
               contract.isClose);
  for (std::size_t i = 0; i < hands.size(); ++i) {
    fakerInfo& f = sim.fakers[i];
    f.initCardTypesReccord();
    // Sized once: the play-out then moves cards without allocating.
    f.handCards.reserve(hands[i].size());
    f.outedCards.reserve(hands[i].size());
    f.bigCards.reserve(hands[i].size());
    for (std::int64_t c : hands[i]) {
      if (isValidCard(c)) f.handCards.push_back(c);
    }
    // The order matters later: worstCard takes the front card of a suit, and ties in the card
    // choosers keep the earlier card.
    sortBySortValue(f.handCards, contract.trumpType);
  }
  return sim;
}

void simulatorScene::initData(std::int64_t trump, std::int64_t contract, std::int64_t buyer, std::int64_t times,
                              bool bo1, bool closed) {
  trumpType = trump;
  suit = contract;
  buyChair = buyer;
  baseTimes = times;
  isBO1 = bo1;
  isClose = closed;
}

void simulatorScene::startSimulatorScene(std::int64_t startChair, bool isQuickOrLadder) {
  plays_ = 0;
  if (!isChair(startChair)) return;
  // Projects are read from the full hands, so this must come before the first card leaves one.
  calcProject();
  std::int64_t chair = startChair;
  // A deal has 32 cards; the bound keeps a faulty choice from looping.
  while (plays_ < CARD_COUNT) {
    const fakerInfo& f = seat(chair);
    std::int64_t card = getBestOutCard(chair, isQuickOrLadder);
    // A choice that is not in the hand, NO_CARD included, is logged and replaced by the first
    // allowed card, or by worstCard when the seat has no such list.
    if (!contains(f.handCards, card)) {
      dump(chair);
      card = !f.bigCards.empty() ? f.bigCards.front() : worstCard(chair);
    }
    chair = playOutCard(chair, card);
    // A card that could not be played ends the run without a score.
    if (chair < 0) return;
    if (isGameEnd()) {
      calcBuyWinScore();
      return;
    }
  }
}

// Returns the chair to play next: the trick's winner after the last card, otherwise the following
// seat, or -1 if nothing was played.
std::int64_t simulatorScene::playOutCard(std::int64_t chair, std::int64_t card) {
  if (!isChair(chair)) return -1;
  fakerInfo& f = fakers[static_cast<std::size_t>(chair)];
  if (!f.removeCard(card)) return -1;
  ++plays_;
  const std::int64_t played = card / 8;
  // A leader has no suit to follow, so only later seats can show that they are out of one.
  if (roundType != CardType_Invalid && played != roundType) f.updataACardTypeToNotExist(roundType);
  if (roundType == CardType_Invalid) roundType = played;
  if (isRoundEnd()) {
    // The winner must be read first, because ending the round clears the table cards and
    // roundType.
    const std::int64_t winner = getWinner(getRoundCards(), roundType);
    endAOutCardRound(winner);
    return winner;
  }
  const std::int64_t next = nextChair(chair);
  // Only a seat that answers a lead gets a list of allowed cards. After a finished trick the lists
  // are empty and the winner may lead anything.
  setNextBigCards(next);
  return next;
}

void simulatorScene::setNextBigCards(std::int64_t next) {
  bool friendCallBiggest = false;
  const fakerInfo& partner = seat(partnerOf(next));
  // With two cards down, the partner of the seat to play is the one who led.
  if (suit == Suit_Hokum && getRoundOutedPlayerCount() == 2 && isValidCard(partner.currentCard) &&
      partner.currentCard / 8 != trumpType) {
    // The partner led a card that no one left can beat in its suit: the
    // seat need not spend a trump over the opponent's ruff.
    const Cards none;
    friendCallBiggest = isBiggestCard(partner.currentCard, trumpType) ||
                        isScoreCard(partner.currentCard, none, gameOutCardHistory, trumpType);
  }
  // As getCanOutCards, into the seat's own list so its buffer is reused.
  fakerInfo& f = fakers[static_cast<std::size_t>(next)];
  getForcedCards(f.handCards, getRoundCards(), next, roundType, trumpType, suit, friendCallBiggest, f.bigCards);
}

void simulatorScene::calcProject() {
  checkProject();
  compareProject();
  // Baloot is added after the comparison, so the side that loses its projects still keeps this
  // one. One hand at most can hold both cards, hence the break.
  if (suit != Suit_Hokum) return;
  for (auto& f : fakers) {
    if (f.haveBaloot(trumpType)) {
      f.projects.push_back(SingleProject{PROJECT_BALOOT,
                                         value_project[PROJECT_BALOOT],
                                         {trumpType * 8 + CardValueQ, trumpType * 8 + CardValueK},
                                         0});
      break;
    }
  }
}

void simulatorScene::checkProject() {
  for (auto& f : fakers) f.analysisProject(suit);
}

// Only the best project of each team is compared, and the weaker team then loses all of its
// projects. If one side has none, the other keeps what it has.
void simulatorScene::compareProject() {
  if (!isChair(buyChair)) return;
  const SingleProject* best[2] = {nullptr, nullptr};  // [buyer's team, other team]
  for (std::int64_t chair = 0; chair < CHAIR_COUNT; ++chair) {
    const std::size_t side = sameTeam(chair, buyChair) ? 0 : 1;
    for (const auto& p : seat(chair).projects) {
      if (best[side] == nullptr || p.isBiggerThan(*best[side])) best[side] = &p;
    }
  }
  if (best[0] == nullptr || best[1] == nullptr) return;
  // Neither project being bigger counts against the buyer. For buyChair 3, a win for the buyer
  // clears chairs 0 and 2, anything else clears 1 and 3. The pointers in `best` refer to the
  // seats' own lists, so the loser is settled before any list is cleared.
  const std::int64_t loser = best[0]->isBiggerThan(*best[1]) ? (buyChair + 1) % 2 : buyChair % 2;
  for (std::int64_t chair = loser; chair < CHAIR_COUNT; chair += 2) fakers[static_cast<std::size_t>(chair)].projects.clear();
}

// Gives the points of the whole trick to the winner's seat and resets the table. The history grows
// in chair order, not in the order of play. Setting roundType back to invalid is what makes the
// next card a lead.
void simulatorScene::endAOutCardRound(std::int64_t winner) {
  std::int64_t points = 0;
  for (auto& f : fakers) {
    if (isValidCard(f.currentCard)) points += getCardPoint(f.currentCard, trumpType);
    gameOutCardHistory.push_back(f.currentCard);
    f.currentCard = NO_CARD;
    f.bigCards.clear();
  }
  if (isChair(winner)) fakers[static_cast<std::size_t>(winner)].addScore(points);
  roundType = CardType_Invalid;
  lastWinChair = winner;
}

// Turns card and project points into the signed result for the buyer. It needs lastWinChair from
// the final trick and must run once per deal, since the last-trick bonus is also added to the
// seat's own score.
void simulatorScene::calcBuyWinScore() {
  if (!isChair(buyChair)) return;
  const std::int64_t buyerSide = buyChair % 2;
  std::array<std::int64_t, 2> points{};
  // Card points are kept apart from project points because the rounding correction at the end
  // looks at cards alone.
  std::array<std::int64_t, 2> tricks{};
  for (std::int64_t chair = 0; chair < CHAIR_COUNT; ++chair) {
    const fakerInfo& f = seat(chair);
    points[static_cast<std::size_t>(chair % 2)] += f.getProjectScore() + f.winCardScore;
    tricks[static_cast<std::size_t>(chair % 2)] += f.winCardScore;
  }
  if (isChair(lastWinChair)) {
    fakers[static_cast<std::size_t>(lastWinChair)].addScore(LAST_WIN_SCORE);
    points[static_cast<std::size_t>(lastWinChair % 2)] += LAST_WIN_SCORE;
    tricks[static_cast<std::size_t>(lastWinChair % 2)] += LAST_WIN_SCORE;
  }
  const auto b = static_cast<std::size_t>(buyerSide);
  const auto o = static_cast<std::size_t>(1 - buyerSide);
  std::int64_t buyerPoints = points[b];
  std::int64_t otherPoints = points[o];
  const bool doubled = baseTimes > 1 || isBO1;
  // A tie goes to the buyer in a plain deal and against him when the deal is doubled or a BO1.
  const bool fails = buyerPoints < otherPoints || (buyerPoints == otherPoints && doubled);
  std::int64_t buyerRaw = 0;
  std::int64_t otherRaw = 0;
  if (fails) {
    otherRaw = buyerPoints + otherPoints + (seat(buyChair).winCardScore == 0 ? ALL_WIN_EXTRA_SCORE : 0);
  } else {
    // Saved before the other side's points can be set to zero, because a doubled deal gives the
    // buyer the points of both sides.
    const std::int64_t otherBefore = otherPoints;
    if (seat(prevChair(buyChair)).winCardScore == 0) {
      buyerPoints += ALL_WIN_EXTRA_SCORE;
      otherPoints = 0;
    }
    if (doubled) {
      buyerRaw = buyerPoints + otherBefore;
    } else {
      buyerRaw = buyerPoints;
      otherRaw = otherPoints;
    }
  }
  std::int64_t buyerFinal = roundScore(buyerRaw);
  std::int64_t otherFinal = roundScore(otherRaw);
  // When one side takes everything there is a single rounding, so neither correction below
  // applies.
  const bool bothScored = buyerRaw > 0 && otherRaw > 0;
  if (suit != Suit_Hokum) {
    buyerFinal *= 2;
    otherFinal *= 2;
    // Sun drops a remainder of 5 on both sides, so the lost points are given back. With 75 against
    // 55 the tenths are 7 and 5, doubled 14 and 10, and one more each makes 15 and 11, the full 26
    // for 130 points.
    if (bothScored && tricks[b] % 10 == 5 && tricks[o] % 10 == 5) {
      ++buyerFinal;
      ++otherFinal;
    }
  } else if (bothScored && tricks[b] % 10 == 6 && tricks[o] % 10 == 6) {
    --otherFinal;
  }
  if (isBO1) {
    // A BO1 keeps only the sign of the result, and equal scores count as a loss for the buyer.
    buyWinScore = buyerFinal * baseTimes > otherFinal * baseTimes ? SCORE_TO_WIN : -SCORE_TO_WIN;
  } else {
    buyWinScore = (buyerFinal - otherFinal) * baseTimes;
  }
}

bool simulatorScene::isWinScoreBigThanFriend() const {
  if (!isChair(buyChair)) return false;
  return seat(buyChair).winCardScore - seat(partnerOf(buyChair)).winCardScore >= 40;
}

// --- Table mirror questions ----------------------------------------------------

Cards simulatorScene::getCanOutCards(std::int64_t chairId, bool isFriendCallBiggest) {
  Cards out;
  if (!isChair(chairId)) return out;
  fakerInfo& f = fakers[static_cast<std::size_t>(chairId)];
  f.bigCards.clear();
  getForcedCards(f.handCards, getRoundCards(), chairId, roundType, trumpType, suit, isFriendCallBiggest, out);
  return out;
}

// A Sawa claim is wrong as soon as one held card can be matched or topped, in its own suit, by
// another hand; the claimer's partner is checked like the enemies. Other modes only ask whether
// any seat has a recorded mistake.
bool simulatorScene::haveWrongAction(std::int64_t correctMode, std::int64_t sawaChair) const {
  if (correctMode != Correct_Sawa) {
    return std::any_of(fakers.begin(), fakers.end(), [](const fakerInfo& f) { return f.haveWrongAction(); });
  }
  if (!isChair(sawaChair)) return false;
  for (std::int64_t card : seat(sawaChair).handCards) {
    for (std::int64_t other = 0; other < CHAIR_COUNT; ++other) {
      if (other == sawaChair) continue;
      if (!isBiggerThanAll(card, card / 8, seat(other).handCards)) return true;
    }
  }
  return false;
}

bool simulatorScene::checkWrongActionInNormal(std::int64_t whose, std::int64_t correctType, Hand cards) const {
  if (!isChair(whose) || !allValid(cards)) return false;
  for (std::int64_t chair = 0; chair < CHAIR_COUNT; ++chair) {
    const fakerInfo& f = seat(chair);
    if (!f.haveWrongAction() || !f.isWrongData(correctType, cards)) continue;
    // The first seat whose record matches decides, and the claim holds only if that seat is an
    // opponent of `whose`.
    return !sameTeam(chair, whose);
  }
  return false;
}

// Checks a Sawa objection made of two cards: one from the claimer's hand, and one from another
// seat that must outrank it when the claimer's suit is led.
bool simulatorScene::checkWrongActionInSawa(std::int64_t sawaChair, Hand cards) const {
  if (!isChair(sawaChair) || !allValid(cards)) return false;
  const Cards& claimer = seat(sawaChair).handCards;
  std::int64_t sawaCard = NO_CARD;
  int held = 0;
  for (std::int64_t c : cards) {
    if (contains(claimer, c)) {
      ++held;
      sawaCard = c;
    }
  }
  // No card of the claimer, or more than one, leaves it unclear which card is meant to lose.
  if (held != 1) return false;
  std::int64_t other = NO_CARD;
  for (std::int64_t c : cards) {
    if (c != sawaCard) {
      other = c;
      break;
    }
  }
  if (!isValidCard(other)) return false;
  for (std::int64_t chair = 0; chair < CHAIR_COUNT; ++chair) {
    if (chair == sawaChair || !contains(seat(chair).handCards, other)) continue;
    const std::int64_t led = sawaCard / 8;
    return getCardRank(other, led) > getCardRank(sawaCard, led);
  }
  return false;
}

void simulatorScene::dump(std::int64_t whoseTurn) const {
  log::Debug("suit[%s], roundType[%d], trump[%d], isClose[%v], whoseTurn[%d]", contractName(suit), roundType,
             trumpType, isClose, whoseTurn);
  log::Debug("gameOutCardHistory:%s", getCardsHex(gameOutCardHistory));
  log::Debug("OutedCardCount:[%d]", getRoundOutedPlayerCount());
  for (std::int64_t chair = 0; chair < CHAIR_COUNT; ++chair) {
    const fakerInfo& f = seat(chair);
    if (f.currentCard == NO_CARD) {
      log::Debug("chair[%d], handCards%s", chair, getCardsHex(f.handCards));
    } else {
      log::Debug("chair[%d], currentCard[%s], handCards:%s", chair, getCardHex(f.currentCard),
                 getCardsHex(f.handCards));
    }
    if (chair == whoseTurn) log::Debug("bigCards:%s", getCardsHex(f.bigCards));
  }
}

// --- Card comparisons -----------------------------------------------------------

std::array<std::int64_t, 4> simulatorScene::getRoundCards() const {
  return {fakers[0].currentCard, fakers[1].currentCard, fakers[2].currentCard, fakers[3].currentCard};
}

std::int64_t simulatorScene::getRoundOutedPlayerCount() const {
  return std::count_if(fakers.begin(), fakers.end(), [](const fakerInfo& f) { return f.currentCard != NO_CARD; });
}

bool simulatorScene::isGameEnd() const {
  return std::all_of(fakers.begin(), fakers.end(), [](const fakerInfo& f) { return f.handCards.empty(); });
}

// An equal rank also blocks, so a card does not beat a list that contains itself; callers leave
// out the card's own hand. Invalid entries such as empty table slots are skipped, and an empty
// list is beaten by any valid card.
bool simulatorScene::isBiggerThanAll(std::int64_t card, std::int64_t cardType, Hand cards) const {
  if (!isValidCard(card)) return false;
  const std::int64_t rank = getCardRank(card, cardType);
  for (std::int64_t c : cards) {
    if (isValidCard(c) && getCardRank(c, cardType) >= rank) return false;
  }
  return true;
}

bool simulatorScene::isBiggerThanAllOfSuit(std::int64_t card, std::int64_t cardType, Hand cards,
                                           std::int64_t suitOf) const {
  if (!isValidCard(card)) return false;
  const std::int64_t rank = getCardRank(card, cardType);
  for (std::int64_t c : cards) {
    if (c / 8 == suitOf && isValidCard(c) && getCardRank(c, cardType) >= rank) return false;
  }
  return true;
}

// Last resort when a strategy gives no playable card. It follows suit if it can; otherwise a seat
// with trumps throws from its shortest side suit and one without from its longest. With trump 3
// and side suits of 2, 1 and 1 cards, a trump holder throws from suit 1, as ties go to the lower
// suit number.
std::int64_t simulatorScene::worstCard(std::int64_t chairId) const {
  if (!isChair(chairId)) return NO_CARD;
  const Cards& hand = seat(chairId).handCards;
  if (hand.empty()) return NO_CARD;
  if (hand.size() == 1) return hand.front();
  const auto bySuit = sim::bySuit(hand);
  if (roundType >= 0 && roundType < 4 && !bySuit[static_cast<std::size_t>(roundType)].empty()) {
    return bySuit[static_cast<std::size_t>(roundType)].front();
  }
  std::int64_t shortest = -1;
  std::int64_t longest = -1;
  for (std::int64_t s = 0; s < 4; ++s) {
    const std::size_t n = bySuit[static_cast<std::size_t>(s)].size();
    if (s == trumpType || n == 0) continue;
    if (shortest < 0 || n < bySuit[static_cast<std::size_t>(shortest)].size()) shortest = s;
    if (longest < 0 || n > bySuit[static_cast<std::size_t>(longest)].size()) longest = s;
  }
  const bool holdsTrump = trumpType >= 0 && trumpType < 4 && !bySuit[static_cast<std::size_t>(trumpType)].empty();
  if (holdsTrump) return shortest < 0 ? hand.front() : bySuit[static_cast<std::size_t>(shortest)].front();
  return longest < 0 ? hand.front() : bySuit[static_cast<std::size_t>(longest)].front();
}

std::int64_t simulatorScene::getMaxValueCardInCards(Hand cards, bool isNeedOutBigCard) const {
  std::int64_t best = NO_CARD;
  for (int pass = 0; pass < 2 && best == NO_CARD; ++pass) {
    // The first pass leaves out top cards unless the caller allows them. The second takes any
    // valid card, so a list of nothing but top cards still gives a result.
    const bool skipTop = pass == 0 && !isNeedOutBigCard;
    for (std::int64_t c : cards) {
      if (!isValidCard(c) || (skipTop && isBiggestCard(c, trumpType))) continue;
      if (best == NO_CARD || getCardPoint(c, trumpType) > getCardPoint(best, trumpType)) best = c;
    }
  }
  return best;
}

std::int64_t simulatorScene::getMinValueCardInCards(Hand cards) const {
  std::int64_t best = NO_CARD;
  for (std::int64_t c : cards) {
    if (!isValidCard(c)) continue;
    if (best == NO_CARD || getCardPoint(c, trumpType) < getCardPoint(best, trumpType)) best = c;
  }
  return best;
}

// Guards a ten held with a single small card. The answer is false when the enemies together hold
// the ace and another card of the suit worth more than the small one. With ten and seven against
// an ace and a king it is false; against the ace alone it is true.
bool simulatorScene::canOutMiniCardWhileFirstOut(Hand cards, std::int64_t chairId) const {
  if (cards.size() != 2 || !isChair(chairId) || !allValid(cards)) return true;
  std::int64_t small = NO_CARD;
  if (cards[0] % 8 == CardValue10) {
    small = cards[1];
  } else if (cards[1] % 8 == CardValue10) {
    small = cards[0];
  } else {
    return true;
  }
  const std::int64_t s = small / 8;
  const std::int64_t ace = s * 8 + CardValueA;
  bool enemyAce = false;
  bool enemyRicher = false;
  // Chair 2 starts at 1 and chair 3 at 0, so the loop visits just the two enemies.
  for (std::int64_t enemy = (chairId + 1) % 2; enemy < CHAIR_COUNT; enemy += 2) {
    for (std::int64_t c : seat(enemy).handCards) {
      if (c == ace) enemyAce = true;
      if (c != ace && c / 8 == s && getCardPoint(c, trumpType) > getCardPoint(small, trumpType)) enemyRicher = true;
    }
  }
  return !(enemyAce && enemyRicher);
}

// --- Shared by the strategies -------------------------------------------------------

const Cards& simulatorScene::candidates(std::int64_t chair) const {
  const fakerInfo& f = seat(chair);
  // An empty list means no restriction. The reference points into the seat itself and changes with
  // its next play.
  return f.bigCards.empty() ? f.handCards : f.bigCards;
}

bool simulatorScene::winsNow(std::int64_t chair, std::int64_t card) const {
  auto cards = getRoundCards();
  // The card is tried on a copy of the table, so the scene stays as it is.
  cards[static_cast<std::size_t>(chair)] = card;
  return getWinner(cards, roundType) == chair;
}

Cards simulatorScene::getCardsExpectMaxCardsInBigCards(Hand bigCards, Hand maxCards) {
  return withoutCards(bigCards, maxCards);
}

sim::SmallCards simulatorScene::withoutCards(Hand bigCards, Hand maxCards) {
  return sim::filter(bigCards, [maxCards](std::int64_t c) { return !contains(maxCards, c); });
}

std::int64_t simulatorScene::getBestOutCard(std::int64_t chairId, bool isQuickOrLadder) const {
  if (!isChair(chairId)) return NO_CARD;
  // The two-card ending in Hokum is tried before the strategy of the contract.
  const std::int64_t card = getOutCardWhileLastCardIsBiggest(chairId, isQuickOrLadder);
  if (card != NO_CARD) return card;
  return suit != Suit_Hokum ? getBestOutCardInSun(chairId) : getBestOutCardInHokum(chairId);
}

// With two cards left and one of them a trump that neither enemy can beat, plays the other card
// and saves that trump for the last trick. The partner's hand is not checked for a higher trump.
std::int64_t simulatorScene::getOutCardWhileLastCardIsBiggest(std::int64_t chairId, bool isQuickOrLadder) const {
  if (suit != Suit_Hokum || !isChair(chairId)) return NO_CARD;
  const fakerInfo& me = seat(chairId);
  // A bigCards list of one card means the rules already force the choice, so there is nothing to
  // decide.
  if (me.handCards.size() != 2 || (!me.bigCards.empty() && me.bigCards.size() != 2)) return NO_CARD;
  const std::int64_t enemyA = prevChair(chairId);
  const std::int64_t enemyB = nextChair(chairId);
  for (std::int64_t top : me.handCards) {
    if (top / 8 != trumpType || !isBiggerThanAll(top, trumpType, seat(enemyA).handCards) ||
        !isBiggerThanAll(top, trumpType, seat(enemyB).handCards)) {
      continue;
    }
    for (std::int64_t c : me.handCards) {
      if (c == top || !canOut(c, roundType, me.handCards)) continue;
      if (!isQuickOrLadder) return c;
      // Think the trick through: everyone left plays his strongest card.
      auto cards = getRoundCards();
      cards[static_cast<std::size_t>(chairId)] = c;
      const std::int64_t led = roundType == CardType_Invalid ? c / 8 : roundType;
      for (std::int64_t other = 0; other < CHAIR_COUNT; ++other) {
        // Seats that have played keep their real card, and the robot's own slot already holds `c`.
        if (cards[static_cast<std::size_t>(other)] == NO_CARD) {
          cards[static_cast<std::size_t>(other)] = getMaxCanOutCardInHokum(led, other);
        }
      }
      // Giving up this trick is refused only when the enemy would take it and the winning run is
      // still needed. No other card may then fit, and the normal strategy decides.
      if (sameTeam(getWinner(cards, led), chairId) || !isNeedConsecutiveWin(chairId)) return c;
    }
  }
  return NO_CARD;
}

// Takes the highest card of the led suit, without one the highest trump, and without either simply
// the first card in hand.
std::int64_t simulatorScene::getMaxCanOutCardInHokum(std::int64_t cardType, std::int64_t chairId) const {
  if (!isChair(chairId)) return NO_CARD;
  const Cards& hand = seat(chairId).handCards;
  std::int64_t best = NO_CARD;
  for (std::int64_t want : {cardType, trumpType}) {
    for (std::int64_t c : hand) {
      if (c / 8 != want) continue;
      if (best == NO_CARD || getCardCompareValue(c, trumpType) > getCardCompareValue(best, trumpType)) best = c;
    }
    if (best != NO_CARD) return best;
  }
  return hand.empty() ? NO_CARD : hand.front();
}

// True only for a seat with a run of at least 4 and more than 81 card points of its own, whose
// team is also strictly ahead with projects counted. A run of 4 with 81 points is not enough, with
// 82 the team totals decide.
bool simulatorScene::isNeedConsecutiveWin(std::int64_t chairId) const {
  if (!isChair(chairId)) return false;
  const fakerInfo& me = seat(chairId);
  if (me.consecutiveWinCardCount < 4 || me.winCardScore <= 81) return false;
  std::array<std::int64_t, 2> total{};
  for (std::int64_t chair = 0; chair < CHAIR_COUNT; ++chair) {
    total[static_cast<std::size_t>(chair % 2)] += seat(chair).getProjectScore() + seat(chair).winCardScore;
  }
  return total[static_cast<std::size_t>(chairId % 2)] > total[static_cast<std::size_t>(1 - chairId % 2)];
}

}  // namespace baloot::gamelogic
