// The statistics workbooks of a table: what a test room's match leaves on
// disk, a table that meets them again after a restart, the card library
// after the robot-action row, a folder that cannot be written, and a table
// removed while the workbook queue still holds work.
#include <gmock/gmock.h>

#include <deque>

#include "logcapture.h"
#include "statistics_fixture.h"
#include "support.h"
#include "tablesink_match_fixture.h"

namespace baloot::gamelogic::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::SizeIs;

class StatisticsTableTest : public TableSinkTest {
 protected:
  void SetUp() override {
    statisticsRoot = dir / "baloot_excel";
    makeWorkbookFolders(statisticsRoot);
  }
  static config::RoomInfo testRoomOf(std::int64_t target, bool test = true) {
    auto room = testRoom(target);
    room.Test = test;
    return room;
  }
  std::vector<WorkbookRow> rows(WorkbookKind kind, const std::string& id) const {
    return rowsOf(statisticsRoot, kind, id);
  }
  std::vector<std::string> files(WorkbookKind kind) const {
    return filesIn(statisticsRoot + "/" + std::string(workbookFolder(kind)));
  }

  testsupport::TempDir dir;
};

TEST_F(StatisticsTableTest, AThreeDealMatchOfATestRoomLeavesItsWorkbooks) {
  Make(testRoomOf(-3));
  SeatFour({false, true, false, true});
  const std::string id = sink->uniqueId;
  ASSERT_TRUE(RunToMatchEnd());
  EXPECT_NE(sink->uniqueId, id);  // the next match writes workbooks of its own

  const auto actions = rows(WorkbookKind::robotaction, id);
  ASSERT_THAT(actions, SizeIs(3));
  for (const auto& r : actions) {
    ASSERT_THAT(r, SizeIs(5));
    EXPECT_EQ(r[0], "1");  // every deal was bought Sun
    EXPECT_EQ(r[1], "40");
    EXPECT_EQ(r[3], "40");
    EXPECT_THAT(r[2], ::testing::AnyOf("0", "1"));  // a cautious robot lost or won
    EXPECT_THAT(r[4], ::testing::AnyOf("0", "1"));
    EXPECT_EQ(r[2], r[4]);  // partners share the deal's result
  }
  const auto scores = rows(WorkbookKind::scorehistory, id);
  ASSERT_THAT(scores, SizeIs(1));
  EXPECT_EQ(scores[0][0], "3");
  EXPECT_EQ(std::count(scores[0][1].begin(), scores[0][1].end(), '['), 3);
  const auto chats = rows(WorkbookKind::robotchat, id);
  ASSERT_THAT(chats, SizeIs(3));
  for (std::size_t i = 0; i < chats.size(); ++i) {
    EXPECT_EQ(chats[i][0], "-3");
    EXPECT_EQ(chats[i][1], std::to_string(i));  // the deal's GameIndex when it ended
  }
  EXPECT_TRUE(files(WorkbookKind::cardlibrary).empty());  // not a doubling-mode room
}

TEST_F(StatisticsTableTest, ARoomThatIsNotATestRoomWritesNothing) {
  auto room = testRoomOf(-3, false);
  room.IsDoublingMode = true;
  Make(room);
  SeatFour({false, true, false, true});
  ASSERT_TRUE(RunToMatchEnd());
  for (WorkbookKind k : kAllKinds) EXPECT_TRUE(files(k).empty()) << workbookFolder(k);
}

// A deal the card library keeps, set on the scene as the deal end leaves it.
void makeQualifyingDeal(GameScene& s) {
  s.BuyChair = 2;
  s.FinalClub = Suit_Sun;
  s.PublicCard = 31;
  const std::int64_t finalScore[] = {6, 6, 20, 6};
  const std::int64_t won[] = {20, 0, 90, 10};
  for (int c = 0; c < 4; ++c) {
    s.Players[c].FinalCalcScore = finalScore[c];
    s.Players[c].winCardScore = won[c];
    s.Players[c].Projects.clear();
    s.Players[c].bakProjects.clear();
  }
  s.Players[2].bakHandCards = {7, 3, 6, 15, 20, 0, 1, 2};
  s.Players[0].Projects = {SingleProject{PROJECT_SIRA, 20, {0, 1, 2}, 0}};
  s.Players[0].bakProjects = s.Players[0].Projects;
}

