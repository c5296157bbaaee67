/*
 * Turns the facts of a Baloot deal into rows of text and appends them to .xlsx workbooks, one file
 * for each kind and unique id. The row builders only read the GameScene and return strings, so the
 * rows handed to submitWorkbooks hold no tie to the scene. That call queues a job on one
 * process-wide strand, where WorkbookWriter reads the existing rows back, adds the new ones and
 * replaces the whole file through a temporary. Column positions are shared knowledge: the width
 * tables, the header texts, the row builders and the highlighted cell must all agree on them.
 */
#include "servers/games/baloot/gamelogic/statistics.h"

#include <fcntl.h>
#include <unistd.h>
#include <xlsxwriter.h>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <span>
#include <system_error>
#include <utility>

#include "log/gofmt.h"
#include "log/log.h"
#include "servers/games/baloot/gamelogic/cardcommon.h"
#include "servers/games/baloot/gamelogic/chairs.h"
#include "servers/games/baloot/gamelogic/xlsxreader.h"
#include "utils/pool.h"

namespace baloot::gamelogic {

namespace {

// --- Workbook kinds ------------------------------------------------------------

struct ColumnWidth {
  // Zero-based and inclusive at both ends: {0, 2, 5} gives columns A to C a width of 5.
  lxw_col_t first, last;
  double width;
};

// Holds views only. They stay valid after layoutOf returns because they refer to string literals
// and the constant arrays below; a layout built from local data would dangle.
struct KindLayout {
  std::string_view folder;
  std::span<const ColumnWidth> widths;
  std::span<const std::string_view> header;  // empty: no header row
};

constexpr ColumnWidth kChatWidths[] = {{0, 2, 5}, {3, 3, 200}};
constexpr ColumnWidth kScoreWidths[] = {{0, 0, 5}, {1, 1, 100}};
constexpr ColumnWidth kActionWidths[] = {{0, 3, 10}};
// Columns 0 to 34 are the 35 cells of a genCardLibrary row: two chairs, 32 cards and the doubling.
constexpr ColumnWidth kLibraryWidths[] = {{0, 34, 5}};
constexpr ColumnWidth kDescWidths[] = {{0, 0, 72}, {1, 4, 40}, {5, 5, 18}, {6, 6, 15}, {7, 7, 10}};
// One heading for each cell of cardLibraryDescRow, in the same order. It is written only when a
// workbook is first made, so changing it leaves existing files with their old heading.
constexpr std::string_view kDescHeader[] = {
    "[公共牌], [买牌玩家], [模式], [加倍倍数], [主牌花色], [BO1], [开关], [首出玩家], [买牌阶段]",
    "0号椅子玩家[全部手牌][剩余三张牌]",
    "1号椅子玩家[全部手牌][剩余三张牌]",
    "2号椅子玩家[全部手牌][剩余三张牌]",
    "3号椅子玩家[全部手牌][剩余三张牌]",
    "[0号, 1号, 2号, 3号]",
    "[0号队: 1号队]",
    "加倍倍数"};

KindLayout layoutOf(WorkbookKind kind) {
  switch (kind) {
    case WorkbookKind::robotchat:
      return {"robotchat", kChatWidths, {}};
    case WorkbookKind::scorehistory:
      return {"scorehistory", kScoreWidths, {}};
    case WorkbookKind::robotaction:
      return {"robotaction", kActionWidths, {}};
    case WorkbookKind::cardlibrary:
      return {"cardlibrary", kLibraryWidths, {}};
    case WorkbookKind::cardlibrarydesc:
      return {"cardlibrarydesc", kDescWidths, kDescHeader};
  }
  // Reached only by a value that has no case above, which then shares the folder and widths of
  // robotaction.
  return {"robotaction", kActionWidths, {}};
}

// The chair with the most points, the lowest among equals.
std::int64_t bestOf(const std::array<std::int64_t, CHAIR_COUNT>& points) {
  return std::max_element(points.begin(), points.end()) - points.begin();
}

// Column of "cardlibrarydesc" holding the hands (B to E) and of the points (F).
constexpr std::size_t kDescHandColumn = 1;
constexpr std::size_t kDescPointsColumn = 5;

// The marked cell of a row. The mark is a function of the row's own text
// (the points column), so a workbook written again from its texts keeps the
// marks of its earlier rows; the header row parses to none.
std::optional<std::size_t> markedColumn(WorkbookKind kind, const WorkbookRow& row) {
  if (kind != WorkbookKind::cardlibrarydesc || row.size() <= kDescPointsColumn) return std::nullopt;
  long long p[CHAIR_COUNT];
  char tail = 0;
  // The fifth conversion is what checks the closing bracket: sscanf counts conversions only, so a
  // literal "]" in the format could fail to match and the result would still be 4. The heading
  // "[0号, 1号, ..." stops after its first number and returns 1.
  if (std::sscanf(row[kDescPointsColumn].c_str(), "[%lld, %lld, %lld, %lld%c", &p[0], &p[1], &p[2], &p[3], &tail) !=
          5 ||
      tail != ']') {
    return std::nullopt;
  }
  // For "[26, 90, 40, 6]" the best chair is 1, so column 2 (C) is marked. This needs chair i's
  // hand to sit in column 1 + i, as cardLibraryDescRow lays it out.
  return kDescHandColumn + static_cast<std::size_t>(bestOf({p[0], p[1], p[2], p[3]}));
}

// Writes `rows` as a new workbook at `path`; the reason when it failed.
std::optional<std::string> writeWorkbook(const std::string& path, WorkbookKind kind,
                                         const std::vector<WorkbookRow>& rows) {
  lxw_workbook* wb = workbook_new(path.c_str());
  if (wb == nullptr) return "cannot make a workbook";
  lxw_worksheet* ws = workbook_add_worksheet(wb, "Sheet1");
  lxw_format* plain = workbook_add_format(wb);
  format_set_align(plain, LXW_ALIGN_CENTER);
  format_set_align(plain, LXW_ALIGN_VERTICAL_CENTER);
  lxw_format* marked = workbook_add_format(wb);
  format_set_align(marked, LXW_ALIGN_CENTER);
  format_set_align(marked, LXW_ALIGN_VERTICAL_CENTER);
  format_set_pattern(marked, LXW_PATTERN_SOLID);
  // The colour is yellow as RGB; it shows because the solid pattern is set as well.
  format_set_bg_color(marked, 0xFFFF00);

  std::optional<std::string> failure;
  for (const ColumnWidth& w : layoutOf(kind).widths) worksheet_set_column(ws, w.first, w.last, w.width, nullptr);
  for (std::size_t r = 0; r < rows.size() && !failure; ++r) {
    const auto mark = markedColumn(kind, rows[r]);
    for (std::size_t c = 0; c < rows[r].size(); ++c) {
      // An empty mark compares unequal to every column, so rows without one are written entirely
      // in the plain format.
      const lxw_error e = worksheet_write_string(ws, static_cast<lxw_row_t>(r), static_cast<lxw_col_t>(c),
                                                 rows[r][c].c_str(), mark == c ? marked : plain);
      // One rejected cell, such as a text above the library's string length limit, gives up the
      // whole workbook: setting the failure also ends the outer loop. Row and column are reported
      // counting from 1.
      if (e != LXW_NO_ERROR) {
        failure = gofmt::Sprintf("row %d column %d: %s", r + 1, c + 1, lxw_strerror(e));
        break;
      }
    }
  }
  // Needed after a failed cell too, since closing is what frees the workbook and its formats. It
  // also writes the file, so a failed call can leave one at the path for the caller to remove.
  const lxw_error closed = workbook_close(wb);
  // An earlier cell error is kept over the closing error, as it names the place.
  if (!failure && closed != LXW_NO_ERROR) failure = lxw_strerror(closed);
  return failure;
}

// Flushes the file's data to the disk, so the rename that follows cannot
// publish an empty file after a crash.
bool syncFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = ::fsync(fd) == 0;
  ::close(fd);
  return ok;
}

// --- The strand of workbook jobs --------------------------------------------------

// Jobs run one at a time in submission order, so rows of one workbook land
// in the order the table made them and an append never races another.
utils::Strand& workbookStrand() {
  // Never destroyed: a task may still drain it while the process exits.
  static auto* strand = new utils::Strand;
  return *strand;
}

// --- Deal facts --------------------------------------------------------------------

const PlayerInfo& at(const GameScene& s, std::int64_t chair) { return s.Players[static_cast<std::size_t>(chair)]; }

// There is a buyer and his result is not below the next chair's.
bool buyerTeamWon(const GameScene& s) {
  // A tie counts as won. The previous chair stands for the opposing team, because partners sit two
  // chairs apart.
  return isChair(s.BuyChair) && at(s, s.BuyChair).FinalCalcScore >= at(s, prevChair(s.BuyChair)).FinalCalcScore;
}

std::array<std::int64_t, CHAIR_COUNT> pointsWon(const GameScene& s) {
  return {at(s, 0).winCardScore, at(s, 1).winCardScore, at(s, 2).winCardScore, at(s, 3).winCardScore};
}

std::string_view phaseNameOrInvalid(std::int64_t phase) {
  const std::string_view name = phaseName(phase);
  return name.empty() ? "Invalid" : name;
}

}  // namespace

