// Statistics workbooks: appending across writers, failures that leave the
// old file alone, the job queue's order, and the rows and conditions built
// from a deal.
#include <gmock/gmock.h>

#include <mutex>
#include <numeric>
#include <thread>

#include "logcapture.h"
#include "statistics_fixture.h"
#include "support.h"

namespace baloot::gamelogic::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// --- Writing and appending -----------------------------------------------------------

class WorkbookWriterTest : public ::testing::Test {
 protected:
  // The kind folders have to exist before an append; the missing-folder case further down shows
  // that a writer reports failure instead of creating one.
  void SetUp() override { makeWorkbookFolders(root); }
  testsupport::TempDir dir;
  // Built from dir, so it must stay declared after it: members are initialised in declaration
  // order.
  std::string root = dir / "baloot_excel";
};

TEST_F(WorkbookWriterTest, ANewWriterOverTheSameFolderAppendsBelowTheRowsOfTheLastRun) {
  {
    // The inner scope destroys this writer before the next one is made, so the two can share
    // nothing but the file on disk.
    const WorkbookWriter first(root);
    ASSERT_TRUE(first.append(WorkbookKind::robotaction, "m1", {{"1", "40", "1", "40", "20"}}));
    ASSERT_TRUE(first.append(WorkbookKind::robotaction, "m1", {{"0", "40", "0", "40", "21"}}));
  }
  const WorkbookWriter restarted(root);  // as after a restart: no memory of the file
  ASSERT_TRUE(restarted.append(WorkbookKind::robotaction, "m1", {{"3", "40", "11", "40", "10"}}));
  // Another match id gets a file of its own, so this row must not show up among the three expected
  // in m1.
  ASSERT_TRUE(restarted.append(WorkbookKind::robotaction, "m2", {{"2", "40", "40", "40", "40"}}));

  const std::string path = root + "/robotaction/balootm1.xlsx";
  EXPECT_EQ(restarted.pathOf(WorkbookKind::robotaction, "m1"), path);
  // Read directly instead of through rowsOf, which turns a missing or unreadable workbook into an
  // empty list; here that has to be told apart.
  auto rows = readFirstSheetRows(path);
  ASSERT_TRUE(rows.has_value());
  EXPECT_THAT(*rows, ElementsAre(ElementsAre("1", "40", "1", "40", "20"), ElementsAre("0", "40", "0", "40", "21"),
                                 ElementsAre("3", "40", "11", "40", "10")));
  EXPECT_TRUE(allCentred(path));
  EXPECT_EQ(rowsOf(root, WorkbookKind::robotaction, "m2").size(), 1u);
  // The rewrite went through a temporary file that is gone.
  EXPECT_THAT(filesIn(root + "/robotaction"), ::testing::UnorderedElementsAre("balootm1.xlsx", "balootm2.xlsx"));
}

TEST_F(WorkbookWriterTest, TheDescriptionHeaderIsWrittenOnceAndEveryRowKeepsItsYellowCell) {
  // Column A holds the deal text, B to E the four chairs, F their scores. The highest score
  // decides the yellow cell: 80 belongs to chair 0, so B2 is filled.
  const WorkbookRow a{"a", "b0", "b1", "b2", "b3", "[80, 10, 30, 10]", "[26 : 0]", "2"};
  // Chairs 2 and 3 both have 9; the lower one wins, which makes D3 yellow and leaves E3 plain.
  const WorkbookRow b{"a", "b0", "b1", "b2", "b3", "[1, 2, 9, 9]", "[0 : 16]", "1"};  // tie: lower chair
  // Each append uses a fresh temporary writer, so whether the header is still needed can only be
  // learnt from the file.
  ASSERT_TRUE(WorkbookWriter(root).append(WorkbookKind::cardlibrarydesc, "m", {a}));
  ASSERT_TRUE(WorkbookWriter(root).append(WorkbookKind::cardlibrarydesc, "m", {b}));

  const auto rows = rowsOf(root, WorkbookKind::cardlibrarydesc, "m");
  // One header and two data rows; a header repeated by the second writer would make it four.
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0][0], "[公共牌], [买牌玩家], [模式], [加倍倍数], [主牌花色], [BO1], [开关], [首出玩家], [买牌阶段]");
  EXPECT_EQ(rows[0][1], "0号椅子玩家[全部手牌][剩余三张牌]");
  EXPECT_EQ(rows[0][7], "加倍倍数");
  EXPECT_EQ(rows[1], a);
  EXPECT_EQ(rows[2], b);

  const std::string path = WorkbookWriter(root).pathOf(WorkbookKind::cardlibrarydesc, "m");
  // Row 2 was written by the earlier writer and rewritten by the later one.
  const std::vector<std::pair<std::string, bool>> cells = {{"B1", false}, {"F1", false}, {"B2", true},
                                                           {"C2", false}, {"D2", false}, {"F2", false},
                                                           {"B3", false}, {"D3", true},  {"E3", false}};
  for (const auto& [cell, yellow] : cells) EXPECT_EQ(isYellow(path, cell), yellow) << cell;
  EXPECT_TRUE(allCentred(path));
}

