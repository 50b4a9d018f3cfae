// The HTTP side of the internet layer against nginx and the fault server.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include "inet_peer_util.h"
#include "platform/wkThreads.h"

using namespace inettest;
using wk::test::NowMs;
using wk::test::TContentChecker;
using wk::test::TFileFill;

namespace {

INTERNET_PORT NginxPort() { return Peers().Nginx().Port(); }
INTERNET_PORT FaultPort() { return Peers().Fault().Port(); }

}  // namespace

TEST(HttpPeers, StatusHeadersAndBodyByteForByteInOddPieces) {
  const uint64_t Size = 300001;
  std::string Name = Peers().CreateFile("odd.bin", Size);
  THandleOwner Root = OpenRoot();
  TExchange X = Send(Root, NginxPort(), "/" + Name);
  ASSERT_TRUE(X.Sent) << X.Error;
  EXPECT_EQ(QueryStatus(X.Request), 200u);
  EXPECT_EQ(QueryText(X.Request, HTTP_QUERY_STATUS_TEXT), "OK");
  std::string Raw = QueryText(X.Request, HTTP_QUERY_RAW_HEADERS_CRLF);
  EXPECT_EQ(Raw.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << Raw;
  EXPECT_NE(Raw.find("Content-Length: 300001\r\n"), std::string::npos) << Raw;
  EXPECT_NE(Raw.find("Accept-Ranges: bytes\r\n"), std::string::npos) << Raw;
  EXPECT_EQ(Raw.substr(Raw.size() - 4), "\r\n\r\n");
  // A piece size that divides nothing: each read still fills its buffer.
  TBody B = ReadAll(X.Request, 4099);
  EXPECT_EQ(B.Error, 0u);
  EXPECT_EQ(B.ShortReads, 0);
  ASSERT_EQ(B.Data.size(), Size);
  EXPECT_TRUE(B.Data == Pattern(0, Size));
  // At the end: TRUE with 0 bytes, again and again.
  char C;
  DWORD Got = 1;
  EXPECT_TRUE(InternetReadFile(X.Request, &C, 1, &Got));
  EXPECT_EQ(Got, 0u);
  // The size query protocol: too small a buffer gives the size with the terminator.
  char Small[4];
  DWORD Length = sizeof(Small);
  EXPECT_FALSE(HttpQueryInfoA(X.Request, HTTP_QUERY_RAW_HEADERS_CRLF, Small, &Length, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  EXPECT_EQ(Length, Raw.size() + 1);
}

TEST(HttpPeers, OneGibibyteIn8KiBPiecesArrivesWhole) {
  const uint64_t Size = 1ull << 30;
  std::string Name = Peers().CreateFile("gib.bin", Size, TFileFill::Sparse);
  THandleOwner Root = OpenRoot();
  TExchange X = Send(Root, NginxPort(), "/" + Name);
  ASSERT_TRUE(X.Sent) << X.Error;
  ASSERT_EQ(QueryStatus(X.Request), 200u);
  TContentChecker Check(TFileFill::Sparse);
  std::vector<char> Buffer(8192);
  int64_t Start = NowMs();
  int ShortReads = 0;
  for (;;) {
    DWORD Got = 0;
    ASSERT_TRUE(InternetReadFile(X.Request, Buffer.data(), 8192, &Got))
        << GetLastError() << " at " << Check.Offset();
    if (Got == 0) break;
    if (Got < 8192 && Check.Offset() + Got < Size) ++ShortReads;
    if (!Check.Feed(Buffer.data(), Got)) break;
  }
  int64_t Ms = std::max<int64_t>(1, NowMs() - Start);
  // The check itself sees a wrong byte where data ends and a hole begins.
  TContentChecker Probe(TFileFill::Sparse, 4095);
  const uint8_t Wrong[] = {wk::test::PatternByte(4095), 1};
  EXPECT_FALSE(Probe.Feed(Wrong, 2));
  EXPECT_EQ(Probe.FirstMismatch(), 4096);
  EXPECT_EQ(Check.FirstMismatch(), -1);
  EXPECT_EQ(Check.Offset(), Size);
  EXPECT_EQ(ShortReads, 0);
  std::printf("1 GiB in 8 KiB reads: %lld ms, %.0f MiB/s, checksum %016llx\n", static_cast<long long>(Ms),
              1024.0 * 1000 / static_cast<double>(Ms), static_cast<unsigned long long>(Check.Checksum()));
}

TEST(HttpPeers, KeepAliveReusesTheConnectionAndNoBodyLeaksIntoTheNextRequest) {
  auto& Fault = Peers().Fault();
  THandleOwner Root = OpenRoot();
  THandleOwner Connect = ConnectHttp(Root, FaultPort());
  int64_t Before = Fault.Connections();
  // The first answer is an error with a body nobody reads; then a request on the
  // same handle, then on a new one. Each reads its own body only.
  THandleOwner First = OpenGet(Connect, "/body?size=5000&status=404");
  ASSERT_TRUE(HttpSendRequestA(First, nullptr, 0, nullptr, 0));
  EXPECT_EQ(QueryStatus(First), 404u);
  ASSERT_TRUE(HttpSendRequestA(First, nullptr, 0, nullptr, 0));  // sent again: the old body is dropped
  TBody Again = ReadAll(First, 999);
  EXPECT_TRUE(Again.Data == Pattern(0, 5000)) << Again.Data.size();
  THandleOwner Second = OpenGet(Connect, "/body?size=70000&chunked=1");
  ASSERT_TRUE(HttpSendRequestA(Second, nullptr, 0, nullptr, 0));
  TBody B = ReadAll(Second, 1000);
  EXPECT_EQ(B.Error, 0u);
  EXPECT_TRUE(B.Data == Pattern(0, 70000));
  THandleOwner Third = OpenGet(Connect, "/body?size=33");
  ASSERT_TRUE(HttpSendRequestA(Third, nullptr, 0, nullptr, 0));
  EXPECT_TRUE(ReadAll(Third).Data == Pattern(0, 33));
  // One connection for all four requests (each stats request makes its own).
  EXPECT_EQ(Fault.Connections() - Before, 1 + 1);

  // nginx: two files over one connection.
  std::string A = Peers().CreateFile("ka-a.bin", 20000), C = Peers().CreateFile("ka-c.bin", 30000);
  THandleOwner Ng = ConnectHttp(Root, NginxPort());
  size_t LogBefore = Peers().Nginx().AccessLog().size();
  for (const std::string& N : {A, C}) {
    THandleOwner R = OpenGet(Ng, "/" + N);
    ASSERT_TRUE(HttpSendRequestA(R, nullptr, 0, nullptr, 0));
    ReadAll(R);
  }
  auto Log = Peers().Nginx().WaitForAccessLog(LogBefore + 2);
  ASSERT_EQ(Log.size(), LogBefore + 2);
  EXPECT_EQ(Log[LogBefore].Connection, Log[LogBefore + 1].Connection);
}

TEST(HttpPeers, RedirectsAreFollowedAndTheirBodiesNeverDelivered) {
  std::string Name = Peers().CreateFile("target.bin", 12345);
  THandleOwner Root = OpenRoot();
  for (const char* Prefix : {"/redirect/", "/redirect301/"}) {
    TExchange X = Send(Root, NginxPort(), Prefix + Name);
    ASSERT_TRUE(X.Sent) << X.Error;
    EXPECT_EQ(QueryStatus(X.Request), 200u);
    char Url[512];
    DWORD Length = sizeof(Url);
    ASSERT_TRUE(InternetQueryOptionA(X.Request, INTERNET_OPTION_URL, Url, &Length));
    EXPECT_EQ(std::string(Url), Peers().Nginx().Url("/" + Name));
    EXPECT_TRUE(ReadAll(X.Request).Data == Pattern(0, 12345));
  }
  // The fault server's redirects carry bodies; a chain of two across "servers".
  TExchange X =
      Send(Root, FaultPort(), "/redirect?code=307&to=%2Fredirect%3Fto%3D%252Fbody%253Fsize%253D777");
  ASSERT_TRUE(X.Sent) << X.Error;
  EXPECT_EQ(QueryStatus(X.Request), 200u);
  EXPECT_TRUE(ReadAll(X.Request).Data == Pattern(0, 777));
  // Without automatic redirects the 302 itself is the answer.
  TExchange Own = Send(Root, NginxPort(), "/redirect/" + Name, INTERNET_FLAG_NO_AUTO_REDIRECT);
  ASSERT_TRUE(Own.Sent);
  EXPECT_EQ(QueryStatus(Own.Request), 302u);
  EXPECT_EQ(QueryText(Own.Request, HTTP_QUERY_LOCATION), Peers().Nginx().Url("/" + Name));
  // A redirect to itself ends with the redirect error, not a hang.
  TExchange Loop = Send(Root, FaultPort(), "/redirect?loop=1");
  EXPECT_FALSE(Loop.Sent);
  EXPECT_EQ(Loop.Error, static_cast<DWORD>(ERROR_HTTP_REDIRECT_FAILED));
}

TEST(HttpPeers, BodiesArePassedOnAsSent) {
  THandleOwner Root = OpenRoot();
  struct TCase {
    const char* Path;
    size_t Size;
  } Cases[] = {
      {"/body?size=100000&chunked=1", 100000},  // chunked coding removed
      {"/body?size=65537&nolength=1", 65537},   // ends with the connection
      {"/body?size=0", 0},
      {"/body?size=0&chunked=1", 0},
  };
  for (const TCase& C : Cases) {
    TExchange X = Send(Root, FaultPort(), C.Path);
    ASSERT_TRUE(X.Sent) << C.Path << ": " << X.Error;
    TBody B = ReadAll(X.Request, 3000);
    EXPECT_EQ(B.Error, 0u) << C.Path;
    EXPECT_EQ(B.ShortReads, 0) << C.Path;
    EXPECT_TRUE(B.Data == Pattern(0, C.Size)) << C.Path << " got " << B.Data.size();
  }
  // gzip stays gzip, even with HTTP decoding switched on as the system does: it
  // decodes the body itself.
  DWORD Decoding = 0xFFFFFFFF;
  ASSERT_TRUE(InternetSetOptionA(Root, INTERNET_OPTION_HTTP_DECODING, &Decoding, sizeof(Decoding)));
  TExchange X = Send(Root, FaultPort(), "/body?size=5000&gzip=1", 0, "Accept-Encoding: gzip\r\n");
  ASSERT_TRUE(X.Sent);
  EXPECT_EQ(QueryText(X.Request, HTTP_QUERY_CONTENT_ENCODING), "gzip");
  std::string Body = ReadAll(X.Request).Data;
  ASSERT_GE(Body.size(), 2u);
  EXPECT_EQ(static_cast<unsigned char>(Body[0]), 0x1f);
  EXPECT_EQ(static_cast<unsigned char>(Body[1]), 0x8b);
  EXPECT_EQ(std::to_string(Body.size()), QueryText(X.Request, HTTP_QUERY_CONTENT_LENGTH));
}

TEST(HttpPeers, FailuresCarryTheirOwnCodes) {
  THandleOwner Root = OpenRoot();
  DWORD Timeout = 5000;
  InternetSetOptionA(Root, INTERNET_OPTION_RECEIVE_TIMEOUT, &Timeout, sizeof(Timeout));
  // Sending fails.
  struct TSendCase {
    const char* Path;
    DWORD Code;
  } SendCases[] = {
      {"/empty", ERROR_HTTP_INVALID_SERVER_RESPONSE},  // closed without a byte
      {"/raw?data=garbage%20and%20more%0D%0A%0D%0A", ERROR_HTTP_INVALID_SERVER_RESPONSE},
      {"/status?line=HTTP%2F1.1%20abc%20Bad", ERROR_HTTP_INVALID_SERVER_RESPONSE},
      // Lengths that disagree leave the body's end unknown (RFC 9112, 6.3).
      {"/raw?data=HTTP%2F1.1%20200%20OK%0D%0AContent-Length%3A%205%0D%0AContent-Length%3A%207%0D%0A%0D%"
       "0A1234567",
       ERROR_HTTP_INVALID_SERVER_RESPONSE},
      {"/raw?data=HTTP%2F1.1%20200%20OK%0D%0AContent-Length%3A%205%2C%207%0D%0A%0D%0A1234567",
       ERROR_HTTP_INVALID_SERVER_RESPONSE},
      {"/raw?data=HTTP%2F1.1%20200%20OK%0D%0AContent-Length%3A%20-5%0D%0A%0D%0A12345",
       ERROR_HTTP_INVALID_SERVER_RESPONSE},
  };
  for (const TSendCase& C : SendCases) {
    TExchange X = Send(Root, FaultPort(), C.Path);
    EXPECT_FALSE(X.Sent) << C.Path;
    EXPECT_EQ(X.Error, C.Code) << C.Path;
    EXPECT_FALSE(GetWinInetErrorText(X.Error).empty());
  }
  {
    // A port held but not listened on: no server can take it meanwhile.
    wk::test::TPortReservation Closed;
    TExchange Refused = Send(Root, Closed.Port(), "/");
    EXPECT_FALSE(Refused.Sent);
    EXPECT_EQ(Refused.Error, static_cast<DWORD>(ERROR_INTERNET_CANNOT_CONNECT));
  }
  {
    THandleOwner C(
        InternetConnectA(Root, "no-such-host.invalid", 80, nullptr, nullptr, INTERNET_SERVICE_HTTP, 0, 0));
    THandleOwner R = OpenGet(C, "/");
    EXPECT_FALSE(HttpSendRequestA(R, nullptr, 0, nullptr, 0));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INTERNET_NAME_NOT_RESOLVED));
  }
  // Reading fails after what arrived was delivered.
  struct TReadCase {
    const char* Path;
    DWORD Code;
  } ReadCases[] = {
      {"/reset?after=20000", ERROR_INTERNET_CONNECTION_RESET},
      {"/reset?after=20000&chunked=1", ERROR_INTERNET_CONNECTION_RESET},
      {"/close?after=20000", ERROR_INTERNET_CONNECTION_ABORTED},
      {"/body?size=50000&cut=20000", ERROR_INTERNET_CONNECTION_ABORTED},
  };
  for (const TReadCase& C : ReadCases) {
    TExchange X = Send(Root, FaultPort(), C.Path);
    ASSERT_TRUE(X.Sent) << C.Path << ": " << X.Error;
    TBody B = ReadAll(X.Request, 1000);
    EXPECT_EQ(B.Error, C.Code) << C.Path;
    EXPECT_LE(B.Data.size(), 20000u) << C.Path;
    EXPECT_GE(B.Data.size(), 10000u) << C.Path;  // the bytes before the fault were delivered
    EXPECT_TRUE(B.Data == Pattern(0, B.Data.size())) << C.Path;
    // The failure stays: a further read does not report a clean end.
    char Buf[16];
    DWORD Got = 0;
    EXPECT_FALSE(InternetReadFile(X.Request, Buf, sizeof(Buf), &Got)) << C.Path;
  }
  // Server errors are answers, with their bodies.
  TExchange Busy = Send(Root, FaultPort(), "/body?size=10&fail=1&code=503&key=busy-once");
  ASSERT_TRUE(Busy.Sent);
  EXPECT_EQ(QueryStatus(Busy.Request), 503u);
  EXPECT_EQ(ReadAll(Busy.Request).Data, "planned failure\nplanned failure\nplanned failure\n");
  ASSERT_TRUE(HttpSendRequestA(Busy.Request, nullptr, 0, nullptr, 0));
  EXPECT_EQ(QueryStatus(Busy.Request), 200u);
  EXPECT_TRUE(ReadAll(Busy.Request).Data == Pattern(0, 10));
}

TEST(HttpPeers, ReadsAreQueriedOnlyAfterASuccessfulSend) {
  THandleOwner Root = OpenRoot();
  THandleOwner Connect = ConnectHttp(Root, FaultPort());
  THandleOwner R = OpenGet(Connect, "/body?size=10");
  char Buf[4];
  DWORD Got = 0, Length = sizeof(Buf);
  EXPECT_FALSE(InternetReadFile(R, Buf, sizeof(Buf), &Got));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INTERNET_INCORRECT_HANDLE_STATE));
  EXPECT_FALSE(HttpQueryInfoA(R, HTTP_QUERY_STATUS_CODE, Buf, &Length, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INTERNET_INCORRECT_HANDLE_STATE));
}

