// The helper thread of a report module, which tallies the second half of
// the extract while the module tallies the first: each half is read and
// counted on a processor of its own, from its own pages of the page cache.
// With one processor to run on, or without a thread, the whole extract is
// tallied in line.
#pragma once

#include <thread>

// Whether a helper thread can run beside the module: more than one
// processor in the module's affinity mask.
bool helperThreadsPay();

// Starts `run(state)` on a thread with every signal blocked, so that an
// ending signal reaches the module's own thread and its clean-up of the
// work files. False when no thread could be started.
bool startHelperThread(std::thread& thread, void (*run)(void*), void* state);
