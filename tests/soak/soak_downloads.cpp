// Soak run of the downloader: many downloads at once through the fault server,
// which answers a share of all requests with a fault (resets, stalls, orderly
// closes, 503s, dropped keep-alive connections, wrong or ignored ranges). Some
// downloads are stopped on the way, their state stored in a state file, and
// resumed by a new downloader that loads it; a few can never succeed; a few take
// their name from a hostile Content-Disposition.
//
// Checked: every download that succeeds holds exactly the served bytes; every one
// that does not carries an error text a person can read; nothing outside the target
// folder changes (a sibling folder is compared before and after, the files it holds
// named as the hostile names aim at); the target folder holds only what the
// downloads made; resident memory and open descriptors do not grow from round to
// round once warmed up (every round's downloaders are gone when it is measured).
// A summary gives downloads, faults injected, retries, bytes, peak memory and peak
// descriptors.
//
//   soak_downloads [--downloads N] [--concurrent N] [--seed S] [--chaos PERCENT]
//                  [--max-size BYTES] [--warm-up ROUNDS] [--keep]
//
// Exit status 0 when every check holds; the summary goes to stdout either way.
#include <dirent.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "../common/wkTestPeers.h"
#include "components/wkDownLoader.h"
#include "framework/wkDialogs.h"
#include "platform/wkThreadsQueue.h"
#include "state/wkStateFile.h"
#include "text/wkPercentEncoder.h"

namespace {

using wk::test::Peers;

constexpr int64_t kMiB = int64_t(1) << 20;

// A sanitizer's allocator holds freed memory back (ASan's quarantine alone takes
// hundreds of MiB): there the heap is measured and shown, but not judged.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

struct TOptions {
  int Downloads = 200;
  int Concurrent = 8;
  int WarmUp = 3;
  uint64_t Seed = 0;
  double Chaos = 8;
  int64_t MaxSize = 64 * kMiB;
  bool Keep = false;
};

enum class TKind { Ranged, Whole, NoLength, Gzip, Named, Broken };

const char* KindName(TKind K) {
  switch (K) {
    case TKind::Ranged:
      return "ranged";
    case TKind::Whole:
      return "whole";
    case TKind::NoLength:
      return "no-length";
    case TKind::Gzip:
      return "gzip";
    case TKind::Named:
      return "named";
    case TKind::Broken:
      return "broken";
  }
  return "?";
}

const char* StatusName(TwkProcessStatus S) {
  static const char* const Names[] = {"unknown", "success", "failed", "errors", "process", "terminated"};
  return S <= psTerminated ? Names[S] : "?";
}

struct TJob {
  int Id = 0;
  TKind Kind = TKind::Ranged;
  int64_t Size = 0;
  int Threads = 5;
  int Batch = 8192;
  std::vector<int64_t> StopAt;  // per run that is stopped: bytes of that run, -1 in the information phase
  std::string Url;
  std::string LocalFile;  // where the file must end up
  std::string StatePath;
  // What happened.
  int Runs = 0;
  int Stops = 0;
  int64_t Bytes = 0;
  int64_t MinimalRequests = 0;  // one per run and one per range that had to be fetched
  TwkProcessStatus Final = psUnknown;
  std::string ErrorText;
  std::vector<std::string> Problems;
};

// The state file's view of a downloader.
class TStateHost : public TwkDownloadStateHost {
 public:
  explicit TStateHost(TwkDownLoader& D) : FD(D) {}
  std::string GetURL() const override { return FD.GetURL(); }
  void SetURL(const std::string& V) override { FD.SetURL(V); }
  std::string GetLocalFile() const override { return FD.GetLocalFile(); }
  void SetLocalFile(const std::string& V) override { FD.SetLocalFile(V); }
  TwkResourceStateList& GetResourceState() override { return FD.GetResourceState(); }