// The export follows the robot-action row under its own conditions: it is
// written when that row was saved, and also when it was not.
TEST_F(StatisticsTableTest, TheCardLibraryFollowsTheRobotActionRowUnderItsOwnConditions) {
  auto room = testRoomOf(152);
  room.IsDoublingMode = true;
  Make(room);
  makeQualifyingDeal(scene());
  const std::string id = sink->uniqueId;

  sink->statisticsRobotAction();
  EXPECT_THAT(rows(WorkbookKind::robotaction, id), SizeIs(1));
  const auto library = rows(WorkbookKind::cardlibrary, id);
  ASSERT_THAT(library, SizeIs(1));
  ASSERT_THAT(library[0], SizeIs(35));
  for (std::size_t i = 0; i < 32; ++i) EXPECT_EQ(library[0][2 + i], std::to_string(sink->logic->cards[i]));

  // The same deal again (say a second qualifying deal), with the robot-action
  // folder gone: only that row is lost.
  std::filesystem::remove_all(statisticsRoot + "/robotaction");
  testsupport::LogCapture log;
  sink->statisticsRobotAction();
  EXPECT_TRUE(log.Has("robotaction/baloot" + id + ".xlsx not written"));
  EXPECT_THAT(rows(WorkbookKind::cardlibrary, id), SizeIs(2));
  const auto desc = rows(WorkbookKind::cardlibrarydesc, id);
  ASSERT_THAT(desc, SizeIs(3));  // one header, two deals
  EXPECT_EQ(desc[1], desc[2]);
  EXPECT_TRUE(isYellow(WorkbookWriter(statisticsRoot).pathOf(WorkbookKind::cardlibrarydesc, id), "D3"));

  scene().FinalClub = Suit_Hokum;  // a Hokum deal never reaches the library
  makeWorkbookFolders(statisticsRoot);
  sink->statisticsRobotAction();
  EXPECT_THAT(rows(WorkbookKind::robotaction, id), SizeIs(1));
  EXPECT_THAT(rows(WorkbookKind::cardlibrary, id), SizeIs(2));
}

// A restarted server meets a workbook an earlier run left: its rows stay.
TEST_F(StatisticsTableTest, ATableOfARestartedServerAppendsToTheWorkbookItFinds) {
  Make(testRoomOf(-3));
  SeatFour();
  const std::string id = sink->uniqueId;
  ASSERT_TRUE(RunToMatchEnd());
  ASSERT_THAT(rows(WorkbookKind::robotaction, id), SizeIs(3));

  testsupport::FakeTable again;
  TableSinkEnv env;
  env.services = std::make_shared<FakeServices>();
  env.random = &rnd;
  env.statisticsRoot = statisticsRoot;
  tablesink restarted(&again, "room3", testRoomOf(-3), env);
  restarted.uniqueId = id;
  restarted.statisticsRobotAction();
  const auto after = rows(WorkbookKind::robotaction, id);
  ASSERT_THAT(after, SizeIs(4));
  EXPECT_THAT(after[3], ElementsAre("3", "40", "40", "40", "40"));
}

// Workbooks that cannot be written are logged; the match is played and
// settled as anywhere else.
TEST_F(StatisticsTableTest, AFolderThatCannotBeWrittenIsLoggedAndTheTableGoesOn) {
  std::filesystem::remove_all(statisticsRoot);
  std::ofstream(statisticsRoot) << "a file where the folder should be";
  testsupport::LogCapture log;
  auto room = testRoomOf(-3);
  room.IsDoublingMode = true;
  Make(room);
  SeatFour({false, true, false, true});
  ASSERT_TRUE(RunToMatchEnd());
  EXPECT_EQ(MoneyOfType(ScoreType_End).size(), 4u);
  EXPECT_EQ(TotalGold(), 4 * kGold - MoneyOfType(ScoreType_End)[0].tax - MoneyOfType(ScoreType_End)[1].tax -
                             MoneyOfType(ScoreType_End)[2].tax - MoneyOfType(ScoreType_End)[3].tax);
  EXPECT_EQ(log.Count("/robotaction/baloot"), 3);
  EXPECT_TRUE(log.Has("/scorehistory/baloot"));
  EXPECT_TRUE(log.Has("/robotchat/baloot"));
  EXPECT_EQ(fileBytes(statisticsRoot), "a file where the folder should be");
  // The next match starts as usual.
  EXPECT_EQ(scene().Phase, Phase_Free);
  EXPECT_EQ(scene().GameIndex, 0);
}

