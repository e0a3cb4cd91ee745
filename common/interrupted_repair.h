// The state a repair of the log leaves when it is stopped between the
// old log's move to DL3.BAK and the copy's move into its place: no log,
// the old one as DL3.BAK, the repaired copy (if it was complete) as
// DL3.TMP. Neither mtally nor logmend may go on from there: both would
// clear DL3.TMP, the repaired copy, and create an empty log beside the
// backup.
#pragma once

#include <string>

// When `logName` (the log as the directory holds it) is missing and a
// DL3.BAK is there, says what was found and what to do on the screen and
// throws ProgramStop{1}, having touched no file. Otherwise does nothing.
void stopAtAnInterruptedRepair(const std::string& logName);
