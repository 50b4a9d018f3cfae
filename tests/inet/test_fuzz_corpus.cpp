// The seed corpus of the internet layer's fuzz target and every input it once failed
// on (tests/inet/crashes/inet) pass the target's checks: each is served as a
// server's whole answer from a loopback listener of the test's own.
#include "../../fuzz/inet/inet_fuzz_check.h"
#include "../common/wkFuzzReplay.h"

TEST(InetFuzzCorpus, AnswerInputsPassTheChecks) {
  wkfuzz::TAnswerServer Server;
  HINTERNET Root = wkfuzz::OpenAnswerSession(Server);
  ASSERT_NE(Root, nullptr);
  wk::test::ReplayFuzzInputs("inet", "tests/inet/crashes/inet", [&](const std::string& Answer) {
    return wkfuzz::CheckInetAnswer(Answer, Server, Root);
  });
  InternetCloseHandle(Root);
}
