// A robot's turn: its card from the robot card play, and every other
// decision (bids, trump, doublings, close/open) by simulating the whole deal
// once per option with the cards each chair will really hold.
//
// The simulations read the undealt part of the deck ahead of the cursor and
// never move it, so the real deal is untouched.
#include "servers/games/baloot/config/rooms.h"
#include "servers/games/baloot/gamelogic/tablesink.h"
#include "servers/games/baloot/gamelogic/tablesink_detail.h"

namespace baloot::gamelogic {

namespace {

// Works out what a robot does when its timer fires and carries it out through the table's deal
// functions. onTimerRobotAction first drops a call that no longer fits the turn, then handles play
// on its own path and sends the other phases through getAction. That method takes a default and an
// option list from getInitActionAndOperationList, scores the options with
// getSimulatorSceneBuyWinScore and keeps the default when none scores high enough. Scores are
// comparable across options because they are brought back to one scale before the comparison.
bool bidding(std::int64_t phase) { return phase == Phase_FirstBuy || phase == Phase_SecondBuy; }

// The card `ahead` places after the deck's cursor; NO_CARD past the end.
std::int64_t peek(const cardlogic& logic, std::int64_t ahead) {
  // An offset of 0 is the card at the cursor itself. Callers test the result with isValidCard, so
  // running past the end adds nothing to a hand.
  const std::int64_t at = logic.currentCardIndex + ahead;
  if (at < 0 || at >= CARD_COUNT) return NO_CARD;
  return logic.cards[static_cast<std::size_t>(at)];
}

// Minimum score an option needs to be taken, by phase.
std::int64_t threshold(std::int64_t phase) {
  // A bid needs 10 and a doubling 30. Choosing trump and closing need just a score that is not
  // negative, which shuts out the -1 of a lost simulation.
  if (bidding(phase)) return 10;
  if (phase == Phase_Double) return 30;
  return 0;
}

}  // namespace

void tablesink::onTimerRobotAction(std::int64_t chairId) {
  if (!isChair(chairId)) return;
  GameScene& s = gameScene;
  PlayerInfo& p = player(chairId);
  // With WhoseTurn at -1 several chairs may act at once, and an empty CanAction means this chair
  // has nothing to answer.
  if (s.WhoseTurn == -1 && p.CanAction.empty()) {
    logf("tablesink.robotAction canAction changed");
    return;
  }
  // Reshuffle is exempt because any chair with the right to it may answer, whoever's turn it is.
  if (s.WhoseTurn != -1 && s.WhoseTurn != chairId && s.Phase != Phase_Reshuffle) {
    logf("tablesink.robotAction whoseturn changed");
    return;
  }
  if (s.Phase == Phase_Play) {
    if (p.HandCards.empty()) {
      logf("tablesink.robotAction chair:%d HandCard == 0", chairId);
      return;
    }
    std::vector<std::int64_t> projects;
    // Projects go along with the card in the first round alone; in later rounds the list stays
    // empty.
    if (s.RoundIndex == 1) {
      const Cards hand = p.HandCards;
      const auto counts = logic->getBestProject(hand);
      projects.assign(counts.begin(), counts.end());
    }
    // Gawah takes the place of a card, so it is tried before the costlier card search.
    if (p.CanGawah) {
      dealGawah();
      return;
    }
    const bool quick = roomInfo->RoomType == 3 || env.isLadderRoom == 1;
    std::int64_t card = simulator ? simulator->getBestOutCard(chairId, quick) : NO_CARD;
    if (!isValidCard(card)) {
      // Without a usable card from the simulator, the choice falls back in the same order as
      // playTimeOut: the first big card, then the worst card for the contract.
      card = !p.BigCards.empty() ? p.BigCards.front() : logic->worstCard(p.HandCards, s.RoundType);
    }
    auto r = dealOutCard(card, projects);
    if (!r.first) logf("tablesink.robotAction chair:%d card %d refused: %s", chairId, card, r.second);
    return;
  }
  const std::int64_t action = getAction(chairId);
  switch (s.Phase) {
    case Phase_FirstBuy:
    case Phase_SecondBuy: {
      std::int64_t bid = action;
      // This room ignores the simulated bid. With allPassCount at 0 or 1 the robot passes, and
      // from 2 on it buys Sun.
      if (roomInfo->RoomID == 0 && !table->IsPrivate()) bid = allPassCount < 2 ? Action_Buy_Pass : Action_Buy_Sun;
      dealBuy(chairId, bid);
      break;
    }
    case Phase_ChooseTrump: dealChooseTrump(action); break;
    case Phase_Reshuffle:
      // The robot agrees to a reshuffle whatever getAction returned; the Reshuffle_None test keeps
      // it from answering twice.
      if (p.CanDoReshuffle && p.ReshuffleAction == Reshuffle_None) dealReshuffle(chairId, Reshuffle_Confirm);
      break;
    case Phase_Double: dealDouble(chairId, action); break;
    case Phase_CloseOpen: dealCloseOrOpen(action); break;
    default: logf("tablesink.robotAction invalid phase %d", s.Phase); break;
  }
}

// Returns the action to fall back on and the options worth simulating. Phases without a case give
// 0 and no options, so getAction returns 0 for them.
std::pair<std::int64_t, std::vector<std::int64_t>> tablesink::getInitActionAndOperationList(std::int64_t chairId) {
  const GameScene& s = gameScene;
  const PlayerInfo& p = player(chairId);
  switch (s.Phase) {
    case Phase_FirstBuy:
    case Phase_SecondBuy: {
      std::int64_t init = Action_Buy_Invaild;
      // Passing is the fallback when allowed, otherwise the first permitted action, so a robot
      // that may not pass still gets a legal bid.
      if (detail::holds(p.CanAction, Action_Buy_Pass)) {
        init = Action_Buy_Pass;
      } else if (!p.CanAction.empty()) {
        init = p.CanAction.front();
      }
      return {init, p.CanAction};
    }
    case Phase_ChooseTrump: {
      std::vector<std::int64_t> suits;
      // A card divided by 8 gives its suit: public card 19 is suit 2, which leaves 0, 1 and 3.
      // Without a public card the four suits are offered.
      for (std::int64_t t = 0; t < 4; ++t)
        if (!isValidCard(s.PublicCard) || t != s.PublicCard / 8) suits.push_back(t);
      // The two left cards this chair will get: three go to each chair
      // before it first.
      Cards cards = p.HandCards;
      for (std::int64_t i = 0; i < 2; ++i) {
        // Chair 2 reads the cards 6 and 7 ahead, after the six that go to chairs 0 and 1.
        const std::int64_t c = peek(*logic, 3 * chairId + i);
        if (isValidCard(c)) cards.push_back(c);
      }
      return {getBestTrumpType(cards, s.PublicCard), suits};
    }
    case Phase_Double: return {Action_Buy_Pass, p.CanAction};
    case Phase_CloseOpen: return {Action_Buy_Open, {Action_Buy_Close, Action_Buy_Open}};
    default: return {0, {}};
  }
}

// Keeps the best score so far and moves to an option that reaches both it and the threshold. In
// bidding, Hokum at 8 raises the bar but is not taken, and Sun at 14 then is. A tie goes to the
// later option.
std::int64_t tablesink::getAction(std::int64_t chairId) {
  const GameScene& s = gameScene;
  auto [result, options] = getInitActionAndOperationList(chairId);
  // When the partner holds the buy, the robot takes the default without simulating and so does not
  // bid against its own team.
  if (bidding(s.Phase) && isChair(s.BuyChair) && s.BuyChair != chairId &&
      sameTeam(s.BuyChair, chairId)) {
    return result;
  }
  const std::int64_t publicSuit = isValidCard(s.PublicCard) ? s.PublicCard / 8 : CardType_Invalid;
  const std::int64_t need = threshold(s.Phase);
  std::int64_t best = 0;
  for (std::int64_t option : options) {
    // Zero is a real suit when choosing trump, so it may be skipped just in the phases where it is
    // not a choice to simulate.
    if (option == 0 && s.Phase != Phase_ChooseTrump && s.Phase != Phase_CloseOpen) continue;
    std::int64_t trump = CardType_Invalid, contract = 0, times = 1;
    bool bo1 = false, closed = false;
    if (bidding(s.Phase)) {
      if (option == Action_Buy_Hokum || option == Action_Buy_ConfirmHokum) {
        contract = Suit_Hokum;
        trump = publicSuit;
        // In the second round the public card's suit cannot be trump, so the other three are tried
        // and the best one stands for the Hokum option. The first flag is needed because a losing
        // suit scores -1, which does not beat the starting top.
        if (s.Phase == Phase_SecondBuy) {
          std::int64_t top = -1;
          bool first = true;
          for (std::int64_t t = 0; t < 4; ++t) {
            if (t == publicSuit) continue;
            const std::int64_t sc = getSimulatorSceneBuyWinScore(t, Suit_Hokum, chairId, 1, false, false);
            if (first || sc > top) {
              top = sc;
              trump = t;
              first = false;
            }
          }
        }
      } else if (option == Action_Buy_Ashkal) {
        contract = Suit_Ashkal;
      } else {
        contract = Suit_Sun;
      }
    } else if (s.Phase == Phase_ChooseTrump) {
      trump = option;
      contract = Suit_Hokum;
    } else if (s.Phase == Phase_Double) {
      trump = s.TrumpType;
      contract = s.FinalClub;
      // Coffee plays for the whole match, not for a multiple of the deal.
      bo1 = option == Action_Buy_Coffee;
      // Relies on the numeric values of the doubling actions: option 6 plays at times 2.
      times = bo1 ? 1 : option - 4;
    } else if (s.Phase == Phase_CloseOpen) {
      trump = s.TrumpType;
      contract = Suit_Hokum;
      closed = option == Action_Buy_Close;
    }
    std::int64_t score = getSimulatorSceneBuyWinScore(trump, contract, chairId, times, bo1, closed);
    // Brings a doubled score back to a single deal, so 90 at times 3 counts as 30 and just reaches
    // the doubling threshold. A -1 becomes 0 here, still short of 30.
    if (times >= 2) score /= times;
    if (score < best) continue;
    best = score;
    if (score >= need) result = option;
  }
  return result;
}

std::int64_t tablesink::getSimulatorSceneBuyWinScore(std::int64_t trumpType, std::int64_t suit, std::int64_t chairId,
                                                     std::int64_t baseTimes, bool isBo1, bool isClose) {
  const GameScene& s = gameScene;
  // Under Ashkal the public card goes to the buyer's partner, who therefore draws one card fewer
  // from the deck.
  const std::int64_t receiver = suit == Suit_Ashkal ? partnerOf(chairId) : chairId;
  std::array<Cards, 4> hands;
  for (auto& hand : hands) hand.reserve(static_cast<std::size_t>(NORMAL_HOLD_CARD));
  std::array<bool, CARD_COUNT> seen{};
  // A card already placed is not placed twice, whatever the state of the deal.
  auto add = [&](Cards& hand, std::int64_t card) {
    if (!isValidCard(card) || seen[static_cast<std::size_t>(card)]) return;
    seen[static_cast<std::size_t>(card)] = true;
    hand.push_back(card);
  };
  // Cards already held are placed first, so a card in a hand cannot also turn up from the deck or
  // as the public card.
  for (std::int64_t c = 0; c < CHAIR_COUNT; ++c)
    for (std::int64_t card : player(c).HandCards) add(hands[static_cast<std::size_t>(c)], card);
  std::int64_t ahead = 0;
  for (std::int64_t c = 0; c < CHAIR_COUNT; ++c) {
    // The receiver gets two deck cards and the public card, the others three deck cards, so eleven
    // are read in chair order. The offset moves on even when a card is skipped, which keeps later
    // chairs on their own cards.
    const std::int64_t n = c == receiver ? 2 : 3;
    for (std::int64_t i = 0; i < n; ++i) add(hands[static_cast<std::size_t>(c)], peek(*logic, ahead++));
    if (c == receiver) add(hands[static_cast<std::size_t>(c)], s.PublicCard);
  }
  simulatorScene sim =
      makePlayOutScene(SimulatorContract{trumpType, suit, chairId, baseTimes, isBo1, isClose}, hands, *random_);
  const bool quick = roomInfo->RoomType == 3 || env.isLadderRoom == 1;
  // Play starts at the chair after the banker, as in onPlayerFirstOutCard.
  sim.startSimulatorScene(nextChair(s.Banker), quick);
  if (!sim.isWinScoreBigThanFriend()) return -1;
  // Contracts other than Hokum count half, so a Sun score of 26 competes as 13.
  return suit == Suit_Hokum ? sim.buyWinScore : sim.buyWinScore / 2;
}

}  // namespace baloot::gamelogic