 private:
  TwkDownLoader& FD;
};

std::string UrlEscape(const std::string& S) { return TwkFormFieldEncoder::Encode(S, "utf-8"); }

// ---- The files around the target folder ------------------------------------------

struct TFileMark {
  int64_t Size = 0;
  int64_t MTimeNs = 0;
  uint64_t Hash = 0;
  bool operator==(const TFileMark&) const = default;
};

uint64_t HashFile(const std::string& Path) {
  std::ifstream In(Path, std::ios::binary);
  uint64_t H = 1469598103934665603ull;
  char Buffer[65536];
  while (In) {
    In.read(Buffer, sizeof(Buffer));
    for (std::streamsize I = 0; I < In.gcount(); ++I)
      H = (H ^ static_cast<uint8_t>(Buffer[I])) * 1099511628211ull;
  }
  return H;
}

// Every entry under Dir (folders as well) with its size, time and content.
std::map<std::string, TFileMark> Snapshot(const std::string& Dir) {
  std::map<std::string, TFileMark> Marks;
  for (auto& E : std::filesystem::recursive_directory_iterator(Dir)) {
    struct stat St {};
    if (lstat(E.path().c_str(), &St) != 0) continue;
    TFileMark M;
    M.Size = S_ISREG(St.st_mode) ? St.st_size : -1;
    M.MTimeNs = static_cast<int64_t>(St.st_mtim.tv_sec) * 1000000000 + St.st_mtim.tv_nsec;
    if (S_ISREG(St.st_mode)) M.Hash = HashFile(E.path());
    Marks[std::filesystem::relative(E.path(), Dir).string()] = M;
  }
  return Marks;
}

std::vector<std::string> NamesIn(const std::string& Dir) {
  std::vector<std::string> Names;
  for (auto& E : std::filesystem::directory_iterator(Dir)) Names.push_back(E.path().filename().string());
  std::sort(Names.begin(), Names.end());
  return Names;
}

// Whether File holds exactly Size bytes of the test pattern: its checksum against
// the pattern's, and the first differing byte.
std::string CheckContent(const std::string& File, int64_t Size) {
  std::ifstream In(File, std::ios::binary);
  if (!In) return "cannot be opened";
  wk::test::TContentChecker Got, Want;
  std::vector<char> Buffer(4 * kMiB), Pattern(4 * kMiB);
  int64_t Total = 0;
  while (In) {
    In.read(Buffer.data(), static_cast<std::streamsize>(Buffer.size()));
    const std::streamsize N = In.gcount();
    if (N <= 0) break;
    Got.Feed(Buffer.data(), static_cast<size_t>(N));
    Total += N;
  }
  for (int64_t At = 0; At < Size;) {
    const size_t N = static_cast<size_t>(std::min<int64_t>(Size - At, static_cast<int64_t>(Pattern.size())));
    wk::test::FillPattern(static_cast<uint64_t>(At), Pattern.data(), N);
    Want.Feed(Pattern.data(), N);
    At += static_cast<int64_t>(N);
  }
  if (Total != Size) return std::to_string(Total) + " bytes instead of " + std::to_string(Size);
  if (Got.Checksum() != Want.Checksum() || Got.FirstMismatch() >= 0)
    return "checksum differs (first wrong byte " + std::to_string(Got.FirstMismatch()) + ")";
  return "";
}

// An error text a person can read: not empty, printable, of sensible length.
std::string JudgeErrorText(const TwkErrorList& Errors) {
  if (Errors.Count() == 0) return "failed without an error";
  for (int I = 0; I < Errors.Count(); ++I) {
    const std::string& M = Errors.GetItem(I).Message;
    if (M.empty()) return "an empty error message";
    if (M.size() > 1000) return "an error message of " + std::to_string(M.size()) + " characters";
    for (const char Ch : M) {
      const auto C = static_cast<unsigned char>(Ch);
      if (C < 32 && C != '\t') return "a control character in the error \"" + M + "\"";
    }
  }
  return "";
}

// ---- The process's own figures ------------------------------------------------------

struct TSample {
  int64_t RssKiB = 0, AnonKiB = 0, HwmKiB = 0;
  int Fds = 0, Threads = 0;
};

TSample Sample() {
  TSample S;
  std::ifstream In("/proc/self/status");
  std::string Line;
  while (std::getline(In, Line)) {
    long long V = 0;
    if (sscanf(Line.c_str(), "VmRSS: %lld", &V) == 1) S.RssKiB = V;
    if (sscanf(Line.c_str(), "RssAnon: %lld", &V) == 1) S.AnonKiB = V;
    if (sscanf(Line.c_str(), "VmHWM: %lld", &V) == 1) S.HwmKiB = V;
    if (sscanf(Line.c_str(), "Threads: %lld", &V) == 1) S.Threads = static_cast<int>(V);
  }
  if (DIR* D = opendir("/proc/self/fd")) {
    while (dirent* E = readdir(D))
      if (E->d_name[0] != '.') ++S.Fds;
    closedir(D);
    --S.Fds;  // the one opendir holds
  }
  return S;
}

// The names of the process's threads and the targets of its descriptors, for a
// sample that shows more than the baseline.
std::string Inventory() {
  std::string Text;
  for (auto& E : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream In(E.path() / "comm");
    std::string Name;
    std::getline(In, Name);
    Text += " thread:" + Name;
  }
  for (auto& E : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code Ec;
    Text += " fd:" + std::filesystem::read_symlink(E.path(), Ec).string();
  }
  return Text;
}

// The fault server's counters: "fault KIND N", "requests N", "sent KEY BYTES".
struct TServerStats {
  std::map<std::string, int64_t> Faults;
  int64_t Requests = 0;
  int64_t BytesSent = 0;
};

TServerStats ServerStats() {
  TServerStats St;
  std::string Answer = Peers().Fault().Get("/_stats");
  const size_t Body = Answer.find("\r\n\r\n");
  std::istringstream In(Body == std::string::npos ? "" : Answer.substr(Body + 4));
  std::string Kind, Key;
  while (In >> Kind) {
    if (Kind == "connections" || Kind == "requests") {
      int64_t N = 0;
      In >> N;
      if (Kind == "requests") St.Requests = N;
      continue;
    }
    int64_t N = 0;
    In >> Key >> N;
    if (Kind == "fault") St.Faults[Key] = N;
    if (Kind == "sent") St.BytesSent += N;
  }
  return St;
}

// ---- One download on its way ---------------------------------------------------------

class TActive {
 public:
  TActive(TJob& J, const std::string& Target) : Job(J), FTarget(Target) {}

