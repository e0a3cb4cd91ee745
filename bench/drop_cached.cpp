// drop_cached FILE...: drops the page cache's copy of each file (after an
// fsync, so that every page is clean), so that the next read of it comes
// from the disk. It touches no other file: bench/run uses it for the cold
// cases without dropping the whole machine's cache, which needs root and
// would slow every other program on it.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: drop_cached FILE...\n");
    return 2;
  }
  int status = 0;
  for (int i = 1; i < argc; ++i) {
    const int fd = ::open(argv[i], O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      std::perror(argv[i]);
      status = 1;
      continue;
    }
    // A dirty page cannot be dropped: write them out first.
    if (::fsync(fd) != 0) std::perror(argv[i]);
    const int error = ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    if (error != 0) {
      std::fprintf(stderr, "%s: %s\n", argv[i], std::strerror(error));
      status = 1;
    }
    ::close(fd);
  }
  return status;
}