// A login or cookie added for one server stays with it when a redirect leads to
// another origin (here the same server under another host name); other headers
// go along.
TEST(HttpPeers, AddedCredentialsFollowARedirectOnlyToTheSameOrigin) {
  struct TCase {
    const char* Label;
    std::string To;
    bool KeepsCredentials;
  };
  const std::string Port = std::to_string(FaultPort());
  const TCase Cases[] = {
      {"same origin", "%2Fecho", true},
      {"another host name", "http%3A%2F%2Flocalhost%3A" + Port + "%2Fecho", false},
  };
  THandleOwner Root = OpenRoot();
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Label);
    THandleOwner Connect = ConnectHttp(Root, FaultPort());
    THandleOwner R = OpenGet(Connect, "/redirect?to=" + C.To);
    const char* Added = "Authorization: Bearer s3cret\r\nCookie: id=s3cret\r\nX-Wk: kept\r\n";
    ASSERT_TRUE(HttpAddRequestHeadersA(R, Added, static_cast<DWORD>(-1), HTTP_ADDREQ_FLAG_ADD));
    ASSERT_TRUE(HttpSendRequestA(R, nullptr, 0, nullptr, 0)) << GetLastError();
    const std::string Echo = ReadAll(R).Data;
    EXPECT_EQ(Echo.rfind("GET /echo HTTP/1.1\r\n", 0), 0u) << Echo;
    EXPECT_NE(Echo.find("\r\nX-Wk: kept\r\n"), std::string::npos) << Echo;
    EXPECT_EQ(Echo.find("s3cret") != std::string::npos, C.KeepsCredentials) << Echo;
  }
}

