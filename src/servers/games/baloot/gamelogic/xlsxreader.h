// Minimal workbook reader: the cell texts of a workbook's first sheet,
// shared strings resolved. Enough for the test-deck workbook and the
// statistics workbooks; styles, formulas and other sheets are ignored.
//
// Thread-safety: a pure function of the file; callable from any thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace baloot::gamelogic {

// The first row's cell texts in column order, a skipped column giving an
// empty text; nullopt when the file is missing or not a readable workbook.
// A sheet without rows gives an empty list.
std::optional<std::vector<std::string>> readFirstSheetFirstRow(const std::string& path);

// Every row of the first sheet, row n at index n - 1 (a missing row is an
// empty list), cells as in readFirstSheetFirstRow; nullopt when the file is
// missing or not a readable workbook.
std::optional<std::vector<std::vector<std::string>>> readFirstSheetRows(const std::string& path);

}  // namespace baloot::gamelogic
