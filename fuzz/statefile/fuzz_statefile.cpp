// libFuzzer target: any bytes as a download state file, loaded, stored and loaded again.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "statefile_fuzz_check.h"

namespace {

// One scratch folder per process, in memory where the system has a RAM disk (every
// write of the state file is flushed to its disk).
const std::string& ScratchFolder() {
  // Never destroyed: the clean-up at exit still needs it.
  static const std::string* Folder = [] {
    // A crashed run leaves its folder behind; the run script gives each run a place
    // of its own (WK_FUZZ_SCRATCH) and removes it afterwards.
    const char* Base = std::getenv("WK_FUZZ_SCRATCH");
    if (Base == nullptr) Base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    std::string Template = std::string(Base) + "/wkfuzz_stateXXXXXX";
    if (mkdtemp(Template.data()) == nullptr) std::abort();
    std::atexit([] {
      unlink((ScratchFolder() + "/input.ini").c_str());
      unlink((ScratchFolder() + "/stored.ini").c_str());
      rmdir(ScratchFolder().c_str());
    });
    return new std::string(Template);
  }();
  return *Folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  const std::string Text(reinterpret_cast<const char*>(Data), Size);
  const std::string Error = wkfuzz::CheckStateFile(Text, ScratchFolder());
  if (!Error.empty()) {
    std::fprintf(stderr, "state file check failed: %s\n", Error.c_str());
    std::abort();
  }
  return 0;
}
