// The charts of the report page: bars proportional to their values, every
// label inside the view box, and the drawing naming itself.
#include "report_svg.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::vector<ChartBar> barsOf(const std::vector<std::int64_t>& values, const std::string& label = "01") {
  std::vector<ChartBar> bars;
  for (std::int64_t value : values) bars.push_back({label, value, std::to_string(value) + " (12.3%)", false, false});
  return bars;
}

// The left and right ends of a label as the charts measure it.
std::pair<double, double> labelEnds(const ChartLabel& label) {
  const double width = textWidth(label.text, label.fontSize);
  switch (label.anchor) {
    case LabelAnchor::Start: return {label.x, label.x + width};
    case LabelAnchor::Middle: return {label.x - width / 2, label.x + width / 2};
    case LabelAnchor::End: return {label.x - width, label.x};
  }
  return {0, 0};
}

void expectInsideViewBox(const ChartGeometry& g, const std::string& which) {
  for (const ChartBox& box : g.bars) {
    EXPECT_GE(box.x, 0) << which;
    EXPECT_GE(box.y, 0) << which;
    EXPECT_LE(box.x + box.width, g.width + 1e-9) << which;
    EXPECT_LE(box.y + box.height, g.height + 1e-9) << which;
  }
  for (const ChartLabel& label : g.labels) {
    const auto [left, right] = labelEnds(label);
    EXPECT_GE(left, -1e-9) << which << " \"" << label.text << "\"";
    EXPECT_LE(right, g.width + 1e-9) << which << " \"" << label.text << "\"";
    EXPECT_GE(label.y - label.fontSize, 0) << which << " \"" << label.text << "\"";
    EXPECT_LE(label.y, g.height) << which << " \"" << label.text << "\"";
  }
}

struct ValuesCase {
  const char* what;
  std::vector<std::int64_t> values;
};

const ValuesCase kValueCases[] = {
    {"plain", {10, 5, 0, 20, 1}},
    {"one bar", {7}},
    {"all zero", {0, 0, 0}},
    {"negative counts from a damaged log", {-40, 12, -1, 3}},
    {"a month of days", std::vector<std::int64_t>(31, 1000)},
    {"a wide range", {32767 * 1000LL, 1, 0}},
    {"no bars", {}},
};

TEST(ReportCharts, ColumnHeightsAreProportionalAndStandOnOneBase) {
  for (const ValuesCase& c : kValueCases) {
    const ChartGeometry g = columnChartGeometry(barsOf(c.values));
    ASSERT_EQ(g.bars.size(), c.values.size()) << c.what;
    std::int64_t largest = 0;
    for (std::int64_t v : c.values) largest = std::max(largest, v);
    const double base = g.plot.y + g.plot.height;
    for (std::size_t i = 0; i < c.values.size(); ++i) {
      const double expected = c.values[i] > 0 && largest > 0
                                  ? g.plot.height * static_cast<double>(c.values[i]) / static_cast<double>(largest)
                                  : 0.0;
      EXPECT_NEAR(g.bars[i].height, expected, 1e-6) << c.what << " bar " << i;
      EXPECT_NEAR(g.bars[i].y + g.bars[i].height, base, 1e-6) << c.what << " bar " << i;
      if (i > 0) {
        EXPECT_GT(g.bars[i].x, g.bars[i - 1].x + g.bars[i - 1].width) << c.what << " bars overlap";
      }
    }
    expectInsideViewBox(g, std::string("columns, ") + c.what);
  }
}

