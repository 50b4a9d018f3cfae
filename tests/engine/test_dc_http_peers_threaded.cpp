// The worker base and the HTTP request exchange against nginx, the fault server,
// tinyproxy and the FTP server: resource information from the headers, the three
// date forms, credentials for servers and proxies, certificate recovery, URLs that
// lead nowhere, reuse of a kept connection, FTP information and data.
#include <cmath>

#include "dc_test_util.h"
#include "platform/wkUtilsTime.h"

using namespace dctest;
using wk::test::kPassword;
using wk::test::kUser;

namespace {

// The fault server's default Last-Modified moment as the local date-time the
// worker keeps.
TDateTime FaultMtime() { return UtcToLocalDateTime(UnixToDateTime(784111777)); }

bool SameMoment(TDateTime A, TDateTime B) { return std::fabs(A - B) * 86400.0 < 1.0; }

}  // namespace

TEST(InfoWorker, LearnsWhatNginxTellsOfAFile) {
  const std::string Name = Peers().CreateFile("info.bin", 123456);
  Peers().SetFileTime(Name, 1600000000);
  TWorkerRun R(Peers().Nginx().Url("/" + Name), nullptr, true);
  ASSERT_EQ(R.Run(), psSuccess) << (R.Errors.empty() ? "" : R.Errors[0]);
  EXPECT_EQ(R.Statuses, (std::vector<TwkProcessStatus>{psProcess, psSuccess}));
  EXPECT_EQ(R.InfoEvents, 1);
  EXPECT_TRUE(R.Reports.empty());
  EXPECT_EQ(R.Info_.GetSize(), 123456);
  EXPECT_EQ(R.Info_.GetName(), "/" + Name);
  EXPECT_EQ(R.Info_.GetStatusCode(), 200);
  EXPECT_EQ(R.Info_.GetStatusText(), "OK");
  EXPECT_EQ(R.Info_.GetContentType(), "application/octet-stream");
  EXPECT_TRUE(R.RandomAccess);
  EXPECT_FALSE(R.Info_.GetCompressed());
  EXPECT_TRUE(SameMoment(R.Info_.GetDate(), UtcToLocalDateTime(UnixToDateTime(1600000000))));
  ASSERT_GT(R.Worker->GetResponseHeader().Count(), 2);
  EXPECT_EQ(R.Worker->GetResponseHeader()[0].rfind("HTTP/1.1 200", 0), 0u);
  EXPECT_EQ(R.Worker->GetURL(), Peers().Nginx().Url("/" + Name));
}

namespace {

struct THeaderCase {
  const char* Name;
  std::string Path;
  int64_t Size;  // -1: some size above 0
  bool RandomAccess;
  bool DateFromServer;  // else the moment the information was made
  bool Compressed;
  const char* ContentType;
  const char* Disposition;
};

class HeaderRules : public ::testing::TestWithParam<THeaderCase> {};

std::string Raw(const std::string& Answer) {
  std::string Encoded;
  for (const char C : Answer) Encoded += Format("%%%02X", static_cast<unsigned char>(C));
  return "/raw?data=" + Encoded;
}

}  // namespace

TEST_P(HeaderRules, TurnTheResponseIntoResourceInformation) {
  const THeaderCase& C = GetParam();
  TWorkerRun R(Peers().Fault().Url(C.Path), nullptr, true);
  const TDateTime Before = Now();
  ASSERT_EQ(R.Run(), psSuccess) << (R.Errors.empty() ? "" : R.Errors[0]);
  EXPECT_TRUE(R.Errors.empty());
  if (C.Size >= 0)
    EXPECT_EQ(R.Info_.GetSize(), C.Size);
  else
    EXPECT_GT(R.Info_.GetSize(), 0);
  EXPECT_EQ(R.RandomAccess, C.RandomAccess);
  EXPECT_EQ(R.Info_.GetCompressed(), C.Compressed);
  EXPECT_EQ(R.Info_.GetContentType(), C.ContentType);
  EXPECT_EQ(R.Info_.GetContentDisposition(), C.Disposition);
  if (C.DateFromServer)
    EXPECT_TRUE(SameMoment(R.Info_.GetDate(), FaultMtime())) << R.Info_.GetDate();
  else
    EXPECT_GE(R.Info_.GetDate(), Before - 1.0 / 86400);
}

INSTANTIATE_TEST_SUITE_P(
    Headers, HeaderRules,
    ::testing::Values(
        // Without a date and without byte ranges the size is not trusted.
        THeaderCase{"no_date_no_ranges", "/body?size=100", 0, false, false, false, "application/octet-stream",
                    ""},
        THeaderCase{"ranges", "/body?size=100&ranges=1", 100, true, false, false, "application/octet-stream",
                    ""},
        // All three HTTP date forms are read.
        THeaderCase{"rfc1123", "/body?size=100&lastmod=rfc1123", 100, false, true, false,
                    "application/octet-stream", ""},
        THeaderCase{"rfc850", "/body?size=100&lastmod=rfc850", 100, false, true, false,
                    "application/octet-stream", ""},
        THeaderCase{"asctime", "/body?size=100&lastmod=asctime", 100, false, true, false,
                    "application/octet-stream", ""},
        // A date nobody can read is passed over; the download goes on.
        THeaderCase{"bad_date", "/body?size=100&lastmod=bad&ranges=1", 100, true, false, false,
                    "application/octet-stream", ""},
        THeaderCase{"gzip", "/body?size=100&gzip=1&lastmod=rfc1123", -1, false, true, true,
                    "application/octet-stream", ""},
        // Neither type nor length: nothing to go by.
        THeaderCase{"bare", Raw("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nabc"), 0, false, false, false,
                    "", ""},
        THeaderCase{
            "disposition",
            Raw("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nAccept-Ranges: bytes\r\n"
                "Content-Disposition: attachment; filename=\"a.txt\"\r\nContent-Length: 3\r\n\r\nabc"),
            3, true, false, false, "text/plain", "attachment; filename=\"a.txt\""}),
    [](const auto& Info) { return std::string(Info.param.Name); });

