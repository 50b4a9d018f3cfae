// The seed corpus of the state file fuzz target and every input it once failed on
// (tests/state/crashes/statefile) pass the target's checks.
#include <unistd.h>

#include "../../fuzz/statefile/statefile_fuzz_check.h"
#include "../common/wkFuzzReplay.h"

TEST(StateFuzzCorpus, StateFileInputsPassTheChecks) {
  char Template[] = "/tmp/wkstatefuzzXXXXXX";
  ASSERT_NE(mkdtemp(Template), nullptr);
  const std::string Folder = Template;
  wk::test::ReplayFuzzInputs("statefile", "tests/state/crashes/statefile",
                             [&](const std::string& Text) { return wkfuzz::CheckStateFile(Text, Folder); });
  unlink((Folder + "/input.ini").c_str());
  unlink((Folder + "/stored.ini").c_str());
  rmdir(Template);
}