TEST(ReportCharts, RowLengthsAreProportionalAndStartTogether) {
  for (const ValuesCase& c : kValueCases) {
    const ChartGeometry g = rowChartGeometry(barsOf(c.values, "NODELIST_DISCUSS"));
    ASSERT_EQ(g.bars.size(), c.values.size()) << c.what;
    std::int64_t largest = 0;
    for (std::int64_t v : c.values) largest = std::max(largest, v);
    for (std::size_t i = 0; i < c.values.size(); ++i) {
      const double expected = c.values[i] > 0 && largest > 0
                                  ? g.plot.width * static_cast<double>(c.values[i]) / static_cast<double>(largest)
                                  : 0.0;
      EXPECT_NEAR(g.bars[i].width, expected, 1e-6) << c.what << " bar " << i;
      EXPECT_EQ(g.bars[i].x, g.plot.x) << c.what;
      if (i > 0) {
        EXPECT_GT(g.bars[i].y, g.bars[i - 1].y + g.bars[i - 1].height) << c.what << " bars overlap";
      }
    }
    expectInsideViewBox(g, std::string("rows, ") + c.what);
  }
}

TEST(ReportCharts, LabelsStayInsideWhateverTheirLength) {
  // Labels of every length: area names of code page 437 letters (two
  // bytes each in UTF-8 but one character), week labels, long addresses.
  const std::vector<std::string> labels = {
      "", "A", "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9", "06-26", "-32768:-32768/-32768.-32768", std::string(16, 'W')};
  for (const std::string& label : labels) {
    std::vector<ChartBar> bars;
    for (int i = 0; i < 3; ++i) bars.push_back({label, 100 * i, label + " " + std::string(20, '9'), i == 1, i == 2});
    expectInsideViewBox(columnChartGeometry(bars), "columns \"" + label + "\"");
    expectInsideViewBox(rowChartGeometry(bars), "rows \"" + label + "\"");
  }
  // A character is measured once, however many bytes it takes.
  EXPECT_EQ(textWidth("\xC3\xA9", 10), textWidth("e", 10));
}

TEST(ReportCharts, ColumnLabelsDoNotOverlap) {
  std::vector<ChartBar> bars;
  for (int i = 0; i < 27; ++i) bars.push_back({"Jun 95", i, "", false, false});
  const ChartGeometry g = columnChartGeometry(bars);
  std::vector<std::pair<double, double>> spans;
  for (const ChartLabel& label : g.labels) {
    if (label.text == "Jun 95") spans.push_back(labelEnds(label));
  }
  ASSERT_GT(spans.size(), 1u);
  EXPECT_LT(spans.size(), bars.size());  // some left out to make room
  for (std::size_t i = 1; i < spans.size(); ++i) EXPECT_LT(spans[i - 1].second, spans[i].first);
}

TEST(ReportCharts, TheDrawingHasATitleATextAlternativeAndClassesForItsColours) {
  Chart chart;
  chart.title = "Traffic by day";
  chart.description = "Column chart <of> \"traffic\" & more";
  chart.bars = {{"01", 5, "5", false, false}, {"02", 9, "9", true, false}, {"03", 12, "12", false, true}};
  const std::string svg = columnChartSvg(chart);
  EXPECT_EQ(svg.rfind("<svg ", 0), 0u);
  EXPECT_NE(svg.find("role=\"img\""), std::string::npos);
  EXPECT_NE(svg.find("aria-label=\"Column chart &lt;of&gt; &quot;traffic&quot; &amp; more\""), std::string::npos);
  EXPECT_NE(svg.find("<title>Traffic by day</title>"), std::string::npos);
  EXPECT_NE(svg.find("<desc>Column chart &lt;of&gt; &quot;traffic&quot; &amp; more</desc>"), std::string::npos);
  EXPECT_NE(svg.find("class=\"bar marked\""), std::string::npos);
  EXPECT_NE(svg.find("class=\"bar named\""), std::string::npos);
  EXPECT_EQ(svg.find("fill="), std::string::npos);  // colours come from the page
  const ChartGeometry g = columnChartGeometry(chart.bars);
  EXPECT_NE(svg.find("viewBox=\"0 0 " + std::to_string(static_cast<int>(g.width)) + " " +
                     std::to_string(static_cast<int>(g.height)) + "\""),
            std::string::npos)
      << svg;
}

}  // namespace
