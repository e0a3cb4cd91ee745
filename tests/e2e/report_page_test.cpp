// mtally with REPORTFORMATS on the sample mailer directory of examples/,
// end to end: the text report and the five other files of a summary, and
// the page in a real browser (headless Chromium, no network): the DOM it
// builds holds the totals, its screenshot shows the charts drawn, and it
// logs nothing to the console.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

using testing_support::directoryNames;
using testing_support::programPath;
using testing_support::readFile;
using testing_support::RunOptions;
using testing_support::runProgram;
using testing_support::RunResult;
using testing_support::ScratchDir;
using testing_support::splitLines;
using testing_support::splitWords;
using testing_support::writeFile;

namespace fs = std::filesystem;

constexpr const char* kPython = "/usr/bin/python3";
constexpr const char* kChromium = "/usr/bin/chromium";

// The sample directory as scripts/example.sh makes it, with the log of
// 01-01-1995 to 06-30-1995, and `mtally s m` run on 07-10-1995: the
// summary of June 1995.
struct SampleRun {
  RunResult result;
  std::string reportName;
};

SampleRun runSampleMonth(const ScratchDir& dir, const std::string& formats) {
  fs::copy_file(fs::path(MTALLY_SOURCE_DIR) / "examples" / "hubmail.aut", dir / "hubmail.aut");
  RunOptions make;
  make.arguments = {(fs::path(MTALLY_SOURCE_DIR) / "examples" / "make_log").string(), programPath("dl3gen").string(),
                    dir.path().string()};
  const RunResult made = runProgram("/bin/bash", dir.path(), make);
  EXPECT_EQ(made.exitStatus, 0) << made.errors;
  RunOptions options;
  options.arguments = {"s", "m"};
  options.environment["REPORTFORMATS"] = formats;
  options.fakeDate = "1995-07-10";
  SampleRun run{runProgram(programPath("mtally"), dir.path(), options), ""};
  for (const std::string& name : directoryNames(dir.path())) {
    if (name.rfind("JUN_SUM.", 0) == 0 && name.find('.', 8) == std::string::npos) run.reportName = name;
  }
  return run;
}

// The words of the report's " Total" line: Total, areas, traffic, dups.
std::vector<std::string> totalLine(const std::string& report) {
  for (const std::string& line : splitLines(report)) {
    const std::vector<std::string> words = splitWords(line);
    if (!words.empty() && words[0] == "Total") return words;
  }
  return {};
}

TEST(ReportPage, SampleMonthWritesTheReportAndFiveOtherFiles) {
  ScratchDir dir;
  const SampleRun run = runSampleMonth(dir, "html,json,csv");
  ASSERT_EQ(run.result.exitStatus, 0) << run.result.output << run.result.errors;
  ASSERT_EQ(run.reportName, "JUN_SUM.191");
  const std::string& name = run.reportName;
  EXPECT_EQ(
      directoryNames(dir.path()),
      (std::vector<std::string>{"DL3.TMP", "DL3.TST", "HUBMAIL.DL3", name, name + ".addresses.csv", name + ".areas.csv",
                                name + ".days.csv", name + ".html", name + ".json", "hubmail.aut"}));
  // The totals of the JSON and of the days' CSV, read by Python, are the
  // text report's.
  const std::vector<std::string> total = totalLine(readFile(dir / name));
  ASSERT_GE(total.size(), 4u);
  writeFile(dir / "read.py", R"py(
import csv, json, sys
report = json.load(open(sys.argv[1] + '.json', encoding='utf-8'))
days = list(csv.DictReader(open(sys.argv[1] + '.days.csv', newline='', encoding='utf-8')))
print(report['totals']['areas'], report['totals']['traffic'], report['totals']['dups'],
      sum(int(d['traffic']) for d in days) + report['totals']['unplacedTraffic'], len(days))
)py");
  RunOptions read;
  read.arguments = {"read.py", name};
  const RunResult numbers = runProgram(kPython, dir.path(), read);
  ASSERT_EQ(numbers.exitStatus, 0) << numbers.errors;
  EXPECT_EQ(numbers.output, total[1] + " " + total[2] + " " + total[3] + " " + total[2] + " 30\n");
}