TEST_F(WorkbookWriterTest, AnEmptyTextReadsBackAsAnEmptyCellInItsPlace) {
  // The first row ends in an empty text. It must come back with two cells, not one, or a reader
  // indexing by column would run past the end.
  ASSERT_TRUE(WorkbookWriter(root).append(WorkbookKind::scorehistory, "m", {{"0", ""}, {"2", "[16: 10], [0: 26]"}}));
  EXPECT_THAT(rowsOf(root, WorkbookKind::scorehistory, "m"),
              ElementsAre(ElementsAre("0", ""), ElementsAre("2", "[16: 10], [0: 26]")));
}

// What cannot be written is logged and leaves every file as it was.
TEST_F(WorkbookWriterTest, AFailedAppendIsLoggedAndChangesNothing) {
  const WorkbookWriter writer(root);
  // Gives the too-long-cell case an existing workbook that its failure must preserve.
  ASSERT_TRUE(writer.append(WorkbookKind::robotchat, "kept", {{"152", "1", "0", "[]"}}));
  const std::string kept = writer.pathOf(WorkbookKind::robotchat, "kept");
  // Bytes are compared instead of rows, because a rewrite with equal rows could still have
  // replaced the file.
  const std::string keptBytes = fileBytes(kept);
  const std::string corrupt = writer.pathOf(WorkbookKind::robotaction, "bad");
  // The temporary stream closes at the end of the statement, so the text is on disk before an
  // append tries to read it.
  std::ofstream(corrupt) << "not a workbook";
  std::filesystem::remove_all(root + "/scorehistory");
  const std::string plainFile = dir / "not_a_folder";
  std::ofstream(plainFile) << "x";

  // Each case carries its own writer because one of them needs a different root.
  struct Case {
    const char* name;
    WorkbookWriter writer;
    WorkbookKind kind;
    std::string id;
    WorkbookRow row;
  };
  // The last case exceeds the 32767 characters an xlsx cell can hold, so the row is refused
  // although its folder and old workbook are fine.
  const Case cases[] = {
      {"missing kind folder", writer, WorkbookKind::scorehistory, "m", {"1", ""}},
      {"root is a file", WorkbookWriter(plainFile), WorkbookKind::robotaction, "m", {"1"}},
      {"unreadable workbook", writer, WorkbookKind::robotaction, "bad", {"1"}},
      {"cell too long for the sheet", writer, WorkbookKind::robotchat, "kept", {std::string(40000, 'x')}},
  };
  for (const Case& c : cases) {
    // A new capture for each case keeps an earlier case's message from satisfying this one.
    testsupport::LogCapture log;
    EXPECT_FALSE(c.writer.append(c.kind, c.id, {c.row})) << c.name;
    EXPECT_TRUE(log.Has("statistics workbook " + c.writer.pathOf(c.kind, c.id) + " not written")) << c.name;
  }
  EXPECT_EQ(fileBytes(corrupt), "not a workbook");
  EXPECT_EQ(fileBytes(kept), keptBytes);
  EXPECT_FALSE(std::filesystem::exists(root + "/scorehistory"));
  // An exact listing also proves that a failed append leaves no temporary file behind.
  EXPECT_THAT(filesIn(root + "/robotchat"), ElementsAre("balootkept.xlsx"));
  EXPECT_THAT(filesIn(root + "/robotaction"), ElementsAre("balootbad.xlsx"));
}

