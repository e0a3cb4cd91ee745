// The tables of the reports.
#include "report_layout.h"

#include <algorithm>
#include <cstring>
#include <numeric>

#include "calendar.h"
#include "report_line.h"
#include "report_text.h"
#include "version.h"

namespace {

// Only the footer's "Made" line uses this name, and a kind that is not Detail counts as the
// summary.
const char* moduleName(ReportKind kind) { return kind == ReportKind::Detail ? "DETAIL2" : "SUMMARY2"; }

// Tests the ASCII range only: a byte of 0x80 or more is no digit whether char is signed or not,
// and no locale plays a part.
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// A line as the report holds it: at most 79 columns, no trailing blank.
void addLine(ReportStream& out, std::string_view line) {
  // The cut comes before the trimming, because a cut at column 79 can leave blanks at the new end
  // of the line.
  if (line.size() > static_cast<std::size_t>(kReportWidth)) line = line.substr(0, kReportWidth);
  while (!line.empty() && line.back() == ' ') line.remove_suffix(1);
  writeLine(out, line);
}

// ---- the period line ----

std::string periodLine(const ReportTexts& texts) {
  // Placed from the two date texts alone, so the header can be laid without a tally.
  const PeriodFrame frame = periodFrame(texts.periodFirstDate, texts.periodLastDate);
  std::string line = " Period   ";
  switch (frame.problem) {
    case PeriodProblem::None:
      line +=
          texts.periodFirstDate + " through " + texts.periodLastDate + ", " + countText(frame.days(), "day", "days");
      break;
    case PeriodProblem::StartNotADate: line += "not placed: no log record on or after the start date"; break;
    case PeriodProblem::EndNotADate: line += "not placed: the end of the period is no date"; break;
    case PeriodProblem::EndBeforeStart:
      // The one text with a line break: layReportHeader splits it there, as addLine takes a single
      // line. The ten blanks put the second line under the text after " Period   ".
      line += "not placed: the end date lies before the start date\n          (start " + texts.periodFirstDate +
              ", end " + texts.periodLastDate + ")";
      break;
  }
  return line;
}

// A text after a label, broken at blanks into lines of at most 79
// columns; the lines after the first are indented under the text.
void addWrapped(ReportStream& out, std::string_view label, std::string_view text) {
  // The label must be shorter than 79 columns: with no room left a pass would take nothing off the
  // text, and beyond that the unsigned difference wraps. " Filters  " takes 10 and leaves 69.
  const std::size_t room = static_cast<std::size_t>(kReportWidth) - label.size();
  std::string_view rest = text;
  bool first = true;
  // An empty text writes nothing at all, not even its label.
  while (!rest.empty()) {
    std::size_t cut = rest.size();
    if (cut > room) {
      // The search starts at index room itself, so a word that ends exactly at the last column
      // stays whole when a blank follows it. A word longer than the room has no blank to break at
      // and is cut hard.
      cut = rest.rfind(' ', room);
      if (cut == std::string_view::npos || cut == 0) cut = room;
    }
    std::string line = first ? std::string(label) : std::string(label.size(), ' ');
    line.append(rest.substr(0, cut));
    addLine(out, line);
    // The blanks at the break go too, however many, so that the next line starts exactly under the
    // text.
    rest.remove_prefix(cut);
    while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
    first = false;
  }
}

// ---- SUMMARY2's address table ----
constexpr std::size_t kAddressAreasEnd = 24;
constexpr std::size_t kAddressTrafficEnd = 33;
constexpr std::size_t kAddressDupsEnd = 40;
constexpr std::size_t kAddressRateEnd = 47;
constexpr std::size_t kAddressPerDayEnd = 56;
constexpr std::size_t kAddressShareEnd = 63;
// 63 columns of address and numbers, one blank and 15 marks make exactly the 79 of a line; a wider
// column above must be taken from the bar.
constexpr int kAddressBarWidth = 15;

// Rows and total line share this, so that the total stands under its columns. The total passes the
// same traffic twice and so gets the share of the whole.
void appendAddressNumbers(std::string& line, std::int64_t areas, std::int64_t traffic, std::int64_t dups,
                          std::int64_t days, std::int64_t totalTraffic) {
  appendNumberRight(line, areas, kAddressAreasEnd);
  appendNumberRight(line, traffic, kAddressTrafficEnd);
  appendNumberRight(line, dups, kAddressDupsEnd);
  appendRight(line, dupsRateText(traffic, dups), kAddressRateEnd);
  // perDayText is called only with a positive number of days; otherwise the column shows "-".
  appendRight(line, days > 0 ? perDayText(traffic, days) : "-", kAddressPerDayEnd);
  appendRight(line, shareText(traffic, totalTraffic), kAddressShareEnd);
}

// Adds a bar scaled to the largest value, after one blank. The room shrinks with the line: 63
// columns used leave 79 - 63 - 1 = 15 marks, 70 leave 8, whatever width is asked for. A bar
// without marks adds no blank either.
void appendBar(std::string& line, std::int64_t part, std::int64_t largest, int width) {
  const int room = kReportWidth - static_cast<int>(line.size()) - 1;
  const std::string bar = shareBar(part, largest, std::min(width, room));
  if (!bar.empty()) line.append(" ").append(bar);
}

// ---- the area table ----
constexpr std::size_t kAreaRankEnd = 5;
// The heading pads to this column, but layAreaRows reaches it as the rank's end, 5, and one blank;
// the two must change together.
constexpr std::size_t kAreaNameColumn = 6;
// Two columns right of the area names, so that links stand indented under their area.
constexpr std::size_t kLinkAddressColumn = 8;
constexpr std::size_t kAreaLinksEnd = 29;
constexpr std::size_t kAreaTrafficEnd = 39;
constexpr std::size_t kAreaDupsEnd = 47;
constexpr std::size_t kAreaRateEnd = 54;
constexpr std::size_t kAreaShareEnd = 61;
// As in the address table, 61 columns, a blank and 17 marks fill the 79.
constexpr int kAreaBarWidth = 17;

// ---- DETAIL2's blocks ----
constexpr std::size_t kDetailTrafficEnd = 52;
constexpr std::size_t kDetailDupsEnd = 66;

// For the total lines, which are built as strings. The link rows in layDetailBlockRows put their
// numbers at the same two ends through ReportLine, so both must keep to these constants.
void appendDetailNumbers(std::string& line, std::int64_t traffic, std::int64_t dups) {
  appendNumberRight(line, traffic, kDetailTrafficEnd);
  appendNumberRight(line, dups, kDetailDupsEnd);
}

// ---- traffic by time ----

enum class TimeUnit { Day, Week, Month };

// One line of the time table: a day, or the part of a week or month that lies in the period. Both
// days are included, so its length is lastDay - firstDay + 1.
struct TimeLine {
  std::int32_t firstDay = 0, lastDay = 0;  // within the period
  std::int64_t traffic = 0, dups = 0;
  // The whole week or month lies in the period (a day always does); the
  // period's ends may cut the first and the last.
  bool whole = true;
};

// Up to 62 days get a line each; 63 days already go by week, which makes 9 or 10 lines.
constexpr std::int64_t kMostDayLines = 62;
// This limit counts days, not lines: 190 days touch 28 weeks, and from 191 days on the table goes
// by month.
constexpr std::int64_t kMostWeekDays = 190;
// Starts with Sunday because weekdayNumber counts from Sunday as 0; timeLines relies on the same
// numbering.
constexpr const char* kWeekdayNames[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* kMonthNames[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// The text has the month at position 0, the day at 3 and the year at 6, with fixed widths;
// timeLabel and timeLines cut their parts out by these positions.
std::string dayText(std::int32_t day) { return dateFromDayNumber(day); }

// A week shows its ends as the period cut them, while a month shows only its name and year even
// when cut. The widths are fixed for each unit, and labelEnd in layTrafficByTimeTable counts on
// them.
std::string timeLabel(TimeUnit unit, const TimeLine& t) {
  const std::string first = dayText(t.firstDay);
  switch (unit) {
    case TimeUnit::Day: return first + " " + kWeekdayNames[weekdayNumber(first)];
    case TimeUnit::Week: return first + " to " + dayText(t.lastDay);
    case TimeUnit::Month: return std::string(kMonthNames[std::stoi(first.substr(0, 2)) - 1]) + " " + first.substr(6, 4);
  }
  return first;
}

// Splits the period into lines of the unit, each summed from the days.
std::vector<TimeLine> timeLines(TimeUnit unit, const ReportTally& tally, const PeriodFrame& period) {
  std::vector<TimeLine> lines;
  // Each pass takes one line and goes on at the day after it, so the lines cover the period
  // without gap or overlap. Needs a placed period whose days each have an element in dayTraffic
  // and dayDups.
  for (std::int32_t day = period.firstDay; day <= period.lastDay;) {
    std::int32_t last = day;
    bool startsWhole = true;
    if (unit == TimeUnit::Week) {
      // Turns Sunday = 0 into Monday = 0: Monday 1 gives 0, Wednesday 3 gives 2, Sunday 0 gives 6.
      // From a Wednesday the week's Sunday is then 6 - 2 = 4 days on.
      const int sinceMonday = (weekdayNumber(dayText(day)) + 6) % 7;
      last = day + (6 - sinceMonday);
      startsWhole = sinceMonday == 0;
    } else if (unit == TimeUnit::Month) {
      const std::string text = dayText(day);
      const int month = std::stoi(text.substr(0, 2));
      const int year = std::stoi(text.substr(6, 4));
      static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
      // February gets its 29th day by adding the result of isLeapYear as 0 or 1.
      const int length = kDays[month - 1] + (month == 2 ? isLeapYear(year) : 0);
      // From the 10th of a month of 30 days this goes 20 days on, to the 30th. Only the first line
      // can start inside a month, as later ones follow a month's last day.
      last = day + (length - std::stoi(text.substr(3, 2)));
      startsWhole = text.substr(3, 2) == "01";
    }
    TimeLine line;
    // Must be settled before the next line clips last to the period; after that the comparison
    // would hold for each line and a cut end would pass as whole.
    line.whole = startsWhole && last <= period.lastDay;
    last = std::min(last, period.lastDay);
    line.firstDay = day;
    line.lastDay = last;
    for (std::int32_t d = day; d <= last; ++d) {
      // The day arrays start at the period's first day, so a day number becomes an index by its
      // distance from it.
      const auto at = static_cast<std::size_t>(d - period.firstDay);
      line.traffic += tally.dayTraffic[at];
      line.dups += tally.dayDups[at];
    }
    lines.push_back(line);
    day = last + 1;
  }
  return lines;
}

}  // namespace

// Gives an address only when all three lines are numbers: "9", "8", "7" make "9:8/7". Otherwise
// the result is empty, on which the header shows the lines as they are and the JSON report writes
// null.
std::string systemAddress(std::string_view line5, std::string_view line6, std::string_view line7) {
  for (std::string_view line : {line5, line6, line7}) {
    // The test for an empty line is needed, since all_of holds for an empty range.
    if (line.empty() || !std::all_of(line.begin(), line.end(), isDigit)) return "";
  }
  return std::string(line5) + ":" + std::string(line6) + "/" + std::string(line7);
}

// The report's name alone decides: "_DUP" anywhere in it, in capitals.
bool isDuplicatesReport(std::string_view reportName) { return reportName.find("_DUP") != std::string_view::npos; }

namespace {

// Lays the block between two double rules that opens both kinds of report. The filters and the
// damage note appear only when they are not empty.
void layReportHeader(ReportStream& out, ReportKind kind, const ReportTexts& texts, const std::string& filters,
                     const std::string& damageNote) {
  writeLine(out, doubleRule());
  const std::string title =
      kind == ReportKind::Detail ? " Echomail traffic, detailed report" : " Echomail traffic, summary report";
  const std::string name = printableText(texts.reportName);
  // The 1 keeps a blank between title and name. The summary's title has 33 characters, so a name
  // of up to 45 shares its line; a longer one gets a line of its own.
  if (title.size() + 1 + name.size() <= static_cast<std::size_t>(kReportWidth)) {
    std::string line = title;
    appendRight(line, name, kReportWidth);
    addLine(out, line);
  } else {
    addLine(out, title);
    addLine(out, " Report   " + name);
  }
  const std::string address = systemAddress(texts.configLine5, texts.configLine6, texts.configLine7);
  if (!address.empty()) {
    addLine(out, " System   " + address);
  } else {
    // The label goes with the first line that has text, and ten blanks replace it for those after.
    // When all three are empty there is no system line at all.
    std::string_view label = " System   ";
    for (const std::string* line : {&texts.configLine5, &texts.configLine6, &texts.configLine7}) {
      if (line->empty()) continue;
      addLine(out, std::string(label) + printableText(*line));
      label = "          ";
    }
  }
  // A period that cannot be placed says why in words, so its texts are
  // shown only when they are dates.
  const std::string period = periodLine(texts);
  // Writes the one or two lines of the period. Without a further line break, end becomes the
  // text's size, and from then lies beyond it and ends the loop.
  for (std::size_t from = 0; from <= period.size();) {
    const std::size_t end = std::min(period.find('\n', from), period.size());
    addLine(out, period.substr(from, end - from));
    from = end + 1;
  }
  if (!filters.empty()) addWrapped(out, " Filters  ", printableText(filters));
  if (!damageNote.empty()) addWrapped(out, " ", damageNote);
  writeLine(out, doubleRule());
}

// The column heads of a table and the rule under them.
void laySummaryHead(ReportStream& out) {
  // The headings are set at the same column ends as the numbers of appendAddressNumbers; a column
  // moved in one moves in both.
  std::string head = " Address";
  appendRight(head, "Areas", kAddressAreasEnd);
  appendRight(head, "Traffic", kAddressTrafficEnd);
  appendRight(head, "Dups", kAddressDupsEnd);
  appendRight(head, "Rate", kAddressRateEnd);
  appendRight(head, "Per day", kAddressPerDayEnd);
  appendRight(head, "Share", kAddressShareEnd);
  head.append(" Bar");
  addLine(out, head);
  writeLine(out, singleRule());
}

// Apart from the blocks so that an empty report and layDetailOpening can write the heading alone.
void layDetailHead(ReportStream& out) {
  std::string head = " Address / area";
  appendRight(head, "Traffic", kDetailTrafficEnd);
  appendRight(head, "Dups", kDetailDupsEnd);
  addLine(out, head);
  writeLine(out, singleRule());
}

void laySummaryAddressTable(ReportStream& out, const ReportTally& tally, std::int64_t days) {
  laySummaryHead(out);
  std::int64_t busiest = 0;
  // The largest traffic must be known before the first row, since each bar is scaled to it.
  for (const AddressTotals& a : tally.addresses) busiest = std::max(busiest, a.traffic);
  for (const AddressTotals& a : tally.addresses) {
    std::string line(1, ' ');
    appendAddress(line, a.zone, a.net, a.node, a.point);
    const std::size_t addressEnd = line.size();
    appendAddressNumbers(line, a.areas, a.traffic, a.dups, days, tally.traffic);
    // Up to 77 columns leave room for a blank and at least one mark of the bar. Beyond that the
    // line is taken back to where the address ended, and the numbers start again on the next line,
    // in their usual columns.
    if (line.size() > static_cast<std::size_t>(kReportWidth) - 2) {
      // A long address takes a line of its own.
      line.resize(addressEnd);
      addLine(out, line);
      line.assign(1, ' ');
      appendAddressNumbers(line, a.areas, a.traffic, a.dups, days, tally.traffic);
    }
    appendBar(line, a.traffic, busiest, kAddressBarWidth);
    addLine(out, line);
  }
  writeLine(out, singleRule());
  addLine(out, " Rate: the duplicates as a share of traffic and duplicates together.");
  // Without traffic there is no full bar to explain and no whole to take a share of.
  if (busiest > 0 && tally.traffic > 0) {
    addLine(out, " The busiest address has the full bar of " + numberText(kAddressBarWidth) +
                     " marks: " + shareText(busiest, tally.traffic) + " of all traffic.");
  }
  writeLine(out, doubleRule());
  std::string total = " Total";
  // The total counts the areas themselves rather than adding up the column: an area carried by two
  // addresses is in both rows but counts once here.
  appendAddressNumbers(total, static_cast<std::int64_t>(tally.areas.size()), tally.traffic, tally.dups, days,
                       tally.traffic);
  addLine(out, total);
}

}  // namespace

// Prepares each area's name once, in the order of tally.areas, so that a link finds it by its area
// index however many links share the area.
std::vector<LineCell> areaNameCells(const ReportTally& tally) {
  std::vector<LineCell> names;
  names.reserve(tally.areas.size());
  for (const AreaTotals& area : tally.areas) names.push_back(areaNameCell(area.name.data()));
  return names;
}

// Lays the blocks of the addresses from fromAddress up to but not including toAddress, so that the
// table can be written in pieces. nextLink must be the index of the first link of fromAddress on
// entry.
void layDetailBlockRows(ReportStream& out, const ReportTally& tally, const std::vector<LineCell>& areaNames,
                        std::size_t fromAddress, std::size_t toAddress, std::size_t& nextLink) {
  std::size_t at = nextLink;
  for (std::size_t index = fromAddress; index < toAddress; ++index) {
    const AddressTotals& a = tally.addresses[index];
    std::string line(1, ' ');
    appendAddress(line, a.zone, a.net, a.node, a.point);
    addLine(out, line);
    // Relies on the links being grouped in the order of the addresses. The walk stops at the first
    // link of another address, so an address without links gets just its name and total.
    for (; at < tally.links.size() && tally.links[at].address == index; ++at) {
      const LinkTotals& link = tally.links[at];
      ReportLine areaLine;
      putBlanks(areaLine, 4);
      putCell(areaLine, areaNames[link.area]);
      putNumberRight(areaLine, link.traffic, kDetailTrafficEnd);
      putNumberRight(areaLine, link.dups, kDetailDupsEnd);
      addLine(out, areaLine.view());
    }
    line = "    Total, " + countText(a.areas, "area", "areas");
    appendDetailNumbers(line, a.traffic, a.dups);
    addLine(out, line);
    writeLine(out, "");
  }
  // Now the first link not yet laid; a call that goes on at this toAddress takes it over
  // unchanged.
  nextLink = at;
}

void layDetailBlocksEnd(ReportStream& out, const ReportTally& tally) {
  writeLine(out, doubleRule());
  std::string total = " Grand total";
  appendDetailNumbers(total, tally.traffic, tally.dups);
  addLine(out, total);
}

void layAreaTableHead(ReportStream& out, bool withLinks) {
  writeLine(out, "");
  addLine(out, withLinks ? " Areas across all links, ranked by traffic, each with its links"
                         : " Areas across all links, ranked by traffic");
  std::string head = " Rank";
  padTo(head, kAreaNameColumn);
  head.append(withLinks ? "Area / link" : "Area");
  appendRight(head, "Links", kAreaLinksEnd);
  appendRight(head, "Traffic", kAreaTrafficEnd);
  appendRight(head, "Dups", kAreaDupsEnd);
  appendRight(head, "Rate", kAreaRateEnd);
  appendRight(head, "Share", kAreaShareEnd);
  head.append(" Bar");
  addLine(out, head);
  writeLine(out, singleRule());
}

// Ranks by sorting indexes, so the areas stay in place and the links' area indexes stay valid.
// With links it also gathers them by area, but sorting them within an area is left to layAreaRows
// when it reaches that area.
AreaRanking rankAreas(const ReportTally& tally, bool withLinks) {
  AreaRanking ranking;
  ranking.withLinks = withLinks;
  std::vector<std::uint32_t>& order = ranking.order;
  order.resize(tally.areas.size());
  std::iota(order.begin(), order.end(), 0u);
  std::sort(order.begin(), order.end(), [&tally](std::uint32_t x, std::uint32_t y) {
    const AreaTotals& a = tally.areas[x];
    const AreaTotals& b = tally.areas[y];
    // Equal traffic falls back to the bytes of the whole name field, because std::sort does not
    // keep the order of equals.
    if (a.traffic != b.traffic) return a.traffic > b.traffic;
    return std::memcmp(a.name.data(), b.name.data(), a.name.size()) < 0;
  });
  // The links of each area, gathered by area in the extract's order (which
  // is the address order) and then ranked; each carries what its line
  // shows, so that ranking and laying out read them in place rather than
  // all over the links. An area has one link per address, so the address
  // breaks ties, which keeps the address order.
  ranking.firstLink.assign(tally.areas.size() + 1, 0);
  std::vector<std::size_t>& firstLink = ranking.firstLink;
  if (withLinks) {
    ranking.addresses.reserve(tally.addresses.size());
    for (const AddressTotals& a : tally.addresses) {
      ranking.addresses.push_back(addressCell(a.zone, a.net, a.node, a.point));
    }
    // Counting one place further on lets the running sum turn counts into starts. Areas with 2, 0
    // and 3 links give 0, 2, 0, 3 and then 0, 2, 2, 5: area 1 has an empty range, and area 2 takes
    // the links from 2 up to 5.
    for (const LinkTotals& link : tally.links) firstLink[link.area + 1] += 1;
    std::partial_sum(firstLink.begin(), firstLink.end(), firstLink.begin());
    ranking.links.resize(tally.links.size());
    // A working copy of the starts, moved on as links are placed; firstLink itself must stay as it
    // is, since layAreaRows reads its ranges. The last element is left out, being an end and no
    // start.
    std::vector<std::size_t> next(firstLink.begin(), firstLink.end() - 1);
    for (std::size_t i = 0; i < tally.links.size(); ++i) {
      const LinkTotals& link = tally.links[i];
      ranking.links[next[link.area]++] = {link.traffic, link.dups, link.address};
    }
  }
  // Kept in the ranking so that a call of layAreaRows that begins at a later rank scales its bars
  // as the first one does.
  for (const AreaTotals& area : tally.areas) ranking.busiest = std::max(ranking.busiest, area.traffic);
  return ranking;
}

// Lays the ranks from fromRank up to but not including toRank, counted from 0. The ranking is not
// const because each area's links are sorted in place here; ranges of ranks that do not overlap
// touch different links.
void layAreaRows(ReportStream& out, const ReportTally& tally, AreaRanking& ranking, std::size_t fromRank,
                 std::size_t toRank) {
  for (std::size_t at = fromRank; at < toRank; ++at) {
    const std::uint32_t index = ranking.order[at];
    const AreaTotals& area = tally.areas[index];
    ReportLine line;
    putNumberRight(line, static_cast<std::int64_t>(at) + 1, kAreaRankEnd);
    putBlanks(line, 1);
    putAreaName(line, area.name.data());
    putNumberRight(line, area.links, kAreaLinksEnd);
    putNumberRight(line, area.traffic, kAreaTrafficEnd);
    putNumberRight(line, area.dups, kAreaDupsEnd);
    putShareRight(line, area.dups, area.traffic + area.dups, kAreaRateEnd);
    putShareRight(line, area.traffic, tally.traffic, kAreaShareEnd);
    // As appendBar: the bar within the 79 columns.
    const int room = kReportWidth - static_cast<int>(line.size) - 1;
    // The bar is scaled to the busiest area of the whole table, not of this range of ranks.
    const int marks = shareBarMarks(area.traffic, ranking.busiest, std::min(kAreaBarWidth, room));
    if (marks > 0) {
      putBlanks(line, 1);
      putMarks(line, static_cast<std::size_t>(marks));
    }
    addLine(out, line.view());
    if (!ranking.withLinks) continue;
    const auto begin = ranking.links.begin() + static_cast<std::ptrdiff_t>(ranking.firstLink[index]);
    const auto end = ranking.links.begin() + static_cast<std::ptrdiff_t>(ranking.firstLink[index + 1]);
    // The address index settles equal traffic explicitly, as std::sort would otherwise leave such
    // links in any order.
    std::sort(begin, end, [](const AreaRanking::Link& x, const AreaRanking::Link& y) {
      return x.traffic != y.traffic ? x.traffic > y.traffic : x.address < y.address;
    });
    for (auto it = begin; it != end; ++it) {
      const AreaRanking::Link& link = *it;
      // Reuses the buffer of the area's own line, which has already been written.
      line.size = 0;
      putBlanks(line, kLinkAddressColumn);
      putCell(line, ranking.addresses[link.address]);
      putNumberRight(line, link.traffic, kAreaTrafficEnd);
      putNumberRight(line, link.dups, kAreaDupsEnd);
      putShareRight(line, link.dups, link.traffic + link.dups, kAreaRateEnd);
      // A link is measured against its area, not against all traffic: 30 of an area's 120 is a
      // quarter, however small the area is.
      putShareRight(line, link.traffic, area.traffic, kAreaShareEnd);
      addLine(out, line.view());
    }
  }
}

void layAreaTableEnd(ReportStream& out, const ReportTally& tally, bool withLinks) {
  writeLine(out, singleRule());
  // The Links column stays empty in this line; only the number of areas, traffic, duplicates, rate
  // and share are totalled.
  std::string total = " Total, " + countText(static_cast<std::int64_t>(tally.areas.size()), "area", "areas");
  appendNumberRight(total, tally.traffic, kAreaTrafficEnd);
  appendNumberRight(total, tally.dups, kAreaDupsEnd);
  appendRight(total, dupsRateText(tally.traffic, tally.dups), kAreaRateEnd);
  appendRight(total, shareText(tally.traffic, tally.traffic), kAreaShareEnd);
  addLine(out, total);
  addWrapped(out, " ",
             std::string("Links: the addresses that carried the area. Rate: the duplicates as a share of "
                         "traffic and duplicates together. Share: of all traffic") +
                 (withLinks ? "; for a link, of its area's traffic." : ".") + " The busiest area has the full bar of " +
                 numberText(kAreaBarWidth) + " marks.");
  writeLine(out, doubleRule());
}

namespace {

// Lays all blocks in one go, hence the link index starts at 0 and its final value is not needed.
void layDetailAddressBlocks(ReportStream& out, const ReportTally& tally) {
  layDetailHead(out);
  const std::vector<LineCell> areaNames = areaNameCells(tally);
  std::size_t link = 0;
  layDetailBlockRows(out, tally, areaNames, 0, tally.addresses.size(), link);
  layDetailBlocksEnd(out, tally);
}

void layTallyCounts(ReportStream& out, const ReportTally& tally) {
  const auto areas = static_cast<std::int64_t>(tally.areas.size());
  std::string line(1, ' ');
  line.append(countText(static_cast<std::int64_t>(tally.addresses.size()), "address", "addresses"))
      .append(", ")
      .append(countText(areas, "area", "areas"))
      .append(", ")
      .append(countText(tally.records, "record", "records"))
      .append(".");
  addLine(out, line);
  writeLine(out, doubleRule());
}

void layAreaTable(ReportStream& out, const ReportTally& tally, bool withLinks) {
  layAreaTableHead(out, withLinks);
  AreaRanking ranking = rankAreas(tally, withLinks);
  layAreaRows(out, tally, ranking, 0, ranking.order.size());
  layAreaTableEnd(out, tally, withLinks);
}

void layTrafficByTimeTable(ReportStream& out, const ReportTally& tally, const PeriodFrame& period) {
  writeLine(out, "");
  // Past this point the period has at least one day, so the timeline has a line and the busiest
  // and quietest indexes below point at real ones.
  if (period.problem != PeriodProblem::None || tally.dayTraffic.empty()) {
    addLine(out, " Traffic by day: not shown, since the period cannot be placed.");
    writeLine(out, doubleRule());
    return;
  }
  const std::int64_t days = period.days();
  const TimeUnit unit = days <= kMostDayLines   ? TimeUnit::Day
                        : days <= kMostWeekDays ? TimeUnit::Week
                                                : TimeUnit::Month;
  const char* unitName = unit == TimeUnit::Day ? "day" : unit == TimeUnit::Week ? "week" : "month";
  if (unit == TimeUnit::Day) {
    addLine(out, " Traffic by day");
  } else {
    addLine(out, std::string(" Traffic by ") + unitName + (unit == TimeUnit::Week ? " (Monday to Sunday)" : "") +
                     ", as the period has " + numberText(days) + " days");
  }
  const std::vector<TimeLine> timeline = timeLines(unit, tally, period);
  // The width of timeLabel's text with the leading blank: a date of 10 and a weekday make 1 + 10 +
  // 1 + 3 = 15, two dates joined by " to " 25, a month and year 9.
  const std::size_t labelEnd = unit == TimeUnit::Day ? 15 : unit == TimeUnit::Week ? 25 : 9;
  const bool withDays = unit != TimeUnit::Day;
  const std::size_t daysEnd = labelEnd + (withDays ? 6 : 0);
  const std::size_t trafficEnd = daysEnd + 11;
  const std::size_t dupsEnd = trafficEnd + 8;
  // The bar takes what the columns leave: 79 - 34 - 1 = 44 marks for days and for months, and 79 -
  // 50 - 1 = 28 for weeks, whose labels are longer.
  const int barWidth = kReportWidth - static_cast<int>(dupsEnd) - 1;

  std::string head = unit == TimeUnit::Day ? " Day" : unit == TimeUnit::Week ? " Week" : " Month";
  if (withDays) appendRight(head, "Days", daysEnd);
  appendRight(head, "Traffic", trafficEnd);
  appendRight(head, "Dups", dupsEnd);
  head.append(" Bar");
  addLine(out, head);
  writeLine(out, singleRule());
  std::int64_t busiest = 0;
  // The bars are scaled to the largest of all lines, cut ones included, so a cut week can have the
  // full bar without being named the busiest below.
  for (const TimeLine& t : timeline) busiest = std::max(busiest, t.traffic);
  // The busiest and the quietest are ranked among the whole weeks or
  // months, so that a stub cut by the period's ends is not the quietest for
  // its few days; only a period without a whole one ranks its parts, and
  // says so.
  const bool anyWhole = std::any_of(timeline.begin(), timeline.end(), [](const TimeLine& t) { return t.whole; });
  // The size, which is no valid index, stands for "none yet".
  std::size_t busiestAt = timeline.size(), quietestAt = timeline.size();
  for (std::size_t i = 0; i < timeline.size(); ++i) {
    const TimeLine& t = timeline[i];
    if (t.whole || !anyWhole) {
      // Only a strictly larger or smaller traffic replaces the choice, so among equals the
      // earliest line is named.
      if (busiestAt == timeline.size() || t.traffic > timeline[busiestAt].traffic) busiestAt = i;
      if (quietestAt == timeline.size() || t.traffic < timeline[quietestAt].traffic) quietestAt = i;
    }
    std::string line(1, ' ');
    line.append(timeLabel(unit, t));
    if (withDays) appendNumberRight(line, std::int64_t{t.lastDay} - t.firstDay + 1, daysEnd);
    appendNumberRight(line, t.traffic, trafficEnd);
    appendNumberRight(line, t.dups, dupsEnd);
    appendBar(line, t.traffic, busiest, barWidth);
    addLine(out, line);
  }
  writeLine(out, singleRule());
  const auto named = [&](const char* which, std::size_t at) {
    std::string line = std::string(" ") + which + " " + unitName + ":";
    // The labels start one column after " Quietest month:".
    padTo(line, unit == TimeUnit::Month ? 17 : 16);
    line += timeLabel(unit, timeline[at]) + ", traffic " + numberText(timeline[at].traffic) + ", dups " +
            numberText(timeline[at].dups);
    // Reached only when the period holds no whole week or month, as otherwise only whole ones were
    // ranked; a day is always whole.
    if (!timeline[at].whole) {
      line += " (partial, " + countText(std::int64_t{timeline[at].lastDay} - timeline[at].firstDay + 1, "day", "days") +
              ")";
    }
    addLine(out, line);
  };
  named("Busiest", busiestAt);
  named("Quietest", quietestAt);
  // Explains why this table can add up to less than the totals of the others.
  if (tally.unplacedRecords > 0) {
    addWrapped(out, " ",
               countText(tally.unplacedRecords, "record", "records") + ", traffic " +
                   numberText(tally.unplacedTraffic) + ", dups " + numberText(tally.unplacedDups) +
                   ", on no day of the period (undated, or dated outside it); they count in every other "
                   "table.");
  }
  writeLine(out, doubleRule());
}

void layReportFooter(ReportStream& out, ReportKind kind, const ReportTally& tally, const std::string& madeAt) {
  if (tally.partialBytes > 0) {
    addWrapped(out, " ",
               "DL3.TST ends in " + countText(tally.partialBytes, "byte", "bytes") + " after record " +
                   numberText(tally.records) + " that are no whole record (a truncated last record); " +
                   "they are left out.");
  }
  addLine(out, " Made " + madeAt + " by " + moduleName(kind) + " " + kSystemVersion);
}

}  // namespace

// This and the functions like it below collect one part of the report as lines, through the same
// laying function that streamReport uses, so the text of a part has one source.
ReportLines reportHeader(ReportKind kind, const ReportTexts& texts, const std::string& filters,
                         const std::string& damageNote) {
  ReportLines lines;
  ReportStream out = collectingStream(lines);
  layReportHeader(out, kind, texts, filters, damageNote);
  return lines;
}

// The days come as an argument because the tally is not asked for its period; 0 shows "-" in the
// per day column.
ReportLines summaryAddressTable(const ReportTally& tally, std::int64_t days) {
  ReportLines lines;
  ReportStream out = collectingStream(lines);
  laySummaryAddressTable(out, tally, days);
  return lines;
}

ReportLines detailAddressBlocks(const ReportTally& tally) {
  ReportLines lines;
  ReportStream out = collectingStream(lines);
  layDetailAddressBlocks(out, tally);
  return lines;
}

ReportLines tallyCounts(const ReportTally& tally) {
  ReportLines lines;
  ReportStream out = collectingStream(lines);
  layTallyCounts(out, tally);
  return lines;
}

ReportLines areaTable(const ReportTally& tally, bool withLinks) {
  ReportLines lines;
  ReportStream out = collectingStream(lines);
  layAreaTable(out, tally, withLinks);
  return lines;
}

ReportLines trafficByTimeTable(const ReportTally& tally, const PeriodFrame& period) {
  ReportLines lines;
  ReportStream out = collectingStream(lines);
  layTrafficByTimeTable(out, tally, period);
  return lines;
}

ReportLines reportFooter(ReportKind kind, const ReportTally& tally, const std::string& madeAt) {
  ReportLines lines;
  ReportStream out = collectingStream(lines);
  layReportFooter(out, kind, tally, madeAt);
  return lines;
}

// The given lines go through writeLine as they are, without the cut at 79 columns and the trimming
// of addLine, so they must already have their final form.
void streamReportEnd(ReportStream& out, ReportKind kind, const ReportTally& tally, const std::string& madeAt,
                     const ReportLines& beforeFooter) {
  for (const std::string& line : beforeFooter) writeLine(out, line);
  layReportFooter(out, kind, tally, madeAt);
}

void streamReport(ReportStream& out, ReportKind kind, const ReportTexts& texts, const std::string& filters,
                  const ReportTally& tally, const std::string& madeAt, const std::string& damageNote,
                  const ReportLines& beforeFooter) {
  layReportHeader(out, kind, texts, filters, damageNote);
  const PeriodFrame period = periodFrame(texts.periodFirstDate, texts.periodLastDate);
  // Decided by the records, not the traffic. The heading is still written, but the tables and
  // counts give way to one sentence; the end of the report follows as usual.
  if (tally.records == 0) {
    if (kind == ReportKind::Detail) {
      layDetailHead(out);
    } else {
      laySummaryHead(out);
    }
    writeLine(out, "");
    writeLine(out, " No echomail traffic in this period.");
    writeLine(out, "");
    writeLine(out, doubleRule());
  } else if (kind == ReportKind::Detail) {
    layDetailAddressBlocks(out, tally);
    layTallyCounts(out, tally);
    layAreaTable(out, tally, true);
  } else {
    laySummaryAddressTable(out, tally, period.days());
    layTallyCounts(out, tally);
    layAreaTable(out, tally, false);
    // Only the summary has the time table, the detailed report ends its tables with the areas and
    // their links.
    layTrafficByTimeTable(out, tally, period);
  }
  streamReportEnd(out, kind, tally, madeAt, beforeFooter);
}

// The first of the pieces of a detailed report written in parts. In order: this,
// layDetailBlockRows over all addresses, layDetailMiddle, layAreaRows over all ranks,
// layDetailClosing. For a tally with records that gives the same lines as streamReport; the
// sentence for an empty period is written only there.
void layDetailOpening(ReportStream& out, const ReportTexts& texts, const std::string& filters,
                      const std::string& damageNote) {
  layReportHeader(out, ReportKind::Detail, texts, filters, damageNote);
  layDetailHead(out);
}

// Closes the address blocks and opens the area table, so it belongs after the last block row and
// before the first area row.
void layDetailMiddle(ReportStream& out, const ReportTally& tally) {
  layDetailBlocksEnd(out, tally);
  layTallyCounts(out, tally);
  layAreaTableHead(out, true);
}

// Follows the last area row; the heading of layDetailMiddle announced links, so the explanation
// under the table is the one with links as well.
void layDetailClosing(ReportStream& out, const ReportTally& tally, const std::string& madeAt,
                      const ReportLines& beforeFooter) {
  layAreaTableEnd(out, tally, true);
  streamReportEnd(out, ReportKind::Detail, tally, madeAt, beforeFooter);
}

// The whole report in memory, made by streamReport itself, so it cannot differ from the streamed
// one in its layout.
ReportLines reportLines(ReportKind kind, const ReportTexts& texts, const std::string& filters, const ReportTally& tally,
                        const std::string& madeAt, const std::string& damageNote, const ReportLines& beforeFooter) {
  ReportLines lines;
  ReportStream out = collectingStream(lines);
  streamReport(out, kind, texts, filters, tally, madeAt, damageNote, beforeFooter);
  return lines;
}
