// stride_read FILE RECORD_LENGTH EVERY: reads every EVERY-th record of FILE
// and looks at its first byte. It is the floor of mtally's coarse period
// scans, which look at every 100th record of the log: bench/run times it
// beside a one-month report. The file is read in pieces of 1 MiB: 100
// records of 41 bytes are 4100 bytes, so every page of the log holds a
// record to read, and large reads are the cheapest way to get them (a read
// of its own for each record costs more, about a microsecond a call on a
// virtual machine).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: stride_read FILE RECORD_LENGTH EVERY\n");
    return 2;
  }
  const long length = std::atol(argv[2]);
  const long every = std::atol(argv[3]);
  if (length <= 0 || every <= 0) {
    std::fprintf(stderr, "stride_read: RECORD_LENGTH and EVERY are numbers above 0\n");
    return 2;
  }
  const int fd = ::open(argv[1], O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    std::perror(argv[1]);
    return 1;
  }
  const std::size_t stride = static_cast<std::size_t>(length * every);
  std::vector<unsigned char> piece(std::size_t{1} << 20);
  unsigned long long offset = 0;  // of the piece in the file
  unsigned long long next = 0;    // of the next record to look at
  unsigned long sum = 0;
  long count = 0;
  for (;;) {
    const ssize_t got = ::read(fd, piece.data(), piece.size());
    if (got < 0) {
      std::perror(argv[1]);
      return 1;
    }
    if (got == 0) break;
    for (; next < offset + static_cast<unsigned long long>(got); next += stride) {
      sum += piece[next - offset];
      ++count;
    }
    offset += static_cast<unsigned long long>(got);
  }
  std::printf("%ld records looked at, byte sum %lu\n", count, sum);
  return 0;
}