  void Begin() {
    D = std::make_unique<TwkDownLoader>(nullptr);
    Host = std::make_unique<TStateHost>(*D);
    D->SetThreadCount(Job.Threads);
    D->SetBatchSize(Job.Batch);
    D->SetTimeOut(2000);
    D->SetReconnectAfter(100);
    D->SetTryCount(6);
    D->OnDataItemProceed = [this](TObject*, TwkResourceInfo*, TwkResourceStateItem*, const char*, int Size) {
      RunBytes += Size;
      Job.Bytes += Size;
      if (StopAt >= 0 && !Stopped && RunBytes >= StopAt) StopNow();
    };
    D->OnProcessCompleted = [this](TObject*) { Done = true; };
    if (Job.Kind == TKind::Named) D->SetLocalFolder(FTarget);
    TwkDownloadStateFile State(Job.StatePath);
    if (Job.Runs == 0) {
      D->SetURL(Job.Url);
      if (Job.Kind != TKind::Named) D->SetLocalFile(Job.LocalFile);
    } else {
      State.Load(*Host);
    }
    // What this run must fetch at least: the ranges the loaded plan has not got.
    Loaded.clear();
    for (int I = 0; I < D->GetResourceState().Count(); ++I) {
      TwkResourceStateItem* R = D->GetResourceState().GetItem(I);
      if (R->GetBytesToProceed() > 0 && R->GetBytesProceed() >= R->GetBytesToProceed())
        Loaded.push_back(R->GetResourcePos());
    }
    const size_t Run = static_cast<size_t>(Job.Runs);
    StopAt = Run < Job.StopAt.size() ? Job.StopAt[Run] : -2;
    Stopped = false;
    Done = false;
    RunBytes = 0;
    ++Job.Runs;
    D->Start(true);
    if (StopAt == -1) StopNow();
  }

