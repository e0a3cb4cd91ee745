// Setting up the process before a program of the system does anything.
#pragma once

// Makes sure descriptors 0, 1 and 2 are open, on /dev/null where one is
// closed, so that no file the program opens later takes the place of
// standard input, output or error (a cron line with ">&-"). Call it first
// in main, before anything opens a file. Without /dev/null the process
// ends at once with exit status 126.
void ensureStandardDescriptors();
