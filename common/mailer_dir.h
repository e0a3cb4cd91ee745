// The mailer directory as every program of the system meets it.
#pragma once

// Makes sure descriptors 0, 1 and 2 are open, on /dev/null where one is
// closed, so that no file the program opens later takes the place of
// standard input, output or error (a cron line with ">&-"). Call it first
// in main, before anything opens a file.
void ensureStandardDescriptors();