TEST(HttpPeers, RequestHeadersAddIfNewAndWhatWasSent) {
  THandleOwner Root = OpenRoot();
  THandleOwner Connect = ConnectHttp(Root, FaultPort());
  THandleOwner R = OpenGet(Connect, "/echo");
  const char* H1 = "Range: bytes=10-\r\nX-Wk: one\r\n";
  ASSERT_TRUE(HttpAddRequestHeadersA(R, H1, static_cast<DWORD>(-1), HTTP_ADDREQ_FLAG_ADD_IF_NEW));
  // A second value of a present header is refused, the new one added.
  EXPECT_FALSE(
      HttpAddRequestHeadersA(R, "X-Wk: two\r\n", static_cast<DWORD>(-1), HTTP_ADDREQ_FLAG_ADD_IF_NEW));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_HTTP_HEADER_ALREADY_EXISTS));
  ASSERT_TRUE(HttpSendRequestA(R, nullptr, 0, nullptr, 0));
  std::string Echo = ReadAll(R).Data;
  EXPECT_EQ(Echo.rfind("GET /echo HTTP/1.1\r\n", 0), 0u) << Echo;
  EXPECT_NE(Echo.find("\r\nRange: bytes=10-\r\n"), std::string::npos) << Echo;
  EXPECT_NE(Echo.find("\r\nX-Wk: one\r\n"), std::string::npos) << Echo;
  EXPECT_EQ(Echo.find("two"), std::string::npos) << Echo;
  EXPECT_NE(Echo.find("\r\nUser-Agent: wk peer test\r\n"), std::string::npos) << Echo;
  EXPECT_EQ(Echo.find("Accept-Encoding"), std::string::npos) << Echo;  // none of curl's own
  std::string Sent = QueryText(R, HTTP_QUERY_RAW_HEADERS_CRLF | HTTP_QUERY_FLAG_REQUEST_HEADERS);
  EXPECT_EQ(Sent, Echo);
}

