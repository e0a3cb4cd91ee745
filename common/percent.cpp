#include "percent.h"

namespace {

// 2 * position * 10^4, for any 64-bit position, stays far inside it.
__extension__ typedef unsigned __int128 Wide;

// 100 * 10^decimals: the shown units of a whole span.
Wide unitsOfWholeSpan(int decimals) {
  Wide units = 100;
  for (int i = 0; i < decimals; ++i) units *= 10;
  return units;
}

struct MaskShape {
  std::size_t before = 0;  // digit positions before the point
  int decimals = 0;
};

MaskShape maskShape(std::string_view mask) {
  const std::size_t point = mask.find('.');
  if (point == std::string_view::npos) return {mask.size(), 0};
  return {point, static_cast<int>(mask.size() - point - 1)};
}

std::string digitsOf(std::uint64_t value) {
  std::string digits;
  do {
    digits.insert(digits.begin(), static_cast<char>('0' + value % 10));
    value /= 10;
  } while (value != 0);
  return digits;
}

}  // namespace

std::int64_t percentUnits(std::int64_t position, std::int64_t span, int decimals) {
  const Wide whole = unitsOfWholeSpan(decimals);
  if (span <= 0) return static_cast<std::int64_t>(whole);
  if (position <= 0) return 0;
  // floor(position * whole / span + 1/2): a half goes up.
  const Wide p = static_cast<Wide>(position);
  const Wide s = static_cast<Wide>(span);
  return static_cast<std::int64_t>((2 * p * whole + s) / (2 * s));
}

std::string percentText(std::int64_t position, std::int64_t span, std::string_view mask) {
  const MaskShape shape = maskShape(mask);
  const std::uint64_t units = static_cast<std::uint64_t>(percentUnits(position, span, shape.decimals));
  std::uint64_t scale = 1;
  for (int i = 0; i < shape.decimals; ++i) scale *= 10;
  std::string text = digitsOf(units / scale);
  const std::size_t integerDigits = text.size();
  if (shape.decimals > 0) {
    std::string fraction = digitsOf(units % scale);
    text += '.';
    text.append(static_cast<std::size_t>(shape.decimals) - fraction.size(), '0');
    text += fraction;
  }
  if (integerDigits > shape.before) return "%" + text;
  return std::string(shape.before - integerDigits, ' ') + text;
}

std::int64_t lastPositionOfSameText(std::int64_t position, std::int64_t span, int decimals) {
  if (span <= 0 || position < 0) return position;
  const Wide whole = unitsOfWholeSpan(decimals);
  const Wide units = static_cast<Wide>(percentUnits(position, span, decimals));
  // The units stay at `units` while 2 * p * whole < span * (2 * units + 1).
  const Wide limit = static_cast<Wide>(span) * (2 * units + 1);
  const Wide last = (limit - 1) / (2 * whole);
  return last > static_cast<Wide>(INT64_MAX) ? INT64_MAX : static_cast<std::int64_t>(last);
}

const std::string& percentTextAt(PercentText& cache, std::int64_t position, std::int64_t span, std::string_view mask) {
  if (position >= cache.from && position <= cache.to) return cache.text;
  cache.text = percentText(position, span, mask);
  cache.from = position;
  cache.to = lastPositionOfSameText(position, span, maskShape(mask).decimals);
  return cache.text;
}
