#include "batch_notice.h"

#include <gtest/gtest.h>

namespace {

// The hint comes only where it is likely right: the window unset and a
// clock past 1999.
TEST(CenturyHint, OnlyWithTheWindowUnsetAndTheClockInThe2000s) {
  struct Case {
    int pivot;
    const char* today;
    bool hint;
  } const cases[] = {
      {0, "12-25-2026", true},  {0, "01-01-2000", true},   {0, "12-31-1999", false},
      {0, "02-14-1995", false}, {80, "12-25-2026", false}, {1, "12-25-2026", false},
  };
  for (const Case& c : cases) {
    const std::string hint = centuryHint(c.pivot, c.today);
    EXPECT_EQ(!hint.empty(), c.hint) << c.pivot << " " << c.today;
    if (c.hint) {
      EXPECT_NE(hint.find("19YY"), std::string::npos);
      EXPECT_NE(hint.find("PIVOTYEAR"), std::string::npos);
    }
  }
}

}  // namespace
