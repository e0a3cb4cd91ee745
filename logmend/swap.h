// The end of a repair: the repaired copy DL3.TMP takes the log's name and
// the old log keeps the name DL3.BAK, without a moment at which the log's
// name is missing.
#pragma once

#include <cstdint>
#include <string>

// A log that is a symbolic link is where the mailer writes only through
// the link: the swap would leave the link as DL3.BAK and a plain file in
// its place, while the mailer goes on writing to the link's target. Says
// so, naming the target and the directory to run logmend in, and throws
// ProgramStop{1} before any file is touched. Anything else passes (a link
// that leads nowhere is refused by the log's open).
void refuseLinkedLog(const std::string& logName);

// Swaps the complete, durable copy in. A hard link gives the old log its
// second name DL3.BAK (RunError 58 when DL3.BAK exists, as the rename
// that moved it did), one rename puts DL3.TMP in the log's place, then the
// directory is synced: at every moment `logName` is the old log or the
// repaired one. Where the file system refuses hard links, the old log is
// renamed to DL3.BAK and the copy to the log's name, which leaves a moment
// without a log (stopAtAnInterruptedRepair meets that state).
//
// A directory that cannot be synced is a line on the screen, not a
// failure: the swap is done. When the old log (`logFd`, still open) has
// grown past `checkedLength`, records the mailer appended after the check
// are only in DL3.BAK: says how many bytes from which position, and how
// to add them, and throws ProgramStop{1}.
void swapInRepairedLog(int logFd, const std::string& logName, std::int64_t checkedLength);
