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

// Each range lands at its offset and nowhere else; blocks are BatchSize bytes, the
// last one shorter, reported in order with the position after them.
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
    ASSERT_EQ(R.Reports.size(), C.Blocks);
    const int64_t First = C.ToProceed < 0 ? 0 : C.Pos;
    R.ExpectContiguous(First);
    for (size_t I = 0; I + 1 < R.Reports.size(); ++I) EXPECT_EQ(R.Reports[I].Size, C.Batch);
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
  EXPECT_TRUE(AllZero(Data.substr(0, From)));
  EXPECT_TRUE(AllZero(Data.substr(To)));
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
    for (int I = 0; I < 5; ++I) Runs[I]->ExpectContiguous(I * Part);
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
