// A built program copied where the user nobody can run it: the build tree
// may lie in a directory other users cannot enter (a clone in root's home
// or in a mktemp -d directory), so a test that runs a program as nobody
// runs this copy instead.
#pragma once

#include <filesystem>
#include <string>

#include "test_support.h"

namespace testing_support {

class ReachableProgram {
 public:
  explicit ReachableProgram(const std::string& name) : path_(dir_ / name) {
    namespace fs = std::filesystem;
    const fs::perms open = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                           fs::perms::others_read | fs::perms::others_exec;
    fs::permissions(dir_.path(), open);
    fs::copy_file(programPath(name), path_);
    fs::permissions(path_, open);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  ScratchDir dir_;
  std::filesystem::path path_;
};

}  // namespace testing_support
