// libFuzzer target: the repair scan over arbitrary bytes held in memory
// files, checked against the plain statement of what it must give. The
// century window is read from PIVOTYEAR once, as the program reads it:
// PIVOTYEAR=80 logmend_fuzz_scan ... runs every input under the window.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "century.h"
#include "console.h"
#include "log_record.h"
#include "reference_scan.h"
#include "repair.h"

namespace {

ByteStream memoryStream(const char* name) {
  ByteStream stream;
  stream.name = name;
  stream.descriptor = Descriptor(::memfd_create(name, 0));
  if (stream.descriptor.fd < 0) std::abort();
  return stream;
}

std::string contents(int fd) {
  std::string bytes;
  char buffer[4096];
  ssize_t got;
  std::int64_t offset = 0;
  while ((got = ::pread(fd, buffer, sizeof buffer, offset)) > 0) {
    bytes.append(buffer, static_cast<std::size_t>(got));
    offset += got;
  }
  return bytes;
}

void check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  loadCenturyWindow();  // a bad PIVOTYEAR stops the fuzzer at once
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  startMemoryConsole(25, 80);
  // Half the inputs take the path of a real run, where the progress rows
  // wait between frames; the rows at the end must be the same.
  setMemoryConsoleProgress(size % 2 == 0);
  RepairRun run;
  run.progressMayWait = true;
  run.log = memoryStream("HUBMAIL.DL3");
  run.copy = memoryStream("DL3.TMP");
  if (size > 0 && ::pwrite(run.log.descriptor.fd, data, size, 0) != static_cast<ssize_t>(size)) std::abort();
  run.logLength = byteStreamLength(run.log);

  scanLog(run);
  flushByteStream(run.copy);

  const std::string log(reinterpret_cast<const char*>(data), size);
  const reference::Repair expected = reference::repairLog(log, false, centuryWindow().pivot);
  const std::string copy = contents(run.copy.descriptor.fd);
  check(copy == expected.copy);
  check(run.copy.position == static_cast<std::int64_t>(copy.size()));
  check(run.log.position == run.logLength);
  check(copy.size() % kLogRecordSize == 0);
  for (std::size_t i = 0; i < copy.size(); i += kLogRecordSize) {
    LogRecord record = parseLogRecord(reinterpret_cast<const unsigned char*>(copy.data() + i));
    if (centuryWindowSet()) {
      // Under the window its date passes the window's range; the other
      // rules are those of any sound record.
      const std::string_view date(copy.data() + i + 1, kDateSize);
      check(date[0] >= '0' && date[0] <= '9' && reference::datePasses(date, centuryWindow().pivot));
      const std::string_view anyDate = "950101";
      std::copy(anyDate.begin(), anyDate.end(), record.date.begin());
    }
    check(isSoundRecord(record));
  }
  const std::string row3 = screenRowBytes(3);
  if (expected.lastRejected >= 0) {
    std::string shown = std::to_string(expected.lastRejected) + " bytes rejected";
    shown.resize(row3.size(), ' ');
    check(row3 == shown);
  } else {
    check(row3.find_first_not_of(' ') == std::string::npos);
  }
  closeByteStream(run.log);
  closeByteStream(run.copy);
  return 0;
}
