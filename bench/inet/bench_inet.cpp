// Throughput of InternetReadFile and the rate of small requests over a kept-alive
// connection, against nginx on 127.0.0.1, each printed with its ratio to the curl
// program doing the same in this run.
//   bench_inet [MiB]   (default 1024)
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "../../tests/common/wkTestPeers.h"
#include "inet/wkWinInet.h"

using wk::test::NowMs;
using wk::test::Peers;

namespace {

// The curl program's download speed in MiB/s (the reference).
double CurlMiBps(const std::string& Url) {
  std::string Command = "curl -s -o /dev/null -w '%{speed_download}' '" + Url + "'";
  FILE* P = popen(Command.c_str(), "r");
  if (!P) return 0;
  double Speed = 0;
  // Without a number to read the speed becomes 0, which main takes as no reference and prints as
  // ratio 0 instead of dividing by it.
  if (std::fscanf(P, "%lf", &Speed) != 1) Speed = 0;
  pclose(P);
  // curl reports bytes per second, so 524288000 becomes 500 MiB/s.
  return Speed / 1048576.0;
}

// Small requests per second by the curl program: Count URLs in one run share one
// connection.
double CurlRequestsPerSecond(const std::string& Url, int Count) {
  std::string Command = "curl -s -o /dev/null";
  // curl pairs one -o with one URL, so each URL needs its own or its body would land on standard
  // output.
  for (int I = 0; I < Count; ++I) Command += " -o /dev/null '" + Url + "'";
  // The clock also covers starting the shell and curl, a fixed cost spread over Count requests.
  int64_t Start = NowMs();
  if (std::system(Command.c_str()) != 0) return 0;
  return Count * 1000.0 / static_cast<double>(std::max<int64_t>(1, NowMs() - Start));
}

// Hands Ok back so that a call can be tested and reported in one condition. GetLastError is read
// here, so call this before anything else that could change it.
bool Check(bool Ok, const char* What) {
  if (!Ok) std::fprintf(stderr, "bench_inet: %s failed (%u)\n", What, GetLastError());
  return Ok;
}

double OursMiBps(HINTERNET Connect, const std::string& Path, DWORD Piece, uint64_t Size) {
  HINTERNET R = HttpOpenRequestA(Connect, "GET", Path.c_str(), nullptr, nullptr, nullptr,
                                 INTERNET_FLAG_RELOAD | INTERNET_FLAG_KEEP_CONNECTION, 0);
  if (!Check(R && HttpSendRequestA(R, nullptr, 0, nullptr, 0), "send")) return 0;
  std::vector<char> Buffer(Piece);
  uint64_t Total = 0;
  // Timing begins once the request has been sent, so opening the handle and HttpSendRequestA are
  // left out of the rate.
  int64_t Start = NowMs();
  // Got starts at 1 only to enter the loop; a successful read of 0 bytes marks the end of the
  // body.
  for (DWORD Got = 1; Got > 0;) {
    if (!Check(InternetReadFile(R, Buffer.data(), Piece, &Got), "read")) break;
    Total += Got;
  }
  // At least 1 ms, so a tiny body cannot cause a division by zero.
  int64_t Ms = std::max<int64_t>(1, NowMs() - Start);
  InternetCloseHandle(R);
  // A short body is reported, yet the rate is still worked out from the bytes that did arrive.
  if (Total != Size)
    std::fprintf(stderr, "bench_inet: %llu of %llu bytes\n", (unsigned long long)Total,
                 (unsigned long long)Size);
  return static_cast<double>(Total) / 1048576.0 * 1000.0 / static_cast<double>(Ms);
}

// Unlike OursMiBps, this times whole requests: opening, sending, reading and closing. 500 of them
// in 250 ms give 2000 per second.
double OursRequestsPerSecond(HINTERNET Connect, const std::string& Path, int Count) {
  int64_t Start = NowMs();
  char Buffer[4096];
  for (int I = 0; I < Count; ++I) {
    HINTERNET R = HttpOpenRequestA(Connect, "GET", Path.c_str(), nullptr, nullptr, nullptr,
                                   INTERNET_FLAG_RELOAD | INTERNET_FLAG_KEEP_CONNECTION, 0);
    if (!Check(R && HttpSendRequestA(R, nullptr, 0, nullptr, 0), "send")) return 0;
    // The body is read to its end because a kept-alive connection can carry the next request only
    // after that.
    for (DWORD Got = 1; Got > 0;)
      if (!InternetReadFile(R, Buffer, sizeof(Buffer), &Got)) break;
    InternetCloseHandle(R);
  }
  return Count * 1000.0 / static_cast<double>(std::max<int64_t>(1, NowMs() - Start));
}

}  // namespace

int main(int argc, char** argv) {
  const uint64_t MiB = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1024;
  // The shift turns MiB into bytes: 1024 becomes 1073741824.
  const uint64_t Size = MiB << 20;
  auto& Nginx = Peers().Nginx();
  std::string Big = Peers().CreateFile("bench.bin", Size, wk::test::TFileFill::Sparse);
  std::string Small = Peers().CreateFile("bench-small.bin", 2000);

  HINTERNET Root = InternetOpenA("bench_inet", INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0);
  HINTERNET Connect =
      InternetConnectA(Root, "127.0.0.1", Nginx.Port(), nullptr, nullptr, INTERNET_SERVICE_HTTP, 0, 0);
  if (!Check(Root && Connect, "open")) return 1;

  double Reference = CurlMiBps(Nginx.Url("/" + Big));
  std::printf("body of %llu MiB; curl program: %.0f MiB/s\n", (unsigned long long)MiB, Reference);
  // Each piece size downloads the whole file again and is compared with the single curl figure
  // taken above.
  for (DWORD Piece : {8192u, 65536u, 1048576u}) {
    double Ours = OursMiBps(Connect, "/" + Big, Piece, Size);
    std::printf("  InternetReadFile in %7u-byte pieces: %6.0f MiB/s, ratio to curl %.2f\n", Piece, Ours,
                Reference > 0 ? Ours / Reference : 0);
  }
  const int Count = 500;
  double CurlRate = CurlRequestsPerSecond(Nginx.Url("/" + Small), Count);
  double OurRate = OursRequestsPerSecond(Connect, "/" + Small, Count);
  std::printf("%d small requests over one connection: %.0f/s, curl program %.0f/s, ratio %.2f\n", Count,
              OurRate, CurlRate, CurlRate > 0 ? OurRate / CurlRate : 0);
  InternetCloseHandle(Root);
  return 0;
}
