// The share of a span done, as the progress rows show it: "###.#" on the
// extract's row 1, "###.##" on logmend's row 2.
//
// The share is position / span * 100 taken exactly, as a fraction of
// integers, and rounded half up to the mask's decimals: 21 of 80 shows
// " 26.3", 163959 of 164000 " 99.98". Nothing here goes through floating
// point, so no share that lies exactly half-way is shown one step low.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// The shown share in units of the mask's last decimal (tenths for "###.#",
// hundredths for "###.##"): position / span * 100 * 10^decimals rounded
// half up. `position` runs from 0 to `span`; a span of 0 or less is done
// (100), as the only record of a one-record period is also its last.
std::int64_t percentUnits(std::int64_t position, std::int64_t span, int decimals);

// The share as the mask lays it out: the integer part right-aligned in the
// positions before the point ("0" when it is 0), then the decimals; an
// integer part too wide for the positions gives "%" and the value at just
// enough width. "###.#" with 1 of 16 gives "  6.3".
std::string percentText(std::int64_t position, std::int64_t span, std::string_view mask);

// The last position that shows the same text as `position`: the share
// grows with the position, so the positions that show one text follow each
// other without a gap.
std::int64_t lastPositionOfSameText(std::int64_t position, std::int64_t span, int decimals);

// The text of the last position asked for, and the positions from `from`
// to `to` that show it. A progress row changes for nearly every record or
// byte while its text takes at most some thousands of values over a run,
// so each text is laid out once.
struct PercentText {
  std::string text;
  std::int64_t from = 1;
  std::int64_t to = 0;  // from > to: nothing known yet
};

// percentText through the cache: the cached text when `position` lies in
// its range, else the text of `position` with its range.
const std::string& percentTextAt(PercentText& cache, std::int64_t position, std::int64_t span, std::string_view mask);
