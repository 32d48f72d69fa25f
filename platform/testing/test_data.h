#pragma once
// The test data folder (the source tree's testdata), which ctest names in
// PRISM_TEST_DATA. A test run by hand without it fails with a message that
// says so, instead of building paths from a null pointer.
#include <cstdlib>
#include <stdexcept>
#include <string>

namespace plat::test {

inline std::string testDataDir() {
  const char* dir = std::getenv("PRISM_TEST_DATA");
  if (!dir || !*dir)
    throw std::runtime_error(
        "PRISM_TEST_DATA is not set: run the tests through ctest, or set it to the source tree's testdata folder");
  return dir;
}

}  // namespace plat::test