std::string_view workbookFolder(WorkbookKind kind) { return layoutOf(kind).folder; }

std::string WorkbookWriter::pathOf(WorkbookKind kind, const std::string& uniqueId) const {
  // With root "out" and id "77", robotchat gives "out/robotchat/baloot77.xlsx".
  return root_ + "/" + std::string(workbookFolder(kind)) + "/" + "baloot" + uniqueId + ".xlsx";
}

bool WorkbookWriter::append(WorkbookKind kind, const std::string& uniqueId,
                            const std::vector<WorkbookRow>& rows) const {
  const std::string path = pathOf(kind, uniqueId);
  std::error_code ec;
  const bool exists = std::filesystem::exists(path, ec);
  // A file that does not exist is no error here; an error means the question could not be
  // answered. Going on as if the file were absent would replace its rows with a new workbook.
  if (ec) {
    log::Error("statistics workbook %s not written: %s", path, ec.message());
    return false;
  }
  // A missing folder is the usual reason; say so before the writer library
  // tries and complains on the console.
  const std::filesystem::path folder = std::filesystem::path(path).parent_path();
  if (!exists && !std::filesystem::is_directory(folder, ec)) {
    log::Error("statistics workbook %s not written: no folder %s", path, folder.string());
    return false;
  }
  std::vector<WorkbookRow> all;
  if (exists) {
    auto old = readFirstSheetRows(path);
    // Refusing keeps the unreadable file as it is; starting afresh would overwrite it at the
    // rename.
    if (!old) {
      log::Error("statistics workbook %s not written: the existing file is not a readable workbook", path);
      return false;
    }
    // Every append carries all earlier rows through memory and writes them again, so its cost
    // grows with the workbook.
    all = std::move(*old);
  } else {
    const auto header = layoutOf(kind).header;
    if (!header.empty()) all.emplace_back(header.begin(), header.end());
  }
  all.insert(all.end(), rows.begin(), rows.end());

  // The temporary sits beside the target so that the rename stays within one file system and
  // replaces the old workbook in a single step. Its name is fixed, so two appends to one workbook
  // must not overlap; jobs from submitWorkbooks get this from the strand, direct callers must see
  // to it themselves.
  const std::string temp = path + ".tmp";
  std::optional<std::string> failure = writeWorkbook(temp, kind, all);
  if (!failure && !syncFile(temp)) failure = "cannot flush the new file";
  if (!failure) {
    std::filesystem::rename(temp, path, ec);
    if (ec) failure = ec.message();
  }
  if (failure) {
    // Reusing ec is fine here: the failure already holds its own copy of the message.
    std::filesystem::remove(temp, ec);
    log::Error("statistics workbook %s not written: %s", path, *failure);
    return false;
  }
  return true;
}

