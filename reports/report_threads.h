// The helper threads of a report module, which tally the later parts of
// the extract while the module tallies the first: each part is read and
// counted on a processor of its own, from its own pages of the page cache.
// With one processor to run on, or without a thread, the whole extract is
// tallied in line.
#pragma once

#include <thread>

// How many processors the module may run on (its affinity mask); 1 when
// that cannot be told, so that no helper thread runs.
int helperProcessors();

// Starts `run(state)` on a thread with every signal blocked, so that an
// ending signal reaches the module's own thread and its clean-up of the
// work files. False when no thread could be started.
bool startHelperThread(std::thread& thread, void (*run)(void*), void* state);
