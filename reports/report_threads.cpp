// The helper threads of a report module.
#include "report_threads.h"

#include <sched.h>
#include <signal.h>

namespace {

void* runHelper(void* thread) {
  HelperThread& helper = *static_cast<HelperThread*>(thread);
  helper.run(helper.state);
  return nullptr;
}

}  // namespace

int helperProcessors() {
  cpu_set_t cpus;
  CPU_ZERO(&cpus);
  if (::sched_getaffinity(0, sizeof cpus, &cpus) != 0) return 1;
  return CPU_COUNT(&cpus);
}

bool startHelperThread(HelperThread& thread, void (*run)(void*), void* state) {
  thread.run = run;
  thread.state = state;
  pthread_attr_t attributes;
  if (::pthread_attr_init(&attributes) != 0) return false;
  cpu_set_t cpus;
  CPU_ZERO(&cpus);
  const int here = ::sched_getcpu();
  if (::sched_getaffinity(0, sizeof cpus, &cpus) == 0 && here >= 0 && here < CPU_SETSIZE && CPU_ISSET(here, &cpus) &&
      CPU_COUNT(&cpus) > 1) {
    CPU_CLR(here, &cpus);
    (void)::pthread_attr_setaffinity_np(&attributes, sizeof cpus, &cpus);
  }
  sigset_t all, previous;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &previous);
  thread.running = ::pthread_create(&thread.handle, &attributes, runHelper, &thread) == 0;
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  ::pthread_attr_destroy(&attributes);
  return thread.running;
}

void joinHelperThread(HelperThread& thread) {
  if (!thread.running) return;
  (void)::pthread_join(thread.handle, nullptr);
  thread.running = false;
}
