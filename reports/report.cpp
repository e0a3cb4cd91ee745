#include "report.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <unordered_set>

#include "failure.h"
#include "log_record.h"

namespace {

// ---- numbers and columns ----

// The decimal digits of a value, written at the end of `digits`.
std::string_view decimalText(std::int64_t value, char (&digits)[24]) {
  char* const end = digits + sizeof digits;
  char* p = end;
  // Through the unsigned value, so that the most negative value works too.
  std::uint64_t magnitude = value < 0 ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
  do {
    *--p = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  if (value < 0) *--p = '-';
  return std::string_view(p, static_cast<std::size_t>(end - p));
}

void appendNumber(std::string& line, std::int64_t value) {
  char digits[24];
  line.append(decimalText(value, digits));
}

std::string numberText(std::int64_t value) {
  std::string text;
  appendNumber(text, value);
  return text;
}

// Appends `text` so that it ends in column `endColumn`, or one blank after
// the line when the line already reaches that far.
void appendRight(std::string& line, std::string_view text, std::size_t endColumn) {
  if (line.size() + text.size() < endColumn) {
    line.append(endColumn - text.size() - line.size(), ' ');
  } else {
    line.push_back(' ');
  }
  line.append(text);
}

void appendNumberRight(std::string& line, std::int64_t value, std::size_t endColumn) {
  char digits[24];
  appendRight(line, decimalText(value, digits), endColumn);
}

std::string cutToWidth(std::string line) {
  if (line.size() > static_cast<std::size_t>(kReportWidth)) line.resize(kReportWidth);
  return line;
}

const std::string kDoubleRule(kReportWidth, '=');
const std::string kSingleRule(kReportWidth, '-');

// ---- calendar, for the length of the period ----

bool isDigit(char c) { return c >= '0' && c <= '9'; }

int digitsValue(std::string_view text, std::size_t at, std::size_t count) {
  int value = 0;
  for (std::size_t i = 0; i < count; ++i) value = value * 10 + (text[at + i] - '0');
  return value;
}

bool isLeap(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int daysInMonth(int month, int year) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && isLeap(year) ? 29 : kDays[month - 1];
}

// Days since 1 March of year 0 of the Gregorian calendar, or -1 when the
// text is no real date MM-DD-YYYY.
std::int64_t civilDay(std::string_view date) {
  if (date.size() != 10 || date[2] != '-' || date[5] != '-') return -1;
  for (std::size_t i : {0, 1, 3, 4, 6, 7, 8, 9}) {
    if (!isDigit(date[i])) return -1;
  }
  const int month = digitsValue(date, 0, 2);
  const int day = digitsValue(date, 3, 2);
  int year = digitsValue(date, 6, 4);
  if (month < 1 || month > 12 || day < 1 || day > daysInMonth(month, year)) return -1;
  const int shiftedMonth = month > 2 ? month - 3 : month + 9;
  if (month <= 2) --year;
  return std::int64_t{365} * year + year / 4 - year / 100 + year / 400 + (153 * shiftedMonth + 2) / 5 + day - 1;
}

// ---- the run ----

struct AddressLine {
  std::int16_t zone = 0, net = 0, node = 0, point = 0;
  std::int64_t areas = 0;
  std::int64_t traffic = 0;
  std::int64_t dups = 0;
};

using AreaName = std::array<unsigned char, kAreaSize>;

// The hash of an area name for the set of distinct areas: its two halves
// mixed.
struct AreaNameHash {
  std::size_t operator()(const AreaName& name) const {
    std::uint64_t low, high;
    std::memcpy(&low, name.data(), 8);
    std::memcpy(&high, name.data() + 8, 8);
    return static_cast<std::size_t>((low * 0x9E3779B97F4A7C15ull) ^ (high + (high >> 29)) * 0xBF58476D1CE4E5B9ull);
  }
};

// What the pass over the extract has gathered so far.
struct Tally {
  // The group being summed: one address and one area.
  unsigned char groupKey[kAreaSize + 8] = {};
  bool inGroup = false;
  std::int64_t areaTraffic = 0, areaDups = 0;
  AddressLine address;  // the address being summed
  std::int64_t records = 0;
  std::int64_t traffic = 0, dups = 0;
  std::int64_t addresses = 0;
  std::unordered_set<AreaName, AreaNameHash> areaNames;  // every area met
  std::vector<AddressLine> addressLines;  // SUMMARY2: one per address
};

// Report text gathered and sent to the report file and standard output.
struct ReportOutput {
  int fileFd = -1;
  std::string fileName;    // the work file, renamed when complete
  std::string reportName;  // its name then
  int stdoutFd = 1;
  bool stdoutOpen = true;
  int stdoutErrno = 0;
  std::string buffer;
  std::string line;  // the line being built, kept for its capacity
};

constexpr std::size_t kOutputFlushSize = 64 * 1024;

void writeAllTo(int fd, const char* bytes, std::size_t n, int& error) {
  while (n > 0) {
    const ssize_t put = ::write(fd, bytes, n);
    if (put < 0) {
      if (errno == EINTR) continue;
      error = errno;
      return;
    }
    bytes += put;
    n -= static_cast<std::size_t>(put);
  }
}

void flushOutput(ReportOutput& out) {
  int fileError = 0;
  writeAllTo(out.fileFd, out.buffer.data(), out.buffer.size(), fileError);
  if (fileError != 0) {
    errno = fileError;
    throwErrno("writing " + out.reportName);
  }
  // Standard output going away (a pager quit early) does not spoil the
  // report file.
  if (out.stdoutOpen) {
    writeAllTo(out.stdoutFd, out.buffer.data(), out.buffer.size(), out.stdoutErrno);
    if (out.stdoutErrno != 0) out.stdoutOpen = false;
  }
  out.buffer.clear();
}

void emitLine(ReportOutput& out, std::string_view line) {
  out.buffer.append(line);
  out.buffer.push_back('\n');
  if (out.buffer.size() >= kOutputFlushSize) flushOutput(out);
}

// A text, control bytes shown as printableText shows them.
void appendPrintable(std::string& line, std::string_view text) {
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    line.push_back(byte == 0 ? ' ' : (byte < 0x20 || byte == 0x7F) ? '.' : c);
  }
}

// An area's name: its 16 bytes without the zero bytes that complete it.
void appendAreaName(std::string& line, const unsigned char* area) {
  std::size_t length = kAreaSize;
  while (length > 0 && area[length - 1] == 0) --length;
  if (length == 0) {
    line.append("(no name)");
  } else {
    appendPrintable(line, std::string_view(reinterpret_cast<const char*>(area), length));
  }
}

void appendAddress(std::string& line, std::int16_t zone, std::int16_t net, std::int16_t node, std::int16_t point) {
  appendNumber(line, zone);
  line.push_back(':');
  appendNumber(line, net);
  line.push_back('/');
  appendNumber(line, node);
  if (point != 0) {
    line.push_back('.');
    appendNumber(line, point);
  }
}

// ---- DETAIL2 columns ----
constexpr std::size_t kDetailTrafficEnd = 52;
constexpr std::size_t kDetailDupsEnd = 66;

// Ends the line begun in out.line with the two numbers and emits it.
void finishDetailLine(ReportOutput& out, std::int64_t traffic, std::int64_t dups) {
  std::string& line = out.line;
  appendNumberRight(line, traffic, kDetailTrafficEnd);
  appendNumberRight(line, dups, kDetailDupsEnd);
  emitLine(out, line);
}

// ---- SUMMARY2 columns ----
constexpr std::size_t kSummaryAddressEnd = 18;
constexpr std::size_t kSummaryAreasEnd = 24;
constexpr std::size_t kSummaryTrafficEnd = 35;
constexpr std::size_t kSummaryDupsEnd = 43;
constexpr std::size_t kSummaryPerDayEnd = 53;
constexpr std::size_t kSummaryShareEnd = 60;
constexpr int kSummaryBarWidth = 18;

// The numbers of a summary line after `line` (which holds the address).
void appendSummaryNumbers(std::string& line, std::int64_t areas, std::int64_t traffic, std::int64_t dups,
                          std::int64_t days, std::int64_t totalTraffic) {
  appendNumberRight(line, areas, kSummaryAreasEnd);
  appendNumberRight(line, traffic, kSummaryTrafficEnd);
  appendNumberRight(line, dups, kSummaryDupsEnd);
  appendRight(line, days > 0 ? perDayText(traffic, days) : "-", kSummaryPerDayEnd);
  appendRight(line, shareText(traffic, totalTraffic), kSummaryShareEnd);
}

void summaryAddressLine(ReportOutput& out, const AddressLine& a, std::int64_t days, std::int64_t totalTraffic,
                        std::int64_t busiest) {
  std::string& line = out.line;
  line.assign(1, ' ');
  appendAddress(line, a.zone, a.net, a.node, a.point);
  const std::size_t addressEnd = line.size();
  appendSummaryNumbers(line, a.areas, a.traffic, a.dups, days, totalTraffic);
  if (line.size() > static_cast<std::size_t>(kReportWidth)) {
    // A long address takes a line of its own.
    line.resize(addressEnd);
    emitLine(out, line);
    line.assign(1, ' ');
    appendSummaryNumbers(line, a.areas, a.traffic, a.dups, days, totalTraffic);
  }
  const int room = kReportWidth - static_cast<int>(line.size()) - 1;
  const std::string bar = shareBar(a.traffic, busiest, std::min(kSummaryBarWidth, room));
  if (!bar.empty()) line.append(" ").append(bar);
  emitLine(out, line);
}

// ---- the pass ----

void closeArea(ReportKind kind, Tally& tally, ReportOutput& out) {
  if (!tally.inGroup) return;
  AreaName name;
  std::memcpy(name.data(), tally.groupKey, kAreaSize);
  tally.areaNames.insert(name);
  tally.address.areas += 1;
  tally.address.traffic += tally.areaTraffic;
  tally.address.dups += tally.areaDups;
  if (kind == ReportKind::Detail) {
    out.line.assign(4, ' ');
    appendAreaName(out.line, tally.groupKey);
    finishDetailLine(out, tally.areaTraffic, tally.areaDups);
  }
  tally.areaTraffic = 0;
  tally.areaDups = 0;
}

void closeAddress(ReportKind kind, Tally& tally, ReportOutput& out) {
  if (!tally.inGroup) return;
  tally.addresses += 1;
  tally.traffic += tally.address.traffic;
  tally.dups += tally.address.dups;
  if (kind == ReportKind::Detail) {
    out.line.assign("    Total, ");
    appendNumber(out.line, tally.address.areas);
    out.line.append(tally.address.areas == 1 ? " area" : " areas");
    finishDetailLine(out, tally.address.traffic, tally.address.dups);
    emitLine(out, "");
  } else {
    tally.addressLines.push_back(tally.address);
  }
  tally.address = AddressLine{};
}

void startAddress(ReportKind kind, Tally& tally, ReportOutput& out, const unsigned char* record) {
  tally.address.zone = recordInt16(record, kOffsetZone);
  tally.address.net = recordInt16(record, kOffsetNet);
  tally.address.node = recordInt16(record, kOffsetNode);
  tally.address.point = recordInt16(record, kOffsetPoint);
  if (kind == ReportKind::Detail) {
    out.line.assign(1, ' ');
    appendAddress(out.line, tally.address.zone, tally.address.net, tally.address.node, tally.address.point);
    emitLine(out, out.line);
  }
}

// One record of the extract: its area and address (24 bytes from the area
// on) decide whether it opens a new group.
void tallyRecord(ReportKind kind, Tally& tally, ReportOutput& out, const unsigned char* record) {
  const unsigned char* key = record + kOffsetArea;
  constexpr std::size_t kKeySize = sizeof tally.groupKey;
  if (!tally.inGroup || std::memcmp(key, tally.groupKey, kKeySize) != 0) {
    const bool newAddress = !tally.inGroup || std::memcmp(key + kAreaSize, tally.groupKey + kAreaSize, 8) != 0;
    closeArea(kind, tally, out);
    if (newAddress) {
      closeAddress(kind, tally, out);
      startAddress(kind, tally, out, record);
    }
    std::memcpy(tally.groupKey, key, kKeySize);
    tally.inGroup = true;
  }
  tally.areaTraffic += recordInt16(record, kOffsetTrafficCount);
  tally.areaDups += recordInt16(record, kOffsetDupCount);
  tally.records += 1;
}


void writeColumnHeads(ReportKind kind, ReportOutput& out) {
  std::string line;
  if (kind == ReportKind::Detail) {
    line = " Address / area";
    appendRight(line, "Traffic", kDetailTrafficEnd);
    appendRight(line, "Dups", kDetailDupsEnd);
  } else {
    line = " Address";
    appendRight(line, "Areas", kSummaryAreasEnd);
    appendRight(line, "Traffic", kSummaryTrafficEnd);
    appendRight(line, "Dups", kSummaryDupsEnd);
    appendRight(line, "Per day", kSummaryPerDayEnd);
    appendRight(line, "Share", kSummaryShareEnd);
    line.append(" Bar of the share");
  }
  emitLine(out, line);
  emitLine(out, kSingleRule);
}

void writeTotals(ReportKind kind, Tally& tally, ReportOutput& out, std::int64_t days) {
  const auto areas = static_cast<std::int64_t>(tally.areaNames.size());
  if (kind == ReportKind::Detail) {
    emitLine(out, kDoubleRule);
    out.line.assign(" Grand total");
    finishDetailLine(out, tally.traffic, tally.dups);
  } else {
    std::int64_t busiest = 0;
    for (const AddressLine& a : tally.addressLines) busiest = std::max(busiest, a.traffic);
    for (const AddressLine& a : tally.addressLines) summaryAddressLine(out, a, days, tally.traffic, busiest);
    emitLine(out, kSingleRule);
    if (busiest > 0 && tally.traffic > 0) {
      std::string legend = " The busiest address has the full bar of ";
      appendNumber(legend, kSummaryBarWidth);
      legend.append(" marks: ").append(shareText(busiest, tally.traffic)).append(" of all traffic.");
      emitLine(out, legend);
    }
    emitLine(out, kDoubleRule);
    std::string line = " Total";
    appendSummaryNumbers(line, areas, tally.traffic, tally.dups, days, tally.traffic);
    emitLine(out, line);
  }
  std::string counts(1, ' ');
  counts.append(numberText(tally.addresses)).append(tally.addresses == 1 ? " address, " : " addresses, ");
  counts.append(numberText(areas)).append(areas == 1 ? " area, " : " areas, ");
  counts.append(numberText(tally.records)).append(tally.records == 1 ? " record." : " records.");
  emitLine(out, counts);
  emitLine(out, kDoubleRule);
}

int openExtract(const std::string& extractName) {
  const int fd = ::open(extractName.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) throw ModuleStop{1, "no sorted extract: the sort did not run", false};
    throwErrno("opening " + extractName);
  }
  return fd;
}

