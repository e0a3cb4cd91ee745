// The terminal comes back after every signal whose default ends the
// process, and the signal then ends it as it would have.
#include <sys/resource.h>
#include <termios.h>

#include <gtest/gtest.h>

#include <csignal>

#include "pty_support.h"
#include "test_support.h"

namespace {

using testing_support::PtyOptions;
using testing_support::PtyResult;
using testing_support::runOnPty;
using testing_support::ScratchDir;

const char* const kProbe = CONSOLE_PROBE;

TEST(ConsoleSignals, EverySignalThatEndsTheProgramGivesTheTerminalBack) {
  // No core files from the signals that dump one.
  const rlimit noCore{0, 0};
  ::setrlimit(RLIMIT_CORE, &noCore);
  for (const int signalNumber : {SIGUSR1, SIGUSR2, SIGALRM, SIGPIPE, SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGQUIT, SIGINT,
                                 SIGTERM, SIGXCPU, SIGVTALRM, SIGPROF, SIGRTMIN}) {
    SCOPED_TRACE(strsignal(signalNumber));
    ScratchDir dir;
    PtyOptions options;
    options.rows = 7;
    options.columns = 40;
    options.arguments = {"Name"};
    options.steps = {{"Name? ", 0, "ab"}, {"ab", 0, "", signalNumber}};
    // A sanitizer's fault report would end the probe with an exit status
    // of its own.
    options.environment["ASAN_OPTIONS"] = "handle_segv=0:handle_sigbus=0:handle_sigfpe=0:handle_abort=0";
    const PtyResult run = runOnPty(kProbe, dir.path(), options);
    ASSERT_FALSE(run.timedOut) << run.output;
    EXPECT_EQ(run.exitStatus, 128 + signalNumber);
    ASSERT_TRUE(run.modesRead);
    EXPECT_TRUE(run.finalModes.c_lflag & ECHO);
    EXPECT_TRUE(run.finalModes.c_lflag & ICANON);
    EXPECT_TRUE(run.finalModes.c_iflag & ICRNL);
  }
}

}  // namespace
