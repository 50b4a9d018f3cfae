// Replays the fuzz target's seed corpus and every input it once failed on (kept in
// tests/zlib/crashes) through the same checks, so that a fixed fault stays fixed
// without a fuzzing build.
#include <gtest/gtest.h>

#include "../../fuzz/zlib/zlib_fuzz_check.h"
#include "../common/wkFuzzReplay.h"
#include "helper_zlib.h"

namespace fs = std::filesystem;
using wk::test::FuzzInputs;

TEST(ZLibCorpus, EveryKeptInputPassesTheChecks) {
  std::vector<fs::path> All = FuzzInputs("fuzz/zlib/corpus");
  ASSERT_FALSE(All.empty());
  for (const fs::path& P : FuzzInputs("tests/zlib/crashes")) All.push_back(P);
  for (const fs::path& P : All) {
    TwkByteArray In = zlibtest::ReadFileBytes(P.string());
    // Every selector byte, so each input also runs in every mode and piece size.
    for (int Sel = 0; Sel < 128; ++Sel) {
      In[0] = static_cast<uint8_t>(Sel);
      ASSERT_EQ(wkfuzz::CheckZLibInput(In.data(), In.size()), "") << P << " selector " << Sel;
    }
  }
}

// The seeds are valid files: each decodes without an error.
TEST(ZLibCorpus, SeedsDecode) {
  for (const fs::path& P : FuzzInputs("fuzz/zlib/corpus")) {
    TwkByteArray In = zlibtest::ReadFileBytes(P.string());
    int Mode = In[0] & 3;
    wkfuzz::TZLibRun R = Mode == 1 || Mode == 2
                             ? wkfuzz::RunInflater(In.data() + 1, In.size() - 1, Mode == 1, 0, 4096)
                             : wkfuzz::RunGZipStream(In.data() + 1, In.size() - 1, 0);
    EXPECT_FALSE(R.Failed) << P;
    EXPECT_TRUE(R.Error.empty()) << P;
  }
}
