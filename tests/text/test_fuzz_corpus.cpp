// The seed corpora of the text fuzz targets and every input they once failed on
// (tests/text/crashes/<target>) pass the targets' checks.
#include "../../fuzz/encoder/encoder_fuzz_check.h"
#include "../../fuzz/idn/idn_fuzz_check.h"
#include "../../fuzz/percent/percent_fuzz_check.h"
#include "../../fuzz/url/url_fuzz_check.h"
#include "../common/wkFuzzReplay.h"

TEST(TextFuzzCorpus, UrlInputsPassTheChecks) {
  wk::test::ReplayFuzzInputs("url", "tests/text/crashes/url", wkfuzz::CheckUrlParse);
}

TEST(TextFuzzCorpus, IdnInputsPassTheChecks) {
  wk::test::ReplayFuzzInputs("idn", "tests/text/crashes/idn", wkfuzz::CheckIdnEncode);
}

TEST(TextFuzzCorpus, PercentInputsPassTheChecks) {
  wk::test::ReplayFuzzInputs("percent", "tests/text/crashes/percent", wkfuzz::CheckPercentCoding);
}

TEST(TextFuzzCorpus, EncoderInputsPassTheChecks) {
  wk::test::ReplayFuzzInputs("encoder", "tests/text/crashes/encoder", wkfuzz::CheckEncoder);
}
