// Code page 437: the character set of the log's texts, the screen and the
// report files, and its conversions to and from UTF-8.
//
// Every byte is a character: the zero byte an empty cell, shown as a
// blank; the control bytes the glyphs of the PC text screen (0x01 a smiling
// face, 0x0D a note); 0x7F a house; 0xFF a no-break space. Nothing here
// reads the locale or depends on anything else of the system, so the
// report modules and the command line use it without the console.
#pragma once

#include <string>
#include <string_view>

// A text of code page 437 bytes as a terminal shows it: each byte as its
// character in UTF-8 (a zero byte as a blank), as the console draws it.
std::string codePage437ToUtf8(std::string_view bytes);
// The same, appended to `out`: for a caller that builds a longer text.
void appendCodePage437AsUtf8(std::string& out, std::string_view bytes);

// A text written in UTF-8 as code page 437, character by character the way
// typed keys are taken: each character the code page has becomes its byte;
// plain ASCII bytes, characters the code page lacks and broken sequences
// keep their bytes.
std::string codePage437FromUtf8(std::string_view text);

// The byte a character beyond ASCII stands for, as a key typed in UTF-8:
// the byte showing it, or the byte whose glyph a keyboard may send as a
// look-alike (Greek small beta for 0xE1, which shows the German sharp s).
// -1 for an ASCII character and for one the code page lacks.
int codePage437ByteOf(char32_t character);
