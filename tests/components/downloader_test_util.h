// What the downloader tests share: a downloader on the test thread (the main thread
// of its workers) with every event recorded in order, a message pump, scratch
// folders and file checks.
#pragma once
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "../common/wkTestPeers.h"
#include "components/wkDownLoader.h"
#include "platform/wkThreadsQueue.h"

namespace dltest {

using wk::test::Peers;

// Runs the calls sent to this thread until Done() or the limit; false on the limit.
inline bool PumpUntil(const std::function<bool()>& Done, int TimeoutMs = 180000) {
  const int64_t Deadline = wk::test::NowMs() + TimeoutMs;
  while (!Done()) {
    const int64_t Left = Deadline - wk::test::NowMs();
    if (Left <= 0) return false;
    MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(Left), QS_ALLINPUT);
    ProcessMessages();
  }
  return true;
}

// A scratch folder removed at the end of the test.
class TScratch {
 public:
  TScratch() {
    char Templ[] = "/tmp/wk-dl-XXXXXX";
    if (mkdtemp(Templ) == nullptr) throw std::runtime_error("mkdtemp");
    Dir = Templ;
  }
  ~TScratch() { std::filesystem::remove_all(Dir); }
  std::string Path(const std::string& Name) const { return Dir + "/" + Name; }
  std::vector<std::string> Files() const {
    std::vector<std::string> Names;
    for (auto& E : std::filesystem::recursive_directory_iterator(Dir))
      Names.push_back(std::filesystem::relative(E.path(), Dir).string());
    std::sort(Names.begin(), Names.end());
    return Names;
  }
  std::string Dir;
};

inline std::string ReadAll(const std::string& File) {
  std::ifstream In(File, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>());
}

// Whether File holds exactly Size bytes of the test pattern; the first wrong byte
// otherwise.
inline ::testing::AssertionResult HoldsPattern(const std::string& File, int64_t Size,
                                               wk::test::TFileFill Fill = wk::test::TFileFill::Pattern) {
  std::ifstream In(File, std::ios::binary);
  if (!In) return ::testing::AssertionFailure() << File << " cannot be opened";
  wk::test::TContentChecker Checker(Fill);
  std::vector<char> Buffer(1 << 20);
  int64_t Total = 0;
  while (In) {
    In.read(Buffer.data(), static_cast<std::streamsize>(Buffer.size()));
    const std::streamsize N = In.gcount();
    if (N <= 0) break;
    Checker.Feed(Buffer.data(), static_cast<size_t>(N));
    Total += N;
  }
  if (Checker.FirstMismatch() >= 0)
    return ::testing::AssertionFailure() << File << " differs from byte " << Checker.FirstMismatch();
  if (Total != Size)
    return ::testing::AssertionFailure() << File << " has " << Total << " bytes, not " << Size;
  return ::testing::AssertionSuccess();
}

inline const char* StatusName(TwkProcessStatus S) {
  static const char* const Names[] = {"unknown", "success", "failed", "errors", "process", "terminated"};
  return S <= psTerminated ? Names[S] : "?";
}

// A downloader with every event recorded: "busy", "idle", "status:<name>", "url",
// "info", "error", "data" (consecutive data events are recorded once), "text",
// "completed", "changed".
class TRecorder {
 public:
  explicit TRecorder(TwkDownLoader& D) : Downloader(D) {
    D.SetReconnectAfter(50);
    D.SetTimeOut(20000);
    D.OnIsBusyChanged = [this](TObject* S) {
      EXPECT_EQ(S, &Downloader);
      Log(Downloader.IsBusy() ? "busy" : "idle");
    };
    D.OnStatusChanged = [this](TObject*, TwkProcessStatus S) {
      Statuses.push_back(S);
      Log(std::string("status:") + StatusName(S));
    };
    D.OnUrlParsing = [this](TObject*, TwkUrlParser*) { Log("url"); };
    D.OnGetResourceInfo = [this](TObject*, TwkResourceInfo* Info) {
      Log("info");
      if (Info != nullptr) {
        InfoSize = Info->GetSize();
        InfoRandomAccess = Info->GetAllowsRandomAccess();
      }
    };
    D.OnError = [this](TObject*, const std::string& E, int C) {
      Errors.push_back(E);
      Codes.push_back(C);
      Log("error");
    };
    D.OnDataItemProceed = [this](TObject*, TwkResourceInfo*, TwkResourceStateItem* R, const char* Data,
                                 int Size) {
      EXPECT_NE(R, nullptr);
      EXPECT_EQ(Data[Size], 0);
      Bytes += Size;
      ++Blocks;
      if (Events.empty() || Events.back() != "data") Log("data");
      if (OnBlock) OnBlock(R, Size);
    };
    D.OnDataTextProceed = [this](TObject*, TStrings* Text) {
      Preview = Text->GetText();
      Log("text");
    };
    D.OnProcessCompleted = [this](TObject*) {
      ++Completed;
      Log("completed");
    };
    D.OnChanged = [this](TObject*) { Log("changed"); };
  }

  void Log(const std::string& E) { Events.push_back(E); }
  // Starts asynchronously and pumps until OnProcessCompleted.
  bool RunAsync() {
    const int Before = Completed;
    Downloader.Start(true);
    return PumpUntil([&] { return Completed > Before; });
  }
  std::string Joined() const {
    std::string S;
    for (const std::string& E : Events) S += (S.empty() ? "" : " ") + E;
    return S;
  }

  TwkDownLoader& Downloader;
  std::vector<std::string> Events;
  std::vector<TwkProcessStatus> Statuses;
  std::vector<std::string> Errors;
  std::vector<int> Codes;
  int64_t Bytes = 0;
  int64_t Blocks = 0;
  int Completed = 0;
  int64_t InfoSize = -1;
  bool InfoRandomAccess = false;
  std::string Preview;
  std::function<void(TwkResourceStateItem*, int)> OnBlock;
};

}  // namespace dltest
