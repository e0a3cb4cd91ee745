// Bar charts of a report page as inline SVG.
//
// Two kinds: columns (one a day, week or month, labels under them) and
// rows (one an area or a link, the label on the left, the value after the
// bar). The geometry is worked out apart from the drawing, so that a test
// can hold it to its promises: every bar's length is proportional to its
// value (the largest value gets the full length, a value of 0 or below
// none), and every label lies inside the view box. Texts are measured as
// a monospace font of the given size draws them (0.6 em a character),
// which is how the page's style sheet draws them.
//
// Colours are not written into the drawing: the bars carry the classes
// "bar", "bar marked" (weekends) and "bar named" (the busiest), and the
// page's style sheet colours them for a light or a dark setting.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct ChartBar {
  std::string label;  // UTF-8
  std::int64_t value = 0;
  std::string valueText;  // UTF-8: after a row's bar, in a column's tooltip
  bool marked = false;
  bool named = false;
};

struct Chart {
  std::string title;        // UTF-8, the chart's own title
  std::string description;  // UTF-8, its text alternative
  std::vector<ChartBar> bars;
};

struct ChartBox {
  double x = 0, y = 0, width = 0, height = 0;
};

enum class LabelAnchor { Start, Middle, End };

struct ChartLabel {
  double x = 0, y = 0;  // the anchor point on the text's baseline
  LabelAnchor anchor = LabelAnchor::Start;
  double fontSize = 0;
  std::string text;  // UTF-8
};

struct ChartGeometry {
  double width = 0, height = 0;  // the view box: 0 0 width height
  std::vector<ChartBox> bars;    // one per bar, in order
  std::vector<ChartLabel> labels;
  ChartBox plot;  // where the bars may reach
};

// The width a text takes in the charts' monospace font.
double textWidth(std::string_view utf8, double fontSize);

ChartGeometry columnChartGeometry(const std::vector<ChartBar>& bars);
ChartGeometry rowChartGeometry(const std::vector<ChartBar>& bars);

// The chart as an <svg> element with a <title> and a <desc>, named by its
// text alternative (role img).
std::string columnChartSvg(const Chart& chart);
std::string rowChartSvg(const Chart& chart);

// `text` (UTF-8) with &, <, > and " as character references, for the text
// and the attribute values of HTML and SVG.
void appendMarkupEscaped(std::string& out, std::string_view text);
std::string markupEscaped(std::string_view text);
