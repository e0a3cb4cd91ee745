#include "input.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <mutex>

#include "arguments.h"
#include "failure.h"

namespace lsort {

namespace {

// The guarded windows, for the fault handler: [begin, end) of each, 0 when
// the slot is free. The input has one window at a time; a few spare slots
// cost nothing.
constexpr int kGuardSlots = 8;
std::atomic<std::uintptr_t> gGuardBegin[kGuardSlots];
std::atomic<std::uintptr_t> gGuardEnd[kGuardSlots];
std::atomic<int> gInputShrank{0};
std::uintptr_t gPageSize = 4096;

extern "C" void zeroPageOnShrunkInput(int signalNumber, siginfo_t* info, void*) {
  const auto address = reinterpret_cast<std::uintptr_t>(info->si_addr);
  for (int s = 0; s < kGuardSlots; ++s) {
    const std::uintptr_t begin = gGuardBegin[s].load(std::memory_order_acquire);
    if (begin == 0 || address < begin || address >= gGuardEnd[s].load(std::memory_order_acquire)) continue;
    // The window from the page past the file's end on becomes zero bytes,
    // and the access that faulted is made again. mmap is a plain system
    // call here.
    const std::uintptr_t from = address / gPageSize * gPageSize;
    const std::uintptr_t to = gGuardEnd[s].load(std::memory_order_acquire);
    const int saved = errno;
    if (::mmap(reinterpret_cast<void*>(from), to - from, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) !=
        MAP_FAILED) {
      errno = saved;
      gInputShrank.store(1, std::memory_order_release);
      return;
    }
    break;
  }
  // Not the input's fault: it ends the process as it would have.
  ::signal(signalNumber, SIG_DFL);
}

void installFaultHandler() {
  static std::once_flag once;
  std::call_once(once, [] {
    gPageSize = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    struct sigaction action {};
    action.sa_sigaction = zeroPageOnShrunkInput;
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGBUS, &action, nullptr);
  });
}

int guard(const void* base, std::size_t length) {
  installFaultHandler();
  const auto begin = reinterpret_cast<std::uintptr_t>(base);
  for (int s = 0; s < kGuardSlots; ++s) {
    std::uintptr_t expected = 0;
    if (gGuardBegin[s].load(std::memory_order_relaxed) != 0) continue;
    gGuardEnd[s].store(begin + length, std::memory_order_relaxed);
    if (gGuardBegin[s].compare_exchange_strong(expected, begin, std::memory_order_acq_rel)) return s;
  }
  return -1;
}

}  // namespace

std::size_t readUpTo(int fd, unsigned char* bytes, std::size_t n, const std::string& place) {
  std::size_t got = 0;
  while (got < n) {
    const ssize_t part = ::read(fd, bytes + got, n - got);
    if (part < 0) {
      if (errno == EINTR) continue;
      throwErrno(place);
    }
    if (part == 0) break;
    got += static_cast<std::size_t>(part);
  }
  return got;
}

MappedWindow::MappedWindow(int fd, std::uint64_t offset, std::size_t bytes, const std::string& place, bool populateAll,
                           bool guarded) {
  static const std::uint64_t page = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
  const std::uint64_t aligned = offset / page * page;
  length = static_cast<std::size_t>(offset - aligned) + bytes;
  base = ::mmap(nullptr, length, PROT_READ, MAP_PRIVATE | (populateAll ? MAP_POPULATE : 0), fd,
                static_cast<off_t>(aligned));
  if (base == MAP_FAILED) throwErrno(place);
  records = static_cast<const unsigned char*>(base) + (offset - aligned);
  if (guarded) guardSlot = guard(base, length);
}

MappedWindow::~MappedWindow() {
  if (guardSlot >= 0) gGuardBegin[guardSlot].store(0, std::memory_order_release);
  if (base != MAP_FAILED) ::munmap(base, length);
}

void MappedWindow::populate(std::size_t from, std::size_t n) const {
#ifndef MADV_POPULATE_READ
#define MADV_POPULATE_READ 22
#endif
  static const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  const auto begin = reinterpret_cast<std::uintptr_t>(records + from) / page * page;
  const auto end = reinterpret_cast<std::uintptr_t>(records + from + n);
  ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_READ);
}

void throwIfInputShrank(int fd, std::uint64_t size, const std::string& inputName) {
  struct stat status {};
  const bool shorter = ::fstat(fd, &status) == 0 && static_cast<std::uint64_t>(status.st_size) < size;
  if (shorter || gInputShrank.load(std::memory_order_acquire) != 0) {
    throw SortRefusal{inputName + " shrank while it was sorted", false};
  }
}

}  // namespace lsort
