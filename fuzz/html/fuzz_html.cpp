// libFuzzer target: any bytes as a page, in every parse method.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "html_fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  const std::string Text(reinterpret_cast<const char*>(Data), Size);
  const std::string Error = wkfuzz::CheckHtmlParse(Text);
  if (!Error.empty()) {
    std::fprintf(stderr, "html parse check failed: %s\n", Error.c_str());
    std::abort();
  }
  return 0;
}