namespace {

struct TAnswerCase {
  const char* Name;
  std::string Path;
  TwkProcessStatus Status;
  int64_t Size;
  bool RandomAccess;
  const char* Error;  // part of the reported error, "" for none
  int32_t Code;
};

class InfoAnswers : public ::testing::TestWithParam<TAnswerCase> {};

}  // namespace

// Only a 200 or a 206 carries the resource, and a part tells its size by the total
// of its Content-Range; a size whose low 32 bits are all ones keeps its ranges.
TEST_P(InfoAnswers, GiveTheResourcesSizeOrFail) {
  const TAnswerCase& C = GetParam();
  TWorkerRun R(Peers().Fault().Url(C.Path), nullptr, true);
  R.Worker->SetTryCount(1);
  ASSERT_EQ(R.Run(), C.Status) << (R.Errors.empty() ? "" : R.Errors[0]);
  if (*C.Error == 0) {
    EXPECT_TRUE(R.Errors.empty()) << R.Errors.front();
    EXPECT_EQ(R.Info_.GetSize(), C.Size);
    EXPECT_EQ(R.RandomAccess, C.RandomAccess);
  } else {
    ASSERT_EQ(R.Errors.size(), 1u);
    EXPECT_NE(R.Errors[0].find(C.Error), std::string::npos) << R.Errors[0];
    EXPECT_EQ(R.Codes[0], C.Code);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Answers, InfoAnswers,
    ::testing::Values(
        TAnswerCase{"part_with_total",
                    Raw("HTTP/1.1 206 Partial Content\r\nContent-Type: application/octet-stream\r\n"
                        "Content-Range: bytes 0-999/3145851\r\nContent-Length: 1000\r\nConnection: close"
                        "\r\n\r\n" +
                        std::string(1000, 'x')),
                    psSuccess, 3145851, true, "", 0},
        TAnswerCase{"part_without_total",
                    Raw("HTTP/1.1 206 Partial Content\r\nContent-Type: application/octet-stream\r\n"
                        "Content-Range: bytes 0-999/*\r\nContent-Length: 1000\r\nConnection: close"
                        "\r\n\r\n" +
                        std::string(1000, 'x')),
                    psFailed, 0, false, "bytes 0-999/*\" to a request for the whole resource", 0},
        TAnswerCase{"size_4gib_less_1", "/body?size=4294967295&ranges=1", psSuccess, 4294967295ll, true, "",
                    0},
        TAnswerCase{"size_8gib_less_1", "/body?size=8589934591&ranges=1", psSuccess, 8589934591ll, true, "",
                    0},
        TAnswerCase{"size_4gib", "/body?size=4294967296&ranges=1", psSuccess, 4294967296ll, true, "", 0},
        TAnswerCase{"accepted_202", Raw("HTTP/1.1 202 Accepted\r\nContent-Length: 4\r\n\r\nwait"), psFailed,
                    0, false, "not the resource, code = 202", 202},
        TAnswerCase{"no_content_204", Raw("HTTP/1.1 204 No Content\r\n\r\n"), psFailed, 0, false,
                    "not the resource, code = 204", 204},
        TAnswerCase{"reset_205", Raw("HTTP/1.1 205 Reset Content\r\nContent-Length: 0\r\n\r\n"), psFailed, 0,
                    false, "not the resource, code = 205", 205},
        TAnswerCase{"redirect_without_location", Raw("HTTP/1.1 302 Found\r\nContent-Length: 5\r\n\r\nmoved"),
                    psFailed, 0, false, "not the resource, code = 302", 302},
        TAnswerCase{"redirect_to_nowhere",
                    Raw("HTTP/1.1 301 Moved\r\nLocation: \r\nContent-Length: 5\r\n\r\nmoved"), psFailed, 0,
                    false, "not the resource, code = 301", 301},
        TAnswerCase{"not_modified_304", Raw("HTTP/1.1 304 Not Modified\r\nContent-Length: 0\r\n\r\n"),
                    psFailed, 0, false, "not the resource, code = 304", 304}),
    [](const auto& Info) { return std::string(Info.param.Name); });

namespace {

struct TIfRangeCase {
  const char* Name;
  const char* Head;  // validator and date lines of the answer
  const char* IfRange;
};

class IfRangeChoice : public ::testing::TestWithParam<TIfRangeCase> {};

}  // namespace

// What a later range request names the version by: a strong ETag; a date only
// without any ETag and a second or more before the answer; else nothing.
TEST_P(IfRangeChoice, IsAStrongValidatorOrNone) {
  const TIfRangeCase& C = GetParam();
  TWorkerRun R(Peers().Fault().Url(Raw(std::string("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n") +
                                       C.Head + "Accept-Ranges: bytes\r\nContent-Length: 3\r\n\r\nabc")),
               nullptr, true);
  ASSERT_EQ(R.Run(), psSuccess) << (R.Errors.empty() ? "" : R.Errors[0]);
  EXPECT_EQ(R.Info_.GetIfRange(), C.IfRange);
}

INSTANTIATE_TEST_SUITE_P(
    Validators, IfRangeChoice,
    ::testing::Values(
        TIfRangeCase{"strong_etag",
                     "ETag: \"a1\"\r\nLast-Modified: Sun, 09 Sep 2001 01:46:40 GMT\r\n"
                     "Date: Mon, 10 Sep 2001 01:46:40 GMT\r\n",
                     "\"a1\""},
        TIfRangeCase{"weak_etag",
                     "ETag: W/\"a1\"\r\nLast-Modified: Sun, 09 Sep 2001 01:46:40 GMT\r\n"
                     "Date: Mon, 10 Sep 2001 01:46:40 GMT\r\n",
                     ""},
        TIfRangeCase{
            "old_date",
            "Last-Modified: Sun, 09 Sep 2001 01:46:40 GMT\r\nDate: Sun, 09 Sep 2001 01:46:41 GMT\r\n",
            "Sun, 09 Sep 2001 01:46:40 GMT"},
        TIfRangeCase{
            "date_of_the_answer",
            "Last-Modified: Sun, 09 Sep 2001 01:46:40 GMT\r\nDate: Sun, 09 Sep 2001 01:46:40 GMT\r\n", ""},
        TIfRangeCase{"date_without_answer_date", "Last-Modified: Sun, 09 Sep 2001 01:46:40 GMT\r\n", ""}),
    [](const auto& Info) { return std::string(Info.param.Name); });

TEST(InfoWorker, DoNotGetResourceInfoMakesNoRequestAndRaisesNoEvent) {
  const std::string Key = "info-skip";
  TWorkerRun R(Peers().Fault().Url("/body?size=100&key=" + Key), nullptr, true);
  R.Worker->SetDoNotGetResourceInfo(true);
  EXPECT_EQ(R.Run(), psSuccess);
  EXPECT_EQ(R.InfoEvents, 0);
  EXPECT_EQ(Peers().Fault().RequestCount(Key), 0);
  ASSERT_NE(R.Worker->GetResourceInfo(), nullptr);
  EXPECT_EQ(R.Worker->GetResourceInfo()->GetName(), "/body");
}

// The data response is then the only source of the information, raised once before
// the first block.
TEST(DownLoadWorker, DoNotGetResourceInfoTakesTheDataResponsesHeaders) {
  const std::string Key = "data-skip";
  TMemoryStream Stream;
  TWorkerRun R(Peers().Fault().Url("/body?size=30000&ranges=1&key=" + Key), &Stream);
  R.Worker->SetDoNotGetResourceInfo(true);
  EXPECT_EQ(R.Run(), psSuccess);
  EXPECT_EQ(R.InfoEvents, 1);
  EXPECT_TRUE(R.InfoBeforeData);
  EXPECT_EQ(R.Info_.GetSize(), 30000);
  EXPECT_EQ(Peers().Fault().RequestCount(Key), 1);
  EXPECT_EQ(Stream.GetSize(), 30000);
}

TEST(DownLoadWorker, SendsTheHeadersOfTheItemButNoContentFields) {
  TMemoryStream Stream;
  TWorkerRun R(Peers().Fault().Url("/echo"), &Stream);
  R.Worker->GetRequestHeaders().Add("X-First: 1");
  R.Worker->GetRequestHeaders().Add("Content-Type: text/plain");
  R.Worker->GetRequestHeaders().Add("X-Second: 2");
  R.Worker->SetAllowCompression(true);
  TwkResourceInfo Shared;
  R.Worker->SetResourceInfo(&Shared);
  ASSERT_EQ(R.Run(), psSuccess);
  const std::string Head(static_cast<const char*>(Stream.Memory()), static_cast<size_t>(Stream.GetSize()));
  EXPECT_NE(Head.find("X-First: 1\r\n"), std::string::npos) << Head;
  EXPECT_NE(Head.find("X-Second: 2\r\n"), std::string::npos) << Head;
  EXPECT_NE(Head.find("Accept-Encoding: gzip\r\n"), std::string::npos) << Head;
  EXPECT_EQ(Head.find("Content-Type"), std::string::npos) << Head;
  EXPECT_NE(Head.find("User-Agent: Mozilla/4.0 (compatible; Tesmir Internet Suite)"), std::string::npos)
      << Head;
  EXPECT_EQ(R.Worker->GetRequestHeaders().Count(), 2);
}

// ---- URLs ----------------------------------------------------------------------------

TEST(InfoWorker, AnotherSchemeOpensAndConnectsAndDoesNothingElse) {
  TwkInternetConnection Connection(nullptr);
  int Fired = 0;
  Connection.OnAfterFireAction = [&](TObject*, TwkInternetAction*) { ++Fired; };
  TWorkerRun R("gopher://127.0.0.1:7/", nullptr, true);
  R.Worker->SetConnection(&Connection);
  EXPECT_EQ(R.Run(), psSuccess);
  EXPECT_EQ(Fired, 2);
  EXPECT_EQ(R.InfoEvents, 0);
}

// The URL is parsed outside the attempts: no retry, no pause.
TEST(InfoWorker, AUrlThatParsesToNothingFailsAtOnce) {
  TWorkerRun R("", nullptr, true);
  R.Worker->SetReconnectAfter(60000);
  int Parsings = 0;
  R.Worker->OnUrlParsing = [&](TObject*, TwkUrlParser*) { ++Parsings; };
  EXPECT_EQ(R.Run(), psFailed);
  EXPECT_EQ(Parsings, 1);
  EXPECT_EQ(R.Errors.size(), 1u);
  EXPECT_LT(R.ElapsedMs, 10000);
  EXPECT_EQ(R.Statuses, (std::vector<TwkProcessStatus>{psProcess, psFailed}));
}

// A port that does not fit 16 bits is refused before anything connects: cut to 16
// bits, 70000 would reach port 4464 and 65536 port 0, the default port.
TEST(InfoWorker, APortOutsideTheRangeIsAnInvalidUrl) {
  const std::string Port = std::to_string(Peers().Nginx().Port());
  for (const std::string& Text :
       {std::to_string(65536 + Peers().Nginx().Port()), std::string("65536"), std::string("0"), Port + "x"}) {
    TWorkerRun R("http://127.0.0.1:" + Text + "/", nullptr, true);
    R.Worker->SetReconnectAfter(60000);
    EXPECT_EQ(R.Run(), psFailed) << Text;
    EXPECT_EQ(R.Codes, (std::vector<int32_t>{ERROR_INTERNET_INVALID_URL})) << Text;
    EXPECT_EQ(R.InfoEvents, 0) << Text;
    EXPECT_LT(R.ElapsedMs, 10000) << Text;
  }
}

// The item puts its credentials into the parser while it is parsed.
TEST(InfoWorker, UrlParsingLetsTheItemSetCredentials) {
  const std::string Name = Peers().CreateFile("auth-info.bin", 5000);
  TWorkerRun R(Peers().Nginx().Url("/auth/" + Name), nullptr, true);
  R.Worker->OnUrlParsing = [](TObject*, TwkUrlParser* P) {
    P->UserName = kUser;
    P->Password = kPassword;
  };
  ASSERT_EQ(R.Run(), psSuccess) << (R.Errors.empty() ? "" : R.Errors[0]);
  EXPECT_EQ(R.Info_.GetSize(), 5000);
  EXPECT_NE(R.Worker->GetURL().find(std::string(kUser) + ":"), std::string::npos);
}

// ---- Server and proxy credentials -----------------------------------------------------

namespace {

struct TAuthCase {
  const char* Name;
  std::string Url;
  TwkProcessStatus Status;
  int32_t Code;      // of the error, 0 without
  int64_t Requests;  // seen by the fault server, -1: not counted
};

class Credentials : public ::testing::TestWithParam<TAuthCase> {};

std::string FaultAuthUrl(const std::string& Credentials, const std::string& Query) {
  return "http://" + Credentials + "127.0.0.1:" + std::to_string(Peers().Fault().Port()) + Query;
}

}  // namespace

TEST_P(Credentials, FromTheUrlAnswerTheServersChallenge) {
  const TAuthCase& C = GetParam();
  Peers().Fault().ClearCounters();
  TWorkerRun R(C.Url, nullptr, true);
  R.Worker->SetTryCount(1);
  EXPECT_EQ(R.Run(), C.Status) << (R.Errors.empty() ? "" : R.Errors[0]);
  EXPECT_EQ(R.Codes.empty() ? 0 : R.Codes[0], C.Code);
  if (C.Requests >= 0) {
    EXPECT_EQ(Peers().Fault().RequestCount(C.Name), C.Requests);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Auth, Credentials,
    ::testing::Values(
        TAuthCase{"basic", FaultAuthUrl("u1:p1@", "/basic?user=u1&password=p1&key=basic"), psSuccess, 0, 2},
        TAuthCase{"digest", FaultAuthUrl("u2:p2@", "/digest?user=u2&password=p2&key=digest"), psSuccess, 0,
                  -1},
        // Escaped characters of the user information reach the server decoded.
        TAuthCase{
            "basicescaped",
            FaultAuthUrl("us%40er:p%3Ass%20w@", "/basic?user=us%40er&password=p%3Ass+w&key=basicescaped"),
            psSuccess, 0, 2},
        TAuthCase{"digestescaped",
                  FaultAuthUrl("us%40er:p%3As@", "/digest?user=us%40er&password=p%3As&key=digestescaped"),
                  psSuccess, 0, -1},
        // Without credentials the same 401 four times ends the exchange.
        TAuthCase{"none", FaultAuthUrl("", "/basic?user=u1&password=p1&key=none"), psFailed, 401, 4},
        TAuthCase{"wrong", FaultAuthUrl("u1:bad@", "/digest?user=u1&password=p1&key=wrong"), psFailed, 401,
                  -1}),
    [](const auto& Info) { return std::string(Info.param.Name); });

TEST(Credentials, NginxBasicLocationWithUrlCredentials) {
  const std::string Name = Peers().CreateFile("auth-data.bin", 70000);
  const std::string Url = "http://" + std::string(kUser) + ":" + kPassword +
                          "@127.0.0.1:" + std::to_string(Peers().Nginx().Port()) + "/auth/" + Name;
  const std::string Out = ScratchFile("auth-data.bin");
  {
    TwkFileMappingStream Stream(Out, 70000, fmCreate);
    TWorkerRun R(Url, &Stream);
    R.Worker->SetBytesToProceed(70000);
    ASSERT_EQ(R.Run(), psSuccess) << (R.Errors.empty() ? "" : R.Errors[0]);
  }
  EXPECT_EQ(FirstPatternMismatch(ReadFile(Out), 0, 70000), -1);
}

namespace {

struct TProxyCase {
  const char* Name;
  bool Tinyproxy;  // else the fault server acts as the proxy
  TwkAuthorizationType Type;
  const char* User;
  const char* Password;
  TwkProcessStatus Status;
  int32_t Code;
  int64_t Requests;  // seen by the fault server, -1: not counted
};

class ProxyCredentials : public ::testing::TestWithParam<TProxyCase> {};

}  // namespace

TEST_P(ProxyCredentials, BasicWithEveryRequestOrAfterA407) {
  const TProxyCase& C = GetParam();
  std::string Url;
  TWorkerRun* Run;
  std::unique_ptr<TWorkerRun> Holder;
  Peers().Fault().ClearCounters();
  if (C.Tinyproxy) {
    const std::string Name = Peers().CreateFile("via-proxy.bin", 4000);
    Holder = std::make_unique<TWorkerRun>(Peers().Nginx().Url("/" + Name), nullptr, true);
    Holder->Worker->GetHttpProxySettings().SetPort(Peers().Proxy(true).Port());
  } else {
    Holder = std::make_unique<TWorkerRun>(
        Peers().Fault().Url(std::string("/body?size=4000&ranges=1&proxyuser=") + kUser +
                            "&proxypassword=" + kPassword + "&key=" + C.Name),
        nullptr, true);
    Holder->Worker->GetHttpProxySettings().SetPort(Peers().Fault().Port());
  }
  Run = Holder.get();
  TwkHttpProxySettings& Proxy = Run->Worker->GetHttpProxySettings();
  Proxy.SetServer("127.0.0.1");
  Proxy.SetAuthorizationType(C.Type);
  Proxy.SetUserName(C.User);
  Proxy.SetPassword(C.Password);
  Run->Worker->SetTryCount(1);
  EXPECT_EQ(Run->Run(), C.Status) << (Run->Errors.empty() ? "" : Run->Errors[0]);
  EXPECT_EQ(Run->Codes.empty() ? 0 : Run->Codes[0], C.Code);
  if (C.Status == psSuccess) {
    EXPECT_EQ(Run->Info_.GetSize(), 4000);
  }
  if (C.Requests >= 0) {
    EXPECT_EQ(Peers().Fault().RequestCount(C.Name), C.Requests);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Proxies, ProxyCredentials,
    ::testing::Values(
        // atBasic: the header goes with the first request; a 407 is final.
        TProxyCase{"fault_basic", false, atBasic, kUser, kPassword, psSuccess, 0, 1},
        TProxyCase{"fault_basic_wrong", false, atBasic, kUser, "bad", psFailed, 407, 1},
        // atAutoDetect: the credentials are handed over after the first 407.
        TProxyCase{"fault_auto", false, atAutoDetect, kUser, kPassword, psSuccess, 0, -1},
        TProxyCase{"fault_auto_none", false, atAutoDetect, "", "", psFailed, 407, 4},
        TProxyCase{"tinyproxy_basic", true, atBasic, kUser, kPassword, psSuccess, 0, -1},
        // tinyproxy answers wrong credentials with 401 (and missing ones with 407).
        TProxyCase{"tinyproxy_basic_wrong", true, atBasic, kUser, "bad", psFailed, 401, -1},
        TProxyCase{"tinyproxy_auto", true, atAutoDetect, kUser, kPassword, psSuccess, 0, -1}),
    [](const auto& Info) { return std::string(Info.param.Name); });

// ---- Certificates ----------------------------------------------------------------------

namespace {

struct TCertCase {
  const char* Name;
  wk::test::TCertKind Kind;
  TwkCertificateVerifyFlags Flags;
  TwkProcessStatus Status;
  int32_t Code;
};

class CertificateRecovery : public ::testing::TestWithParam<TCertCase> {};

}  // namespace

// A certificate error relaxes the checks the flags name and sends again, once per
// code; with no flag the second sending fails the same way.
TEST_P(CertificateRecovery, AppliesTheFlagsAndSendsAgain) {
  const TCertCase& C = GetParam();
  TrustTestCa();
  const std::string Name = Peers().CreateFile("tls.bin", 3000);
  TwkInternetConnection Connection(nullptr);
  int Sends = 0;
  Connection.OnBeforeFireAction = [&](TObject*, TwkInternetAction* A) {
    if (dynamic_cast<TwkHttpSendRequestAction*>(A)) ++Sends;
  };
  TWorkerRun R(Peers().Nginx().HttpsUrl(C.Kind, "/" + Name), nullptr, true);
  R.Worker->SetConnection(&Connection);
  R.Worker->SetCertificateFlags(C.Flags);
  R.Worker->SetTryCount(1);
  EXPECT_EQ(R.Run(), C.Status) << (R.Errors.empty() ? "" : R.Errors[0]);
  EXPECT_EQ(R.Codes.empty() ? 0 : R.Codes[0], C.Code);
  EXPECT_EQ(Sends, C.Kind == wk::test::TCertKind::Valid ? 1 : 2);
  if (C.Status == psSuccess) {
    EXPECT_EQ(R.Info_.GetSize(), 3000);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Tls, CertificateRecovery,
    ::testing::Values(TCertCase{"valid", wk::test::TCertKind::Valid, 0, psSuccess, 0},
                      TCertCase{"expired", wk::test::TCertKind::Expired, 0, psFailed, 12037},
                      TCertCase{"expired_ignored", wk::test::TCertKind::Expired,
                                CertificateFlag(cfIgnoreDateInvalid), psSuccess, 0},
                      TCertCase{"other_host", wk::test::TCertKind::OtherHost, 0, psFailed, 12038},
                      TCertCase{"other_host_ignored", wk::test::TCertKind::OtherHost,
                                CertificateFlag(cfIgnoreCommonNameInvalid), psSuccess, 0},
                      TCertCase{"self_signed", wk::test::TCertKind::SelfSigned, 0, psFailed, 12045},
                      TCertCase{"self_signed_ignored", wk::test::TCertKind::SelfSigned,
                                CertificateFlag(cfIgnoreUnknownAuthority), psSuccess, 0}),
    [](const auto& Info) { return std::string(Info.param.Name); });

namespace {

enum class TRedirect { ToValidHttps, ToExpiredHttps, ToOtherHostHttps, HttpsToHttp };

struct TRedirectCase {
  const char* Name;
  TRedirect Redirect;
  TwkCertificateVerifyFlags Flags;
  TwkProcessStatus Status;
  int32_t Code;
};

class RedirectSecurity : public ::testing::TestWithParam<TRedirectCase> {};

}  // namespace

// The certificate flags hold for the https server a redirect leads to; a redirect
// that leaves https for plain http is followed only when the flags allow it.
TEST_P(RedirectSecurity, TheFlagsDecideAfterEveryRedirect) {
  const TRedirectCase& C = GetParam();
  TrustTestCa();
  const std::string Name = Peers().CreateFile("redirected.bin", 3000);
  auto To = [&](wk::test::TCertKind Kind) {
    return Peers().Fault().Url("/redirect?to=" + Peers().Nginx().HttpsUrl(Kind, "/" + Name));
  };
  std::string Url;
  switch (C.Redirect) {
    case TRedirect::ToValidHttps:
      Url = To(wk::test::TCertKind::Valid);
      break;
    case TRedirect::ToExpiredHttps:
      Url = To(wk::test::TCertKind::Expired);
      break;
    case TRedirect::ToOtherHostHttps:
      Url = To(wk::test::TCertKind::OtherHost);
      break;
    case TRedirect::HttpsToHttp:
      Url = Peers().Nginx().HttpsUrl(wk::test::TCertKind::Valid, "/to-http/" + Name);
      break;
  }
  TWorkerRun R(Url, nullptr, true);
  R.Worker->SetCertificateFlags(C.Flags);
  R.Worker->SetTryCount(1);
  EXPECT_EQ(R.Run(), C.Status) << (R.Errors.empty() ? "" : R.Errors[0]);
  EXPECT_EQ(R.Codes.empty() ? 0 : R.Codes[0], C.Code) << (R.Errors.empty() ? "" : R.Errors[0]);
  if (C.Status == psSuccess) {
    EXPECT_EQ(R.Info_.GetSize(), 3000);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Redirects, RedirectSecurity,
    ::testing::Values(TRedirectCase{"to_valid_https", TRedirect::ToValidHttps, 0, psSuccess, 0},
                      TRedirectCase{"to_expired_https", TRedirect::ToExpiredHttps, 0, psFailed, 12037},
                      TRedirectCase{"to_expired_https_ignored", TRedirect::ToExpiredHttps,
                                    CertificateFlag(cfIgnoreDateInvalid), psSuccess, 0},
                      TRedirectCase{"to_other_host_ignored", TRedirect::ToOtherHostHttps,
                                    CertificateFlag(cfIgnoreCommonNameInvalid), psSuccess, 0},
                      // Another flag does not let the wrong name pass.
                      TRedirectCase{"to_other_host_date_ignored", TRedirect::ToOtherHostHttps,
                                    CertificateFlag(cfIgnoreDateInvalid), psFailed, 12038},
                      TRedirectCase{"https_to_http", TRedirect::HttpsToHttp, 0, psFailed, 12040},
                      TRedirectCase{
                          "https_to_http_with_certificate_flags", TRedirect::HttpsToHttp,
                          CertificateFlag(cfIgnoreDateInvalid) | CertificateFlag(cfIgnoreUnknownAuthority),
                          psFailed, 12040},
                      TRedirectCase{"https_to_http_allowed", TRedirect::HttpsToHttp,
                                    CertificateFlag(cfIgnoreRedirectToHttp), psSuccess, 0}),
    [](const auto& Info) { return std::string(Info.param.Name); });

// ---- Kept connections ------------------------------------------------------------------

// Workers that share a kept connection reuse its open, connect and request actions;
// the reused request asks for the second worker's range, not the first one's.
TEST(KeptConnection, ASecondWorkerReusesTheActionsWithItsOwnRange) {
  const std::string Name = Peers().CreateFile("keep.bin", 50000);
  const std::string Out = ScratchFile("keep.bin");
  const size_t LogBefore = Peers().Nginx().AccessLog().size();
  TwkInternetConnection Connection(nullptr);
  {
    TwkFileMappingStream Stream(Out, 50000, fmCreate);
    TwkResourceInfo Shared;
    for (int64_t Pos : {0, 20000}) {
      TWorkerRun R(Peers().Nginx().Url("/" + Name), &Stream);
      R.Worker->SetConnection(&Connection);
      R.Worker->SetKeepConnection(true);
      R.Worker->SetResourceInfo(&Shared);
      R.Worker->SetResourcePos(Pos);
      R.Worker->SetBytesToProceed(20000);
      ASSERT_EQ(R.Run(), psSuccess) << (R.Errors.empty() ? "" : R.Errors[0]);
      EXPECT_EQ(Connection.GetActionCount(), 3);
    }
  }
  auto Log = Peers().Nginx().WaitForAccessLog(LogBefore + 2);
  ASSERT_EQ(Log.size(), LogBefore + 2);
  EXPECT_EQ(Log[LogBefore].Range, "bytes=0-19999");
  EXPECT_EQ(Log[LogBefore + 1].Range, "bytes=20000-39999");
  EXPECT_EQ(Log[LogBefore].Connection, Log[LogBefore + 1].Connection);
  const std::string Data = ReadFile(Out);
  EXPECT_EQ(FirstPatternMismatch(Data, 0, 40000), -1);
  EXPECT_TRUE(AllZero(Data.substr(40000)));
}

// A second attempt sends the kept request again, on the same server connection.
TEST(KeptConnection, ASecondAttemptReusesTheKeptRequest) {
  Peers().Fault().ClearCounters();
  TwkInternetConnection Connection(nullptr);
  int Opens = 0;
  Connection.OnBeforeFireAction = [&](TObject*, TwkInternetAction* A) {
    if (dynamic_cast<TwkHttpOpenRequestAction*>(A) || dynamic_cast<TwkConnectAction*>(A)) ++Opens;
  };
  TMemoryStream Stream;
  TWorkerRun R(Peers().Fault().Url("/body?size=3000&ranges=1&fail=1&code=503&key=keep-retry"), &Stream);
  R.Worker->SetConnection(&Connection);
  R.Worker->SetKeepConnection(true);
  TwkResourceInfo Shared;
  R.Worker->SetResourceInfo(&Shared);
  R.Worker->SetBytesToProceed(3000);
  ASSERT_EQ(R.Run(), psSuccess) << (R.Errors.empty() ? "" : R.Errors[0]);
  EXPECT_EQ(Opens, 2) << "one connect and one request for both attempts";
  EXPECT_EQ(Peers().Fault().RequestCount("keep-retry"), 2);
  EXPECT_EQ(Connection.GetActionCount(), 3);
  EXPECT_EQ(Stream.GetSize(), 3000);
}

// A time-out closes the root handle; the next attempt must not build on the dead
// actions left in the kept connection, so it fails again the same way.
TEST(KeptConnection, ARetryAfterATimeOutStartsFromAFreshRoot) {
  TwkInternetConnection Connection(nullptr);
  TWorkerRun R(Peers().Fault().Url("/stall?after=100&key=keep-stall"), nullptr);
  R.Worker->SetConnection(&Connection);
  R.Worker->SetKeepConnection(true);
  TwkResourceInfo Shared;
  R.Worker->SetResourceInfo(&Shared);
  R.Worker->SetTimeOut(300);
  R.Worker->SetTryCount(2);
  EXPECT_EQ(R.Run(), psFailed);
  ASSERT_EQ(R.Codes.size(), 1u);
  EXPECT_EQ(R.Codes[0], 258) << R.Errors[0];
  EXPECT_EQ(Peers().Fault().RequestCount("keep-stall"), 2);
}

// ---- FTP -------------------------------------------------------------------------------

TEST(Ftp, InformationWorkerLearnsSizeAndDate) {
  const std::string Name = Peers().CreateFile("ftp-info.bin", 77777);
  Peers().SetFileTime(Name, 1500000000);
  TWorkerRun R(Peers().Ftp().Url("/" + Name), nullptr, true);
  ASSERT_EQ(R.Run(), psSuccess) << (R.Errors.empty() ? "" : R.Errors[0]);
  EXPECT_EQ(R.InfoEvents, 1);
  EXPECT_EQ(R.Info_.GetSize(), 77777);
  EXPECT_FALSE(R.RandomAccess);
  EXPECT_TRUE(SameMoment(R.Info_.GetDate(), UtcToLocalDateTime(UnixToDateTime(1500000000))));
}

// A range that resumes further on asks the server to start there (REST), so that
// only the missing bytes travel; from a server that refuses, the next attempt reads
// from the start and skips what the range holds.
TEST(Ftp, DataIsWrittenFromTheRangesFirstMissingByte) {
  const std::string Name = Peers().CreateFile("ftp-data.bin", 100000);
  const std::string NoRest = "ftp://norest:norest@127.0.0.1:" + std::to_string(Peers().Ftp().Port()) + "/";
  struct TCase {
    int64_t Pos;
    std::string Url;
    const char* Rest;  // what the log shows of the offset
    int64_t Sent;      // bytes the server sent
  } Cases[] = {
      {0, Peers().Ftp().Url("/" + Name), "", 100000},
      {30001, Peers().Ftp().Url("/" + Name), "<- REST 30001", 69999},
      {30001, NoRest + Name, "-> 502", 100000},
  };
  for (const TCase& C : Cases) {
    const int64_t Pos = C.Pos;
    SCOPED_TRACE(C.Url + " at " + std::to_string(Pos));
    const std::string Out = ScratchFile("ftp-data-" + std::to_string(Pos));
    const size_t LogBefore = Peers().Ftp().Log().size();
    {
      TwkFileMappingStream Stream(Out, 100000, fmCreate);
      TwkResourceInfo Shared;
      TWorkerRun R(C.Url, &Stream);
      R.Worker->SetResourceInfo(&Shared);
      R.Worker->SetResourcePos(Pos);
      R.Worker->SetBytesToProceed(100000 - Pos);
      ASSERT_EQ(R.Run(), psSuccess) << (R.Errors.empty() ? "" : R.Errors[0]);
      R.ExpectContiguous(Pos);
      EXPECT_EQ(R.ReportedBytes(), 100000 - Pos);
    }
    const std::string Data = ReadFile(Out);
    EXPECT_EQ(FirstPatternMismatch(Data, Pos, 100000), -1);
    EXPECT_TRUE(AllZero(Data, 0, Pos));
    // The whole exchange of this case: the server logs the transfer last.
    const std::string Completed = "completed=1 bytes=" + std::to_string(C.Sent) + " ";
    const std::string Log = Peers().Ftp().WaitForLog(LogBefore, Completed);
    if (*C.Rest == 0)
      EXPECT_EQ(Log.find("<- REST"), std::string::npos) << Log;
    else
      EXPECT_NE(Log.find(C.Rest), std::string::npos) << Log;
    EXPECT_NE(Log.find(Completed), std::string::npos) << Log;
  }
}

// In a kept connection the file the information worker opened serves the data
// worker; a file read to its end is not left for the next worker.
TEST(Ftp, KeptConnectionHandsTheOpenedFileOnOnce) {
  const std::string Name = Peers().CreateFile("ftp-keep.bin", 40000);
  TwkInternetConnection Connection(nullptr);
  int Opens = 0;
  Connection.OnBeforeFireAction = [&](TObject*, TwkInternetAction* A) {
    if (dynamic_cast<TwkFtpOpenFileAction*>(A)) ++Opens;
  };
  for (int Round = 0; Round < 2; ++Round) {
    TMemoryStream Stream;
    TWorkerRun R(Peers().Ftp().Url("/" + Name), &Stream);
    R.Worker->SetConnection(&Connection);
    R.Worker->SetKeepConnection(true);
    R.Worker->SetBytesToProceed(40000);
    ASSERT_EQ(R.Run(), psSuccess) << (R.Errors.empty() ? "" : R.Errors[0]);
    EXPECT_EQ(R.InfoEvents, 1);
    ASSERT_EQ(Stream.GetSize(), 40000);
    std::string Data(static_cast<const char*>(Stream.Memory()), 40000);
    EXPECT_EQ(FirstPatternMismatch(Data, 0, 40000), -1);
  }
  EXPECT_EQ(Opens, 2) << "one open per worker: information and data share it";
}

// ---- The error dialog ------------------------------------------------------------------

namespace {

// What the installed dialog does: it is asked on the worker thread.
std::atomic<int> GDialogCalls{0};
std::atomic<DWORD> GDialogError{0};
std::atomic<bool> GDialogAccepts{true};

DWORD TestDialog(HWND, HINTERNET Request, DWORD Error, DWORD Flags, void**) {
  ++GDialogCalls;
  GDialogError = Error;
  EXPECT_EQ(Flags, 7u);
  if (!GDialogAccepts) return ERROR_CANCELLED;
  if (Error == ERROR_INTERNET_SEC_CERT_DATE_INVALID) {
    // The user lets the expired certificate pass.
    DWORD Security = 0, Length = sizeof(Security);
    InternetQueryOptionA(Request, INTERNET_OPTION_SECURITY_FLAGS, &Security, &Length);
    Security |= SECURITY_FLAG_IGNORE_CERT_DATE_INVALID;
    InternetSetOptionA(Request, INTERNET_OPTION_SECURITY_FLAGS, &Security, sizeof(Security));
  } else if (Error == 0) {
    // The user types the credentials in.
    std::string User = "u9", Password = "p9";
    InternetSetOptionA(Request, INTERNET_OPTION_USERNAME, User.data(), static_cast<DWORD>(User.size()));
    InternetSetOptionA(Request, INTERNET_OPTION_PASSWORD, Password.data(),
                       static_cast<DWORD>(Password.size()));
  }
  return ERROR_SUCCESS;
}

struct TDialogScope {
  TDialogScope() { Previous = SetInternetErrorDlgHandler(TestDialog); }
  ~TDialogScope() { SetInternetErrorDlgHandler(Previous); }
  TwkInternetErrorDlgHandler Previous;
};

}  // namespace

TEST(ErrorDialog, HandlesSendErrorsAndChallengesUnlessCancelled) {
  TrustTestCa();
  TDialogScope Scope;
  const std::string Name = Peers().CreateFile("dialog.bin", 2000);
  struct TCase {
    std::string Url;
    bool Accepts;
    TwkProcessStatus Status;
    DWORD Error;  // what the dialog was asked about
  } Cases[] = {
      {Peers().Nginx().HttpsUrl(wk::test::TCertKind::Expired, "/" + Name), true, psSuccess, 12037},
      {Peers().Nginx().HttpsUrl(wk::test::TCertKind::Expired, "/" + Name), false, psFailed, 12037},
      {Peers().Fault().Url("/basic?user=u9&password=p9"), true, psSuccess, 0},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Url);
    GDialogCalls = 0;
    GDialogAccepts = C.Accepts;
    TWorkerRun R(C.Url, nullptr, true);
    R.Worker->SetUseInternetErrorDialog(true);
    R.Worker->SetTryCount(1);
    EXPECT_EQ(R.Run(), C.Status) << (R.Errors.empty() ? "" : R.Errors[0]);
    EXPECT_EQ(GDialogCalls, 1);
    EXPECT_EQ(GDialogError, C.Error);
  }
}

// ---- Ending ----------------------------------------------------------------------------

// A worker that frees itself: its termination report runs on the creating thread,
// and the wait survives the object going away.
TEST(InfoWorker, FreesItselfAfterItsTerminationReport) {
  const std::string Name = Peers().CreateFile("free.bin", 1000);
  auto* Worker = new TwkDownLoadThreader(Peers().Nginx().Url("/" + Name), nullptr, true);
  const DWORD Self = GetCurrentThreadId();
  DWORD ReportedOn = 0;
  TwkProcessStatus Last = psUnknown;
  Worker->OnStatusChanged = [&](TObject*, TwkProcessStatus S) { Last = S; };
  Worker->OnTerminate = [&](TObject* Sender) {
    ReportedOn = GetCurrentThreadId();
    EXPECT_EQ(static_cast<TwkCustomThreader*>(Sender)->GetStatus(), psSuccess);
  };
  Worker->SetFreeOnTerminate(true);
  Worker->Start();
  Worker->WaitForEnd();
  EXPECT_EQ(ReportedOn, Self);
  EXPECT_EQ(Last, psSuccess);
}

// A server that wants a client certificate: the handler of OnGetCertificate gives
// one and the request is sent again; without one the same error ends the exchange.
TEST(CertificateRecovery, ClientCertificateFromTheHandler) {
  TrustTestCa();
  const std::string Name = Peers().CreateFile("client-cert.bin", 1500);
  const std::string Url =
      "https://127.0.0.1:" + std::to_string(Peers().Nginx().ClientAuthPort()) + "/" + Name;
  std::unique_ptr<TwkCertificate> Certificate(
      TwkCertificate::LoadFromFiles(Peers().Certs().ClientCert, Peers().Certs().ClientKey));
  struct TCase {
    bool Assigned, Gives;
    TwkProcessStatus Status;
    int Asked;
    int32_t Code;
  } Cases[] = {// Sent again without a certificate, nginx answers with its own 400.
               {true, true, psSuccess, 1, 0},
               {true, false, psFailed, 1, 400},
               {false, false, psFailed, 0, 12044}};
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Gives);
    TWorkerRun R(Url, nullptr, true);
    R.Worker->SetTryCount(1);
    int Asked = 0;
    const DWORD Self = GetCurrentThreadId();
    if (C.Assigned)
      R.Worker->OnGetCertificate = [&](TObject*, TwkCertificate*& Cert, TwkCertificateList* Extra,
                                       bool& Handled) {
        ++Asked;
        EXPECT_EQ(GetCurrentThreadId(), Self);
        EXPECT_EQ(Extra->Count(), 0);
        if (C.Gives) Cert = Certificate.get();
        Handled = true;
      };
    EXPECT_EQ(R.Run(), C.Status) << (R.Errors.empty() ? "" : R.Errors[0]);
    EXPECT_EQ(Asked, C.Asked);
    if (C.Status == psSuccess) {
      EXPECT_EQ(R.Info_.GetSize(), 1500);
      EXPECT_EQ(R.Worker->GetCertificate(), Certificate.get());
      EXPECT_TRUE(R.Worker->GetCertificateHandled());
    } else {
      ASSERT_EQ(R.Codes.size(), 1u);
      EXPECT_EQ(R.Codes[0], C.Code) << R.Errors[0];
    }
  }
}
