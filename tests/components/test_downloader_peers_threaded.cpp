// The downloader against real servers: nginx for whole, ranged and resumed
// downloads, the fault server for what nginx will not do.
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/syscall.h>
#include <sys/vfs.h>
#include <unistd.h>

#include "framework/wkDialogs.h"
#include "framework/wkRegistry.h"
#include "inet/wkInternetConnection.h"
#include "state/wkStateFile.h"
#include "downloader_test_util.h"

using namespace dltest;

namespace {

constexpr int64_t kBig = int64_t(256) << 20;

const char* const kOrderOfOneDownload =
    "busy status:process url info data status:success text idle completed";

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

void ExpectAllRanges(TwkResourceStateList& Plan, TwkProcessStatus Status) {
  for (int I = 0; I < Plan.Count(); ++I) {
    EXPECT_EQ(Plan.GetItem(I)->GetStatus(), Status) << "range " << I;
    EXPECT_EQ(Plan.GetItem(I)->GetBytesProceed(), Plan.GetItem(I)->GetBytesToProceed()) << "range " << I;
  }
}

}  // namespace

TEST(DownLoaderPeers, BigFileWithFiveThreadsAsynchronouslyWhileTheMainThreadPumps) {
  TScratch S;
  const std::string Name = Peers().CreateFile("big.bin", kBig);
  TwkDownLoader D(nullptr);
  TRecorder R(D);
  D.SetURL(Peers().Nginx().Url("/" + Name));
  D.SetLocalFile(S.Path("big.bin"));
  R.Events.clear();
  D.Start(true);
  EXPECT_EQ(R.Joined(), "busy") << "Start(True) returns before the workers report";
  try {
    D.Start(true);
    ADD_FAILURE() << "a second Start while busy must raise";
  } catch (const EwkInternetError& E) {
    EXPECT_EQ(E.Message(), "Operation is in progress");
    EXPECT_EQ(E.ErrorCode, -1);
  }
  ASSERT_TRUE(PumpUntil([&] { return R.Completed > 0; }));
  EXPECT_EQ(R.Joined(), kOrderOfOneDownload);
  EXPECT_FALSE(D.IsBusy());
  EXPECT_EQ(R.Bytes, kBig);
  // Five ranges at first; a connection that comes free may split one.
  EXPECT_TRUE(D.GetResourceState().FitsResource(kBig));
  ExpectAllRanges(D.GetResourceState(), psSuccess);
  EXPECT_EQ(D.GetResourceState().LastStatus(), psSuccess);
  EXPECT_EQ(D.GetErrors().Count(), 0) << D.GetErrors().GetText();
  EXPECT_TRUE(HoldsPattern(S.Path("big.bin"), kBig));
}

TEST(DownLoaderPeers, BigFileSynchronously) {
  TScratch S;
  const std::string Name = Peers().CreateFile("big.bin", kBig);
  TwkDownLoader D(nullptr);
  TRecorder R(D);
  D.SetURL(Peers().Nginx().Url("/" + Name));
  D.SetLocalFile(S.Path("sub/dir/big.bin"));
  R.Events.clear();
  D.Start(false);
  EXPECT_EQ(R.Joined(), kOrderOfOneDownload) << "Start(False) returns after OnProcessCompleted";
  // Five ranges at first; a connection that comes free may split one.
  EXPECT_TRUE(D.GetResourceState().FitsResource(kBig));
  EXPECT_GE(D.GetResourceState().Count(), 4);
  EXPECT_TRUE(HoldsPattern(S.Path("sub/dir/big.bin"), kBig)) << "missing folders are made";
}

