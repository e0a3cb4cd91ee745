// Records written in a given order: every thread its own blocks, cut at
// the file's block boundaries wherever the writing starts, against the
// records put together one by one.
#include "run_format.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <ostream>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "descriptor.h"
#include "test_support.h"
#include "workers.h"

namespace {

using testing_support::readFile;
using testing_support::ScratchDir;

struct OrderCase {
  const char* name;
  std::size_t recordLength;
  std::size_t count;
  std::size_t before;  // bytes already in the file, where the writing starts
  unsigned threads;
};

void PrintTo(const OrderCase& c, std::ostream* out) { *out << c.name; }

class WriteInOrder : public ::testing::TestWithParam<OrderCase> {};

TEST_P(WriteInOrder, WritesTheRecordsInTheirOrderFromTheOffsetOn) {
  const OrderCase& c = GetParam();
  std::mt19937 random(5);
  std::string records(c.count * c.recordLength, '\0');
  for (char& ch : records) ch = static_cast<char>(random());
  std::vector<std::uint32_t> order(c.count);
  std::iota(order.begin(), order.end(), 0u);
  std::shuffle(order.begin(), order.end(), random);
  std::string expected(c.before, 'x');
  for (const std::uint32_t n : order) expected += records.substr(std::size_t{n} * c.recordLength, c.recordLength);

  ScratchDir dir;
  const std::string name = (dir / "OUT").string();
  Descriptor file(::open(name.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  ASSERT_GE(file.fd, 0);
  ASSERT_EQ(::write(file.fd, expected.data(), c.before), static_cast<ssize_t>(c.before));
  lsort::Workers workers(c.threads, c.threads);
  const lsort::PackedKeys packed = lsort::packedKeysOf({}, c.recordLength);
  const std::uint64_t written =
      lsort::writeInOrder(reinterpret_cast<const unsigned char*>(records.data()), c.recordLength, order.data(),
                          c.count, file.fd, "writing OUT", nullptr, &workers, packed);
  EXPECT_EQ(written, std::uint64_t{c.count} * c.recordLength);
  EXPECT_EQ(::lseek(file.fd, 0, SEEK_CUR), static_cast<off_t>(expected.size()));
  EXPECT_TRUE(readFile(dir / "OUT") == expected) << "the file's bytes differ from the records in their order";
}

constexpr std::size_t kBlock = static_cast<std::size_t>(lsort::kWriteAlignment);

INSTANTIATE_TEST_SUITE_P(
    Blocks, WriteInOrder,
    ::testing::Values(OrderCase{"many blocks from the start", 41, 40000, 0, 4},
                      OrderCase{"many blocks from inside a block", 41, 40000, 1000, 4},
                      OrderCase{"a record across the first boundary", 41, 20000, kBlock - 20, 3},
                      OrderCase{"from a boundary", 41, 20000, kBlock, 3},
                      OrderCase{"fewer blocks than threads", 41, 100, 7, 8},
                      OrderCase{"long records", 1500, 900, 123, 4},
                      OrderCase{"one record", 41, 1, 5, 4},
                      OrderCase{"no records", 41, 0, 9, 4},
                      OrderCase{"one thread", 41, 20000, 1000, 1}),
    [](const ::testing::TestParamInfo<OrderCase>& param) {
      std::string name = param.param.name;
      for (char& ch : name) {
        if (!((ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9'))) ch = '_';
      }
      return name;
    });

// A write that fails is raised, whichever thread met it.
TEST(WriteInOrderFailure, AFailedWriteIsRaised) {
  ScratchDir dir;
  const std::string name = (dir / "OUT").string();
  { Descriptor made(::open(name.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600)); }
  Descriptor readOnly(::open(name.c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_GE(readOnly.fd, 0);
  const std::string records(41 * 20000, 'r');
  std::vector<std::uint32_t> order(20000);
  std::iota(order.begin(), order.end(), 0u);
  lsort::Workers workers(4, 4);
  const lsort::PackedKeys packed = lsort::packedKeysOf({}, 41);
  EXPECT_ANY_THROW(lsort::writeInOrder(reinterpret_cast<const unsigned char*>(records.data()), 41, order.data(),
                                       order.size(), readOnly.fd, "writing OUT", nullptr, &workers, packed));
}

}  // namespace