int createWorkFile(const std::string& reportName, std::string& workName) {
  for (int attempt = 0;; ++attempt) {
    workName = reportName + ".part-" + std::to_string(::getpid()) + "-" + std::to_string(attempt);
    const int fd = ::open(workName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0) return fd;
    if (errno != EEXIST || attempt == 100) throwErrno("creating " + reportName);
  }
}

// Reads the extract in one pass and writes the report body and totals.
void reportFromExtract(ReportKind kind, int extractFd, const std::string& extractName, ReportOutput& out,
                       std::int64_t days) {
  constexpr std::size_t kChunk = std::size_t{kLogRecordSize} * 3200;
  std::unique_ptr<unsigned char[]> buffer(new unsigned char[kChunk]);
  Tally tally;
  std::size_t held = 0;  // bytes of a record begun in the last read
  for (;;) {
    const ssize_t got = ::read(extractFd, buffer.get() + held, kChunk - held);
    if (got < 0) {
      if (errno == EINTR) continue;
      throwErrno("reading " + extractName);
    }
    if (got == 0) break;
    const std::size_t fill = held + static_cast<std::size_t>(got);
    const std::size_t whole = fill - fill % kLogRecordSize;
    for (std::size_t at = 0; at < whole; at += kLogRecordSize) tallyRecord(kind, tally, out, buffer.get() + at);
    held = fill - whole;
    std::memmove(buffer.get(), buffer.get() + whole, held);
  }
  if (held != 0) {
    std::fprintf(stderr, "%s: %s ends in %zu bytes that are no whole record; they are left out\n",
                 kind == ReportKind::Detail ? "DETAIL2" : "SUMMARY2", extractName.c_str(), held);
  }
  if (tally.records == 0) {
    emitLine(out, "");
    emitLine(out, " No echomail traffic in this period.");
    emitLine(out, "");
    emitLine(out, kDoubleRule);
    return;
  }
  closeArea(kind, tally, out);
  closeAddress(kind, tally, out);
  writeTotals(kind, tally, out, days);
}

