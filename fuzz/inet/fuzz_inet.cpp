// libFuzzer target: any bytes as a server's whole answer, served from a loopback
// listener to the internet layer, which sends, queries and reads it.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "inet_fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  // Made once and kept for the life of the process: a new listener and session per
  // input would cost more than the exchange.
  static wkfuzz::TAnswerServer* Server = new wkfuzz::TAnswerServer;
  static HINTERNET Root = wkfuzz::OpenAnswerSession(*Server);
  if (Root == nullptr) std::abort();
  const std::string Answer(reinterpret_cast<const char*>(Data), Size);
  const std::string Error = wkfuzz::CheckInetAnswer(Answer, *Server, Root);
  if (!Error.empty()) {
    std::fprintf(stderr, "internet layer check failed: %s\n", Error.c_str());
    std::abort();
  }
  return 0;
}
