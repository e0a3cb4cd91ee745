// The text rules of a report.
#include "report_text.h"

#include <algorithm>

#include "log_record.h"

namespace {

// "00" to "99": two digits a step halve the divisions of the report's
// hundreds of thousands of numbers.
constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

}  // namespace

// Fills `digits` from its end backwards and returns a view into it, so the caller's buffer must
// outlive the view. The longest result, 19 digits and a sign, fits in the 24 characters; no
// terminating zero is written.
std::string_view decimalDigits(std::int64_t value, char (&digits)[24]) {
  char* const end = digits + sizeof digits;
  char* p = end;
  // Through the unsigned value, so that the most negative value works too.
  std::uint64_t magnitude = value < 0 ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
  // Takes the lowest two digits each round: 12345 writes 45, then 23, and leaves 1 for the code
  // after the loop.
  while (magnitude >= 100) {
    const std::uint64_t pair = magnitude % 100;
    magnitude /= 100;
    p -= 2;
    p[0] = kDigitPairs[2 * pair];
    p[1] = kDigitPairs[2 * pair + 1];
  }
  // One or two leading digits remain. A single one must not go through the pair table, which would
  // put a zero before it; a value of 0 ends up here as "0".
  if (magnitude >= 10) {
    p -= 2;
    p[0] = kDigitPairs[2 * magnitude];
    p[1] = kDigitPairs[2 * magnitude + 1];
  } else {
    *--p = static_cast<char>('0' + magnitude);
  }
  if (value < 0) *--p = '-';
  return std::string_view(p, static_cast<std::size_t>(end - p));
}

void appendNumber(std::string& line, std::int64_t value) {
  char digits[24];
  line.append(decimalDigits(value, digits));
}

std::string numberText(std::int64_t value) {
  std::string text;
  appendNumber(text, value);
  return text;
}

// `endColumn` is the length the line should have once the text is on it. With 10 characters in the
// line, a text of 5 and an end column of 20, five spaces go between. When no space would be left
// over, one is still added so that two columns never run together, and the line passes its column.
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
  appendRight(line, decimalDigits(value, digits), endColumn);
}

void padTo(std::string& line, std::size_t column) {
  if (line.size() < column) line.append(column - line.size(), ' ');
}

// Average per day with one decimal. `days` must be above zero, since it is the divisor, while an
// unplaced period reports 0 days.
std::string perDayText(std::int64_t traffic, std::int64_t days) {
  const std::uint64_t magnitude =
      traffic < 0 ? 0 - static_cast<std::uint64_t>(traffic) : static_cast<std::uint64_t>(traffic);
  const auto perDay = static_cast<std::uint64_t>(days);
  std::uint64_t whole = magnitude / perDay;
  // Tenths, half up: (2 * 10 * remainder + days) / (2 * days); the
  // remainder is below days, so nothing overflows.
  std::uint64_t tenths = (20 * (magnitude % perDay) + perDay) / (2 * perDay);
  // Rounding can carry into the whole part: 199 over 100 days gives 1 and ten tenths, written as
  // "2.0".
  if (tenths == 10) {
    whole += 1;
    tenths = 0;
  }
  // The sign depends on the rounded figure, so -1 over 30 days reads "0.0" and not "-0.0".
  std::string text = traffic < 0 && (whole != 0 || tenths != 0) ? "-" : "";
  appendNumber(text, static_cast<std::int64_t>(whole));
  text.push_back('.');
  text.push_back(static_cast<char>('0' + tenths));
  return text;
}

