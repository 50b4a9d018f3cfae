// The downloader's range plan while it runs: a failed range tried again on its
// own, a server that ignores ranges, ranges split as connections come free, a
// slow connection replaced, and a server that limits how many connections it takes.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>

#include "downloader_test_util.h"

using namespace dltest;

namespace {

std::string UniqueKey(const std::string& Name) { return Name + "-" + std::to_string(wk::test::NowMs()); }

}  // namespace

// A range whose answer fails while no other range runs (here the only one) is
// tried again after the retry pause, as long as its attempts last; a failure that
// the worker does not try again itself (an answer that does not fit the range)
// counts as one attempt like any other.
TEST(DownLoaderPlan, AFailedRangeIsTriedAgainOnItsOwnWithinTryCount) {
  const struct {
    const char* Fault;
    int Faults;
    int TryCount;
    TwkProcessStatus Status;
    int RangeRequests;
  } Cases[] = {
      {"badrange", 1, 2, psSuccess, 2}, {"badrange", 2, 3, psSuccess, 3}, {"badrange", 2, 2, psFailed, 2},
      {"503", 1, 2, psSuccess, 2},      {"reset", 1, 2, psSuccess, 2},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(std::string(C.Fault) + " x" + std::to_string(C.Faults) + " of " +
                 std::to_string(C.TryCount));
    TScratch S;
    const int64_t Size = 200000;
    const std::string Key = UniqueKey(std::string("alone-") + C.Fault);
    TwkDownLoader D(nullptr);
    TRecorder R(D);
    D.SetThreadCount(1);
    D.SetTryCount(C.TryCount);
    // The information request asks with HEAD, so that the one range sends a range
    // request (the answer to a GET would be read in its place).
    D.SetHeadForInfo(true);
    D.SetURL(Peers().Fault().Url("/body?size=" + std::to_string(Size) +
                                 "&ranges=1&lastmod=rfc1123&rangefault=" + C.Fault +
                                 "&rangefaultn=" + std::to_string(C.Faults) + "&key=" + Key));
    D.SetLocalFile(S.Path("alone.bin"));
    ASSERT_TRUE(R.RunAsync());
    EXPECT_EQ(D.GetResourceState().LastStatus(), C.Status) << D.GetErrors().GetText();
    EXPECT_EQ(R.Statuses.back(), C.Status);
    // The transfer is not reported failed while its range is tried again.
    EXPECT_EQ(std::count(R.Statuses.begin(), R.Statuses.end(), psFailed), C.Status == psFailed ? 1 : 0);
    EXPECT_EQ(Peers().Fault().RequestCount(Key), 1 + C.RangeRequests) << "information and ranges";
    if (C.Status == psSuccess) {
      EXPECT_TRUE(HoldsPattern(S.Path("alone.bin"), Size));
    }
  }
}

namespace {

// Runs Call on every change of the plan of Control's items.
class TPlanWatch : public TwkControlNotifier {
 public:
  TPlanWatch(TwkCustomInternetControl* Control, std::function<void()> Call)
      : TwkControlNotifier(Control), FCall(std::move(Call)) {}
  void ResourceStateChanged(TwkInternetItem*) override { FCall(); }

 private:
  std::function<void()> FCall;
};

}  // namespace

// A stop during the retry pause ends it at once and the transfer is stopped.
TEST(DownLoaderPlan, AStopDuringTheRetryPauseStopsTheTransfer) {
  TScratch S;
  const std::string Key = UniqueKey("pause-stop");
  TwkDownLoader D(nullptr);
  TRecorder R(D);
  D.SetThreadCount(1);
  D.SetTryCount(3);
  D.SetReconnectAfter(60000);
  // HEAD for the information: the one range sends a range request of its own.
  D.SetHeadForInfo(true);
  D.SetURL(Peers().Fault().Url("/body?size=100000&ranges=1&lastmod=rfc1123&rangefault=badrange&key=" + Key));
  D.SetLocalFile(S.Path("pause.bin"));
  // After the failure the range is marked as going on, then its new worker starts
  // (and waits): the stop comes then.
  int ChangesAfterError = 0;
  TPlanWatch Watch(&D, [&] {
    if (!R.Errors.empty() && ++ChangesAfterError == 2) D.Stop();
  });
  const int64_t Started = wk::test::NowMs();
  ASSERT_TRUE(R.RunAsync());
  EXPECT_GE(ChangesAfterError, 2);
  EXPECT_LT(wk::test::NowMs() - Started, 30000);
  EXPECT_EQ(D.GetResourceState().LastStatus(), psTerminated) << R.Joined();
  EXPECT_EQ(Peers().Fault().RequestCount(Key), 2) << "information and the one range request";
}

