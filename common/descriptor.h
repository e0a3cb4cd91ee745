// An open file descriptor owned by one object, and the one write loop every
// program uses.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <utility>

// Owns a descriptor and closes it when it goes; moved, never copied.
struct Descriptor {
  int fd = -1;
  Descriptor() = default;
  explicit Descriptor(int d) : fd(d) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  Descriptor(Descriptor&& other) noexcept : fd(std::exchange(other.fd, -1)) {}
  Descriptor& operator=(Descriptor&& other) noexcept {
    if (this != &other) {
      if (fd >= 0) ::close(fd);
      fd = std::exchange(other.fd, -1);
    }
    return *this;
  }
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
  // Gives the descriptor up without closing it.
  int release() { return std::exchange(fd, -1); }
};

// Writes all `size` bytes. A signal that interrupts the write is retried,
// and a short write goes on with the rest; a write that takes nothing
// (a full disk on some file systems) is ENOSPC. Gives 0, or the errno of
// the write that failed, with the bytes before it written.
inline int writeAll(int fd, const void* data, std::size_t size) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  while (size > 0) {
    const ssize_t put = ::write(fd, bytes, size);
    if (put < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (put == 0) return ENOSPC;
    bytes += put;
    size -= static_cast<std::size_t>(put);
  }
  return 0;
}
