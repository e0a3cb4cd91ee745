// Bar charts as inline SVG.
#include "report_svg.h"

#include <algorithm>
#include <cmath>

#include "report_text.h"

namespace {

constexpr double kCharWidth = 0.6;  // of the font size, monospace

// ---- columns ----
constexpr double kColumnPitch = 14, kColumnWidth = 10;
constexpr double kColumnPlotHeight = 160;
constexpr double kColumnTop = 12, kColumnBottom = 30, kColumnRight = 8, kColumnAxisGap = 4;
constexpr double kColumnMinWidth = 240;
constexpr double kColumnFont = 10, kAxisFont = 10;

// ---- rows ----
constexpr double kRowPitch = 20, kRowHeight = 14;
constexpr double kRowBarLength = 300;
constexpr double kRowMargin = 6, kRowGap = 6;
constexpr double kRowFont = 12;

std::size_t codePoints(std::string_view utf8) {
  std::size_t count = 0;
  for (char c : utf8) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return count;
}

std::int64_t largestOf(const std::vector<ChartBar>& bars) {
  std::int64_t largest = 0;
  for (const ChartBar& bar : bars) largest = std::max(largest, bar.value);
  return largest;
}

double lengthOf(std::int64_t value, std::int64_t largest, double full) {
  if (value <= 0 || largest <= 0) return 0;
  return full * static_cast<double>(value) / static_cast<double>(largest);
}

// A coordinate with at most one decimal, written without the locale.
void appendCoordinate(std::string& out, double value) {
  auto tenths = static_cast<std::int64_t>(std::llround(value * 10));
  if (tenths < 0) {
    out.push_back('-');
    tenths = -tenths;
  }
  appendNumber(out, tenths / 10);
  if (tenths % 10 != 0) {
    out.push_back('.');
    out.push_back(static_cast<char>('0' + tenths % 10));
  }
}

void appendAttribute(std::string& out, const char* name, double value) {
  out.append(" ").append(name).append("=\"");
  appendCoordinate(out, value);
  out.push_back('"');
}

void appendLabel(std::string& out, const ChartLabel& label, const char* cssClass) {
  out.append("<text class=\"").append(cssClass).append("\"");
  appendAttribute(out, "x", label.x);
  appendAttribute(out, "y", label.y);
  appendAttribute(out, "font-size", label.fontSize);
  if (label.anchor != LabelAnchor::Start) {
    out.append(label.anchor == LabelAnchor::Middle ? " text-anchor=\"middle\"" : " text-anchor=\"end\"");
  }
  out.push_back('>');
  appendMarkupEscaped(out, label.text);
  out.append("</text>");
}

void openSvg(std::string& out, const Chart& chart, const ChartGeometry& geometry, const char* kind) {
  out.append("<svg class=\"chart ").append(kind).append("\" viewBox=\"0 0 ");
  appendCoordinate(out, geometry.width);
  out.push_back(' ');
  appendCoordinate(out, geometry.height);
  out.push_back('"');
  appendAttribute(out, "width", geometry.width);
  appendAttribute(out, "height", geometry.height);
  out.append(" role=\"img\" aria-label=\"");
  appendMarkupEscaped(out, chart.description);
  out.append("\"><title>");
  appendMarkupEscaped(out, chart.title);
  out.append("</title><desc>");
  appendMarkupEscaped(out, chart.description);
  out.append("</desc>\n");
}

void appendBar(std::string& out, const ChartBox& box, const ChartBar& bar) {
  out.append("<rect class=\"bar");
  if (bar.named) {
    out.append(" named");
  } else if (bar.marked) {
    out.append(" marked");
  }
  out.push_back('"');
  appendAttribute(out, "x", box.x);
  appendAttribute(out, "y", box.y);
  appendAttribute(out, "width", box.width);
  appendAttribute(out, "height", box.height);
  out.append("><title>");
  appendMarkupEscaped(out, bar.label);
  out.append(": ");
  appendMarkupEscaped(out, bar.valueText);
  out.append("</title></rect>\n");
}

// Keeps a label's whole text inside [0, width].
void keepInside(ChartLabel& label, double width) {
  const double w = textWidth(label.text, label.fontSize);
  double left = label.anchor == LabelAnchor::Start    ? label.x
                : label.anchor == LabelAnchor::Middle ? label.x - w / 2
                                                      : label.x - w;
  const double shift = left < 0 ? -left : left + w > width ? width - (left + w) : 0;
  label.x += shift;
}

}  // namespace

double textWidth(std::string_view utf8, double fontSize) {
  return static_cast<double>(codePoints(utf8)) * kCharWidth * fontSize;
}

