// The report as JSON: written straight into its text as nlohmann's
// library would dump the document (one tab an indent), without building
// the document first; building and freeing some 100,000 nodes cost the
// summary of a 10M extract more than its text report.
#include "report_json.h"

#include <charconv>
#include <nlohmann/json.hpp>

#include "report_text.h"
#include "version.h"

namespace {

using Json = nlohmann::ordered_json;

// The document as it is written: the open containers' depth, and whether
// the innermost one has no member yet.
struct JsonOut {
  std::string text;
  int depth = 0;
  bool empty = true;
};

void newLine(JsonOut& o) {
  static constexpr std::string_view kLine = "\n\t\t\t\t\t\t\t\t";
  const auto depth = static_cast<std::size_t>(o.depth);
  if (depth < kLine.size()) {
    o.text.append(kLine.substr(0, depth + 1));
    return;
  }
  o.text.push_back('\n');
  o.text.append(depth, '\t');
}

// Before each member of an array.
void item(JsonOut& o) {
  if (!o.empty) o.text.push_back(',');
  newLine(o);
  o.empty = false;
}

void open(JsonOut& o, char bracket) {
  o.text.push_back(bracket);
  ++o.depth;
  o.empty = true;
}

void close(JsonOut& o, char bracket) {
  --o.depth;
  if (!o.empty) newLine(o);
  o.text.push_back(bracket);
  o.empty = false;
}

void putNull(JsonOut& o) { o.text.append("null"); }

template <typename Integer>
void putNumber(JsonOut& o, Integer value) {
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  o.text.append(digits, end);
}

// A text as the library escapes it: the quote, the backslash and the
// control characters; a text that is not plain ASCII goes through the
// library itself, which also checks its UTF-8.
void putString(JsonOut& o, std::string_view value) {
  bool plain = true;  // nothing to escape
  for (const char c : value) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x80) {
      o.text.append(Json(std::string(value)).dump());
      return;
    }
    if (byte < 0x20 || c == '"' || c == '\\') plain = false;
  }
  o.text.push_back('"');
  if (plain) {
    o.text.append(value);
    o.text.push_back('"');
    return;
  }
  for (const char c : value) {
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"': o.text.append("\\\""); break;
      case '\\': o.text.append("\\\\"); break;
      case '\b': o.text.append("\\b"); break;
      case '\f': o.text.append("\\f"); break;
      case '\n': o.text.append("\\n"); break;
      case '\r': o.text.append("\\r"); break;
      case '\t': o.text.append("\\t"); break;
      default:
        if (byte < 0x20) {
          static const char kHex[] = "0123456789abcdef";
          o.text.append("\\u00");
          o.text.push_back(kHex[byte >> 4]);
          o.text.push_back(kHex[byte & 15]);
        } else {
          o.text.push_back(c);
        }
    }
  }
  o.text.push_back('"');
}

// Before each member of an object. The names are this file's own, plain
// ASCII with nothing to escape.
void key(JsonOut& o, std::string_view name) {
  item(o);
  o.text.push_back('"');
  o.text.append(name);
  o.text.append("\": ");
}

void putTenths(JsonOut& o, std::int64_t tenths) { appendJsonTenths(o.text, tenths); }

// A figure of the text report as a number with its one decimal.
void putDecimalFigure(JsonOut& o, const std::string& figure) {
  const std::optional<std::int64_t> tenths = tenthsOf(figure);
  if (!tenths) return putNull(o);
  putTenths(o, *tenths);
}

// A share as the text report writes it (shareChars), as a number.
void putShare(JsonOut& o, std::int64_t part, std::int64_t whole) {
  char text[16];
  const std::optional<std::int64_t> tenths = tenthsOf(shareChars(part, whole, text));
  if (!tenths) return putNull(o);
  putTenths(o, *tenths);
}

void putDupsRate(JsonOut& o, std::int64_t traffic, std::int64_t dups) { putShare(o, dups, traffic + dups); }

void putPerDayFigure(JsonOut& o, std::int64_t traffic, std::int64_t days) {
  if (days <= 0) return putNull(o);
  putDecimalFigure(o, perDayText(traffic, days));
}

void keyString(JsonOut& o, std::string_view name, std::string_view value) {
  key(o, name);
  putString(o, value);
}

template <typename Integer>
void keyNumber(JsonOut& o, std::string_view name, Integer value) {
  key(o, name);
  putNumber(o, value);
}

