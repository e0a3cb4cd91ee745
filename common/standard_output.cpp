#include "standard_output.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

// Not writeAll (descriptor.h): a terminal may have been left non-blocking
// by another program, and the screen waits for it rather than lose a frame.
void writeStandardOutput(const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t put = ::write(STDOUT_FILENO, data, size);
    if (put > 0) {
      data += put;
      size -= static_cast<std::size_t>(put);
    } else if (put < 0 && errno == EINTR) {
      continue;
    } else if (put < 0 && errno == EAGAIN) {
      pollfd p{STDOUT_FILENO, POLLOUT, 0};
      ::poll(&p, 1, 1000);
    } else {
      return;  // the output is gone (closed pipe, hung-up terminal): nothing to tell it
    }
  }
}
