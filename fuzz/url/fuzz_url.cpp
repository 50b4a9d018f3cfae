// libFuzzer target: a charset byte, then a base URL and a reference or a URL alone.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "url_fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  const std::string Text(reinterpret_cast<const char*>(Data), Size);
  const std::string Error = wkfuzz::CheckUrlParse(Text);
  if (!Error.empty()) {
    std::fprintf(stderr, "url check failed: %s\n", Error.c_str());
    std::abort();
  }
  return 0;
}