namespace {

struct TRangeCut {
  int64_t Pos, Length, Proceed;
};

std::vector<TRangeCut> PlanOf(TwkResourceStateList& Plan) {
  std::vector<TRangeCut> Cuts;
  for (int I = 0; I < Plan.Count(); ++I) {
    TwkResourceStateItem* R = Plan.GetItem(I);
    Cuts.push_back({R->GetResourcePos(), R->GetBytesToProceed(), R->GetBytesProceed()});
  }
  return Cuts;
}

// Whether the file holds the pattern in every range's received part.
::testing::AssertionResult ReceivedPartsHold(const std::string& File, const std::vector<TRangeCut>& Cuts) {
  const std::string Data = ReadAll(File);
  for (const TRangeCut& C : Cuts)
    for (int64_t I = C.Pos; I < C.Pos + C.Proceed; ++I)
      if (static_cast<uint8_t>(Data[static_cast<size_t>(I)]) !=
          wk::test::PatternByte(static_cast<uint64_t>(I)))
        return ::testing::AssertionFailure() << "byte " << I << " of the range at " << C.Pos << " is wrong";
  return ::testing::AssertionSuccess();
}

// Stops a download once about half of it has arrived.
void StopHalfWay(TRecorder& R, int64_t Size) {
  R.OnBlock = [&R, Size](TwkResourceStateItem*, int) {
    if (R.Bytes >= Size / 2 && R.Downloader.IsBusy() && R.Statuses.back() != psTerminated)
      R.Downloader.Stop();
  };
}

// Message boxes of the state file go nowhere.
struct TQuietMessages {
  TQuietMessages() {
    Old = SetMessageHook([](const std::string&, const std::string&, TMsgDlgType) { return 1; });
  }
  ~TQuietMessages() { SetMessageHook(Old); }
  TMessageHook Old;
};

}  // namespace

TEST(DownLoaderPeers, StoppedHalfWayStoredLoadedAndResumedAtEachRangesFirstMissingByte) {
  TScratch S;
  TQuietMessages Quiet;
  const int64_t Size = int64_t(64) << 20;
  const std::string Name = Peers().CreateFile("resume.bin", Size);
  const std::string Url = Peers().Nginx().Url("/" + Name);
  const std::string Local = S.Path("resume.bin");
  TwkDownloadStateFile State(S.Path("settings.ini"));
  const size_t LogBefore = Peers().Nginx().WaitForAccessLog(0).size();

  std::vector<TRangeCut> Cuts;
  {
    auto D = std::make_unique<TwkDownLoader>(nullptr);
    TRecorder R(*D);
    D->SetURL(Url);
    D->SetLocalFile(Local);
    StopHalfWay(R, Size);
    R.Events.clear();
    ASSERT_TRUE(R.RunAsync());
    EXPECT_EQ(R.Joined(), "busy status:process url info data status:terminated text idle completed");
    EXPECT_EQ(D->GetResourceState().LastStatus(), psTerminated);
    Cuts = PlanOf(D->GetResourceState());
    ASSERT_EQ(Cuts.size(), 5u);
    int64_t Proceed = 0;
    for (const TRangeCut& C : Cuts) Proceed += C.Proceed;
    EXPECT_GE(Proceed, Size / 2);
    EXPECT_LT(Proceed, Size) << "stopped before the end";
    EXPECT_EQ(wk::test::PatternByte(0), static_cast<uint8_t>(ReadAll(Local)[0]));
    EXPECT_TRUE(ReceivedPartsHold(Local, Cuts));
    TStateHost Host(*D);
    State.Store(Host);
  }
  int64_t Missing = 0;
  size_t Unfinished = 0;
  for (const TRangeCut& C : Cuts) {
    Missing += C.Length - C.Proceed;
    Unfinished += C.Proceed < C.Length ? 1 : 0;
  }
  // The first run's requests: the information request and one per range.
  const size_t FirstRun = LogBefore + 1 + Cuts.size();
  Peers().Nginx().WaitForAccessLog(FirstRun);

  TwkDownLoader D2(nullptr);
  TRecorder R2(D2);
  // What is sent is counted to the byte: no range is split (whose worker would
  // drop the bytes in flight at its new end).
  D2.SetSplitRanges(false);
  TStateHost Host2(D2);
  State.Load(Host2);
  ASSERT_EQ(D2.GetURL(), Url);
  ASSERT_EQ(D2.GetLocalFile(), Local);
  ASSERT_EQ(D2.GetResourceState().Count(), 5);
  R2.Events.clear();
  ASSERT_TRUE(R2.RunAsync());
  EXPECT_EQ(R2.Joined(), kOrderOfOneDownload);
  ExpectAllRanges(D2.GetResourceState(), psSuccess);
  EXPECT_EQ(R2.Bytes, Missing) << "only the missing bytes arrive";
  EXPECT_TRUE(HoldsPattern(Local, Size));

  // nginx's view: one request per unfinished range, each from its first missing
  // byte to its end, and nothing sent beyond those bytes but the heads.
  const auto Log = Peers().Nginx().WaitForAccessLog(FirstRun + 1 + Unfinished);
  std::vector<std::string> Ranges, Wanted;
  int64_t Sent = 0;
  for (size_t I = FirstRun; I < Log.size(); ++I) {
    if (Log[I].Range.empty()) continue;  // the information request reads no body
    Ranges.push_back(Log[I].Range);
    Sent += Log[I].BytesSent;
  }
  for (const TRangeCut& C : Cuts)
    if (C.Proceed < C.Length)
      Wanted.push_back("bytes=" + std::to_string(C.Pos + C.Proceed) + "-" +
                       std::to_string(C.Pos + C.Length - 1));
  std::sort(Ranges.begin(), Ranges.end());
  std::sort(Wanted.begin(), Wanted.end());
  EXPECT_EQ(Ranges, Wanted);
  EXPECT_GE(Sent, Missing);
  EXPECT_LE(Sent, Missing + static_cast<int64_t>(Unfinished) * (D2.GetBatchSize() + 1024));
}

