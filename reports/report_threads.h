// The helper threads of a report module: one that reads the extract ahead
// of the tally, one that writes the report's file while the next lines
// are laid out. Each only moves bytes between the kernel and a buffer, so
// that the copies the kernel makes overlap the module's own work; with one
// processor to run on, or without a thread, the same work is done in line.
#pragma once

#include <thread>

// Whether a helper thread can run beside the module: more than one
// processor in the module's affinity mask.
bool helperThreadsPay();

// Starts `run(state)` on a thread with every signal blocked, so that an
// ending signal reaches the module's own thread and its clean-up of the
// work files. False when no thread could be started.
bool startHelperThread(std::thread& thread, void (*run)(void*), void* state);
