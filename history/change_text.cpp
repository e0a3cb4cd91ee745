// The change as a percentage, in integers.
#include "change_text.h"

std::string changeText(std::int64_t earlier, std::int64_t later) {
  if (earlier == 0) return later == 0 ? "-" : "new";
  const std::int64_t scaled = (later - earlier) * 200 / earlier;
  const std::int64_t percent = scaled >= 0 ? (scaled + 1) / 2 : -((-scaled + 1) / 2);
  std::string text;
  if (percent > 0) text += '+';
  text += std::to_string(percent);
  text += '%';
  return text;
}
