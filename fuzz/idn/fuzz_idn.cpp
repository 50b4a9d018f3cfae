// libFuzzer target: any bytes as a host name.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "idn_fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  // The explicit length keeps zero bytes as part of the host name.
  const std::string Text(reinterpret_cast<const char*>(Data), Size);
  const std::string Error = wkfuzz::CheckIdnEncode(Text);
  if (!Error.empty()) {
    std::fprintf(stderr, "idn check failed: %s\n", Error.c_str());
    // libFuzzer takes the abort as a crash and saves the input behind it.
    std::abort();
  }
  return 0;
}
