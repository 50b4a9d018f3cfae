// The download worker against nginx and the fault server: ranges written byte for
// byte into a file-mapping stream, several workers on one file, retries that go on
// at the first byte not written, stops, and answers that do not fit the range.
#include <thread>

#include "dc_test_util.h"

using namespace dctest;

namespace {

constexpr int64_t kFileSize = (1 << 20) + 4321;

std::string NginxFile() { return Peers().CreateFile("dl-file.bin", kFileSize); }

struct TRangeCase {
  const char* Name;
  int64_t Pos;
  int64_t ToProceed;
  int32_t Batch;
  const char* Range;  // what nginx logs, "" for no Range header
  size_t Blocks;
};

class RangeFromNginx : public ::testing::TestWithParam<TRangeCase> {};

}  // namespace

// Each range lands at its offset and nowhere else; blocks are the pieces as they
// arrived, none above BatchSize (so at least Blocks of them), reported in order with
// the position after them.
TEST_P(RangeFromNginx, WritesTheRangeByteForByteAtItsOffset) {
  const TRangeCase& C = GetParam();
  const std::string Name = NginxFile();
  const std::string Out = ScratchFile(std::string("range-") + C.Name);
  const size_t LogBefore = Peers().Nginx().AccessLog().size();
  {
    TwkFileMappingStream Stream(Out, kFileSize, fmCreate);
    TwkResourceInfo Shared;
    TCriticalSection Lock;
    TWorkerRun R(Peers().Nginx().Url("/" + Name), &Stream);
    R.Worker->SetResourceInfo(&Shared);
    R.Worker->SetDataLock(&Lock);
    R.Worker->SetResourcePos(C.Pos);
    R.Worker->SetBytesToProceed(C.ToProceed);
    R.Worker->SetBatchSize(C.Batch);
    ASSERT_EQ(R.Run(), psSuccess) << (R.Errors.empty() ? "" : R.Errors[0]);
    EXPECT_EQ(R.Statuses, (std::vector<TwkProcessStatus>{psProcess, psSuccess}));
    EXPECT_EQ(R.InfoEvents, 0) << "a shared information is known already";
    ASSERT_GE(R.Reports.size(), C.Blocks);
    const int64_t First = C.ToProceed < 0 ? 0 : C.Pos;
    R.ExpectContiguous(First);
    for (const TReport& Block : R.Reports) {
      EXPECT_GT(Block.Size, 0);
      EXPECT_LE(Block.Size, C.Batch);
    }
    const int64_t Bytes = C.ToProceed < 0 ? kFileSize : C.ToProceed;
    EXPECT_EQ(R.ReportedBytes(), Bytes);
    EXPECT_EQ(R.Worker->GetBytesReceived(), Bytes);
    EXPECT_EQ(Shared.GetStatusCode(), C.ToProceed < 0 ? 200 : 206);
  }
  const std::string Data = ReadFile(Out);
  ASSERT_EQ(static_cast<int64_t>(Data.size()), kFileSize);
  const int64_t From = C.ToProceed < 0 ? 0 : C.Pos;
  const int64_t To = C.ToProceed < 0 ? kFileSize : C.Pos + C.ToProceed;
  EXPECT_EQ(FirstPatternMismatch(Data, From, To), -1);
  EXPECT_TRUE(AllZero(Data, 0, From));
  EXPECT_TRUE(AllZero(Data, To));
  auto Log = Peers().Nginx().WaitForAccessLog(LogBefore + 1);
  ASSERT_EQ(Log.size(), LogBefore + 1) << "one request, the data request";
  EXPECT_EQ(Log.back().Range, C.Range);
}

INSTANTIATE_TEST_SUITE_P(
    Ranges, RangeFromNginx,
    ::testing::Values(TRangeCase{"small", 100, 50, 8192, "bytes=100-149", 1},
                      TRangeCase{"unaligned", 12345, 300000, 65536, "bytes=12345-312344", 5},
                      TRangeCase{"tail", kFileSize - 1000, 1000, 8192, "bytes=1051897-1052896", 1},
                      TRangeCase{"whole", 777, -1, 262144, "", 5}),
    [](const auto& Info) { return std::string(Info.param.Name); });

