// Where a test program finds the files of the source tree (test servers, fixtures,
// reference scripts): WK_SOURCE_DIR when set, otherwise the source folder the
// program was configured from, so that a build folder anywhere works.
#pragma once
#include <cstdlib>
#include <string>

namespace wk::test {

inline std::string SourceDir() {
  if (const char* Env = std::getenv("WK_SOURCE_DIR"); Env != nullptr && *Env != '\0') return Env;
#ifdef WK_TEST_SOURCE_DIR
  return WK_TEST_SOURCE_DIR;
#else
  return ".";
#endif
}

}  // namespace wk::test
