// Plays whole Baloot deals with random legal choices, the way the table
// handlers drive the scene and the deck: deal, bidding until a contract is
// settled, the remaining cards, eight tricks with project declarations and
// the Baloot call, and the deal's score. Shared by the property test and the
// rules benchmark; not part of the server.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include "servers/games/baloot/gamelogic/cardlogic.h"
#include "servers/games/baloot/gamelogic/gamescene.h"

namespace baloot::gamelogic::dealdriver {

struct DealDriver {
  explicit DealDriver(RandomSource& r) : random(r), logic(r) {
    scene.initData(1, SCORE_TO_WIN, 0);
    for (auto& p : scene.Players) p.IsValid = true;
    forced.reserve(8);
  }

  // Plays one deal to its score; false when every chair passed twice.
  bool playDeal() {
    scene.gameInit((scene.Banker + 3) % 4);
    dealFirstCards();
    if (!bid()) return false;
    sendLeftCards();
    playTricks();
    scene.gameEnd();
    scene.Banker = (scene.Banker + 3) % 4;
    return true;
  }

  RandomSource& random;
  cardlogic logic;
  GameScene scene;
  std::vector<std::int64_t> forced;
  std::vector<std::int64_t> projectCounts;  // a declaration's counts, its room kept
  std::int64_t illegalPlays = 0;  // cards played that the rules refuse
  std::int64_t stuckTurns = 0;    // a chair with cards and no legal card
  std::int64_t forcedTurns = 0;   // turns with forced over-trump cards
  // When set, every hand change is followed by a check that the hand's bits
  // still match its list; hands checked and those that did not match.
  bool checkHandBits = false;
  std::int64_t handsChecked = 0;
  std::int64_t handBitsMismatches = 0;
  std::int64_t handsOutOfOrder = 0;  // hands checked not in sort order

 private:
  std::int64_t pick(const std::vector<std::int64_t>& from) {
    return from[static_cast<std::size_t>(random.Intn(static_cast<std::int64_t>(from.size())))];
  }

  // A random one of the hand's legal cards (those of `allowed`), drawn as
  // from their list in hand order, without making the list; from the whole
  // hand when none is legal. A hand of different cards is in sort order
  // under `trump` (checkHand counts those that are not), so its legal cards
  // in hand order come from their bits.
  std::int64_t pickLegal(const HeldCards& hand, std::uint32_t allowed, std::int64_t trump) {
    std::int64_t n = 0;
    if (hand.distinct()) {
      const OrderedCards legal = orderedCards(allowed, trump);
      n = legal.count;
      if (n > 0) return legal[random.Intn(n)];
    } else {
      for (std::int64_t c : hand) n += isLegal(c, allowed);
    }
    if (n == 0) {
      ++stuckTurns;
      return hand[static_cast<std::size_t>(random.Intn(static_cast<std::int64_t>(hand.size())))];
    }
    std::int64_t k = random.Intn(n);
    for (std::int64_t c : hand) {
      if (isLegal(c, allowed) && k-- == 0) return c;
    }
    return NO_CARD;
  }
  static bool isLegal(std::int64_t c, std::uint32_t allowed) {
    return (allowed >> (c & 31) & 1u) != 0 && isValidCard(c);
  }

  // `trump`: the one the hand is sorted under.
  void checkHand(const PlayerInfo& p, std::int64_t trump) {
    if (!checkHandBits) return;
    ++handsChecked;
    const Cards& list = p.HandCards.list();
    const bool distinct = distinctCardMask(list).has_value() &&
                          std::all_of(list.begin(), list.end(), [](std::int64_t c) { return isValidCard(c); });
    if (p.HandCards.bits() != cardBits(list) || p.HandCards.distinct() != distinct) ++handBitsMismatches;
    Cards sorted = list;
    std::stable_sort(sorted.begin(), sorted.end(), [trump](std::int64_t a, std::int64_t b) {
      return getCardSortValue(a, trump) < getCardSortValue(b, trump);
    });
    if (sorted != list) ++handsOutOfOrder;
  }