TEST(HttpPeers, SeekingToTheEndOnlyWhereRangesAreServed) {
  std::string Name = Peers().CreateFile("seek.bin", 54321);
  THandleOwner Root = OpenRoot();
  struct TCase {
    INTERNET_PORT Port;
    std::string Path, Headers;
    DWORD Expected;
  } Cases[] = {
      {NginxPort(), "/" + Name, "", 54321},                           // Accept-Ranges: bytes
      {NginxPort(), "/" + Name, "Range: bytes=100-\r\n", 54221},      // 206
      {FaultPort(), "/body?size=999", "", INVALID_SET_FILE_POINTER},  // no ranges
      {FaultPort(), "/body?size=999", "Range: bytes=5-\r\n", INVALID_SET_FILE_POINTER},  // Range ignored
      {FaultPort(), "/body?size=999&ranges=1", "", 999},
  };
  for (const TCase& C : Cases) {
    TExchange X = Send(Root, C.Port, C.Path, 0, C.Headers);
    ASSERT_TRUE(X.Sent) << C.Path;
    EXPECT_EQ(InternetSetFilePointer(X.Request, 0, nullptr, FILE_END, 0), C.Expected) << C.Path << C.Headers;
    // Asking moved nothing: the body is still read from its start.
    std::string Body = ReadAll(X.Request).Data;
    uint64_t From =
        C.Headers.empty() || C.Expected == INVALID_SET_FILE_POINTER ? 0 : (C.Port == NginxPort() ? 100 : 5);
    EXPECT_TRUE(Body == Pattern(From, Body.size())) << C.Path << C.Headers;
    EXPECT_FALSE(Body.empty());
  }
  // A range answer is passed on as the server gave it, even when it is wrong: the
  // caller compares Content-Range with what it asked for.
  TExchange Bad = Send(Root, FaultPort(), "/body?size=999&badrange=1", 0, "Range: bytes=10-\r\n");
  ASSERT_TRUE(Bad.Sent);
  EXPECT_EQ(QueryStatus(Bad.Request), 206u);
  EXPECT_EQ(QueryText(Bad.Request, HTTP_QUERY_CONTENT_RANGE), "bytes 11-998/999");
}

