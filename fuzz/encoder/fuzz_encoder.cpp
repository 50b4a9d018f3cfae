// libFuzzer target: an options byte, a line length byte and bytes to encode, or text to decode.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "encoder_fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  const std::string Text(reinterpret_cast<const char*>(Data), Size);
  const std::string Error = wkfuzz::CheckEncoder(Text);
  if (!Error.empty()) {
    std::fprintf(stderr, "encoder check failed: %s\n", Error.c_str());
    std::abort();
  }
  return 0;
}