bool isPlainFileName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

const char* moduleName(ReportKind kind) { return kind == ReportKind::Detail ? "DETAIL2" : "SUMMARY2"; }

}  // namespace

std::string addressText(std::int16_t zone, std::int16_t net, std::int16_t node, std::int16_t point) {
  std::string text;
  appendAddress(text, zone, net, node, point);
  return text;
}

std::string systemAddress(std::string_view line5, std::string_view line6, std::string_view line7) {
  for (std::string_view line : {line5, line6, line7}) {
    if (line.empty() || !std::all_of(line.begin(), line.end(), isDigit)) return "";
  }
  return std::string(line5) + ":" + std::string(line6) + "/" + std::string(line7);
}

std::int64_t periodDays(std::string_view firstDate, std::string_view lastDate) {
  const std::int64_t first = civilDay(firstDate);
  const std::int64_t last = civilDay(lastDate);
  if (first < 0 || last < first) return 0;
  return last - first + 1;
}

std::string perDayText(std::int64_t traffic, std::int64_t days) {
  const std::uint64_t magnitude =
      traffic < 0 ? 0 - static_cast<std::uint64_t>(traffic) : static_cast<std::uint64_t>(traffic);
  const auto perDay = static_cast<std::uint64_t>(days);
  std::uint64_t whole = magnitude / perDay;
  // Tenths, half up: (2 * 10 * remainder + days) / (2 * days); the
  // remainder is below days, so nothing overflows.
  std::uint64_t tenths = (20 * (magnitude % perDay) + perDay) / (2 * perDay);
  if (tenths == 10) {
    whole += 1;
    tenths = 0;
  }
  std::string text = traffic < 0 && (whole != 0 || tenths != 0) ? "-" : "";
  appendNumber(text, static_cast<std::int64_t>(whole));
  text.push_back('.');
  text.push_back(static_cast<char>('0' + tenths));
  return text;
}