TEST(HttpPeers, CredentialsAnswerBasicAndDigestChallenges) {
  std::string Name = Peers().CreateFile("secret.bin", 4321);
  THandleOwner Root = OpenRoot();
  struct TCase {
    INTERNET_PORT Port;
    std::string Path;
  } Cases[] = {
      {NginxPort(), "/auth/" + Name},
      {FaultPort(), std::string("/basic?user=") + wk::test::kUser + "&password=" + wk::test::kPassword},
      {FaultPort(), std::string("/digest?user=") + wk::test::kUser + "&password=" + wk::test::kPassword},
      // The scheme is the challenge's leading token: a realm named "basic" asks
      // for Digest all the same. A quoted realm is read with its escapes.
      {FaultPort(), std::string("/digest?algorithm=SHA-256&realm=basic&user=") + wk::test::kUser +
                        "&password=" + wk::test::kPassword},
      {FaultPort(), std::string("/digest?algorithm=SHA-512-256-sess&realm=a+%22q%22+b%5C&user=") +
                        wk::test::kUser + "&password=" + wk::test::kPassword},
  };
  for (const TCase& C : Cases) {
    THandleOwner Connect = ConnectHttp(Root, C.Port);
    THandleOwner R = OpenGet(Connect, C.Path);
    // Without credentials the challenge is the answer.
    ASSERT_TRUE(HttpSendRequestA(R, nullptr, 0, nullptr, 0)) << C.Path;
    EXPECT_EQ(QueryStatus(R), 401u) << C.Path;
    EXPECT_FALSE(QueryText(R, HTTP_QUERY_WWW_AUTHENTICATE).empty());
    // Wrong ones: still 401, after one answer (no endless retries).
    ASSERT_TRUE(InternetSetOptionA(R, INTERNET_OPTION_USERNAME, const_cast<char*>(wk::test::kUser), 0));
    ASSERT_TRUE(InternetSetOptionA(R, INTERNET_OPTION_PASSWORD, const_cast<char*>("wrong"), 0));
    ASSERT_TRUE(HttpSendRequestA(R, nullptr, 0, nullptr, 0)) << C.Path;
    EXPECT_EQ(QueryStatus(R), 401u) << C.Path;
    // The right ones, sent again as the system does after a 401.
    ASSERT_TRUE(InternetSetOptionA(R, INTERNET_OPTION_PASSWORD, const_cast<char*>(wk::test::kPassword), 0));
    ASSERT_TRUE(HttpSendRequestA(R, nullptr, 0, nullptr, 0)) << C.Path;
    EXPECT_EQ(QueryStatus(R), 200u) << C.Path;
    std::string Body = ReadAll(R).Data;
    if (C.Port == NginxPort())
      EXPECT_TRUE(Body == Pattern(0, 4321));
    else
      EXPECT_EQ(Body, "authorized\n");
  }
}

