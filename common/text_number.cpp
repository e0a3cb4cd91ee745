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
#include <utility>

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

// The text of a rounded value in the mask with everything but its digits
// in place: the integer digits (none when the integer part is 0) go just
// before `integerEnd`, the mask's decimals from `fractionStart` on.
struct Layout {
  std::string text;
  std::size_t integerEnd = 0;
  std::size_t fractionStart = 0;
};

Layout layOut(bool negative, std::size_t integerDigits, const MaskShape& shape) {
  const auto before = static_cast<std::size_t>(shape.before);
  const std::size_t needed = integerDigits + (negative ? 1 : 0);
  // Too wide: "%" and the value at just the width it needs.
  const bool overflow = needed > before;
  const std::size_t width = overflow ? 1 + needed : before;
  // An integer part of 0 shows as "0" where there is room for it.
  const bool zero = integerDigits == 0 && needed < before;
  Layout layout;
  layout.text.assign(width + (shape.point ? 1 + static_cast<std::size_t>(shape.decimals) : 0), ' ');
  char* text = layout.text.data();
  if (overflow) text[0] = '%';
  if (zero) text[width - 1] = '0';
  if (negative) text[width - integerDigits - (zero ? 2 : 1)] = '-';
  layout.integerEnd = width;
  if (shape.point) text[width] = '.';
  layout.fractionStart = width + 1;
  return layout;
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
// A value split into its sign and its magnitude as mantissa / 2^shift,
// exactly. The integer path takes shifts of 1 and more: magnitudes below
// 2^63, whose lowest mantissa bit lies at or below the units.
struct BinaryValue {
  bool negative = false;
  bool finite = true;
  bool fits = false;  // the mantissa holds the whole value and shift >= 1
  std::uint64_t mantissa = 0;
  int shift = 0;
};

#if (defined(__x86_64__) || defined(__i386__)) && LDBL_MANT_DIG == 64 && LDBL_MAX_EXP == 16384
// The 80-bit extended format: 64 mantissa bits with the integer bit
// explicit, then 15 exponent bits (bias 16383) and the sign. Read straight
// from the argument's bytes: frexp, ldexp or a stored copy of the value
// would cost more than all the rest of a mask.
BinaryValue splitValue(const long double& value) {
  unsigned char bytes[10];
  std::memcpy(bytes, &value, sizeof bytes);
  BinaryValue binary;
  std::memcpy(&binary.mantissa, bytes, 8);
  const int signAndExponent = bytes[8] | (bytes[9] << 8);
  const int biased = signAndExponent & 0x7FFF;
  binary.negative = (signAndExponent & 0x8000) != 0 && binary.mantissa != 0;
  binary.finite = biased != 0x7FFF;
  binary.shift = 16383 + 63 - (biased == 0 ? 1 : biased);
  binary.fits = binary.finite && binary.shift >= 1;
  return binary;
}
#else
BinaryValue splitValue(const long double& value) {
  BinaryValue binary;
  binary.negative = value < 0;
  binary.finite = std::isfinite(value);
  if (LDBL_MANT_DIG <= 64 && binary.finite) {
    int exponent = 0;
    const long double fraction = std::frexp(std::fabs(value), &exponent);
    binary.mantissa = static_cast<std::uint64_t>(std::ldexp(fraction, 64));
    binary.shift = 64 - exponent;
    binary.fits = binary.shift >= 1;
  }
  return binary;
}
#endif

// The mask for a value that fits the integer path, with at most
// kFastDecimals decimals: floor(magnitude * 10^(decimals + 1)) is an exact
// integer division by a power of two, and its last digit is the next
// decimal digit that decides the rounding.
std::string maskFast(const BinaryValue& binary, const MaskShape& shape) {
  const bool negative = binary.negative;
  const std::uint64_t mantissa = binary.mantissa;
  const int shift = binary.shift;
  const Wide product = static_cast<Wide>(mantissa) * kPowersOfTen[shape.decimals + 1];
  const Wide scaled = shift >= 128 ? 0 : product >> shift;

  std::uint64_t integerPart = 0;
  std::uint64_t fractionPart = 0;
  const std::uint64_t unit = kPowersOfTen[shape.decimals];
  if ((scaled >> 64) == 0) {
    const auto low = static_cast<std::uint64_t>(scaled);
    const std::uint64_t rounded = low / 10 + (low % 10 >= 5 ? 1 : 0);
    // The masks in use get divisions by constants.
    switch (shape.decimals) {
      case 0: integerPart = rounded; break;
      case 1:
        integerPart = rounded / 10;
        fractionPart = rounded % 10;
        break;
      case 2:
        integerPart = rounded / 100;
        fractionPart = rounded % 100;
        break;
      default:
        integerPart = rounded / unit;
        fractionPart = rounded % unit;
        break;
    }
  } else {
    const Wide rounded = scaled / 10 + (scaled % 10 >= 5 ? 1 : 0);
    integerPart = static_cast<std::uint64_t>(rounded / unit);
    fractionPart = static_cast<std::uint64_t>(rounded % unit);
  }

  std::size_t integerDigits = 0;
  for (std::uint64_t rest = integerPart; rest != 0; rest /= 10) ++integerDigits;
  Layout layout = layOut(negative, integerDigits, shape);
  char* text = layout.text.data();
  if (integerPart != 0) writeDigits(text + layout.integerEnd, integerPart);
  for (int i = shape.decimals - 1; i >= 0; --i) {
    text[layout.fractionStart + static_cast<std::size_t>(i)] = static_cast<char>('0' + fractionPart % 10);
    fractionPart /= 10;
  }
  return std::move(layout.text);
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
  Layout layout = layOut(negative, integerDigits.size(), shape);
  char* text = layout.text.data();
  std::memcpy(text + layout.integerEnd - integerDigits.size(), integerDigits.data(), integerDigits.size());
  std::memcpy(text + layout.fractionStart, digits.data() + digits.size() - decimals, decimals);
  return std::move(layout.text);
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
  const BinaryValue binary = splitValue(value);
  if (binary.fits && shape.decimals <= kFastDecimals) return maskFast(binary, shape);
  if (std::isnan(value)) return "%NAN";
  if (std::isinf(value)) return value < 0 ? "%-INF" : "%INF";
  return maskExact(value < 0, std::fabs(value), shape);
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

unsigned char upperCaseByte(unsigned char byte) { return kUpper.bytes[byte]; }

std::string upperCase(std::string_view text) {
  std::string result(text);
  for (char& c : result) c = static_cast<char>(kUpper.bytes[static_cast<unsigned char>(c)]);
  return result;
}
