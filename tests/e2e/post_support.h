// What the posting tests share: a clock that stands still and the packets
// of a directory.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "test_support.h"

namespace post_testing {

// A clock that stands still at noon of the day, so that two runs fall in
// one second and the packet's time is known to the byte.
inline testing_support::RunOptions frozenAt(const std::string& day) {
  testing_support::RunOptions options;
  options.fakeDate = day;
  options.environment["FAKETIME"] = day + " 12:00:00";
  return options;
}

// The packets in a directory, by name.
inline std::vector<std::string> packetNames(const std::filesystem::path& directory) {
  std::vector<std::string> packets;
  for (const std::string& name : testing_support::directoryNames(directory)) {
    if (name.size() == 12 && name.substr(8) == ".pkt") packets.push_back(name);
  }
  return packets;
}

}  // namespace post_testing