TEST(DownLoaderPeers, CredentialsOfTheUrlAreUsedButNeverStoredAndAResumeKeepsThem) {
  TScratch S;
  TQuietMessages Quiet;
  const int64_t Size = int64_t(16) << 20;
  const std::string Name = Peers().CreateFile("secret.bin", Size);
  const std::string Plain = Peers().Nginx().Url("/auth/" + Name);
  const std::string WithCredentials =
      "http://" + std::string(wk::test::kUser) + ":" + wk::test::kPassword + "@" + Plain.substr(7);
  const std::string WithUser = "http://" + std::string(wk::test::kUser) + "@" + Plain.substr(7);
  TwkDownloadStateFile State(S.Path("settings.ini"));
  int Ranges = 0;
  {
    TwkDownLoader D(nullptr);
    TRecorder R(D);
    D.SetURL(WithCredentials);
    EXPECT_EQ(D.GetURL(), WithUser) << "the password leaves the URL text";
    EXPECT_EQ(D.GetUserName(), wk::test::kUser);
    EXPECT_EQ(D.GetPassword(), wk::test::kPassword);
    D.SetLocalFile(S.Path("secret.bin"));
    StopHalfWay(R, Size);
    ASSERT_TRUE(R.RunAsync());
    ASSERT_EQ(D.GetResourceState().LastStatus(), psTerminated) << D.GetErrors().GetText();
    // Five ranges, or more when one finished before the stop and split another.
    Ranges = D.GetResourceState().Count();
    TStateHost Host(D);
    State.Store(Host);
    EXPECT_EQ(ReadAll(S.Path("settings.ini")).find(wk::test::kPassword), std::string::npos);
    const std::string OldRoot = TRegistry::GetRootFolder();
    TRegistry::SetRootFolder(S.Path("registry"));
    D.WriteToRegistry("Software\\wk\\Credentials");
    TRegistry Reg;
    ASSERT_TRUE(Reg.OpenKey("Software\\wk\\Credentials", false));
    const std::string Stored = Reg.ReadBinaryData("Data");
    Reg.CloseKey();
    TRegistry::SetRootFolder(OldRoot);
    EXPECT_NE(Stored.find(WithUser), std::string::npos) << Stored;
    EXPECT_EQ(Stored.find(wk::test::kPassword), std::string::npos) << Stored;
  }
  // The password comes from where secrets live (here: set by the program before
  // the state is loaded); the stored URL names the same user, so it stays.
  TwkDownLoader D2(nullptr);
  TRecorder R2(D2);
  D2.SetUserName(wk::test::kUser);
  D2.SetPassword(wk::test::kPassword);
  TStateHost Host2(D2);
  State.Load(Host2);
  EXPECT_EQ(D2.GetPassword(), wk::test::kPassword);
  ASSERT_GE(Ranges, 5);
  ASSERT_EQ(D2.GetResourceState().Count(), Ranges) << "the plan survives the load";
  const int64_t Before = D2.GetResourceState().GetBytesProceed();
  ASSERT_TRUE(R2.RunAsync());
  EXPECT_EQ(D2.GetResourceState().LastStatus(), psSuccess) << D2.GetErrors().GetText();
  EXPECT_EQ(R2.Bytes, Size - Before);
  EXPECT_TRUE(HoldsPattern(S.Path("secret.bin"), Size));
  // A URL without any credentials empties both.
  D2.SetURL(Plain);
  EXPECT_EQ(D2.GetUserName(), "");
  EXPECT_EQ(D2.GetPassword(), "");
}