// --- The job queue -----------------------------------------------------------------

TEST_F(WorkbookWriterTest, JobsRunOneAtATimeInTheOrderTheyCameAndAWorkbookFailureDoesNotStopTheNext) {
  std::vector<std::function<void()>> tasks;
  // Stores the runner instead of starting it, so the test decides when the queue is drained and
  // can look at the state before that.
  const auto defer = [&tasks](std::function<void()> work) { tasks.push_back(std::move(work)); };
  // With this folder gone, the first workbook of each job fails, while the cardlibrary one after
  // it must still be written.
  std::filesystem::remove_all(root + "/robotaction");
  for (int i = 1; i <= 3; ++i) {
    submitWorkbooks(root, "q",
                    {{WorkbookKind::robotaction, {{"lost"}}}, {WorkbookKind::cardlibrary, {{std::to_string(i)}}}},
                    defer);
  }
  submitWorkbooks(root, "q", {}, defer);  // nothing to do: no job
  ASSERT_EQ(tasks.size(), 1u);            // one runner drains the queue
  // Submitting only queues the work; no file appears until the runner is called.
  EXPECT_TRUE(filesIn(root + "/cardlibrary").empty());
  tasks.front()();
  EXPECT_THAT(rowsOf(root, WorkbookKind::cardlibrary, "q"),
              ElementsAre(ElementsAre("1"), ElementsAre("2"), ElementsAre("3")));
  // Drained: the next job asks for a runner again.
  submitWorkbooks(root, "q", {{WorkbookKind::cardlibrary, {{"4"}}}}, defer);
  ASSERT_EQ(tasks.size(), 2u);
  // The last task is the new runner; the first has already drained its three jobs. Row 4 joins the
  // earlier rows, giving four.
  tasks.back()();
  EXPECT_EQ(rowsOf(root, WorkbookKind::cardlibrary, "q").size(), 4u);
}

// Tables on several workers submit at once; every runner is a thread of
// its own. Each match's rows still land complete and in its own order.
TEST_F(WorkbookWriterTest, TablesSubmittingAtOnceKeepEachMatchsOrder) {
  // Guards runners, since spawn is called from several table threads at once.
  std::mutex mu;
  std::vector<std::thread> runners;
  const auto spawn = [&](std::function<void()> work) {
    std::lock_guard<std::mutex> lock(mu);
    runners.emplace_back(std::move(work));
  };
  constexpr int kTables = 4, kDeals = 5;
  std::vector<std::thread> tables;
  for (int t = 0; t < kTables; ++t) {
    // The table number is captured by value because the loop variable changes while the threads
    // run; the shared objects are captured by reference and outlive the joins.
    tables.emplace_back([&, t] {
      for (int d = 0; d < kDeals; ++d) {
        submitWorkbooks(root, "t" + std::to_string(t), {{WorkbookKind::robotaction, {{std::to_string(d)}}}}, spawn);
      }
    });
  }
  // Tables are joined first so that runners can no longer grow; the loop after it walks the vector
  // without the lock.
  for (auto& t : tables) t.join();
  // Every runner was started inside a submit that has returned.
  for (auto& r : runners) r.join();
  for (int t = 0; t < kTables; ++t) {
    const auto rows = rowsOf(root, WorkbookKind::robotaction, "t" + std::to_string(t));
    // Stops the test on a wrong count, which also keeps the indexing below within range.
    ASSERT_EQ(rows.size(), static_cast<std::size_t>(kDeals)) << t;
    for (int d = 0; d < kDeals; ++d) EXPECT_EQ(rows[static_cast<std::size_t>(d)], WorkbookRow{std::to_string(d)});
  }
}

