// libFuzzer target: any bytes through the percent decoders and encoders.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "percent_fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  const std::string Text(reinterpret_cast<const char*>(Data), Size);
  const std::string Error = wkfuzz::CheckPercentCoding(Text);
  if (!Error.empty()) {
    std::fprintf(stderr, "percent check failed: %s\n", Error.c_str());
    std::abort();
  }
  return 0;
}