TEST(ReportPage, MtallyRefusesAnUnknownFormatBeforeItTouchesAFile) {
  ScratchDir dir;
  writeFile(dir / "DL3.TMP", "old extract");
  RunOptions options;
  options.arguments = {"s", "m"};
  options.environment["REPORTFORMATS"] = "html,pdf";
  const RunResult result = runProgram(programPath("mtally"), dir.path(), options);
  EXPECT_EQ(result.exitStatus, 2);
  EXPECT_EQ(result.output, "");
  EXPECT_EQ(result.errors,
            "mtally: REPORTFORMATS: \"pdf\" is no report format; REPORTFORMATS takes a comma list of html, json "
            "and csv\n");
  EXPECT_EQ(directoryNames(dir.path()), (std::vector<std::string>{"DL3.TMP"}));
}

// ---- the browser ----

// Chromium as root, with no terminal and no network: no sandbox (root),
// no GPU, a profile of its own, every host name unresolvable and a proxy
// that answers nothing, the console written to standard error.
RunResult runChromium(const ScratchDir& dir, const std::vector<std::string>& what, const std::string& page) {
  RunOptions options;
  options.arguments = {"120",
                       kChromium,
                       "--headless",
                       "--no-sandbox",
                       "--disable-gpu",
                       "--no-first-run",
                       "--user-data-dir=" + (dir / "profile").string(),
                       "--proxy-server=127.0.0.1:9",
                       "--host-resolver-rules=MAP * ~NOTFOUND",
                       "--disable-background-networking",
                       "--enable-logging=stderr",
                       "--v=0",
                       "--hide-scrollbars"};
  options.arguments.insert(options.arguments.end(), what.begin(), what.end());
  options.arguments.push_back("file://" + fs::absolute(page).string());
  options.environment["HOME"] = dir.path().string();
  options.environment["XDG_CONFIG_HOME"] = (dir / "config").string();
  options.environment["XDG_CACHE_HOME"] = (dir / "cache").string();
  return runProgram("/usr/bin/timeout", dir.path(), options);
}

// The lines of the browser's console in its log.
std::vector<std::string> consoleLines(const std::string& log) {
  std::vector<std::string> lines;
  for (const std::string& line : splitLines(log)) {
    if (line.find(":CONSOLE") != std::string::npos) lines.push_back(line);
  }
  return lines;
}

// Counts of the pixels of a PNG screenshot near each of the colours given
// as RRGGBB, and the image's size, as "W H count...", decoded with zlib.
constexpr const char* kPixelScript = R"py(
import struct, sys, zlib
data = open(sys.argv[1], 'rb').read()
assert data[:8] == b'\x89PNG\r\n\x1a\n'
at, idat = 8, b''
while at < len(data):
    length, kind = struct.unpack('>I4s', data[at:at + 8])
    body = data[at + 8:at + 8 + length]
    if kind == b'IHDR':
        width, height, depth, colour = struct.unpack('>IIBB', body[:10])
    elif kind == b'IDAT':
        idat += body
    at += 12 + length
assert depth == 8 and colour in (2, 6)
step = 3 if colour == 2 else 4
raw = zlib.decompress(idat)
stride = width * step
rows, previous, at = [], bytearray(stride), 0
for y in range(height):
    kind, line = raw[at], bytearray(raw[at + 1:at + 1 + stride])
    at += 1 + stride
    for i in range(stride):
        a = line[i - step] if i >= step else 0
        b = previous[i]
        c = previous[i - step] if i >= step else 0
        if kind == 1: line[i] = (line[i] + a) & 255
        elif kind == 2: line[i] = (line[i] + b) & 255
        elif kind == 3: line[i] = (line[i] + (a + b) // 2) & 255
        elif kind == 4:
            p = a + b - c
            pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
            line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
    rows.append(line)
    previous = line
colours = [tuple(int(c[i:i + 2], 16) for i in (0, 2, 4)) for c in sys.argv[2:]]
counts = [0] * len(colours)
for line in rows:
    for x in range(0, stride, step):
        pixel = line[x:x + 3]
        for k, c in enumerate(colours):
            if all(abs(pixel[j] - c[j]) <= 6 for j in range(3)):
                counts[k] += 1
print(width, height, *counts)
)py";

