// The report request: from the command words, or from a dialogue when the
// command line names no period.
#pragma once

#include "run_context.h"

// Fills context.request; throws ProgramStop after the usage text (0) or an
// undefined word (1).
void buildReportRequest(RunContext& context);
// Clears the screen, shows the usage text and ends the run with exit code 0.
[[noreturn]] void showUsage();