  void dealFirstCards() {
    logic.suit = Suit_Invalid;
    logic.shuffle(false, -1, 0, -1, false);
    const std::int64_t first = scene.FirstActionChair;
    for (std::int64_t i = 0; i < CHAIR_COUNT; ++i) {
      auto& p = scene.Players[static_cast<std::size_t>((first + 3 * i) % 4)];
      checkHand(p, CardType_Invalid);  // as the new deal left it
      logic.getNormalCards(p.bakHandCards);
      p.HandCards = p.bakHandCards;
      checkHand(p, CardType_Invalid);
    }
    scene.PublicCard = logic.getOneCard();
    scene.Phase = Phase_FirstBuy;
    scene.Players[static_cast<std::size_t>(first)].CanAction = {Action_Buy_Pass, Action_Buy_Hokum, Action_Buy_Sun};
  }

  // Random bids until a contract stands; doubling calls are answered with a
  // random factor, a second-pass Hokum with a random trump.
  bool bid() {
    for (int guard = 0; guard < 64; ++guard) {
      std::int64_t chair = scene.WhoseTurn;
      if (chair < 0) {
        for (std::int64_t c = 0; c < CHAIR_COUNT; ++c) {
          if (!scene.Players[static_cast<std::size_t>(c)].CanAction.empty()) chair = c;
        }
        if (chair < 0) return false;
      }
      auto& p = scene.Players[static_cast<std::size_t>(chair)];
      if (p.CanAction.empty()) return false;
      const std::int64_t b = pick(p.CanAction);
      if (scene.Phase == Phase_Double) {
        scene.BaseTimes = b == Action_Buy_Double ? 2 : 1;
        return true;
      }
      const bool lastSecondPass = scene.Phase == Phase_SecondBuy && chair == scene.Banker && scene.BuyAction == -1 &&
                                  b == Action_Buy_Pass;
      p.LastAction = Action_Buy;
      p.LastActionData = b;
      scene.LastTurn = chair;
      for (auto& q : scene.Players) q.IsReshuffleTime = false;
      if (b == Action_Buy_Hokum || b == Action_Buy_Sun || b == Action_Buy_Ashkal || scene.BuyAction == -1) {
        if (lastSecondPass) return false;
        const std::int64_t r = scene.resetBuyActionOfChangeBuyChair(b, chair);
        if (r == 1) return true;
        continue;
      }
      const std::int64_t r = scene.resetBuyActionOfNotChangeBuyChair(chair, b);
      if (r == 2) return true;
      if (r == 1 && scene.Phase == Phase_ChooseTrump) {
        const std::int64_t publicSuit = scene.PublicCard / 8;
        scene.TrumpType = (publicSuit + 1 + random.Intn(3)) % 4;
        return true;
      }
    }
    return false;
  }

  void sendLeftCards() {
    const std::int64_t receiver = scene.FinalClub == Suit_Ashkal ? (scene.BuyChair + 2) % 4 : scene.BuyChair;
    const std::int64_t trump = scene.FinalClub == Suit_Hokum ? scene.TrumpType : CardType_Invalid;
    scene.TrumpType = trump;
    logic.setTrumpAndSuit(trump, scene.FinalClub);
    for (std::int64_t i = 0; i < CHAIR_COUNT; ++i) {
      const std::int64_t c = (scene.FirstActionChair + 3 * i) % 4;
      auto& p = scene.Players[static_cast<std::size_t>(c)];
      p.CanAction.clear();
      const std::int64_t n = c == receiver ? 2 : SURPLUS_SEND_CARD;
      for (std::int64_t k = 0; k < n; ++k) p.LeftSendCards.push_back(logic.getOneCard());
      if (c == receiver) p.LeftSendCards.push_back(scene.PublicCard);
      p.HandCards.insert(p.HandCards.end(), p.LeftSendCards.begin(), p.LeftSendCards.end());
      sortBySortValue(p.HandCards, trump);
      checkHand(p, trump);
      if (trump != CardType_Invalid) {
        p.HaveBaloot = p.HandCards.holds(trump * 8 + CardValueQ) && p.HandCards.holds(trump * 8 + CardValueK);
      }
    }
  }

