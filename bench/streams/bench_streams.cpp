// Compares three ways of writing the ranges of a download into its local file:
// positioned writes (what the stream does), a view mapped per write (as a caller of
// the file-mapping stream would map them), and one mapping kept for the stream's life. Five threads
// write one range each in 64 KiB blocks under one lock, as the download workers do.
// Prints wall time, throughput and the growth of resident memory, and the ratios
// against positioned writes.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/wkStreams.h"

namespace {

constexpr int64_t kBlock = 64 * 1024;
constexpr int kThreads = 5;

long ResidentKiB() {
  std::ifstream In("/proc/self/statm");
  long Pages = 0, Resident = 0;
  In >> Pages >> Resident;
  return Resident * (sysconf(_SC_PAGESIZE) / 1024);
}

template <class WriteFn>
void RunRanges(int64_t Size, WriteFn Write) {
  std::mutex Lock;
  std::vector<std::thread> Workers;
  int64_t Part = Size / kThreads;
  for (int T = 0; T < kThreads; ++T)
    Workers.emplace_back([&, T] {
      std::vector<char> Block(kBlock, static_cast<char>('a' + T));
      int64_t Begin = T * Part, End = T == kThreads - 1 ? Size : Begin + Part;
      for (int64_t Pos = Begin; Pos < End; Pos += kBlock) {
        std::lock_guard<std::mutex> G(Lock);
        Write(Pos, Block.data(), std::min(kBlock, End - Pos));
      }
    });
  for (auto& W : Workers) W.join();
}

struct TResult {
  double Seconds;
  long RssGrowthKiB;
};

template <class Fn>
TResult Measure(Fn Body) {
  long Before = ResidentKiB();
  long Peak = Before;
  auto Start = std::chrono::steady_clock::now();
  Body(Peak);
  double S = std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count();
  Peak = std::max(Peak, ResidentKiB());
  return {S, Peak - Before};
}

}  // namespace

int main(int argc, char** argv) {
  int64_t MiB = argc > 1 ? std::atoll(argv[1]) : 256;
  std::string Dir = argc > 2 ? argv[2] : "/tmp";
  int64_t Size = MiB << 20;
  std::string Name = Dir + "/bench_streams.bin";
  const long Page = sysconf(_SC_PAGESIZE);

  TResult Pwrite = Measure([&](long& Peak) {
    TwkFileMappingStream S(Name, Size, fmCreate);
    RunRanges(Size, [&](int64_t Pos, const char* Data, int64_t N) {
      S.SetPosition(Pos);
      S.WriteBuffer(Data, N);
    });
    S.Flush();
    Peak = std::max(Peak, ResidentKiB());
  });

  TResult ViewPerWrite = Measure([&](long& Peak) {
    int Fd = open(Name.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    if (ftruncate(Fd, Size) != 0) std::abort();
    RunRanges(Size, [&](int64_t Pos, const char* Data, int64_t N) {
      int64_t Delta = Pos % Page;
      void* View =
          mmap(nullptr, static_cast<size_t>(N + Delta), PROT_READ | PROT_WRITE, MAP_SHARED, Fd, Pos - Delta);
      std::memcpy(static_cast<char*>(View) + Delta, Data, static_cast<size_t>(N));
      munmap(View, static_cast<size_t>(N + Delta));
    });
    fdatasync(Fd);
    Peak = std::max(Peak, ResidentKiB());
    close(Fd);
  });

  TResult OneMapping = Measure([&](long& Peak) {
    int Fd = open(Name.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    if (ftruncate(Fd, Size) != 0) std::abort();
    char* Map = static_cast<char*>(
        mmap(nullptr, static_cast<size_t>(Size), PROT_READ | PROT_WRITE, MAP_SHARED, Fd, 0));
    RunRanges(Size, [&](int64_t Pos, const char* Data, int64_t N) {
      std::memcpy(Map + Pos, Data, static_cast<size_t>(N));
    });
    msync(Map, static_cast<size_t>(Size), MS_SYNC);
    Peak = std::max(Peak, ResidentKiB());
    munmap(Map, static_cast<size_t>(Size));
    close(Fd);
  });
  unlink(Name.c_str());

  std::printf("%-28s %10s %10s %14s %10s\n", "strategy", "seconds", "MiB/s", "RSS growth MiB", "time ratio");
  auto Row = [&](const char* N, const TResult& R) {
    std::printf("%-28s %10.3f %10.1f %14.1f %10.2f\n", N, R.Seconds, static_cast<double>(MiB) / R.Seconds,
                static_cast<double>(R.RssGrowthKiB) / 1024.0, R.Seconds / Pwrite.Seconds);
  };
  Row("positioned writes (ours)", Pwrite);
  Row("view mapped per write", ViewPerWrite);
  Row("one mapping for life", OneMapping);
  return 0;
}
