// The six texts mtally hands over to a report module (DETAIL2, SUMMARY2)
// as the module's arguments, in this order, and their conversion to and
// from those arguments.
#pragma once

#include <string>
#include <vector>

inline constexpr int kHandOverTextCount = 6;

struct HandOverTexts {
  std::string periodFirstDate;  // MM-DD-YYYY
  std::string periodLastDate;   // MM-DD-YYYY
  std::string configLine5;      // lines 5 to 7 of hubmail.aut, cleaned up
  std::string configLine6;
  std::string configLine7;
  std::string reportName;  // the report file's name, e.g. "Y_SUM.045"

  friend bool operator==(const HandOverTexts&, const HandOverTexts&) = default;
};

// The module's arguments after its name: the six texts in their order. An
// argument cannot carry a zero byte, so each one becomes a blank, as the
// screen shows it.
std::vector<std::string> moduleArguments(const HandOverTexts& texts);

// The six texts from the six arguments after the module's name (argv + 1);
// the caller has made sure that there are six.
HandOverTexts handOverTextsFromArguments(const char* const* arguments);
