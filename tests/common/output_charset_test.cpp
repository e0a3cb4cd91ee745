#include "output_charset.h"

#include <gtest/gtest.h>

namespace {

TEST(OutputCharset, TheFirstLocaleNameSetDecides) {
  struct Case {
    const char* lcAll;
    const char* lcCtype;
    const char* lang;
    bool utf8;
  } const cases[] = {
      {nullptr, nullptr, nullptr, false},
      {nullptr, nullptr, "C.UTF-8", true},
      {nullptr, nullptr, "en_US.utf8", true},
      {nullptr, nullptr, "de_DE.UTF-8@euro", true},
      {nullptr, nullptr, "C", false},
      {nullptr, nullptr, "POSIX", false},
      {nullptr, nullptr, "en_US", false},
      {nullptr, nullptr, "de_DE.ISO-8859-1", false},
      {nullptr, nullptr, "de_DE@euro", false},
      {nullptr, nullptr, "xx.UTF-16", false},
      {nullptr, "C", "C.UTF-8", false},    // LC_CTYPE before LANG
      {"", "", "C.UTF-8", true},           // empty is unset
      {"C", "C.UTF-8", "C.UTF-8", false},  // LC_ALL before both
      {"en_GB.UTF-8", "C", "C", true},
      {nullptr, "fr_FR.Utf-8", nullptr, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(localeNamesUtf8(c.lcAll, c.lcCtype, c.lang), c.utf8)
        << (c.lcAll ? c.lcAll : "-") << " " << (c.lcCtype ? c.lcCtype : "-") << " " << (c.lang ? c.lang : "-");
  }
}

}  // namespace
