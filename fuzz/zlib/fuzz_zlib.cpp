// libFuzzer target: any bytes through the gzip stream or the bare decoder, with the
// checks of zlib_fuzz_check.h. Besides, whatever zlib itself decodes without an
// error must decode to the same bytes here (zlib is stricter: it refuses incomplete
// codes and distances before the first byte, which this decoder accepts).
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "zlib_fuzz_check.h"

namespace {

// zlib's output for the first stream in Data, and whether it ended without error;
// Left is what it left of the input.
bool ZlibDecode(const uint8_t* Data, size_t Size, int WindowBits, wkfuzz::TBytes& Out, size_t& Left) {
  z_stream S{};
  if (inflateInit2(&S, WindowBits) != Z_OK) return false;
  S.next_in = const_cast<uint8_t*>(Data);
  S.avail_in = static_cast<uInt>(Size);
  uint8_t Buf[16384];
  int Rc = Z_OK;
  while (Rc == Z_OK) {
    S.next_out = Buf;
    S.avail_out = sizeof Buf;
    Rc = inflate(&S, Z_NO_FLUSH);
    Out.insert(Out.end(), Buf, Buf + (sizeof Buf - S.avail_out));
    if (Rc == Z_BUF_ERROR || (Rc == Z_OK && S.avail_in == 0 && S.avail_out != 0)) break;
  }
  Left = S.avail_in;
  inflateEnd(&S);
  return Rc == Z_STREAM_END;
}

[[noreturn]] void Fail(const char* What) {
  std::fprintf(stderr, "zlib fuzz check failed: %s\n", What);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Input, size_t Size) {
  const std::string Error = wkfuzz::CheckZLibInput(Input, Size);
  if (!Error.empty()) Fail(Error.c_str());
  if (Size == 0) return 0;
  const int Mode = Input[0] & 3;
  const uint8_t* Data = Input + 1;
  const size_t DataSize = Size - 1;
  wkfuzz::TBytes Theirs;
  size_t Left = 0;
  if (Mode == 1 || Mode == 2) {
    if (!ZlibDecode(Data, DataSize, Mode == 1 ? -15 : 15, Theirs, Left)) return 0;
    wkfuzz::TZLibRun Ours = wkfuzz::RunInflater(Data, DataSize, Mode == 1, 0, 1 << 16);
    if (Ours.Cut) return 0;
    if (Ours.Failed || !Ours.Finished) Fail("zlib decodes what this decoder refuses");
    if (Ours.Output != Theirs) Fail("output differs from zlib's");
    if (Ours.Remaining != static_cast<int64_t>(Left)) Fail("stops at another byte than zlib");
  } else {
    if (!ZlibDecode(Data, DataSize, 16 + 15, Theirs, Left)) return 0;
    // The first member as zlib sees it; what follows may be anything.
    wkfuzz::TZLibRun Ours = wkfuzz::RunGZipStream(Data, DataSize - Left, 0);
    if (Ours.Cut) return 0;
    if (Ours.Failed) Fail("zlib decodes a gzip member the stream refuses");
    if (Ours.Output != Theirs) Fail("gzip output differs from zlib's");
  }
  return 0;
}