// --- Rows and conditions ---------------------------------------------------------------

// A Sun deal bought by chair 0 that qualifies for the card library.
GameScene qualifyingDeal() {
  // The base deal that the cases below alter one condition at a time. Cards are numbered suit
  // times 8 plus rank, with ranks running 7, 8, 9, 10, J, Q, K, A: 20 is 2 * 8 + 4, the heart
  // Jack.
  GameScene s;
  s.BuyChair = 0;
  s.FinalClub = Suit_Sun;
  s.FirstActionChair = 1;
  s.PublicCard = 31;  // the spade Ace
  s.BaseTimes = 1;
  s.TrumpType = 4;
  s.buyPhase = Phase_SecondBuy;
  s.currentRoundDoubling = 2;
  const std::int64_t finalScore[] = {20, 6, 20, 6};
  const std::int64_t won[] = {80, 10, 30, 10};  // ours 110, theirs 20; the buyer 72 %
  for (int c = 0; c < 4; ++c) {
    s.Players[c].FinalCalcScore = finalScore[c];
    s.Players[c].winCardScore = won[c];
  }
  s.Players[0].bakHandCards = {7, 3, 6, 15, 20, 0, 1, 2};  // diamond A 10 K, club A, heart J
  s.Players[0].TotalChangeScore = 26;
  // Chair 1 declared first: a run 7-8-9 of diamonds.
  s.Players[1].Projects = {SingleProject{PROJECT_SIRA, 20, {0, 1, 2}, 0}};
  // Copied after Projects is filled, and kept separately because the cases alter one list without
  // the other: clearing Projects rejects the deal, clearing this one does not.
  s.Players[1].bakProjects = s.Players[1].Projects;
  // Four Aces held by chair 3 do not disqualify the deal, because chair 1's run comes first.
  s.Players[3].Projects = {SingleProject{PROJECT_FOURHUNDRED, 200, {7, 15, 23, 31}, 0}};
  s.Players[3].bakProjects = s.Players[3].Projects;
  return s;
}