// The smallest range worth a connection is MinRangeSize, or BatchSize (the read
// size) when that is 0.
// The information request's answer holds the whole resource: a download of one
// range reads it, so the server is asked once, and sends no byte twice. Of
// several ranges, each asks for its own: only a range request tells whether the
// server serves ranges at all (one that ignores them is read on one stream).
TEST(DownLoaderPeers, ADownloadOfOneRangeReadsTheInformationAnswer) {
  const int64_t Size = int64_t(3) << 20;
  const std::string Name = Peers().CreateFile("first-range.bin", Size);
  struct TCase {
    int Threads;
    size_t Requests;
  };
  for (const TCase C : {TCase{1, 1}, TCase{3, 4}}) {
    SCOPED_TRACE(C.Threads);
    TScratch S;
    const size_t Before = Peers().Nginx().WaitForAccessLog(0).size();
    TwkDownLoader D(nullptr);
    TRecorder R(D);
    D.SetThreadCount(C.Threads);
    D.SetSplitRanges(false);
    D.SetURL(Peers().Nginx().Url("/" + Name));
    D.SetLocalFile(S.Path("first-range.bin"));
    ASSERT_TRUE(R.RunAsync());
    EXPECT_EQ(D.GetResourceState().LastStatus(), psSuccess) << D.GetErrors().GetText();
    ASSERT_EQ(D.GetResourceState().Count(), C.Threads);
    EXPECT_EQ(R.Bytes, Size);
    EXPECT_TRUE(HoldsPattern(S.Path("first-range.bin"), Size));
    const auto Log = Peers().Nginx().WaitForAccessLog(Before + C.Requests);
    ASSERT_EQ(Log.size(), Before + C.Requests);
    EXPECT_EQ(Log[Before].Range, "") << "the information request";
    for (size_t I = Before + 1; I < Log.size(); ++I) EXPECT_FALSE(Log[I].Range.empty());
    if (C.Requests == 1) {
      EXPECT_GE(Log[Before].BytesSent, Size) << "the whole body went to the one range";
    }
  }
}

TEST(DownLoaderPeers, RangeCountFollowsSizeMinRangeSizeAndThreadCount) {
  const std::string Name = Peers().CreateFile("ten-thousand.bin", 10000);
  struct Case {
    int Batch, Threads, Ranges;
    int64_t MinRange;
  };
  for (const Case& K : std::vector<Case>{{8192, 5, 1, 0},
                                         {1000, 5, 5, 0},
                                         {3000, 5, 3, 0},
                                         {1000, 10, 10, 0},
                                         {100, 2, 2, 0},
                                         {1000, 5, 2, 4000},
                                         {65536, 5, 5, 1000}}) {
    TScratch S;
    TwkDownLoader D(nullptr);
    TRecorder R(D);
    D.SetBatchSize(K.Batch);
    D.SetMinRangeSize(K.MinRange);
    D.SetThreadCount(K.Threads);
    D.SetURL(Peers().Nginx().Url("/" + Name));
    D.SetLocalFile(S.Path("f.bin"));
    D.Start(false);
    TwkResourceStateList& Plan = D.GetResourceState();
    ASSERT_EQ(Plan.Count(), K.Ranges) << K.Batch << "/" << K.Threads << "/" << K.MinRange;
    if (K.Ranges == 5) {
      EXPECT_EQ(Plan.GetItem(4)->GetBytesToProceed(), 2000);
    }
    ExpectAllRanges(Plan, psSuccess);
    EXPECT_TRUE(HoldsPattern(S.Path("f.bin"), 10000));
  }
}

namespace {

// Whether a range of the plan lacks bytes or has not succeeded.
bool ARangeIsNotDone(TwkResourceStateList& Plan) {
  for (int I = 0; I < Plan.Count(); ++I)
    if (Plan.GetItem(I)->GetStatus() != psSuccess ||
        Plan.GetItem(I)->GetBytesProceed() != Plan.GetItem(I)->GetBytesToProceed())
      return true;
  return false;
}

// Counts what a display bound to the downloader would show too early: the plan's
// status, or a reported status, saying success while a range is not done.
struct TEarlySuccessWatch : TwkControlNotifier {
  using TwkControlNotifier::TwkControlNotifier;
  void ResourceStateChanged(TwkInternetItem* Item) override {
    TwkResourceStateList& Plan = Item->GetResourceState();
    if (Plan.LastStatus() == psSuccess && ARangeIsNotDone(Plan)) ++EarlyPlanSuccess;
  }
  void StatusChanged(TwkInternetItem* Item, TwkProcessStatus Status) override {
    TwkResourceStateList& Plan = Item->GetResourceState();
    if (Status == psSuccess && (Plan.Count() == 0 || ARangeIsNotDone(Plan))) ++EarlyReportedSuccess;
  }
  int EarlyPlanSuccess = 0;
  int EarlyReportedSuccess = 0;
};

}  // namespace

