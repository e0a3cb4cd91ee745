// Reading the report's page and data files back with Python's own
// parsers (json, csv, and html5lib for the page's tables), so that a test
// holds the numbers of a file to the tally it came from without trusting
// a reader of its own.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "test_support.h"

namespace format_readers {

inline constexpr const char* kPython = "/usr/bin/python3";

// Each table of a page with an id as {id: [[cell text, ...], ...]}, the
// rows of thead, tbody and tfoot in order; a cell's text with its blanks
// at the ends taken off. The parser is strict: a parse error fails.
inline constexpr const char* kHtmlTablesScript = R"py(
import html5lib, json, sys
tree = html5lib.HTMLParser(strict=True, namespaceHTMLElements=False).parse(open(sys.argv[1], 'rb'))
tables = {}
for table in tree.iter('table'):
    rows = []
    for row in table.iter('tr'):
        rows.append([''.join(cell.itertext()).strip() for cell in row if cell.tag in ('td', 'th')])
    if table.get('id'):
        tables[table.get('id')] = rows
json.dump(tables, sys.stdout, ensure_ascii=True)
)py";

// The rows of a CSV file as Python's csv module reads it, as JSON.
inline constexpr const char* kCsvRowsScript = R"py(
import csv, json, sys
with open(sys.argv[1], newline='', encoding='utf-8', errors='strict') as f:
    rows = list(csv.reader(f, strict=True))
json.dump(rows, sys.stdout, ensure_ascii=True)
)py";

// A JSON file as Python's json module reads it (strict UTF-8), written
// again as plain ASCII JSON.
inline constexpr const char* kJsonScript = R"py(
import json, sys
with open(sys.argv[1], encoding='utf-8', errors='strict') as f:
    value = json.load(f)
json.dump(value, sys.stdout, ensure_ascii=True)
)py";

inline testing_support::RunResult runPython(const char* script, const std::filesystem::path& file) {
  testing_support::ScratchDir dir;
  testing_support::writeFile(dir / "script.py", script);
  testing_support::RunOptions options;
  options.arguments = {(dir / "script.py").string(), std::filesystem::absolute(file).string()};
  return testing_support::runProgram(kPython, dir.path(), options);
}

// What the script printed, as JSON; a failure of the script fails the
// test and gives null.
inline nlohmann::json pythonRead(const char* script, const std::filesystem::path& file) {
  const testing_support::RunResult result = runPython(script, file);
  EXPECT_EQ(result.exitStatus, 0) << file << ": " << result.errors;
  if (result.exitStatus != 0) return nullptr;
  return nlohmann::json::parse(result.output);
}

inline nlohmann::json htmlTables(const std::filesystem::path& page) { return pythonRead(kHtmlTablesScript, page); }
inline nlohmann::json csvRows(const std::filesystem::path& file) { return pythonRead(kCsvRowsScript, file); }
inline nlohmann::json jsonRead(const std::filesystem::path& file) { return pythonRead(kJsonScript, file); }

}  // namespace format_readers
