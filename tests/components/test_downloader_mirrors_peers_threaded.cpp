// One download from several sources: the item's URL and mirrors of the same file
// share the range plan; a mirror that disagrees or fails is dropped and its ranges
// go to another source.
#include <string>
#include <vector>

#include "downloader_test_util.h"

using namespace dltest;

namespace {

std::string UniqueKey(const std::string& Name) { return Name + "-" + std::to_string(wk::test::NowMs()); }

std::string FaultBody(int64_t Size, const std::string& Key, const std::string& Extra = "") {
  return Peers().Fault().Url("/body?size=" + std::to_string(Size) + "&ranges=1&lastmod=rfc1123&key=" + Key +
                             Extra);
}

bool Mentions(const std::vector<std::string>& Errors, const std::string& Text) {
  for (const std::string& E : Errors)
    if (E.find(Text) != std::string::npos) return true;
  return false;
}

}  // namespace

// nginx and the fault server serve the same bytes under other validators (nginx's
// ETag and date, the mirror's own): both take part, the file is right byte for
// byte, and no mirror is dropped for validators that differ across servers.
TEST(DownLoaderMirrors, TheUrlAndAMirrorBothServeRangesOfOneFile) {
  TScratch S;
  const int64_t Size = int64_t(8) << 20;
  const std::string Name = Peers().CreateFile("mirrored-8m.bin", static_cast<uint64_t>(Size));
  const std::string Key = UniqueKey("mirror-ok");
  TwkDownLoader D(nullptr);
  TRecorder R(D);
  D.SetThreadCount(4);
  D.SetURL(Peers().Nginx().Url("/" + Name));
  D.GetItem()->SetMirrors({FaultBody(Size, Key, "&etag=other")});
  D.SetLocalFile(S.Path("mirrored.bin"));
  // Every block is reported with the download's information, whichever source sent it.
  int Foreign = 0;
  auto Recorded = D.OnDataItemProceed;
  D.OnDataItemProceed = [&](TObject* Sender, TwkResourceInfo* Info, TwkResourceStateItem* Range,
                            const char* Data, int Length) {
    if (Info != D.GetItem()->GetResourceInfo()) ++Foreign;
    Recorded(Sender, Info, Range, Data, Length);
  };
  ASSERT_TRUE(R.RunAsync());
  EXPECT_EQ(Foreign, 0);
  EXPECT_EQ(D.GetResourceState().LastStatus(), psSuccess) << D.GetErrors().GetText();
  EXPECT_TRUE(HoldsPattern(S.Path("mirrored.bin"), Size));
  EXPECT_EQ(R.Bytes, Size) << "each byte written once";
  EXPECT_FALSE(Mentions(R.Errors, "no longer used")) << R.Joined();
  const TwkDownLoadSources& Sources = D.GetItem()->GetSources();
  EXPECT_FALSE(Sources.IsDropped(1));
  EXPECT_GT(Sources.BytesOf(0), 0);
  EXPECT_GT(Sources.BytesOf(1), 0);
  EXPECT_GT(Peers().Fault().BytesSent(Key), Size / 8) << "the mirror served ranges";
}

