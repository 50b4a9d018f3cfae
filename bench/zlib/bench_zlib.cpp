// Decoding speed of the gzip inflate stream against zlib on the same files: two
// inputs of 64 MiB or more (text-like, and text mixed with incompressible runs),
// each compressed by the gzip program at levels 1, 6 and 9. Both decoders take the
// file in pieces of 61440 bytes, as the download item copies it, and hand out their
// output in pieces of 16384 bytes to a sink that only counts; zlib runs once more
// with output pieces of 1 MiB (its best case: fewer calls, its fast loop seldom
// left). Prints the best of several runs (CPU time of the decoding thread) in MiB/s
// of decoded data and the ratios of the throughputs ours/zlib.
//   bench_zlib [MiB] [scratch folder] [runs]
#include <zlib.h>

#include <algorithm>
#include <ctime>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "framework/wkClassesStreams.h"
#include "zlib/wkZLibStreams.h"

namespace {

using TBytes = std::vector<uint8_t>;
constexpr int64_t InPiece = TStream::MaxBufSize;
constexpr size_t OutPiece = 16384;

struct TRandom {
  uint64_t X;
  uint32_t Next() {
    X ^= X << 13;
    X ^= X >> 7;
    X ^= X << 17;
    return static_cast<uint32_t>(X >> 16);
  }
};

// Words of a fixed vocabulary drawn with Zipf-like frequencies (the log of the rank
// uniform), in sentences with commas, line breaks and numbers, and now and then a
// phrase repeated from earlier on: compresses about like English prose or a log
// file (gzip -6 to roughly a third).
TBytes TextLike(size_t Size, uint64_t Seed) {
  TRandom R{Seed};
  constexpr uint32_t VocabularySize = 8000;
  std::vector<std::string> Words;
  const char* Letters = "etaoinshrdlcumwfgypbvkjxqz";
  for (uint32_t I = 0; I < VocabularySize; ++I) {
    std::string W;
    int Len = 2 + static_cast<int>(R.Next() % 4 + R.Next() % 5);
    for (int J = 0; J < Len; ++J) W += Letters[std::min(R.Next() % 26, R.Next() % 26)];
    Words.push_back(W);
  }
  TBytes D;
  D.reserve(Size + 4096);
  bool Capital = true;
  while (D.size() < Size) {
    if (R.Next() % 64 == 0 && D.size() > 4096) {
      size_t Back = 200 + R.Next() % 3800, Len = 20 + R.Next() % 120;
      size_t From = D.size() - Back;
      for (size_t I = 0; I < Len; ++I) D.push_back(D[From + I]);
    }
    double U = (R.Next() % 1000000) / 1e6;
    auto Rank = static_cast<uint32_t>(std::exp(U * std::log(static_cast<double>(VocabularySize)))) - 1;
    std::string W = Words[std::min(Rank, VocabularySize - 1)];
    if (Capital) W[0] = static_cast<char>(W[0] - 32);
    Capital = false;
    D.insert(D.end(), W.begin(), W.end());
    uint32_t P = R.Next() % 100;
    const char* Sep = P < 82 ? " " : P < 90 ? ", " : P < 97 ? ". " : ".\n";
    if (P >= 90) Capital = true;
    if (P == 50) {
      std::string N = std::to_string(R.Next() % 100000) + " ";
      D.insert(D.end(), N.begin(), N.end());
    }
    D.insert(D.end(), Sep, Sep + std::char_traits<char>::length(Sep));
  }
  D.resize(Size);
  return D;
}

// Text in runs of 64 KiB to 1 MiB, and between them runs of random bytes (as in
// an archive holding already compressed files): about a third incompressible.
TBytes Mixed(size_t Size, uint64_t Seed) {
  TRandom R{Seed};
  TBytes Text = TextLike(Size, Seed + 1), D;
  D.reserve(Size);
  size_t T = 0;
  while (D.size() < Size) {
    size_t Run = (64u << 10) + R.Next() % (960u << 10);
    if (R.Next() % 3 == 0) {
      for (size_t I = 0; I < Run; ++I) D.push_back(static_cast<uint8_t>(R.Next()));
    } else {
      Run = std::min(Run, Text.size() - T);
      D.insert(D.end(), Text.begin() + static_cast<long>(T), Text.begin() + static_cast<long>(T + Run));
      T += Run;
    }
  }
  D.resize(Size);
  return D;
}

void WriteFile(const std::string& Path, const TBytes& D) {
  std::ofstream F(Path, std::ios::binary);
  F.write(reinterpret_cast<const char*>(D.data()), static_cast<std::streamsize>(D.size()));
  if (!F) throw std::runtime_error("cannot write " + Path);
}

TBytes ReadFile(const std::string& Path) {
  std::ifstream F(Path, std::ios::binary);
  if (!F) throw std::runtime_error("cannot read " + Path);
  return TBytes((std::istreambuf_iterator<char>(F)), std::istreambuf_iterator<char>());
}

// Counts what it is given and keeps nothing.
class TSinkStream : public TStream {
 public:
  int64_t Read(void*, int64_t) override { return 0; }
  int64_t Write(const void*, int64_t Count) override {
    FSize += Count;
    return Count;
  }
  int64_t Seek(int64_t, TSeekOrigin) override { return FSize; }
  int64_t FSize = 0;
};

int64_t DecodeOurs(const TBytes& Gz) {
  TSinkStream Sink;
  TwkGZipInflateStream Z(Sink);
  for (size_t P = 0; P < Gz.size(); P += InPiece)
    Z.Write(Gz.data() + P, static_cast<int64_t>(std::min<size_t>(InPiece, Gz.size() - P)));
  return Sink.FSize;
}

int64_t DecodeZlib(const TBytes& Gz, size_t Piece) {
  z_stream S{};
  if (inflateInit2(&S, 16 + MAX_WBITS) != Z_OK) throw std::runtime_error("inflateInit2");
  TSinkStream Sink;
  std::vector<uint8_t> Out(Piece);
  int Rc = Z_OK;
  for (size_t P = 0; P < Gz.size() && Rc != Z_STREAM_END; P += InPiece) {
    S.next_in = const_cast<uint8_t*>(Gz.data() + P);
    S.avail_in = static_cast<uInt>(std::min<size_t>(InPiece, Gz.size() - P));
    while (S.avail_in > 0 && Rc != Z_STREAM_END) {
      S.next_out = Out.data();
      S.avail_out = static_cast<uInt>(Out.size());
      Rc = inflate(&S, Z_NO_FLUSH);
      if (Rc != Z_OK && Rc != Z_STREAM_END) throw std::runtime_error("zlib inflate failed");
      Sink.Write(Out.data(), static_cast<int64_t>(Out.size() - S.avail_out));
    }
  }
  inflateEnd(&S);
  return Sink.FSize;
}

// CPU time of this thread: on a shared machine it varies far less than wall time.
double CpuSeconds() {
  timespec T{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &T);
  return static_cast<double>(T.tv_sec) + static_cast<double>(T.tv_nsec) * 1e-9;
}

double BestSeconds(int Runs, const std::function<int64_t()>& Run, int64_t Expected) {
  double Best = 1e9;
  for (int I = 0; I < Runs; ++I) {
    double Start = CpuSeconds();
    int64_t Size = Run();
    double S = CpuSeconds() - Start;
    if (Size != Expected) throw std::runtime_error("decoded size differs");
    Best = std::min(Best, S);
  }
  return Best;
}

}  // namespace

