// Code page 437 and UTF-8.
#include "cp437.h"

#include <array>
#include <cstddef>
#include <utility>

namespace {

// The character each byte shows as. 0x00 is an empty cell, so it shows as a
// blank; the control bytes show as the glyphs of the PC text screen.
// clang-format off
constexpr std::array<char32_t, 256> kCodePage437 = {
    U' ',    U'\u263A', U'\u263B', U'\u2665', U'\u2666', U'\u2663', U'\u2660', U'\u2022',
    U'\u25D8', U'\u25CB', U'\u25D9', U'\u2642', U'\u2640', U'\u266A', U'\u266B', U'\u263C',
    U'\u25BA', U'\u25C4', U'\u2195', U'\u203C', U'\u00B6', U'\u00A7', U'\u25AC', U'\u21A8',
    U'\u2191', U'\u2193', U'\u2192', U'\u2190', U'\u221F', U'\u2194', U'\u25B2', U'\u25BC',
    U' ',    U'!',    U'"',    U'#',    U'$',    U'%',    U'&',    U'\'',
    U'(',    U')',    U'*',    U'+',    U',',    U'-',    U'.',    U'/',
    U'0',    U'1',    U'2',    U'3',    U'4',    U'5',    U'6',    U'7',
    U'8',    U'9',    U':',    U';',    U'<',    U'=',    U'>',    U'?',
    U'@',    U'A',    U'B',    U'C',    U'D',    U'E',    U'F',    U'G',
    U'H',    U'I',    U'J',    U'K',    U'L',    U'M',    U'N',    U'O',
    U'P',    U'Q',    U'R',    U'S',    U'T',    U'U',    U'V',    U'W',
    U'X',    U'Y',    U'Z',    U'[',    U'\\',   U']',    U'^',    U'_',
    U'`',    U'a',    U'b',    U'c',    U'd',    U'e',    U'f',    U'g',
    U'h',    U'i',    U'j',    U'k',    U'l',    U'm',    U'n',    U'o',
    U'p',    U'q',    U'r',    U's',    U't',    U'u',    U'v',    U'w',
    U'x',    U'y',    U'z',    U'{',    U'|',    U'}',    U'~',    U'\u2302',
    U'\u00C7', U'\u00FC', U'\u00E9', U'\u00E2', U'\u00E4', U'\u00E0', U'\u00E5', U'\u00E7',
    U'\u00EA', U'\u00EB', U'\u00E8', U'\u00EF', U'\u00EE', U'\u00EC', U'\u00C4', U'\u00C5',
    U'\u00C9', U'\u00E6', U'\u00C6', U'\u00F4', U'\u00F6', U'\u00F2', U'\u00FB', U'\u00F9',
    U'\u00FF', U'\u00D6', U'\u00DC', U'\u00A2', U'\u00A3', U'\u00A5', U'\u20A7', U'\u0192',
    U'\u00E1', U'\u00ED', U'\u00F3', U'\u00FA', U'\u00F1', U'\u00D1', U'\u00AA', U'\u00BA',
    U'\u00BF', U'\u2310', U'\u00AC', U'\u00BD', U'\u00BC', U'\u00A1', U'\u00AB', U'\u00BB',
    U'\u2591', U'\u2592', U'\u2593', U'\u2502', U'\u2524', U'\u2561', U'\u2562', U'\u2556',
    U'\u2555', U'\u2563', U'\u2551', U'\u2557', U'\u255D', U'\u255C', U'\u255B', U'\u2510',
    U'\u2514', U'\u2534', U'\u252C', U'\u251C', U'\u2500', U'\u253C', U'\u255E', U'\u255F',
    U'\u255A', U'\u2554', U'\u2569', U'\u2566', U'\u2560', U'\u2550', U'\u256C', U'\u2567',
    U'\u2568', U'\u2564', U'\u2565', U'\u2559', U'\u2558', U'\u2552', U'\u2553', U'\u256B',
    U'\u256A', U'\u2518', U'\u250C', U'\u2588', U'\u2584', U'\u258C', U'\u2590', U'\u2580',
    U'\u03B1', U'\u00DF', U'\u0393', U'\u03C0', U'\u03A3', U'\u03C3', U'\u00B5', U'\u03C4',
    U'\u03A6', U'\u0398', U'\u03A9', U'\u03B4', U'\u221E', U'\u03C6', U'\u03B5', U'\u2229',
    U'\u2261', U'\u00B1', U'\u2265', U'\u2264', U'\u2320', U'\u2321', U'\u00F7', U'\u2248',
    U'\u00B0', U'\u2219', U'\u00B7', U'\u221A', U'\u207F', U'\u00B2', U'\u25A0', U'\u00A0',
};
// clang-format on

// Characters a keyboard may send for a byte whose usual glyph is another
// one (Greek beta for 0xE1, Greek mu for 0xE6, ...).
constexpr std::array<std::pair<char32_t, unsigned char>, 6> kTypedAliases = {{
    {U'\u03B2', 0xE1},
    {U'\u03BC', 0xE6},
    {U'\u2126', 0xEA},
    {U'\u2205', 0xED},
    {U'\u2208', 0xEE},
    {U'\u2211', 0xE4},
}};

struct Utf8Glyph {
  char bytes[4];
  int length;
};

constexpr Utf8Glyph encodeUtf8(char32_t c) {
  Utf8Glyph g{{0, 0, 0, 0}, 0};
  if (c < 0x80) {
    g.bytes[0] = static_cast<char>(c);
    g.length = 1;
  } else if (c < 0x800) {
    g.bytes[0] = static_cast<char>(0xC0 | (c >> 6));
    g.bytes[1] = static_cast<char>(0x80 | (c & 0x3F));
    g.length = 2;
  } else {
    g.bytes[0] = static_cast<char>(0xE0 | (c >> 12));
    g.bytes[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    g.bytes[2] = static_cast<char>(0x80 | (c & 0x3F));
    g.length = 3;
  }
  return g;
}

constexpr std::array<Utf8Glyph, 256> makeGlyphs() {
  std::array<Utf8Glyph, 256> glyphs{};
  for (std::size_t i = 0; i < 256; ++i) glyphs[i] = encodeUtf8(kCodePage437[i]);
  return glyphs;
}

// Each byte's character already in UTF-8: drawing a frame and writing a
// transcript look a byte up instead of encoding it.
constexpr std::array<Utf8Glyph, 256> kGlyphs = makeGlyphs();

// A UTF-8 sequence at `at`: the character and its length in bytes, or
// length 0 when the bytes there are no well-formed character beyond ASCII.
struct Utf8Character {
  char32_t c = 0;
  std::size_t length = 0;
};
Utf8Character utf8CharacterAt(std::string_view text, std::size_t at) {
  const auto first = static_cast<unsigned char>(text[at]);
  std::size_t more = 0;
  char32_t c = 0;
  if (first >= 0xC2 && first <= 0xDF) {
    more = 1;
    c = first & 0x1F;
  } else if (first >= 0xE0 && first <= 0xEF) {
    more = 2;
    c = first & 0x0F;
  } else if (first >= 0xF0 && first <= 0xF4) {
    more = 3;
    c = first & 0x07;
  } else {
    return {};
  }
  if (at + more >= text.size()) return {};
  for (std::size_t i = 1; i <= more; ++i) {
    const auto b = static_cast<unsigned char>(text[at + i]);
    if ((b & 0xC0) != 0x80) return {};
    c = (c << 6) | static_cast<char32_t>(b & 0x3F);
  }
  if (c < 0x80) return {};
  return {c, more + 1};
}

}  // namespace

// The printable ASCII bytes, blank to tilde, are their own character.
constexpr bool isOwnCharacter(unsigned char byte) { return byte >= 0x20 && byte < 0x7F; }

void appendCodePage437AsUtf8(std::string& out, std::string_view bytes) {
  // Reports and screens are mostly plain ASCII: such a stretch is appended
  // whole, and only the other bytes are looked up one by one.
  const auto* at = reinterpret_cast<const unsigned char*>(bytes.data());
  const unsigned char* const end = at + bytes.size();
  while (at < end) {
    const unsigned char* plain = at;
    while (plain < end && isOwnCharacter(*plain)) ++plain;
    out.append(reinterpret_cast<const char*>(at), static_cast<std::size_t>(plain - at));
    for (at = plain; at < end && !isOwnCharacter(*at); ++at) {
      const Utf8Glyph& g = kGlyphs[*at];
      out.append(g.bytes, static_cast<std::size_t>(g.length));
    }
  }
}

std::string codePage437ToUtf8(std::string_view bytes) {
  std::string shown;
  shown.reserve(bytes.size() + bytes.size() / 4);
  appendCodePage437AsUtf8(shown, bytes);
  return shown;
}

int codePage437ByteOf(char32_t character) {
  for (std::size_t i = 0x80; i < 256; ++i) {
    if (kCodePage437[i] == character) return static_cast<int>(i);
  }
  for (std::size_t i = 1; i < 0x20; ++i) {
    if (kCodePage437[i] == character) return static_cast<int>(i);
  }
  if (character == kCodePage437[0x7F]) return 0x7F;
  for (const auto& [typed, byte] : kTypedAliases) {
    if (typed == character) return byte;
  }
  return -1;
}

std::string codePage437FromUtf8(std::string_view text) {
  std::string result;
  result.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const Utf8Character character = utf8CharacterAt(text, i);
    const int byte = character.length > 0 ? codePage437ByteOf(character.c) : -1;
    if (byte < 0) {
      // Plain bytes, broken sequences and characters the code page lacks
      // stay as they are, byte by byte.
      const std::size_t keep = character.length > 0 ? character.length : 1;
      result.append(text.substr(i, keep));
      i += keep;
      continue;
    }
    result.push_back(static_cast<char>(byte));
    i += character.length;
  }
  return result;
}
