#include "output_charset.h"

#include <cstdlib>
#include <string>
#include <string_view>

namespace {

char upperAscii(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool isSet(const char* value) { return value != nullptr && value[0] != '\0'; }

}  // namespace

bool localeNamesUtf8(const char* lcAll, const char* lcCtype, const char* lang) {
  const char* name = isSet(lcAll) ? lcAll : isSet(lcCtype) ? lcCtype : isSet(lang) ? lang : nullptr;
  if (name == nullptr) return false;
  std::string_view locale(name);
  const std::size_t dot = locale.find('.');
  if (dot == std::string_view::npos) return false;
  std::string_view charset = locale.substr(dot + 1);
  charset = charset.substr(0, charset.find('@'));
  std::string plain;
  for (char c : charset) {
    if (c != '-') plain.push_back(upperAscii(c));
  }
  return plain == "UTF8";
}

bool textOutputIsUtf8() {
  static const bool utf8 = localeNamesUtf8(std::getenv("LC_ALL"), std::getenv("LC_CTYPE"), std::getenv("LANG"));
  return utf8;
}
