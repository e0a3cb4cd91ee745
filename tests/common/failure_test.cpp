#include "failure.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "console.h"

namespace {

TEST(ErrorReport, ErrorNumberPlaceAndKind) {
  struct Case {
    RunError error;
    const char* text;
  };
  const Case cases[] = {
      {{kErrFileNotFound, "opening hubmail.aut"}, "Error 53 opening hubmail.aut: file not found"},
      {{kErrInputPastEnd, "reading hubmail.aut"}, "Error 62 reading hubmail.aut: input past end"},
      {{kErrFileAlreadyExists, "renaming HUBMAIL.DL3 to DL3.BAK"},
       "Error 58 renaming HUBMAIL.DL3 to DL3.BAK: file already exists"},
      {{kErrDiskFull, "writing DL3.TMP"}, "Error 61 writing DL3.TMP: disk full"},
      {{kErrPathFileAccess, "clearing DL3.TMP"}, "Error 75 clearing DL3.TMP: path/file access error"},
      {{kErrPathNotFound, "opening x/y"}, "Error 76 opening x/y: path not found"},
      {{kErrOverflow, "reading MAXZONE"}, "Error 6 reading MAXZONE: overflow"},
      {{kErrIllegalFunctionCall, "formatting a number"}, "Error 5 formatting a number: illegal function call"},
      {{kErrOutOfMemory, "reading the log"}, "Error 7 reading the log: out of memory"},
      {{kErrDivisionByZero, "dividing"}, "Error 11 dividing: division by zero"},
      {{kErrFileNotFound, ""}, "Error 53: file not found"},
      {{99, "starting"}, "Error 99 starting: unprintable error"},
  };
  for (const Case& c : cases) EXPECT_EQ(errorReportText(c.error), c.text);
}

TEST(ErrorReport, ErrnoValuesMapToErrorNumbers) {
  struct Case {
    int errnoValue;
    int number;
  };
  const Case cases[] = {
      {ENOENT, 53},  {EEXIST, 58}, {ENOSPC, 61},  {EDQUOT, 61}, {EFBIG, 61},  {EACCES, 75}, {EPERM, 75}, {EROFS, 75},
      {ETXTBSY, 75}, {ELOOP, 75},  {ENOTDIR, 76}, {ENOMEM, 7},  {EISDIR, 75}, {EIO, 75},    {ENXIO, 75}, {0, 75},
  };
  for (const Case& c : cases) EXPECT_EQ(errorNumberFromErrno(c.errnoValue), c.number) << c.errnoValue;
}

TEST(ErrorReport, ThrowErrnoCarriesTheCurrentErrnoAndThePlace) {
  errno = ENOENT;
  try {
    throwErrno("deleting DL3.TST");
  } catch (const RunError& error) {
    EXPECT_EQ(error.number, kErrFileNotFound);
    EXPECT_EQ(error.place, "deleting DL3.TST");
    return;
  }
  ADD_FAILURE() << "nothing thrown";
}

TEST(ErrorReport, ShownOnTheConsoleAtTheCursorAndItsLineEnded) {
  startMemoryConsole(25, 80);
  printText("Initializing...");
  endLine();
  showErrorReport(RunError{kErrFileNotFound, "opening hubmail.aut"});
  EXPECT_EQ(screenText(), "Initializing...\nError 53 opening hubmail.aut: file not found\n");
  EXPECT_EQ(cursorRow(), 3);
  EXPECT_EQ(cursorColumn(), 1);
}

}  // namespace