void submitWorkbooks(std::string root, std::string uniqueId, std::vector<WorkbookAppend> appends,
                     std::function<void(std::function<void()>)> runTask) {
  if (appends.empty()) return;
  workbookStrand().Post(
      [root = std::move(root), uniqueId = std::move(uniqueId), appends = std::move(appends)] {
        // A false return from append lets the loop go on, but an exception ends the job's
        // remaining workbooks. It is caught and logged here so that it does not escape into the
        // strand.
        try {
          const WorkbookWriter writer(root);
          // Each workbook of the job is tried whatever became of the one before.
          for (const WorkbookAppend& a : appends) writer.append(a.kind, uniqueId, a.rows);
        } catch (const std::exception& e) {
          log::Error("statistics workbook job failed: %s", e.what());
        }
      },
      std::move(runTask));
}

// --- Rows ---------------------------------------------------------------------------

std::vector<WorkbookRow> robotChatRows(const GameScene& s) {
  std::vector<WorkbookRow> rows;
  for (const robotChatActionList& entry : s.statics) {
    rows.push_back({std::to_string(s.ScoreToWin), std::to_string(entry.round), std::to_string(entry.action.size()),
                    getRobotChatDesc(entry.action)});
  }
  return rows;
}

WorkbookRow scoreHistoryRow(const GameScene& s) {
  return {std::to_string(s.GameIndex), getScoreHistoryDesc(s.scoreHistory)};
}