// Ten ranges of 64 bytes each: a range is often done before the worker of another
// has reported its start, and a resumed plan whose ranges are all whole ends each
// of them at once. Whatever the order, the download reports success once, after
// its last range.
TEST(DownLoaderPeers, TinyRangesReportSuccessOnceAfterTheLastRange) {
  const int64_t Size = 10 * 64;
  const std::string Name = Peers().CreateFile("tiny-ranges.bin", Size);
  TScratch S;
  TwkDownLoader D(nullptr);
  TRecorder R(D);
  TEarlySuccessWatch Watch(&D);
  D.SetBatchSize(64);
  D.SetThreadCount(10);
  D.SetURL(Peers().Nginx().Url("/" + Name));
  D.SetLocalFile(S.Path("tiny.bin"));
  for (int Round = 0; Round < 8; ++Round) {
    const bool Resumed = Round % 2 == 1;
    SCOPED_TRACE(std::string(Resumed ? "the whole plan resumed" : "a new plan") + ", round " +
                 std::to_string(Round));
    if (!Resumed) D.GetResourceState().Clear();
    R.Statuses.clear();
    ASSERT_TRUE(R.RunAsync());
    ASSERT_EQ(D.GetResourceState().Count(), 10);
    EXPECT_EQ(R.Statuses, (std::vector<TwkProcessStatus>{psProcess, psSuccess}));
    EXPECT_EQ(Watch.EarlyReportedSuccess, 0);
    EXPECT_EQ(Watch.EarlyPlanSuccess, 0);
    EXPECT_EQ(D.GetResourceState().LastStatus(), psSuccess);
    EXPECT_TRUE(HoldsPattern(S.Path("tiny.bin"), Size));
  }
}

TEST(DownLoaderPeers, ASavedPlanResumesOnlyIntoAFileOfTheResourcesSize) {
  const int64_t Size = 30000;
  const std::string Name = Peers().CreateFile("thirty-thousand.bin", Size);
  for (const int64_t FileSize : {Size, Size - 1}) {
    TScratch S;
    const std::string Local = S.Path("f.bin");
    // The file as a stopped download left it: range 1 complete, the others part-way,
    // and the bytes not yet fetched marked so that a refetch is seen.
    std::string Content(static_cast<size_t>(FileSize), 'X');
    for (size_t I = 0; I < 10000; ++I)
      Content[10000 + I] = static_cast<char>(wk::test::PatternByte(10000 + I));
    for (size_t I = 0; I < 1500; ++I) Content[I] = static_cast<char>(wk::test::PatternByte(I));
    std::ofstream(Local, std::ios::binary) << Content;
    TwkDownLoader D(nullptr);
    TRecorder R(D);
    D.SetURL(Peers().Nginx().Url("/" + Name));
    D.SetLocalFile(Local);
    D.SetBatchSize(1000);
    TwkResourceStateList& Plan = D.GetResourceState();
    Plan.SetResourceSize(Size);
    for (int64_t P : {0, 10000, 20000}) {
      TwkResourceStateItem* Range = Plan.Add();
      Range->SetResourcePos(P);
      Range->SetBytesToProceed(10000);
      Range->SetBytesProceed(P == 0 ? 1500 : P == 10000 ? 10000 : 0);
    }
    D.Start(false);
    EXPECT_EQ(Plan.LastStatus(), psSuccess) << D.GetErrors().GetText();
    EXPECT_TRUE(HoldsPattern(Local, Size));
    if (FileSize == Size) {
      ASSERT_EQ(Plan.Count(), 3);
      EXPECT_EQ(R.Bytes, 8500 + 10000) << "the complete range asks for nothing";
    } else {
      EXPECT_EQ(Plan.Count(), 5) << "a file of another size starts over with a new plan";
      EXPECT_EQ(R.Bytes, Size);
    }
  }
}

