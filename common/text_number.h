// Numbers and texts as the programs show and read them.
//
// Texts are byte strings holding code page 437 bytes; nothing here depends
// on a locale. Floating-point values are held in extended precision
// (long double, 64-bit mantissa).
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

// The number form of a number printed on its own: a sign place (blank or
// "-"), the digits, one blank. 45 gives " 45 ", -3 gives "-3 ".
std::string numberForm(std::int64_t value);

// Number to text: the number form without its trailing blank (" 45", "-3").
std::string numberToText(std::int64_t value);

// A decimal number without sign place or blanks: 45 gives "45", -3 "-3".
std::string plainDigits(std::int64_t value);

// A number through a mask of "#" digit positions and at most one ".":
// "######", "###.#", "###.##". Rounds half up on the exact decimal value
// of `value` to the mask's decimals; a value too wide for the positions
// before the point gives "%" and the value at just enough width.
// "###.#" with 6.25 gives "  6.3"; "######" with 1234567 gives "%1234567".
// A negative value keeps its "-" when it rounds to 0 ("###.#" with -0.01
// gives " -0.0"); infinities and NaN give "%INF", "%-INF", "%NAN". A mask
// that is not "#"s with at most one "." (or longer than 255) throws
// RunError 5.
std::string formatWithMask(long double value, std::string_view mask);

// The number rule: leading blanks, tabs and line feeds skipped, an optional
// sign, digits with an optional decimal point, an optional exponent (E or D
// and an optionally signed number); reading stops at the first character
// that does not fit; no digits gives 0. "&H" and "&O" start a hexadecimal or
// octal number, read without sign up to the first byte that is no digit of
// it. The letters E, D, H, O and the hexadecimal digits count in either
// case, as BASIC reads them.
long double numericValue(std::string_view text);

// Storing into an integer: round to nearest, a half to the even neighbour;
// outside the range it throws RunError 6 (overflow) with `place`.
std::int16_t storeInt16(long double value, const std::string& place = "storing a number");
std::int32_t storeInt32(long double value, const std::string& place = "storing a number");

// Integer part: the largest whole number not greater than the value.
long double integerPart(long double value);
// Truncation: the fraction dropped (-2.5 gives -2).
long double truncateNumber(long double value);
// Integer division: both operands rounded as for storing, the quotient
// truncated; a zero divisor throws RunError 11, a quotient outside the
// 32-bit range RunError 6.
std::int32_t integerDivide(long double dividend, long double divisor);

// Text comparison by unsigned byte values; a leading part is the smaller.
// Negative, zero or positive as a is less than, equal to or greater than b.
// Inline: the repair scan compares every candidate's date with it.
inline int compareText(std::string_view a, std::string_view b) {
  const std::size_t common = a.size() < b.size() ? a.size() : b.size();
  const int bytes = common == 0 ? 0 : std::memcmp(a.data(), b.data(), common);  // unsigned bytes
  if (bytes != 0) return bytes < 0 ? -1 : 1;
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

// Upper-casing: a to z, and the code page 437 letters 0x84 0x94 0x81 0x82
// 0xA4 0x86 0x87, which become 0x8E 0x99 0x9A 0x90 0xA5 0x8F 0x80.
std::string upperCase(std::string_view text);
unsigned char upperCaseByte(unsigned char byte);
