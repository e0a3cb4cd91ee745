// mhistory: the traffic store and its trend report.
#include "mailer_dir.h"
#include "mhistory.h"

int main(int argc, char** argv) {
  ensureStandardDescriptors();
  return runHistoryProgram(argc, argv);
}