std::vector<long> pixelCounts(const ScratchDir& dir, const fs::path& png, const std::vector<std::string>& colours) {
  writeFile(dir / "pixels.py", kPixelScript);
  RunOptions options;
  options.arguments = {(dir / "pixels.py").string(), png.string()};
  options.arguments.insert(options.arguments.end(), colours.begin(), colours.end());
  const RunResult result = runProgram(kPython, dir.path(), options);
  EXPECT_EQ(result.exitStatus, 0) << result.errors;
  std::vector<long> counts;
  for (const std::string& word : splitWords(result.output)) counts.push_back(std::stol(word));
  return counts;
}

class ReportPageInBrowser : public ::testing::Test {
 protected:
  void SetUp() override {
    // setup.sh installs chromium; only a machine that cannot have it
    // skips.
    if (!fs::exists(kChromium)) GTEST_SKIP() << kChromium << " is not installed (scripts/setup.sh installs it)";
  }
};

TEST_F(ReportPageInBrowser, TheRenderedPageHoldsTheTotalsAndLogsNothing) {
  ScratchDir dir;
  const SampleRun run = runSampleMonth(dir, "html");
  ASSERT_EQ(run.result.exitStatus, 0) << run.result.errors;
  const std::vector<std::string> total = totalLine(readFile(dir / run.reportName));
  ASSERT_GE(total.size(), 4u);

  const RunResult dom = runChromium(dir, {"--dump-dom"}, dir / (run.reportName + ".html"));
  ASSERT_EQ(dom.exitStatus, 0) << dom.errors;
  // The totals row and the total line of the address table as the
  // browser built them.
  EXPECT_NE(dom.output.find("<tfoot><tr class=\"total\"><th scope=\"row\">Total</th><td class=\"n\">" + total[1] +
                            "</td><td class=\"n\">" + total[2] + "</td><td class=\"n\">" + total[3] + "</td>"),
            std::string::npos)
      << dom.output.substr(0, 4000);
  EXPECT_NE(dom.output.find("<td class=\"n\">" + total[2] + "</td><td class=\"n\">" + total[3] + "</td>"),
            std::string::npos);
  EXPECT_EQ(consoleLines(dom.errors), std::vector<std::string>{});

  // The check sees a console message where there is one.
  writeFile(dir / "noisy.html",
            "<!DOCTYPE html><html lang=\"en\"><head><meta charset=\"utf-8\"><title>t</title></head>"
            "<body><script>console.error('seen');</script></body></html>");
  const RunResult noisy = runChromium(dir, {"--dump-dom"}, dir / "noisy.html");
  EXPECT_EQ(consoleLines(noisy.errors).size(), 1u) << noisy.errors;
}

TEST_F(ReportPageInBrowser, TheScreenshotShowsTheChartsInLightAndDark) {
  ScratchDir dir;
  const SampleRun run = runSampleMonth(dir, "html");
  ASSERT_EQ(run.result.exitStatus, 0) << run.result.errors;
  const fs::path page = dir / (run.reportName + ".html");
  struct Scheme {
    const char* name;
    std::vector<std::string> flags;
    std::string background, bar, named;
  };
  // The colours of the page's style sheet for each setting.
  const Scheme schemes[] = {
      {"light", {}, "ffffff", "2f6fb3", "c0392b"},
      {"dark", {"--force-dark-mode", "--blink-settings=preferredColorScheme=0"}, "15171a", "5c9de3", "f07a62"}};
  for (const Scheme& scheme : schemes) {
    SCOPED_TRACE(scheme.name);
    const fs::path png = dir / (std::string(scheme.name) + ".png");
    std::vector<std::string> what = {"--window-size=1100,1500", "--screenshot=" + png.string()};
    what.insert(what.end(), scheme.flags.begin(), scheme.flags.end());
    const RunResult shot = runChromium(dir, what, page);
    ASSERT_EQ(shot.exitStatus, 0) << shot.errors;
    EXPECT_EQ(consoleLines(shot.errors), std::vector<std::string>{});
    const std::vector<long> counts = pixelCounts(dir, png, {scheme.background, scheme.bar, scheme.named});
    ASSERT_EQ(counts.size(), 5u);
    EXPECT_EQ(counts[0], 1100);
    EXPECT_EQ(counts[1], 1500);
    const long all = counts[0] * counts[1];
    // Mostly the page's background, with bars drawn in the chart
    // colours: the busiest of each chart in its own.
    EXPECT_GT(counts[2], all / 2);
    EXPECT_GT(counts[3], 5000);
    EXPECT_GT(counts[4], 1000);
    // scripts/screenshot.sh keeps the light one for the README.
    const char* keep = std::getenv("MTALLY_KEEP_SCREENSHOT");
    if (keep != nullptr && *keep != '\0' && std::string(scheme.name) == "light") {
      fs::copy_file(png, keep, fs::copy_options::overwrite_existing);
    }
  }
}