ChartGeometry columnChartGeometry(const std::vector<ChartBar>& bars) {
  ChartGeometry g;
  const std::int64_t largest = largestOf(bars);
  const std::string largestText = numberText(largest);
  const double axisWidth = textWidth(largestText, kAxisFont) + 2 * kColumnAxisGap;
  g.plot = {axisWidth, kColumnTop, static_cast<double>(bars.size()) * kColumnPitch, kColumnPlotHeight};
  // Whole pixels: the width and height attributes take no fractions.
  g.width = std::ceil(std::max(kColumnMinWidth, g.plot.x + g.plot.width + kColumnRight));
  g.height = std::ceil(kColumnTop + kColumnPlotHeight + kColumnBottom);
  const double base = g.plot.y + g.plot.height;
  // Every k-th label, so that labels wider than a column do not overlap.
  double widest = 0;
  for (const ChartBar& bar : bars) widest = std::max(widest, textWidth(bar.label, kColumnFont));
  const auto step = static_cast<std::size_t>(std::max(1.0, std::ceil((widest + 3) / kColumnPitch)));
  for (std::size_t i = 0; i < bars.size(); ++i) {
    const double height = lengthOf(bars[i].value, largest, kColumnPlotHeight);
    const double x = g.plot.x + static_cast<double>(i) * kColumnPitch + (kColumnPitch - kColumnWidth) / 2;
    g.bars.push_back({x, base - height, kColumnWidth, height});
    if (i % step == 0 && !bars[i].label.empty()) {
      ChartLabel label{x + kColumnWidth / 2, base + 4 + kColumnFont, LabelAnchor::Middle, kColumnFont, bars[i].label};
      keepInside(label, g.width);
      g.labels.push_back(label);
    }
  }
  // The scale: the largest value at the top, 0 at the base.
  g.labels.push_back({g.plot.x - kColumnAxisGap, g.plot.y + kAxisFont / 2, LabelAnchor::End, kAxisFont, largestText});
  g.labels.push_back({g.plot.x - kColumnAxisGap, base, LabelAnchor::End, kAxisFont, "0"});
  return g;
}

ChartGeometry rowChartGeometry(const std::vector<ChartBar>& bars) {
  ChartGeometry g;
  const std::int64_t largest = largestOf(bars);
  double labelWidth = 0, valueWidth = 0;
  for (const ChartBar& bar : bars) {
    labelWidth = std::max(labelWidth, textWidth(bar.label, kRowFont));
    valueWidth = std::max(valueWidth, textWidth(bar.valueText, kRowFont));
  }
  g.plot = {kRowMargin + labelWidth + kRowGap, kRowMargin, kRowBarLength, static_cast<double>(bars.size()) * kRowPitch};
  g.width = std::ceil(g.plot.x + kRowBarLength + kRowGap + valueWidth + kRowMargin);
  g.height = std::ceil(g.plot.height + 2 * kRowMargin);
  for (std::size_t i = 0; i < bars.size(); ++i) {
    const double top = g.plot.y + static_cast<double>(i) * kRowPitch + (kRowPitch - kRowHeight) / 2;
    const double length = lengthOf(bars[i].value, largest, kRowBarLength);
    g.bars.push_back({g.plot.x, top, length, kRowHeight});
    const double baseline = top + kRowHeight - 2;
    g.labels.push_back({g.plot.x - kRowGap, baseline, LabelAnchor::End, kRowFont, bars[i].label});
    if (!bars[i].valueText.empty()) {
      g.labels.push_back({g.plot.x + length + kRowGap, baseline, LabelAnchor::Start, kRowFont, bars[i].valueText});
    }
  }
  return g;
}

std::string columnChartSvg(const Chart& chart) {
  const ChartGeometry g = columnChartGeometry(chart.bars);
  std::string out;
  openSvg(out, chart, g, "columns");
  const double base = g.plot.y + g.plot.height;
  out.append("<line class=\"axis\"");
  appendAttribute(out, "x1", g.plot.x);
  appendAttribute(out, "y1", base);
  appendAttribute(out, "x2", g.plot.x + g.plot.width);
  appendAttribute(out, "y2", base);
  out.append("/>\n");
  for (std::size_t i = 0; i < chart.bars.size(); ++i) appendBar(out, g.bars[i], chart.bars[i]);
  for (const ChartLabel& label : g.labels) appendLabel(out, label, "label");
  out.append("\n</svg>");
  return out;
}

std::string rowChartSvg(const Chart& chart) {
  const ChartGeometry g = rowChartGeometry(chart.bars);
  std::string out;
  openSvg(out, chart, g, "rows");
  for (std::size_t i = 0; i < chart.bars.size(); ++i) appendBar(out, g.bars[i], chart.bars[i]);
  for (const ChartLabel& label : g.labels) appendLabel(out, label, "label");
  out.append("\n</svg>");
  return out;
}

void appendMarkupEscaped(std::string& out, std::string_view text) {
  for (char c : text) {
    switch (c) {
      case '&': out.append("&amp;"); break;
      case '<': out.append("&lt;"); break;
      case '>': out.append("&gt;"); break;
      case '"': out.append("&quot;"); break;
      default: out.push_back(c);
    }
  }
}

std::string markupEscaped(std::string_view text) {
  std::string out;
  appendMarkupEscaped(out, text);
  return out;
}
