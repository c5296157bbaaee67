// Robots at the table through the table sink on the stand-in table: chairs
// filled after the room's wait, delays, decisions by simulation, the chat
// limits, and card control with good and bad answers from the services.
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <set>

#include "logcapture.h"
#include "servers/games/baloot/gamelogic/tablesink_detail.h"
#include "tablesink_match_fixture.h"

namespace baloot::gamelogic::testing {
namespace {

// The platform answers of card control, scripted per test.
class ControlServices : public FakeServices {
 public:
  // The zero pair is the answer for no pool type; tests put the type in the first field.
  std::pair<std::int64_t, std::int64_t> poolType{0, 0};
  std::int64_t poolValue = 0;
  std::int64_t inventoryType = 0;
  int poolTypeCalls = 0;
  // Stays -1 until a question is asked, so a test can tell no question from one asked with zero
  // gold.
  std::int64_t poolTypeGold = -1;  // the gold of the last pool-type question
  std::function<void(int)> onRobotAsk;  // the robot manager's answer

  // Ignores who is asked about and keeps just the gold, so that a test can check which balance the
  // table passed.
  std::pair<std::int64_t, std::int64_t> GetUserPoolType(std::int64_t, std::int64_t, std::int64_t, std::int64_t,
                                                        std::int64_t gold, bool) override {
    ++poolTypeCalls;
    poolTypeGold = gold;
    return poolType;
  }
  std::int64_t GetUserWaterPool(std::int64_t) override { return poolValue; }
  std::int64_t GetInventoryType(std::int64_t, const std::string&) override { return inventoryType; }
  // The base fake runs first and the scripted answer follows. With onRobotAsk unset, an ask brings
  // nobody to the table.
  void GetOneRobotEnterTable(int tableId, std::int64_t a, std::int64_t b) override {
    FakeServices::GetOneRobotEnterTable(tableId, a, b);
    if (onRobotAsk) onRobotAsk(tableId);
  }
};

// Gives the same answer to each deck request and notes the controlled chair, so a test sees for
// whom the deck was asked. Until a test sets an answer, the request fails.
class ScriptedLibrary : public CardLibrary {
 public:
  std::pair<bool, std::vector<std::int64_t>> answer{false, {}};
  std::vector<std::int64_t> controlChairs;
  std::pair<bool, std::vector<std::int64_t>> GetControlCards(std::int64_t, std::int64_t controlChair, std::int64_t,
                                                             std::int64_t) override {
    controlChairs.push_back(controlChair);
    return answer;
  }
  std::pair<bool, std::vector<BalootCardLibrary>> GetUserControlCards(std::int64_t) override { return {false, {}}; }
};

// A test room that allows three robots, with a wait of 3 s before one enters. Tests pass another
// target score where the length of the match matters.
config::RoomInfo robotRoom(std::int64_t target = 152) {
  config::RoomInfo r = testRoom(target);
  r.RobotCount = 3;
  r.RobotEnterRoomTime = 3;
  return r;
}

class RobotTest : public ::testing::Test {
 protected:
  // Builds a fresh sink and fresh services on the current table. Because the services are
  // replaced, a test must script their answers after this call; the card library is a member that
  // stays, so its answer may be set before. After assigning a new FakeTable, call this again so
  // that the table points to a sink.
  void Make(const config::RoomInfo& room) {
    services = std::make_shared<ControlServices>();
    TableSinkEnv env;
    env.services = services;
    env.random = &rnd;
    env.cardLibrary = &library;
    // Time comes from the table's own clock, so waits of seconds pass as fast as the timers are
    // fired.
    env.now = [this] { return std::chrono::steady_clock::time_point(std::chrono::milliseconds(table.now)); };
    sink = std::make_unique<tablesink>(&table, room.RoomName, room, env);
    table.sink = sink.get();
  }
  // The robot manager: the asked-for robot takes the first empty chair (as
  // the frame does, after the asking call has returned).
  void RobotsArriveWhenAsked() {
    services->onRobotAsk = [this](int) {
      table.Post([this] {
        for (int c = 0; c < 4; ++c) {
          if (table.chairs[static_cast<std::size_t>(c)]) continue;
          ++robotsMade;
          // Ids count up from 501 and 5001, clear of the 100 and 1000 ranges used for the chairs a
          // test fills itself.
          table.SitDown(c, 500 + robotsMade, 5000 + robotsMade, kGold, true);
          arrivals.push_back(table.now);
          return;
        }
      });
    };
  }
  // Fires timers in order; a human in automatic play is played by the table.
  bool RunUntil(const std::function<bool()>& done, int maxSteps = 50000) {
    // The step limit ends a run whose timers keep setting each other. When no timer is left, done
    // gets a last check, as the final one may have fulfilled it.
    for (int i = 0; i < maxSteps; ++i) {
      if (done()) return true;
      if (table.FireNext() < 0) return done();
    }
    return false;
  }
  GameScene& scene() { return sink->gameScene; }

