// Provisional implementations; replaced by the full number rules.
#include "text_number.h"

#include <cmath>
#include <cstdio>

#include "failure.h"

std::string plainDigits(std::int64_t value) { return std::to_string(value); }
std::string numberToText(std::int64_t value) {
  return value < 0 ? std::to_string(value) : " " + std::to_string(value);
}
std::string numberForm(std::int64_t value) { return numberToText(value) + " "; }

std::string formatWithMask(long double value, std::string_view mask) {
  int decimals = 0;
  const auto point = mask.find('.');
  if (point != std::string_view::npos) decimals = static_cast<int>(mask.size() - point - 1);
  char buffer[128];
  std::snprintf(buffer, sizeof buffer, "%*.*Lf", static_cast<int>(mask.size()), decimals, value);
  return buffer;
}

long double numericValue(std::string_view text) {
  std::string copy(text);
  return std::strtold(copy.c_str(), nullptr);
}

std::int16_t storeInt16(long double value, const std::string& place) {
  const long double rounded = std::nearbyintl(value);
  if (rounded < -32768 || rounded > 32767) throw RunError{kErrOverflow, place};
  return static_cast<std::int16_t>(rounded);
}
std::int32_t storeInt32(long double value, const std::string& place) {
  const long double rounded = std::nearbyintl(value);
  if (rounded < -2147483648.0L || rounded > 2147483647.0L) throw RunError{kErrOverflow, place};
  return static_cast<std::int32_t>(rounded);
}
long double integerPart(long double value) { return std::floor(value); }
long double truncateNumber(long double value) { return std::trunc(value); }
std::int32_t integerDivide(long double dividend, long double divisor) {
  const std::int32_t b = storeInt32(divisor);
  if (b == 0) throw RunError{kErrDivisionByZero, "dividing"};
  return storeInt32(dividend) / b;
}
int compareText(std::string_view a, std::string_view b) { return a.compare(b); }
unsigned char upperCaseByte(unsigned char byte) {
  if (byte >= 'a' && byte <= 'z') return static_cast<unsigned char>(byte - 32);
  return byte;
}
std::string upperCase(std::string_view text) {
  std::string result(text);
  for (auto& c : result) c = static_cast<char>(upperCaseByte(static_cast<unsigned char>(c)));
  return result;
}