void putMeta(JsonOut& o, const ReportSource& s) {
  open(o, '{');
  keyString(o, "report", reportUtf8(s.texts.reportName));
  keyString(o, "kind", reportKindWord(s.kind));
  keyString(o, "program", reportModuleName(s.kind));
  keyString(o, "version", kSystemVersion);
  const std::string system = systemAddress(s.texts.configLine5, s.texts.configLine6, s.texts.configLine7);
  key(o, "system");
  if (system.empty()) {
    putNull(o);
  } else {
    putString(o, system);
  }
  key(o, "systemLines");
  open(o, '[');
  for (const std::string* line : {&s.texts.configLine5, &s.texts.configLine6, &s.texts.configLine7}) {
    item(o);
    putString(o, reportUtf8(*line));
  }
  close(o, ']');
  key(o, "period");
  open(o, '{');
  const bool placed = s.period.problem == PeriodProblem::None;
  key(o, "first");
  placed ? putString(o, isoDate(s.period.firstDay)) : putNull(o);
  key(o, "last");
  placed ? putString(o, isoDate(s.period.lastDay)) : putNull(o);
  keyNumber(o, "days", s.period.days());
  keyString(o, "firstText", reportUtf8(s.texts.periodFirstDate));
  keyString(o, "lastText", reportUtf8(s.texts.periodLastDate));
  close(o, '}');
  keyString(o, "filters", reportUtf8(s.filters));
  key(o, "dups");
  o.text.append(isDuplicatesReport(s.texts.reportName) ? "true" : "false");
  keyString(o, "generated", s.made.iso);
  keyString(o, "generatedText", s.made.text);
  close(o, '}');
}

void putTotals(JsonOut& o, const ReportSource& s) {
  const ReportTally& t = s.tally;
  open(o, '{');
  keyNumber(o, "addresses", t.addresses.size());
  keyNumber(o, "areas", t.areas.size());
  keyNumber(o, "records", t.records);
  keyNumber(o, "traffic", t.traffic);
  keyNumber(o, "dups", t.dups);
  key(o, "dupsRate");
  putDupsRate(o, t.traffic, t.dups);
  key(o, "perDay");
  putPerDayFigure(o, t.traffic, s.period.days());
  keyNumber(o, "unplacedRecords", t.unplacedRecords);
  keyNumber(o, "unplacedTraffic", t.unplacedTraffic);
  keyNumber(o, "unplacedDups", t.unplacedDups);
  keyNumber(o, "partialBytes", t.partialBytes);
  close(o, '}');
}

void putAddresses(JsonOut& o, const ReportSource& s) {
  const ReportTally& t = s.tally;
  const bool withAreas = s.kind == ReportKind::Detail && !s.figures.addressLinks.empty();
  // Each area's name once, not once a link.
  std::vector<std::string> areaNames;
  if (withAreas) {
    areaNames.reserve(t.areas.size());
    for (const AreaTotals& area : t.areas) areaNames.push_back(areaNameUtf8(area.name));
  }
  open(o, '[');
  for (std::size_t i = 0; i < t.addresses.size(); ++i) {
    const AddressTotals& a = t.addresses[i];
    item(o);
    open(o, '{');
    keyString(o, "address", addressOf(a));
    keyNumber(o, "zone", a.zone);
    keyNumber(o, "net", a.net);
    keyNumber(o, "node", a.node);
    keyNumber(o, "point", a.point);
    keyNumber(o, "areaCount", a.areas);
    keyNumber(o, "traffic", a.traffic);
    keyNumber(o, "dups", a.dups);
    key(o, "dupsRate");
    putDupsRate(o, a.traffic, a.dups);
    key(o, "perDay");
    putPerDayFigure(o, a.traffic, s.period.days());
    key(o, "share");
    putShare(o, a.traffic, t.traffic);
    if (withAreas) {
      key(o, "areas");
      open(o, '[');
      for (std::size_t at = s.figures.addressLinks[i]; at < s.figures.addressLinks[i + 1]; ++at) {
        const LinkTotals& link = t.links[at];
        item(o);
        open(o, '{');
        keyString(o, "area", areaNames[link.area]);
        keyNumber(o, "traffic", link.traffic);
        keyNumber(o, "dups", link.dups);
        close(o, '}');
      }
      close(o, ']');
    }
    close(o, '}');
  }
  close(o, ']');
}