std::string shareText(std::int64_t part, std::int64_t whole) {
  if (whole <= 0) return "-";
  const long double tenths = static_cast<long double>(part) * 1000.0L / static_cast<long double>(whole);
  if (tenths >= 9999.5L) return ">999%";
  if (tenths <= -999.5L) return "<-99%";
  const long long rounded = static_cast<long long>(tenths < 0 ? tenths - 0.5L : tenths + 0.5L);
  const long long magnitude = rounded < 0 ? -rounded : rounded;
  std::string text = rounded < 0 ? "-" : "";
  appendNumber(text, magnitude / 10);
  text.push_back('.');
  text.push_back(static_cast<char>('0' + magnitude % 10));
  text.push_back('%');
  return text;
}

std::string shareBar(std::int64_t part, std::int64_t largest, int width) {
  if (largest <= 0 || part <= 0 || width <= 0) return "";
  const long double filled = static_cast<long double>(part) * width / static_cast<long double>(largest);
  const int marks = std::clamp(static_cast<int>(filled + 0.5L), 1, width);
  return std::string(static_cast<std::size_t>(marks), '#');
}

std::string printableText(std::string_view text) {
  std::string shown;
  appendPrintable(shown, text);
  return shown;
}

std::vector<std::string> reportHeader(ReportKind kind, const ReportTexts& texts) {
  std::vector<std::string> lines;
  lines.push_back(kDoubleRule);
  const std::string title =
      kind == ReportKind::Detail ? " Echomail traffic, detailed report" : " Echomail traffic, summary report";
  const std::string name = printableText(texts.reportName);
  if (title.size() + 1 + name.size() <= static_cast<std::size_t>(kReportWidth)) {
    std::string line = title;
    appendRight(line, name, kReportWidth);
    lines.push_back(line);
  } else {
    lines.push_back(title);
    lines.push_back(cutToWidth(" Report   " + name));
  }
  const std::string address = systemAddress(texts.configLine5, texts.configLine6, texts.configLine7);
  if (!address.empty()) {
    lines.push_back(" System   " + address);
  } else {
    std::string_view label = " System   ";
    for (const std::string* line : {&texts.configLine5, &texts.configLine6, &texts.configLine7}) {
      if (line->empty()) continue;
      std::string shown(label);
      shown.append(printableText(*line));
      lines.push_back(cutToWidth(shown));
      label = "          ";
    }
  }
  std::string period =
      " Period   " + printableText(texts.periodFirstDate) + " through " + printableText(texts.periodLastDate);
  const std::int64_t days = periodDays(texts.periodFirstDate, texts.periodLastDate);
  if (days > 0) period += ", " + numberText(days) + (days == 1 ? " day" : " days");
  lines.push_back(cutToWidth(period));
  if (texts.reportName.find("_DUP") != std::string::npos) {
    lines.push_back(" Note     Only areas with duplicate messages are counted.");
  }
  lines.push_back(kDoubleRule);
  return lines;
}