TEST(StatisticsRows, TheStorageConditionsEachRejectWhatTheyGuard) {
  // The three flags are the expected answers of isMeetTheStorageConditions, isSatisfyTheCondition
  // and haveSmallProject, in that order.
  struct Case {
    const char* name;
    std::function<void(GameScene&)> change;
    bool meet, satisfy, small;
  };
  const Case cases[] = {
      {"qualifying deal", [](GameScene&) {}, true, true, true},
      {"no buyer", [](GameScene& s) { s.BuyChair = -1; }, false, false, true},
      {"buyer below the next chair", [](GameScene& s) { s.Players[1].FinalCalcScore = 21; }, false, true, true},
      {"buyer level with the next chair", [](GameScene& s) { s.Players[1].FinalCalcScore = 20; }, true, true, true},
      {"lead of 29",
       [](GameScene& s) {
         // The buyer's side keeps 80 + 30 = 110, so 81 + 0 against it leaves a lead of 29, one
         // short of the limit.
         s.Players[1].winCardScore = 81;
         s.Players[3].winCardScore = 0;
       },
       false, true, true},
      {"lead of 30",
       [](GameScene& s) {
         s.Players[1].winCardScore = 80;
         s.Players[3].winCardScore = 0;
       },
       true, true, true},
      {"buyer's share 59 %",
       [](GameScene& s) {
         // The side's total becomes 59 + 41 = 100, so the buyer's points are also his percentage.
         // The lead of 80 stays ample, leaving the share alone to reject the deal.
         s.Players[0].winCardScore = 59;
         s.Players[2].winCardScore = 41;
       },
       false, true, true},
      {"buyer's share 60 %",
       [](GameScene& s) {
         s.Players[0].winCardScore = 60;
         s.Players[2].winCardScore = 40;
       },
       true, true, true},
      {"no points at all",
       [](GameScene& s) {
         // The buyer's side totals zero here, so a share of it has no divisor; the expected answer
         // is a plain rejection.
         for (auto& p : s.Players) p.winCardScore = 0;
       },
       false, true, true},
      {"hokum deal", [](GameScene& s) { s.FinalClub = Suit_Hokum; }, true, false, true},
      {"ashkal deal", [](GameScene& s) { s.FinalClub = Suit_Ashkal; }, true, false, true},
      {"three top cards",
       [](GameScene& s) {
         // Card 9 is the club 8, which adds no top card. The next case keeps the same hand with
         // the spade Ace as public card and passes.
         s.PublicCard = 9;
         s.Players[0].bakHandCards = {7, 3, 6, 0, 1, 15};
       },
       true, false, true},
      {"the public card makes four", [](GameScene& s) { s.Players[0].bakHandCards = {7, 3, 6, 0, 1, 15}; }, true, true,
       true},
      {"no projects",
       [](GameScene& s) {
         for (auto& p : s.Players) p.Projects.clear();
       },
       true, true, false},
      {"four hundred first", [](GameScene& s) { s.Players[1].bakProjects[0].Type = PROJECT_FOURHUNDRED; }, true, true,
       false},
      {"run with nine and jack",
       [](GameScene& s) {
         // These are the 9, 10 and Jack of diamonds: still a run of three, but no longer accepted
         // as small.
         s.Players[1].bakProjects[0].Cards = {2, 3, 4};
       },
       true, true, false},
      {"no backed-up project at that place", [](GameScene& s) { s.Players[1].bakProjects.clear(); }, true, true, true},
  };
  std::array<std::int64_t, CARD_COUNT> deck{};
  std::iota(deck.begin(), deck.end(), 0);
  for (const Case& c : cases) {
    // A fresh deal for each case, so that one change cannot carry over into the next.
    GameScene s = qualifyingDeal();
    c.change(s);
    EXPECT_EQ(isMeetTheStorageConditions(s), c.meet) << c.name;
    EXPECT_EQ(isSatisfyTheCondition(s), c.satisfy) << c.name;
    EXPECT_EQ(haveSmallProject(s), c.small) << c.name;
    // All three conditions must hold for the two appends, one for each card library workbook; a
    // single refusal yields none.
    const bool all = c.meet && c.satisfy && c.small;
    EXPECT_EQ(importDataToExcel(s, true, true, deck).size(), all ? 2u : 0u) << c.name;
  }
  const GameScene s = qualifyingDeal();
  // The deal itself qualifies here, so an empty result can only come from the one flag that is
  // false.
  EXPECT_TRUE(importDataToExcel(s, false, true, deck).empty());
  EXPECT_TRUE(importDataToExcel(s, true, false, deck).empty());
}

TEST(StatisticsRows, TheCardLibraryRowsCarryTheDealAsText) {
  GameScene s = qualifyingDeal();
  s.Players[0].LeftSendCards = {0, 1, 2};
  std::array<std::int64_t, CARD_COUNT> deck{};
  // The deck runs from 31 down to 0, so a row that sorted the cards or ignored the deck would not
  // match.
  for (int i = 0; i < CARD_COUNT; ++i) deck[static_cast<std::size_t>(i)] = CARD_COUNT - 1 - i;
  const auto appends = importDataToExcel(s, true, true, deck);
  ASSERT_EQ(appends.size(), 2u);
  ASSERT_EQ(appends[0].kind, WorkbookKind::cardlibrary);
  const WorkbookRow& lib = appends[0].rows.at(0);
  // Two leading columns, 32 cards at indexes 2 to 33 and one closing column make 35. Index 2
  // therefore shows the first card, 31, and index 33 the last, 0.
  ASSERT_EQ(lib.size(), 35u);  // A to AI
  EXPECT_EQ(lib[0], "1");
  EXPECT_EQ(lib[1], "0");
  EXPECT_EQ(lib[2], "31");
  EXPECT_EQ(lib[33], "0");
  EXPECT_EQ(lib[34], "2");

  ASSERT_EQ(appends[1].kind, WorkbookKind::cardlibrarydesc);
  const WorkbookRow& desc = appends[1].rows.at(0);
  // The second cell pairs the buyer's backed-up hand with his LeftSendCards; chairs without cards
  // still get both empty brackets, so the columns stay aligned.
  EXPECT_THAT(desc, ElementsAre("[♠A], [0], [Sun], [1], [4], [false], [false], [1], [SecondBuy]",
                                "[♦A ♦10 ♦K ♣A ♥J ♦7 ♦8 ♦9 ][♦7 ♦8 ♦9 ]", "[][]", "[][]", "[][]", "[80, 10, 30, 10]",
                                "[26 : 0]", "2"));
  // Neither 99 nor the 7 below maps to a known name, and both must print as Invalid. IsClose turns
  // only the second of the two booleans to true.
  s.buyPhase = 99;
  s.FinalClub = 7;
  s.IsClose = true;
  EXPECT_EQ(cardLibraryDescRow(s)[0], "[♠A], [0], [Invalid], [1], [4], [false], [true], [1], [Invalid]");
}

