// Card play, tricks, the Baloot call, projects, Sawa and Gawah, driven
// through the table sink's "CMD_ACTION" path on the stand-in table.
#include <gtest/gtest.h>

#include "logcapture.h"
#include "tablesink_action_fixture.h"

namespace baloot::gamelogic::testing {
namespace {

// Hokum in spades bought by chair 1, chair 0 leads. Chair 0 holds a Sira
// (DQ DK DA), chair 1 the trump Queen and King, chair 3 no diamond.
const std::array<std::string, 4> kHokumHands = {"DA DK DQ C7 H7 H10 S7 CA", "D10 C10 CQ CK HA SQ SK SA",
                                                "D7 D8 D9 DJ CJ HJ HK S10", "C8 C9 H8 H9 HQ S8 S9 SJ"};
// One whole suit per chair: chair 0 can take every trick.
const std::array<std::string, 4> kSuitHands = {"D7 D8 D9 D10 DJ DQ DK DA", "C7 C8 C9 C10 CJ CQ CK CA",
                                               "H7 H8 H9 H10 HJ HQ HK HA", "S7 S8 S9 S10 SJ SQ SK SA"};

class PlayTest : public ActionTest {
 protected:
  // Opens the play straight on the fixed hands, with no bidding. The game is open unless asked
  // otherwise, which matters because a closed game limits trump leads. The turn then runs 0, 3, 2,
  // 1, and chairs 0 and 2 play against 1 and 3.
  void openHokum(bool closed = false) {
    makeTable();
    openPlay(Suit_Hokum, CardType_Spade, 1, 0, kHokumHands, closed);
  }
  // A failed ASSERT leaves just this helper, so a test goes on after a play that was wrongly
  // refused; the chair and card in the message show where it began.
  void playOk(std::int64_t chair, const std::string& c) { ASSERT_TRUE(play(chair, c)) << chair << " plays " << c; }
  // Takes the numeric card so that codes which name no card, such as 32 or -1, can be sent as
  // well.
  void refusedCard(std::int64_t chair, std::int64_t c, const std::string& reason) {
    expectRefused(chair, Action_OutCard, c, reason);
  }
};

TEST_F(PlayTest, AFirstTrickWithOverTrumpFollowSuitAndAProject) {
  openHokum();
  ASSERT_EQ(scene().WhoseTurn, 0);
  // The four-entry list goes with the first card; its leading 1 declares the Sira.
  ASSERT_TRUE(act(0, Action_OutCard, card("DA"), std::vector<std::int64_t>{1, 0, 0, 0}));
  ASSERT_EQ(seat(0).Projects.size(), 1u);
  EXPECT_EQ(seat(0).Projects[0].Type, PROJECT_SIRA);
  EXPECT_EQ(services->badges, (std::vector<RecordingServices::Badge>{{kUser0, 1002, 1, 20}}));
  EXPECT_EQ(scene().RoundType, CardType_Diamond);
  EXPECT_EQ(scene().WhoseTurn, 3);
  EXPECT_EQ(seat(3).BigCards, cards("S8 S9 SJ")) << "void in diamonds, he must trump";

  // C8 is code 9: a suit's eight cards are numbered together, so clubs start at 8 and the Eight is
  // second. The refusal leaves chair 3 on turn, and he can still play S8.
  refusedCard(3, card("C8"), "Wrong BigCard");
  EXPECT_TRUE(fake->Logged("tablesink.dealOutCard not Out BigCard 9, BigCard[♠8 ♠9 ♠J ]"));
  playOk(3, "S8");
  // An empty BigCards means no forced trump, so the next refusal comes from the follow-suit rule
  // and carries a different reason.
  EXPECT_TRUE(seat(2).BigCards.empty()) << "he holds diamonds";
  refusedCard(2, card("CJ"), "Wrong Card Type");
  playOk(2, "D7");
  EXPECT_TRUE(fake->Pending(TIMER_GAME));
  playOk(1, "D10");

  // S8 is the sole trump on the trick, so chair 3 wins. The log lists the cards by chair number,
  // unlike the history below, which keeps the order of play 0, 3, 2, 1.
  EXPECT_TRUE(fake->Logged("end a round outCards = [♦A ♦10 ♦7 ♠8 ] roundType = 0,winner = 3"));
  EXPECT_EQ(scene().RoundWinner, 3);
  // The Ace counts 11 and the Ten 10, while D7 and S8 add nothing: 21 points, credited to the
  // winner and his partner alike.
  EXPECT_EQ(seat(1).WinCardScore, 21);
  EXPECT_EQ(seat(3).WinCardScore, 21);
  EXPECT_EQ(seat(0).WinCardScore, 0);
  EXPECT_EQ(seat(3).consecutiveWinCardCount, 1);
  EXPECT_EQ(seat(3).selfConsecutiveWinCardCount, 1);
  EXPECT_EQ(sink->simulator->fakers[3].winCardScore, 21);
  EXPECT_EQ(sink->simulator->gameOutCardHistory, cards("DA D10 D7 S8"));
  // The turn timer stops with the fourth card; the new-round timer now holds the table until the
  // next trick.
  EXPECT_FALSE(fake->Pending(TIMER_GAME));
  EXPECT_EQ(fake->Delay(TIMER_NEWROUND), 1000);

  ASSERT_TRUE(fake->Fire(TIMER_NEWROUND));
  EXPECT_EQ(scene().RoundIndex, 2);
  EXPECT_EQ(scene().WhoseTurn, 3);
  EXPECT_EQ(scene().RoundType, CardType_Invalid);
  EXPECT_EQ(sink->simulator->fakers[0].projects.size(), 1u) << "the projects reach the simulator at trick two";
}

TEST_F(PlayTest, TheSecondOfTheTrumpQueenAndKingCallsBalootOnce) {
  openHokum();
  ASSERT_TRUE(act(0, Action_OutCard, card("DA"), std::vector<std::int64_t>{1, 0, 0, 0}));
  // Finishes trick one, which chair 3 takes with S8 and so gains the lead.
  for (auto [c, x] : std::vector<std::pair<int, const char*>>{{3, "S8"}, {2, "D7"}, {1, "D10"}}) playOk(c, x);
  ASSERT_TRUE(fake->Fire(TIMER_NEWROUND));
  playOk(3, "SJ");  // an open game allows a trump lead
  playOk(2, "S10");
  playOk(1, "SQ");
  EXPECT_TRUE(broadcast("CMD_CALL_BALOOT").empty()) << "he still holds the King";
  playOk(0, "S7");
  // The one record at the end of trick two belongs to chair 0, who declared the Sira; chair 1 has
  // not yet completed his Queen and King.
  ASSERT_EQ(services->records.size(), 1u);
  EXPECT_EQ(services->records[0].userId, kUser0);
  EXPECT_EQ(services->records[0].id, Record_Project);
  EXPECT_EQ(services->records[0].count, 1);
  ASSERT_TRUE(fake->Fire(TIMER_NEWROUND));
  playOk(3, "S9");
  playOk(2, "D8");
  // The King is the second card of the pair, so the call goes out with this play, naming chair 1,
  // and the project is added to his list at once.
  playOk(1, "SK");
  EXPECT_EQ(broadcast("CMD_CALL_BALOOT"), (std::vector<std::string>{"1"}));
  ASSERT_FALSE(seat(1).Projects.empty());
  EXPECT_EQ(seat(1).Projects.back().Type, PROJECT_BALOOT);
  EXPECT_EQ(seat(1).Projects.back().Cards, cards("SQ SK"));
  // Chair 0 completes the trick, and this must not repeat the call.
  playOk(0, "C7");
  EXPECT_EQ(broadcast("CMD_CALL_BALOOT").size(), 1u);
}

TEST_F(PlayTest, ATrumpLeadInAClosedGameIsRefused) {
  openHokum(true);
  // S7 is in chair 0's hand, so the closed game's trump rule is the reason for the refusal. He
  // also holds side cards, and C7 is accepted right after.
  refusedCard(0, card("S7"), "Wrong Card");
  EXPECT_TRUE(fake->Logged("tablesink.dealOutCard OutCard Fail"));
  playOk(0, "C7");
}

// A card the chair does not hold meets the rules in their order: the first
// rule it breaks refuses it (follow suit always does, as the card is not in
// the hand), and only where the rules are not enforced (correction mode)
// is it refused as not existing. No card at all is refused before any rule.
TEST_F(PlayTest, ACardNotHeldIsRefusedByTheFirstRuleItMeets) {
  // One refused play: where the chair stands in the trick, the table's mode, the card sent, and
  // the two log lines that tell which check stopped it.
  struct Case {
    const char* what;
    const char* position;  // "lead": chair 0 leads; "forced": chair 3 must trump; "follow": chair 2 follows
    bool closed;
    bool correction;
    std::int64_t card;
    const char* reason;
    const char* tableLine;  // the table's log line
    bool canOutLine;        // the card logic's release line that the card is not in the hand
  };
  // The number in each table line is the card code, eight per suit in the order diamonds, clubs,
  // hearts, spades: C8 is 8 + 1 = 9, CA 8 + 7 = 15, SA 24 + 7 = 31. Valid codes run from 0 to 31,
  // so 32, -1 and 99 name no card.
  const Case cases[] = {
      {"trump lead, closed", "lead", true, false, card("SA"), "Wrong Card", "tablesink.dealOutCard OutCard Fail",
       false},
      {"side lead, closed", "lead", true, false, card("C8"), "Wrong Card Type",
       "tablesink.dealOutCard removeCard failed 9", true},
      {"trump lead, open", "lead", false, false, card("SA"), "Wrong Card Type",
       "tablesink.dealOutCard removeCard failed 31", true},
      {"forced, another trump", "forced", false, false, card("SA"), "Wrong BigCard",
       "tablesink.dealOutCard not Out BigCard 31, BigCard[♠8 ♠9 ♠J ]", false},
      {"forced, the led suit", "forced", false, false, card("DK"), "Wrong BigCard",
       "tablesink.dealOutCard not Out BigCard 6, BigCard[♠8 ♠9 ♠J ]", false},
      {"follow, the led suit", "follow", false, false, card("DK"), "Wrong Card Type",
       "tablesink.dealOutCard removeCard failed 6", true},
      {"follow, another suit", "follow", false, false, card("CA"), "Wrong Card Type",
       "tablesink.dealOutCard removeCard failed 15", true},
      {"trump lead, closed, correction", "lead", true, true, card("SA"), "Card Not Exist",
       "tablesink.dealOutCard removeCard failed 31", true},
      {"forced, correction", "forced", false, true, card("SA"), "Card Not Exist",
       "tablesink.dealOutCard removeCard failed 31", true},
      {"no card: 32", "lead", true, false, 32, "Card Not Exist", "tablesink.dealOutCard removeCard failed 32", false},
      {"no card: -1", "forced", false, false, -1, "Card Not Exist", "tablesink.dealOutCard removeCard failed -1",
       false},
      {"no card: 99", "follow", false, true, 99, "Card Not Exist", "tablesink.dealOutCard removeCard failed 99",
       false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    // Set before openHokum, because that call makes the table for this case.
    room.IsCorrectionMode = k.correction;
    openHokum(k.closed);
    const std::string position = k.position;
    std::int64_t chair = 0;
    // DA by chair 0 puts chair 3 on turn without a diamond; after his S8, chair 2 is on turn and
    // has diamonds to follow with.
    if (position != "lead") {
      playOk(0, "DA");
      chair = 3;
    }
    if (position == "follow") {
      playOk(3, "S8");
      chair = 2;
    }
    const auto corrections = sink->simulator->fakers[static_cast<std::size_t>(chair)].correctionList.size();
    // Drops the lines logged by the setup plays, so the match below must come from the refused
    // card.
    fake->ClearRecords();
    testsupport::LogCapture logs(log::releaseLevel);
    refusedCard(chair, k.card, k.reason);
    EXPECT_TRUE(fake->Logged(k.tableLine));
    // This line is looked for in the captured process log, not in the table's own. Where
    // canOutLine is false it must be absent, which shows that an earlier check stopped the card.
    EXPECT_EQ(logs.Has(gofmt::Sprintf("cardlogic.canOut %d not exist in", k.card)), k.canOutLine);
    // A refused card must not be noted as a correction, even in correction mode.
    EXPECT_EQ(sink->simulator->fakers[static_cast<std::size_t>(chair)].correctionList.size(), corrections);
  }
}

TEST_F(PlayTest, AProjectListOfAnotherLengthDeclaresNothingAndAPlayOutOfTurnIsNotAnswered) {
  openHokum(true);
  // Three entries instead of four: the card is still played, and just the declaration is dropped.
  ASSERT_TRUE(act(0, Action_OutCard, card("DA"), std::vector<std::int64_t>{1, 0, 0}));
  EXPECT_TRUE(seat(0).Projects.empty());
  EXPECT_TRUE(services->badges.empty());

  // The same card again, now out of turn: no answer, nothing changes.
  const DealSnapshot before = snapshot();
  const std::size_t sent = fake->sent.size();
  EXPECT_FALSE(play(0, "DA"));
  EXPECT_EQ(fake->sent.size(), sent);
  EXPECT_TRUE(snapshot() == before);
  // Chair 3 is on turn now, so his wrong actions do get an answer with a reason, unlike chair 0's
  // play above.
  expectRefused(3, Action_Gawah, 0, "Wrong Action");
  expectRefused(3, Action_Buy, Action_Buy_Pass, "Wrong Phase");
}

TEST_F(PlayTest, TheLastTrickEndsTheDeal) {
  makeTable();
  openPlay(Suit_Sun, CardType_Invalid, 0, 0, kSuitHands);
  for (int trick = 0; trick < 8; ++trick) {
    // Follows the turn order. Each chair holds one suit, so the others can't follow chair 0's
    // diamonds, and with no trump in Sun he wins all eight tricks.
    for (std::int64_t c : {0, 3, 2, 1}) {
      ASSERT_TRUE(act(c, Action_OutCard, seat(c).HandCards.front())) << "trick " << trick << " chair " << c;
    }
    // The last trick is held for 1800 ms instead of 1000 before the deal ends.
    EXPECT_EQ(fake->Delay(TIMER_NEWROUND), trick < 7 ? 1000 : 1800);
    ASSERT_TRUE(fake->Fire(TIMER_NEWROUND));
  }
  EXPECT_EQ(scene().Phase, Phase_GameEnd);
  EXPECT_EQ(seat(0).WinCardNumber, 32);
  EXPECT_EQ(scene().LastWinChair, 0);
}

// The winner is the chair that is given all 32 cards, and the points are what he and his partner
// each show. Sun has 30 card points per suit, 120 in all; in Hokum the trump Jack and Nine raise
// the total to 152.
struct SawaCase {
  const char* what;
  std::int64_t contract;
  std::int64_t trump;
  std::array<std::string, 4> hands;
  std::int64_t winner;
  std::int64_t points;
};

// A higher card in the partner's hand breaks the claim too: with DA at chair 2 the deal goes to
// opponent chair 1, not to the partner. With DA at chair 3, that chair takes it.
TEST_F(PlayTest, ASawaIsJudgedAgainstEveryOtherHand) {
  const SawaCase cases[] = {
      {"the claim holds in Sun", Suit_Sun, CardType_Invalid, kSuitHands, 0, 120},
      {"the claim holds in Hokum", Suit_Hokum, CardType_Diamond, kSuitHands, 0, 152},
      {"the partner holds a higher card",
       Suit_Sun,
       CardType_Invalid,
       {"D7 D8 D9 D10 DJ DQ DK H7", "C7 C8 C9 C10 CJ CQ CK CA", "DA H8 H9 H10 HJ HQ HK HA",
        "S7 S8 S9 S10 SJ SQ SK SA"},
       1,
       120},
      {"an opponent holds a higher card",
       Suit_Sun,
       CardType_Invalid,
       {"D7 D8 D9 D10 DJ DQ DK S7", "C7 C8 C9 C10 CJ CQ CK CA", "H7 H8 H9 H10 HJ HQ HK HA",
        "DA S8 S9 S10 SJ SQ SK SA"},
       3,
       120},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    makeTable();
    openPlay(c.contract, c.trump, 0, 0, c.hands);
    ASSERT_TRUE(act(0, Action_Sawa, 0));
    EXPECT_EQ(scene().SawaChair, 0);
    EXPECT_TRUE(scene().ShowAllCards);
    EXPECT_EQ(scene().userActions.back().Action, Action_Sawa);
    EXPECT_EQ(fake->Delay(TIMER_SAWA), 2200);
    EXPECT_FALSE(fake->Pending(TIMER_GAME));
    // Between the claim and its timer the table is frozen for play: the claimant can neither put
    // out a card nor claim again.
    refusedCard(0, seat(0).HandCards.front(), "is In Sawa");
    expectRefused(0, Action_Sawa, 0, "Already Sawa");

    ASSERT_TRUE(fake->Fire(TIMER_SAWA));
    EXPECT_EQ(scene().Phase, Phase_GameEnd);
    EXPECT_EQ(seat(c.winner).WinCardNumber, 32);
    EXPECT_EQ(seat(c.winner).WinCardScore, c.points);
    // Partners sit two chairs apart: for winner 3, (3 + 2) % 4 = 1 shares the points and (3 + 1) %
    // 4 = 0 gets none.
    EXPECT_EQ(seat((c.winner + 2) % 4).WinCardScore, c.points);
    EXPECT_EQ(seat((c.winner + 1) % 4).WinCardScore, 0);
    // With diamonds as trump chair 0 holds DQ and DK, so the Baloot is called although neither
    // card was played.
    if (c.contract == Suit_Hokum) {
      EXPECT_EQ(broadcast("CMD_CALL_BALOOT"), (std::vector<std::string>{"0"}));
    }
  }
}

TEST_F(PlayTest, ASawaOnceACardLiesOnTheTrickIsRefused) {
  makeTable();
  openPlay(Suit_Sun, CardType_Invalid, 0, 0, kSuitHands);
  playOk(0, "D7");
  // Chair 3 is on turn, so it is the card already on the trick that refuses him.
  expectRefused(3, Action_Sawa, 0, "Not First OutCard");
  EXPECT_TRUE(fake->Logged("tablesink.dealSawa Not First OutCard"));
}

TEST_F(PlayTest, GawahTakesTheRestAndCountsEveryRemainingTrickInDoublingMode) {
  room.IsDoublingMode = true;
  makeTable();
  openPlay(Suit_Sun, CardType_Invalid, 0, 0, kSuitHands);
  expectRefused(0, Action_Gawah, 0, "Wrong Action");  // eight cards: no Gawah yet
  EXPECT_TRUE(fake->Logged("tablesink.dealGawah can not Gawah"));
  // Trick one is four Sevens, worth no points, so all 120 are still open when the Gawah comes.
  for (auto [c, x] : std::vector<std::pair<int, const char*>>{{0, "D7"}, {3, "S7"}, {2, "H7"}, {1, "C7"}}) {
    playOk(c, x);
  }
  ASSERT_TRUE(fake->Fire(TIMER_NEWROUND));
  ASSERT_TRUE(seat(0).CanGawah);

  fake->ClearRecords();
  ASSERT_TRUE(act(0, Action_Gawah, 0));
  EXPECT_EQ(seat(0).WinCardScore, 120);
  EXPECT_EQ(seat(2).WinCardScore, 120);
  EXPECT_EQ(seat(0).WinCardChangeScore, 120);
  EXPECT_EQ(seat(1).WinCardChangeScore, 0);
  EXPECT_EQ(seat(0).winCardScore, 120);
  EXPECT_EQ(seat(0).WinCardNumber, 32);
  // One trick played plus the seven taken by the Gawah makes eight in a row, for the partner as
  // well.
  EXPECT_EQ(seat(0).consecutiveWinCardCount, 8);
  EXPECT_EQ(seat(2).consecutiveWinCardCount, 8);
  EXPECT_FALSE(seat(0).CanGawah);
  for (std::int64_t c = 0; c < 4; ++c) EXPECT_TRUE(seat(c).HandCards.empty());
  // The remaining tricks are merged into a single doubling detail and a single broadcast, not one
  // for each trick.
  ASSERT_EQ(scene().DoublingDetails.size(), 1u);
  EXPECT_EQ(scene().DoublingDetails[0].DoublingType, Doubling_ConsecutiveWinOverFour);
  EXPECT_EQ(scene().DoublingDetails[0].DoublingTimes, 16) << "tricks five to eight";
  const auto shown = broadcast("CMD_SHOWDOUBLING");
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(nlohmann::json::parse(shown[0]).at("Times"), 16);
  EXPECT_EQ(fake->Delay(TIMER_NEWROUND), 2200);
  expectRefused(0, Action_Gawah, 0, "Wrong Action");

  ASSERT_TRUE(fake->Fire(TIMER_NEWROUND));
  EXPECT_EQ(scene().Phase, Phase_GameEnd);
}

TEST_F(PlayTest, PlayActionsOutsideThePlayAreRefused) {
  makeTable();
  openBidding(0, {"D7 D8 D9 DQ C7", "C8 C9 C10 CJ CQ", "H7 H8 H9 H10 HJ", "S7 S8 S9 SQ SK"}, "SA",
              "D10 DJ DK DA CK CA HQ HK HA S10 SJ");
  // Chair 3 does hold S7, so the phase is what refuses the card.
  refusedCard(3, card("S7"), "Wrong Phase");
  expectRefused(3, Action_Sawa, 0, "Wrong Phase");
  expectRefused(3, Action_Gawah, 0, "Wrong Phase");
}

}  // namespace
}  // namespace baloot::gamelogic::testing