TEST(DownLoaderPeers, MemoryDownloadAndItsPreview) {
  const std::string Name = Peers().CreateFile("preview.bin", 100000);
  for (const int Count : {256, 0}) {
    TwkDownLoader D(nullptr);
    TRecorder R(D);
    D.SetPreviewCharCount(Count);
    D.SetDefaultChar('.');
    D.SetURL(Peers().Nginx().Url("/" + Name));
    D.Start(false);
    std::string Expected =
        ReadAll(Peers().DocRoot() + "/" + Name).substr(0, Count == 0 ? 100000U : static_cast<size_t>(Count));
    Expected = Expected.substr(0, Expected.find('\0'));
    for (char& C : Expected)
      if (static_cast<unsigned char>(C) < 32 && C != '\t' && C != '\n' && C != '\r') C = '.';
    TStringList Lines;
    Lines.SetText(Expected);
    EXPECT_EQ(R.Preview, Lines.GetText()) << Count;
  }
}

TEST(DownLoaderPeers, ChangingTheLocalFileDuringATransferKeepsThePlan) {
  TScratch S;
  const std::string Name = Peers().CreateFile("slow.bin", 400000);
  TwkDownLoader D(nullptr);
  TRecorder R(D);
  D.SetURL(Peers().Nginx().Url("/limited/" + Name + "?rate=200k"));
  D.SetLocalFile(S.Path("slow.bin"));
  bool Changed = false;
  R.OnBlock = [&](TwkResourceStateItem*, int) {
    if (Changed) return;
    Changed = true;
    const int Ranges = D.GetResourceState().Count();
    D.SetLocalFile(S.Path("other.bin"));
    EXPECT_EQ(D.GetResourceState().Count(), Ranges);
    D.Stop();
  };
  ASSERT_TRUE(R.RunAsync());
  EXPECT_TRUE(Changed);
  EXPECT_GT(D.GetResourceState().Count(), 0);
  EXPECT_EQ(D.GetResourceState().LastStatus(), psTerminated);
}

TEST(DownLoaderPeers, DestroyingABusyDownloaderStopsAndAwaitsItsWorkersFirst) {
  TScratch S;
  const std::string Name = Peers().CreateFile("slow.bin", 400000);
  struct TWatch : TwkControlNotifier {
    using TwkControlNotifier::TwkControlNotifier;
    void ItemDeleted(TwkInternetItem* Item) override {
      BusyAtDeletion = Item->IsBusy();
      ++Deleted;
    }
    bool BusyAtDeletion = true;
    int Deleted = 0;
  };
  auto* D = new TwkDownLoader(nullptr);
  TWatch Watch(D);
  TRecorder R(*D);
  D->SetURL(Peers().Nginx().Url("/limited/" + Name + "?rate=100k"));
  D->SetLocalFile(S.Path("slow.bin"));
  D->Start(true);
  ASSERT_TRUE(PumpUntil([&] { return R.Blocks > 0; }));
  delete D;
  EXPECT_EQ(Watch.Deleted, 1);
  EXPECT_FALSE(Watch.BusyAtDeletion);
  EXPECT_EQ(R.Completed, 1) << "the transfer ended before the item went";
  ASSERT_FALSE(R.Statuses.empty()) << R.Joined();
  EXPECT_STREQ(StatusName(R.Statuses.back()), StatusName(psTerminated)) << R.Joined();
}

TEST(DownLoaderPeers, OneKeptOrSharedConnectionCarriesOneRange) {
  const std::string Name = Peers().CreateFile("kept.bin", 2 << 20);
  for (const bool Shared : {false, true}) {
    TScratch S;
    TwkInternetConnection Connection(nullptr);
    TwkDownLoader D(nullptr);
    TRecorder R(D);
    if (Shared)
      D.SetConnection(&Connection);
    else
      D.SetKeepConnection(true);
    D.SetURL(Peers().Nginx().Url("/" + Name));
    D.SetLocalFile(S.Path("kept.bin"));
    D.Start(false);
    EXPECT_EQ(D.GetResourceState().LastStatus(), psSuccess) << D.GetErrors().GetText();
    EXPECT_EQ(D.GetResourceState().Count(), 1);
    EXPECT_TRUE(HoldsPattern(S.Path("kept.bin"), 2 << 20));
    // A second download over the same connection.
    D.SetLocalFile(S.Path("again.bin"));
    D.Start(false);
    EXPECT_EQ(D.GetResourceState().LastStatus(), psSuccess) << D.GetErrors().GetText();
    EXPECT_TRUE(HoldsPattern(S.Path("again.bin"), 2 << 20));
    D.SetConnection(nullptr);
  }
}