namespace {

struct TStatusLog {
  DWORD Thread = 0;
  std::vector<DWORD> Statuses;
  bool OtherThread = false;
};
TStatusLog* StatusLog = nullptr;

void RecordStatus(HINTERNET, DWORD_PTR, DWORD Status, void*, DWORD) {
  if (GetCurrentThreadId() != StatusLog->Thread) StatusLog->OtherThread = true;
  StatusLog->Statuses.push_back(Status);
}

bool Has(const std::vector<DWORD>& V, DWORD S) { return std::find(V.begin(), V.end(), S) != V.end(); }

}  // namespace

TEST(HttpPeers, StatusCallbacksOnTheCallingThreadInOrder) {
  TStatusLog Log;
  Log.Thread = GetCurrentThreadId();
  StatusLog = &Log;
  {
    THandleOwner Root = OpenRoot();
    ASSERT_EQ(InternetSetStatusCallback(Root, RecordStatus), nullptr);
    TExchange X = Send(Root, FaultPort(), "/body?size=100000&close=1");
    ASSERT_TRUE(X.Sent);
    ReadAll(X.Request);
  }
  StatusLog = nullptr;
  EXPECT_FALSE(Log.OtherThread);
  const DWORD Order[] = {INTERNET_STATUS_RESOLVING_NAME,       INTERNET_STATUS_NAME_RESOLVED,
                         INTERNET_STATUS_CONNECTING_TO_SERVER, INTERNET_STATUS_CONNECTED_TO_SERVER,
                         INTERNET_STATUS_SENDING_REQUEST,      INTERNET_STATUS_REQUEST_SENT,
                         INTERNET_STATUS_RECEIVING_RESPONSE,   INTERNET_STATUS_RESPONSE_RECEIVED};
  auto At = Log.Statuses.begin();
  for (DWORD S : Order) {
    At = std::find(At, Log.Statuses.end(), S);
    ASSERT_NE(At, Log.Statuses.end()) << "status " << S << " missing or out of order";
  }
  EXPECT_TRUE(Has(Log.Statuses, INTERNET_STATUS_CLOSING_CONNECTION));
  EXPECT_TRUE(Has(Log.Statuses, INTERNET_STATUS_HANDLE_CLOSING));
}

TEST(HttpPeers, ReceiveTimeOutFiresNearItsLimitButNotWhileDataFlows) {
  THandleOwner Root = OpenRoot();
  DWORD Timeout = 400;
  ASSERT_TRUE(InternetSetOptionA(Root, INTERNET_OPTION_RECEIVE_TIMEOUT, &Timeout, sizeof(Timeout)));
  // No head at all.
  int64_t Start = NowMs();
  TExchange X = Send(Root, FaultPort(), "/stall?after=-1");
  int64_t Took = NowMs() - Start;
  EXPECT_FALSE(X.Sent);
  EXPECT_EQ(X.Error, static_cast<DWORD>(ERROR_INTERNET_TIMEOUT));
  EXPECT_GE(Took, 380);
  EXPECT_LT(Took, 1000);
  // Mid-body: the bytes before the stall are delivered, then the time-out.
  TExchange Mid = Send(Root, FaultPort(), "/stall?after=5000");
  ASSERT_TRUE(Mid.Sent);
  Start = NowMs();
  TBody B = ReadAll(Mid.Request, 1024);
  Took = NowMs() - Start;
  EXPECT_EQ(B.Error, static_cast<DWORD>(ERROR_INTERNET_TIMEOUT));
  EXPECT_EQ(B.Data.size(), 5000u);
  EXPECT_GE(Took, 380);
  EXPECT_LT(Took, 1000);
  // A slow but steady body (a byte every 100 ms, 1.2 s in all) never times out.
  TExchange Slow = Send(Root, FaultPort(), "/drip?size=12&every=100");
  ASSERT_TRUE(Slow.Sent);
  TBody S = ReadAll(Slow.Request, 12);
  EXPECT_EQ(S.Error, 0u);
  EXPECT_TRUE(S.Data == Pattern(0, 12));
}

