// The seed corpora of the text fuzz targets and every input they once failed on
// (tests/text/crashes/<target>) pass the targets' checks.
#include "../../fuzz/url/url_fuzz_check.h"
#include "../common/wkFuzzReplay.h"

TEST(TextFuzzCorpus, UrlInputsPassTheChecks) {
  wk::test::ReplayFuzzInputs("url", "tests/text/crashes/url", wkfuzz::CheckUrlParse);
}