// A source that disagrees or fails is dropped: the download completes from the
// others with the file right; only when no source is left does it fail.
TEST(DownLoaderMirrors, ASourceThatDisagreesOrFailsIsDroppedAndTheOthersFinish) {
  const int64_t Size = int64_t(2) << 20;
  const std::string Name = Peers().CreateFile("mirrored-2m.bin", static_cast<uint64_t>(Size));
  const std::string Good = Peers().Nginx().Url("/" + Name);
  const std::string Key = UniqueKey("mirror-bad");
  const struct {
    const char* Title;
    std::string Url;
    std::string Mirror;
    TwkProcessStatus Status;
    const char* Why;
  } Cases[] = {
      {"another size", Good, FaultBody(Size + 1, Key + "-size"), psSuccess, "bytes, not"},
      {"not found", Good, FaultBody(Size, Key + "-404", "&status=404"), psSuccess, "no longer used"},
      {"reset ranges", Good, FaultBody(Size, Key + "-reset", "&rangefault=reset&rangefaultn=1000"), psSuccess,
       "no longer used"},
      // Its first answer is one version, its ranges another: it changed under the
      // download, which must not start over for it.
      {"changes", Good, FaultBody(Size, Key + "-change", "&etag=m&changeafter=1"), psSuccess,
       "no longer used"},
      // The same, with the answer to its first request overtaken by the second's:
      // the version it changed to must not be taken for the one it serves.
      {"changes, its first answer late", Good,
       FaultBody(Size, Key + "-change-late", "&etag=m&changeafter=1&firstdelay=300"), psSuccess,
       "no longer used"},
      // FTP serves no ranges with an end.
      {"an FTP mirror", Good,
       "ftp://" + std::string(wk::test::kUser) + ":" + wk::test::kPassword + "@" +
           Peers().Ftp().Url("/" + Name).substr(6),
       psSuccess, "does not serve byte ranges"},
      {"the URL fails", FaultBody(Size, Key + "-url", "&rangefault=reset&rangefaultn=1000"), Good, psSuccess,
       "no longer used"},
      {"every source fails", FaultBody(Size, Key + "-all", "&rangefault=reset&rangefaultn=1000"),
       FaultBody(Size + 1, Key + "-all-size"), psFailed, "bytes, not"},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Title);
    TScratch S;
    TwkDownLoader D(nullptr);
    TRecorder R(D);
    D.SetThreadCount(4);
    D.SetTryCount(2);
    D.SetURL(C.Url);
    D.GetItem()->SetMirrors({C.Mirror});
    D.SetLocalFile(S.Path("dropped.bin"));
    ASSERT_TRUE(R.RunAsync());
    EXPECT_EQ(D.GetResourceState().LastStatus(), C.Status) << R.Joined();
    EXPECT_TRUE(Mentions(R.Errors, C.Why)) << R.Joined();
    EXPECT_FALSE(Mentions(R.Errors, "starts over")) << R.Joined();
    EXPECT_FALSE(Mentions(R.Errors, wk::test::kPassword)) << "a mirror's password is never shown";
    if (C.Status == psSuccess) {
      EXPECT_TRUE(HoldsPattern(S.Path("dropped.bin"), Size));
      EXPECT_EQ(R.Statuses.back(), psSuccess);
      EXPECT_EQ(std::count(R.Statuses.begin(), R.Statuses.end(), psFailed), 0) << "never reported failed";
    }
  }
}

// A mirror whose connections are slow gets fewer bytes than the fast URL: ranges
// that come free go to the fastest source. Bytes are counted, not timed.
TEST(DownLoaderMirrors, ASlowMirrorGetsFewerBytesThanAFastSource) {
  TScratch S;
  const int64_t Size = int64_t(16) << 20;
  const std::string Fast = UniqueKey("fast");
  const std::string Slow = UniqueKey("slow");
  TwkDownLoader D(nullptr);
  TRecorder R(D);
  D.SetThreadCount(4);
  D.SetURL(FaultBody(Size, Fast));
  D.GetItem()->SetMirrors({FaultBody(Size, Slow, "&pace=262144")});
  D.SetLocalFile(S.Path("slow-mirror.bin"));
  ASSERT_TRUE(R.RunAsync());
  EXPECT_EQ(D.GetResourceState().LastStatus(), psSuccess) << D.GetErrors().GetText();
  EXPECT_TRUE(HoldsPattern(S.Path("slow-mirror.bin"), Size));
  const int64_t SlowBytes = Peers().Fault().BytesSent(Slow);
  EXPECT_GT(SlowBytes, 0) << "the mirror took part";
  // In turn it would have had half of the ranges.
  EXPECT_LT(SlowBytes, Size / 4);
  EXPECT_GT(Peers().Fault().BytesSent(Fast), SlowBytes);
}