namespace {

// A plan as the state file loads it.
void LoadPlan(TwkResourceStateList& Plan, int64_t Size, const std::vector<TRangeCut>& Cuts) {
  Plan.Clear();
  Plan.SetResourceSize(Size);
  for (const TRangeCut& C : Cuts) {
    TwkResourceStateItem* Range = Plan.Add();
    Range->SetResourcePos(C.Pos);
    Range->SetBytesToProceed(C.Length);
    Range->SetBytesProceed(C.Proceed);
  }
}

// The local file as a stopped download leaves it: Size bytes, the pattern where
// the plan counts received bytes and 'X' elsewhere, so that a byte never fetched
// shows.
void WriteStoppedFile(const std::string& File, int64_t Size, const std::vector<TRangeCut>& Cuts) {
  std::string Content(static_cast<size_t>(Size), 'X');
  for (const TRangeCut& C : Cuts)
    for (int64_t I = C.Pos; I < std::min(C.Pos + C.Proceed, Size); ++I)
      Content[static_cast<size_t>(I)] = static_cast<char>(wk::test::PatternByte(static_cast<uint64_t>(I)));
  std::ofstream(File, std::ios::binary) << Content;
}

int64_t MissingBytes(const std::vector<TRangeCut>& Cuts) {
  int64_t Missing = 0;
  for (const TRangeCut& C : Cuts) Missing += C.Length - C.Proceed;
  return Missing;
}

}  // namespace

TEST(DownLoaderPeers, ASavedPlanIsResumedOnlyWhenItFitsTheResource) {
  const int64_t Size = 100000;
  const std::string Name = Peers().CreateFile("fits.bin", Size);
  struct TCase {
    const char* Name;
    int64_t PlanSize;
    std::vector<TRangeCut> Cuts;
    bool Resumed, InMemory;
  };
  const TCase Cases[] = {
      {"fits", Size, {{0, 30000, 1000}, {30000, 30000, 30000}, {60000, 40000, 0}}, true, false},
      {"a gap", Size, {{0, 30000, 0}, {70000, 30000, 0}}, false, false},
      {"more received than asked", Size, {{0, 50000, 60000}, {50000, 50000, 0}}, false, false},
      {"a range without length", Size, {{0, 50000, 0}, {50000, 0, 0}}, false, false},
      {"another size than the server's", 120000, {{0, 60000, 0}, {60000, 60000, 0}}, false, false},
      {"into memory", Size, {{0, 50000, 20000}, {50000, 50000, 0}}, false, true},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    TScratch S;
    const std::string Local = S.Path("f.bin");
    TwkDownLoader D(nullptr);
    TRecorder R(D);
    D.SetBatchSize(1000);
    D.SetURL(Peers().Nginx().Url("/" + Name));
    if (!C.InMemory) {
      WriteStoppedFile(Local, Size, C.Cuts);
      D.SetLocalFile(Local);
    }
    LoadPlan(D.GetResourceState(), C.PlanSize, C.Cuts);
    D.Start(false);
    TwkResourceStateList& Plan = D.GetResourceState();
    EXPECT_EQ(Plan.LastStatus(), psSuccess) << D.GetErrors().GetText();
    if (C.Resumed) {
      EXPECT_EQ(Plan.Count(), static_cast<int>(C.Cuts.size()));
      EXPECT_EQ(R.Bytes, MissingBytes(C.Cuts));
    } else {
      // Started over: the plan a new download builds, and every byte fetched.
      ASSERT_EQ(Plan.Count(), 5);
      for (int I = 0; I < 5; ++I) EXPECT_EQ(Plan[I]->GetResourcePos(), I * 20000);
      EXPECT_EQ(R.Bytes, Size);
    }
    ExpectAllRanges(Plan, psSuccess);
    if (!C.InMemory) {
      EXPECT_TRUE(HoldsPattern(Local, Size));
    }
  }
}

