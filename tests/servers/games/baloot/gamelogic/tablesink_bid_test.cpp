// Bidding, reshuffle votes, the doubling chain with close and open, the
// trump choice, the redeal after all passed and the left cards, driven
// through the table sink's "CMD_ACTION" path on the stand-in table.
#include <gtest/gtest.h>

#include <functional>

#include "tablesink_action_fixture.h"

namespace baloot::gamelogic::testing {
namespace {

// Banker 0: chair 3 bids first, then 2, 1 and 0. Nobody's first five cards
// are point-free, so no reshuffle vote opens. Left cards in deal order:
// chair 0 D10 DJ DK, chair 1 DA CK CA, chair 2 HQ HK HA, the public-card
// chair S10 SJ and the public card SA.
const std::array<std::string, 4> kHands = {"D7 D8 D9 DQ C7", "C8 C9 C10 CJ CQ", "H7 H8 H9 H10 HJ", "S7 S8 S9 SQ SK"};
// The public card's suit is the trump of a first-round Hokum, so such a Hokum means spades here,
// and a second-round buyer has to choose one of the other suits.
const char* kPublic = "SA";
// These eleven cards complete the pack of 32 next to the twenty dealt and the public card. They
// are handed out in this order, three each to chairs 0, 1 and 2 and two to the chair that also
// takes the public card, so reordering them changes the hands the tests compare.
const char* kRest = "D10 DJ DK DA CK CA HQ HK HA S10 SJ";

using Actions = std::vector<std::int64_t>;

// Every bid goes through the real action path and moves the scene on, so the helpers have to be
// called in the order of a real deal. The turn runs downwards, 3, 2, 1, 0, and chairs of equal
// parity are partners: 1 and 3 against 0 and 2. An ASSERT inside a helper leaves just that helper,
// so after a refused bid the test is marked failed but its body runs on.
class BidTest : public ActionTest {
 protected:
  // Each call builds a new table, which lets a test loop over cases. Tests set their room options
  // before calling it; one that needs match scores runs the two steps itself and writes the scores
  // in between.
  void open() {
    makeTable();
    openBidding(0, kHands, kPublic, kRest);
  }
  void bid(std::int64_t chair, std::int64_t b) { ASSERT_TRUE(act(chair, Action_Buy, b)) << chair << " bids " << b; }
  // Serves the whole doubling chain: the answer is either a pass or the raise on offer, from
  // Double up to Coffee.
  void answer(std::int64_t chair, std::int64_t a) {
    ASSERT_TRUE(act(chair, Action_Double, a)) << chair << " answers " << a;
  }
  // Chair 3's Hokum, passed by everyone else.
  void hokumAllPassed() {
    // A Hokum sets WhoseTurn to -1, so the other three may answer in any order. The third pass
    // gives the turn back to chair 3, who must still confirm Hokum or switch to Sun; callers go on
    // from that point.
    bid(3, Action_Buy_Hokum);
    bid(2, Action_Buy_Pass);
    bid(1, Action_Buy_Pass);
    bid(0, Action_Buy_Pass);
  }
  // A running total. Tests read it before an action and compare the difference, so that messages
  // from earlier bids do not count.
  std::size_t notifications() const { return fake->notified.size(); }
};

// Follows one contract through all its stages: the bid, three passes, the confirmation, two
// declined doubles and the left cards. Each stage ends on a timer that the test fires by hand, so
// the delays checked on the way are also the links between the stages.
TEST_F(BidTest, HokumConfirmedInTheFirstRoundShowsTheTrumpThenOffersTheDouble) {
  open();
  EXPECT_EQ(scene().Phase, Phase_FirstBuy);
  EXPECT_EQ(actionsOf(3), (Actions{0, 1, 2}));

  bid(3, Action_Buy_Hokum);
  EXPECT_EQ(scene().BuyChair, 3);
  // -1 means that no single chair is awaited: all three others hold their choices at the same
  // time.
  EXPECT_EQ(scene().WhoseTurn, -1);
  EXPECT_EQ(actionsOf(0), (Actions{0, 2, 3}));  // the banker and the chair after him may bid Ashkal
  EXPECT_EQ(actionsOf(1), (Actions{0, 2, 3}));
  EXPECT_EQ(actionsOf(2), (Actions{0, 2}));
  EXPECT_EQ(scene().userActions.back().Action, Action_Buy);

  bid(2, Action_Buy_Pass);
  bid(1, Action_Buy_Pass);
  bid(0, Action_Buy_Pass);
  EXPECT_EQ(scene().WhoseTurn, 3);
  EXPECT_EQ(actionsOf(3), (Actions{Action_Buy_ConfirmHokum, Action_Buy_SwitchSun}));

  const std::size_t before = notifications();
  bid(3, Action_Buy_ConfirmHokum);
  EXPECT_EQ(notifications() - before, 2u) << "the confirmation is shown before the doubling opens";
  // The body is compared as text, so key order matters. Type 3 is the spade of the public card,
  // the same value that TrumpType holds.
  EXPECT_EQ(broadcast("CMD_SHOW_CARDTYPE"), (std::vector<std::string>{R"({"Type":3,"Chair":3})"}));
  EXPECT_EQ(scene().Phase, Phase_Double);
  EXPECT_EQ(scene().FinalClub, Suit_Hokum);
  EXPECT_EQ(scene().TrumpType, CardType_Spade);
  // A Double, value 6, is offered to the buyer's opponents alone; his partner and he himself have
  // nothing to answer.
  EXPECT_EQ(actionsOf(0), (Actions{0, 6}));
  EXPECT_EQ(actionsOf(2), (Actions{0, 6}));
  EXPECT_TRUE(actionsOf(1).empty());
  EXPECT_TRUE(actionsOf(3).empty());
  EXPECT_EQ(fake->Delay(TIMER_DOUBLE_CHANGE), 2200);
  // The passes of the bidding must not linger as last actions, since a new phase starts with
  // nobody having acted in it.
  for (std::int64_t c = 0; c < 4; ++c) EXPECT_EQ(seat(c).LastAction, Action_Invalid);

  ASSERT_TRUE(fake->Fire(TIMER_DOUBLE_CHANGE));
  answer(0, Action_Buy_Pass);
  EXPECT_FALSE(fake->Pending(TIMER_SEND_LEFT_CARD)) << "the partner may still double";
  answer(2, Action_Buy_Pass);
  EXPECT_EQ(fake->Delay(TIMER_SEND_LEFT_CARD), 1000);
  // Nobody doubled, so the deal keeps its single stake.
  EXPECT_EQ(scene().BaseTimes, 1);

  ASSERT_TRUE(fake->Fire(TIMER_SEND_LEFT_CARD));
  EXPECT_EQ(scene().Phase, Phase_SendLeftCard);
  // The buyer takes the public card and therefore draws two cards from the rest instead of three.
  EXPECT_EQ(seat(3).LeftSendCards, cards("S10 SJ SA"));
  // In the trump suit the nine and the jack rank above the ace, which is why S9 and SJ end the row
  // although they are neither the last dealt nor the highest in plain order.
  EXPECT_EQ(seat(3).HandCards, cards("S7 S8 SQ SK S10 SA S9 SJ")) << "sorted under the trump";
  // Baloot is the king and queen of trumps in one hand; chair 3 was dealt both SQ and SK.
  EXPECT_TRUE(seat(3).HaveBaloot);
  EXPECT_EQ(seat(0).LeftSendCards, cards("D10 DJ DK"));
  // Diamonds are a plain suit here, so the nine and jack stay low and the ten ranks above the
  // king.
  EXPECT_EQ(seat(0).HandCards, cards("D7 D8 D9 DJ DQ DK D10 C7"));
  // He holds DQ and DK, but a king and queen outside the trump suit are no Baloot.
  EXPECT_FALSE(seat(0).HaveBaloot);
  EXPECT_EQ(fake->Delay(TIMER_START_OUT_CARD), 2000);
  const auto& log = scene().userActions;
  // Guards the index below: with fewer than four entries the unsigned subtraction would wrap round
  // and read far outside the log.
  ASSERT_GE(log.size(), 4u);
  for (std::int64_t c = 0; c < 4; ++c) {
    // The last four entries are the round starts in chair order. With 20 entries, chair 0 is at
    // index 16 and chair 3 at 19.
    const userAction& a = log[log.size() - 4 + static_cast<std::size_t>(c)];
    EXPECT_EQ(a.ChairId, c);
    EXPECT_EQ(a.Action, Action_RoundStart);
    // The logged hand is the full one of eight cards in its sorted order, so logging has to come
    // after the left cards are added and sorted.
    EXPECT_EQ(a.ExtData, seat(c).HandCards);
  }
}

// In the second round the confirmation does not fix the trump. It leads to an extra phase in which
// the buyer names a suit, and the doubling opens after that choice.
TEST_F(BidTest, SecondRoundHokumLetsTheBuyerChooseAnotherSuit) {
  open();
  for (std::int64_t c : {3, 2, 1}) bid(c, Action_Buy_Pass);
  const std::size_t before = notifications();
  bid(0, Action_Buy_Pass);  // the banker's pass ends the first round
  EXPECT_EQ(notifications() - before, 1u) << "the banker's pass is shown at once, the new round after a pause";
  EXPECT_EQ(scene().Phase, Phase_SecondBuy);
  EXPECT_EQ(fake->Delay(TIMER_BUY_CHANGE), 100);
  // The turn is already back at chair 3 while the pause is still running.
  EXPECT_EQ(scene().WhoseTurn, 3);
  ASSERT_TRUE(fake->Fire(TIMER_BUY_CHANGE));

  hokumAllPassed();
  bid(3, Action_Buy_ConfirmHokum);
  EXPECT_EQ(scene().Phase, Phase_ChooseTrump);
  EXPECT_EQ(scene().WhoseTurn, 3);
  // The trump is not known yet, so nothing may be announced before the choice.
  EXPECT_TRUE(broadcast("CMD_SHOW_CARDTYPE").empty());

  expectRefused(3, Action_ChooseTrump, CardType_Spade, "Wrong Type");  // the public card's suit
  // Spade is 3, the highest suit value, so 4 and -1 test both ends just outside the range.
  expectRefused(3, Action_ChooseTrump, 4, "Wrong Type");
  expectRefused(3, Action_ChooseTrump, -1, "Wrong Type");

  ASSERT_TRUE(act(3, Action_ChooseTrump, CardType_Heart));
  EXPECT_EQ(broadcast("CMD_SHOW_CARDTYPE"), (std::vector<std::string>{R"({"Type":2,"Chair":3})"}));
  EXPECT_EQ(scene().FinalClub, Suit_Hokum);
  EXPECT_EQ(scene().TrumpType, CardType_Heart);
  EXPECT_EQ(scene().Phase, Phase_Double);
  // He was dealt H7 H8 H9 H10 HJ. With hearts as trump the nine moves above the ten, so hands must
  // be sorted again once the suit is chosen.
  EXPECT_EQ(seat(2).HandCards, cards("H7 H8 H10 H9 HJ")) << "sorted under the new trump";
  EXPECT_EQ(actionsOf(0), (Actions{0, 6}));
  EXPECT_EQ(actionsOf(2), (Actions{0, 6}));
  EXPECT_EQ(fake->Delay(TIMER_DOUBLE_CHANGE), 2200);
  // The same pass value is legal as an answer to the Double, but not when sent as a bid.
  expectRefused(0, Action_Buy, Action_Buy_Pass, "Wrong Phase");
}

// An answer given in the last moments of its phase time: the pause that
// shows it before the next choices open must not let that old phase clock
// run out into the new phase, where it would answer for chairs that were
// never shown their choice and put them into automatic play.
TEST_F(BidTest, AnAnswerGivenLateLeavesTheNextChoicesTheirWholeTime) {
  struct Case {
    const char* what;
    // Set for the case that goes on from a Double to the choice of close or open and then to the
    // Triple.
    bool doublingMode;
    std::function<void()> before;  // up to the late answer
    // Runs with 50 ms left on the phase clock and has to lead into the doubling phase.
    std::function<void()> late;    // the late answer
    std::vector<std::int64_t> chairs;  // who is offered the next choice
    Actions offer;
  } cases[] = {
      {"Hokum confirmed in the first round", false, [this] { hokumAllPassed(); },
       [this] { bid(3, Action_Buy_ConfirmHokum); }, {0, 2}, {0, Action_Buy_Double}},
      {"trump chosen in the second round", false,
       [this] {
         for (std::int64_t c : {3, 2, 1, 0}) bid(c, Action_Buy_Pass);
         // Ends the pause between the two bidding rounds before chair 3 bids again.
         ASSERT_TRUE(fake->Fire(TIMER_BUY_CHANGE));
         hokumAllPassed();
         bid(3, Action_Buy_ConfirmHokum);
         ASSERT_EQ(scene().Phase, Phase_ChooseTrump);
       },
       [this] { ASSERT_TRUE(act(3, Action_ChooseTrump, CardType_Heart)); }, {0, 2},
       {0, Action_Buy_Double}},
      {"closed after a Double", true,
       [this] {
         hokumAllPassed();
         bid(3, Action_Buy_ConfirmHokum);
         // The pause before the doubling is finished first, so that the clock read later belongs
         // to the close or open choice.
         ASSERT_TRUE(fake->Fire(TIMER_DOUBLE_CHANGE));
         answer(0, Action_Buy_Double);
         ASSERT_TRUE(fake->Fire(TIMER_DOUBLE_CHANGE));
         ASSERT_EQ(scene().Phase, Phase_CloseOpen);
       },
       [this] { ASSERT_TRUE(act(0, Action_CloseOrOpen, Action_Buy_Close)); }, {1, 3},
       {0, Action_Buy_Triple}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    room.IsDoublingMode = c.doublingMode;
    open();
    c.before();
    // Without a running phase clock the lookup below would throw instead of failing with a
    // message.
    ASSERT_TRUE(fake->Pending(TIMER_GAME));
    // The confirmation is followed by a pause of 2200 ms. With 50 ms left, an old clock that kept
    // running would be due 2150 ms before the pause ends and would fire first in the loop below.
    fake->now = fake->timers.at(TIMER_GAME).due - 50;  // the answer comes 50 ms before its time is up
    c.late();
    ASSERT_EQ(scene().Phase, Phase_Double);
    // Every timer in due order until the pause is over.
    for (int i = 0; i < 10 && fake->Pending(TIMER_DOUBLE_CHANGE); ++i) fake->FireNext();
    // The loop stops after ten timers at the latest; a pause still pending here means that it was
    // never reached.
    ASSERT_FALSE(fake->Pending(TIMER_DOUBLE_CHANGE));
    EXPECT_EQ(scene().Phase, Phase_Double);
    for (auto chair : c.chairs) {
      // A phase clock that ran out would have answered for these chairs, leaving their lists empty
      // and AutoOut set.
      EXPECT_EQ(actionsOf(chair), c.offer) << "chair " << chair << " lost his choice unseen";
      EXPECT_FALSE(seat(chair).AutoOut) << "chair " << chair;
    }
    // Read right after the pause has fired, so the full duration shows that the clock was started
    // at that moment and not when the late answer came in.
    EXPECT_EQ(fake->Delay(TIMER_GAME), sink->getSecond(Phase_Double)) << "the choice gets the whole phase time";
  }
}

// Two rounds of passes lead to a redeal instead of a third round. The banker moves from 0 to 3, in
// the direction of play, and the chair after him, 2, acts first.
TEST_F(BidTest, EveryonePassingTwiceDealsAnewWithTheNextBanker) {
  open();
  for (std::int64_t c : {3, 2, 1, 0}) bid(c, Action_Buy_Pass);
  ASSERT_TRUE(fake->Fire(TIMER_BUY_CHANGE));
  for (std::int64_t c : {3, 2, 1}) bid(c, Action_Buy_Pass);
  bid(0, Action_Buy_Pass);
  // No chair may act while the table waits for the redeal.
  EXPECT_EQ(scene().WhoseTurn, -1);
  EXPECT_EQ(sink->allPassCount, 1);
  EXPECT_EQ(fake->Delay(TIMER_ALL_PASS), 500);

  ASSERT_TRUE(fake->Fire(TIMER_ALL_PASS));
  EXPECT_EQ(scene().Banker, 3);
  EXPECT_EQ(scene().FirstActionChair, 2);
  EXPECT_EQ(scene().Phase, Phase_Start);
  for (std::int64_t c = 0; c < 4; ++c) EXPECT_EQ(seat(c).HandCards.size(), 5u);
  // The new deal is not prepared by the test, so it checks hand sizes and a valid public card
  // rather than particular cards.
  EXPECT_TRUE(isValidCard(scene().PublicCard));
}

// The redeal timer looks at the surrender before it deals. Without a contract to settle, the deal
// is scored as a Sun bought and won by the side that did not give up.
TEST_F(BidTest, ASurrenderAcceptedWhileAllPassedGivesTheOpponentsASunDeal) {
  open();
  for (std::int64_t c : {3, 2, 1, 0}) bid(c, Action_Buy_Pass);
  ASSERT_TRUE(fake->Fire(TIMER_BUY_CHANGE));
  for (std::int64_t c : {3, 2, 1, 0}) bid(c, Action_Buy_Pass);
  // Written straight into the sink, after the passes, to stand for a vote of chair 2's team that
  // has succeeded; no surrender actions are sent.
  sink->surrenderInfo = SurrenderInfo{2, Surrender_Success, true};
  ASSERT_TRUE(fake->Fire(TIMER_ALL_PASS));
  EXPECT_EQ(scene().Phase, Phase_GameEnd);
  EXPECT_EQ(scene().BuyChair, 3);
  EXPECT_EQ(scene().FinalClub, Suit_Sun);
  EXPECT_EQ(scene().LastWinChair, 3);
  for (std::int64_t c = 0; c < 4; ++c) {
    // Chair 2 gave up, so the odd chairs get 26 each. The total is the same number because the
    // match had no earlier points.
    EXPECT_EQ(seat(c).FinalCalcScore, c % 2 == 1 ? 26 : 0) << c;
    EXPECT_EQ(seat(c).TotalScore, c % 2 == 1 ? 26 : 0) << c;
  }
}

// Nothing outranks the first bidder's Sun, so the others are not asked. The phase stays the first
// round with PhaseIndex 1, which marks the wait for the left cards.
TEST_F(BidTest, AFirstSunSettlesAtOnce) {
  open();
  const std::size_t before = notifications();
  bid(3, Action_Buy_Sun);
  EXPECT_EQ(notifications() - before, 1u) << "no early announcement outside a chase";
  EXPECT_EQ(scene().FinalClub, Suit_Sun);
  EXPECT_EQ(scene().BuyChair, 3);
  EXPECT_EQ(scene().Phase, Phase_FirstBuy);
  EXPECT_EQ(scene().PhaseIndex, 1);
  for (std::int64_t c = 0; c < 4; ++c) EXPECT_TRUE(actionsOf(c).empty());
  EXPECT_EQ(fake->Delay(TIMER_SEND_LEFT_CARD), 1000);
  expectRefused(3, Action_Buy, Action_Buy_Sun, "Wrong Action");  // the same bid twice
}

TEST_F(BidTest, HokumSwitchedToSunSettlesSun) {
  open();
  hokumAllPassed();
  const std::size_t before = notifications();
  bid(3, Action_Buy_SwitchSun);
  EXPECT_EQ(notifications() - before, 2u);
  EXPECT_EQ(scene().FinalClub, Suit_Sun);
  // The switch is stored as a plain Sun bid, so later steps see one kind of Sun however it came
  // about.
  EXPECT_EQ(scene().BuyAction, Action_Buy_Sun);
  EXPECT_EQ(fake->Delay(TIMER_SEND_LEFT_CARD), 1000);
  ASSERT_TRUE(fake->Fire(TIMER_SEND_LEFT_CARD));
  EXPECT_EQ(seat(3).LeftSendCards, cards("S10 SJ SA"));
  // Chair 3 holds SQ and SK as in the Hokum deal; the missing trump alone makes the difference.
  EXPECT_FALSE(seat(3).HaveBaloot) << "no Baloot without a trump";
}

// Chair 1 buys but chair 3 receives SA with two cards, while the buyer draws the usual three. Both
// still end with eight.
TEST_F(BidTest, AshkalGivesThePublicCardToTheBuyersPartner) {
  open();
  bid(3, Action_Buy_Pass);
  bid(2, Action_Buy_Pass);
  // Chair 1 is one of the two chairs allowed to bid Ashkal, and after two passes every bid is
  // still open to him.
  EXPECT_EQ(actionsOf(1), (Actions{0, 1, 2, 3}));
  bid(1, Action_Buy_Ashkal);
  EXPECT_EQ(scene().WhoseTurn, 2) << "the chair before may still overcall with Sun";
  EXPECT_EQ(actionsOf(2), (Actions{0, 2}));
  bid(2, Action_Buy_Pass);
  // Chair 2's pass is enough to settle the contract; chair 0, who has not bid at all, is not
  // waited for.
  EXPECT_EQ(scene().FinalClub, Suit_Ashkal);
  ASSERT_TRUE(fake->Fire(TIMER_SEND_LEFT_CARD));
  EXPECT_EQ(seat(3).LeftSendCards, cards("S10 SJ SA"));
  EXPECT_EQ(seat(1).LeftSendCards, cards("DA CK CA"));
}

// The counterpart of the plain Sun that settles at once: with these match scores the same bid by
// chair 3 gives chairs 0 and 2 a chance to double first.
TEST_F(BidTest, ChasingTeamsSunOpensADoubleThatGoesStraightToTheLeftCards) {
  makeTable();
  // The scores have to be written after the table is made and before the bidding opens, hence no
  // call of open(). Odd chairs stand at 110, even ones at 50.
  for (std::int64_t c = 0; c < 4; ++c) seat(c).TotalScore = c % 2 == 1 ? 110 : 50;
  openBidding(0, kHands, kPublic, kRest);
  const std::size_t before = notifications();
  bid(3, Action_Buy_Sun);
  EXPECT_EQ(notifications() - before, 2u) << "a chasing team's Sun is shown before the doubling opens";
  EXPECT_EQ(scene().Phase, Phase_Double);
  EXPECT_EQ(actionsOf(0), (Actions{0, 6}));
  EXPECT_EQ(actionsOf(2), (Actions{0, 6}));

  answer(0, Action_Buy_Double);
  EXPECT_EQ(scene().BaseTimes, 2);
  // The one who doubles becomes the buying chair.
  EXPECT_EQ(scene().BuyChair, 0);
  EXPECT_EQ(scene().Phase, Phase_Double) << "a Sun contract has no close or open";
  // One Double ends the offers for both opponents; chair 2 is not asked any more, whereas a pass
  // would have left him his choice.
  for (std::int64_t c = 0; c < 4; ++c) EXPECT_TRUE(actionsOf(c).empty());
  EXPECT_EQ(fake->Delay(TIMER_SEND_LEFT_CARD), 1000);
}

// The raises alternate between the teams: Double by 0, Triple by 1, Four by 2, Coffee by 3. Double
// and Four hand the raiser a close or open choice before the other side may answer, Triple and
// Coffee do not.
TEST_F(BidTest, HokumDoublingChainWithCloseAndOpenEndsInCoffee) {
  room.IsDoublingMode = true;
  open();
  hokumAllPassed();
  bid(3, Action_Buy_ConfirmHokum);
  ASSERT_TRUE(fake->Fire(TIMER_DOUBLE_CHANGE));

  answer(0, Action_Buy_Double);
  EXPECT_EQ(scene().BaseTimes, 2);
  EXPECT_EQ(scene().BuyChair, 0);
  EXPECT_EQ(scene().Phase, Phase_CloseOpen);
  EXPECT_EQ(scene().WhoseTurn, 0);
  EXPECT_EQ(fake->Delay(TIMER_DOUBLE_CHANGE), 100);
  ASSERT_TRUE(fake->Fire(TIMER_DOUBLE_CHANGE));

  expectRefused(0, Action_CloseOrOpen, 3, "Wrong Action");
  ASSERT_TRUE(act(0, Action_CloseOrOpen, Action_Buy_Close));
  EXPECT_TRUE(scene().IsClose);
  // The card logic keeps its own copy of the choice, which has to agree with the scene.
  EXPECT_TRUE(sink->logic->isFirstOutCardClose);
  EXPECT_EQ(scene().Phase, Phase_Double);
  EXPECT_EQ(scene().WhoseTurn, -1);
  // Now the other team is offered exactly one step up, here the Triple with value 7.
  EXPECT_EQ(actionsOf(1), (Actions{0, 7}));
  EXPECT_EQ(actionsOf(3), (Actions{0, 7}));
  EXPECT_TRUE(actionsOf(0).empty());
  EXPECT_EQ(fake->Delay(TIMER_DOUBLE_CHANGE), 600);
  ASSERT_TRUE(fake->Fire(TIMER_DOUBLE_CHANGE));

  answer(1, Action_Buy_Triple);
  EXPECT_EQ(scene().BaseTimes, 3);
  EXPECT_FALSE(scene().IsClose) << "a Triple opens the game";
  EXPECT_EQ(scene().WhoseTurn, -1);
  EXPECT_EQ(actionsOf(0), (Actions{0, 8}));
  EXPECT_EQ(actionsOf(2), (Actions{0, 8}));
  ASSERT_TRUE(fake->Fire(TIMER_DOUBLE_CHANGE));

  answer(2, Action_Buy_Four);
  EXPECT_EQ(scene().BaseTimes, 4);
  EXPECT_EQ(scene().Phase, Phase_CloseOpen);
  EXPECT_EQ(scene().WhoseTurn, 2);
  ASSERT_TRUE(fake->Fire(TIMER_DOUBLE_CHANGE));
  ASSERT_TRUE(act(2, Action_CloseOrOpen, Action_Buy_Open));
  EXPECT_FALSE(scene().IsClose);
  EXPECT_EQ(actionsOf(1), (Actions{0, 9}));
  EXPECT_EQ(actionsOf(3), (Actions{0, 9}));
  ASSERT_TRUE(fake->Fire(TIMER_DOUBLE_CHANGE));

  answer(3, Action_Buy_Coffee);
  // Coffee does not count on to five: the multiplier returns to 1 and IsBO1 is set instead.
  EXPECT_EQ(scene().BaseTimes, 1);
  EXPECT_TRUE(scene().IsBO1);
  EXPECT_EQ(scene().BuyChair, 3);
  EXPECT_EQ(fake->Delay(TIMER_SEND_LEFT_CARD), 1000);

  // Each raise is one doubling factor of the deal and one message.
  ASSERT_EQ(scene().DoublingDetails.size(), 4u);
  for (std::size_t i = 0; i < 4; ++i) {
    // The types are consecutive in the order of the raises, so the fourth entry, the Coffee, is
    // Doubling_Call_Double + 3.
    EXPECT_EQ(scene().DoublingDetails[i].DoublingType, Doubling_Call_Double + static_cast<std::int64_t>(i));
    // Each entry carries its own factor of 2, unlike BaseTimes, which ran 2, 3, 4 and 1 over the
    // same raises.
    EXPECT_EQ(scene().DoublingDetails[i].DoublingTimes, 2);
  }
  const auto shown = broadcast("CMD_SHOWDOUBLING");
  ASSERT_EQ(shown.size(), 4u);
  for (const auto& body : shown) EXPECT_EQ(nlohmann::json::parse(body).at("Times"), 2) << body;
}

// An overbid counts as a doubling when it comes from the other team. Both the type list and its
// order are checked, since one deal can collect several.
TEST_F(BidTest, OverbidsByTheOtherTeamRecordTheirDoublingInDoublingMode) {
  struct Case {
    const char* what;
    // Pairs of chair and bid value: 0 passes, 1 is Hokum, 2 Sun and 3 Ashkal. In {3, 1}, {2, 2}
    // chair 3 bids Hokum and chair 2 overcalls with Sun.
    std::vector<std::pair<std::int64_t, std::int64_t>> bids;
    // The doublings expected, in bidding order; empty when the overbid comes from the buyer's
    // partner.
    std::vector<std::int64_t> types;
  };
  const Case cases[] = {
      {"the partner's Sun over Hokum", {{3, 1}, {1, 2}}, {}},
      {"an opponent's Sun over Hokum", {{3, 1}, {2, 2}}, {Doubling_Hokum_to_Sun}},
      {"an opponent's Ashkal over Hokum", {{3, 1}, {0, 3}}, {Doubling_Hokum_to_Ashkal}},
      {"Sun back over Sun", {{3, 1}, {0, 2}, {3, 2}}, {Doubling_Hokum_to_Sun, Doubling_Sun_to_Sun}},
      {"Sun over Ashkal", {{3, 0}, {2, 0}, {1, 3}, {2, 2}}, {Doubling_Ashkal_to_Sun}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    room.IsDoublingMode = true;
    open();
    for (auto [chair, b] : c.bids) bid(chair, b);
    std::vector<std::int64_t> types;
    for (const auto& d : scene().DoublingDetails) types.push_back(d.DoublingType);
    EXPECT_EQ(types, c.types);
    EXPECT_EQ(broadcast("CMD_SHOWDOUBLING").size(), c.types.size());
  }
}

// Chair 3's Hokum leaves chairs 1 and 2 with point-free hands.
const std::array<std::string, 4> kReshuffleHands = {"DQ DK DA D10 DJ", "C9 H7 H8 H9 S7", "D7 D8 D9 C7 C8",
                                                     "SQ SK SA S10 SJ"};
// With H10 as the public card chair 1's H9 lies in the suit of the Hokum, and his hand still
// counts as point-free.
const char* kReshufflePublic = "H10";
const char* kReshuffleRest = "CQ CK CA C10 CJ HJ HQ HK HA S8 S9";

// Both point-free hands consist of sevens, eights and nines. The vote opens on the first Hokum and
// interrupts the bidding, which is resumed or dropped depending on the answers.
class ReshuffleTest : public BidTest {
 protected:
  void openVote() {
    makeTable();
    openBidding(0, kReshuffleHands, kReshufflePublic, kReshuffleRest);
    // The hands alone do not open a vote; before the Hokum even a confirmation is out of phase.
    expectRefused(3, Action_Reshuffle, Reshuffle_Confirm, "Wrong Phase");
    bid(3, Action_Buy_Hokum);
    ASSERT_EQ(scene().Phase, Phase_Reshuffle);
    // Keeps the phase that was interrupted, so the table can return to it if the vote fails.
    EXPECT_EQ(scene().reshufflePhase, Phase_FirstBuy);
    EXPECT_TRUE(seat(1).CanDoReshuffle);
    EXPECT_TRUE(seat(2).CanDoReshuffle);
    EXPECT_FALSE(seat(0).CanDoReshuffle);
    EXPECT_EQ(fake->Delay(TIMER_GAME), 10000);
  }
};

// One confirmation decides the vote without waiting for the other chair. The redeal then takes the
// same timer as a deal passed by all and moves the banker on in the same way.
TEST_F(ReshuffleTest, AConfirmedReshuffleDealsAnewAndClosesTheVote) {
  openVote();
  expectRefused(0, Action_Reshuffle, Reshuffle_Confirm, "Wrong Action");  // his hand has points
  expectRefused(2, Action_Reshuffle, 3, "Wrong Action");
  ASSERT_TRUE(act(2, Action_Reshuffle, Reshuffle_Confirm));
  EXPECT_EQ(scene().WhoseTurn, -1);
  EXPECT_EQ(fake->Delay(TIMER_ALL_PASS), 3000);
  expectRefused(1, Action_Reshuffle, Reshuffle_Pass, "Wrong Action");     // another chair confirmed
  expectRefused(2, Action_Reshuffle, Reshuffle_Confirm, "Wrong Action");  // the same vote twice
  ASSERT_TRUE(fake->Fire(TIMER_ALL_PASS));
  EXPECT_EQ(scene().Phase, Phase_Start);
  EXPECT_EQ(scene().Banker, 3);
}

// The vote fails when the last chair asked has passed. Chair 3's Hokum survives it, and the
// bidding resumes as if it had just been made.
TEST_F(ReshuffleTest, WhenEveryoneAskedPassesTheBiddingGoesOn) {
  openVote();
  ASSERT_TRUE(act(1, Action_Reshuffle, Reshuffle_Pass));
  EXPECT_EQ(scene().Phase, Phase_Reshuffle) << "chair 2 has not answered yet";
  expectRefused(1, Action_Reshuffle, Reshuffle_Pass, "Wrong Action");
  ASSERT_TRUE(act(2, Action_Reshuffle, Reshuffle_Pass));
  EXPECT_EQ(scene().Phase, Phase_FirstBuy);
  EXPECT_EQ(scene().LastTurn, 3);
  EXPECT_FALSE(fake->Pending(TIMER_SEND_LEFT_CARD));
  // The passes in the vote were no bids, so chairs 2 and 1 still have to answer the Hokum.
  bid(2, Action_Buy_Pass);
  bid(1, Action_Buy_Pass);
  bid(0, Action_Buy_Pass);
  EXPECT_EQ(actionsOf(3), (Actions{Action_Buy_ConfirmHokum, Action_Buy_SwitchSun}));
}

TEST_F(BidTest, BidsThatAreNotOfferedOrNotOfThePhaseAreRefusedAndChangeNothing) {
  open();
  // Ashkal and the confirmation are real bids that chair 3 is not offered at this point; the
  // others are not bids at all.
  for (std::int64_t b : {Action_Buy_Ashkal, Action_Buy_ConfirmHokum, Action_Buy_Invaild, std::int64_t{-1},
                         std::int64_t{99}}) {
    expectRefused(3, Action_Buy, b, "Wrong Action");
  }
  expectRefused(3, Action_Double, Action_Buy_Double, "Wrong Phase");
  expectRefused(3, Action_CloseOrOpen, Action_Buy_Close, "Wrong Phase");
  expectRefused(3, Action_ChooseTrump, CardType_Heart, "Wrong Phase");

  // An action out of turn gets no answer at all.
  const DealSnapshot before = snapshot();
  const std::size_t sent = fake->sent.size();
  EXPECT_FALSE(act(2, Action_Buy, Action_Buy_Pass));
  EXPECT_EQ(fake->sent.size(), sent);
  EXPECT_TRUE(snapshot() == before);

  bid(3, Action_Buy_Hokum);
  expectRefused(3, Action_Buy, Action_Buy_Hokum, "Wrong Action");  // the same bid twice

  // The turn check of the handler itself, for callers other than the dispatch.
  seat(2).CanAction = {Action_Buy_Pass};
  scene().WhoseTurn = 3;
  EXPECT_EQ(sink->dealBuy(2, Action_Buy_Pass), (ActionResult{false, "Wrong chairId"}));
  EXPECT_TRUE(fake->Logged("tablesink.dealBuy not the chairId 2"));
}

TEST_F(BidTest, DoublingAnswersAndCloseOpenChoicesOutOfPlaceAreRefused) {
  open();
  hokumAllPassed();
  bid(3, Action_Buy_ConfirmHokum);
  expectRefused(0, Action_Double, Action_Buy_Triple, "Wrong Action");
  expectRefused(1, Action_Double, Action_Buy_Double, "Wrong Action");  // the buyer's team
  expectRefused(0, Action_CloseOrOpen, Action_Buy_Close, "Wrong Phase");
  answer(0, Action_Buy_Double);
  // The first Double has already moved the deal on to the close or open choice.
  expectRefused(0, Action_Double, Action_Buy_Double, "Wrong Phase");

  // Close/open with nobody to choose, and a chooser who already chose.
  scene().WhoseTurn = -1;
  expectRefused(1, Action_CloseOrOpen, Action_Buy_Close, "Wrong ChairId");
  scene().WhoseTurn = 0;
  // Now the right chair asks in the right phase, so the refusal can come from his recorded last
  // action alone.
  seat(0).LastAction = Action_CloseOrOpen;
  expectRefused(0, Action_CloseOrOpen, Action_Buy_Open, "Wrong Done Action");
}

TEST_F(BidTest, AMissingPlayerAtTheLeftCardsEndsTheMatchWithEveryStakeReturned) {
  open();
  hokumAllPassed();
  bid(3, Action_Buy_SwitchSun);
  fake->chairs[1] = nullptr;  // he is gone by the time the cards are due
  // Clears what the set-up recorded, so that the money checked below was written by this timer.
  fake->ClearRecords();
  ASSERT_TRUE(fake->Fire(TIMER_SEND_LEFT_CARD));
  EXPECT_TRUE(fake->Logged("sendLeftCard 用户不足"));
  ASSERT_EQ(fake->money.size(), 4u);
  for (std::size_t c = 0; c < 4; ++c) {
    // Writes come in chair order and include chair 1, whose seat is empty: his user id has to come
    // from the deal and not from the seat.
    EXPECT_EQ(fake->money[c].userId, kUser0 + static_cast<std::int64_t>(c));
    EXPECT_EQ(fake->money[c].amount, 100);
    EXPECT_EQ(fake->money[c].scoreType, ScoreType_Return);
  }
  EXPECT_FALSE(fake->Pending(TIMER_START_OUT_CARD));
  EXPECT_NE(scene().Phase, Phase_SendLeftCard);
}

}  // namespace
}  // namespace baloot::gamelogic::testing
