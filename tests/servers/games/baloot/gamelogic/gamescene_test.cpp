/*
 * Pins down how bids move the turn, the buyer and the phase, when a hand may be reshuffled, and
 * what each viewer's JSON shows or hides. Bidding tests start from firstPass() and send bids
 * through bid(), which writes the surrounding records before calling one of the two scene
 * operations. View tests first compare getScene with values written by hand, then run the scenes
 * of viewScenes() against perViewerScene(), a second, direct build of the same text. The framing
 * tests then take the plain views as their reference and check that the envelope wraps them
 * exactly.
 */
#include "servers/games/baloot/gamelogic/gamescene.h"

#include <limits>

#include <gtest/gtest.h>

#include "scene_fixture.h"
#include "servers/insecureframe/message/basemsg.h"

namespace baloot::gamelogic {
namespace {

using List = std::vector<std::int64_t>;
constexpr std::int64_t P = Action_Buy_Pass, Hk = Action_Buy_Hokum, Sn = Action_Buy_Sun, Ak = Action_Buy_Ashkal;

// A deal in its first bidding pass with banker 0: chair 3 bids first.
GameScene firstPass() {
  GameScene s;
  s.initData(1, 152, 3);
  s.Banker = 0;
  s.gameInit(3);
  // Phase, public card and first offer are set directly, so these tests depend on no earlier
  // phase's handler.
  s.Phase = Phase_FirstBuy;
  // Cards are numbered eight to a suit, 7 up to Ace, so hearts run from 16 to 23 and offset 7 is
  // the Ace. This card's suit becomes trump when a Hokum is confirmed in the first pass.
  s.PublicCard = 16 + 7;  // heart Ace
  s.Players[3].CanAction = {P, Hk, Sn};
  return s;
}

// What the bidding handler does around the two scene operations.
std::int64_t bid(GameScene& s, std::int64_t chair, std::int64_t b) {
  auto& p = s.Players[static_cast<std::size_t>(chair)];
  // Checks the offer the previous step left behind. A failure is reported but does not stop the
  // bid, so the later checks still run.
  EXPECT_NE(std::find(p.CanAction.begin(), p.CanAction.end(), b), p.CanAction.end())
      << "chair " << chair << " may not bid " << b;
  p.LastAction = Action_Buy;
  p.LastActionData = b;
  s.LastTurn = chair;
  // Cleared on all four chairs before the call, so a flag found set afterwards was set by the
  // scene operation itself.
  for (auto& q : s.Players) q.IsReshuffleTime = false;
  // A Hokum, Sun or Ashkal bid may change the buyer; a pass while no bid stands takes the same
  // route. Other answers to a standing bid go to the second operation. Mind the arguments: the
  // first takes (bid, chair), the second (chair, bid).
  if (b == Hk || b == Sn || b == Ak || s.BuyAction == -1) return s.resetBuyActionOfChangeBuyChair(b, chair);
  return s.resetBuyActionOfNotChangeBuyChair(chair, b);
}

// Gathers the four offers by chair number, so one comparison also catches an offer left on a chair
// that should have none.
std::array<List, 4> offers(const GameScene& s) {
  return {s.Players[0].CanAction, s.Players[1].CanAction, s.Players[2].CanAction, s.Players[3].CanAction};
}

TEST(Bidding, FirstPassGoesRoundAndIntoTheSecond) {
  GameScene s = firstPass();
  // turn, phase and offered describe the state after chair has passed, so offered belongs to the
  // chair in turn. When chair 2 passes, chair 1 comes up with Ashkal added. When banker 0 passes,
  // the fourth pass, the phase moves on and chair 3 bids again, without Ashkal.
  struct Step {
    std::int64_t chair, turn, phase;
    List offered;
  };
  const Step steps[] = {{3, 2, Phase_FirstBuy, {P, Hk, Sn}},
                        {2, 1, Phase_FirstBuy, {P, Hk, Sn, Ak}},
                        {1, 0, Phase_FirstBuy, {P, Hk, Sn, Ak}},
                        {0, 3, Phase_SecondBuy, {P, Hk, Sn}}};
  for (const auto& st : steps) {
    EXPECT_EQ(bid(s, st.chair, P), 0);
    EXPECT_EQ(s.WhoseTurn, st.turn);
    EXPECT_EQ(s.Phase, st.phase);
    EXPECT_EQ(s.Players[static_cast<std::size_t>(st.turn)].CanAction, st.offered);
    EXPECT_TRUE(s.Players[static_cast<std::size_t>(st.turn)].IsReshuffleTime);
    for (std::int64_t c = 0; c < 4; ++c) {
      // A chair out of turn must hold no offer; a stale one would let it bid.
      if (c != st.turn) {
        EXPECT_TRUE(s.Players[static_cast<std::size_t>(c)].CanAction.empty());
      }
    }
  }
}

TEST(Bidding, HokumThenPartnerAshkal) {
  GameScene s = firstPass();
  EXPECT_EQ(bid(s, 3, Hk), 0);
  EXPECT_EQ(offers(s), (std::array<List, 4>{List{P, Sn, Ak}, List{P, Sn, Ak}, List{P, Sn}, List{}}));
  // A Hokum puts the question to the other three chairs at once, so no single chair has the turn
  // and -1 stands for that. They may answer in any order, as chair 1 does next.
  EXPECT_EQ(s.WhoseTurn, -1);
  EXPECT_EQ(s.BuyChair, 3);
  EXPECT_EQ(s.Players[0].LastAction, Action_Invalid);

  EXPECT_EQ(bid(s, 1, Ak), 0);
  EXPECT_EQ(s.BuyAction, Action_Buy_Ashkal);
  EXPECT_EQ(s.BuyChair, 1);
  EXPECT_TRUE(s.isEnterAshkal);
  // Ashkal withdraws chair 0's offer but leaves chair 2's. Chair 2 comes before chair 1 in the
  // bidding order 3, 2, 1, 0, so it may still take the deal with Sun.
  EXPECT_EQ(offers(s), (std::array<List, 4>{List{}, List{}, List{P, Sn}, List{}}));
  EXPECT_EQ(s.WhoseTurn, 2);
  // The last pass after an Ashkal settles it.
  EXPECT_EQ(bid(s, 2, P), 2);
  EXPECT_EQ(s.FinalClub, Suit_Ashkal);
}

TEST(Bidding, SunOverHokumGoesBackToTheHokumBuyer) {
  GameScene s = firstPass();
  bid(s, 3, Hk);
  EXPECT_EQ(bid(s, 2, Sn), 0);
  // The same order decides here: chair 3 bids ahead of chair 2 and may claim the Sun for itself,
  // while chairs 1 and 0 come later and lose their offers. Its pass then settles the deal without
  // a trump.
  EXPECT_EQ(offers(s), (std::array<List, 4>{List{}, List{}, List{}, List{P, Sn}}));
  EXPECT_EQ(s.WhoseTurn, 3);
  EXPECT_EQ(s.BuyAction, Action_Buy_Sun);
  EXPECT_EQ(s.BuyChair, 2);
  EXPECT_EQ(bid(s, 3, P), 2);
  EXPECT_EQ(s.FinalClub, Suit_Sun);
  EXPECT_EQ(s.TrumpType, CardType_Invalid);
}

TEST(Bidding, AllPassToHokumThenConfirmOrSwitch) {
  // phase is the pass in which the Hokum is bid, and answer is the buyer's reply once the others
  // have passed. The fields from result onwards are what must hold after that reply.
  struct Row {
    const char* name;
    std::int64_t phase, answer, buyerScore, nextScore;
    std::int64_t result, finalClub, phaseAfter, trump;
    std::array<List, 4> offered;
  };
  // Confirming in the first pass takes the public card's suit as trump and offers doubling to
  // chairs 0 and 2, the opponents of buyer 3. In the second pass the trump is still to be chosen,
  // so it stays invalid and nobody holds an offer. A switch to Sun opens doubling with scores of
  // 105 to 99, but not with 0 to 0.
  const Row rows[] = {
      {"confirm in the first pass: doubling", Phase_FirstBuy, Action_Buy_ConfirmHokum, 0, 0, 1, Suit_Hokum,
       Phase_Double, CardType_Heart, {List{P, Action_Buy_Double}, List{}, List{P, Action_Buy_Double}, List{}}},
      {"confirm in the second pass: choose trump", Phase_SecondBuy, Action_Buy_ConfirmHokum, 0, 0, 1, Suit_Hokum,
       Phase_ChooseTrump, CardType_Invalid, {List{}, List{}, List{}, List{}}},
      {"switch to Sun", Phase_FirstBuy, Action_Buy_SwitchSun, 0, 0, 2, Suit_Sun, Phase_FirstBuy, CardType_Invalid,
       {List{}, List{}, List{}, List{}}},
      {"switch to a doublable Sun", Phase_FirstBuy, Action_Buy_SwitchSun, 105, 99, 1, Suit_Sun, Phase_Double,
       CardType_Invalid, {List{P, Action_Buy_Double}, List{}, List{P, Action_Buy_Double}, List{}}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    GameScene s = firstPass();
    // Overriding the phase alone is enough, because chair 3 opens with the same offer of pass,
    // Hokum and Sun in both passes.
    s.Phase = r.phase;
    s.Players[3].TotalScore = r.buyerScore;
    // The opposing score goes on chair 0, which is (3 + 1) % 4 by number, and not on chair 2,
    // which follows chair 3 in turn.
    s.Players[0].TotalScore = r.nextScore;
    s.Players[2].HandCards = {16 + 7, 16 + 2, 0};  // heart A, heart 9, diamond 7
    bid(s, 3, Hk);
    // The three answers come in as 0, 2, 1, out of turn order. The first two return 0; the third
    // completes the round, returns 1 and hands the buyer the choice between confirming and
    // switching.
    EXPECT_EQ(bid(s, 0, P), 0);
    EXPECT_EQ(bid(s, 2, P), 0);
    EXPECT_EQ(bid(s, 1, P), 1);
    EXPECT_EQ(offers(s)[3], (List{Action_Buy_ConfirmHokum, Action_Buy_SwitchSun}));
    EXPECT_EQ(s.WhoseTurn, 3);
    EXPECT_EQ(bid(s, 3, r.answer), r.result);
    EXPECT_EQ(s.FinalClub, r.finalClub);
    EXPECT_EQ(s.Phase, r.phaseAfter);
    EXPECT_EQ(s.TrumpType, r.trump);
    EXPECT_EQ(offers(s), r.offered);
    // Setting the trump sorts the hands again. By number this hand would be 0, 18, 23, but with
    // hearts as trump the 9 outranks the Ace, so 23 comes before 18 and the trumps stand after the
    // plain card.
    if (r.trump == CardType_Heart) {
      EXPECT_EQ(s.Players[2].HandCards, (Cards{0, 16 + 7, 16 + 2}));
    }
  }
}

TEST(Bidding, SunSettlesOrOpensDoubling) {
  struct Row {
    std::int64_t buyerScore, nextScore, result, phase;
  };
  // The scores sit on both sides of 100. Doubling opens at 105 to 99, but not at 100 to 99, where
  // the buyer has only reached 100, nor at 105 to 100, where the other side is no longer below it.
  // The result codes differ between the operations: a Sun settled without doubling is 1 here, but
  // 2 when it comes from a pass or a switch.
  const Row rows[] = {{105, 99, 0, Phase_Double}, {100, 99, 1, Phase_FirstBuy}, {105, 100, 1, Phase_FirstBuy}};
  for (const auto& r : rows) {
    GameScene s = firstPass();
    s.Players[3].TotalScore = r.buyerScore;
    s.Players[0].TotalScore = r.nextScore;
    EXPECT_EQ(bid(s, 3, Sn), r.result) << r.buyerScore;
    EXPECT_EQ(s.FinalClub, Suit_Sun);
    EXPECT_EQ(s.Phase, r.phase);
  }
}

TEST(Bidding, BidsOutsideTheMachineChangeNothing) {
  GameScene s = firstPass();
  // These calls skip bid(), which would report the bid as not offered and would index past the
  // four players for chair 4. An ordinary bid can return 0 too, so the contract and offer checked
  // below are what show that nothing happened.
  EXPECT_EQ(s.resetBuyActionOfChangeBuyChair(Action_Buy_ConfirmHokum, 3), 0);
  EXPECT_EQ(s.resetBuyActionOfChangeBuyChair(Hk, 4), 0);
  EXPECT_EQ(s.resetBuyActionOfNotChangeBuyChair(3, Action_Buy_ConfirmHokum), 0);  // no bid stands
  EXPECT_EQ(s.FinalClub, Suit_Invalid);
  EXPECT_EQ(s.Players[3].CanAction, (List{P, Hk, Sn}));
}

TEST(Bidding, Reshuffle) {
  GameScene s = firstPass();
  s.BuyChair = 3;
  s.Players[0].HandCards = {0, 1, 2, 8, 9};         // point-free
  s.Players[1].HandCards = {7, 15, 23, 31, 30};
  s.Players[2].HandCards = {3, 11, 19, 27, 26};
  s.Players[3].HandCards = {16, 17, 18, 24, 25};  // point-free, but the buyer
  // The chair passed in names the hand to leave out. For chair 3 the hand of chair 0 qualifies;
  // for chair 0 the hand of chair 3 does. Chairs 1 and 2 hold Aces and tens and never qualify.
  EXPECT_TRUE(s.canReshuffle(Hk, 3));
  EXPECT_TRUE(s.canReshuffle(Hk, 0));  // the buyer's hand counts here
  // One scoring card is enough to rule a hand out. It stands last, so a scan that stopped early
  // would miss it. Chair 0's own hand is still point-free, yet the answer for chair 0 turns false.
  s.Players[3].HandCards = {16, 17, 18, 24, 28};  // the last card a spade Jack
  EXPECT_FALSE(s.canReshuffle(Hk, 0));
  s.Players[3].HandCards = {16, 17, 18, 24, 25};
  // A pass opens no reshuffle, although chair 0's hand would qualify.
  EXPECT_FALSE(s.canReshuffle(P, 3));
  // Takes no chair: the hand left out is that of BuyChair, set above. Besides answering, the call
  // marks the chairs that may reshuffle and moves the phase, keeping the old one in
  // reshufflePhase.
  EXPECT_TRUE(s.isEnterReshuffle(Hk));
  EXPECT_TRUE(s.Players[0].CanDoReshuffle);
  EXPECT_FALSE(s.Players[3].CanDoReshuffle);
  EXPECT_EQ(s.Phase, Phase_Reshuffle);
  EXPECT_EQ(s.reshufflePhase, Phase_FirstBuy);
  s.Players[0].ReshuffleAction = Reshuffle_Pass;  // an answer is in
  EXPECT_FALSE(s.canReshuffle(Hk, 3));
  EXPECT_FALSE(s.isEnterReshuffle(Hk));
}

TEST(Scene, TargetsRobotsAndLadder) {
  struct Row {
    std::int64_t target, scoreToWin;
  };
  // Targets 1 and 2 are stored negated, while 0, -3 and 151 are kept as given. The view tests
  // below use -2 as a match of two deals.
  for (const auto& r : {Row{2, -2}, Row{1, -1}, Row{151, 151}, Row{0, 0}, Row{-3, -3}}) {
    GameScene s;
    s.initData(9, r.target, 0);
    EXPECT_EQ(s.ScoreToWin, r.scoreToWin) << r.target;
  }
  SeededRandom random(1);
  GameScene one = newGameScene(5, -1, 2, random);
  EXPECT_EQ(one.robotSendChatMaxCount, 6);
  EXPECT_EQ(one.LeftSurrenderCount, 2);
  EXPECT_EQ(one.tableId, 5);
  // The banker is drawn at random, so the test checks its range and not a particular chair.
  EXPECT_GE(one.Banker, 0);
  EXPECT_LT(one.Banker, 4);
  EXPECT_EQ(newGameScene(5, 152, 2, random).robotSendChatMaxCount, 12);

  GameScene s;
  // -1 answers both for a table without robots and for one with nothing else. With robots on 0, 1
  // and 3 the result is 1, the chair that follows the human on 2 in turn order, and not the lowest
  // robot.
  EXPECT_EQ(s.getControlRobot(), -1);
  s.Players[3].isRobot = true;
  EXPECT_EQ(s.getControlRobot(), 3);
  s.Players[1].isRobot = true;
  s.Players[0].isRobot = true;
  EXPECT_EQ(s.getControlRobot(), 1);
  s.Players[2].isRobot = true;
  EXPECT_EQ(s.getControlRobot(), -1);

  s.Players[1].userID = 11;
  s.Players[1].LadderInfo.Ladder.Level = 3;
  // Chair 1 is the one chair given a user ID, and the list holds just its entry. The nested Ladder
  // record is written flat, so Level stands beside Point and not inside an object of its own.
  EXPECT_EQ(s.getPlayerLadderInfo(),
            R"([{"UserID":11,"LadderInfo":{"Ladder":0,"Level":3,"Star":0,"Point":0,"MaxConWin":0,"WinCount":0,)"
            R"("LoseCount":0,"DrawCount":0,"CurConWin":0,"Records":[]}}])");
}

using testsupport::MidDealScene;

// The ordered type keeps keys as they were written; the library's default type sorts them, which
// would make the key order test meaningless.
nlohmann::ordered_json parse(const std::string& text) { return nlohmann::ordered_json::parse(text); }

TEST(Scene, KeyOrder) {
  auto j = parse(MidDealScene().getScene(1, true, false));
  std::vector<std::string> keys;
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  const std::vector<std::string> want = {
      "Banker",       "FirstActionChair", "Phase",        "PhaseIndex",    "BuyChair",       "BuyAction",
      "FinalClub",    "WhoseTurn",        "LastTurn",     "Players",       "Index",          "GameIndex",
      "ScoreToWin",   "PublicCard",       "RoundType",    "RoundWinner",   "RoundIndex",     "LeftSec",
      "BaseTimes",    "TrumpType",        "IsBO1",        "IsClose",       "ShowAllCards",   "LastWinChair",
      "DoublingDetails", "GameOutCardHistory", "CorrectMode",  "SawaChair",
      "CorrectResult", "CorrectCards",    "CorrectType",  "CanCorrect",    "LeftSurrenderCount"};
  EXPECT_EQ(keys, want);
  EXPECT_EQ(j["Players"].size(), 4u);
  EXPECT_EQ(j["Players"][0].size(), 32u);
  // The raw text is compared as well, because parsing would forgive differences in spacing. Chair
  // 0 is not the viewer, so its first card already reads 32, the mark for a hidden card.
  const std::string text = MidDealScene().getScene(1, true, false);
  const std::string head = R"({"Banker":0,"FirstActionChair":3,"Phase":9,"PhaseIndex":0,"BuyChair":3,"BuyAction":1,)"
                           R"("FinalClub":0,"WhoseTurn":1,"LastTurn":-1,"Players":[{"IsValid":false,"HandCards":[32,)";
  EXPECT_EQ(text.substr(0, head.size()), head);
}

TEST(Scene, PlayingChairSeesOnlyItsOwnHand) {
  const GameScene s = MidDealScene();
  auto j = parse(s.getScene(1, true, false));
  const auto& me = j["Players"][1];
  EXPECT_EQ(me["HandCards"], (Cards{8, 9, 10, 11, 12, 13, 14}));
  EXPECT_EQ(me["BigCards"], Cards{16});
  EXPECT_TRUE(me["CanGawah"].get<bool>());
  EXPECT_TRUE(me["HaveBaloot"].get<bool>());
  EXPECT_EQ(me["ProjectTips"], (Cards{1, 0, 0, 0}));
  EXPECT_EQ(me["LeftSendCards"], (Cards{13, 14, 23}));
  const auto& other = j["Players"][2];
  // A hidden hand keeps its length, with 32 in place of each card, so clients can still show how
  // many are left. Chair 2 has six because its seventh card lies in the trick.
  EXPECT_EQ(other["HandCards"], Cards(6, 32));
  EXPECT_EQ(other["LeftSendCards"], Cards(3, 32));
  EXPECT_EQ(other["CurrentCard"], 24);  // the trick is public
  EXPECT_FALSE(other["HaveBaloot"].get<bool>());
  EXPECT_EQ(j["GameOutCardHistory"], Cards{24});
  // The scene itself is untouched.
  EXPECT_EQ(s.Players[2].HandCards.front(), 16);
}

TEST(Scene, AnotherChairSeesNoPrivateFlagsOfTheChairToPlay) {
  auto j = parse(MidDealScene().getScene(2, true, false));
  // The private flags follow the viewer and not the turn: chair 1 is to play, but chair 2 is
  // looking. The hidden tips keep their four places, filled with zeros.
  const auto& toPlay = j["Players"][1];
  EXPECT_EQ(toPlay["HandCards"], Cards(7, 32));
  EXPECT_EQ(toPlay["BigCards"], Cards{});
  EXPECT_FALSE(toPlay["CanGawah"].get<bool>());
  EXPECT_FALSE(toPlay["HaveBaloot"].get<bool>());
  EXPECT_EQ(toPlay["ProjectTips"], (Cards{0, 0, 0, 0}));
  EXPECT_EQ(toPlay["LeftSendCards"], Cards(3, 32));
  EXPECT_EQ(j["Players"][2]["HandCards"], (Cards{16, 17, 18, 19, 20, 21}));
  EXPECT_TRUE(j["Players"][2]["HaveBaloot"].get<bool>());
}

TEST(Scene, WatchersAndTheEndOfTheDeal) {
  GameScene s = MidDealScene();
  // Chair 1 is passed in both cases, yet neither a watcher nor a watching owner counts as seated
  // there, so hand 1 must be hidden along with the rest.
  for (auto [isPlayer, isOwner] : {std::pair{false, false}, std::pair{true, true}}) {
    auto j = parse(s.getScene(1, isPlayer, isOwner));
    for (int c = 0; c < 4; ++c) {
      for (auto card : j["Players"][c]["HandCards"]) EXPECT_EQ(card, 32) << c;
    }
  }
  s.ShowAllCards = true;
  EXPECT_EQ(parse(s.getScene(-1, false, false))["Players"][0]["HandCards"], (Cards{0, 1, 2, 3, 4, 5, 6}));
  s.ShowAllCards = false;
  s.Phase = Phase_GameEnd;
  auto end = parse(s.getScene(2, true, false));
  EXPECT_EQ(end["Players"][3]["HandCards"], (Cards{25, 26, 27, 28, 29, 30, 31}));
  EXPECT_EQ(end["Players"][1]["BigCards"], Cards{});  // private flags stay hidden

  // A two-deal ladder match shows its first deal's end as the match end.
  s.ScoreToWin = -2;
  // -2 + 0 is still below -1, so this end is reported as the match end, provided the fourth
  // argument says it is a ladder room.
  s.GameIndex = 0;
  EXPECT_EQ(parse(s.getScene(2, true, false, true))["Phase"], Phase_End);
  EXPECT_EQ(parse(s.getScene(2, true, false, false))["Phase"], Phase_GameEnd);
  s.GameIndex = 1;
  EXPECT_EQ(parse(s.getScene(2, true, false, true))["Phase"], Phase_GameEnd);
}

TEST(Scene, AnotherChairsProjectShowsItsKindButNotItsCardsUntilCompared) {
  GameScene s = MidDealScene();
  s.RoundIndex = 1;  // the first trick
  const SingleProject sira{PROJECT_SIRA, 20, {16, 17, 18}};
  const SingleProject fifty{PROJECT_FIFTY, 50, {0, 1, 2, 3}};
  s.Players[2].Projects = {sira};
  s.Players[2].CallProject = PROJECT_SIRA;
  s.Players[0].Projects = {fifty};
  s.Players[0].CallProject = PROJECT_FIFTY;
  // Spelled out key by key, so an entry that leaks its cards or gains an extra key fails the
  // comparison.
  const auto kindOnly = [](const SingleProject& p) {
    return nlohmann::ordered_json::array({{{"Type", p.Type}, {"Score", p.Score}, {"Cards", Cards{}}}});
  };
  const auto whole = [](const SingleProject& p) { return nlohmann::ordered_json::array({p}); };

  auto own = parse(s.getScene(2, true, false));
  EXPECT_EQ(own["Players"][2]["Projects"], whole(sira));
  EXPECT_EQ(own["Players"][2]["CallProject"], PROJECT_SIRA);
  EXPECT_EQ(own["Players"][0]["Projects"], kindOnly(fifty));  // partner's too
  EXPECT_EQ(own["Players"][0]["CallProject"], PROJECT_FIFTY);
  auto watcher = parse(s.getScene(-1, false, false));
  EXPECT_EQ(watcher["Players"][2]["Projects"], kindOnly(sira));

  // Compared at the second trick, or the deal over: the winners' cards show.
  s.RoundIndex = 2;
  EXPECT_EQ(parse(s.getScene(2, true, false))["Players"][0]["Projects"], whole(fifty));
  // Back to the first trick, so that the phase alone has to open the cards.
  s.RoundIndex = 1;
  s.Phase = Phase_GameEnd;
  EXPECT_EQ(parse(s.getScene(2, true, false))["Players"][0]["Projects"], whole(fifty));
}

TEST(Scene, ConfirmedReshuffleHandIsShown) {
  GameScene s = MidDealScene();
  s.Phase = Phase_Reshuffle;
  // Both fields count: the chair must be entitled to a reshuffle and have confirmed it. Chair 3
  // has done neither and stays hidden.
  s.Players[0].CanDoReshuffle = true;
  s.Players[0].ReshuffleAction = Reshuffle_Confirm;
  auto j = parse(s.getScene(2, true, false));
  EXPECT_EQ(j["Players"][0]["HandCards"], (Cards{0, 1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(j["Players"][3]["HandCards"], Cards(7, 32));
}

TEST(Scene, CopyKeepsOnlyWhatClientsSee) {
  GameScene s = MidDealScene();
  s.Players[1].userID = 55;
  s.Players[1].bet = 10;
  s.userActions.push_back({1, Action_OutCard, 3, {}});
  GameScene c = s.getCopy();
  EXPECT_EQ(c.Players[1].HandCards, s.Players[1].HandCards);
  EXPECT_EQ(c.Players[1].userID, 0);
  EXPECT_EQ(c.Players[1].bet, 0);
  EXPECT_TRUE(c.userActions.empty());
  // Equal text shows that the fields dropped from the copy are not part of what a client receives.
  EXPECT_EQ(c.getScene(1, true, false), s.getScene(1, true, false));
}

}  // namespace
}  // namespace baloot::gamelogic

namespace baloot::gamelogic {
namespace {

// The per-viewer build the views replace: the whole scene to JSON, then the
// other chairs' entries hidden (none for the watching owner once the deal
// is over), then dumped.
std::string perViewerScene(const GameScene& s, std::int64_t chair, bool isPlayer, bool isOwnerWatch,
                           bool isLadderRoom) {
  nlohmann::ordered_json j = s;
  // Kept apart from s.Phase because the ladder rule may replace it. Hiding goes by the replaced
  // value, while the reshuffle test below reads the scene's own.
  std::int64_t phase = s.Phase;
  if (s.Phase == Phase_GameEnd && s.ScoreToWin <= -2 && s.ScoreToWin + s.GameIndex < -1 && isLadderRoom) {
    phase = Phase_End;
    j["Phase"] = phase;
  }
  // -1 matches no chair, so for watchers and the watching owner the loop below treats all four
  // chairs as somebody else's.
  const std::int64_t viewer = isPlayer && !isOwnerWatch ? chair : -1;
  const bool hide = !(phase == Phase_GameEnd || phase == Phase_End || s.ShowAllCards);
  // This early return leaves the private flags in. An ordinary watcher at the same moment goes
  // through the loop and sees the hands, but not the flags.
  if (isOwnerWatch && (phase == Phase_GameEnd || phase == Phase_End)) return dumpText(j);
  const bool hideProjectCards = hide && s.RoundIndex < 2;
  for (std::int64_t c = 0; c < CHAIR_COUNT; ++c) {
    if (c == viewer) continue;
    const PlayerInfo& p = s.Players[static_cast<std::size_t>(c)];
    auto& pj = j["Players"][static_cast<std::size_t>(c)];
    pj["BigCards"] = nlohmann::ordered_json::array();
    pj["HaveBaloot"] = false;
    pj["CanGawah"] = false;
    if (hideProjectCards) {
      for (auto& project : pj["Projects"]) project["Cards"] = nlohmann::ordered_json::array();
    }
    const bool shownForReshuffle =
        s.Phase == Phase_Reshuffle && p.CanDoReshuffle && p.ReshuffleAction == Reshuffle_Confirm;
    // This has to come after the flags and project cards are blanked: those stay hidden even when
    // the hand itself is shown. What follows it concerns hidden hands alone.
    if (!hide || shownForReshuffle) continue;
    pj["HandCards"] = std::vector<std::int64_t>(p.HandCards.size(), NO_CARD);
    // Masked only while the hand holds cards. With an empty hand the list goes out as it is, which
    // the empty hand scene in viewScenes() relies on.
    if (!p.HandCards.empty()) pj["LeftSendCards"] = std::vector<std::int64_t>(p.LeftSendCards.size(), NO_CARD);
    pj["ProjectTips"] = std::vector<std::int64_t>{0, 0, 0, 0};
  }
  return dumpText(j);
}

// A scene with every exported field, of the scene and of each chair, set to
// a value of its own (negative ones among them), so that a field written
// under the wrong key, out of its place or in another form shows.
GameScene everyFieldSet() {
  std::int64_t next = 100;
  // Counts up from 101 and negates multiples of three: 101, -102, 103, 104, -105. No two calls
  // give the same value, so swapped fields cannot cancel out.
  const auto n = [&next] {
    ++next;
    return next % 3 == 0 ? -next : next;
  };
  GameScene s = MidDealScene();
  // Phase, RoundIndex and ShowAllCards decide what gets hidden, so they take real values and not
  // numbers from n(). As set here, hands and project cards are both hidden.
  s.Banker = n(), s.FirstActionChair = n(), s.Phase = Phase_Play, s.PhaseIndex = n(), s.BuyChair = n();
  s.BuyAction = n(), s.FinalClub = n(), s.WhoseTurn = n(), s.LastTurn = n(), s.Index = n(), s.GameIndex = n();
  s.ScoreToWin = n(), s.PublicCard = n(), s.RoundType = n(), s.RoundWinner = n(), s.RoundIndex = 1;
  s.LeftSec = -3, s.BaseTimes = n(), s.TrumpType = n(), s.IsBO1 = true, s.IsClose = true, s.ShowAllCards = false;
  s.LastWinChair = n();
  s.DoublingDetails = {{n(), n()}, {n(), n()}};
  s.GameOutCardHistory = {31, 0, 7, 16};
  s.CorrectMode = n(), s.SawaChair = n(), s.CorrectResult = n(), s.CorrectCards = {n(), n()};
  s.CorrectType = n(), s.CanCorrect = true, s.LeftSurrenderCount = n();
  for (auto& p : s.Players) {
    p.IsValid = true;
    p.HandCards = {n(), n(), n()};
    p.EndScore = n(), p.TotalScore = n(), p.AutoOut = true, p.LastAction = n(), p.LastActionData = n();
    p.CurrentCard = n(), p.WinCardScore = n(), p.WinCardChangeScore = n(), p.TotalChangeScore = n();
    p.FinalCalcScore = n();
    // One project has cards and the other has none, so the empty list is written too.
    p.Projects = {SingleProject{n(), n(), {n(), n()}, n()}, SingleProject{n(), n(), {}, 0}};
    p.CallProject = n(), p.CanAction = {n(), n()}, p.CanGawah = true, p.HaveBaloot = true, p.IsCallBiggest = true;
    p.WinCardNumber = n(), p.LeftSendCards = {n(), n()}, p.CanDoReshuffle = true, p.ReshuffleAction = n();
    p.IsReshuffleTime = true, p.BigCards = {n()}, p.Doublings = {{n(), n()}, {n(), n()}}, p.MatchScore = n();
    p.LevelValue = n(), p.IsSurrender = true, p.ProjectTips = {n(), n(), n(), n()};
    p.LadderInfo.Ladder = {n(), n(), n()};
    p.LadderInfo.Point = n(), p.LadderInfo.MaxConWin = n(), p.LadderInfo.WinCount = n();
    p.LadderInfo.LoseCount = n(), p.LadderInfo.DrawCount = n(), p.LadderInfo.CurConWin = n();
    p.LadderInfo.Records = {{n(), n(), n()}, {n(), n(), n()}};
    p.LadderChangeValue = n(), p.LastWinCount = n();
  }
  return s;
}

// The scenes the views are checked over: every phase, hands hidden and
// shown, projects before and after they are compared, a confirmed
// reshuffle, the ladder's last deal, doubling, correction and history
// records, and the ends of the number range.
std::vector<std::pair<std::string, GameScene>> viewScenes() {
  std::vector<std::pair<std::string, GameScene>> scenes;
  scenes.emplace_back("first pass", firstPass());
  scenes.emplace_back("mid deal", MidDealScene());
  // Relies on the phase values being consecutive. A phase numbered after Phase_Correct would need
  // the upper bound moved to be covered.
  for (std::int64_t phase = Phase_Free; phase <= Phase_Correct; ++phase) {
    GameScene s = MidDealScene();
    s.Phase = phase;
    scenes.emplace_back("phase " + std::to_string(phase), s);
  }
  GameScene projects = MidDealScene();
  projects.RoundIndex = 1;
  projects.Players[2].Projects = {SingleProject{PROJECT_SIRA, 20, {16, 17, 18}}};
  projects.Players[0].Projects = {SingleProject{PROJECT_FIFTY, 50, {0, 1, 2, 3}},
                                  SingleProject{PROJECT_SIRA, 20, {24, 25, 26}}};
  scenes.emplace_back("projects before comparing", projects);
  // The list holds copies, so changing the scene here leaves the entry added above as it was.
  projects.RoundIndex = 2;
  scenes.emplace_back("projects compared", projects);
  GameScene shown = MidDealScene();
  shown.ShowAllCards = true;
  scenes.emplace_back("all shown", shown);
  GameScene reshuffle = MidDealScene();
  reshuffle.Phase = Phase_Reshuffle;
  reshuffle.Players[3].CanDoReshuffle = true;
  reshuffle.Players[3].ReshuffleAction = Reshuffle_Confirm;
  reshuffle.Players[1].CanDoReshuffle = true;  // not confirmed: stays hidden
  scenes.emplace_back("reshuffle", reshuffle);
  GameScene ladderEnd = MidDealScene();
  ladderEnd.Phase = Phase_GameEnd;
  ladderEnd.ScoreToWin = -2;
  ladderEnd.GameIndex = 0;
  scenes.emplace_back("ladder end", ladderEnd);
  ladderEnd.GameIndex = 1;  // -2 + 1 is not below -1: a deal end like any other
  scenes.emplace_back("ladder deal end", ladderEnd);
  GameScene emptyHand = MidDealScene();
  emptyHand.Players[2].HandCards.clear();
  emptyHand.Players[2].LeftSendCards = {5, 6};
  scenes.emplace_back("empty hand, cards left to play", emptyHand);
  GameScene all = everyFieldSet();
  scenes.emplace_back("every field set", all);
  all.RoundIndex = 3;
  scenes.emplace_back("every field set, projects compared", all);
  all.Phase = Phase_End;
  scenes.emplace_back("every field set, match over", all);
  // The smallest 64-bit value has no positive counterpart, so a number writer that simply negates
  // would overflow on it. 9, 10 and -10 sit where the digit count changes.
  GameScene extremes = everyFieldSet();
  extremes.LeftSec = std::numeric_limits<std::int64_t>::min();
  extremes.Players[0].TotalScore = std::numeric_limits<std::int64_t>::max();
  extremes.Players[1].EndScore = -1;
  extremes.Players[2].LadderInfo.Point = 0;
  extremes.CorrectCards = {std::numeric_limits<std::int64_t>::min(), -10, 0, 9, 10};
  scenes.emplace_back("number range", extremes);
  return scenes;
}

// Every view built from the shared parts is byte for byte the per-viewer
// build, for every chair, watcher and owner view of every scene.
TEST(Scene, SharedViewsGiveTheSameBytesAsOneBuildPerViewer) {
  for (const auto& [name, s] : viewScenes()) {
    for (bool ladder : {false, true}) {
      const SceneViews views = s.getSceneViews(ladder);
      // Runs one past each end on purpose: -1 and 4 are no seats, and such a viewer must see the
      // hidden form of all four chairs.
      for (std::int64_t chair = -1; chair <= CHAIR_COUNT; ++chair) {
        // The pair left out, an owner who is not a player, would give the same text as the last
        // one, because perViewerScene() ignores isPlayer once isOwnerWatch is set.
        for (auto [isPlayer, isOwner] : {std::pair{true, false}, std::pair{false, false}, std::pair{true, true}}) {
          EXPECT_EQ(GameScene::getScene(views, chair, isPlayer, isOwner),
                    perViewerScene(s, chair, isPlayer, isOwner, ladder))
              << name << " chair " << chair << " player " << isPlayer << " owner " << isOwner << " ladder "
              << ladder;
        }
      }
    }
  }
}

// The views escaped once give each viewer's whole envelope, the bytes of
// the envelope written around his scene text.
TEST(Scene, FramedViewsGiveEachViewersEnvelope) {
  for (const auto& [name, s] : viewScenes()) {
    const SceneViews views = s.getSceneViews(false);
    // getScene joins framed parts just as it joins plain ones. Escaping the parts and then joining
    // them must therefore give the same bytes as joining first and escaping the whole.
    const SceneViews framed = framedSceneViews(views, "Table_GameScene");
    for (std::int64_t chair = -1; chair <= CHAIR_COUNT; ++chair) {
      for (bool isPlayer : {true, false}) {
        EXPECT_EQ(GameScene::getScene(framed, chair, isPlayer, false),
                  insecureframe::message::Marshal("Table_GameScene", GameScene::getScene(views, chair, isPlayer, false)))
            << name << " chair " << chair << " player " << isPlayer;
      }
    }
  }
}

// Framed a viewer at a time, as a table asks for them (the acting player
// first, whoever he is), each view is whole when it is asked for.
TEST(Scene, ViewsFramedOneViewerAtATimeGiveEachViewersEnvelope) {
  // The first order has an acting player, the others and then a watcher; the second starts with a
  // watcher; the third asks for the same player twice in a row.
  const std::vector<std::vector<std::pair<std::int64_t, bool>>> orders = {
      {{2, true}, {0, true}, {1, true}, {3, true}, {2, false}},
      {{0, false}, {3, true}, {0, true}},
      {{3, true}, {3, true}, {1, false}, {1, true}},
  };
  for (const auto& [name, s] : viewScenes()) {
    const SceneViews views = s.getSceneViews(false);
    for (const auto& order : orders) {
      // Fresh for each order but shared by its viewers, so a later call finds the parts framed by
      // earlier ones and must add what is lacking without spoiling them.
      SceneViews framed;
      for (const auto& [chair, isPlayer] : order) {
        // A watcher is framed as chair -1 whatever number he carries, since no chair's own view is
        // needed for him.
        frameSceneViewParts(views, "Table_GameScene", isPlayer ? chair : -1, framed);
        EXPECT_EQ(GameScene::getScene(framed, chair, isPlayer, false),
                  insecureframe::message::Marshal("Table_GameScene", GameScene::getScene(views, chair, isPlayer, false)))
            << name << " chair " << chair << " player " << isPlayer;
      }
    }
  }
}

// A chair's entry written directly is the library's dump of its record.
TEST(Scene, PlayerEntryIsTheDumpOfItsRecord) {
  for (const auto& [name, s] : viewScenes()) {
    for (const PlayerInfo& p : s.Players) {
      std::string text;
      appendJson(text, p);
      // The parentheses matter: with braces the library would take the record as a list of one
      // element and dump an array.
      EXPECT_EQ(text, dumpText(nlohmann::ordered_json(p))) << name;
    }
  }
}

}  // namespace
}  // namespace baloot::gamelogic