TEST(DownLoaderPeers, ASavedPlanOfSeveralRangesOverOneKeptOrSharedConnectionResumes) {
  const int64_t Size = 300000;
  const std::string Name = Peers().CreateFile("kept-plan.bin", Size);
  const std::vector<TRangeCut> Cuts{{0, 100000, 40000}, {100000, 100000, 0}, {200000, 100000, 99000}};
  for (const bool Shared : {false, true}) {
    SCOPED_TRACE(Shared ? "shared connection" : "kept connection");
    TScratch S;
    const std::string Local = S.Path("kept.bin");
    WriteStoppedFile(Local, Size, Cuts);
    TwkInternetConnection Connection(nullptr);
    TwkDownLoader D(nullptr);
    TRecorder R(D);
    if (Shared)
      D.SetConnection(&Connection);
    else
      D.SetKeepConnection(true);
    D.SetURL(Peers().Nginx().Url("/" + Name));
    D.SetLocalFile(Local);
    LoadPlan(D.GetResourceState(), Size, Cuts);
    ASSERT_TRUE(R.RunAsync());
    EXPECT_EQ(D.GetResourceState().LastStatus(), psSuccess) << D.GetErrors().GetText();
    EXPECT_EQ(D.GetResourceState().Count(), 3);
    ExpectAllRanges(D.GetResourceState(), psSuccess);
    EXPECT_EQ(R.Bytes, MissingBytes(Cuts));
    EXPECT_TRUE(HoldsPattern(Local, Size));
    D.SetConnection(nullptr);
  }
}

namespace {

// Pages of File's first Length bytes that are still to be written to the disk
// (dirty or under write-back), by the system's page-cache statistics; -1 when the
// system cannot tell.
int64_t UnwrittenPages(const std::string& File, int64_t Length) {
  struct {
    uint64_t Offset, Length;
  } Range{0, static_cast<uint64_t>(Length)};
  struct {
    uint64_t Cache, Dirty, Writeback, Evicted, RecentlyEvicted;
  } Stat{};
  const int Fd = ::open(File.c_str(), O_RDONLY | O_CLOEXEC);
  if (Fd < 0) return -1;
  constexpr long kCacheStat = 451;  // cachestat(2), the same number on every architecture
  const long Result = ::syscall(kCacheStat, Fd, &Range, &Stat, 0);
  ::close(Fd);
  return Result == 0 ? static_cast<int64_t>(Stat.Dirty + Stat.Writeback) : -1;
}

// A scratch folder on a file system that keeps written pages dirty until they are
// flushed (tmpfs never writes them anywhere); empty when there is none.
std::string DiskScratchBase() {
  for (const char* Base : std::initializer_list<const char*>{"/tmp", std::getenv("WK_BUILD_DIR"), "."}) {
    struct statfs Fs {};
    if (Base != nullptr && ::statfs(Base, &Fs) == 0 && Fs.f_type != TMPFS_MAGIC) return Base;
  }
  return "";
}

}  // namespace

TEST(DownLoaderPeers, ReceivedDataIsOnTheDiskWhenTheTransferEndsAndWhenFlushedDuringIt) {
  const int64_t Size = int64_t(8) << 20;
  const std::string Name = Peers().CreateFile("flushed.bin", Size);
  const std::string Base = DiskScratchBase();
  if (Base.empty()) GTEST_SKIP() << "no disk file system to write on";
  enum TWhen { wCompleted, wStopped, wDuring };
  for (const TWhen When : {wCompleted, wStopped, wDuring}) {
    SCOPED_TRACE(When == wCompleted ? "completed" : When == wStopped ? "stopped" : "flushed while running");
    std::string Dir = Base + "/wk-flush-XXXXXX";
    ASSERT_NE(::mkdtemp(Dir.data()), nullptr);
    const std::string Local = Dir + "/flushed.bin";
    {
      TwkDownLoader D(nullptr);
      TRecorder R(D);
      D.SetURL(Peers().Nginx().Url("/" + Name));
      D.SetLocalFile(Local);
      int64_t UnwrittenWhileRunning = -2;
      if (When == wStopped) StopHalfWay(R, Size);
      if (When == wDuring) {
        // One range: while its worker waits for this report nothing else writes.
        D.SetThreadCount(1);
        R.OnBlock = [&](TwkResourceStateItem*, int) {
          if (UnwrittenWhileRunning != -2 || R.Bytes < Size / 4) return;
          D.FlushData();
          UnwrittenWhileRunning = UnwrittenPages(Local, R.Bytes);
          D.Stop();
        };
      }
      ASSERT_TRUE(R.RunAsync());
      if (UnwrittenPages(Local, Size) < 0) {
        std::filesystem::remove_all(Dir);
        GTEST_SKIP() << "the system tells nothing of a file's dirty pages";
      }
      if (When == wDuring) {
        EXPECT_EQ(UnwrittenWhileRunning, 0);
      } else {
        EXPECT_EQ(UnwrittenPages(Local, Size), 0);
      }
      EXPECT_EQ(D.GetResourceState().LastStatus(), When == wCompleted ? psSuccess : psTerminated);
    }
    std::filesystem::remove_all(Dir);
  }
}
