// What the worker tests share: a worker run on the test thread (the synchronizer's
// base thread, so events arrive while WaitForEnd dispatches), with every event
// recorded, and small file helpers.
#pragma once
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "../common/wkTestPeers.h"
#include "engine/wkDC.h"
#include "engine/wkStreams.h"
#include "inet/wkWinInet.h"

namespace dctest {

using wk::test::Peers;

struct TReport {
  int64_t Pos;
  int32_t Size;
};

// A download worker whose time-outs and pauses can be watched: GetTimeOut is asked
// for every one of them just before it starts.
class TProbeWorker : public TwkDownLoadThreader {
 public:
  using TwkDownLoadThreader::TwkDownLoadThreader;
  int32_t GetTimeOut(int32_t Value) override {
    if (OnTimeOut) OnTimeOut(Value);
    return Value;
  }
  // Runs on the worker thread.
  std::function<void(int32_t Value)> OnTimeOut;
};

// One worker and what it reported. Events run on the thread that made the run.
class TWorkerRun {
 public:
  TWorkerRun(const std::string& Url, TStream* Stream, bool InfoOnly = false)
      : Worker(new TProbeWorker(Url, Stream, InfoOnly)) {
    Worker->SetReconnectAfter(50);
    Worker->SetTimeOut(10000);
    Worker->OnStatusChanged = [this](TObject*, TwkProcessStatus S) { Statuses.push_back(S); };
    Worker->OnError = [this](TObject*, const std::string& E, int32_t C) {
      Errors.push_back(E);
      Codes.push_back(C);
    };
    Worker->OnGetResourceInfo = [this](TObject*, TwkResourceInfo* Info) {
      ++InfoEvents;
      Info_.Assign(Info);
      RandomAccess = Info != nullptr && Info->GetAllowsRandomAccess();
      InfoBeforeData = InfoBeforeData || Reports.empty();
    };
    Worker->OnDataProceed = [this](TObject*, TwkResourceInfo*, int64_t Pos, char* Data, int32_t Size) {
      EXPECT_EQ(Data[Size], 0) << "the byte after a block is 0";
      {
        std::lock_guard<std::mutex> L(Lock);
        Reports.push_back({Pos, Size});
      }
      Changed.notify_all();
      if (OnBlock) OnBlock(Pos, Size);
    };
  }
  ~TWorkerRun() { delete Worker; }

  // Starts the worker and waits for its end, running its events meanwhile.
  TwkProcessStatus Run() {
    Start();
    return Wait();
  }
  void Start() {
    StartMs = wk::test::NowMs();
    Worker->Start();
  }
  TwkProcessStatus Wait() {
    Worker->WaitForEnd();
    ElapsedMs = wk::test::NowMs() - StartMs;
    return Worker->GetStatus();
  }
  // Waits (from another thread) until Count blocks have been reported.
  void WaitForReports(size_t Count) {
    std::unique_lock<std::mutex> L(Lock);
    Changed.wait(L, [&] { return Reports.size() >= Count; });
  }
  int64_t ReportedBytes() const {
    int64_t N = 0;
    for (const auto& R : Reports) N += R.Size;
    return N;
  }
  // The reports follow each other without a gap or overlap from First on.
  void ExpectContiguous(int64_t First) const {
    int64_t Pos = First;
    for (const auto& R : Reports) {
      EXPECT_EQ(R.Pos, Pos + R.Size);
      Pos = R.Pos;
    }
  }

  TProbeWorker* Worker;
  std::vector<TwkProcessStatus> Statuses;
  std::vector<std::string> Errors;
  std::vector<int32_t> Codes;
  std::vector<TReport> Reports;
  TwkResourceInfo Info_;
  bool RandomAccess = false;
  int InfoEvents = 0;
  bool InfoBeforeData = false;
  std::function<void(int64_t Pos, int32_t Size)> OnBlock;
  int64_t StartMs = 0, ElapsedMs = 0;
  std::mutex Lock;
  std::condition_variable Changed;
};

inline std::string ReadFile(const std::string& Name) {
  std::ifstream F(Name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(F), std::istreambuf_iterator<char>());
}

// Offset of the first byte of Data[From, To) that is not the pattern at its offset,
// -1 when all are.
inline int64_t FirstPatternMismatch(const std::string& Data, int64_t From, int64_t To) {
  for (int64_t I = From; I < To; ++I)
    if (static_cast<uint8_t>(Data[static_cast<size_t>(I)]) != wk::test::PatternByte(static_cast<uint64_t>(I)))
      return I;
  return -1;
}

inline bool AllZero(const std::string& Data) { return Data.find_first_not_of('\0') == std::string::npos; }

// AllZero of Data.substr(From, Count) for file offsets (Count -1: to the end).
inline bool AllZero(const std::string& Data, int64_t From, int64_t Count = -1) {
  if (From < 0) return false;  // no byte of the file lies before it
  return AllZero(
      Data.substr(static_cast<size_t>(From), Count < 0 ? std::string::npos : static_cast<size_t>(Count)));
}

// A fresh file name in the peers' scratch folder.
inline std::string ScratchFile(const std::string& Name) { return Peers().ScratchDir() + "/" + Name; }

// The test CA is trusted by every root handle opened from now on.
inline void TrustTestCa() {
  static const bool Done = [] {
    std::string Ca = Peers().Certs().CaFile;
    InternetSetOptionA(nullptr, INTERNET_OPTION_WK_TRUSTED_CA_FILE, Ca.data(), static_cast<DWORD>(Ca.size()));
    return true;
  }();
  (void)Done;
}

}  // namespace dctest
