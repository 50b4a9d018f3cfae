// The seed corpus of the header fuzz target and every input it once failed on
// (tests/http/crashes/headers) pass the target's checks.
#include "../../fuzz/headers/headers_fuzz_check.h"
#include "../common/wkFuzzReplay.h"

TEST(HttpFuzzCorpus, HeaderInputsPassTheChecks) {
  wk::test::ReplayFuzzInputs("headers", "tests/http/crashes/headers", wkfuzz::CheckHeaders);
}