TEST(StatisticsRows, ARobotsResultIsItsTypeTimesTenPlusOneForTheWinningSide) {
  struct Case {
    const char* name;
    std::int64_t buyer, buyerScore, nextScore, chair;
    bool robot;
    std::int64_t type;
    const char* want;
  };
  // Chairs two apart form a side. With buyer 1 at 8 against 8, chair 3 shares the winning side and
  // gets 3 * 10 + 1 = 31. A human gives 40 whatever the result, and without a buyer a robot counts
  // as winning: 2 * 10 + 1 = 21.
  const Case cases[] = {
      {"human", 0, 20, 6, 1, false, 3, "40"},
      {"robot of the winning buyer side", 0, 20, 6, 2, true, 0, "1"},
      {"robot against a winning buyer", 0, 20, 6, 1, true, 2, "20"},
      {"robot against a losing buyer", 0, 6, 20, 3, true, 1, "11"},
      {"buyer side level with the next chair wins", 1, 8, 8, 3, true, 3, "31"},
      {"no buyer", -1, 0, 0, 1, true, 2, "21"},
  };
  for (const Case& c : cases) {
    GameScene s;
    s.BuyChair = c.buyer;
    // A buyer of -1 must not be used as an index, so that case leaves the scores at their
    // defaults.
    if (c.buyer >= 0) {
      s.Players[c.buyer].FinalCalcScore = c.buyerScore;
      // The next chair stands for the opposing side; the modulo brings chair 3 round to chair 0.
      s.Players[(c.buyer + 1) % 4].FinalCalcScore = c.nextScore;
    }
    s.Players[c.chair].isRobot = c.robot;
    s.Players[c.chair].robotType = c.type;
    EXPECT_EQ(getRobotTypeAction(s, c.chair), c.want) << c.name;
  }
  GameScene s;
  s.FinalClub = Suit_Hokum;
  s.Players[2].isRobot = true;
  s.Players[2].robotType = 1;
  // The chairs follow the first column in order, so chair 2 is the fourth text: type 1 on the
  // winning side gives 11, the humans 40.
  EXPECT_THAT(robotActionRow(s), ElementsAre("0", "40", "40", "11", "40"));
}

TEST(StatisticsRows, ChatAndScoreRowsOfAMatch) {
  GameScene s;
  s.ScoreToWin = -3;
  s.GameIndex = 3;
  s.scoreHistory = {{16, 10}, {0, 26}};
  // The second entry has no actions yet still yields a row, with 0 and empty brackets.
  s.statics = {{1, {{2, RobotChatAction_EnterRoom}, {1, RobotChatAction_Reply}}}, {2, {}}};
  EXPECT_THAT(robotChatRows(s),
              ElementsAre(ElementsAre("-3", "1", "2", "[发你好: 2 回你好: 1 ]"), ElementsAre("-3", "2", "0", "[]")));
  EXPECT_THAT(scoreHistoryRow(s), ElementsAre("3", "[16: 10], [0: 26]"));
  // Without entries there are no rows at all, not one blank row.
  s.statics.clear();
  EXPECT_TRUE(robotChatRows(s).empty());
}

}  // namespace
}  // namespace baloot::gamelogic::testing
