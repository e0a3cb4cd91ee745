// The change as a percentage, in integers.
#include "change_text.h"

std::optional<std::int64_t> changePercent(std::int64_t earlier, std::int64_t later) {
  if (earlier == 0) return std::nullopt;
  const std::int64_t scaled = (later - earlier) * 200 / earlier;
  return scaled >= 0 ? (scaled + 1) / 2 : -((-scaled + 1) / 2);
}

std::string changeText(std::int64_t earlier, std::int64_t later) {
  const std::optional<std::int64_t> percent = changePercent(earlier, later);
  if (!percent) return later == 0 ? "-" : "new";
  std::string text;
  if (*percent > 0) text += '+';
  text += std::to_string(*percent);
  text += '%';
  return text;
}
