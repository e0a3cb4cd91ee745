#include "interrupted_repair.h"

#include <vector>

#include "console.h"
#include "failure.h"
#include "mailer_dir.h"

namespace {

constexpr const char* kLogName = "HUBMAIL.DL3";
constexpr const char* kBackupName = "DL3.BAK";
constexpr const char* kCopyName = "DL3.TMP";

}  // namespace

// The user decides which of the two to keep.
void stopAtAnInterruptedRepair(const std::string& logName) {
  if (entryExists(logName)) return;
  const std::string backup = mailerFileName(kBackupName);
  if (!entryExists(backup)) return;
  const std::string copy = mailerFileName(kCopyName);
  const std::vector<std::string> lines =
      entryExists(copy)
          ? std::vector<std::string>{logName + " is missing and " + backup + " is there: a repair stopped between",
                                     "its two renames. " + copy + " is the repaired log, " + backup +
                                         " the log before it.",
                                     "Rename " + copy + " to " + kLogName + " to keep the repair, or " + backup +
                                         " back to",
                                     std::string(kLogName) + " to keep the old log. Nothing has been changed."}
          : std::vector<std::string>{logName + " is missing and " + backup + " is there: a repair did not finish.",
                                     "Rename " + backup + " back to " + kLogName + " and run logmend again.",
                                     "Nothing has been changed."};
  std::string why;
  for (const std::string& line : lines) {
    printText(line);
    endLine();
    why += (why.empty() ? "" : " ") + line;
  }
  throw ProgramStop{1, why};
}
