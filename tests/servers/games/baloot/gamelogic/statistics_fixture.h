// Helpers for the statistics-workbook tests: a workbook root with its kind
// folders, the rows of a match's workbook, the files of a folder, and a
// look at a cell's fill.
#pragma once

#include <zip.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <pugixml.hpp>
#include <string>
#include <vector>

#include "servers/games/baloot/gamelogic/statistics.h"
#include "servers/games/baloot/gamelogic/xlsxreader.h"

namespace baloot::gamelogic::testing {

inline constexpr WorkbookKind kAllKinds[] = {WorkbookKind::robotchat, WorkbookKind::scorehistory,
                                             WorkbookKind::robotaction, WorkbookKind::cardlibrary,
                                             WorkbookKind::cardlibrarydesc};

// Makes `root` and every kind folder below it.
inline void makeWorkbookFolders(const std::string& root) {
  for (WorkbookKind k : kAllKinds) std::filesystem::create_directories(root + "/" + std::string(workbookFolder(k)));
}

// The rows of the match's workbook of that kind; empty when there is none.
inline std::vector<WorkbookRow> rowsOf(const std::string& root, WorkbookKind kind, const std::string& id) {
  return readFirstSheetRows(WorkbookWriter(root).pathOf(kind, id)).value_or(std::vector<WorkbookRow>{});
}

// Names of the entries of a folder (none when it is missing).
inline std::vector<std::string> filesIn(const std::string& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(folder, ec)) names.push_back(e.path().filename());
  return names;
}

inline std::string fileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline std::string zipPart(const std::string& path, const char* name) {
  int err = 0;
  zip_t* z = zip_open(path.c_str(), ZIP_RDONLY, &err);
  if (z == nullptr) return {};
  std::string out;
  if (zip_file_t* f = zip_fopen(z, name, 0)) {
    char buf[4096];
    for (zip_int64_t n; (n = zip_fread(f, buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
    zip_fclose(f);
  }
  zip_discard(z);
  return out;
}

// True when the cell (such as "B2") of the first sheet has a solid yellow fill.
inline bool isYellow(const std::string& path, const std::string& cell) {
  pugi::xml_document sheet, styles;
  const std::string sheetText = zipPart(path, "xl/worksheets/sheet1.xml");
  const std::string stylesText = zipPart(path, "xl/styles.xml");
  if (!sheet.load_string(sheetText.c_str()) || !styles.load_string(stylesText.c_str())) return false;
  pugi::xml_node c = sheet.select_node(("//c[@r='" + cell + "']").c_str()).node();
  if (!c) return false;
  const int xf = c.attribute("s").as_int(0);
  pugi::xml_node style =
      styles.child("styleSheet").child("cellXfs").find_child([&, i = 0](pugi::xml_node) mutable { return i++ == xf; });
  const int fillId = style.attribute("fillId").as_int(0);
  pugi::xml_node fill = styles.child("styleSheet").child("fills").find_child([&, i = 0](pugi::xml_node) mutable {
    return i++ == fillId;
  });
  pugi::xml_node pattern = fill.child("patternFill");
  return std::string(pattern.attribute("patternType").as_string()) == "solid" &&
         std::string(pattern.child("fgColor").attribute("rgb").as_string()) == "FFFFFF00";
}

// Every cell of the first sheet is centred both ways.
inline bool allCentred(const std::string& path) {
  pugi::xml_document sheet, styles;
  const std::string sheetText = zipPart(path, "xl/worksheets/sheet1.xml");
  const std::string stylesText = zipPart(path, "xl/styles.xml");
  if (!sheet.load_string(sheetText.c_str()) || !styles.load_string(stylesText.c_str())) return false;
  std::vector<pugi::xml_node> xfs;
  for (pugi::xml_node x : styles.child("styleSheet").child("cellXfs").children("xf")) xfs.push_back(x);
  for (pugi::xpath_node n : sheet.select_nodes("//c")) {
    const auto s = static_cast<std::size_t>(n.node().attribute("s").as_int(0));
    if (s >= xfs.size()) return false;
    pugi::xml_node align = xfs[s].child("alignment");
    if (std::string(align.attribute("horizontal").as_string()) != "center" ||
        std::string(align.attribute("vertical").as_string()) != "center") {
      return false;
    }
  }
  return true;
}

}  // namespace baloot::gamelogic::testing
