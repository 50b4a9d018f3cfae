// libFuzzer target: any bytes as the lines of a message header.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "headers_fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  const std::string Text(reinterpret_cast<const char*>(Data), Size);
  const std::string Error = wkfuzz::CheckHeaders(Text);
  if (!Error.empty()) {
    std::fprintf(stderr, "headers check failed: %s\n", Error.c_str());
    std::abort();
  }
  return 0;
}