ReportTexts reportTextsFromArguments(int argc, char** argv) {
  if (argc != 7) {
    throw ModuleStop{2, "six texts expected, " + std::to_string(argc - 1) + " given", true};
  }
  ReportTexts texts{argv[1], argv[2], argv[3], argv[4], argv[5], argv[6]};
  if (!isPlainFileName(texts.reportName)) {
    throw ModuleStop{2, "the report name \"" + texts.reportName + "\" is no file name of the current directory",
                     true};
  }
  return texts;
}

void writeReport(ReportKind kind, const ReportTexts& texts, const std::string& extractName, int stdoutFd) {
  const int extractFd = openExtract(extractName);
  ReportOutput out;
  out.stdoutFd = stdoutFd;
  out.reportName = texts.reportName;
  out.buffer.reserve(kOutputFlushSize + 4096);
  try {
    out.fileFd = createWorkFile(texts.reportName, out.fileName);
  } catch (...) {
    ::close(extractFd);
    throw;
  }
  try {
    for (const std::string& line : reportHeader(kind, texts)) emitLine(out, line);
    writeColumnHeads(kind, out);
    reportFromExtract(kind, extractFd, extractName, out, periodDays(texts.periodFirstDate, texts.periodLastDate));
    flushOutput(out);
    if (::close(out.fileFd) != 0) {
      out.fileFd = -1;
      throwErrno("writing " + texts.reportName);
    }
    out.fileFd = -1;
    if (::rename(out.fileName.c_str(), texts.reportName.c_str()) != 0) throwErrno("putting " + texts.reportName + " in place");
  } catch (...) {
    if (out.fileFd >= 0) ::close(out.fileFd);
    ::unlink(out.fileName.c_str());
    ::close(extractFd);
    throw;
  }
  ::close(extractFd);
  if (out.stdoutErrno != 0 && out.stdoutErrno != EPIPE) {
    errno = out.stdoutErrno;
    throwErrno("writing the report to standard output");
  }
}

int runReportModule(ReportKind kind, int argc, char** argv) {
  const char* module = moduleName(kind);
  // A reader of standard output that goes away is noticed as a failed
  // write, not as a signal that would leave the work file behind.
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
  try {
    const ReportTexts texts = reportTextsFromArguments(argc, argv);
    writeReport(kind, texts, kSortedExtractName, STDOUT_FILENO);
  } catch (const ModuleStop& stop) {
    std::fprintf(stderr, "%s: %s\n", module, stop.message.c_str());
    if (stop.showUsage) {
      std::fprintf(stderr,
                   "usage: %s FIRST-DATE LAST-DATE CONFIG-LINE-5 CONFIG-LINE-6 CONFIG-LINE-7 REPORT-NAME\n",
                   module);
    }
    return stop.exitStatus;
  } catch (const RunError& error) {
    std::fprintf(stderr, "%s: %s\n", module, errorReportText(error).c_str());
    return error.number;
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "%s: %s\n", module, errorReportText(RunError{kErrOutOfMemory, "making the report"}).c_str());
    return kErrOutOfMemory;
  }
  return 0;
}
