// The option list of mtally as its screen shows it, character for
// character (the two empty lines at its end show as no rows).
#pragma once

#include <string>

namespace testing_support {

inline const std::string kUsageScreen =
    "VALID COMMAND LINE OPTIONS:\n"
    "\n"
    "First entry --------- <S>ummary or <D>etailed report.\n"
    "                       Defaults to Detailed report.\n"
    "\n"
    "Subsequent entries -- <Y>esterday's traffic report.\n"
    "                      <M>onthly report, most recent calendar month.\n"
    "                      <W/n>  weekly report, where n=0 runs Sunday-Sunday,\n"
    "                             n=6 runs Saturday-Saturday, etc. The '/' is\n"
    "                             required between 'W' and the day number.\n"
    "                      <DUPS> Only areas with Dup messages will be\n"
    "                             included in the report.\n"
    "\n"
    "EXAMPLE -- 'mtally s w/0' will produce a summary report from\n"
    "            00:00 Sunday morning through 24:00 Saturday night\n"
    "            of the most recent whole week between those days/times.\n";

}  // namespace testing_support
