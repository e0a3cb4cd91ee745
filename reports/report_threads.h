// The helper threads of a report module, which tally the later parts of
// the extract while the module tallies the first, and lay out the pieces
// of a long detailed report while the module writes them
// (report_sections.h): each on a processor of its own. With one processor
// to run on, or without a thread, the work is done in line.
#pragma once

#include <pthread.h>

// How many processors the module may run on (its affinity mask); 1 when
// that cannot be told, so that no helper thread runs.
int helperProcessors();

// A started helper: `run(state)` on a thread of its own. It stays where it
// is (its address is the thread's) until it is joined.
struct HelperThread {
  pthread_t handle{};
  bool running = false;
  void (*run)(void*) = nullptr;
  void* state = nullptr;
};

// Starts `run(state)` on a thread with every signal blocked, so that an
// ending signal reaches the module's own thread and its clean-up of the
// work files. The thread may run on any of the module's processors but the
// one the caller runs on now: a new thread woken on its starter's
// processor held the starter off it until the next balancing tick (some
// 4 ms, as long as the whole part took). False when no thread could be
// started.
bool startHelperThread(HelperThread& thread, void (*run)(void*), void* state);

// Waits for a started helper to end; nothing for one that is not running.
void joinHelperThread(HelperThread& thread);
