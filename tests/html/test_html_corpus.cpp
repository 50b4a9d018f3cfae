// Replays the fuzz target's seed corpus and every input it once failed on (kept in
// tests/html/crashes) through the same checks, so that a fixed fault stays fixed
// without a fuzzing build.
#include <gtest/gtest.h>

#include "../../fuzz/html/html_fuzz_check.h"
#include "../common/wkFuzzReplay.h"

TEST(HtmlCorpus, EveryKeptInputPassesTheChecks) {
  wk::test::ReplayFuzzInputs("html", "tests/html/crashes", wkfuzz::CheckHtmlParse);
}