void putAreas(JsonOut& o, const ReportSource& s) {
  const ReportTally& t = s.tally;
  // Each address's text once, not once a link.
  std::vector<std::string> addresses;
  if (!s.figures.areaLinks.empty()) {
    addresses.reserve(t.addresses.size());
    for (const AddressTotals& address : t.addresses) addresses.push_back(addressOf(address));
  }
  open(o, '[');
  std::int64_t rank = 0;
  for (std::uint32_t index : s.figures.areaOrder) {
    const AreaTotals& area = t.areas[index];
    item(o);
    open(o, '{');
    keyNumber(o, "rank", ++rank);
    keyString(o, "area", areaNameUtf8(area.name));
    keyNumber(o, "linkCount", area.links);
    keyNumber(o, "traffic", area.traffic);
    keyNumber(o, "dups", area.dups);
    key(o, "dupsRate");
    putDupsRate(o, area.traffic, area.dups);
    key(o, "share");
    putShare(o, area.traffic, t.traffic);
    if (!s.figures.areaLinks.empty()) {
      key(o, "links");
      open(o, '[');
      for (std::size_t at = s.figures.areaLinks[index]; at < s.figures.areaLinks[index + 1]; ++at) {
        const LinkTotals& link = t.links[s.figures.linksByArea[at]];
        item(o);
        open(o, '{');
        keyString(o, "address", addresses[link.address]);
        keyNumber(o, "traffic", link.traffic);
        keyNumber(o, "dups", link.dups);
        key(o, "dupsRate");
        putDupsRate(o, link.traffic, link.dups);
        key(o, "share");
        putShare(o, link.traffic, area.traffic);
        close(o, '}');
      }
      close(o, ']');
    }
    close(o, '}');
  }
  close(o, ']');
}

void putTimeline(JsonOut& o, const ReportSource& s) {
  if (!s.figures.placed) return putNull(o);
  open(o, '{');
  keyString(o, "unit", timeUnitName(s.figures.unit));
  key(o, "spans");
  open(o, '[');
  for (const TimeSpan& span : s.figures.timeline) {
    item(o);
    open(o, '{');
    keyString(o, "first", isoDate(span.firstDay));
    keyString(o, "last", isoDate(span.lastDay));
    keyNumber(o, "days", std::int64_t{span.lastDay} - span.firstDay + 1);
    keyNumber(o, "traffic", span.traffic);
    keyNumber(o, "dups", span.dups);
    close(o, '}');
  }
  close(o, ']');
  keyNumber(o, "busiest", s.figures.busiestAt);
  keyNumber(o, "quietest", s.figures.quietestAt);
  close(o, '}');
}

void putDays(JsonOut& o, const ReportSource& s) {
  open(o, '[');
  if (s.figures.placed) {
    for (std::size_t i = 0; i < s.tally.dayTraffic.size(); ++i) {
      const auto day = static_cast<std::int32_t>(s.period.firstDay + static_cast<std::int64_t>(i));
      item(o);
      open(o, '{');
      keyString(o, "date", isoDate(day));
      keyString(o, "weekday", weekdayName(day));
      keyNumber(o, "traffic", s.tally.dayTraffic[i]);
      keyNumber(o, "dups", s.tally.dayDups[i]);
      close(o, '}');
    }
  }
  close(o, ']');
}

}  // namespace

// For tenths of at most 15 digits (one double each) the shortest digits of
// tenths / 10 are those of the tenths without trailing zeros.
void appendJsonTenths(std::string& text, std::int64_t tenths) {
  constexpr std::int64_t kPlain = 1000000000000000;  // 10^15
  if (tenths == 0) {
    text.append("0.0");  // as the library writes zero
    return;
  }
  if (tenths <= -kPlain || tenths >= kPlain) {
    text.append(Json(static_cast<double>(tenths) / 10.0).dump());
    return;
  }
  if (tenths < 0) text.push_back('-');
  const auto magnitude = static_cast<std::uint64_t>(tenths < 0 ? -tenths : tenths);
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, magnitude / 10).ptr;
  text.append(digits, end);
  text.push_back('.');
  text.push_back(static_cast<char>('0' + magnitude % 10));
}

std::string reportJson(const ReportSource& source) {
  JsonOut o;
  // Room for the document at once, at some 200 bytes a link, 400 an area
  // or address and 130 a day, instead of growing it twice over: each
  // larger copy is fresh memory.
  const ReportTally& t = source.tally;
  o.text.reserve(4096 + 200 * t.links.size() * (source.kind == ReportKind::Detail ? 2 : 1) +
                 400 * (t.areas.size() + t.addresses.size()) + 130 * t.dayTraffic.size());
  open(o, '{');
  key(o, "meta");
  putMeta(o, source);
  key(o, "totals");
  putTotals(o, source);
  key(o, "addresses");
  putAddresses(o, source);
  key(o, "areas");
  putAreas(o, source);
  key(o, "timeline");
  putTimeline(o, source);
  key(o, "days");
  putDays(o, source);
  close(o, '}');
  o.text.push_back('\n');
  return std::move(o.text);
}