// A server that claims ranges and sends the whole resource for each: the range
// from byte 0 goes on to the end as the only stream, the others are cancelled and
// write nothing; every byte arrives once.
TEST(DownLoaderPlan, AServerThatIgnoresRangesIsReadOnOneStream) {
  TScratch S;
  const int64_t Size = int64_t(32) << 20;
  const std::string Key = UniqueKey("ignores");
  TwkDownLoader D(nullptr);
  TRecorder R(D);
  D.SetThreadCount(4);
  D.SetTryCount(2);
  D.SetURL(Peers().Fault().Url("/body?size=" + std::to_string(Size) +
                               "&ignoreranges=1&lastmod=rfc1123&key=" + Key));
  D.SetLocalFile(S.Path("ignores.bin"));
  ASSERT_TRUE(R.RunAsync());
  EXPECT_EQ(D.GetResourceState().LastStatus(), psSuccess) << D.GetErrors().GetText();
  EXPECT_EQ(R.Statuses.back(), psSuccess);
  EXPECT_TRUE(HoldsPattern(S.Path("ignores.bin"), Size));
  ASSERT_EQ(D.GetResourceState().Count(), 1);
  EXPECT_EQ(D.GetResourceState()[0]->GetBytesToProceed(), Size);
  EXPECT_EQ(R.Bytes, Size) << "each byte written and reported once";
  // The other answers are dropped after their heads: what the server could push
  // into the sockets before they closed is all they cost.
  EXPECT_LT(Peers().Fault().BytesSent(Key), 2 * Size);
}

namespace {

// The largest number of workers seen at once, sampled at every block.
struct TConcurrency {
  int Max = 0;
  void Sample(TwkDownLoader& D) { Max = std::max(Max, D.GetItem()->WorkerCount()); }
};

}  // namespace

// One slow range among fast ones: the connections that come free take halves of
// what it lacks, again and again, so the download does not wait for it. The file
// is right byte for byte, no byte is written twice, the plan stays a row of ranges
// from 0 to the size, and no more connections run at once than ThreadCount.
TEST(DownLoaderPlan, ConnectionsThatComeFreeSplitTheRangeThatLacksTheMost) {
  TScratch S;
  const int64_t Size = int64_t(24) << 20;
  const int Threads = 4;
  const std::string Key = UniqueKey("split");
  TwkDownLoader D(nullptr);
  TRecorder R(D);
  D.SetThreadCount(Threads);
  // The last range is sent at 1 MiB/s, 6 MiB of it would take six seconds alone.
  D.SetURL(Peers().Fault().Url("/body?size=" + std::to_string(Size) + "&ranges=1&lastmod=rfc1123&slowat=" +
                               std::to_string(Size / Threads * (Threads - 1)) +
                               "&slowrate=1048576&key=" + Key));
  D.SetLocalFile(S.Path("split.bin"));
  TConcurrency Running;
  std::set<int64_t> Starts;
  R.OnBlock = [&](TwkResourceStateItem* Range, int) {
    Running.Sample(D);
    if (Range != nullptr) Starts.insert(Range->GetResourcePos());
  };
  ASSERT_TRUE(R.RunAsync());
  EXPECT_EQ(D.GetResourceState().LastStatus(), psSuccess) << D.GetErrors().GetText();
  EXPECT_TRUE(HoldsPattern(S.Path("split.bin"), Size));
  EXPECT_EQ(R.Bytes, Size) << "no byte written twice";
  EXPECT_TRUE(D.GetResourceState().FitsResource(Size));
  EXPECT_GT(Starts.size(), static_cast<size_t>(Threads)) << "ranges were split";
  EXPECT_GT(Peers().Fault().RequestCount(Key), 1 + Threads);
  EXPECT_LE(Running.Max, Threads);
  for (int I = 0; I < D.GetResourceState().Count(); ++I) {
    const TwkResourceStateItem* Range = D.GetResourceState()[I];
    EXPECT_EQ(Range->GetBytesProceed(), Range->GetBytesToProceed()) << "range " << I;
  }
}

