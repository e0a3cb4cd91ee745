// The command line of mtally as words.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// The command tail: the program's arguments joined by single blanks, each
// taken from UTF-8 to code page 437 as typed keys are (a character the code
// page lacks keeps its bytes), up to the end of the 25th word (the words
// after it are dropped).
std::string commandTailFromArguments(int argc, char** argv);

// The words of a command text: leading blanks dropped, upper-cased, split
// at blanks, tabs, "/" and "-"; at most 25 words are kept.
std::vector<std::string> splitCommandLine(std::string_view commandText);
