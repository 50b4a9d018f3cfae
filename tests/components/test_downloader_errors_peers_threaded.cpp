// The downloader's failures by kind: a failure that another attempt cannot mend
// ends the download at once, with its kind and where it happened; a passing one is
// tried again after a pause that grows, or that the server asks for, and each pause
// is announced first.
#include <sys/stat.h>

#include "downloader_test_util.h"

using namespace dltest;

namespace {

struct TRetry {
  int Attempt, Of, DelayMs;
  std::string Reason;
};

// A download with five attempts and pauses long enough that any retry of a final
// failure shows in its time.
struct TRun {
  TScratch S;
  TwkDownLoader D{nullptr};
  TRecorder R{D};
  std::vector<TRetry> Retries;
  int64_t ElapsedMs = 0;
  TRun() {
    D.SetTryCount(5);
    D.SetReconnectAfter(5000);
    D.SetTimeOut(20000);
    D.OnRetry = [this](TObject*, TwkResourceStateItem*, int Attempt, int Of, int DelayMs,
                       const std::string& Reason) {
      Retries.push_back({Attempt, Of, DelayMs, Reason});
    };
  }
  TwkProcessStatus Run(const std::string& Url, const std::string& File = "out.bin") {
    D.SetURL(Url);
    D.SetLocalFile(File.empty() ? "" : (File[0] == '/' ? File : S.Path(File)));
    const int64_t Start = wk::test::NowMs();
    EXPECT_TRUE(R.RunAsync());
    ElapsedMs = wk::test::NowMs() - Start;
    return D.GetResourceState().LastStatus();
  }
  TwkErrorKind Kind() { return D.GetItem()->GetErrorKind(); }
  const TwkErrorList::TEntry& LastError() {
    TwkErrorList& E = D.GetErrors();
    static const TwkErrorList::TEntry None;
    return E.Count() > 0 ? E.GetItem(E.Count() - 1) : None;
  }
};

struct TFinalCase {
  const char* Name;
  std::function<std::string()> Url;
  TwkErrorKind Kind;
  const char* Where;  // part of the failing URL the error names
};

class FinalFailure : public ::testing::TestWithParam<TFinalCase> {};

std::string Fault(const std::string& PathAndQuery) { return Peers().Fault().Url(PathAndQuery); }

}  // namespace

// Whatever the number of attempts, these end at the first, well within the first
// pause, and the error says where and of which kind.
TEST_P(FinalFailure, EndsAtOnceWithItsKind) {
  const TFinalCase& C = GetParam();
  TRun T;
  EXPECT_EQ(T.Run(C.Url()), psFailed);
  EXPECT_LT(T.ElapsedMs, 2000);
  EXPECT_TRUE(T.Retries.empty());
  EXPECT_EQ(T.Kind(), C.Kind);
  ASSERT_EQ(T.D.GetErrors().Count(), 1) << T.D.GetErrors().GetText();
  EXPECT_EQ(T.LastError().Kind, C.Kind);
  EXPECT_NE(T.LastError().Where.find(C.Where), std::string::npos) << T.LastError().Where;
  EXPECT_TRUE(T.S.Files().empty()) << "nothing is written for a refused download";
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, FinalFailure,
    ::testing::Values(
        TFinalCase{"NotFound", [] { return Peers().Nginx().Url("/no-such-file.bin"); }, ekRequestRefused,
                   "/no-such-file.bin"},
        TFinalCase{"Forbidden", [] { return Fault("/body?size=100&fail=9&code=403&key=e403"); },
                   ekRequestRefused, "/body?size=100"},
        TFinalCase{"LoginRefused",
                   [] {
                     Peers().CreateFile("errors-auth.bin", 1000);
                     const std::string U = Peers().Nginx().Url("/auth/errors-auth.bin");
                     return "http://" + std::string(wk::test::kUser) + ":wrong@" + U.substr(7);
                   },
                   ekLoginRefused, "/auth/errors-auth.bin"},
        TFinalCase{"NoLogin", [] { return Peers().Nginx().Url("/auth/errors-auth.bin"); }, ekLoginRefused,
                   "/auth/"},
        TFinalCase{"NameNotResolved", [] { return std::string("http://no-such-host.invalid/x.bin"); },
                   ekNameNotResolved, "no-such-host.invalid"},
        // The host of the redirect's target, not the one asked first.
        TFinalCase{"RedirectToNameNotResolved",
                   [] { return Fault("/redirect?to=http://elsewhere.invalid/y.bin"); }, ekNameNotResolved,
                   "elsewhere.invalid"},
        TFinalCase{"ExpiredCertificate",
                   [] {
                     Peers().CreateFile("errors-tls.bin", 1000);
                     return Peers().Nginx().HttpsUrl(wk::test::TCertKind::Expired, "/errors-tls.bin");
                   },
                   ekCertificate, "https://127.0.0.1"},
        TFinalCase{
            "SelfSigned",
            [] { return Peers().Nginx().HttpsUrl(wk::test::TCertKind::SelfSigned, "/errors-tls.bin"); },
            ekCertificate, "https://"},
        TFinalCase{"FtpFileMissing", [] { return Peers().Ftp().Url("/no-such-file.bin"); }, ekRequestRefused,
                   "ftp://"},
        TFinalCase{"FtpLoginRefused",
                   [] {
                     const std::string U = Peers().Ftp().Url("/errors-auth.bin");
                     return "ftp://" + std::string(wk::test::kUser) + ":wrong@" + U.substr(6);
                   },
                   ekLoginRefused, "ftp://127.0.0.1"}),
    [](const auto& Info) { return std::string(Info.param.Name); });

