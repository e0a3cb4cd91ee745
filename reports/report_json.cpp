// The report as JSON, written with nlohmann's library.
#include "report_json.h"

#include <nlohmann/json.hpp>

#include "report_text.h"
#include "version.h"

namespace {

using Json = nlohmann::ordered_json;

// A figure of the text report as a number with its one decimal.
Json decimalFigure(const std::string& figure) {
  const std::optional<std::int64_t> tenths = tenthsOf(figure);
  if (!tenths) return nullptr;
  return static_cast<double>(*tenths) / 10.0;
}

Json perDayFigure(std::int64_t traffic, std::int64_t days) {
  return days > 0 ? decimalFigure(perDayText(traffic, days)) : Json(nullptr);
}

Json metaObject(const ReportSource& s) {
  Json meta;
  meta["report"] = reportUtf8(s.texts.reportName);
  meta["kind"] = reportKindWord(s.kind);
  meta["program"] = reportModuleName(s.kind);
  meta["version"] = kSystemVersion;
  const std::string system = systemAddress(s.texts.configLine5, s.texts.configLine6, s.texts.configLine7);
  meta["system"] = system.empty() ? Json(nullptr) : Json(system);
  meta["systemLines"] =
      Json::array({reportUtf8(s.texts.configLine5), reportUtf8(s.texts.configLine6), reportUtf8(s.texts.configLine7)});
  Json period;
  const bool placed = s.period.problem == PeriodProblem::None;
  period["first"] = placed ? Json(isoDate(s.period.firstDay)) : Json(nullptr);
  period["last"] = placed ? Json(isoDate(s.period.lastDay)) : Json(nullptr);
  period["days"] = s.period.days();
  period["firstText"] = reportUtf8(s.texts.periodFirstDate);
  period["lastText"] = reportUtf8(s.texts.periodLastDate);
  meta["period"] = std::move(period);
  meta["filters"] = reportUtf8(s.filters);
  meta["dups"] = isDuplicatesReport(s.texts.reportName);
  meta["generated"] = s.made.iso;
  meta["generatedText"] = s.made.text;
  return meta;
}

Json totalsObject(const ReportSource& s) {
  const ReportTally& t = s.tally;
  Json totals;
  totals["addresses"] = t.addresses.size();
  totals["areas"] = t.areas.size();
  totals["records"] = t.records;
  totals["traffic"] = t.traffic;
  totals["dups"] = t.dups;
  totals["dupsRate"] = decimalFigure(dupsRateText(t.traffic, t.dups));
  totals["perDay"] = perDayFigure(t.traffic, s.period.days());
  totals["unplacedRecords"] = t.unplacedRecords;
  totals["unplacedTraffic"] = t.unplacedTraffic;
  totals["unplacedDups"] = t.unplacedDups;
  totals["partialBytes"] = t.partialBytes;
  return totals;
}

Json addressesArray(const ReportSource& s) {
  const ReportTally& t = s.tally;
  const bool withAreas = s.kind == ReportKind::Detail && !s.figures.addressLinks.empty();
  Json addresses = Json::array();
  for (std::size_t i = 0; i < t.addresses.size(); ++i) {
    const AddressTotals& a = t.addresses[i];
    Json entry;
    entry["address"] = addressOf(a);
    entry["zone"] = a.zone;
    entry["net"] = a.net;
    entry["node"] = a.node;
    entry["point"] = a.point;
    entry["areaCount"] = a.areas;
    entry["traffic"] = a.traffic;
    entry["dups"] = a.dups;
    entry["dupsRate"] = decimalFigure(dupsRateText(a.traffic, a.dups));
    entry["perDay"] = perDayFigure(a.traffic, s.period.days());
    entry["share"] = decimalFigure(shareText(a.traffic, t.traffic));
    if (withAreas) {
      Json areas = Json::array();
      for (std::size_t at = s.figures.addressLinks[i]; at < s.figures.addressLinks[i + 1]; ++at) {
        const LinkTotals& link = t.links[at];
        areas.push_back(
            {{"area", areaNameUtf8(t.areas[link.area].name)}, {"traffic", link.traffic}, {"dups", link.dups}});
      }
      entry["areas"] = std::move(areas);
    }
    addresses.push_back(std::move(entry));
  }
  return addresses;
}

Json areasArray(const ReportSource& s) {
  const ReportTally& t = s.tally;
  Json areas = Json::array();
  std::int64_t rank = 0;
  for (std::uint32_t index : s.figures.areaOrder) {
    const AreaTotals& area = t.areas[index];
    Json entry;
    entry["rank"] = ++rank;
    entry["area"] = areaNameUtf8(area.name);
    entry["linkCount"] = area.links;
    entry["traffic"] = area.traffic;
    entry["dups"] = area.dups;
    entry["dupsRate"] = decimalFigure(dupsRateText(area.traffic, area.dups));
    entry["share"] = decimalFigure(shareText(area.traffic, t.traffic));
    if (!s.figures.areaLinks.empty()) {
      Json links = Json::array();
      for (std::size_t at = s.figures.areaLinks[index]; at < s.figures.areaLinks[index + 1]; ++at) {
        const LinkTotals& link = t.links[s.figures.linksByArea[at]];
        Json& entryLink = links.emplace_back(Json::object());
        entryLink["address"] = addressOf(t.addresses[link.address]);
        entryLink["traffic"] = link.traffic;
        entryLink["dups"] = link.dups;
        entryLink["dupsRate"] = decimalFigure(dupsRateText(link.traffic, link.dups));
        entryLink["share"] = decimalFigure(shareText(link.traffic, area.traffic));
      }
      entry["links"] = std::move(links);
    }
    areas.push_back(std::move(entry));
  }
  return areas;
}

Json timelineObject(const ReportSource& s) {
  if (!s.figures.placed) return nullptr;
  Json timeline;
  timeline["unit"] = timeUnitName(s.figures.unit);
  Json spans = Json::array();
  for (const TimeSpan& span : s.figures.timeline) {
    spans.push_back({{"first", isoDate(span.firstDay)},
                     {"last", isoDate(span.lastDay)},
                     {"days", std::int64_t{span.lastDay} - span.firstDay + 1},
                     {"traffic", span.traffic},
                     {"dups", span.dups}});
  }
  timeline["spans"] = std::move(spans);
  timeline["busiest"] = s.figures.busiestAt;
  timeline["quietest"] = s.figures.quietestAt;
  return timeline;
}

Json daysArray(const ReportSource& s) {
  Json days = Json::array();
  if (!s.figures.placed) return days;
  for (std::size_t i = 0; i < s.tally.dayTraffic.size(); ++i) {
    const auto day = static_cast<std::int32_t>(s.period.firstDay + static_cast<std::int64_t>(i));
    Json& entry = days.emplace_back(Json::object());
    entry["date"] = isoDate(day);
    entry["weekday"] = weekdayName(day);
    entry["traffic"] = s.tally.dayTraffic[i];
    entry["dups"] = s.tally.dayDups[i];
  }
  return days;
}

}  // namespace

std::string reportJson(const ReportSource& source) {
  Json report;
  report["meta"] = metaObject(source);
  report["totals"] = totalsObject(source);
  report["addresses"] = addressesArray(source);
  report["areas"] = areasArray(source);
  report["timeline"] = timelineObject(source);
  report["days"] = daysArray(source);
  return report.dump(1, '\t') + "\n";
}