// A plan that was split into more ranges than ThreadCount (as a state file keeps
// it) resumes with ThreadCount connections at once: the other ranges wait for one
// to come free.
TEST(DownLoaderPlan, APlanOfMoreRangesThanThreadCountResumesWithThreadCountAtOnce) {
  TScratch S;
  const int64_t Part = int64_t(1) << 20;
  const int Ranges = 8, Threads = 3;
  const int64_t Size = Part * Ranges;
  const std::string Key = UniqueKey("more-ranges");
  const std::string Local = S.Path("more.bin");
  // A file of the resource's size, as a stopped download leaves it.
  std::filesystem::resize_file((std::ofstream(Local, std::ios::binary), Local), static_cast<uintmax_t>(Size));
  TwkDownLoader D(nullptr);
  TRecorder R(D);
  D.SetThreadCount(Threads);
  // One request per range is counted: no range is split on the way.
  D.SetSplitRanges(false);
  D.SetURL(Peers().Fault().Url("/body?size=" + std::to_string(Size) + "&ranges=1&key=" + Key));
  D.SetLocalFile(Local);
  TwkResourceStateList& Plan = D.GetResourceState();
  Plan.SetResourceSize(Size);
  for (int I = 0; I < Ranges; ++I) {
    TwkResourceStateItem* Range = Plan.Add();
    Range->SetResourcePos(I * Part);
    Range->SetBytesToProceed(Part);
  }
  TConcurrency Running;
  R.OnBlock = [&](TwkResourceStateItem*, int) { Running.Sample(D); };
  ASSERT_TRUE(R.RunAsync());
  EXPECT_EQ(Plan.LastStatus(), psSuccess) << D.GetErrors().GetText();
  EXPECT_TRUE(HoldsPattern(Local, Size));
  EXPECT_EQ(R.Bytes, Size);
  EXPECT_LE(Running.Max, Threads);
  EXPECT_EQ(Peers().Fault().RequestCount(Key), 1 + Ranges) << "information and one request per range";
}

// A server that takes fewer connections than asked for refuses the others (with
// 503, 429 or a reset before it answers). The download goes on with the ones it
// allows, reports no error, and never runs more at once than the server takes;
// once the server allows more again, a probe finds out and the count comes back.
TEST(DownLoaderPlan, AServerThatLimitsConnectionsGetsFewerAndMoreOnceItAllows) {
  const struct {
    const char* Limit;
    bool AllowsMoreLater;
  } Cases[] = {
      {"limitcode=503", false},
      {"limitcode=429&retryafter=1", false},
      {"limitcode=reset", false},
      // The first five requests (the information and four ranges at once) are held
      // to one at a time, the later ones are not.
      {"limitcode=503&limitfor=5", true},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Limit);
    TScratch S;
    const int64_t Size = int64_t(2) << 20;
    const std::string Key = UniqueKey("limit");
    TwkDownLoader D(nullptr);
    TRecorder R(D);
    D.SetThreadCount(4);
    D.SetTryCount(3);
    D.SetReconnectAfter(200);
    // Each connection at 1 MiB/s: the download lasts long enough for probes.
    D.SetURL(Peers().Fault().Url("/body?size=" + std::to_string(Size) +
                                 "&ranges=1&lastmod=rfc1123&pace=1048576&maxconns=1&" + C.Limit +
                                 "&key=" + Key));
    D.SetLocalFile(S.Path("limit.bin"));
    ASSERT_TRUE(R.RunAsync());
    EXPECT_EQ(D.GetResourceState().LastStatus(), psSuccess) << D.GetErrors().GetText();
    EXPECT_EQ(R.Statuses.back(), psSuccess);
    EXPECT_TRUE(R.Errors.empty()) << R.Joined();
    EXPECT_TRUE(HoldsPattern(S.Path("limit.bin"), Size));
    EXPECT_EQ(R.Bytes, Size) << "no byte written twice";
    EXPECT_GE(std::atoi(Peers().Fault().Stat("refused", Key).c_str()), 1);
    const int Peak = std::atoi(Peers().Fault().Stat("peak", Key).c_str());
    if (C.AllowsMoreLater)
      EXPECT_GE(Peak, 2);
    else
      EXPECT_EQ(Peak, 1);
  }
}

