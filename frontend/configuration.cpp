// The mailer configuration and the address limits, read once at start.
#include "configuration.h"

#include <unistd.h>

#include <array>

#include "files.h"
#include "mailer_dir.h"
#include "mailer_files.h"
#include "text_number.h"

namespace {

constexpr int kLinesRead = 8;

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

void readMailerConfiguration(RunContext& context) {
  TextFile file = openTextFile(mailerFileName(kConfigurationName));
  std::array<std::string, kLinesRead> lines;
  for (std::string& line : lines) line = withoutLabels(readTextLine(file));
  closeTextFile(file);
  context.configuration.configLine5 = lines[4];
  context.configuration.configLine6 = lines[5];
  context.configuration.configLine7 = lines[6];
}

void readAddressFilter(RunContext& context) { context.addressFilter = addressFilterFrom(environ); }
