// Correction mode: breaches let through and recorded, claims right and
// wrong, Sawa corrections, the proof's time-out and every refusal, driven
// through the table sink's "CMD_ACTION" path on the stand-in table.
#include <gtest/gtest.h>

#include <tuple>

#include "tablesink_action_fixture.h"

namespace baloot::gamelogic::testing {
namespace {

// Hokum in spades bought by chair 1, chair 0 leads.
const std::array<std::string, 4> kHands = {"DA DK DQ C7 H7 H10 S7 CA", "D10 C10 CQ CK HA SQ SK SA",
                                           "D7 D8 D9 DJ CJ HJ HK S10", "C8 C9 H8 H9 HQ S8 S9 SJ"};

using Record = std::tuple<std::int64_t, std::int64_t, Cards>;  // card, rule, suggested cards

// Flattens the list into tuples that can be compared with one expected vector. The lists live in
// the simulator, one per seat, with an entry for each card played, legal or not.
std::vector<Record> records(const fakerInfo& seat) {
  std::vector<Record> out;
  for (const auto& r : seat.correctionList) out.emplace_back(r.correctCard, r.correctType, r.suggestCards);
  return out;
}

// Each claim runs in up to three steps: the start, the proof and, after two timers, the end of the
// deal. The helpers bring a table to one of these points.
class CorrectTest : public ActionTest {
 protected:
  // Correction mode has to be set before the table is made; without it the forced-card rules
  // refuse a breach.
  void open(bool correctionMode = true) {
    room.IsCorrectionMode = correctionMode;
    makeTable();
    openPlay(Suit_Hokum, CardType_Spade, 1, 0, kHands);
  }
  void playOk(std::int64_t chair, const std::string& c) { ASSERT_TRUE(play(chair, c)) << chair << " plays " << c; }
  // Trick one with two breaches: chair 3 does not trump (he must), chair 2
  // does not follow diamonds. Chair 0 wins it and leads the second trick.
  void trickWithBreaches() {
    playOk(0, "DA");
    // Chair 3 has no diamonds but S8, S9 and SJ, so a club breaks the duty to trump.
    playOk(3, "C8");
    // Chair 2 holds D7, D8, D9 and DJ and should have followed.
    playOk(2, "CJ");
    playOk(1, "D10");
    ASSERT_TRUE(fake->Fire(TIMER_NEWROUND));
    playOk(0, "DK");
    // The first card of the second trick is what opens the claims, hence the DK before this check.
    ASSERT_TRUE(scene().CanCorrect);
  }
  void claim(std::int64_t chair, std::int64_t mode) {
    ASSERT_TRUE(act(chair, Action_CorrectionStart, mode)) << chair << " claims " << mode;
  }
  // Plays out both timers after a judged claim. The winning team gets the points in both seats,
  // for example winner 1 puts 152 on chairs 1 and 3 and 0 on chairs 0 and 2.
  void expectDealTo(std::int64_t winner, std::int64_t points) {
    ASSERT_TRUE(fake->Fire(TIMER_CORRECTFINISH));
    for (std::int64_t c = 0; c < 4; ++c) {
      EXPECT_EQ(seat(c).WinCardScore, c % 2 == winner % 2 ? points : 0) << "chair " << c;
      EXPECT_TRUE(seat(c).HandCards.empty());
    }
    // Cards are won in whole tricks, even when the deal was cut off in the middle of one.
    EXPECT_EQ(seat(winner).WinCardNumber % 4, 0);
    EXPECT_EQ(scene().RoundWinner, winner);
    EXPECT_EQ(fake->Delay(TIMER_CORRECTDELAY), 3000) << "the deal ends after the correction delay";
    ASSERT_TRUE(fake->Fire(TIMER_CORRECTDELAY));
    EXPECT_EQ(scene().Phase, Phase_GameEnd);
  }
};

TEST_F(CorrectTest, BreachesAreLetThroughAndRecordedForTheClaim) {
  open();
  playOk(0, "DA");
  EXPECT_TRUE(seat(3).BigCards.empty()) << "forced cards are not shown in correction mode";
  // The simulator knows the forced trumps although the seat shows none, so the breach can be
  // judged later without warning the player.
  EXPECT_EQ(sink->simulator->fakers[3].bigCards, cards("S8 S9 SJ"));
  playOk(3, "C8");
  playOk(2, "CJ");
  playOk(1, "D10");
  const auto& f = sink->simulator->fakers;
  // A legal card is recorded too, with -1 and no rule, which keeps one entry per card.
  EXPECT_EQ(records(f[0]), (std::vector<Record>{{-1, CorrectType_Invaild, {}}}));
  EXPECT_EQ(records(f[1]), (std::vector<Record>{{-1, CorrectType_Invaild, {}}}));
  // The suggested cards are the ones he could have played legally; a proof is checked against
  // them.
  EXPECT_EQ(records(f[2]), (std::vector<Record>{{card("CJ"), CorrectType_SameType, cards("D7 D8 D9 DJ")}}));
  EXPECT_EQ(records(f[3]), (std::vector<Record>{{card("C8"), CorrectType_TrumpCard, cards("S8 S9 SJ")}}));
  EXPECT_EQ(scene().RoundWinner, 0);
  EXPECT_FALSE(scene().CanCorrect) << "claims open with the second trick";
}

// A proof names the card wrongly played and one that should have been played. Result 1 gives the
// deal to the claimer, 0 to the chair one number above him, who is an opponent: claimer 1 loses to
// 2, claimer 2 to 3.
TEST_F(CorrectTest, AClaimIsAwardedToTheTeamTheProofSpeaksFor) {
  struct Case {
    const char* what;
    std::int64_t claimer;
    std::int64_t rule;
    std::string proof;
    std::int64_t result;
    std::int64_t winner;
  };
  const Case cases[] = {
      {"an opponent did not follow suit", 1, CorrectType_SameType, "CJ D7", 1, 1},
      {"the card named is not one he should have played", 1, CorrectType_SameType, "CJ HJ", 0, 2},
      {"the breach is the claimer's own team's", 0, CorrectType_SameType, "CJ D7", 0, 1},
      {"an opponent did not trump", 2, CorrectType_TrumpCard, "C8 S9", 1, 2},
      {"the wrong rule is named", 2, CorrectType_BigCardInHokum, "C8 S9", 0, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    open();
    trickWithBreaches();
    claim(c.claimer, Correct_Normal);
    EXPECT_EQ(scene().Phase, Phase_Correct);
    EXPECT_EQ(scene().PhaseIndex, 0);
    EXPECT_EQ(scene().WhoseTurn, c.claimer);
    EXPECT_EQ(scene().CorrectMode, Correct_Normal);
    // Set as soon as the claim starts, so a deal allows one claim whatever its outcome.
    EXPECT_TRUE(scene().isCorrectEnd);
    EXPECT_EQ(fake->Delay(TIMER_GAME), 60000) << "the claimer's time to name the proof";
    EXPECT_FALSE(fake->Pending(TIMER_NEWROUND));

    const Cards proof = cards(c.proof);
    ASSERT_TRUE(act(c.claimer, Action_CorrectionFinish, c.rule, std::nullopt, proof));
    EXPECT_EQ(scene().CorrectResult, c.result);
    EXPECT_EQ(scene().CorrectType, c.rule);
    EXPECT_EQ(scene().CorrectCards, proof);
    EXPECT_EQ(scene().PhaseIndex, 1);
    EXPECT_EQ(fake->Delay(TIMER_CORRECTFINISH), 5000);
    expectRefused(c.claimer, Action_CorrectionFinish, c.rule, "Wrong Phase Index", proof);
    // The pack is worth 152 points in Hokum, 62 in trumps and 30 in each other suit, and the
    // winner gets all of it.
    expectDealTo(c.winner, 152);
    // A normal correction calls the Baloot its holder had not played out.
    ASSERT_FALSE(seat(1).Projects.empty());
    EXPECT_EQ(seat(1).Projects.back().Type, PROJECT_BALOOT);
  }
}

// Chair 3 trumps the ace with S8 this time and chair 2 follows, so nothing is on record. The claim
// is then lost without any proof being asked for, and the deal goes to chair 1.
TEST_F(CorrectTest, AClaimWithoutAnyBreachFailsAtOnce) {
  open();
  for (auto [c, x] : std::vector<std::pair<int, const char*>>{{0, "DA"}, {3, "S8"}, {2, "D7"}, {1, "D10"}}) {
    playOk(c, x);
  }
  ASSERT_TRUE(fake->Fire(TIMER_NEWROUND));
  playOk(3, "C8");
  claim(0, Correct_Normal);
  EXPECT_EQ(scene().CorrectResult, 0);
  EXPECT_EQ(scene().PhaseIndex, 1);
  EXPECT_EQ(fake->Delay(TIMER_CORRECTFINISH), 5000);
  expectRefused(0, Action_CorrectionFinish, CorrectType_SameType, "Wrong Phase Index", cards("C8 C9"));
  expectDealTo(1, 152);
}

// The breach is real and CJ D7 would have won; the claim is lost purely because the clock ran out,
// and chair 2 gets the deal.
TEST_F(CorrectTest, AProofNotSentInTimeLosesTheClaim) {
  open();
  trickWithBreaches();
  claim(1, Correct_Normal);
  ASSERT_TRUE(fake->Fire(TIMER_GAME));
  EXPECT_EQ(scene().CorrectResult, 0);
  EXPECT_EQ(scene().PhaseIndex, 1);
  expectDealTo(2, 152);
}

TEST_F(CorrectTest, SawaCorrections) {
  // The claimer's hand has clubs and hearts that others beat.
  open();
  // A Sawa at the first lead, with cards such as C7 that others can beat.
  ASSERT_TRUE(act(0, Action_Sawa, 0));
  EXPECT_EQ(fake->Delay(TIMER_SAWA), 5000) << "the window to contest it";
  EXPECT_TRUE(scene().CanCorrect);
  expectRefused(0, Action_CorrectionStart, Correct_Sawa, "SawaChair");
  claim(1, Correct_Sawa);
  EXPECT_FALSE(fake->Pending(TIMER_SAWA)) << "the claim stops the Sawa's settlement";
  expectRefused(1, Action_CorrectionFinish, CorrectType_SameType, "Wrong Cards", cards("C7"));
  // Two cards are needed and both must exist: first there is one card too few, then a value
  // outside the pack.
  expectRefused(1, Action_CorrectionFinish, CorrectType_SameType, "Wrong Cards", Cards{card("C7"), 40});
  // The claimer's C7 falls to chair 1's own C10, which refutes the Sawa.
  ASSERT_TRUE(act(1, Action_CorrectionFinish, CorrectType_SameType, std::nullopt, cards("C7 C10")));
  EXPECT_EQ(scene().CorrectResult, 1);
  expectDealTo(1, 152);

  // The claimer's partner cannot contest it: the claim fails at once.
  open();
  ASSERT_TRUE(act(0, Action_Sawa, 0));
  claim(2, Correct_Sawa);
  EXPECT_EQ(scene().CorrectResult, 0);
  expectDealTo(3, 152);

  // Nor can anyone when no Sawa was claimed.
  open();
  trickWithBreaches();
  // The recorded breaches do not help here, because a Sawa correction is judged on a Sawa and
  // nothing else.
  claim(1, Correct_Sawa);
  EXPECT_EQ(scene().CorrectResult, 0);
  expectDealTo(2, 152);
}

// When the window closes unused, chair 0's team gets the full 152 although his C7 could have been
// beaten.
TEST_F(CorrectTest, AnUncontestedSawaGoesToTheClaimerWithoutJudging) {
  open();
  ASSERT_TRUE(act(0, Action_Sawa, 0));
  ASSERT_TRUE(fake->Fire(TIMER_SAWA));
  EXPECT_EQ(seat(0).WinCardScore, 152);
  EXPECT_EQ(seat(2).WinCardScore, 152);
  EXPECT_EQ(seat(1).WinCardScore, 0);
  EXPECT_FALSE(scene().CanCorrect);
  ASSERT_TRUE(fake->Fire(TIMER_CORRECTDELAY));
  EXPECT_EQ(scene().Phase, Phase_GameEnd);
}

TEST_F(CorrectTest, ClaimsThatCannotBeMadeAreRefusedAndChangeNothing) {
  open();
  playOk(0, "DA");
  expectRefused(1, Action_CorrectionStart, Correct_Normal, "Can Not Operator");
  playOk(3, "C8");
  playOk(2, "CJ");
  playOk(1, "D10");
  ASSERT_TRUE(fake->Fire(TIMER_NEWROUND));
  playOk(0, "DK");
  // Only the two kinds of claim exist.
  for (std::int64_t mode : {Correct_Invaild, std::int64_t{7}, std::int64_t{-1}}) {
    expectRefused(1, Action_CorrectionStart, mode, "Invaild CorrectMode");
  }
  expectRefused(3, Action_CorrectionFinish, CorrectType_SameType, "Wrong Phase", cards("CJ D7"));
  // The flag is set and cleared by hand to reach this refusal without spending the deal's one
  // claim, which is needed below.
  scene().isCorrectEnd = true;
  expectRefused(1, Action_CorrectionStart, Correct_Normal, "have Corrected");
  scene().isCorrectEnd = false;

  claim(1, Correct_Normal);
  expectRefused(3, Action_CorrectionStart, Correct_Normal, "Wrong Phase");
  // A claim cannot start with this mode, so it is forced in afterwards to reach the check that the
  // proof makes for itself.
  scene().CorrectMode = Correct_Invaild;
  expectRefused(1, Action_CorrectionFinish, CorrectType_SameType, "Invaild CorrectMode", cards("CJ D7"));
}

TEST_F(CorrectTest, NoClaimsOutsideCorrectionMode) {
  open(false);
  playOk(0, "DA");
  playOk(3, "S8");
  playOk(2, "D7");
  playOk(1, "D10");
  ASSERT_TRUE(fake->Fire(TIMER_NEWROUND));
  playOk(3, "C8");
  // The second trick has begun, the moment at which correction mode would accept a claim, so the
  // room setting is the reason for the refusal.
  expectRefused(0, Action_CorrectionStart, Correct_Normal, "not CorrectionMode");
}

}  // namespace
}  // namespace baloot::gamelogic::testing