TEST(DownLoaderErrors, ALocalFileThatCannotBeCreatedEndsTheDownloadAtOnce) {
  const std::string Name = Peers().CreateFile("errors-local.bin", 300000);
  TRun T;
  // A file where a folder is wanted: not even root can create anything below it.
  std::ofstream(T.S.Path("plain-file")) << "x";
  EXPECT_EQ(T.Run(Peers().Nginx().Url("/" + Name), T.S.Path("plain-file/sub/out.bin")), psFailed);
  EXPECT_LT(T.ElapsedMs, 2000);
  EXPECT_EQ(T.Kind(), ekLocalFile);
  EXPECT_EQ(T.LastError().Kind, ekLocalFile);
  EXPECT_NE(T.LastError().Where.find("plain-file/sub/out.bin"), std::string::npos) << T.LastError().Where;
}

// One range refused while the others still have seconds to go: they are stopped,
// the download fails at once, and only the refusal is reported.
TEST(DownLoaderErrors, ARangeRefusedForGoodStopsTheOtherRanges) {
  TRun T;
  T.D.SetThreadCount(4);
  T.D.SetBatchSize(16384);
  // 4 ranges of 250 000 bytes at 25 000 bytes/s would take ten seconds; the second
  // request of the key (the first range request) is refused.
  const std::string Key = "range403-" + std::to_string(wk::test::NowMs());
  const std::string Url = Fault("/body?size=1000000&ranges=1&pace=25000&failnth=2&code=403&key=" + Key);
  EXPECT_EQ(T.Run(Url), psFailed);
  EXPECT_LT(T.ElapsedMs, 2000);
  EXPECT_EQ(T.Kind(), ekRequestRefused);
  EXPECT_EQ(T.D.GetErrors().Count(), 1) << T.D.GetErrors().GetText();
  EXPECT_TRUE(T.Retries.empty());
  ASSERT_EQ(T.D.GetResourceState().Count(), 4);
  for (int I = 0; I < 4; ++I) EXPECT_EQ(T.D.GetResourceState().GetItem(I)->GetStatus(), psFailed) << I;
  // The information and at most one request for each range: none was asked for again.
  EXPECT_LE(Peers().Fault().RequestCount(Key), 5);
}

namespace {

struct TPassingCase {
  const char* Name;
  std::function<std::string()> Url;
  int Tries;
  TwkProcessStatus Status;
  TwkErrorKind Kind;   // of the failure when the download fails
  const char* Reason;  // of each retry
};

class PassingFailure : public ::testing::TestWithParam<TPassingCase> {};

}  // namespace