std::string getRobotTypeAction(const GameScene& s, std::int64_t chair) {
  const PlayerInfo& p = at(s, chair);
  if (!p.isRobot) return "40";
  bool won = true;  // with no buyer every robot counts as a winner
  // Two equal answers mean a win: a robot on the buyer's team when that team won, or an opponent
  // when it did not. A winning robot of type 2 gives "21", a losing one "20".
  if (isChair(s.BuyChair)) won = sameTeam(chair, s.BuyChair) == buyerTeamWon(s);
  return std::to_string(p.robotType * 10 + (won ? 1 : 0));
}

WorkbookRow robotActionRow(const GameScene& s) {
  WorkbookRow row{std::to_string(s.FinalClub)};
  for (std::int64_t c = 0; c < CHAIR_COUNT; ++c) row.push_back(getRobotTypeAction(s, c));
  return row;
}

WorkbookRow genCardLibrary(const GameScene& s, const std::array<std::int64_t, CARD_COUNT>& deck) {
  WorkbookRow row{std::to_string(s.FirstActionChair), std::to_string(s.BuyChair)};
  // Card i of the deck lands in column i + 2, after the two chairs.
  for (std::int64_t card : deck) row.push_back(std::to_string(card));
  row.push_back(std::to_string(s.currentRoundDoubling));
  return row;
}

WorkbookRow cardLibraryDescRow(const GameScene& s) {
  WorkbookRow row{gofmt::Sprintf("[%s], [%d], [%s], [%d], [%d], [%v], [%v], [%d], [%s]", getCardHex(s.PublicCard),
                                 s.BuyChair, contractName(s.FinalClub), s.BaseTimes, s.TrumpType, s.IsBO1, s.IsClose,
                                 s.FirstActionChair, phaseNameOrInvalid(s.buyPhase))};
  for (const PlayerInfo& p : s.Players) row.push_back(getCardsHex(p.bakHandCards) + getCardsHex(p.LeftSendCards));
  const auto w = pointsWon(s);
  // markedColumn parses this text again on each rewrite, so a change of format would remove the
  // highlight from the rows written with it.
  row.push_back(gofmt::Sprintf("[%d, %d, %d, %d]", w[0], w[1], w[2], w[3]));
  row.push_back(gofmt::Sprintf("[%d : %d]", at(s, 0).TotalChangeScore, at(s, 1).TotalChangeScore));
  row.push_back(std::to_string(s.currentRoundDoubling));
  return row;
}