  void playTricks() {
    scene.Phase = Phase_Play;
    scene.RoundIndex = 1;
    scene.WhoseTurn = scene.FirstActionChair;
    const std::int64_t trump = scene.TrumpType;
    for (int trick = 0; trick < NORMAL_HOLD_CARD; ++trick) {
      for (int k = 0; k < CHAIR_COUNT; ++k) playOne(trump);
      scene.endAOutCardRound(logic.getWinner(currentCards(), scene.RoundType));
      scene.newOutCardRound();
    }
  }

  // Each chair's card on the trick, read one at a time: vectorised, two
  // chairs' fields come in one wide load, which stalls on the narrow stores
  // that the plays just made (a tenth of a deal's time).
  __attribute__((optimize("no-tree-slp-vectorize"))) std::array<std::int64_t, 4> currentCards() const {
    std::array<std::int64_t, 4> current{};
    for (std::size_t c = 0; c < 4; ++c) current[c] = scene.Players[c].CurrentCard;
    return current;
  }

  void playOne(std::int64_t trump) {
    const std::int64_t chair = scene.WhoseTurn;
    auto& p = scene.Players[static_cast<std::size_t>(chair)];
    // Only a Hokum trick already led can force a card: the partner's card
    // is looked at for those alone.
    if (scene.FinalClub == Suit_Hokum && scene.RoundType != CardType_Invalid) {
      const std::array<std::int64_t, 4> current = currentCards();
      const auto& partner = scene.Players[static_cast<std::size_t>((chair + 2) % 4)];
      const bool friendBiggest = isValidCard(partner.CurrentCard) &&
                                 (isBiggestCard(partner.CurrentCard, trump) || partner.IsCallBiggest);
      getForcedCards(p.HandCards, current, chair, scene.RoundType, trump, scene.FinalClub, friendBiggest, forced);
    } else {
      forced.clear();
    }
    if (!forced.empty()) ++forcedTurns;
    const std::int64_t card =
        pickLegal(p.HandCards, legalCardBits(p.HandCards.bits(), scene.RoundType, forced), trump);
    if (!logic.canOut(card, scene.RoundType, p.HandCards) ||
        (!forced.empty() && (cardBits(forced) >> (card & 31) & 1u) == 0)) {
      ++illegalPlays;
    }
    std::array<std::int64_t, 4> declared{};
    if (scene.RoundIndex == 1) declared = logic.getBestProject(p.HandCards);
    p.removeCard(card);
    checkHand(p, trump);
    if (scene.RoundIndex == 1) {
      projectCounts.assign(declared.begin(), declared.end());
      p.analysisProject(projectCounts, scene.FinalClub);
    }
    if (scene.FinalClub == Suit_Hokum && (card == trump * 8 + CardValueQ || card == trump * 8 + CardValueK) &&
        p.outAllBalootCard(trump)) {
      p.Projects.push_back(SingleProject{PROJECT_BALOOT, value_project[PROJECT_BALOOT],
                                         {trump * 8 + CardValueQ, trump * 8 + CardValueK}, 0});
    }
    p.LastAction = Action_OutCard;
    p.LastActionData = card;
    if (scene.RoundType == CardType_Invalid) scene.RoundType = card / 8;
    scene.GameOutCardHistory.push_back(card);
    scene.LastTurn = chair;
    scene.WhoseTurn = (chair + 3) % 4;
  }
};

}  // namespace baloot::gamelogic::dealdriver