// Percentage with one decimal. The view points either into `text` or at a literal, so it must not
// be used after `text` is gone. A whole of zero or less has no share and gives "-".
std::string_view shareChars(std::int64_t part, std::int64_t whole, char (&text)[16]) {
  if (whole <= 0) return "-";
  long long rounded = 0;
  const std::uint64_t size = part < 0 ? 0 - static_cast<std::uint64_t>(part) : static_cast<std::uint64_t>(part);
  // Up to 2^40, the product with 1000 stays below 2^50 and so fits in 64 bits.
  if (size <= (std::uint64_t{1} << 40) && whole <= (std::int64_t{1} << 40)) {
    // In whole numbers, as the rest of the report's lines are: tenths of a
    // percent, half away from zero, the same digits as the division below
    // gives for these sizes (its error is far below the distance of any
    // quotient of them from a half) at a fraction of its cost.
    const std::uint64_t den = static_cast<std::uint64_t>(whole);
    const std::uint64_t tenths = size * 1000 / den;
    const std::uint64_t rest = size * 1000 % den;
    // 2 of 3 gives 666 tenths and a rest of 2; twice the rest reaches 3, so it becomes 667,
    // "66.7%".
    const std::uint64_t magnitude = tenths + (2 * rest >= den ? 1 : 0);
    // The two limits differ because the minus sign takes a place: "999.9%" and "-99.9%" are both
    // six characters.
    if (part >= 0 && magnitude >= 10000) return ">999%";
    if (part < 0 && magnitude >= 1000) return "<-99%";
    rounded = part < 0 ? -static_cast<long long>(magnitude) : static_cast<long long>(magnitude);
  } else {
    const long double tenths = static_cast<long double>(part) * 1000.0L / static_cast<long double>(whole);
    // The limits sit half a tenth early, as anything from there on would round up to 10000 or down
    // to -1000.
    if (tenths >= 9999.5L) return ">999%";
    if (tenths <= -999.5L) return "<-99%";
    rounded = static_cast<long long>(tenths < 0 ? tenths - 0.5L : tenths + 0.5L);
  }
  // Below 10000 tenths here: at most "-99.9%" or "999.9%", written from the
  // end of `text`.
  auto magnitude = static_cast<unsigned long long>(rounded < 0 ? -rounded : rounded);
  char* const end = text + sizeof text;
  char* p = end;
  *--p = '%';
  *--p = static_cast<char>('0' + magnitude % 10);
  *--p = '.';
  magnitude /= 10;
  // Runs at least once, so that 5 tenths become "0.5%" with a digit before the point.
  do {
    *--p = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  if (rounded < 0) *--p = '-';
  return std::string_view(p, static_cast<std::size_t>(end - p));
}

std::string shareText(std::int64_t part, std::int64_t whole) {
  char text[16];
  return std::string(shareChars(part, whole, text));
}

// Dups are measured against traffic and dups together: 90 and 10 give "10.0%", and none of either
// gives "-".
std::string dupsRateText(std::int64_t traffic, std::int64_t dups) { return shareText(dups, traffic + dups); }

int shareBarMarks(std::int64_t part, std::int64_t largest, int width) {
  if (largest <= 0 || part <= 0 || width <= 0) return 0;
  const long double filled = static_cast<long double>(part) * width / static_cast<long double>(largest);
  // Any positive part shows at least one mark: 1 of 1000 at width 50 comes to 0.05, which rounds
  // to 0 and is raised to 1.
  return std::clamp(static_cast<int>(filled + 0.5L), 1, width);
}

std::string shareBar(std::int64_t part, std::int64_t largest, int width) {
  return std::string(static_cast<std::size_t>(shareBarMarks(part, largest, width)), '#');
}

// Replaces control bytes one for one, so the length and the columns hold; bytes from 0x80 up pass
// unchanged.
void appendPrintable(std::string& line, std::string_view text) {
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    line.push_back(byte < 0x20 || byte == 0x7F ? '?' : c);
  }
}

std::string printableText(std::string_view text) {
  std::string shown;
  appendPrintable(shown, text);
  return shown;
}

void appendAreaName(std::string& line, const unsigned char* area) {
  std::size_t length = kAreaSize;
  while (length > 0 && area[length - 1] == 0) --length;
  if (length == 0) {
    line.append("(no name)");
  } else {
    // Only trailing zero bytes were dropped; one inside the name is shown as '?'.
    appendPrintable(line, std::string_view(reinterpret_cast<const char*>(area), length));
  }
}

void appendAddress(std::string& line, std::int16_t zone, std::int16_t net, std::int16_t node, std::int16_t point) {
  appendNumber(line, zone);
  line.push_back(':');
  appendNumber(line, net);
  line.push_back('/');
  appendNumber(line, node);
  // Point 0 is left out: 1:2/3 against 1:2/3.4.
  if (point != 0) {
    line.push_back('.');
    appendNumber(line, point);
  }
}

std::string addressText(std::int16_t zone, std::int16_t net, std::int16_t node, std::int16_t point) {
  std::string text;
  appendAddress(text, zone, net, node, point);
  return text;
}

std::string fittedLine(std::string line) {
  // The cut comes before the trimming, since it can leave spaces at the new end.
  if (line.size() > static_cast<std::size_t>(kReportWidth)) line.resize(kReportWidth);
  while (!line.empty() && line.back() == ' ') line.pop_back();
  return line;
}

std::string countText(std::int64_t count, std::string_view one, std::string_view many) {
  std::string text = numberText(count);
  text.push_back(' ');
  text.append(count == 1 ? one : many);
  return text;
}

// Built on the first call and shared by later ones; the reference stays valid until the program's
// static objects are destroyed.
const std::string& doubleRule() {
  static const std::string rule(kReportWidth, '=');
  return rule;
}

const std::string& singleRule() {
  static const std::string rule(kReportWidth, '-');
  return rule;
}