  // After OnProcessCompleted: stores and resumes a stopped download; true when the
  // download has come to its end.
  bool Settle() {
    TwkResourceStateList& Plan = D->GetResourceState();
    int64_t Fetched = 1;
    for (int I = 0; I < Plan.Count(); ++I)
      if (std::find(Loaded.begin(), Loaded.end(), Plan.GetItem(I)->GetResourcePos()) == Loaded.end())
        ++Fetched;
    if (StopAt == -1) Fetched = 0;  // perhaps stopped before a request went out
    Job.MinimalRequests += Fetched;
    const TwkProcessStatus Status = Plan.LastStatus();
    TwkDownloadStateFile State(Job.StatePath);
    if (Status == psTerminated && Stopped) {
      ++Job.Stops;
      State.Store(*Host);
      Host.reset();
      D.reset();
      Begin();
      return false;
    }
    Job.Final = Status;
    Job.ErrorText = D->GetErrors().GetText();
    if (Status == psTerminated) Job.Problems.push_back("ended as stopped without a stop");
    if (Status == psSuccess) {
      if (Job.Kind == TKind::Broken)
        Job.Problems.push_back("succeeded against a server that cannot serve it");
      if (D->GetLocalFile() != Job.LocalFile)
        Job.Problems.push_back("wrote to \"" + D->GetLocalFile() + "\" instead of \"" + Job.LocalFile + "\"");
      const std::string Content = CheckContent(Job.LocalFile, Job.Size);
      if (!Content.empty()) Job.Problems.push_back(Job.LocalFile + ": " + Content);
      State.Delete(*Host);
    } else {
      const std::string Judged = JudgeErrorText(D->GetErrors());
      if (!Judged.empty())
        Job.Problems.push_back(std::string("ended ") + StatusName(Status) + " with " + Judged);
    }
    Host.reset();
    D.reset();
    return true;
  }

  TJob& Job;
  std::unique_ptr<TwkDownLoader> D;
  std::unique_ptr<TStateHost> Host;
  bool Done = false;

 private:
  void StopNow() {
    Stopped = true;
    D->Stop();
  }

