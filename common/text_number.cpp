// Numbers and texts: the number form, the masks, the number rule, storing
// into integers, comparison and upper-casing.
//
// The number form and the masks are printed for every record and every
// byte of a log by the progress lines, so their common path does its own
// digit work in integers and never goes through printf.
#include "text_number.h"

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "failure.h"

namespace {

__extension__ typedef unsigned __int128 Wide;

// Writes the decimal digits of value so that they end just before `end`;
// gives the first digit written. Zero writes "0".
char* writeDigits(char* end, std::uint64_t value) {
  do {
    *--end = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  return end;
}

// The magnitude of an int64 without overflow for the most negative value.
std::uint64_t magnitudeOf(std::int64_t value) {
  return value < 0 ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
}

// "-" and the digits for a negative value, a `positive` byte (or nothing
// when it is 0) and the digits otherwise, then `trailing` (or nothing).
std::string signedDigits(std::int64_t value, char positive, char trailing) {
  char buffer[24];
  char* end = buffer + sizeof buffer;
  if (trailing != 0) *--end = trailing;
  char* begin = writeDigits(end, magnitudeOf(value));
  if (value < 0) {
    *--begin = '-';
  } else if (positive != 0) {
    *--begin = positive;
  }
  return std::string(begin, static_cast<std::size_t>(buffer + sizeof buffer - begin));
}

// ---- masks ----

constexpr std::size_t kLongestMask = 255;

struct MaskShape {
  int before = 0;      // digit positions before the point
  int decimals = 0;    // digit positions after it
  bool point = false;  // the mask has a "."
};

MaskShape readMask(std::string_view mask) {
  MaskShape shape;
  bool valid = !mask.empty() && mask.size() <= kLongestMask;
  for (char c : mask) {
    if (c == '.' && !shape.point) {
      shape.point = true;
    } else if (c != '#') {
      valid = false;
    } else if (shape.point) {
      ++shape.decimals;
    } else {
      ++shape.before;
    }
  }
  if (!valid || shape.before + shape.decimals == 0) {
    throw RunError{kErrIllegalFunctionCall, "formatting a number with the mask " + std::string(mask)};
  }
  return shape;
}

// Puts the rounded value into the mask's positions. `integerDigits` is
// empty when the integer part is 0; `fraction` holds exactly the mask's
// decimals.
std::string layOut(bool negative, std::string_view integerDigits, std::string_view fraction,
                   const MaskShape& shape) {
  const std::size_t needed = integerDigits.size() + (negative ? 1 : 0);
  std::string text;
  std::size_t blanks = 0;
  bool zero = false;
  if (needed > static_cast<std::size_t>(shape.before)) {
    // Too wide: "%" and the value at just the width it needs.
    text.reserve(needed + fraction.size() + 2);
    text.push_back('%');
  } else {
    blanks = static_cast<std::size_t>(shape.before) - needed;
    zero = integerDigits.empty() && blanks > 0;
    if (zero) --blanks;
    text.reserve(static_cast<std::size_t>(shape.before) + fraction.size() + 1);
    text.append(blanks, ' ');
  }
  if (negative) text.push_back('-');
  if (zero) text.push_back('0');
  text.append(integerDigits);
  if (shape.point) {
    text.push_back('.');
    text.append(fraction);
  }
  return text;
}

constexpr std::uint64_t kPowersOfTen[] = {1ULL,
                                          10ULL,
                                          100ULL,
                                          1000ULL,
                                          10000ULL,
                                          100000ULL,
                                          1000000ULL,
                                          10000000ULL,
                                          100000000ULL,
                                          1000000000ULL,
                                          10000000000ULL,
                                          100000000000ULL,
                                          1000000000000ULL,
                                          10000000000000ULL,
                                          100000000000000ULL,
                                          1000000000000000ULL,
                                          10000000000000000ULL,
                                          100000000000000000ULL,
                                          1000000000000000000ULL,
                                          10000000000000000000ULL};

// Decimals the integer path takes: 10^(decimals + 1) times a 64-bit
// mantissa stays within 128 bits.
constexpr int kFastDecimals = 17;
// Magnitudes the integer path takes: below 2^63 the mantissa's lowest bit
// lies at or below the units, so the value is M / 2^s with s >= 1.
constexpr long double kFastLimit = 9223372036854775808.0L;

// The mask for a magnitude below kFastLimit with at most kFastDecimals
// decimals, from the exact binary value: the magnitude is M * 2^(e - 64)
// with a 64-bit integer M, so floor(magnitude * 10^(decimals + 1)) is an
// exact integer division by a power of two, and its last digit is the
// next decimal digit that decides the rounding.
std::string maskFast(bool negative, long double magnitude, const MaskShape& shape) {
  int exponent = 0;
  const long double fraction = std::frexp(magnitude, &exponent);
  const auto mantissa = static_cast<std::uint64_t>(std::ldexp(fraction, 64));
  const int shift = 64 - exponent;  // >= 1 below 2^63
  const Wide product = static_cast<Wide>(mantissa) * kPowersOfTen[shape.decimals + 1];
  const Wide scaled = shift >= 128 ? 0 : product >> shift;

  std::uint64_t integerPart = 0;
  std::uint64_t fractionPart = 0;
  const std::uint64_t unit = kPowersOfTen[shape.decimals];
  if ((scaled >> 64) == 0) {
    const auto low = static_cast<std::uint64_t>(scaled);
    const std::uint64_t rounded = low / 10 + (low % 10 >= 5 ? 1 : 0);
    integerPart = rounded / unit;
    fractionPart = rounded % unit;
  } else {
    const Wide rounded = scaled / 10 + (scaled % 10 >= 5 ? 1 : 0);
    integerPart = static_cast<std::uint64_t>(rounded / unit);
    fractionPart = static_cast<std::uint64_t>(rounded % unit);
  }

  char integerBuffer[24];
  char* integerEnd = integerBuffer + sizeof integerBuffer;
  char* integerBegin = integerPart == 0 ? integerEnd : writeDigits(integerEnd, integerPart);
  char fractionBuffer[kFastDecimals + 1];
  for (int i = shape.decimals - 1; i >= 0; --i) {
    fractionBuffer[i] = static_cast<char>('0' + fractionPart % 10);
    fractionPart /= 10;
  }
  return layOut(negative, std::string_view(integerBegin, static_cast<std::size_t>(integerEnd - integerBegin)),
                std::string_view(fractionBuffer, static_cast<std::size_t>(shape.decimals)), shape);
}

// Enough decimals to write any long double out exactly: its lowest bit
// lies at 2^-16494 or above, and 2^-k has exactly k decimals.
constexpr int kExactDecimals = 16500;

// The mask for any finite magnitude, from the complete decimal expansion
// of its binary value (glibc prints it exactly at this precision).
std::string maskExact(bool negative, long double magnitude, const MaskShape& shape) {
  // At most 4933 digits before the point (LDBL_MAX < 10^4933).
  std::string expansion(4940 + kExactDecimals, '\0');
  const int length = std::snprintf(expansion.data(), expansion.size(), "%.*Lf", kExactDecimals, magnitude);
  expansion.resize(static_cast<std::size_t>(length));

  const std::size_t point = expansion.find('.');
  const auto decimals = static_cast<std::size_t>(shape.decimals);
  // The digits kept: integer part and the mask's decimals, without point.
  std::string digits = expansion.substr(0, point) + expansion.substr(point + 1, decimals);
  if (expansion[point + 1 + decimals] >= '5') {
    std::size_t i = digits.size();
    while (i > 0 && digits[i - 1] == '9') digits[--i] = '0';
    if (i == 0) {
      digits.insert(digits.begin(), '1');
    } else {
      ++digits[i - 1];
    }
  }
  std::string_view integerDigits(digits.data(), digits.size() - decimals);
  while (!integerDigits.empty() && integerDigits.front() == '0') integerDigits.remove_prefix(1);
  return layOut(negative, integerDigits, std::string_view(digits).substr(digits.size() - decimals), shape);
}

// ---- the number rule ----

bool isDigit(char c) { return c >= '0' && c <= '9'; }

char upperAscii(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }

// Values of 10^k that a long double holds exactly (5^27 < 2^64).
constexpr int kExactPowers = 27;

long double exactPowerOfTen(int k) {
  long double power = 1.0L;
  for (int i = 0; i < k; ++i) power *= 10.0L;
  return power;
}

// A "&H" or "&O" number: digits of the radix up to the first other byte.
long double radixValue(std::string_view text, std::size_t i, int radix) {
  long double value = 0.0L;
  for (; i < text.size(); ++i) {
    const char c = upperAscii(text[i]);
    int digit = -1;
    if (isDigit(c)) digit = c - '0';
    if (radix == 16 && c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    if (digit < 0 || digit >= radix) break;
    value = value * radix + digit;
  }
  return value;
}

// ---- integers ----

// Rounds to the nearest whole number, a half to the even neighbour,
// whatever rounding mode the processor is in. Works on the magnitude, where
// the fraction is an exact difference.
long double roundHalfEven(long double value) {
  const long double magnitude = std::fabs(value);
  const long double below = std::floor(magnitude);
  const long double rest = magnitude - below;
  long double rounded = below;
  if (rest > 0.5L || (rest == 0.5L && std::fmod(below, 2.0L) != 0)) rounded = below + 1;
  return value < 0 ? -rounded : rounded;
}

struct UpperTable {
  unsigned char bytes[256];
};

constexpr UpperTable makeUpperTable() {
  UpperTable table{};
  for (int i = 0; i < 256; ++i) table.bytes[i] = static_cast<unsigned char>(i);
  for (int c = 'a'; c <= 'z'; ++c) table.bytes[c] = static_cast<unsigned char>(c - 'a' + 'A');
  const unsigned char lower[] = {0x84, 0x94, 0x81, 0x82, 0xA4, 0x86, 0x87};
  const unsigned char upper[] = {0x8E, 0x99, 0x9A, 0x90, 0xA5, 0x8F, 0x80};
  for (int i = 0; i < 7; ++i) table.bytes[lower[i]] = upper[i];
  return table;
}

constexpr UpperTable kUpper = makeUpperTable();

}  // namespace

std::string plainDigits(std::int64_t value) { return signedDigits(value, 0, 0); }
std::string numberToText(std::int64_t value) { return signedDigits(value, ' ', 0); }
std::string numberForm(std::int64_t value) { return signedDigits(value, ' ', ' '); }

std::string formatWithMask(long double value, std::string_view mask) {
  const MaskShape shape = readMask(mask);
  if (std::isnan(value)) return "%NAN";
  const bool negative = value < 0;
  const long double magnitude = std::fabs(value);
  if (std::isinf(value)) return negative ? "%-INF" : "%INF";
  if (LDBL_MANT_DIG <= 64 && shape.decimals <= kFastDecimals && magnitude < kFastLimit) {
    return maskFast(negative, magnitude, shape);
  }
  return maskExact(negative, magnitude, shape);
}

long double numericValue(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n')) ++i;

  if (i + 1 < text.size() && text[i] == '&') {
    const char kind = upperAscii(text[i + 1]);
    if (kind == 'H') return radixValue(text, i + 2, 16);
    if (kind == 'O') return radixValue(text, i + 2, 8);
    return 0.0L;
  }

  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }

  // The significant digits (leading zeros dropped) and the power of ten
  // that the last of them stands for.
  std::string significant;
  long long exponent = 0;
  bool anyDigit = false;
  bool afterPoint = false;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '.' && !afterPoint) {
      afterPoint = true;
      continue;
    }
    if (!isDigit(c)) break;
    anyDigit = true;
    if (afterPoint) --exponent;
    if (c == '0' && significant.empty()) continue;
    significant.push_back(c);
  }
  if (!anyDigit) return 0.0L;

  if (i < text.size() && (upperAscii(text[i]) == 'E' || upperAscii(text[i]) == 'D')) {
    ++i;
    bool negativeExponent = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
      negativeExponent = text[i] == '-';
      ++i;
    }
    long long written = 0;
    for (; i < text.size() && isDigit(text[i]); ++i) {
      // Far beyond the range of a long double either way; stop growing.
      if (written < 1000000) written = written * 10 + (text[i] - '0');
    }
    exponent += negativeExponent ? -written : written;
  }
  if (significant.empty()) return 0.0L;

  long double value;
  if (significant.size() <= 19 && exponent >= -kExactPowers && exponent <= kExactPowers) {
    // One correctly rounded operation on exact operands.
    std::uint64_t whole = 0;
    for (char c : significant) whole = whole * 10 + static_cast<std::uint64_t>(c - '0');
    const auto digits = static_cast<long double>(whole);
    value = exponent < 0 ? digits / exactPowerOfTen(static_cast<int>(-exponent))
                         : digits * exactPowerOfTen(static_cast<int>(exponent));
  } else {
    // Long digit strings and large exponents: the C library's correctly
    // rounded conversion of a text it writes here, digits and an exponent
    // only, so no decimal point and nothing of the locale takes part.
    if (exponent > 1000000) exponent = 1000000;
    if (exponent < -1000000) exponent = -1000000;
    const std::string plain = significant + "e" + std::to_string(exponent);
    value = std::strtold(plain.c_str(), nullptr);
  }
  return negative ? -value : value;
}

