// An open file descriptor owned by one object, and the one write loop every
// program uses.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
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

namespace descriptor_detail {

// The one rule of every write loop: a signal that interrupts a write is
// retried, a short write goes on with the rest, and a write that takes
// nothing (a full disk on some file systems) is ENOSPC. `put(offset, bytes,
// n)` writes at `offset` bytes from the start. Gives 0 or the errno of the
// write that failed; `*written` (when given) is how many bytes went before.
template <typename Put>
int writeEvery(const void* data, std::size_t size, std::size_t* written, Put put) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  std::size_t done = 0;
  int error = 0;
  while (done < size) {
    const ssize_t n = put(done, bytes + done, size - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      error = errno;
      break;
    }
    if (n == 0) {
      error = ENOSPC;
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  if (written != nullptr) *written = done;
  return error;
}

}  // namespace descriptor_detail

// Writes all `size` bytes at the descriptor's position, by the rule above.
// Gives 0, or the errno of the write that failed, with the bytes before it
// written (`*written` of them, when asked).
inline int writeAll(int fd, const void* data, std::size_t size, std::size_t* written = nullptr) {
  return descriptor_detail::writeEvery(
      data, size, written,
      [fd](std::size_t, const unsigned char* bytes, std::size_t n) { return ::write(fd, bytes, n); });
}

// The same at byte `position` of the file (pwrite), leaving the
// descriptor's position as it is.
inline int writeAllAt(int fd, const void* data, std::size_t size, std::int64_t position,
                      std::size_t* written = nullptr) {
  return descriptor_detail::writeEvery(
      data, size, written, [fd, position](std::size_t offset, const unsigned char* bytes, std::size_t n) {
        return ::pwrite(fd, bytes, n, static_cast<off_t>(position) + static_cast<off_t>(offset));
      });
}
