// Replays the fuzz target's seed corpus and every input it once failed on (kept in
// tests/html/crashes) through the same checks, so that a fixed fault stays fixed
// without a fuzzing build.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "../../fuzz/html/html_fuzz_check.h"

namespace fs = std::filesystem;

namespace {

std::vector<fs::path> Inputs(const std::string& Folder) {
  const char* Src = std::getenv("WK_SOURCE_DIR");
  std::vector<fs::path> R;
  const fs::path Dir = fs::path(Src ? Src : ".") / Folder;
  if (fs::is_directory(Dir))
    for (const auto& E : fs::directory_iterator(Dir))
      if (E.is_regular_file()) R.push_back(E.path());
  return R;
}

std::string ReadAll(const fs::path& Path) {
  std::ifstream In(Path, std::ios::binary);
  std::ostringstream S;
  S << In.rdbuf();
  return S.str();
}

}  // namespace

TEST(HtmlCorpus, EveryKeptInputPassesTheChecks) {
  std::vector<fs::path> All = Inputs("fuzz/html/corpus");
  ASSERT_FALSE(All.empty());
  for (const fs::path& P : Inputs("tests/html/crashes")) All.push_back(P);
  for (const fs::path& P : All) EXPECT_EQ(wkfuzz::CheckHtmlParse(ReadAll(P)), "") << P;
}
