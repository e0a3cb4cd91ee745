// What the tests of the record file, text file, names and byte stream
// share: a scratch directory, the error number a call stops with, and
// byte strings to write and compare.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "failure.h"
#include "test_support.h"

namespace files_testing {

using testing_support::readFile;
using testing_support::ScratchDir;
using testing_support::writeFile;

// The error number a call stops with, or 0 when it goes through.
template <typename Call>
inline int errorOf(Call call) {
  try {
    call();
  } catch (const RunError& error) {
    return error.number;
  }
  return 0;
}

inline std::string bytesText(const std::vector<unsigned char>& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

// n bytes counting up from `first`, wrapping at 256.
inline std::string countingBytes(std::size_t n, int first = 1) {
  std::string bytes(n, '\0');
  for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<char>((first + static_cast<int>(i)) & 0xFF);
  return bytes;
}

class FilesTest : public ::testing::Test {
 protected:
  std::string path(const std::string& name) const { return (dir_ / name).string(); }
  ScratchDir dir_;
};

}  // namespace files_testing