TEST(DownLoadWorker, NothingToProceedMakesNoRequest) {
  const std::string Name = NginxFile();
  const size_t LogBefore = Peers().Nginx().AccessLog().size();
  TwkResourceInfo Shared;
  TWorkerRun R(Peers().Nginx().Url("/" + Name), nullptr);
  R.Worker->SetResourceInfo(&Shared);
  R.Worker->SetBytesToProceed(0);
  EXPECT_EQ(R.Run(), psSuccess);
  EXPECT_TRUE(R.Reports.empty());
  // A request made after this one would show up first; ask nginx for a marker.
  TWorkerRun Marker(Peers().Nginx().Url("/" + Name), nullptr, true);
  EXPECT_EQ(Marker.Run(), psSuccess);
  auto Log = Peers().Nginx().WaitForAccessLog(LogBefore + 1);
  EXPECT_EQ(Log.size(), LogBefore + 1);
}

// Five workers write five ranges of one 256 MiB file through one stream under one
// lock and one shared resource information.
TEST(DownLoadWorker, FiveWorkersWriteFiveRangesOfOneFile) {
  constexpr int64_t Size = 256ll << 20;
  const std::string Name = Peers().CreateFile("dl-256.bin", Size);
  const std::string Out = ScratchFile("five.bin");
  {
    TwkFileMappingStream Stream(Out, Size, fmCreate);
    TwkResourceInfo Shared;
    TCriticalSection Lock;
    std::vector<std::unique_ptr<TWorkerRun>> Runs;
    const int64_t Part = Size / 5;
    for (int I = 0; I < 5; ++I) {
      auto R = std::make_unique<TWorkerRun>(Peers().Nginx().Url("/" + Name), &Stream);
      R->Worker->SetResourceInfo(&Shared);
      R->Worker->SetDataLock(&Lock);
      R->Worker->SetBatchSize(256 * 1024);
      R->Worker->SetResourcePos(I * Part);
      R->Worker->SetBytesToProceed(I == 4 ? Size - 4 * Part : Part);
      Runs.push_back(std::move(R));
    }
    for (auto& R : Runs) R->Start();
    for (auto& R : Runs) EXPECT_EQ(R->Wait(), psSuccess);
    int64_t Pos = 0;
    for (auto& R : Runs) {
      R->ExpectContiguous(Pos);
      Pos += Part;
    }
    EXPECT_EQ(Shared.GetStatusCode(), 206);
    EXPECT_EQ(Shared.GetName(), "/" + Name);
  }
  wk::test::TContentChecker Check;
  std::ifstream F(Out, std::ios::binary);
  std::vector<char> Buf(1 << 20);
  int64_t Total = 0;
  while (F.read(Buf.data(), static_cast<std::streamsize>(Buf.size())) || F.gcount() > 0) {
    Check.Feed(Buf.data(), static_cast<size_t>(F.gcount()));
    Total += F.gcount();
  }
  EXPECT_EQ(Total, Size);
  EXPECT_EQ(Check.FirstMismatch(), -1);
}

// ---- Faults --------------------------------------------------------------------------

namespace {

constexpr int64_t kFaultSize = 20000;

struct TFaultCase {
  const char* Name;
  const char* Query;  // after "/body?size=20000&key=<Name>"
  int64_t Pos;
  int64_t ToProceed;
  int32_t Batch;
  int32_t TryCount;
  TwkProcessStatus Status;
  const char* Error;  // part of the reported error, "" for none
  int64_t Requests;
};

class FaultyAnswer : public ::testing::TestWithParam<TFaultCase> {};

}  // namespace