// Tasks wait in a list, shared by the tables of a test, until the test runs
// them. A reserved task counts in `reserved` until it has run, or its runner
// has been dropped, as a table's stop counts it.
class DeferringServices : public FakeServices {
 public:
  using Tasks = std::deque<std::function<void()>>;
  DeferringServices(std::shared_ptr<Tasks> tasks, std::shared_ptr<int> reserved)
      : tasks_(std::move(tasks)), reserved_(std::move(reserved)) {}
  void RunTask(std::function<void()> work) override { tasks_->push_back(std::move(work)); }
  std::function<void(std::function<void()>)> ReserveTask() override {
    struct Count {
      explicit Count(std::shared_ptr<int> c) : n(std::move(c)) { ++*n; }
      ~Count() { --*n; }
      std::shared_ptr<int> n;
    };
    auto count = std::make_shared<Count>(reserved_);
    return [tasks = tasks_, count](std::function<void()> work) {
      tasks->push_back([count, work = std::move(work)] { work(); });
    };
  }

 private:
  std::shared_ptr<Tasks> tasks_;
  std::shared_ptr<int> reserved_;
};

// Test rooms remove their table after every match without waiting for its
// background work. The table whose job started the workbook queue goes
// while more jobs than one drain runs wait behind it: every job still runs,
// in order, none through the table that is gone, and each counts as its own
// table's until it has run.
TEST_F(StatisticsTableTest, ATableRemovedWhileTheWorkbookQueueIsLongIsNeverCalledAgain) {
  auto tasks = std::make_shared<DeferringServices::Tasks>();
  auto goneReserved = std::make_shared<int>(0);
  auto stayingReserved = std::make_shared<int>(0);
  const auto make = [&](testsupport::FakeTable& t, std::shared_ptr<int> reserved) {
    TableSinkEnv env;
    env.services = std::make_shared<DeferringServices>(tasks, std::move(reserved));
    env.random = &rnd;
    env.statisticsRoot = statisticsRoot;
    return std::make_unique<tablesink>(&t, "room3", testRoomOf(-3), env);
  };
  auto goneTable = std::make_unique<testsupport::FakeTable>();
  auto gone = make(*goneTable, goneReserved);
  testsupport::FakeTable stayingTable;
  auto staying = make(stayingTable, stayingReserved);

  gone->statisticsScoreHistoryToExcel();
  constexpr int kQueued = 70;  // more than one drain's batch
  for (int i = 0; i < kQueued; ++i) {
    staying->gameScene.GameIndex = i;
    staying->statisticsScoreHistoryToExcel();
  }
  ASSERT_EQ(tasks->size(), 1u);
  EXPECT_EQ(*goneReserved, 1);
  EXPECT_EQ(*stayingReserved, kQueued);
  const std::string goneId = gone->uniqueId;
  gone.reset();  // its services go with it
  goneTable.reset();

  while (!tasks->empty()) {
    auto task = std::move(tasks->front());
    tasks->pop_front();
    task();
  }
  EXPECT_EQ(*goneReserved, 0);
  EXPECT_EQ(*stayingReserved, 0);
  EXPECT_THAT(rows(WorkbookKind::scorehistory, goneId), SizeIs(1));
  const auto kept = rows(WorkbookKind::scorehistory, staying->uniqueId);
  ASSERT_THAT(kept, SizeIs(kQueued));
  for (int i = 0; i < kQueued; ++i) EXPECT_EQ(kept[static_cast<std::size_t>(i)][0], std::to_string(i));
}

}  // namespace
}  // namespace baloot::gamelogic::testing
