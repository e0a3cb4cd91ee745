// Which character set text for a pipe or a dumb terminal is written in:
// UTF-8 when the user's locale has UTF-8 as its character set, code page
// 437 (the bytes as they are) otherwise. Files the programs write never
// follow it.
//
// Only the names of the locale are looked at, never the C library's locale
// itself, so no other call of the programs depends on it.
#pragma once

// Whether the locale named by LC_ALL, LC_CTYPE and LANG (each null or empty
// when not set) has UTF-8 as its character set. The first of them that is
// set names the locale, as the C library takes them; its character set is
// the part after "." up to any "@", and is UTF-8 when it reads "UTF-8" or
// "UTF8" in any case. "C", "POSIX" and a name without a character set
// ("en_US") are not UTF-8.
bool localeNamesUtf8(const char* lcAll, const char* lcCtype, const char* lang);

// localeNamesUtf8 for this process's environment, read at the first call.
bool textOutputIsUtf8();
