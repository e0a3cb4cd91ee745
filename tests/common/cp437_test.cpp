#include "cp437.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace {

std::string byteText(int byte) { return std::string(1, static_cast<char>(byte)); }

TEST(CodePage437, EveryByteButTheEmptyCellComesBackFromItsCharacter) {
  // A byte whose character is missing, doubled or mistyped in the tables
  // would come back as another byte, or as UTF-8.
  for (int byte = 1; byte < 256; ++byte) {
    SCOPED_TRACE(byte);
    const std::string shown = codePage437ToUtf8(byteText(byte));
    EXPECT_EQ(codePage437FromUtf8(shown), byteText(byte));
    EXPECT_EQ(shown.size() == 1, byte >= 0x20 && byte < 0x7F) << "only printable ASCII shows as itself";
  }
  // The empty cell shows as a blank, which is a blank.
  EXPECT_EQ(codePage437ToUtf8(byteText(0)), " ");
  EXPECT_EQ(codePage437FromUtf8(" "), " ");
}

TEST(CodePage437, BytesShowAsTheGlyphsOfThePcScreen) {
  // The first and last byte of each part of the table: a part shifted by a
  // place still comes back from its characters, but shows the wrong ones.
  const struct {
    int byte;
    const char* shown;
  } cases[] = {
      {0x01, "\u263A"}, {0x0D, "\u266A"}, {0x1F, "\u25BC"}, {0x20, " "},      {0x7E, "~"},      {0x7F, "\u2302"},
      {0x80, "\u00C7"}, {0x9F, "\u0192"}, {0xA0, "\u00E1"}, {0xAF, "\u00BB"}, {0xB0, "\u2591"}, {0xDB, "\u2588"},
      {0xDF, "\u2580"}, {0xE0, "\u03B1"}, {0xE1, "\u00DF"}, {0xFE, "\u25A0"}, {0xFF, "\u00A0"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(codePage437ToUtf8(byteText(c.byte)), c.shown) << "byte " << c.byte;
  }
  std::string ascii;
  for (int byte = 0x20; byte < 0x7F; ++byte) ascii += static_cast<char>(byte);
  EXPECT_EQ(codePage437ToUtf8(ascii), ascii);
}

TEST(CodePage437, MixedTextShowsAsItsBytesOneByOne) {
  // Stretches of plain ASCII go whole: a stretch cut short or run on past
  // its end would drop, double or keep a byte that needs its glyph.
  const std::string texts[] = {
      std::string("\x00", 1),
      "a\x01",
      "\x7F~",
      "\x1F ",
      "  Area\xB3   12\xC4\xC4\xC4 \xFF",
      "\xB0\xB1\xB2",
      std::string("ends\x00with\x00\x00", 12),
      "\n\r\ttext\x7F",
  };
  for (const std::string& text : texts) {
    std::string expected;
    for (char byte : text) expected += codePage437ToUtf8(std::string_view(&byte, 1));
    EXPECT_EQ(codePage437ToUtf8(text), expected) << text;
    std::string appended = "before:";
    appendCodePage437AsUtf8(appended, text);
    EXPECT_EQ(appended, "before:" + expected);
  }
  std::string everyByte;
  for (int byte = 0; byte < 256; ++byte) everyByte += static_cast<char>(byte);
  std::string expected;
  for (char byte : everyByte) expected += codePage437ToUtf8(std::string_view(&byte, 1));
  EXPECT_EQ(codePage437ToUtf8(everyByte + everyByte), expected + expected);
}

TEST(CodePage437, LookAlikesAKeyboardSendsTakeTheBytesThatShowThem) {
  const struct {
    const char* typed;
    int byte;
  } cases[] = {
      {"\u03B2", 0xE1},                    // Greek beta for the sharp s
      {"\u00DF", 0xE1}, {"\u03BC", 0xE6},  // Greek mu for the micro sign
      {"\u00B5", 0xE6}, {"\u2126", 0xEA},  // the ohm sign for Omega
      {"\u2205", 0xED},                    // the empty set for phi
      {"\u2208", 0xEE},                    // element of for epsilon
      {"\u2211", 0xE4},                    // the sum sign for Sigma
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    EXPECT_EQ(codePage437FromUtf8(c.typed), byteText(c.byte));
  }
  // Each byte still shows its own glyph, never the look-alike.
  EXPECT_EQ(codePage437ToUtf8("\xE1\xE6"), "\u00DF\u00B5");
}

TEST(CodePage437, TextTheCodePageCannotHoldKeepsItsBytes) {
  const struct {
    std::string text;
    std::string converted;
  } cases[] = {
      {"plain, 7-bit text\t\r\n", "plain, 7-bit text\t\r\n"},
      {"caf\u00E9 \u00C4rger", "caf\x82 \x8Erger"},
      {"5 \u20AC", "5 \u20AC"},  // no euro sign: its three bytes stay
      {"\xC3", "\xC3"},          // a sequence cut off at the end
      {"\xC3"
       "A\u00E4",
       "\xC3"
       "A\x84"},                                   // a lead byte without its follower
      {"\xE2\x96", "\xE2\x96"},                    // two of three bytes, at the end
      {"\xE0\x81\x81", "\xE0\x81\x81"},            // an overlong A
      {"\xC0\x80\xFF", "\xC0\x80\xFF"},            // bytes that start no character
      {"\xF0\x9F\x98\x80!", "\xF0\x9F\x98\x80!"},  // beyond the basic plane
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(codePage437FromUtf8(c.text), c.converted);
  }
}

TEST(CodePage437, ByteOfACharacterBeyondAsciiOnly) {
  EXPECT_EQ(codePage437ByteOf(U'A'), -1);
  EXPECT_EQ(codePage437ByteOf(U' '), -1);
  EXPECT_EQ(codePage437ByteOf(U'\u263A'), 0x01);
  EXPECT_EQ(codePage437ByteOf(U'\u2302'), 0x7F);
  EXPECT_EQ(codePage437ByteOf(U'\u20AC'), -1);
}

}  // namespace