// IRF_NO_WAIT: a read returns the piece that has arrived instead of waiting for its
// whole buffer; the plain read of the same body waits and fills it.
TEST(HttpPeers, ANoWaitReadReturnsWhatHasArrived) {
  THandleOwner Root = OpenRoot();
  const char* Path = "/drip?size=3000&every=100&piece=1000";
  TExchange X = Send(Root, FaultPort(), Path);
  ASSERT_TRUE(X.Sent) << X.Error;
  std::string Data;
  int Reads = 0;
  for (;;) {
    std::vector<char> Buffer(65536);
    INTERNET_BUFFERSA B{};
    B.dwStructSize = sizeof(B);
    B.lpvBuffer = Buffer.data();
    B.dwBufferLength = static_cast<DWORD>(Buffer.size());
    ASSERT_TRUE(InternetReadFileExA(X.Request, &B, IRF_NO_WAIT, 0)) << GetLastError();
    if (B.dwBufferLength == 0) break;
    EXPECT_LE(B.dwBufferLength, 1000u) << "a read waited past the piece that had arrived";
    Data.append(Buffer.data(), B.dwBufferLength);
    ++Reads;
  }
  EXPECT_GE(Reads, 3);
  EXPECT_TRUE(Data == Pattern(0, 3000));
  TExchange Whole = Send(Root, FaultPort(), Path);
  ASSERT_TRUE(Whole.Sent);
  std::vector<char> Buffer(65536);
  DWORD Got = 0;
  ASSERT_TRUE(InternetReadFile(Whole.Request, Buffer.data(), static_cast<DWORD>(Buffer.size()), &Got));
  EXPECT_EQ(Got, 3000u);
  // A buffer record of another size is refused, and so is a flag the layer lacks.
  INTERNET_BUFFERSA Bad{};
  Bad.dwStructSize = sizeof(Bad) - 1;
  EXPECT_FALSE(InternetReadFileExA(Whole.Request, &Bad, IRF_NO_WAIT, 0));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  Bad.dwStructSize = sizeof(Bad);
  EXPECT_FALSE(InternetReadFileExA(Whole.Request, &Bad, 0x10, 0));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

// IRF_ASYNC: a read that never waits takes what has arrived, says ERROR_IO_PENDING
// while the next piece is on its way, and reads 0 bytes at the end.
TEST(HttpPeers, ANeverWaitingReadTakesWhatHasArrivedOrSaysPending) {
  THandleOwner Root = OpenRoot();
  TExchange X = Send(Root, FaultPort(), "/drip?size=2000&every=2000&piece=1000");
  ASSERT_TRUE(X.Sent) << X.Error;
  std::vector<char> Buffer(65536);
  std::string Data;
  DWORD Got = 0;
  auto Read = [&](DWORD Flags) {
    INTERNET_BUFFERSA B{};
    B.dwStructSize = sizeof(B);
    B.lpvBuffer = Buffer.data();
    B.dwBufferLength = static_cast<DWORD>(Buffer.size());
    const BOOL Ok = InternetReadFileExA(X.Request, &B, Flags, 0);
    Got = B.dwBufferLength;
    if (Ok) Data.append(Buffer.data(), Got);
    return Ok;
  };
  // The first piece, waited for; what is left of it comes without waiting, then
  // nothing until the next piece, two seconds on.
  ASSERT_TRUE(Read(IRF_NO_WAIT)) << GetLastError();
  while (Read(IRF_ASYNC)) ASSERT_GT(Got, 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_IO_PENDING));
  EXPECT_EQ(Got, 0u);
  EXPECT_EQ(Data.size(), 1000u);
  while (Data.size() < 2000) {
    ASSERT_TRUE(Read(IRF_NO_WAIT)) << GetLastError();
    ASSERT_GT(Got, 0u);
  }
  EXPECT_TRUE(Data == Pattern(0, 2000));
  ASSERT_TRUE(Read(IRF_NO_WAIT));
  EXPECT_EQ(Got, 0u);
  ASSERT_TRUE(Read(IRF_ASYNC)) << GetLastError();
  EXPECT_EQ(Got, 0u);
}

TEST(HttpPeers, SizesBeyond4GiBKeepTheirHighPart) {
  const uint64_t Size = 5ull << 30;
  std::string Name = Peers().CreateFile("five-gib.bin", Size, TFileFill::Sparse);
  THandleOwner Root = OpenRoot();
  TExchange X = Send(Root, NginxPort(), "/" + Name);
  ASSERT_TRUE(X.Sent) << X.Error;
  EXPECT_EQ(QueryText(X.Request, HTTP_QUERY_CONTENT_LENGTH), std::to_string(Size));
  uint64_t Length64 = 0;
  DWORD Length = sizeof(Length64);
  ASSERT_TRUE(HttpQueryInfoA(X.Request, HTTP_QUERY_CONTENT_LENGTH | HTTP_QUERY_FLAG_NUMBER64, &Length64,
                             &Length, nullptr));
  EXPECT_EQ(Length64, Size);
  LONG High = 0;
  EXPECT_EQ(InternetSetFilePointer(X.Request, 0, &High, FILE_END, 0), static_cast<DWORD>(Size & 0xFFFFFFFF));
  EXPECT_EQ(High, static_cast<LONG>(Size >> 32));
  // Closing with gigabytes unread returns at once.
  int64_t Start = NowMs();
  X.Request.Reset();
  X.Connect.Reset();
  Root.Reset();
  EXPECT_LT(NowMs() - Start, 200);
}

