// The text rules of a report: numbers in columns, rates and shares, bars,
// the bytes an area name or a configuration text may show, and the
// 79-column line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

inline constexpr int kReportWidth = 79;

// The decimal digits of a value ("-12").
std::string numberText(std::int64_t value);
void appendNumber(std::string& line, std::int64_t value);
// The same digits written at the end of `digits`, without a string.
std::string_view decimalDigits(std::int64_t value, char (&digits)[24]);

// Appends `text` so that it ends in column `endColumn`, or one blank after
// the line when the line already reaches that far.
void appendRight(std::string& line, std::string_view text, std::size_t endColumn);
void appendNumberRight(std::string& line, std::int64_t value, std::size_t endColumn);
// Pads the line with blanks up to `column` columns (nothing when longer).
void padTo(std::string& line, std::size_t column);

// Traffic per day with one decimal, rounded half up: 45 over 28 days gives
// "1.6". `days` above 0.
std::string perDayText(std::int64_t traffic, std::int64_t days);

// A part of a whole as a percentage with one decimal ("12.3%"), or "-"
// when the whole is not above 0.
std::string shareText(std::int64_t part, std::int64_t whole);
// The same text written into `text`, without a string.
std::string_view shareChars(std::int64_t part, std::int64_t whole, char (&text)[16]);

// The duplicates rate: dups as a percentage of traffic plus dups, as
// shareText gives it ("-" when both are 0).
std::string dupsRateText(std::int64_t traffic, std::int64_t dups);

// A bar of a part drawn to the scale of the largest part, which has the
// full `width` of "#"; rounded, and at least one "#" for any part above 0.
std::string shareBar(std::int64_t part, std::int64_t largest, int width);
// The number of "#" of that bar.
int shareBarMarks(std::int64_t part, std::int64_t largest, int width);

// A text as it can stand in a report: its code page 437 bytes kept, each
// control byte (below 0x20, and 0x7F) as "?".
std::string printableText(std::string_view text);
void appendPrintable(std::string& line, std::string_view text);

// An area name of the extract: its 16 bytes without the zero bytes that
// complete it, printable; "(no name)" for none.
void appendAreaName(std::string& line, const unsigned char* area);

// zone:net/node, with .point when the point is not 0.
std::string addressText(std::int16_t zone, std::int16_t net, std::int16_t node, std::int16_t point);
void appendAddress(std::string& line, std::int16_t zone, std::int16_t net, std::int16_t node, std::int16_t point);

// A line as a report holds it: at most 79 columns, no trailing blank.
std::string fittedLine(std::string line);

// "1 area" / "2 areas".
std::string countText(std::int64_t count, std::string_view one, std::string_view many);

// The rules between the parts of a report.
const std::string& doubleRule();
const std::string& singleRule();