// One connection far slower than the others is not waited for until a fast one
// comes free: its range is cut where it stands soon after it starts, and the rest
// goes to a new connection while the fast ranges still run.
TEST(DownLoaderPlan, AFarSlowerConnectionIsReplacedWhileTheOthersRun) {
  TScratch S;
  const int Threads = 3;
  const int64_t Part = int64_t(4) << 20;
  const int64_t Size = Part * Threads;
  const std::string Key = UniqueKey("slow-one");
  TwkDownLoader D(nullptr);
  TRecorder R(D);
  D.SetThreadCount(Threads);
  // The fast ranges take two seconds (2 MiB/s), the last one would take 32 s.
  D.SetURL(Peers().Fault().Url("/body?size=" + std::to_string(Size) +
                               "&ranges=1&lastmod=rfc1123&pace=2097152&slowat=" + std::to_string(2 * Part) +
                               "&slowrate=131072&key=" + Key));
  D.SetLocalFile(S.Path("slow-one.bin"));
  TConcurrency Running;
  bool FastDone = false, RestStartedFirst = false;
  R.OnBlock = [&](TwkResourceStateItem* Range, int) {
    Running.Sample(D);
    const TwkResourceStateList& Plan = D.GetResourceState();
    for (int I = 0; I < Plan.Count(); ++I)
      if (Plan[I]->GetResourcePos() < 2 * Part && Plan[I]->GetBytesToProceed() > 0 &&
          Plan[I]->GetBytesProceed() == Plan[I]->GetBytesToProceed())
        FastDone = true;
    if (Range != nullptr && Range->GetResourcePos() > 2 * Part && !FastDone) RestStartedFirst = true;
  };
  ASSERT_TRUE(R.RunAsync());
  EXPECT_EQ(D.GetResourceState().LastStatus(), psSuccess) << D.GetErrors().GetText();
  EXPECT_TRUE(RestStartedFirst) << "the slow range's rest began before a fast range was done";
  EXPECT_TRUE(HoldsPattern(S.Path("slow-one.bin"), Size));
  EXPECT_EQ(R.Bytes, Size) << "no byte written twice";
  EXPECT_TRUE(D.GetResourceState().FitsResource(Size));
  EXPECT_LE(Running.Max, Threads);
}

// Without a taker of every block, small reads that arrive at once are gathered
// into one write. The bytes still land in their own ranges, byte for byte: with
// ranges split as connections come free, after a broken answer, and across a
// stop, after which the plan claims only bytes that are in the file.
TEST(DownLoaderPlan, SmallReadsGatheredIntoWritesKeepToTheirRanges) {
  const int64_t Size = int64_t(8) << 20;
  const int Threads = 4;
  const struct {
    const char* Name;
    std::string Query;
    bool Stop;
  } Cases[] = {
      {"plain", "", false},
      {"split", "&slowat=" + std::to_string(Size / Threads * 3) + "&slowrate=1048576", false},
      {"reset", "&rangefault=reset&rangefaultn=2", false},
      {"stop", "&pace=4194304", true},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    TScratch S;
    const std::string Local = S.Path("gathered.bin");
    TwkDownLoader D(nullptr);
    TRecorder R(D);
    // Progress goes by the plan, as in the window and the command line.
    D.OnDataItemProceed = nullptr;
    D.SetThreadCount(Threads);
    D.SetBatchSize(8192);
    D.SetURL(Peers().Fault().Url("/body?size=" + std::to_string(Size) + "&ranges=1&lastmod=rfc1123" +
                                 C.Query + "&key=" + UniqueKey(std::string("gather-") + C.Name)));
    D.SetLocalFile(Local);
    TwkResourceStateList& Plan = D.GetResourceState();
    bool Stopped = false;
    TPlanWatch Watch(&D, [&] {
      int64_t Done = 0;
      for (int I = 0; I < Plan.Count(); ++I) Done += Plan[I]->GetBytesProceed();
      if (C.Stop && !Stopped && Done >= Size / 4) {
        Stopped = true;
        D.Stop();
      }
    });
    ASSERT_TRUE(R.RunAsync());
    if (C.Stop) {
      ASSERT_EQ(Plan.LastStatus(), psTerminated) << D.GetErrors().GetText();
      const std::string Data = ReadAll(Local);
      for (int I = 0; I < Plan.Count(); ++I)
        for (int64_t B = Plan[I]->GetResourcePos();
             B < Plan[I]->GetResourcePos() + Plan[I]->GetBytesProceed(); ++B)
          ASSERT_EQ(static_cast<uint8_t>(Data[static_cast<size_t>(B)]),
                    wk::test::PatternByte(static_cast<uint64_t>(B)))
              << "range " << I << " claims byte " << B;
      ASSERT_TRUE(R.RunAsync());
    }
    EXPECT_EQ(Plan.LastStatus(), psSuccess) << D.GetErrors().GetText();
    EXPECT_TRUE(HoldsPattern(Local, Size));
    EXPECT_TRUE(Plan.FitsResource(Size));
    for (int I = 0; I < Plan.Count(); ++I)
      EXPECT_EQ(Plan[I]->GetBytesProceed(), Plan[I]->GetBytesToProceed()) << "range " << I;
  }
}
