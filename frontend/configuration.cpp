// The mailer configuration and the address limits, read once at start.
#include "configuration.h"

#include <unistd.h>

#include <array>

#include "console.h"
#include "failure.h"
#include "files.h"
#include "mailer_dir.h"
#include "mailer_files.h"
#include "sort_handover.h"
#include "text_number.h"

namespace {

constexpr int kLinesRead = 8;
constexpr std::size_t kReadPiece = 64 * 1024;

// The labels of the mailer's address lines: every character that occurs in
// them is dropped, wherever it stands.
constexpr std::string_view kRemovalSet = "Zone  Net   Node  ";

std::string withoutLabels(std::string_view line) {
  std::string kept;
  for (char c : line) {
    if (kRemovalSet.find(c) == std::string_view::npos) kept.push_back(c);
  }
  return kept;
}

}  // namespace

MailerConfiguration readMailerConfiguration() {
  const std::string name = mailerFileName(kConfigurationName);
  TextFile file = openTextFile(name);
  std::array<std::string, kLinesRead> lines;
  // Read in pieces and only lines 5 to 7 kept, so that a file of any size
  // costs little memory. A kept line longer than one argument of the
  // report module can be ends the run at once, not after the whole run.
  const std::size_t longest = longestModuleArgument();
  for (std::size_t n = 0; n < lines.size(); ++n) {
    if (n < 4 || n > 6) {
      skipTextLine(file);
      continue;
    }
    TextPiece piece;
    do {
      piece = readTextLinePiece(file, kReadPiece);
      lines[n] += withoutLabels(piece.bytes);
      if (lines[n].size() >= longest) {
        closeTextFile(file);
        // A module that cannot be started: the error report, as when the
        // system refuses the arguments at the hand-over.
        throw RunError{kErrIllegalFunctionCall, "handing line " + std::to_string(n + 1) + " of " + name +
                                                    " to the report module (too long for one argument)"};
      }
    } while (!piece.lineEnded);
  }
  closeTextFile(file);
  MailerConfiguration configuration;
  configuration.configLine5 = lines[4];
  configuration.configLine6 = lines[5];
  configuration.configLine7 = lines[6];
  return configuration;
}

AddressFilter readAddressFilter() { return addressFilterFrom(environ); }