// These are tried again after the pause, announced with the attempt to come, the
// number of attempts and the reason (the status text as the server sent it).
TEST_P(PassingFailure, IsTriedAgainAfterAnAnnouncedPause) {
  const TPassingCase& C = GetParam();
  TRun T;
  T.D.SetTryCount(C.Tries);
  T.D.SetReconnectAfter(50);
  T.D.SetTimeOut(400);
  EXPECT_EQ(T.Run(C.Url()), C.Status) << T.D.GetErrors().GetText();
  ASSERT_FALSE(T.Retries.empty());
  for (size_t I = 0; I < T.Retries.size(); ++I) {
    EXPECT_EQ(T.Retries[I].Attempt, static_cast<int>(I) + 2);
    EXPECT_EQ(T.Retries[I].Of, C.Tries);
    EXPECT_EQ(T.Retries[I].DelayMs, 50);
    EXPECT_NE(T.Retries[I].Reason.find(C.Reason), std::string::npos) << T.Retries[I].Reason;
  }
  if (C.Status == psFailed) {
    EXPECT_EQ(T.Retries.size(), static_cast<size_t>(C.Tries - 1));
    EXPECT_EQ(T.Kind(), C.Kind);
    EXPECT_EQ(T.LastError().Kind, C.Kind);
  } else {
    EXPECT_TRUE(HoldsPattern(T.S.Path("out.bin"), 20000));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, PassingFailure,
    ::testing::Values(
        TPassingCase{"ServiceUnavailable", [] { return Fault("/body?size=20000&fail=2&code=503&key=p503"); },
                     3, psSuccess, ekNone, "503 Planned Failure"},
        TPassingCase{"ServerError", [] { return Fault("/body?size=20000&fail=9&code=500&key=p500"); }, 3,
                     psFailed, ekServerError, "500 Planned Failure"},
        TPassingCase{"RequestTimeout", [] { return Fault("/body?size=20000&fail=1&code=408&key=p408"); }, 3,
                     psSuccess, ekNone, "408 Planned Failure"},
        TPassingCase{"TooManyRequests", [] { return Fault("/body?size=20000&fail=1&code=429&key=p429"); }, 3,
                     psSuccess, ekNone, "429 Planned Failure"},
        TPassingCase{"Reset", [] { return Fault("/reset?after=10"); }, 3, psFailed, ekConnection, "reset"},
        TPassingCase{"Refused",
                     [] {
                       // Held, bound and not listening, for the whole run: refused.
                       static const wk::test::TPortReservation Held;
                       return "http://127.0.0.1:" + std::to_string(Held.Port()) + "/x";
                     },
                     2, psFailed, ekConnection, "could not be established"},
        TPassingCase{"Stalled", [] { return Fault("/stall?after=-1"); }, 2, psFailed, ekTimeout,
                     "Request timeout"}),
    [](const auto& Info) { return std::string(Info.param.Name); });

TEST(DownLoaderErrors, PausesGrowToTheirLimit) {
  TRun T;
  T.D.SetReconnectAfter(20);
  T.D.SetMaxReconnectAfter(70);
  EXPECT_EQ(T.Run(Fault("/body?size=20000&fail=4&code=503&key=grow")), psSuccess);
  std::vector<int> Delays;
  for (const TRetry& R : T.Retries) Delays.push_back(R.DelayMs);
  EXPECT_EQ(Delays, (std::vector<int>{20, 40, 70, 70}));
}

TEST(DownLoaderErrors, TheServersRetryAfterLengthensThePause) {
  TRun T;
  T.D.SetReconnectAfter(50);
  EXPECT_EQ(T.Run(Fault("/body?size=20000&fail=1&code=503&retryafter=1&key=retryafter")), psSuccess);
  ASSERT_EQ(T.Retries.size(), 1u);
  EXPECT_EQ(T.Retries[0].DelayMs, 1000);
  EXPECT_GE(T.ElapsedMs, 1000);
}
