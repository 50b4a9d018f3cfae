// Replays a fuzz target's seed corpus and the inputs it once failed on through the
// target's own check, so that a fixed fault stays fixed without a fuzzing build.
//   wk::test::ReplayFuzzInputs("url", "tests/text/crashes/url", wkfuzz::CheckUrlParse);
#pragma once
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>
#include "wkTestSource.h"

namespace wk::test {

inline std::vector<std::filesystem::path> FuzzInputs(const std::string& Folder) {
  std::vector<std::filesystem::path> R;
  const std::filesystem::path Dir = std::filesystem::path(SourceDir()) / Folder;
  if (std::filesystem::is_directory(Dir))
    for (const auto& E : std::filesystem::directory_iterator(Dir))
      if (E.is_regular_file()) R.push_back(E.path());
  return R;
}

inline std::string ReadFuzzInput(const std::filesystem::path& Path) {
  std::ifstream In(Path, std::ios::binary);
  std::ostringstream S;
  S << In.rdbuf();
  return S.str();
}

// Check returns an empty text when the input passes, else what went wrong.
template <class TCheck>
void ReplayFuzzInputs(const std::string& Target, const std::string& CrashFolder, TCheck Check) {
  std::vector<std::filesystem::path> All = FuzzInputs("fuzz/" + Target + "/corpus");
  ASSERT_FALSE(All.empty()) << "no seed corpus for " << Target;
  for (const auto& P : FuzzInputs(CrashFolder)) All.push_back(P);
  for (const auto& P : All) EXPECT_EQ(Check(ReadFuzzInput(P)), "") << P;
}

}  // namespace wk::test
