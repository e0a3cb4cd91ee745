// Writing the screen to standard output, for the terminal and the
// transcript alike.
#pragma once

#include <cstddef>
#include <string_view>

// Writes all the bytes to descriptor 1: again after a signal, and after a
// wait while a non-blocking output is full. An output that is gone (a
// closed pipe, a hung-up terminal) takes nothing more and is not reported:
// there is nobody to tell. Safe in a signal handler.
void writeStandardOutput(const char* data, std::size_t size);
inline void writeStandardOutput(std::string_view text) { writeStandardOutput(text.data(), text.size()); }