bool isMeetTheStorageConditions(const GameScene& s) {
  const std::int64_t b = s.BuyChair;
  if (!isChair(b) || !buyerTeamWon(s)) return false;
  const auto w = pointsWon(s);
  const std::int64_t ours = w[b] + w[partnerOf(b)];
  const std::int64_t theirs = w[prevChair(b)] + w[nextChair(b)];
  // Beyond asking for a lead of 30 points, this keeps a zero total out of the division below.
  if (ours - theirs < 30 || ours <= 0) return false;
  // The buyer must have won at least 60 percent of his team's points himself: 70 of 100 passes, 50
  // of 90 gives 55 and fails.
  return w[b] * 100 / ours >= 60;
}

bool isSatisfyTheCondition(const GameScene& s) {
  if (s.FinalClub != Suit_Sun || !isChair(s.BuyChair)) return false;
  const Cards& dealt = at(s, s.BuyChair).bakHandCards;
  // Takes the first five cards by position, so the order of bakHandCards matters; the minimum
  // keeps a shorter hand from being read past its end.
  Cards cards(dealt.begin(), dealt.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(5, dealt.size())));
  cards.push_back(s.PublicCard);
  const auto bySuit = sortCards(cards);
  std::int64_t top = 0;
  for (std::int64_t suit = 0; suit < 4; ++suit)
    top += getScoreCardNum(bySuit[static_cast<std::size_t>(suit)], suit, false);
  // The counts of the four suits are added up, so the six cards need a total of at least 4, in
  // whatever suits.
  return top > 3;
}

bool haveSmallProject(const GameScene& s) {
  // Only the first player in chair order with a project is judged; projects of later chairs have
  // no influence.
  const auto first =
      std::find_if(s.Players.begin(), s.Players.end(), [](const PlayerInfo& p) { return !p.Projects.empty(); });
  if (first == s.Players.end()) return false;
  const auto hasRank = [](const SingleProject& p, std::int64_t rank) {
    return std::any_of(p.Cards.begin(), p.Cards.end(),
                       [rank](std::int64_t c) { return isValidCard(c) && c % 8 == rank; });
  };
  // Projects sets how many entries are looked at, while their contents come from bakProjects; the
  // double bound covers lists of different length. With no entry to look at, the answer is true.
  for (std::size_t i = 0; i < first->Projects.size() && i < first->bakProjects.size(); ++i) {
    const SingleProject& kept = first->bakProjects[i];
    if (kept.Type == PROJECT_FOURHUNDRED) return false;
    // Ranks are compared without suits, and a project is refused only when it holds both a 9 and a
    // Jack.
    if (hasRank(kept, CardValue9) && hasRank(kept, CardValueJ)) return false;
  }
  return true;
}

std::vector<WorkbookAppend> importDataToExcel(const GameScene& s, bool test, bool doublingMode,
                                              const std::array<std::int64_t, CARD_COUNT>& deck) {
  if (!test || !doublingMode) return {};
  if (!isMeetTheStorageConditions(s) || !isSatisfyTheCondition(s) || !haveSmallProject(s)) return {};
  // Both workbooks get one row for the same deal. While every append succeeds, deal n is row n of
  // cardlibrary and row n + 1 of cardlibrarydesc, which starts with its header.
  return {{WorkbookKind::cardlibrary, {genCardLibrary(s, deck)}},
          {WorkbookKind::cardlibrarydesc, {cardLibraryDescRow(s)}}};
}

}  // namespace baloot::gamelogic