std::int16_t storeInt16(long double value, const std::string& place) {
  const long double rounded = roundHalfEven(value);
  if (!(rounded >= -32768.0L && rounded <= 32767.0L)) throw RunError{kErrOverflow, place};
  return static_cast<std::int16_t>(rounded);
}

std::int32_t storeInt32(long double value, const std::string& place) {
  const long double rounded = roundHalfEven(value);
  if (!(rounded >= -2147483648.0L && rounded <= 2147483647.0L)) throw RunError{kErrOverflow, place};
  return static_cast<std::int32_t>(rounded);
}

long double integerPart(long double value) { return std::floor(value); }

long double truncateNumber(long double value) { return std::trunc(value); }

std::int32_t integerDivide(long double dividend, long double divisor) {
  const std::int32_t a = storeInt32(dividend, "dividing");
  const std::int32_t b = storeInt32(divisor, "dividing");
  if (b == 0) throw RunError{kErrDivisionByZero, "dividing"};
  // The one quotient of two 32-bit integers that does not fit one.
  if (a == std::numeric_limits<std::int32_t>::min() && b == -1) throw RunError{kErrOverflow, "dividing"};
  return a / b;
}

int compareText(std::string_view a, std::string_view b) {
  const std::size_t common = a.size() < b.size() ? a.size() : b.size();
  const int bytes = common == 0 ? 0 : std::memcmp(a.data(), b.data(), common);  // unsigned bytes
  if (bytes != 0) return bytes < 0 ? -1 : 1;
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

unsigned char upperCaseByte(unsigned char byte) { return kUpper.bytes[byte]; }

std::string upperCase(std::string_view text) {
  std::string result(text);
  for (char& c : result) c = static_cast<char>(kUpper.bytes[static_cast<unsigned char>(c)]);
  return result;
}
