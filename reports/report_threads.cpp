// The helper threads of a report module.
#include "report_threads.h"

#include <pthread.h>
#include <sched.h>
#include <signal.h>

#include <system_error>

int helperProcessors() {
  cpu_set_t cpus;
  CPU_ZERO(&cpus);
  if (::sched_getaffinity(0, sizeof cpus, &cpus) != 0) return 1;
  return CPU_COUNT(&cpus);
}

bool startHelperThread(std::thread& thread, void (*run)(void*), void* state) {
  sigset_t all, previous;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &previous);
  bool started = true;
  try {
    thread = std::thread(run, state);
  } catch (const std::system_error&) {
    started = false;
  }
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  return started;
}