TEST(HttpPeers, ARedirectFromHttpToHttpsKeepsTheCertificateChecks) {
  std::string Name = Peers().CreateFile("cross.bin", 3000);
  auto& Nginx = Peers().Nginx();
  THandleOwner Root = OpenRoot();
  std::string Ca = Peers().Certs().CaFile;
  ASSERT_TRUE(InternetSetOptionA(Root, INTERNET_OPTION_WK_TRUSTED_CA_FILE, Ca.data(), 0));
  struct TCase {
    wk::test::TCertKind Kind;
    DWORD Expected;
  } Cases[] = {{wk::test::TCertKind::Valid, 0},
               {wk::test::TCertKind::Expired, ERROR_INTERNET_SEC_CERT_DATE_INVALID},
               {wk::test::TCertKind::SelfSigned, ERROR_INTERNET_INVALID_CA}};
  for (const TCase& C : Cases) {
    // Plain HTTP to HTTPS: the second hop's certificate is checked like any other.
    std::string To = Nginx.HttpsUrl(C.Kind, "/" + Name);
    std::string Escaped;
    for (char Ch : To) Escaped += (Ch == ':' || Ch == '/') ? (Ch == ':' ? "%3A" : "%2F") : std::string(1, Ch);
    TExchange X = Send(Root, FaultPort(), "/redirect?to=" + Escaped);
    EXPECT_EQ(X.Error, C.Expected) << To;
    if (C.Expected == 0) {
      EXPECT_EQ(QueryStatus(X.Request), 200u);
      EXPECT_TRUE(ReadAll(X.Request).Data == Pattern(0, 3000));
    }
  }
}

TEST(HttpPeers, AKeepAliveConnectionTheServerDroppedIsReplacedUnseen) {
  THandleOwner Root = OpenRoot();
  THandleOwner Connect = ConnectHttp(Root, FaultPort());
  // Each answer leaves a connection that looks reusable but is gone: closed at
  // once, or closed when the next request on it has arrived.
  for (const char* Path : {"/body?size=1000&hangup=1", "/body?size=1000&hangup=next"}) {
    for (int I = 0; I < 3; ++I) {
      THandleOwner R = OpenGet(Connect, Path);
      ASSERT_TRUE(HttpSendRequestA(R, nullptr, 0, nullptr, 0)) << Path << " " << I << ": " << GetLastError();
      EXPECT_TRUE(ReadAll(R).Data == Pattern(0, 1000)) << Path << " " << I;
    }
  }
}

namespace {

// A listening socket whose accept queue is full, so that a further connection
// attempt hangs in the handshake (Linux drops the SYN) until the client gives up.
class TFullListener {
 public:
  TFullListener() {
    FListen = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in A{};
    A.sin_family = AF_INET;
    A.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t L = sizeof(A);
    bind(FListen, reinterpret_cast<sockaddr*>(&A), sizeof(A));
    listen(FListen, 0);
    getsockname(FListen, reinterpret_cast<sockaddr*>(&A), &L);
    Port = ntohs(A.sin_port);
    // Connect until one attempt no longer completes: the queue is then full.
    for (int I = 0; I < 16; ++I) {
      int S = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
      FFill.push_back(S);
      connect(S, reinterpret_cast<sockaddr*>(&A), sizeof(A));
      pollfd P{S, POLLOUT, 0};
      if (poll(&P, 1, 300) == 0) {
        Full = true;
        break;
      }
    }
  }
  ~TFullListener() {
    for (int S : FFill) close(S);
    close(FListen);
  }
  INTERNET_PORT Port = 0;
  bool Full = false;

 private:
  int FListen = -1;
  std::vector<int> FFill;
};

}  // namespace

TEST(HttpPeers, ConnectTimeOutFiresNearItsLimit) {
  TFullListener Listener;
  ASSERT_TRUE(Listener.Full);
  THandleOwner Root = OpenRoot();
  DWORD Timeout = 400;
  ASSERT_TRUE(InternetSetOptionA(Root, INTERNET_OPTION_CONNECT_TIMEOUT, &Timeout, sizeof(Timeout)));
  int64_t Start = NowMs();
  TExchange X = Send(Root, Listener.Port, "/");
  int64_t Took = NowMs() - Start;
  EXPECT_FALSE(X.Sent);
  EXPECT_EQ(X.Error, static_cast<DWORD>(ERROR_INTERNET_TIMEOUT));
  EXPECT_GE(Took, 380);
  EXPECT_LT(Took, 1000);
}
