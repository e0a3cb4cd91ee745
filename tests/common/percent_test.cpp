// The progress share against exact fractions: the expected text is worked
// out here by long division of position * 100 by the span, digit by digit,
// and rounded on the next digit as the mask rule says (5 or more up).
#include "percent.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

__extension__ typedef unsigned __int128 Wide;

// position / span * 100 through a mask with `before` positions and
// `decimals` decimals, by schoolbook division.
std::string exactShare(std::int64_t position, std::int64_t span, std::size_t before, int decimals) {
  const Wide numerator = static_cast<Wide>(position) * 100;
  Wide whole = numerator / static_cast<Wide>(span);
  Wide rest = numerator % static_cast<Wide>(span);
  std::string fraction;
  for (int i = 0; i <= decimals; ++i) {  // one digit more than shown
    rest *= 10;
    fraction.push_back(static_cast<char>('0' + static_cast<int>(rest / static_cast<Wide>(span))));
    rest %= static_cast<Wide>(span);
  }
  const bool up = fraction.back() >= '5';
  fraction.pop_back();
  for (int i = decimals - 1; up && i >= -1; --i) {
    if (i < 0) {
      ++whole;
      break;
    }
    if (fraction[static_cast<std::size_t>(i)] != '9') {
      ++fraction[static_cast<std::size_t>(i)];
      break;
    }
    fraction[static_cast<std::size_t>(i)] = '0';
  }
  std::string digits;
  do {
    digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(whole % 10)));
    whole /= 10;
  } while (whole != 0);
  if (decimals > 0) digits += "." + fraction;
  const std::size_t integerDigits = digits.size() - (decimals > 0 ? static_cast<std::size_t>(decimals) + 1 : 0);
  return std::string(before > integerDigits ? before - integerDigits : 0, ' ') + digits;
}

TEST(Percent, HalfWayValuesRoundUp) {
  struct Case {
    std::int64_t position, span;
    const char* mask;
    const char* text;
  } cases[] = {
      {21, 80, "###.#", " 26.3"},            // 26.25
      {1, 16, "###.#", "  6.3"},             // 6.25
      {163959, 164000, "###.##", " 99.98"},  // 99.975
      {1, 8, "###.##", " 12.50"},            // no third decimal to round on
      {1, 800, "###.##", "  0.13"},          // 0.125
      {1, 3, "###.#", " 33.3"},
      {2, 3, "###.##", " 66.67"},
      {0, 7, "###.#", "  0.0"},
      {7, 7, "###.##", "100.00"},
      {1, 2001, "###.#", "  0.0"},  // 0.04997...
      {1, 1999, "###.#", "  0.1"},  // 0.05002...
      {0, 0, "###.#", "100.0"},     // a period of one record
      {3000000000, 3000000001, "###.#", "100.0"},
      {2999999999, 3000000000, "###.##", "100.00"},
      {INT64_MAX / 2, INT64_MAX, "###.##", " 50.00"},
      {INT64_MAX - 1, INT64_MAX, "###.##", "100.00"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(percentText(c.position, c.span, c.mask), c.text) << c.position << " of " << c.span << " " << c.mask;
  }
}

TEST(Percent, EveryPositionOfManySpansIsTheExactFraction) {
  for (const char* mask : {"###.#", "###.##"}) {
    const int decimals = std::string(mask) == "###.#" ? 1 : 2;
    for (const std::int64_t span :
         {1, 2, 3, 7, 8, 16, 17, 40, 80, 400, 800, 999, 1000, 1001, 2047, 4000, 12345, 164000, 200003}) {
      for (std::int64_t position = 0; position <= span; ++position) {
        const std::string expected = exactShare(position, span, 3, decimals);
        const std::string got = percentText(position, span, mask);
        if (got != expected) {
          ADD_FAILURE() << position << " of " << span << " " << mask << ": " << got << ", exactly " << expected;
          break;
        }
      }
    }
  }
}

TEST(Percent, MaskWithoutPointAndValuesTooWide) {
  EXPECT_EQ(percentText(1, 3, "######"), "    33");
  EXPECT_EQ(percentText(1, 2, "######"), "    50");
  EXPECT_EQ(percentText(1, 200, "######"), "     1");  // 0.5 goes up
  EXPECT_EQ(percentText(20, 1, "###.#"), "%2000.0");   // past the span
  EXPECT_EQ(percentText(1, 2, "#.##"), "%50.00");
}

// The cache gives every position the text of its own, whether the
// positions come in order, jump ahead or go back.
TEST(Percent, CachedTextIsTheTextOfEveryPosition) {
  for (const char* mask : {"###.#", "###.##"}) {
    for (const std::int64_t span : {1, 2, 3, 16, 17, 80, 1001, 164000, 200003}) {
      PercentText cache;
      for (std::int64_t position = 0; position <= span; ++position) {
        if (percentTextAt(cache, position, span, mask) != percentText(position, span, mask)) {
          ADD_FAILURE() << position << " of " << span << " " << mask;
          break;
        }
      }
      for (std::int64_t position = span; position >= 0; position -= 1 + span / 37) {
        ASSERT_EQ(percentTextAt(cache, position, span, mask), percentText(position, span, mask))
            << "back to " << position << " of " << span << " " << mask;
      }
    }
  }
}

TEST(Percent, LastPositionOfATextIsWhereTheNextBegins) {
  for (const int decimals : {1, 2}) {
    for (const std::int64_t span :
         {std::int64_t{3}, std::int64_t{80}, std::int64_t{164000}, std::int64_t{3000000001}}) {
      for (const std::int64_t position : {std::int64_t{0}, std::int64_t{1}, span / 3, span / 2, span - 1}) {
        const std::int64_t last = lastPositionOfSameText(position, span, decimals);
        EXPECT_GE(last, position);
        EXPECT_EQ(percentUnits(last, span, decimals), percentUnits(position, span, decimals)) << position;
        EXPECT_GT(percentUnits(last + 1, span, decimals), percentUnits(position, span, decimals)) << position;
      }
    }
  }
}

}  // namespace
