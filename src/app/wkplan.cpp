// wkplan SIZE THREADS [STATE-FILE]: builds the range plan of a resource of SIZE
// bytes for THREADS ranges, stores it in the state file, loads it back into a new
// plan and prints what was loaded.
#include <cstdio>
#include <cstring>
#include <string>

#include "framework/wkDialogs.h"
#include "state/wkStateFile.h"

namespace {

// Returns the exit code 2, so that main can leave with "return Usage()"; a failure while storing
// or loading gives 1 instead.
int Usage() {
  std::fprintf(stderr,
               "usage: wkplan SIZE THREADS [STATE-FILE]\n"
               "  SIZE     resource size in bytes (0 or less: size unknown)\n"
               "  THREADS  number of ranges, 1 to 10\n"
               "  STATE-FILE  where to store the plan (default: settings.ini beside the program)\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  // The argument count is tested first, so argv[1] is read only when it exists. A lone "--help" is
  // caught by the count already.
  if (argc < 3 || argc > 4 || std::strcmp(argv[1], "--help") == 0) return Usage();
  int64_t Size = 0;
  int32_t Threads = 0;
  // THREADS of 0 or 11 is refused here, but SIZE has no range check: 0 and negative numbers go on
  // to the plan as an unknown size.
  if (!TryStrToInt64(argv[1], Size) || !TryStrToInt(argv[2], Threads) || Threads < 1 || Threads > 10) {
    std::fprintf(stderr, "wkplan: SIZE must be an integer and THREADS an integer from 1 to 10\n");
    return Usage();
  }
  std::string Path = argc == 4 ? argv[3] : TwkDownloadStateFile::DefaultPath();
  SetApplicationTitle("wkplan");
  // Messages of the framework go to standard output and are answered with mrOk at once, so the run
  // does not wait for a user.
  SetMessageHook([](const std::string& Text, const std::string&, TMsgDlgType) {
    std::printf("%s\n", Text.c_str());
    return mrOk;
  });
  try {
    TwkDownloadState Source;
    Source.URL = "http://example.invalid/resource.bin";
    Source.LocalFile = "resource.bin";
    Source.Plan.Init(Threads, Size);
    TwkDownloadStateFile State(Path);
    State.Store(Source);

    // A fresh object, separate from Source, so that the values printed below come from Load and
    // show what the file gave back.
    TwkDownloadState Loaded;
    State.Load(Loaded);
    std::printf("URL=%s\nLocalFile=%s\nResourceSize=%lld\nCount=%d\n", Loaded.URL.c_str(),
                Loaded.LocalFile.c_str(), static_cast<long long>(Loaded.Plan.GetResourceSize()),
                Loaded.Plan.Count());
    for (int I = 0; I < Loaded.Plan.Count(); ++I) {
      const TwkResourceStateItem* Item = Loaded.Plan[I];
      std::printf(
          "range %d: pos=%lld length=%lld done=%lld\n", I, static_cast<long long>(Item->GetResourcePos()),
          static_cast<long long>(Item->GetBytesToProceed()), static_cast<long long>(Item->GetBytesProceed()));
    }
  } catch (const Exception& E) {
    std::fprintf(stderr, "wkplan: %s\n", E.Message().c_str());
    return 1;
  }
  return 0;
}