// The last cell of every row of every table of the page, as Python's
// html5lib reads it, each found as a word of the printed text as often
// as the page has it: a column cut off at the edge of the paper would
// be missing.
constexpr const char* kPrintedColumnsScript = R"py(
import collections, html5lib, sys
tree = html5lib.HTMLParser(strict=True, namespaceHTMLElements=False).parse(open(sys.argv[1], 'rb'))
words = collections.Counter(open(sys.argv[2], encoding='utf-8').read().split())
wanted = collections.Counter()
for table in tree.iter('table'):
    for row in table.iter('tr'):
        cells = [''.join(cell.itertext()).strip() for cell in row if cell.tag in ('td', 'th')]
        if cells and cells[-1] and ' ' not in cells[-1]:
            wanted[cells[-1]] += 1
missing = {word: count for word, count in wanted.items() if words[word] < count}
print(sum(wanted.values()), missing)
)py";

TEST_F(ReportPageInBrowser, BothPagesPrintOnA4WithEveryColumn) {
  ScratchDir dir;
  const SampleRun run = runSampleMonth(dir, "html");
  ASSERT_EQ(run.result.exitStatus, 0) << run.result.errors;
  // The detailed report of the same month from the sorted extract mtally
  // left behind: its area table, with the links, is the widest.
  RunOptions detail;
  detail.arguments = {"06-01-1995", "06-30-1995", "2", "250", "1", "JUN_DET.191"};
  detail.environment["REPORTFORMATS"] = "html";
  detail.fakeDate = "1995-07-10";
  ASSERT_EQ(runProgram(programPath("DETAIL2"), dir.path(), detail).exitStatus, 0);
  writeFile(dir / "columns.py", kPrintedColumnsScript);
  for (const std::string& name : {run.reportName, std::string("JUN_DET.191")}) {
    SCOPED_TRACE(name);
    const fs::path pdf = dir / (name + ".pdf");
    const RunResult printed =
        runChromium(dir, {"--no-pdf-header-footer", "--print-to-pdf=" + pdf.string()}, dir / (name + ".html"));
    ASSERT_EQ(printed.exitStatus, 0) << printed.errors;
    // Every page A4: 210 by 297 mm, 595 by 842 points.
    const std::string bytes = readFile(pdf);
    std::size_t pages = 0;
    for (std::size_t at = bytes.find("/MediaBox ["); at != std::string::npos; at = bytes.find("/MediaBox [", at + 1)) {
      const std::vector<std::string> box = splitWords(bytes.substr(at + 11, bytes.find(']', at) - at - 11));
      ASSERT_EQ(box.size(), 4u);
      EXPECT_NEAR(std::stod(box[2]), 595.3, 1.0);
      EXPECT_NEAR(std::stod(box[3]), 841.9, 1.0);
      ++pages;
    }
    EXPECT_GT(pages, 1u);
    RunOptions text;
    text.arguments = {"-layout", pdf.string(), (dir / (name + ".txt")).string()};
    ASSERT_EQ(runProgram("/usr/bin/pdftotext", dir.path(), text).exitStatus, 0);
    RunOptions check;
    check.arguments = {(dir / "columns.py").string(), (dir / (name + ".html")).string(),
                       (dir / (name + ".txt")).string()};
    const RunResult columns = runProgram(kPython, dir.path(), check);
    ASSERT_EQ(columns.exitStatus, 0) << columns.errors;
    const std::vector<std::string> words = splitWords(columns.output);
    ASSERT_EQ(words.size(), 2u) << columns.output;
    EXPECT_GT(std::stol(words[0]), 50);
    EXPECT_EQ(words[1], "{}") << "cells missing from the print: " << columns.output;
  }
}

}  // namespace