  // The sink gets pointers to the table, the random source and the library. They are declared
  // before it and so destroyed after it; keep that order.
  testsupport::FakeTable table;
  // A fixed seed keeps the decisions and delays the same from run to run.
  SeededRandom rnd{7};
  ScriptedLibrary library;
  std::shared_ptr<ControlServices> services;
  std::unique_ptr<tablesink> sink;
  int robotsMade = 0;
  std::vector<std::int64_t> arrivals;
};

// --- Filling chairs, a match with robots, robots leaving ------------------------------

TEST_F(RobotTest, RobotsFillTheChairsOfAHumanAtTheRoomsPaceAndPlayTheMatchThenLeave) {
  Make(robotRoom(-1));
  RobotsArriveWhenAsked();
  table.SitDown(0, 100, 1000, kGold);
  const std::int64_t readyAt = table.now;
  // Being ready, not sitting down, is the mark from which the first robot's wait is measured.
  table.SetUserReadyStatus(100, true);
  table.RunPosts();
  ASSERT_TRUE(RunUntil([&] { return table.startGames > 0; }));
  ASSERT_EQ(arrivals.size(), 3u);
  // Each robot comes 500 ms (the ready check) + 3 s less 500 ms after the
  // previous ready mark; a robot is marked ready 100 ms after it sits.
  EXPECT_EQ(arrivals[0] - readyAt, 3000);
  EXPECT_EQ(arrivals[1] - arrivals[0], 100 + 3000);
  EXPECT_EQ(arrivals[2] - arrivals[1], 100 + 3000);
  // One ask for each arrival: a chair is not asked for twice while its robot is on the way.
  EXPECT_EQ(services->robotAsks.size(), 3u);

  // The human lets his timers run: the table plays him; the robots decide.
  ASSERT_TRUE(RunUntil([&] { return table.endGames > 0; }));
  // Neither the automatic play for the human nor a robot's decision may have been turned down
  // during the whole match.
  EXPECT_FALSE(table.Logged("refused"));
  // All three robots leave after the match.
  ASSERT_TRUE(RunUntil([&] { return table.kicks.size() >= 3; }));
  for (int c = 1; c < 4; ++c) EXPECT_EQ(table.chairs[static_cast<std::size_t>(c)], nullptr);
  // The human keeps his chair when the robots go.
  ASSERT_NE(table.chairs[0], nullptr);
}

TEST_F(RobotTest, NoRobotIsAskedForWithoutAHumanAtAPrivateTableOrInARoomWithoutRobots) {
  struct Case {
    const char* name;
    std::int64_t robotCount;
    bool isPrivate;
    bool human;
  };
  // Each case breaks one condition for asking and meets the others, so a failure points to the
  // condition that was missed.
  for (const Case& k : {Case{"robots only", 3, false, false}, Case{"private", 3, true, true},
                        Case{"no robots in room", 0, false, true}}) {
    SCOPED_TRACE(k.name);
    table = testsupport::FakeTable{};
    table.isPrivate = k.isPrivate;
    auto room = robotRoom();
    room.RobotCount = k.robotCount;
    Make(room);
    // In the robots-only case the single player seated is himself a robot.
    table.SitDown(0, 100, 1000, kGold, !k.human);
    sink->checkIsNeedRobot();
    table.RunPosts();
    // Runs up to 20 pending timers, since an ask could also come from a later step and not from
    // the check itself.
    RunUntil([] { return false; }, 20);
    EXPECT_TRUE(services->robotAsks.empty());
  }
}

TEST_F(RobotTest, APendingRobotStepAsksForNothingOnceTheMatchRuns) {
  Make(robotRoom());
  table.SitDown(0, 100, 1000, kGold);
  sink->checkIsNeedRobot();
  // The phase changes after the robot step was scheduled, so the step has to look at the phase
  // again when it fires.
  scene().Phase = Phase_Play;
  RunUntil([] { return false; }, 10);
  EXPECT_TRUE(services->robotAsks.empty());
}

// --- Delays ------------------------------------------------------------------------------

TEST_F(RobotTest, RobotDelaysFollowTheRoomsSettingsAndShortenAsTheHandEmpties) {
  // One room setting and the range its delays must fall in. NotFirst values apply to a robot that
  // follows, First values to one that leads, and the dim values shorten the delay as cards are
  // played.
  struct Case {
    const char* name;
    std::int64_t phase;
    bool leads;
    std::int64_t handLeft;
    std::int64_t minNotFirst, maxNotFirst, dimNotFirst, minFirst, maxFirst, dimFirst;
    std::int64_t lo, hi;  // the delay is lo..hi-1
  };
  // Leading with four cards left, four are gone: 4 * 150 = 600 comes off, so 1200 to 1500 becomes
  // 600 to 900. From 900 the cut would give 300, so the minimum stops at 500 and the width of 300
  // is kept. With a cut of 0, two cards played still take off 100. Bidding uses 1000 to 3000
  // whatever the room sets.
  const Case cases[] = {
      {"bidding", Phase_FirstBuy, false, 5, 500, 600, 0, 0, 0, 0, 1000, 3000},
      {"doubling", Phase_Double, false, 5, 500, 600, 0, 0, 0, 0, 500, 600},
      {"doubling, min below 500", Phase_Double, false, 5, 400, 300, 0, 0, 0, 0, 800, 1000},
      {"play, follows, 500 too small", Phase_Play, false, 8, 500, 600, 0, 0, 0, 0, 800, 900},
      {"leads fifth trick", Phase_Play, true, 4, 0, 0, 0, 1200, 1500, 150, 600, 900},
      {"leads, cut would go below 500", Phase_Play, true, 4, 0, 0, 0, 900, 1200, 150, 500, 800},
      {"follows, no cut set", Phase_Play, false, 6, 1000, 1100, 0, 0, 0, 0, 900, 1000},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    auto room = robotRoom();
    room.MinRobotNotFirstOutMS = k.minNotFirst;
    room.MaxRobotNotFirstOutMS = k.maxNotFirst;
    room.DiminishingNotFirstOutMS = k.dimNotFirst;
    room.MinRobotFirstOutMS = k.minFirst;
    room.MaxRobotFirstOutMS = k.maxFirst;
    room.DiminishingFirstOutMS = k.dimFirst;
    Make(room);
    scene().Phase = k.phase;
    scene().WhoseTurn = 1;
    // The number of cards is what counts here, so the hand is filled with the same code.
    sink->player(1).HandCards.assign(static_cast<std::size_t>(k.handLeft), 0);
    // A card in front of chair 0 makes chair 1 a follower; without it he leads the trick.
    if (!k.leads) sink->player(0).CurrentCard = 3;
    std::int64_t seenLo = 1 << 30, seenHi = -1;
    // The delay is random, so 400 draws are taken and their lowest and highest are held against
    // the range.
    for (int i = 0; i < 400; ++i) {
      const std::int64_t d = sink->getRobotActionTime(1, k.phase == Phase_Play);
      seenLo = std::min(seenLo, d);
      seenHi = std::max(seenHi, d);
    }
    EXPECT_GE(seenLo, k.lo);
    EXPECT_LT(seenHi, k.hi);
  }
}

TEST_F(RobotTest, RobotsThatMayActTogetherActASecondApart) {
  Make(robotRoom());
  // Chair 2 is the human; the other three are robots.
  for (int c = 0; c < 4; ++c) table.Seat(c, 100 + c, 1000 + c, kGold, c != 2);
  scene().Phase = Phase_Double;
  // No single chair is on turn: all four may answer the doubling, so several robots could
  // otherwise act at the same moment.
  scene().WhoseTurn = -1;
  for (int c = 0; c < 4; ++c) sink->player(c).CanAction = {Action_Buy_Pass, Action_Buy_Double};
  sink->checkRobotAction();
  std::vector<std::int64_t> delays;
  // The robot timers have consecutive ids, one per chair.
  for (int c = 0; c < 4; ++c)
    if (table.Pending(TIMER_ROBOT_ACTION_0 + c)) delays.push_back(table.Delay(TIMER_ROBOT_ACTION_0 + c));
  ASSERT_EQ(delays.size(), 3u);  // the human gets none
  // Sorted because the test fixes the distance between the delays and not which chair comes first.
  std::sort(delays.begin(), delays.end());
  EXPECT_EQ(delays[1] - delays[0], 1000);
  EXPECT_EQ(delays[2] - delays[1], 1000);
}

// --- Decisions ----------------------------------------------------------------------------

// A bidding table with chair `robot` a robot to decide; chair 0 holds the
// deck's first five, and so on; the public card is card 20 of the deck.
class RobotBidTest : public RobotTest {
 protected:
  // Sets up a new sink in the middle of the bidding, so anything else a test needs, such as
  // CanAction or BuyChair, has to be set afterwards. Chair c gets deck cards 5c to 5c + 4: chair
  // 2, for example, cards 10 to 14.
  void Deal(const std::vector<std::int64_t>& deck, std::int64_t phase, std::int64_t robotChair) {
    Make(robotRoom());
    for (int c = 0; c < 4; ++c) table.Seat(c, 100 + c, 1000 + c, kGold, c == robotChair);
    std::copy(deck.begin(), deck.end(), sink->logic->cards.begin());
    for (int c = 0; c < 4; ++c) {
      auto& p = sink->player(c);
      p.IsValid = true;
      p.isRobot = c == robotChair;
      p.HandCards.assign(deck.begin() + 5 * c, deck.begin() + 5 * c + 5);
      // Sorted without a trump, as none has been chosen yet.
      sortBySortValue(p.HandCards, CardType_Invalid);
    }
    // Cards 0 to 20 are out, so the cards still to be dealt begin at 21.
    sink->logic->currentCardIndex = 21;
    scene().PublicCard = deck[20];
    scene().Phase = phase;
    scene().Banker = 3;
    scene().WhoseTurn = robotChair;
  }
  // Completes the given cards to a full deck of 32 by adding the others in rising order. The given
  // codes must be distinct and between 0 and 31; a repeated one would make the deck too long.
  static std::vector<std::int64_t> deckGiving(std::vector<std::int64_t> first) {
    std::vector<bool> used(32);
    for (auto c : first) used[static_cast<std::size_t>(c)] = true;
    for (std::int64_t c = 0; c < 32; ++c)
      if (!used[static_cast<std::size_t>(c)]) first.push_back(c);
    return first;
  }
};

TEST_F(RobotBidTest, AStrongSunHandBidsSunAndAWeakHandPasses) {
  // Aces and Tens of every suit for chair 0 (its five, then three left cards
  // at 21..23 and the public card it takes as the buyer's... here chair 0
  // receives two left cards and the public card).
  // Rank order in a suit: 7 8 9 10 J Q K A -> values 0..7; A = 7, 10 = 3.
  const std::vector<std::int64_t> strong = deckGiving({7, 15, 23, 31, 3, /*c1*/ 0, 1, 2, 8, 9, /*c2*/ 10, 16, 17, 18,
                                                       24, /*c3*/ 25, 26, 4, 5, 12, /*pub*/ 11, /*left c0*/ 19, 27});
  Deal(strong, Phase_FirstBuy, 0);
  sink->player(0).CanAction = {Action_Buy_Pass, Action_Buy_Hokum, Action_Buy_Sun};
  // He holds the four Aces (7, 15, 23, 31) and D10 (3). Buying brings the public card 11 and the
  // left cards 19 and 27, the other three Tens, so no opponent can beat him in Sun.
  EXPECT_EQ(sink->getAction(0), Action_Buy_Sun);

  // The reverse: the four Sevens (0, 8, 16, 24) and D8 (1) for chair 0, while chair 1 has all the
  // Aces.
  const std::vector<std::int64_t> weak = deckGiving({0, 8, 16, 24, 1, /*c1*/ 7, 15, 23, 31, 3, /*c2*/ 11, 19, 27, 6,
                                                     14, /*c3*/ 22, 30, 5, 13, 21, /*pub*/ 9, 17, 25});
  Deal(weak, Phase_FirstBuy, 0);
  sink->player(0).CanAction = {Action_Buy_Pass, Action_Buy_Hokum, Action_Buy_Sun};
  EXPECT_EQ(sink->getAction(0), Action_Buy_Pass);
}

TEST_F(RobotBidTest, CoffeeIsWeighedAtTheMatchsWholeScoreNotDividedByFive) {
  // Coffee decides the match: a won play-out scores 152, 76 in Sun, which
  // passes the Double phase's 30 undivided.
  const std::vector<std::int64_t> strong = deckGiving({7, 15, 23, 31, 3, /*c1*/ 0, 1, 2, 8, 9, /*c2*/ 10, 16, 17, 18,
                                                       24, /*c3*/ 25, 26, 4, 5, 12, /*pub*/ 11, /*left c0*/ 19, 27});
  const std::vector<std::int64_t> weak = deckGiving({0, 8, 16, 24, 1, /*c1*/ 7, 15, 23, 31, 3, /*c2*/ 11, 19, 27, 6,
                                                     14, /*c3*/ 22, 30, 5, 13, 21, /*pub*/ 9, 17, 25});
  struct Case {
    const char* what;
    const std::vector<std::int64_t>* deck;
    std::int64_t answer;
  };
  // Divided by five, the 76 of a won Sun deal would shrink to about 15 and miss the limit of 30,
  // and even the strong hand would pass.
  for (const Case& k : {Case{"strong hand", &strong, Action_Buy_Coffee}, Case{"weak hand", &weak, Action_Buy_Pass}}) {
    SCOPED_TRACE(k.what);
    Deal(*k.deck, Phase_Double, 0);
    // Set after Deal, which starts each case with a new sink.
    scene().FinalClub = Suit_Sun;
    scene().TrumpType = CardType_Invalid;
    sink->player(0).CanAction = {Action_Buy_Pass, Action_Buy_Coffee};
    EXPECT_EQ(sink->getAction(0), k.answer);
  }
}

TEST_F(RobotBidTest, TheBuyersPartnerAnswersWithTheInitialAction) {
  const std::vector<std::int64_t> strong = deckGiving({7, 15, 23, 31, 3, 0, 1, 2, 8, 9, 10, 16, 17, 18, 24, 25, 26, 4,
                                                       5, 12, 11, 19, 27});
  Deal(strong, Phase_SecondBuy, 0);
  // Chair 2 is the partner of chair 0. The hand is the strong one that bids Sun when it decides
  // for itself, so a Pass here shows that it was not weighed.
  scene().BuyChair = 2;
  sink->player(0).CanAction = {Action_Buy_Pass, Action_Buy_Sun};
  EXPECT_EQ(sink->getAction(0), Action_Buy_Pass);
  sink->player(0).CanAction = {Action_Buy_Sun, Action_Buy_Ashkal};  // no Pass offered: the first option
  EXPECT_EQ(sink->getAction(0), Action_Buy_Sun);
}

TEST_F(RobotBidTest, CloseOpenAndChooseTrumpAlwaysAnswerAnOffer) {
  const std::vector<std::int64_t> deck = deckGiving({7, 15, 23, 31, 3, 0, 1, 2, 8, 9, 10, 16, 17, 18, 24, 25, 26, 4,
                                                     5, 12, 11, 19, 27});
  Deal(deck, Phase_CloseOpen, 0);
  // The simulation may favour either answer, so the test asks just that one of the two comes back.
  scene().TrumpType = 1;
  const auto a = sink->getAction(0);
  EXPECT_TRUE(a == Action_Buy_Close || a == Action_Buy_Open);
  Deal(deck, Phase_ChooseTrump, 0);
  // Gives the fallback action together with the suits to weigh.
  auto [init, suits] = sink->getInitActionAndOperationList(0);
  (void)init;
  // The suit is the code divided by eight: 11 / 8 = 1, and that suit is left out of the four.
  EXPECT_EQ(suits, (std::vector<std::int64_t>{0, 2, 3}));  // public card 11 is a club (suit 1)
  EXPECT_EQ(sink->logic->currentCardIndex, 21);  // reading ahead moves nothing
}

TEST_F(RobotBidTest, TheNewUserRoomsRobotsPassUntilTwoAllPassRoundsThenBidSun) {
  const std::vector<std::int64_t> deck = deckGiving({7, 15, 23, 31, 3, 0, 1, 2, 8, 9, 10, 16, 17, 18, 24, 25, 26, 4,
                                                     5, 12, 11, 19, 27});
  // Chair 1 holds 0, 1, 2, 8 and 9, nothing above a Nine, so the Sun bid at two passes comes from
  // the count and not from the hand.
  for (std::int64_t passes : {0, 1, 2}) {
    SCOPED_TRACE(passes);
    Deal(deck, Phase_FirstBuy, 1);
    // Room 0 turns on the new-user behaviour. This and the pass count are set after Deal, which
    // replaces the sink.
    sink->roomInfo->RoomID = 0;
    sink->allPassCount = passes;
    scene().WhoseTurn = 1;
    sink->player(1).CanAction = {Action_Buy_Pass, Action_Buy_Hokum, Action_Buy_Sun};
    table.ClearRecords();
    // Emptied so that the first entry is the answer of this very step; further actions may follow
    // it.
    scene().userActions.clear();
    // Calls the robot step directly, without waiting for its delay.
    sink->onTimerRobotAction(1);
    ASSERT_FALSE(scene().userActions.empty());
    EXPECT_EQ(scene().userActions.front().ChairId, 1);
    EXPECT_EQ(scene().userActions.front().Data, passes < 2 ? Action_Buy_Pass : Action_Buy_Sun);
  }
}

// --- Chat ----------------------------------------------------------------------------------

TEST_F(RobotTest, OneRobotChatPerDealInAnOrdinaryRoomAndOnlyFromAConnectedRobot) {
  Make(robotRoom());
  table.Seat(0, 100, 1000, kGold);
  table.Seat(1, 101, 1001, kGold, true);
  table.Seat(3, 103, 1003, kGold, true);
  scene().Phase = Phase_Play;
  sink->sendRobotChatAction(RobotChatAction_Reply, 1000, -1, 0);  // a human: no chat, the deal's chat is used
  // Comes from a real robot and still yields nothing, because the human's request above has used
  // up the deal's chat.
  sink->sendRobotChatAction(RobotChatAction_EnterRoom, 1001, -1, 0);
  RunUntil([] { return false; }, 10);
  EXPECT_TRUE(table.SentNamed("CMD_TABLECHAT").empty());

  // Opens the deal's chat again for the second half of the test.
  scene().isSendChat = false;
  // The deal's chat is taken when it is scheduled, not when it is sent: this one waits 1500 ms,
  // and the next request is refused although it would have gone out sooner.
  sink->sendRobotChatAction(RobotChatAction_EnterRoom, 1001, -1, 1500);
  sink->sendRobotChatAction(RobotChatAction_Reply, 1003, -1, 0);  // refused: one per deal
  RunUntil([] { return false; }, 10);
  auto chats = table.SentNamed("CMD_TABLECHAT");
  ASSERT_EQ(chats.size(), 1u);
  // The last field is the sender's user id.
  EXPECT_EQ(chats[0].data, "1/0/1001");
  EXPECT_EQ(scene().robotSendChatCount, 1);
  ASSERT_EQ(scene().robotChatList.size(), 1u);
  EXPECT_EQ(scene().robotChatList[0].chatType, RobotChatAction_EnterRoom);
}

TEST_F(RobotTest, AOneDealMatchCountsChatsByTricksAndAChatOutsidePlayIsCountedNotSent) {
  Make(robotRoom(1));  // target 1: one deal
  // A target of 1 is stored as -1, and the chat limit then rises with the tricks up to a maximum
  // of six.
  ASSERT_EQ(scene().ScoreToWin, -1);
  EXPECT_EQ(scene().robotSendChatMaxCount, 6);
  table.Seat(1, 101, 1001, kGold, true);
  scene().Phase = Phase_Play;
  scene().RoundIndex = 1;
  // The count rises when a chat's timer fires, so all five get past a limit of 2 before the first
  // is counted.
  for (int i = 0; i < 5; ++i) sink->sendRobotChatAction(RobotChatAction_FriendWinOverFive, 1001, -1, 0);
  RunUntil([] { return false; }, 20);
  EXPECT_EQ(table.SentNamed("CMD_TABLECHAT").size(), 5u);  // all scheduled before any was counted
  EXPECT_EQ(scene().robotSendChatCount, 5);
  sink->sendRobotChatAction(RobotChatAction_FriendWinOverFive, 1001, -1, 0);
  RunUntil([] { return false; }, 20);
  EXPECT_EQ(scene().robotSendChatCount, 5);  // (1 / 4 + 1) * 2 = 2 reached
  // Trick eight gives (8 / 4 + 1) * 2 = 6, so with five counted there is room for one more.
  scene().RoundIndex = 8;                    // limit 6 = the maximum
  scene().Phase = Phase_Double;
  sink->sendRobotChatAction(RobotChatAction_FriendWinOverFive, 1001, -1, 0);
  RunUntil([] { return false; }, 20);
  // Outside the play the sixth chat uses up the allowance, yet the number sent stays at five.
  EXPECT_EQ(scene().robotSendChatCount, 6);
  EXPECT_EQ(table.SentNamed("CMD_TABLECHAT").size(), 5u);
  sink->sendRobotChatAction(RobotChatAction_FriendWinOverFive, 1001, -1, 0);
  RunUntil([] { return false; }, 20);
  EXPECT_EQ(scene().robotSendChatCount, 6);
}

TEST_F(RobotTest, ADealStartingEightyPointsApartBringsChatFromARobotOfTheTrailingTeam) {
  // Eighty is the smallest gap that brings a chat: 79 must stay silent, and the sign shows which
  // team trails.
  for (std::int64_t diff : {80, -80, 79}) {
    SCOPED_TRACE(diff);
    table = testsupport::FakeTable{};
    auto room = robotRoom(300);  // nobody reaches the target
    // The test seats the robots itself, so the room must not ask for more.
    room.RobotCount = 0;
    Make(room);
    for (int c = 0; c < 4; ++c) table.SitDown(c, 100 + c, 1000 + c, kGold, c != 0);
    for (int c = 0; c < 4; ++c) table.SetUserReadyStatus(100 + c, true);
    table.RunPosts();
    ASSERT_TRUE(RunUntil([&] { return scene().Phase == Phase_FirstBuy; }, 200));
    // Chairs 0 and 2 stand at 100, and 1 and 3 at 100 - diff: 20 for a diff of 80, 180 for -80, 21
    // for 79.
    for (int c = 0; c < 4; ++c) sink->player(c).TotalScore = c % 2 == 0 ? 100 : 100 - diff;
    scene().Phase = Phase_GameEnd;
    // Removes the timers of the deal so far, so that what fires below was set by the start of the
    // next one.
    table.timers.clear();
    sink->dealGameTimeOut();
    scene().Phase = Phase_Play;  // so that the chat is relayed, not only counted
    table.FireDelayed();
    auto chats = table.SentNamed("CMD_TABLECHAT");
    if (diff == 79) {
      EXPECT_TRUE(chats.empty());
      continue;
    }
    ASSERT_EQ(chats.size(), 1u);
    // When 1 and 3 trail, either robot may speak. When 0 and 2 trail, chair 0 is the human, so
    // 1002 is the one robot left to do it.
    const std::set<std::string> trailing =
        diff > 0 ? std::set<std::string>{"1/5/1001", "2/8/1001", "1/5/1003", "2/8/1003"}
                 : std::set<std::string>{"1/5/1002", "2/8/1002"};
    EXPECT_EQ(trailing.count(chats[0].data), 1u) << chats[0].data;
  }
}

TEST(RobotChatText, EachActionSaysOneOfItsTextsWithTheSender) {
  SeededRandom rnd(3);
  // The third field is the sender 9. Texts that begin with 3 also carry the fourth field, the 4
  // passed as the other argument.
  const std::map<std::int64_t, std::set<std::string>> allowed = {
      {0, {"1/7/9"}},
      {1, {"1/5/9", "2/7/9"}},
      {2, {"1/5/9", "2/8/9"}},
      {3, {"3/1/9/4", "3/6/9/4", "3/7/9/4", "1/9/9", "2/0/9", "2/3/9", "2/15/9"}},
      {4, {"1/8/9", "2/16/9", "2/17/9"}},
      {5, {"1/9/9", "2/0/9", "2/16/9", "2/12/9", "2/6/9"}},
      {6, {"1/5/9", "2/1/9", "2/5/9", "2/8/9"}},
      {7, {"1/5/9", "2/8/9", "2/14/9", "2/2/9"}},
      {8, {"1/0/9"}},
      {9, {"1/1/9"}},
      {10, {"1/2/9"}},
      {11, {""}},
  };
  for (const auto& [action, texts] : allowed) {
    // Comparing whole sets checks both ways: no text outside the list, and each listed text drawn
    // at least once. The fixed seed keeps the 300 draws repeatable.
    std::set<std::string> seen;
    for (int i = 0; i < 300; ++i) seen.insert(robotChatText(action, 9, 4, rnd));
    EXPECT_EQ(seen, texts) << "action " << action;
  }
}

// --- Card control ---------------------------------------------------------------------------

class CardControlTest : public RobotTest {
 protected:
  // One human on chair 0 and three robots, in a card-control room; the
  // match is started up to its first deal.
  void StartMatch(std::int64_t baseScore = 100, bool doubling = true) {
    auto room = robotRoom();
    // The three robots are seated below, so none is to be asked for.
    room.RobotCount = 0;
    room.IsOpenCardLibrary = true;
    room.IsDoublingMode = doubling;
    room.BaseScore = baseScore;
    Make(room);
    for (int c = 0; c < 4; ++c) table.SitDown(c, 100 + c, 1000 + c, kGold, c != 0);
    for (int c = 0; c < 4; ++c) table.SetUserReadyStatus(100 + c, true);
    table.RunPosts();
    // Stops in the start phase, so a test can script the pool and call checkNeedControlPlayer and
    // gameStart itself.
    ASSERT_TRUE(RunUntil([&] { return scene().Phase == Phase_Start; }, 200));
  }
};

TEST_F(CardControlTest, TheScriptedDeckIsDealtForTheControlledChair) {
  std::vector<std::int64_t> deck(32);
  // A full deck in falling order, 31 down to 0, which a shuffle would hardly repeat by chance.
  for (int i = 0; i < 32; ++i) deck[static_cast<std::size_t>(i)] = 31 - i;
  library.answer = {true, deck};
  StartMatch();
  // Scripted after StartMatch, which makes new services.
  services->poolType = {2, 0};
  services->poolValue = -5000;
  EXPECT_EQ(sink->checkNeedControlPlayer(), 2);
  const auto& p = sink->player(0);
  EXPECT_TRUE(p.isControl);
  // The pool is negative, yet the budget comes out positive.
  EXPECT_EQ(p.controlDoubling, 25);
  EXPECT_TRUE(p.averageDoubling >= 2 && p.averageDoubling <= 4) << p.averageDoubling;
  // Drops the requests made while the match was starting, so that what remains comes from
  // gameStart.
  library.controlChairs.clear();
  for (auto& q : scene().Players) q.bakHandCards.clear();
  sink->gameStart();
  ASSERT_EQ(library.controlChairs, (std::vector<std::int64_t>{0}));  // type 2: the deck is his own
  Cards first(deck.begin(), deck.begin() + 5);
  // Hands are kept sorted, so the expected five cards are sorted the same way before the
  // comparison.
  sortBySortValue(first, CardType_Invalid);
  EXPECT_EQ(sink->player(0).HandCards, first);
  EXPECT_EQ(scene().PublicCard, deck[20]);
}

TEST_F(CardControlTest, ABadDeckOrAFailedCallFallsBackToThePlainShuffleAndTheDealGoesOn) {
  std::vector<std::int64_t> dup(32);
  for (int i = 0; i < 32; ++i) dup[static_cast<std::size_t>(i)] = i;
  // Card 6 now appears twice and card 5 is missing, with the length still 32.
  dup[5] = 6;
  std::vector<std::int64_t> outOfRange = dup;
  // Starts from the duplicate deck and repairs it: 40 replaces the first 6, and 5 replaces the
  // second. What is left wrong is the code 40, with no card repeated.
  outOfRange[5] = 40;
  outOfRange[6] = 5;
  std::vector<std::int64_t> shortDeck(dup.begin(), dup.begin() + 31);
  struct Case {
    const char* name;
    std::pair<bool, std::vector<std::int64_t>> answer;
    bool logged;
  };
  for (const Case& k : {Case{"duplicate", {true, dup}, true}, Case{"card 40", {true, outOfRange}, true},
                        Case{"31 cards", {true, shortDeck}, true}, Case{"call failed", {false, {}}, false}}) {
    SCOPED_TRACE(k.name);
    testsupport::LogCapture logs;
    table = testsupport::FakeTable{};
    library.answer = k.answer;
    StartMatch();
    services->poolType = {2, 0};
    services->poolValue = -5000;
    sink->checkNeedControlPlayer();
    // Emptied so that the cards collected below come from this gameStart.
    for (auto& q : scene().Players) q.HandCards.clear();
    sink->gameStart();
    std::set<std::int64_t> dealt;
    for (int c = 0; c < 4; ++c)
      for (auto card : sink->player(c).HandCards) dealt.insert(card);
    dealt.insert(scene().PublicCard);
    // Four hands of five and the public card are 21; a card dealt twice would make the set
    // smaller.
    EXPECT_EQ(dealt.size(), 21u);
    EXPECT_TRUE(*dealt.rbegin() < 32);
    // A failed call returns no deck to reject, so it falls back without this line.
    EXPECT_EQ(logs.Has("cardlogic.shuffle control cards are not a deck"), k.logged);
    // The deal goes on to the bidding.
    EXPECT_TRUE(RunUntil([&] { return scene().Phase == Phase_FirstBuy; }, 50));
  }
}

TEST_F(CardControlTest, WaterPoolAnswersOutOfRangeMarkNoControlOrAreBounded) {
  struct Case {
    const char* name;
    std::int64_t base;
    std::int64_t type;
    std::int64_t pool;
    bool control;
    std::int64_t doubling;
    bool asked;
  };
  // This value has no positive counterpart in 64 bits, so turning its sign would overflow; the
  // budget must still end at the cap.
  const std::int64_t minPool = std::numeric_limits<std::int64_t>::min();
  // The budget stops at 256 however large the pool. Types of zero or below mean no control, and
  // with a base stake of 0 the platform is not even asked. The doubling of -1 in those rows is not
  // compared.
  for (const Case& k : {Case{"pool capped", 100, 1, 100000, true, 256, true},
                        Case{"most negative pool", 100, 1, minPool, true, 256, true},
                        Case{"negative type", 100, -3, 5000, false, -1, true},
                        Case{"no type", 100, 0, 5000, false, -1, true},
                        Case{"base stake 0", 0, 2, 5000, false, -1, false}}) {
    SCOPED_TRACE(k.name);
    table = testsupport::FakeTable{};
    StartMatch(k.base);
    services->poolType = {k.type, 0};
    services->poolValue = k.pool;
    // Starting the match may already have asked, so the count and the players' control marks are
    // reset before the call under test.
    services->poolTypeCalls = 0;
    for (auto& q : scene().Players) {
      q.isControl = false;
      q.controlDoubling = -1;
    }
    const auto r = sink->checkNeedControlPlayer();
    EXPECT_EQ(sink->player(0).isControl, k.control);
    EXPECT_EQ(r, k.control ? k.type : 0);
    if (k.control) {
      EXPECT_EQ(sink->player(0).controlDoubling, k.doubling);
    }
    EXPECT_EQ(services->poolTypeCalls > 0, k.asked);
    // Type 0 is an ordinary answer and needs no log line; a negative type or a zero stake must
    // leave one.
    if (!k.control && k.type != 0) {
      EXPECT_TRUE(table.Logged("tablesink.checkNeedControlPlayer"));
    }
  }
}

TEST_F(CardControlTest, ThePoolTypeIsAskedWithTheUsersGoldInAChipRoomToo) {
  for (bool chips : {false, true}) {
    SCOPED_TRACE(chips ? "chip room" : "gold room");
    table = testsupport::FakeTable{};
    table.chipRoom = chips;
    // The chips differ from the gold by 777, so a question asked with the wrong balance shows up
    // in the recorded value.
    for (int c = 0; c < 4; ++c) table.Seat(c, 100 + c, 1000 + c, kGold, c != 0)->SetChip(kGold + 777);
    auto room = robotRoom();
    room.IsOpenCardLibrary = true;
    Make(room);
    // The seats are filled before the sink exists, so the players' robot marks are set by hand.
    for (int c = 0; c < 4; ++c) sink->player(c).isRobot = c != 0;
    services->poolType = {2, 0};
    EXPECT_EQ(sink->checkNeedControlPlayer(), 2);
    EXPECT_EQ(services->poolTypeGold, kGold);
  }
}

TEST_F(CardControlTest, TwoHumansMeanNoControl) {
  auto room = robotRoom();
  room.IsOpenCardLibrary = true;
  Make(room);
  // A type that would bring control for a lone human, so the zero below is due to the second
  // human.
  services->poolType = {2, 0};
  for (int c = 0; c < 4; ++c) table.Seat(c, 100 + c, 1000 + c, kGold, c >= 2);
  for (int c = 0; c < 4; ++c) sink->player(c).isRobot = c >= 2;
  EXPECT_EQ(sink->checkNeedControlPlayer(), 0);
  // The number of humans is checked before the platform is asked.
  EXPECT_EQ(services->poolTypeCalls, 0);
}

TEST_F(CardControlTest, DoublingBudgetCountsTheRightSidesDoublings) {
  StartMatch();
  auto& p = sink->player(0);
  p.isControl = true;
  p.controlType = 1;
  p.controlDoubling = 20;
  p.averageDoubling = 5;
  // Chair 1 plays against chair 0, and it is his doublings that use up the budget.
  auto& opp = sink->player(1);
  opp.Doublings.clear();
  for (std::int64_t t : {2, 4, 8}) {
    DoublingDetail d;
    d.DoublingTotalTimes = t;
    opp.Doublings.push_back(d);
  }
  // The doublings come to 2 + 4 + 8 = 14, which leaves 6 of the 20, enough for the average of 5.
  EXPECT_EQ(sink->getDoubling(0), 5);
  opp.Doublings.back().DoublingTotalTimes = 10;
  // Now 2 + 4 + 10 = 16 leaves 4, less than the average, and the answer drops to 0.
  EXPECT_EQ(sink->getDoubling(0), 0);
  // There is no chair 7; -1 keeps that apart from the 0 of a spent budget.
  EXPECT_EQ(sink->getDoubling(7), -1);
}

}  // namespace
}  // namespace baloot::gamelogic::testing
