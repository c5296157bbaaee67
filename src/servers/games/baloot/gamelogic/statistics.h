// Statistics workbooks of test rooms: the robots' chat and the score history
// of each match, the robots' results of each deal, and the deals kept for
// the card library. One workbook per match and kind,
// "<root>/<kind>/baloot<match id>.xlsx", sheet "Sheet1", every cell centred
// text. A workbook is appended to by reading it back and writing it again
// whole (the writer library cannot append), so a workbook left by an
// earlier run of the server is continued, never replaced.
//
// Two halves: the row builders read a table's scene and run on its worker
// (no I/O); `WorkbookWriter::append` does the file work and blocks, so the
// table hands it to `submitWorkbooks`, which runs it on the tasks pool one
// job at a time in submission order.
//
// Thread-safety: the row builders are pure. `WorkbookWriter` holds only its
// root and may be used from any thread, but two appends to one workbook must
// not run at once (`submitWorkbooks` keeps them in order). `submitWorkbooks`
// may be called from any thread.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "servers/games/baloot/gamelogic/gamescene.h"

namespace baloot::gamelogic {

inline constexpr const char* kStatisticsRoot = "./baloot_excel";

enum class WorkbookKind { robotchat, scorehistory, robotaction, cardlibrary, cardlibrarydesc };

// The kind's folder below the root ("robotchat", ...).
std::string_view workbookFolder(WorkbookKind kind);

using WorkbookRow = std::vector<std::string>;

// Rows to add to one workbook of a match, in order.
struct WorkbookAppend {
  WorkbookKind kind = WorkbookKind::robotaction;
  std::vector<WorkbookRow> rows;
};

class WorkbookWriter {
 public:
  explicit WorkbookWriter(std::string root = kStatisticsRoot) : root_(std::move(root)) {}

  // "<root>/<kind>/baloot<uniqueId>.xlsx"
  std::string pathOf(WorkbookKind kind, const std::string& uniqueId) const;

  // Adds `rows` below the last row of the match's workbook of that kind, or
  // makes the workbook (widths, header) when there is none. Blocks on the
  // disk. The new file replaces the old one by a rename, so a failure (an
  // unreadable workbook, a folder that cannot be written) leaves the old
  // file as it was; it is logged and false is returned.
  bool append(WorkbookKind kind, const std::string& uniqueId, const std::vector<WorkbookRow>& rows) const;

 private:
  std::string root_;
};

// Runs `appends` of one match, in order, through a writer over `root`, as
// one job of a process-wide strand whose jobs run one at a time in the order
// they were submitted. `runTask` is asked at most once: to start the job of
// the strand that begins with this one, when one does (a task reserved on
// the submitting table in production; tests may run it at once). It may be
// called after that table is gone, so it owns what it uses; it is kept until
// this job has run.
void submitWorkbooks(std::string root, std::string uniqueId, std::vector<WorkbookAppend> appends,
                     std::function<void(std::function<void()>)> runTask);

// --- Rows, built on the table's worker from the scene -----------------------

// One "robotchat" row per entry of the match's chat statistics.
std::vector<WorkbookRow> robotChatRows(const GameScene& scene);
// The match's "scorehistory" row.
WorkbookRow scoreHistoryRow(const GameScene& scene);
// A chair's robot result: "40" for a human, else robotType x 10, plus 1 when
// its partnership won the deal.
std::string getRobotTypeAction(const GameScene& scene, std::int64_t chair);
// The deal's "robotaction" row: the contract, then chairs 0 to 3.
WorkbookRow robotActionRow(const GameScene& scene);
// The deal's "cardlibrary" row: first chair, buyer, the deck, the doubling.
WorkbookRow genCardLibrary(const GameScene& scene, const std::array<std::int64_t, CARD_COUNT>& deck);
// The deal's "cardlibrarydesc" row. Written, the hands cell of the chair
// with the most points won (the lowest chair among equals) is marked yellow.
WorkbookRow cardLibraryDescRow(const GameScene& scene);

// The buyer's side won clearly, with the buyer carrying it.
bool isMeetTheStorageConditions(const GameScene& scene);
// A Sun deal whose buyer held more than three top cards.
bool isSatisfyTheCondition(const GameScene& scene);
// The first chair with projects declared no Four Hundred and no run
// holding both a nine and a jack.
bool haveSmallProject(const GameScene& scene);

// The card-library rows ("cardlibrary", then "cardlibrarydesc") of a deal
// of a test room in doubling mode that meets the three conditions above;
// empty otherwise.
std::vector<WorkbookAppend> importDataToExcel(const GameScene& scene, bool test, bool doublingMode,
                                              const std::array<std::int64_t, CARD_COUNT>& deck);

}  // namespace baloot::gamelogic