  std::string FTarget;
  std::vector<int64_t> Loaded;
  int64_t StopAt = -2;
  int64_t RunBytes = 0;
  bool Stopped = false;
};

// ---- The plan of the run ---------------------------------------------------------------

std::vector<TJob> MakeJobs(const TOptions& O, const std::string& Target, const std::string& Sibling,
                           std::mt19937_64& Rng) {
  auto Chance = [&Rng](double P) { return std::uniform_real_distribution<double>(0, 1)(Rng) < P; };
  auto Between = [&Rng](int64_t Lo, int64_t Hi) {
    return std::uniform_int_distribution<int64_t>(Lo, Hi)(Rng);
  };
  const std::vector<int64_t> Edges = {0, 1, 8191, 8192, 8193, O.MaxSize - 1, O.MaxSize};
  const std::vector<int> Batches = {8192, 16384, 65536, 262144};
  std::vector<TJob> Jobs;
  for (int I = 0; I < O.Downloads; ++I) {
    TJob J;
    J.Id = I;
    if (static_cast<size_t>(I) < Edges.size()) {
      J.Size = Edges[static_cast<size_t>(I)];
    } else if (Chance(0.2)) {
      J.Size = Between(O.MaxSize / 4, O.MaxSize);
    } else {
      // Log-uniform from 1 byte to a quarter of the largest size.
      const double Top = std::log(static_cast<double>(O.MaxSize / 4));
      J.Size = static_cast<int64_t>(std::exp(std::uniform_real_distribution<double>(0, Top)(Rng)));
    }
    const double K = std::uniform_real_distribution<double>(0, 1)(Rng);
    if (static_cast<size_t>(I) < Edges.size())
      J.Kind = TKind::Ranged;
    else if (K < 0.04)
      J.Kind = TKind::Broken;
    else if (K < 0.12)
      J.Kind = TKind::Gzip;
    else if (K < 0.18)
      J.Kind = TKind::Whole;
    else if (K < 0.22)
      J.Kind = TKind::NoLength;
    else if (K < 0.30)
      J.Kind = TKind::Named;
    else
      J.Kind = TKind::Ranged;
    // Compressed and length-less bodies are built whole by the server: kept small.
    if (J.Kind == TKind::Gzip || J.Kind == TKind::NoLength) J.Size = std::min<int64_t>(J.Size, 4 * kMiB);
    J.Threads = static_cast<int>(Between(5, 10));
    J.Batch = Batches[static_cast<size_t>(Between(0, static_cast<int64_t>(Batches.size()) - 1))];
    if (Chance(0.35)) {
      const int Count = Chance(0.3) ? 2 : 1;
      for (int S = 0; S < Count; ++S)
        J.StopAt.push_back(J.Size == 0 || Chance(0.15) ? -1 : Between(0, J.Size - 1));
    }
    // Every way of breaking a download needs data to break.
    if (J.Kind == TKind::Broken) J.Size = std::max<int64_t>(J.Size, 20000);
    const std::string Key = "soak-" + std::to_string(O.Seed) + "-" + std::to_string(I);
    std::string Query = "size=" + std::to_string(J.Size) + "&key=" + Key + "&seed=" + std::to_string(O.Seed);
    char Chaos[32];
    snprintf(Chaos, sizeof(Chaos), "%g", O.Chaos);
    Query += std::string("&chaos=") + Chaos;
    const std::string Name = "file-" + std::to_string(I) + ".bin";
    J.LocalFile = Target + "/" + Name;
    switch (J.Kind) {
      case TKind::Ranged:
        Query += "&ranges=1";
        break;
      case TKind::Whole:
        break;
      case TKind::NoLength:
        Query += "&nolength=1";
        break;
      case TKind::Gzip:
        Query += "&gzip=1";
        break;
      case TKind::Named: {
        // Names that aim at the sibling folder in every way a server might try.
        const std::string Evil = "evil-" + std::to_string(I) + ".bin";
        const std::vector<std::string> Names = {"../sibling/" + Evil, "..\\sibling\\" + Evil,
                                                Sibling + "/" + Evil, "sub/../../sibling/" + Evil,
                                                "C:..\\..\\sibling\\" + Evil};
        Query += "&ranges=1&disposition=" + UrlEscape(Names[static_cast<size_t>(I) % Names.size()]);
        J.LocalFile = Target + "/" + Evil;
        break;
      }
      case TKind::Broken: {
        const int Way = I % 3;
        if (Way == 0) Query += "&ranges=1&badrange=1";  // every range answered with the wrong bytes
        if (Way == 1) Query += "&status=404";
        if (Way == 2) Query += "&ranges=1&cut=0";  // every answer ends before its body
        break;
      }
    }
    J.Url = Peers().Fault().Url("/body?" + Query);
    J.StatePath = Target + "/state-" + std::to_string(I) + ".ini";
    Jobs.push_back(J);
  }
  return Jobs;
}

std::string Figure(int64_t Bytes) {
  char Text[64];
  if (Bytes >= kMiB)
    snprintf(Text, sizeof(Text), "%.1f MiB", static_cast<double>(Bytes) / kMiB);
  else
    snprintf(Text, sizeof(Text), "%" PRId64 " bytes", Bytes);
  return Text;
}

bool ParseOptions(int argc, char** argv, TOptions& O) {
  O.Seed = static_cast<uint64_t>(wk::test::NowMs());
  for (int I = 1; I < argc; ++I) {
    const std::string A = argv[I];
    auto Next = [&]() -> std::string { return I + 1 < argc ? argv[++I] : ""; };
    if (A == "--downloads")
      O.Downloads = std::max(1, atoi(Next().c_str()));
    else if (A == "--concurrent")
      O.Concurrent = std::max(1, atoi(Next().c_str()));
    else if (A == "--seed")
      O.Seed = strtoull(Next().c_str(), nullptr, 10);
    else if (A == "--chaos")
      O.Chaos = atof(Next().c_str());
    else if (A == "--max-size")
      O.MaxSize = std::max<int64_t>(16384, strtoll(Next().c_str(), nullptr, 10));
    else if (A == "--warm-up")
      O.WarmUp = std::max(0, atoi(Next().c_str()));
    else if (A == "--keep")
      O.Keep = true;
    else {
      fprintf(stderr, "soak_downloads: unknown option %s\n", A.c_str());
      return false;
    }
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  // glibc gives threads arenas of their own, up to eight per core, and each keeps
  // what was freed in it: with dozens of short-lived workers the heap then grows
  // for many rounds without any leak. Two arenas let it settle within the warm-up,
  // so that growth after it means memory that is kept.
  mallopt(M_ARENA_MAX, 2);
  TOptions O;
  if (!ParseOptions(argc, argv, O)) return 2;
  std::mt19937_64 Rng(O.Seed);
  // The state file's messages go nowhere.
  SetMessageHook([](const std::string&, const std::string&, TMsgDlgType) { return 1; });

  char Templ[] = "/tmp/wk-soak-XXXXXX";
  if (mkdtemp(Templ) == nullptr) return 2;
  const std::string Root = Templ, Target = Root + "/target", Sibling = Root + "/sibling";
  std::filesystem::create_directories(Target);
  std::filesystem::create_directories(Sibling + "/deeper");
  Peers().Fault();
  Peers().Fault().ClearCounters();
  std::vector<TJob> Jobs = MakeJobs(O, Target, Sibling, Rng);
  // The sibling holds, among others, the files the hostile names aim at.
  for (const TJob& J : Jobs)
    if (J.Kind == TKind::Named && J.Id % 2 == 0)
      std::ofstream(Sibling + "/evil-" + std::to_string(J.Id) + ".bin") << "must stay " << J.Id << "\n";
  std::ofstream(Sibling + "/deeper/notes.txt") << "untouched\n";
  std::ofstream(Sibling + "/file-0.bin") << "a file of the same name as a download\n";
  const auto SiblingBefore = Snapshot(Sibling);
  const auto RootBefore = NamesIn(Root);

  printf("soak: seed %" PRIu64 ", %d downloads, %d at once, chaos %g%%, folder %s\n", O.Seed, O.Downloads,
         O.Concurrent, O.Chaos, Root.c_str());
  fflush(stdout);
  std::vector<TSample> Samples;
  TSample Peak;
  const int64_t Started = wk::test::NowMs();
  bool Hung = false;
  for (size_t First = 0; First < Jobs.size() && !Hung; First += static_cast<size_t>(O.Concurrent)) {
    std::vector<std::unique_ptr<TActive>> Active;
    for (size_t I = First; I < std::min(Jobs.size(), First + static_cast<size_t>(O.Concurrent)); ++I) {
      Active.push_back(std::make_unique<TActive>(Jobs[I], Target));
      Active.back()->Begin();
    }
    const int64_t Deadline = wk::test::NowMs() + 900000;
    size_t Left = Active.size();
    while (Left > 0) {
      const int64_t Now = wk::test::NowMs();
      if (Now > Deadline) {
        for (auto& A : Active)
          if (A->D)
            printf("soak: download %d (%s, %" PRId64 " bytes) still busy\n", A->Job.Id, KindName(A->Job.Kind),
                   A->Job.Size);
        Hung = true;
        break;
      }
      MsgWaitForMultipleObjects(0, nullptr, FALSE, 200, QS_ALLINPUT);
      ProcessMessages();
      for (auto& A : Active)
        if (A->D && A->Done && A->Settle()) --Left;
      const TSample S = Sample();
      Peak.Fds = std::max(Peak.Fds, S.Fds);
      Peak.Threads = std::max(Peak.Threads, S.Threads);
      Peak.AnonKiB = std::max(Peak.AnonKiB, S.AnonKiB);
    }
    if (Hung) break;
    Active.clear();
    Samples.push_back(Sample());
    const TSample& S = Samples.back();
    printf("soak: round %zu done after %.1f s: rss %" PRId64 " KiB (anon %" PRId64
           " KiB), %d descriptors, %d threads\n",
           Samples.size(), static_cast<double>(wk::test::NowMs() - Started) / 1000.0, S.RssKiB, S.AnonKiB,
           S.Fds, S.Threads);
    fflush(stdout);
  }

  // ---- Judgement ----
  std::vector<std::string> Failures;
  int Succeeded = 0, FailedAsExpected = 0, FailedOther = 0, Stops = 0, Resumed = 0;
  int64_t Bytes = 0, Minimal = 0;
  std::map<std::string, int> FailureTexts;
  for (const TJob& J : Jobs) {
    Stops += J.Stops;
    Resumed += J.Runs > 1 ? 1 : 0;
    Bytes += J.Bytes;
    Minimal += J.MinimalRequests;
    if (J.Final == psSuccess)
      ++Succeeded;
    else if (J.Kind == TKind::Broken)
      ++FailedAsExpected;
    else
      ++FailedOther;
    if (J.Final != psSuccess && !J.ErrorText.empty()) {
      std::string First = J.ErrorText.substr(0, J.ErrorText.find('\n'));
      ++FailureTexts[std::string(KindName(J.Kind)) + ": " + First];
    }
    for (const std::string& P : J.Problems)
      Failures.push_back("download " + std::to_string(J.Id) + " (" + KindName(J.Kind) + ", " +
                         std::to_string(J.Size) + " bytes, " + std::to_string(J.Stops) + " stops): " + P);
  }
  if (Hung) Failures.push_back("a round did not end within 15 minutes");
  // A download of the plan that does not succeed must be rare: the faults are
  // spread thinly enough for its retries to get through.
  const int Plain = static_cast<int>(Jobs.size()) - FailedAsExpected -
                    static_cast<int>(std::count_if(Jobs.begin(), Jobs.end(), [](const TJob& J) {
                      return J.Kind == TKind::Broken && J.Final == psSuccess;
                    }));
  if (FailedOther * 20 > Plain)
    Failures.push_back(std::to_string(FailedOther) + " of " + std::to_string(Plain) +
                       " downloads that could succeed failed");

  if (SiblingBefore != Snapshot(Sibling)) Failures.push_back("the sibling folder changed");
  if (RootBefore != NamesIn(Root)) Failures.push_back("the folder around the target folder changed");
  // The target holds the downloads' files, and for each that failed its state or
  // temporary files only.
  std::vector<std::string> Allowed;
  for (const TJob& J : Jobs) {
    const std::string Name = std::filesystem::path(J.LocalFile).filename().string();
    Allowed.push_back(Name);
    if (J.Final != psSuccess) {
      Allowed.push_back(Name + "~");
      Allowed.push_back(std::filesystem::path(J.StatePath).filename().string());
    }
  }
  for (const std::string& Name : NamesIn(Target))
    if (std::find(Allowed.begin(), Allowed.end(), Name) == Allowed.end())
      Failures.push_back("the target folder holds \"" + Name + "\", which no download should have made");

  // Memory and descriptors: the first measured round after the warm-up against the
  // last rounds. A worker frees itself after its last report, so its thread (and
  // its message queue's descriptor) may still be ending when a round is measured:
  // the least of the last three rounds is taken, since what stays shows in each.
  const size_t W = std::min(Samples.size() - (Samples.empty() ? 0 : 1), static_cast<size_t>(O.WarmUp));
  TSample Last;
  if (!Samples.empty()) {
    const TSample& A = Samples[W];
    Last = Samples.back();
    for (size_t I = Samples.size() - std::min<size_t>(3, Samples.size() - W); I < Samples.size(); ++I) {
      Last.Fds = std::min(Last.Fds, Samples[I].Fds);
      Last.Threads = std::min(Last.Threads, Samples[I].Threads);
      Last.AnonKiB = std::min(Last.AnonKiB, Samples[I].AnonKiB);
      Last.RssKiB = std::min(Last.RssKiB, Samples[I].RssKiB);
    }
    if (Last.Fds > A.Fds || Last.Threads > A.Threads)
      Failures.push_back("descriptors or threads grew from " + std::to_string(A.Fds) + " / " +
                         std::to_string(A.Threads) + " to " + std::to_string(Last.Fds) + " / " +
                         std::to_string(Last.Threads) + ":" + Inventory());
    // With two allocator arenas the heap settles within the warm-up; a leak of a
    // block buffer per range or of a plan per download shows well above this.
    const int64_t SlackKiB = 8 * 1024;
    if (!kSanitized && Last.AnonKiB - A.AnonKiB > SlackKiB)
      Failures.push_back("anonymous memory grew from " + std::to_string(A.AnonKiB) + " KiB to " +
                         std::to_string(Last.AnonKiB) + " KiB");
  }

  const TServerStats St = ServerStats();
  int64_t Faults = 0;
  std::string FaultList;
  for (const auto& [Kind, N] : St.Faults) {
    Faults += N;
    FaultList += (FaultList.empty() ? "" : ", ") + Kind + " " + std::to_string(N);
  }
  const TSample End = Sample();
  printf("\nsoak summary (seed %" PRIu64 ", %.1f s)\n", O.Seed,
         static_cast<double>(wk::test::NowMs() - Started) / 1000.0);
  printf(
      "  downloads:        %zu (%d succeeded, %d failed as planned, %d failed otherwise); %d stops, %d "
      "resumed\n",
      Jobs.size(), Succeeded, FailedAsExpected, FailedOther, Stops, Resumed);
  printf("  faults injected:  %" PRId64 " (%s)\n", Faults, FaultList.c_str());
  printf("  requests:         %" PRId64 "; retries (beyond one per run and range): %" PRId64 "\n",
         St.Requests, std::max<int64_t>(0, St.Requests - Minimal));
  printf("  bytes:            %s received by the downloads, %s sent by the server\n", Figure(Bytes).c_str(),
         Figure(St.BytesSent).c_str());
  printf("  peak memory:      %s resident (VmHWM, mapped file pages included), %s anonymous\n",
         Figure(End.HwmKiB * 1024).c_str(), Figure(Peak.AnonKiB * 1024).c_str());
  printf("  peak descriptors: %d (threads %d)\n", Peak.Fds, Peak.Threads);
  if (kSanitized) printf("  (a sanitizer build: memory growth is shown, not judged)\n");
  if (!Samples.empty())
    printf("  round %zu / last rounds: rss %" PRId64 " / %" PRId64 " KiB, anonymous %" PRId64 " / %" PRId64
           " KiB, descriptors %d / %d, threads %d / %d\n",
           W + 1, Samples[W].RssKiB, Last.RssKiB, Samples[W].AnonKiB, Last.AnonKiB, Samples[W].Fds, Last.Fds,
           Samples[W].Threads, Last.Threads);
  for (const auto& [Text, N] : FailureTexts) printf("  failure %dx: %s\n", N, Text.c_str());
  for (const std::string& F : Failures) printf("  FAULT: %s\n", F.c_str());
  printf("soak: %s\n", Failures.empty() ? "PASSED" : "FAILED");
  Peers().StopAll();
  if (!O.Keep) std::filesystem::remove_all(Root);
  return Failures.empty() ? 0 : 1;
}
