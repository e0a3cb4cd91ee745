// The one source of the target that builds the test programs' precompiled
// gtest header (tests/CMakeLists.txt); it has nothing of its own.
