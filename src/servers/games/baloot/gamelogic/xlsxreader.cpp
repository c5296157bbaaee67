#include "servers/games/baloot/gamelogic/xlsxreader.h"

#include <zip.h>

#include <memory>
#include <pugixml.hpp>

namespace baloot::gamelogic {

namespace {

// Larger parts are not a test deck; refuse them rather than fill memory.
constexpr zip_uint64_t kMaxPartBytes = 64u << 20;

struct ZipCloser {
  void operator()(zip_t* z) const { zip_discard(z); }
};
using ZipPtr = std::unique_ptr<zip_t, ZipCloser>;

std::optional<std::string> readPart(zip_t* archive, const std::string& name) {
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_stat(archive, name.c_str(), 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE) || st.size > kMaxPartBytes) {
    return std::nullopt;
  }
  zip_file_t* file = zip_fopen(archive, name.c_str(), 0);
  if (file == nullptr) return std::nullopt;
  std::string data(static_cast<std::size_t>(st.size), '\0');
  const zip_int64_t n = zip_fread(file, data.data(), st.size);
  zip_fclose(file);
  if (n < 0 || static_cast<zip_uint64_t>(n) != st.size) return std::nullopt;
  return data;
}

bool parse(pugi::xml_document& doc, const std::string& text) {
  return static_cast<bool>(doc.load_buffer(text.data(), text.size()));
}

// Part name of the first sheet, found through the workbook and its relations.
std::string firstSheetPart(zip_t* archive) {
  const std::string fallback = "xl/worksheets/sheet1.xml";
  auto workbook = readPart(archive, "xl/workbook.xml");
  auto rels = readPart(archive, "xl/_rels/workbook.xml.rels");
  pugi::xml_document wb, rl;
  if (!workbook || !rels || !parse(wb, *workbook) || !parse(rl, *rels)) return fallback;
  pugi::xml_node sheet = wb.child("workbook").child("sheets").child("sheet");
  const std::string id = sheet.attribute("r:id").as_string();
  for (pugi::xml_node r : rl.child("Relationships").children("Relationship")) {
    if (id.empty() || id != r.attribute("Id").as_string()) continue;
    std::string target = r.attribute("Target").as_string();
    if (target.empty()) break;
    if (target[0] == '/') return target.substr(1);
    return "xl/" + target;
  }
  return fallback;
}

std::vector<std::string> sharedStrings(zip_t* archive) {
  std::vector<std::string> out;
  auto text = readPart(archive, "xl/sharedStrings.xml");
  pugi::xml_document doc;
  if (!text || !parse(doc, *text)) return out;
  for (pugi::xml_node si : doc.child("sst").children("si")) {
    std::string s;
    if (pugi::xml_node t = si.child("t")) {
      s = t.text().as_string();
    } else {
      for (pugi::xml_node r : si.children("r")) s += r.child("t").text().as_string();
    }
    out.push_back(std::move(s));
  }
  return out;
}

// Zero-based column of a cell reference such as "C1"; -1 when absent.
long columnOf(const char* ref) {
  long col = 0;
  bool any = false;
  for (; *ref >= 'A' && *ref <= 'Z'; ++ref) {
    col = col * 26 + (*ref - 'A' + 1);
    any = true;
    if (col > 16384) return -1;
  }
  return any ? col - 1 : -1;
}

// The cell texts of one row, a skipped column giving an empty text.
std::vector<std::string> rowCells(pugi::xml_node row, const std::vector<std::string>& strings) {
  std::vector<std::string> cells;
  for (pugi::xml_node c : row.children("c")) {
    const long col = columnOf(c.attribute("r").as_string());
    if (col >= 0 && static_cast<std::size_t>(col) > cells.size()) cells.resize(static_cast<std::size_t>(col));
    const std::string type = c.attribute("t").as_string();
    std::string value;
    if (type == "s") {
      const long i = c.child("v").text().as_llong(-1);
      if (i >= 0 && static_cast<std::size_t>(i) < strings.size()) value = strings[static_cast<std::size_t>(i)];
    } else if (type == "inlineStr") {
      value = c.child("is").child("t").text().as_string();
    } else {
      value = c.child("v").text().as_string();
    }
    cells.push_back(std::move(value));
  }
  return cells;
}

// The first sheet's parsed part and the shared strings; false when the
// file is not a readable workbook.
bool openFirstSheet(const std::string& path, pugi::xml_document& sheet, std::vector<std::string>& strings) {
  int err = 0;
  ZipPtr archive(zip_open(path.c_str(), ZIP_RDONLY, &err));
  if (!archive) return false;
  auto sheetText = readPart(archive.get(), firstSheetPart(archive.get()));
  if (!sheetText || !parse(sheet, *sheetText)) return false;
  strings = sharedStrings(archive.get());
  return true;
}

// The sheet format's last row number; anything past it is not a workbook of ours.
constexpr long long kMaxRows = 1048576;

}  // namespace

std::optional<std::vector<std::string>> readFirstSheetFirstRow(const std::string& path) {
  pugi::xml_document sheet;
  std::vector<std::string> strings;
  if (!openFirstSheet(path, sheet, strings)) return std::nullopt;
  return rowCells(sheet.child("worksheet").child("sheetData").child("row"), strings);
}

std::optional<std::vector<std::vector<std::string>>> readFirstSheetRows(const std::string& path) {
  pugi::xml_document sheet;
  std::vector<std::string> strings;
  if (!openFirstSheet(path, sheet, strings)) return std::nullopt;
  std::vector<std::vector<std::string>> rows;
  for (pugi::xml_node row : sheet.child("worksheet").child("sheetData").children("row")) {
    const long long r = row.attribute("r").as_llong(0);
    if (r > kMaxRows) return std::nullopt;
    // Rows come in order; one without a usable number follows the last.
    if (r > static_cast<long long>(rows.size())) rows.resize(static_cast<std::size_t>(r - 1));
    rows.push_back(rowCells(row, strings));
  }
  return rows;
}

}  // namespace baloot::gamelogic