int main(int argc, char** argv) {
  size_t MiB = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 64;
  std::string Dir = argc > 2 ? argv[2] : "/tmp";
  int Runs = argc > 3 ? std::atoi(argv[3]) : 5;
  size_t Size = MiB << 20;
  struct TInput {
    const char* Name;
    TBytes Data;
  } Inputs[] = {{"text", TextLike(Size, 1)}, {"mixed", Mixed(Size, 2)}};

  std::printf("%-6s %5s %7s %7s %11s %11s %7s %13s %7s\n", "input", "level", "MiB", "gz MiB", "ours MiB/s",
              "zlib MiB/s", "ratio", "zlib 1M-out", "ratio");
  double WorstRatio = 1e9;
  for (const TInput& In : Inputs) {
    std::string Raw = Dir + "/bench_zlib_" + In.Name + ".bin";
    WriteFile(Raw, In.Data);
    for (int Level : {1, 6, 9}) {
      std::string Gz = Raw + "." + std::to_string(Level) + ".gz";
      std::string Cmd = "gzip -c -" + std::to_string(Level) + " '" + Raw + "' > '" + Gz + "'";
      if (std::system(Cmd.c_str()) != 0) throw std::runtime_error("gzip failed");
      TBytes Packed = ReadFile(Gz);
      std::remove(Gz.c_str());
      const auto Expected = static_cast<int64_t>(In.Data.size());
      // Alternate so that both see the same state of the machine.
      double Ours = 1e9, Zlib = 1e9, ZlibBig = 1e9;
      for (int I = 0; I < Runs; ++I) {
        Ours = std::min(Ours, BestSeconds(
                                  1, [&] { return DecodeOurs(Packed); }, Expected));
        Zlib = std::min(Zlib, BestSeconds(
                                  1, [&] { return DecodeZlib(Packed, OutPiece); }, Expected));
        ZlibBig = std::min(ZlibBig, BestSeconds(
                                        1, [&] { return DecodeZlib(Packed, 1 << 20); }, Expected));
      }
      double Ratio = Zlib / Ours;  // throughput ours / throughput zlib
      WorstRatio = std::min({WorstRatio, Ratio, ZlibBig / Ours});
      const double M = static_cast<double>(Size) / 1048576.0;
      std::printf("%-6s %5d %7.1f %7.1f %11.1f %11.1f %7.3f %13.1f %7.3f\n", In.Name, Level, M,
                  static_cast<double>(Packed.size()) / 1048576.0, M / Ours, M / Zlib, Ratio, M / ZlibBig,
                  ZlibBig / Ours);
      std::fflush(stdout);
    }
    std::remove(Raw.c_str());
  }
  std::printf("lowest ratio ours/zlib: %.3f\n", WorstRatio);
  return 0;
}