// Whatever the server does, the bytes written are the range's own, from its start
// and as many as were reported; nothing lands anywhere else.
TEST_P(FaultyAnswer, EndsAsExpectedAndWritesOnlyTheRangesBytes) {
  const TFaultCase& C = GetParam();
  const std::string Key = std::string("dl-") + C.Name;
  const std::string Out = ScratchFile(Key + ".bin");
  {
    TwkFileMappingStream Stream(Out, kFaultSize, fmCreate);
    TwkResourceInfo Shared;
    TWorkerRun R(Peers().Fault().Url("/body?size=20000&key=" + Key + C.Query), &Stream);
    R.Worker->SetResourceInfo(&Shared);
    R.Worker->SetResourcePos(C.Pos);
    R.Worker->SetBytesToProceed(C.ToProceed);
    R.Worker->SetBatchSize(C.Batch);
    R.Worker->SetTryCount(C.TryCount);
    EXPECT_EQ(R.Run(), C.Status) << (R.Errors.empty() ? "" : R.Errors[0]);
    if (*C.Error == 0) {
      EXPECT_TRUE(R.Errors.empty()) << R.Errors.front();
    } else {
      ASSERT_EQ(R.Errors.size(), 1u);
      EXPECT_NE(R.Errors[0].find(C.Error), std::string::npos) << R.Errors[0];
    }
    EXPECT_EQ(Peers().Fault().RequestCount(Key), C.Requests);
    R.ExpectContiguous(C.Pos);
    const int64_t Written = R.ReportedBytes();
    if (C.Status == psSuccess) {
      EXPECT_EQ(Written, C.ToProceed);
    }
    Stream.Flush();
    const std::string Data = ReadFile(Out);
    EXPECT_EQ(FirstPatternMismatch(Data, C.Pos, C.Pos + Written), -1);
    EXPECT_TRUE(AllZero(Data, 0, C.Pos));
    EXPECT_TRUE(AllZero(Data, C.Pos + Written));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Faults, FaultyAnswer,
    ::testing::Values(
        // A dropped connection: the lost block is neither written nor reported, and
        // the next attempt asks for the first byte not written.
        TFaultCase{"drop", "&ranges=1&cut=5000&cutn=1", 1000, 15000, 1024, 3, psSuccess, "", 2},
        TFaultCase{"drop_always", "&ranges=1&cut=5000", 1000, 15000, 1024, 2, psFailed,
                   "terminated abnormally", 2},
        // Without a length the short body only shows as the end of the data.
        TFaultCase{"nolength_drop", "&ranges=1&nolength=1&cut=3000&cutn=1", 500, 8000, 1024, 3, psSuccess, "",
                   2},
        TFaultCase{"nolength_short", "&ranges=1&nolength=1&cut=3000", 500, 8000, 1024, 2, psFailed,
                   "The data ended", 2},
        // Errors of the server are retried after the pause, up to TryCount attempts.
        TFaultCase{"503_twice", "&ranges=1&fail=2&code=503", 0, 20000, 8192, 3, psSuccess, "", 3},
        TFaultCase{"503_try2", "&ranges=1&fail=2&code=503", 0, 20000, 8192, 2, psFailed,
                   "HTTP resource access error occured, code = 503", 2},
        TFaultCase{"500_try1", "&ranges=1&fail=5&code=500", 0, 20000, 8192, 1, psFailed, "code = 500", 1},
        TFaultCase{"500_try0", "&ranges=1&fail=5&code=500", 0, 20000, 8192, 0, psFailed, "code = 500", 1},
        // A server that ignores Range: a range from 0 takes the whole resource (and a
        // retry skips what is written); any other range fails without a retry.
        TFaultCase{"ignored_range_from_0", "", 0, 5000, 1024, 3, psSuccess, "", 1},
        TFaultCase{"ignored_range_retry", "&cut=3000&cutn=1", 0, 10000, 1024, 3, psSuccess, "", 2},
        TFaultCase{"ignored_range_at_100", "", 100, 1000, 1024, 3, psFailed, "whole resource", 1},
        TFaultCase{"wrong_content_range", "&badrange=1", 100, 1000, 1024, 3, psFailed, "bytes 101-1099/20000",
                   1},
        // Without a range only a part that is all of the resource is the resource.
        TFaultCase{"part_for_whole", "&ranges=1&status=206", 0, -1, 8192, 3, psFailed,
                   "to a request for the whole resource", 1}),
    [](const auto& Info) { return std::string(Info.param.Name); });

namespace {

// The fault server's Last-Modified text for a Unix time.
const char* const kModified = "Sun, 09 Sep 2001 01:46:40 GMT";  // 1000000000

struct TVersionCase {
  const char* Name;
  const char* Query;  // after "/body?ranges=1&key=<Name>"
  // The version the range continues, as the resource information tells it.
  int64_t Size;
  const char* ETag;
  const char* LastModified;
  const char* IfRange;
  const char* Changed;  // part of the error of an answer of another version, "" for none
};

class RangeOfAVersion : public ::testing::TestWithParam<TVersionCase> {};

}  // namespace

// A range request names the version it continues; an answer of another version
// (whole in place of the range, or another total, ETag or date) writes nothing and
// ends the worker without a retry, marked as a changed resource.
TEST_P(RangeOfAVersion, IsTakenOnlyFromThatVersion) {
  const TVersionCase& C = GetParam();
  const std::string Key = std::string("version-") + C.Name;
  const std::string Out = ScratchFile(Key + ".bin");
  TwkFileMappingStream Stream(Out, 20000, fmCreate);
  TwkResourceInfo Shared;
  Shared.SetSize(C.Size);
  Shared.SetAllowsRandomAccess(true);
  Shared.SetValidators(C.ETag, C.LastModified, C.IfRange);
  TWorkerRun R(Peers().Fault().Url("/body?ranges=1&key=" + Key + C.Query), &Stream);
  R.Worker->SetResourceInfo(&Shared);
  R.Worker->SetResourcePos(100);
  R.Worker->SetBytesToProceed(1000);
  R.Worker->SetTryCount(3);
  const bool Changes = *C.Changed != 0;
  EXPECT_EQ(R.Run(), Changes ? psFailed : psSuccess) << (R.Errors.empty() ? "" : R.Errors[0]);
  EXPECT_EQ(R.Worker->GetResourceChanged(), Changes);
  EXPECT_EQ(Peers().Fault().RequestCount(Key), 1);
  if (Changes) {
    ASSERT_EQ(R.Errors.size(), 1u);
    EXPECT_EQ(R.Errors[0].rfind("The resource changed on the server during the download: ", 0), 0u);
    EXPECT_NE(R.Errors[0].find(C.Changed), std::string::npos) << R.Errors[0];
    EXPECT_TRUE(R.Reports.empty());
    Stream.Flush();
    EXPECT_TRUE(AllZero(ReadFile(Out)));
  } else {
    EXPECT_TRUE(R.Errors.empty()) << R.Errors.front();
    EXPECT_EQ(R.ReportedBytes(), 1000);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Versions, RangeOfAVersion,
    ::testing::Values(
        TVersionCase{"same_etag", "&size=20000&etag=v0", 20000, "\"v0\"", "", "\"v0\"", ""},
        TVersionCase{"same_date", "&size=20000&lastmod=rfc1123&mtime=1000000000", 20000, "", kModified,
                     kModified, ""},
        // A weak tag is compared, but the date names the version.
        TVersionCase{"weak_etag_and_date", "&size=20000&etag=v0&weak=1&lastmod=rfc1123&mtime=1000000000",
                     20000, "W/\"v0\"", kModified, kModified, ""},
        TVersionCase{"same_total_without_validators", "&size=20000", 20000, "", "", "", ""},
        // A tag that is weak in one answer and strong in another names the same
        // version (Apache marks it weak for the second after the file changed).
        TVersionCase{"weak_then_strong_etag", "&size=20000&etag=v0", 20000, "W/\"v0\"", "", "", ""},
        TVersionCase{"strong_then_weak_etag", "&size=20000&etag=v0&weak=1&ignoreifrange=1", 20000, "\"v0\"",
                     "", "\"v0\"", ""},
        TVersionCase{"weak_etag_of_another_version", "&size=20000&etag=v1&weak=1", 20000, "W/\"v0\"", "", "",
                     "its ETag changed"},
        // The server finds the If-Range stale and sends the whole new version.
        TVersionCase{"stale_etag", "&size=20000&etag=v1", 20000, "\"v0\"", "", "\"v0\"", "its ETag changed"},
        TVersionCase{"stale_date", "&size=20000&lastmod=rfc1123&mtime=1000000001", 20000, "", kModified,
                     kModified, "it was modified"},
        TVersionCase{"whole_without_validators", "&size=20000", 20000, "\"v0\"", "", "\"v0\"",
                     "the whole resource in place of the range"},
        // A server that takes no notice of If-Range: the part shows the new version.
        TVersionCase{"part_of_another_etag", "&size=20000&etag=v1&ignoreifrange=1", 20000, "\"v0\"", "",
                     "\"v0\"", "its ETag changed"},
        TVersionCase{"part_of_another_total", "&size=30000", 20000, "", "", "",
                     "its size changed from 20000 to 30000 bytes"}),
    [](const auto& Info) { return std::string(Info.param.Name); });

TEST(DownLoadWorker, RetriesPauseForReconnectAfter) {
  const std::string Key = "dl-pause";
  TWorkerRun R(Peers().Fault().Url("/body?size=100&fail=3&code=503&key=" + Key), nullptr);
  TwkResourceInfo Shared;
  R.Worker->SetResourceInfo(&Shared);
  R.Worker->SetReconnectAfter(200);
  R.Worker->SetTryCount(5);
  std::vector<int32_t> Pauses;
  R.Worker->OnTimeOut = [&](int32_t V) {
    if (V == 200) Pauses.push_back(V);
  };
  EXPECT_EQ(R.Run(), psSuccess);
  EXPECT_EQ(Pauses.size(), 3u);
  EXPECT_GE(R.ElapsedMs, 3 * 200);
  EXPECT_EQ(Peers().Fault().RequestCount(Key), 4);
}

// A read times out when no byte comes for TimeOut: each attempt keeps all that
// arrived before the stall (a whole block and the piece after it) and ends after
// TimeOut without data.
TEST(DownLoadWorker, TimedOutReadsAreRetriedAndEndIn258) {
  TWorkerRun R(Peers().Fault().Url("/stall?after=10000"), nullptr);
  TwkResourceInfo Shared;
  R.Worker->SetResourceInfo(&Shared);
  R.Worker->SetTimeOut(300);
  R.Worker->SetTryCount(2);
  EXPECT_EQ(R.Run(), psFailed);
  ASSERT_EQ(R.Errors.size(), 1u);
  EXPECT_EQ(R.Errors[0], "Request timeout");
  EXPECT_EQ(R.Codes[0], 258);
  EXPECT_GE(R.ElapsedMs, 2 * 300);
  std::vector<int64_t> Ends;
  for (const TReport& Block : R.Reports)
    if (Block.Pos == 10000) Ends.push_back(Block.Pos);
  EXPECT_EQ(Ends.size(), 2u) << "without a range each attempt starts at 0 and keeps its 10000 bytes";
  EXPECT_EQ(R.ReportedBytes(), 2 * 10000);
}

// A link slower than a block per time-out (1000 bytes every 150 ms against a block
// of 64 KiB and a time-out of 1 s) is not timed out: every piece is written and
// reported as it comes.
TEST(DownLoadWorker, ASlowButSteadyBodyIsNeverTimedOut) {
  TWorkerRun R(Peers().Fault().Url("/drip?size=10000&every=150&piece=1000"), nullptr);
  TwkResourceInfo Shared;
  R.Worker->SetResourceInfo(&Shared);
  R.Worker->SetBatchSize(65536);
  R.Worker->SetTimeOut(1000);
  R.Worker->SetTryCount(1);
  ASSERT_EQ(R.Run(), psSuccess) << (R.Errors.empty() ? "" : R.Errors[0]);
  EXPECT_GT(R.ElapsedMs, 1000) << "the body took longer than one time-out";
  EXPECT_EQ(R.ReportedBytes(), 10000);
  EXPECT_GE(R.Reports.size(), 5u) << "pieces are reported as they arrive, not as one block";
  R.ExpectContiguous(0);
}

// A stop cuts the pause short: the next attempt ends after its first step.
TEST(DownLoadWorker, StopDuringThePauseEndsTerminatedAtOnce) {
  const std::string Key = "dl-stop-pause";
  TWorkerRun R(Peers().Fault().Url("/body?size=100&fail=10&code=503&key=" + Key), nullptr);
  TwkResourceInfo Shared;
  R.Worker->SetResourceInfo(&Shared);
  R.Worker->SetReconnectAfter(60000);
  std::atomic<bool> Paused{false};
  R.Worker->OnTimeOut = [&](int32_t V) {
    if (V == 60000 && !Paused.exchange(true)) std::thread([&R] { R.Worker->Stop(); }).detach();
  };
  EXPECT_EQ(R.Run(), psTerminated);
  EXPECT_LT(R.ElapsedMs, 10000);
  EXPECT_TRUE(R.Errors.empty());
  EXPECT_EQ(Peers().Fault().RequestCount(Key), 1);
  EXPECT_EQ(R.Statuses, (std::vector<TwkProcessStatus>{psProcess, psTerminated}));
}

// Without OnDataProceed, OnProgress follows the position: a few calls for many
// blocks, each after the bytes it counts were written, and the last one, before
// the worker's end status, at the last byte written, also when the worker is
// stopped in a read that waits.
TEST(DownLoadWorker, ProgressWithoutTheDataIsCoalescedAndEndsAtTheLastByteWritten) {
  struct TCase {
    const char* Name;
    bool Stop;
  };
  for (const TCase& C : {TCase{"whole", false}, TCase{"stopped", true}}) {
    SCOPED_TRACE(C.Name);
    const std::string Out = ScratchFile(std::string("progress-") + C.Name);
    const int64_t Size = C.Stop ? 20000 : kFileSize;
    TwkFileMappingStream Stream(Out, Size, fmCreate);
    TwkInternetConnection Connection(nullptr);
    const std::string Url =
        C.Stop ? Peers().Fault().Url("/stall?after=20000") : Peers().Nginx().Url("/" + NginxFile());
    TWorkerRun R(Url, &Stream);
    TwkResourceInfo Shared;
    R.Worker->SetResourceInfo(&Shared);
    R.Worker->SetConnection(&Connection);
    R.Worker->SetBatchSize(8192);
    R.Worker->SetTimeOut(60000);
    R.Worker->OnDataProceed = nullptr;
    struct TProgress {
      int64_t Pos;
      size_t StatusesBefore;
    };
    std::vector<TProgress> Progress;
    R.Worker->OnProgress = [&](TObject*, TwkResourceInfo*, int64_t Pos) {
      Progress.push_back({Pos, R.Statuses.size()});
      // Written before it is counted.
      const std::string Data = ReadFile(Out);
      EXPECT_EQ(FirstPatternMismatch(Data, 0, Pos), -1) << Pos;
    };
    std::thread Stopper;
    if (C.Stop)
      Connection.OnBeforeFireAction = [&](TObject*, TwkInternetAction* A) {
        // The read after the 20000th byte waits for data that never comes.
        if (dynamic_cast<TwkInternetReadFileAction*>(A) && R.Worker->GetBytesReceived() == 20000 &&
            !Stopper.joinable())
          Stopper = std::thread([&R] { R.Worker->Stop(); });
      };
    EXPECT_EQ(R.Run(), C.Stop ? psTerminated : psSuccess) << (R.Errors.empty() ? "" : R.Errors[0]);
    if (Stopper.joinable()) Stopper.join();
    ASSERT_FALSE(Progress.empty());
    EXPECT_EQ(Progress.back().Pos, Size);
    EXPECT_EQ(Progress.back().StatusesBefore, 1u) << "the last position comes before the end status";
    for (size_t I = 1; I < Progress.size(); ++I) EXPECT_GT(Progress[I].Pos, Progress[I - 1].Pos);
    if (!C.Stop) {
      EXPECT_LT(Progress.size(), static_cast<size_t>(Size / 8192 / 2)) << "far fewer calls than blocks";
    }
  }
}

// A stop while a read blocks loses nothing that arrived: every byte before the
// stall is written and reported; the worker ends terminated, or failed when that
// was its last attempt.
TEST(DownLoadWorker, StopDuringABlockedReadKeepsEveryByteThatArrived) {
  for (int32_t Tries : {5, 1}) {
    SCOPED_TRACE(Tries);
    const std::string Out = ScratchFile("stop-read-" + std::to_string(Tries));
    TwkFileMappingStream Stream(Out, 30000, fmCreate);
    TwkInternetConnection Connection(nullptr);
    TWorkerRun R(Peers().Fault().Url("/stall?after=20000"), &Stream);
    R.Worker->SetConnection(&Connection);
    R.Worker->SetTryCount(Tries);
    R.Worker->SetReconnectAfter(60000);
    R.Worker->SetTimeOut(60000);
    std::thread Stopper;
    Connection.OnBeforeFireAction = [&](TObject*, TwkInternetAction* A) {
      // The read after the 20000th byte waits for data that never comes.
      if (dynamic_cast<TwkInternetReadFileAction*>(A) && R.ReportedBytes() == 20000 && !Stopper.joinable())
        Stopper = std::thread([&R] { R.Worker->Stop(); });
    };
    // Stopped, also when the aborted read was the last attempt.
    EXPECT_EQ(R.Run(), psTerminated);
    if (Stopper.joinable()) Stopper.join();
    EXPECT_LT(R.ElapsedMs, 10000);
    EXPECT_TRUE(R.Errors.empty()) << "errors of a stopped worker are not reported";
    ASSERT_FALSE(R.Reports.empty());
    EXPECT_EQ(R.Reports.back().Pos, 20000);
    const std::string Data = ReadFile(Out);
    EXPECT_EQ(FirstPatternMismatch(Data, 0, 20000), -1);
    EXPECT_TRUE(AllZero(Data.substr(20000)));
  }
}
