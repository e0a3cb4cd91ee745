#include "text_number.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <limits>
#include <random>
#include <string>

#include "failure.h"

namespace {

TEST(NumberForm, SignPlaceDigitsAndTrailingBlank) {
  struct Case {
    std::int64_t value;
    const char* form;
    const char* text;
    const char* plain;
  };
  const Case cases[] = {
      {0, " 0 ", " 0", "0"},
      {45, " 45 ", " 45", "45"},
      {-3, "-3 ", "-3", "-3"},
      {7, " 7 ", " 7", "7"},
      {-10, "-10 ", "-10", "-10"},
      {1000000, " 1000000 ", " 1000000", "1000000"},
      {std::numeric_limits<std::int64_t>::max(), " 9223372036854775807 ", " 9223372036854775807",
       "9223372036854775807"},
      {std::numeric_limits<std::int64_t>::min(), "-9223372036854775808 ", "-9223372036854775808",
       "-9223372036854775808"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(numberForm(c.value), c.form) << c.value;
    EXPECT_EQ(numberToText(c.value), c.text) << c.value;
    EXPECT_EQ(plainDigits(c.value), c.plain) << c.value;
  }
}

TEST(Mask, LaysOutDigitsBlanksZeroSignAndOverflow) {
  struct Case {
    long double value;
    const char* mask;
    const char* text;
  };
  const Case cases[] = {
      {1234, "######", "  1234"},
      {0, "######", "     0"},
      {999999, "######", "999999"},
      {1234567, "######", "%1234567"},
      {100, "###.#", "100.0"},
      {0.5L, "###.#", "  0.5"},
      {0.5L, "###.##", "  0.50"},
      {0, "###.##", "  0.00"},
      {100, "###.##", "100.00"},
      {100.0L / 3, "###.#", " 33.3"},
      {200.0L / 3, "###.##", " 66.67"},
      {1.0L / 8 * 100, "###.##", " 12.50"},
      {5, "###.#", "  5.0"},
      {1234.5L, "###.#", "%1234.5"},
      // Rounding that carries into a new integer digit.
      {999.96L, "###.#", "%1000.0"},
      {999999.5L, "######", "%1000000"},
      {99.995L, "###.##", "100.00"},
      {0.96L, "###.#", "  1.0"},
      // Negative values: the "-" takes a digit position before the digits.
      {-3, "######", "    -3"},
      {-12.34L, "###.#", "-12.3"},
      {-123.4L, "###.#", "%-123.4"},
      {-0.5L, "###.#", " -0.5"},
      {-0.5L, "#.#", "-.5"},
      {-6.25L, "###.#", " -6.3"},
      {-99999, "######", "-99999"},
      {-999999, "######", "%-999999"},
      // A negative value that rounds to zero keeps its sign.
      {-0.01L, "###.#", " -0.0"},
      {-0.0L, "###.#", "  0.0"},
      // Masks with no position before the point or no decimals.
      {0.5L, ".##", ".50"},
      {1.5L, ".##", "%1.50"},
      {7, "#", "7"},
      {12, "#", "%12"},
      {3.7L, "##.", " 4."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(formatWithMask(c.value, c.mask), c.text) << static_cast<double>(c.value) << " " << c.mask;
  }
}

TEST(Mask, RoundsHalfUpOnTheExactBinaryValue) {
  struct Case {
    long double value;
    const char* mask;
    const char* text;
  };
  const Case cases[] = {
      // Exact halves round the magnitude up (not to even).
      {6.25L, "###.#", "  6.3"},
      {0.125L, "###.##", "  0.13"},
      {2.5L, "######", "     3"},
      {3.5L, "######", "     4"},
      {0.25L, "###.#", "  0.3"},
      {-0.125L, "###.##", " -0.13"},
      // Just below and above an exact half.
      {std::nextafter(6.25L, 0.0L), "###.#", "  6.2"},
      {std::nextafter(6.25L, 10.0L), "###.#", "  6.3"},
      {std::nextafter(2.5L, 0.0L), "######", "     2"},
      // 0.15 as a double lies below 0.15; as a long double just above.
      {static_cast<long double>(0.15), "###.#", "  0.1"},
      {0.15L, "###.#", "  0.2"},
      // 2.675 as a long double lies just below.
      {2.675L, "###.##", "  2.67"},
      {0.05L, "###.#", "  0.1"},
      {static_cast<long double>(0.05), "###.#", "  0.1"},  // 0.05000000000000000277
  };
  for (const Case& c : cases) {
    char exact[128];
    std::snprintf(exact, sizeof exact, "%.30Lf", c.value);
    EXPECT_EQ(formatWithMask(c.value, c.mask), c.text) << exact << " " << c.mask;
  }
}

// The mask from a complete decimal expansion, written independently of
// the digit arithmetic under test.
std::string maskOracle(long double value, int before, int decimals) {
  char buffer[256];
  std::snprintf(buffer, sizeof buffer, "%.120Lf", std::fabs(value));
  std::string expansion = buffer;
  const std::size_t point = expansion.find('.');
  std::string digits = expansion.substr(0, point) + expansion.substr(point + 1, static_cast<std::size_t>(decimals));
  if (expansion[point + 1 + static_cast<std::size_t>(decimals)] >= '5') {
    std::size_t i = digits.size();
    while (i > 0 && digits[i - 1] == '9') digits[--i] = '0';
    if (i == 0)
      digits = "1" + digits;
    else
      ++digits[i - 1];
  }
  std::string whole = digits.substr(0, digits.size() - static_cast<std::size_t>(decimals));
  while (!whole.empty() && whole[0] == '0') whole.erase(0, 1);
  const std::string fraction = digits.substr(digits.size() - static_cast<std::size_t>(decimals));
  const bool negative = value < 0;
  std::string body = (negative ? "-" : "") + whole;
  std::string text;
  if (body.size() > static_cast<std::size_t>(before)) {
    text = "%" + body;
  } else {
    if (whole.empty() && body.size() < static_cast<std::size_t>(before)) body = (negative ? "-0" : "0");
    text = std::string(static_cast<std::size_t>(before) - body.size(), ' ') + body;
  }
  if (decimals > 0) text += "." + fraction;
  return text;
}

TEST(Mask, AgreesWithTheExactExpansionOnManyValues) {
  std::mt19937_64 random(20241224);
  struct Shape {
    const char* mask;
    int before;
    int decimals;
  };
  const Shape shapes[] = {{"######", 6, 0}, {"###.#", 3, 1}, {"###.##", 3, 2}, {"#####.#####", 5, 5}};
  std::uniform_int_distribution<std::int64_t> position(0, 200000000);
  std::uniform_int_distribution<std::int64_t> length(1, 200000000);
  std::uniform_real_distribution<double> wide(-2000000.0, 2000000.0);
  for (int i = 0; i < 100000; ++i) {
    long double value;
    switch (i % 4) {
      case 0: {  // percentages as the progress lines compute them
        const std::int64_t total = length(random);
        value = static_cast<long double>(position(random) % (total + 1)) / static_cast<long double>(total) * 100;
        break;
      }
      case 1:  // exact halves and quarters at the decimals in use
        value = static_cast<long double>(position(random) % 400000) / 8000 - 10;
        break;
      case 2: value = static_cast<long double>(wide(random)); break;
      default:  // neighbours of values with few decimals
        value = std::nextafter(static_cast<long double>(position(random) % 100000) / 200, (i & 8) != 0 ? 0.0L : 1e9L);
        break;
    }
    for (const Shape& s : shapes) {
      ASSERT_EQ(formatWithMask(value, s.mask), maskOracle(value, s.before, s.decimals))
          << static_cast<double>(value) << " " << s.mask;
    }
  }
}

TEST(Mask, LargeValuesAndManyDecimalsTakeTheExactExpansion) {
  EXPECT_EQ(formatWithMask(1e20L, "######"), "%100000000000000000000");
  EXPECT_EQ(formatWithMask(-1e20L, "###.#"), "%-100000000000000000000.0");
  EXPECT_EQ(formatWithMask(9223372036854775808.0L, "######"), "%9223372036854775808");
  EXPECT_EQ(formatWithMask(9223372036854775807.0L, "######"), "%9223372036854775807");
  EXPECT_EQ(formatWithMask(18446744073709551615.0L, "###.##"), "%18446744073709551615.00");
  // 18 and more decimals: 0.1 as a long double is 0.1000000000000000000013553...
  EXPECT_EQ(formatWithMask(0.1L, "#.##################"), "0.100000000000000000");
  EXPECT_EQ(formatWithMask(0.1L, "#.######################"), "0.1000000000000000000014");
  EXPECT_EQ(formatWithMask(LDBL_TRUE_MIN, "#.#"), "0.0");
  EXPECT_EQ(formatWithMask(LDBL_MAX, "#").size(), 4934u);
}

TEST(Mask, NonFiniteValuesOverflowTheMask) {
  EXPECT_EQ(formatWithMask(std::numeric_limits<long double>::infinity(), "###.#"), "%INF");
  EXPECT_EQ(formatWithMask(-std::numeric_limits<long double>::infinity(), "###.#"), "%-INF");
  EXPECT_EQ(formatWithMask(std::numeric_limits<long double>::quiet_NaN(), "###.#"), "%NAN");
}

TEST(Mask, ATextThatIsNoMaskIsAnIllegalFunctionCall) {
  for (const char* mask : {"", ".", "##.#.#", "#x#", "##,#"}) {
    try {
      formatWithMask(1, mask);
      ADD_FAILURE() << "accepted \"" << mask << "\"";
    } catch (const RunError& error) {
      EXPECT_EQ(error.number, kErrIllegalFunctionCall) << mask;
    }
  }
  EXPECT_THROW(formatWithMask(1, std::string(256, '#')), RunError);
  EXPECT_EQ(formatWithMask(1, std::string(255, '#')), std::string(254, ' ') + "1");
}

TEST(NumberRule, ReadsTheLeadingNumberOfAText) {
  struct Case {
    const char* text;
    long double value;
  };
  const Case cases[] = {
      {"  12abc", 12},
      {"-3.5E1", -35},
      {"abc", 0},
      {"", 0},
      {"&H10", 16},
      {"&h1f", 31},
      {"&HfFz", 255},
      {"&O17", 15},
      {"&o778", 63},
      {"&H", 0},
      {"&", 0},
      {"&X1", 0},
      {" \t\n 42", 42},
      {"\r42", 0},  // a carriage return is not skipped
      {"+7", 7},
      {"-", 0},
      {".", 0},
      {"-.", 0},
      {".5", 0.5L},
      {"5.", 5},
      {"1.2.3", 1.2L},
      {"007", 7},
      {"0.000", 0},
      {"1E3", 1000},
      {"1e3", 1000},
      {"2D2", 200},
      {"2d-2", 0.02L},
      {"1.5E+2x", 150},
      {"1E", 1},
      {"1E-", 1},
      {"E5", 0},
      {"- 5", 0},
      {"12 34", 12},
      {"3X", 3},
      {"32767", 32767},
      {"-32768", -32768},
      {"0.1", 0.1L},
      {"123456789012345678901234567890", 123456789012345678901234567890.0L},
      {"0.000000000000000000000000000000001", 1e-33L},
      {"1E4000", 1e4000L},
      {"1E-4000", 1e-4000L},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(numericValue(c.text), c.value) << '"' << c.text << '"';
  }
  EXPECT_TRUE(std::isinf(numericValue("1E99999999999999999999")));
  EXPECT_EQ(numericValue("1E-99999999999999999999"), 0);
  EXPECT_FALSE(std::signbit(numericValue("-0")));
}

TEST(StoreInteger, RoundsHalfToEvenAndStopsOutsideTheRange) {
  struct Case {
    long double value;
    std::int16_t stored;
  };
  const Case cases[] = {
      {2.5L, 2},
      {3.5L, 4},
      {-2.5L, -2},
      {-3.5L, -4},
      {2.4999L, 2},
      {2.5001L, 3},
      {0.5L, 0},
      {-0.5L, 0},
      {1.5L, 2},
      {32767, 32767},
      {32766.5L, 32766},
      {-32768, -32768},
      {-32768.5L, -32768},
      {-0.49L, 0},
      {7, 7},
      {std::nextafter(0.5L, 1.0L), 1},
      {std::nextafter(-0.5L, 0.0L), 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(storeInt16(c.value), c.stored) << static_cast<double>(c.value);
    EXPECT_EQ(storeInt32(c.value), c.stored) << static_cast<double>(c.value);
  }
  const long double overflows16[] = {32767.5L,
                                     32768,
                                     -32768.51L,
                                     -32769,
                                     1e30L,
                                     std::numeric_limits<long double>::infinity(),
                                     std::numeric_limits<long double>::quiet_NaN()};
  for (long double value : overflows16) {
    try {
      storeInt16(value, "reading MAXZONE");
      ADD_FAILURE() << static_cast<double>(value);
    } catch (const RunError& error) {
      EXPECT_EQ(error.number, kErrOverflow);
      EXPECT_EQ(error.place, "reading MAXZONE");
    }
  }
  EXPECT_EQ(storeInt32(2147483647.0L), 2147483647);
  EXPECT_EQ(storeInt32(-2147483648.5L), -2147483647 - 1);
  EXPECT_EQ(storeInt32(40000.5L), 40000);
  EXPECT_THROW(storeInt32(2147483647.5L), RunError);
  EXPECT_THROW(storeInt32(-2147483649.0L), RunError);
  EXPECT_THROW(storeInt32(std::numeric_limits<long double>::quiet_NaN()), RunError);
}

TEST(IntegerArithmetic, IntegerPartTruncationAndDivision) {
  EXPECT_EQ(integerPart(-2.5L), -3);
  EXPECT_EQ(integerPart(2.5L), 2);
  EXPECT_EQ(integerPart(-3), -3);
  EXPECT_EQ(truncateNumber(-2.5L), -2);
  EXPECT_EQ(truncateNumber(2.9L), 2);

  struct Case {
    long double a;
    long double b;
    std::int32_t quotient;
  };
  const Case cases[] = {
      {7, 2, 3}, {-7, 2, -3}, {7, -2, -3}, {2.5L, 1, 2}, {3.5L, 1, 4}, {10, 2.5L, 5}, {10, 3.5L, 2}, {1, 3, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(integerDivide(c.a, c.b), c.quotient) << static_cast<double>(c.a) << " / " << static_cast<double>(c.b);
  }
  for (long double divisor : {0.0L, 0.4L, -0.5L}) {
    try {
      integerDivide(5, divisor);
      ADD_FAILURE() << static_cast<double>(divisor);
    } catch (const RunError& error) {
      EXPECT_EQ(error.number, kErrDivisionByZero);
    }
  }
  try {
    integerDivide(-2147483648.0L, -1);
    ADD_FAILURE();
  } catch (const RunError& error) {
    EXPECT_EQ(error.number, kErrOverflow);
  }
}

TEST(CompareText, UnsignedBytesThenLength) {
  struct Case {
    std::string a;
    std::string b;
    int sign;
  };
  const Case cases[] = {
      {"ABC", "ABCD", -1},
      {"abc", "ABC", 1},
      {"\xE9", "z", 1},
      {"\x80", "\x7F", 1},
      {"", "", 0},
      {"", "A", -1},
      {"911224", "911224", 0},
      {"911224", "911231", -1},
      {"991232", "991231", 1},
      {std::string("A\0B", 3), std::string("A\0C", 3), -1},
      {std::string("A\0", 2), "A", 1},
      {"\xFF", "\xFE\xFF", 1},
  };
  for (const Case& c : cases) {
    const int result = compareText(c.a, c.b);
    EXPECT_EQ((result > 0) - (result < 0), c.sign) << c.a << " vs " << c.b;
    const int reverse = compareText(c.b, c.a);
    EXPECT_EQ((reverse > 0) - (reverse < 0), -c.sign) << c.b << " vs " << c.a;
  }
}

TEST(UpperCase, LettersAndTheSevenCodePageLetters) {
  const std::pair<unsigned char, unsigned char> special[] = {{0x84, 0x8E}, {0x94, 0x99}, {0x81, 0x9A}, {0x82, 0x90},
                                                             {0xA4, 0xA5}, {0x86, 0x8F}, {0x87, 0x80}};
  for (int byte = 0; byte < 256; ++byte) {
    unsigned char expected = static_cast<unsigned char>(byte);
    if (byte >= 'a' && byte <= 'z') expected = static_cast<unsigned char>(byte - 32);
    for (const auto& [lower, upper] : special) {
      if (byte == lower) expected = upper;
    }
    EXPECT_EQ(upperCaseByte(static_cast<unsigned char>(byte)), expected) << byte;
  }
  EXPECT_EQ(upperCase("s w/0 -dups"), "S W/0 -DUPS");
  EXPECT_EQ(upperCase("m\x84nner \x87\xA4"),
            "M\x8E"
            "NNER \x80\xA5");
  EXPECT_EQ(upperCase(std::string("a\0b\xE9", 4)), std::string("A\0B\xE9", 4));
  EXPECT_EQ(upperCase(""), "");
}

}  // namespace
