// Requests through tinyproxy, with and without Basic authentication, for HTTP and
// for HTTPS (a CONNECT tunnel), and the bypass list.
#include <string>

#include "inet_peer_util.h"

using namespace inettest;
using wk::test::TCertKind;

namespace {

// The proxy text the system builds: "%s=%s:%d" for the scheme.
std::string ProxyText(const wk::test::TProxy& P, const char* Scheme = "http") {
  return std::string(Scheme) + "=127.0.0.1:" + std::to_string(P.Port());
}

// Opens a root whose HTTP and HTTPS requests both go to the one proxy P. A null Bypass means no
// host is exempt.
THandleOwner RootThrough(const wk::test::TProxy& P, const char* Bypass = nullptr) {
  std::string Text = ProxyText(P) + " " + ProxyText(P, "https");
  THandleOwner Root(InternetOpenA("wk peer test", INTERNET_OPEN_TYPE_PROXY, Text.c_str(), Bypass, 0));
  std::string Ca = Peers().Certs().CaFile;
  // The tunnel ends at nginx, so HTTPS requests check nginx's own certificate and need the test
  // CA. The result is not checked here; a refusal would show up later as a failed HTTPS send.
  InternetSetOptionA(Root, INTERNET_OPTION_WK_TRUSTED_CA_FILE, Ca.data(), 0);
  return Root;
}

// H may be a root, whose requests inherit the credentials, or a single request. A failing ASSERT
// returns from this helper only, so the calling test carries on and fails at its next check.
void SetProxyCredentials(HINTERNET H, const char* User, const char* Password) {
  ASSERT_TRUE(InternetSetOptionA(H, INTERNET_OPTION_PROXY_USERNAME, const_cast<char*>(User), 0));
  ASSERT_TRUE(InternetSetOptionA(H, INTERNET_OPTION_PROXY_PASSWORD, const_cast<char*>(Password), 0));
}

}  // namespace

TEST(ProxyPeers, PlainProxyCarriesHttpAndHttpsRequests) {
  auto& Proxy = Peers().Proxy(false);
  auto& Nginx = Peers().Nginx();
  std::string Name = Peers().CreateFile("via-proxy.bin", 150000);
  THandleOwner Root = RootThrough(Proxy);
  for (bool Secure : {false, true}) {
    SCOPED_TRACE(Secure ? "https" : "http");
    INTERNET_PORT Port = Secure ? Nginx.HttpsPort(TCertKind::Valid) : Nginx.Port();
    TExchange X = Send(Root, Port, "/" + Name, Secure ? DWORD(INTERNET_FLAG_SECURE) : DWORD(0));
    ASSERT_TRUE(X.Sent) << X.Error;
    EXPECT_EQ(QueryStatus(X.Request), 200u);
    TBody B = ReadAll(X.Request);
    EXPECT_EQ(B.Error, 0u);
    // Compared as a bool, so a mismatch does not print 150000 bytes.
    EXPECT_TRUE(B.Data == Pattern(0, 150000));
  }
  // The right body alone would also arrive over a direct connection; the proxy's log is what
  // proves the route. A proxied HTTP request names the absolute URL, while HTTPS shows only host
  // and port, because the path travels inside the tunnel.
  std::string Log = Proxy.Log();
  EXPECT_NE(Log.find("GET http://127.0.0.1:" + std::to_string(Nginx.Port()) + "/" + Name), std::string::npos)
      << Log;
  EXPECT_NE(Log.find("CONNECT 127.0.0.1:" + std::to_string(Nginx.HttpsPort(TCertKind::Valid))),
            std::string::npos)
      << Log;
}

TEST(ProxyPeers, TheBypassListGoesDirect) {
  auto& Proxy = Peers().Proxy(false);
  std::string Name = Peers().CreateFile("bypassed.bin", 1000);
  // The entries are separated by a space. The second matches the address nginx is reached at, so
  // the list has to be searched past its first entry.
  THandleOwner Root = RootThrough(Proxy, "other.invalid 127.0.0.1");
  TExchange X = Send(Root, Peers().Nginx().Port(), "/" + Name);
  ASSERT_TRUE(X.Sent) << X.Error;
  EXPECT_TRUE(ReadAll(X.Request).Data == Pattern(0, 1000));
  // Looks for this test's own file name, so entries that other requests left in the proxy's log do
  // not matter.
  EXPECT_EQ(Proxy.Log().find("/" + Name), std::string::npos);
}

TEST(ProxyPeers, AnAuthenticatingProxyAnswers407UntilCredentialsAreSet) {
  auto& Proxy = Peers().Proxy(true);
  auto& Nginx = Peers().Nginx();
  std::string Name = Peers().CreateFile("auth-proxy.bin", 70000);
  THandleOwner Root = RootThrough(Proxy);
  for (bool Secure : {false, true}) {
    SCOPED_TRACE(Secure ? "https" : "http");
    INTERNET_PORT Port = Secure ? Nginx.HttpsPort(TCertKind::Valid) : Nginx.Port();
    // Handles are new for each scheme and the credentials go on the request, not on Root. That is
    // why the https pass can expect a 407 again after the http pass has succeeded.
    THandleOwner Connect = ConnectHttp(Root, Port);
    THandleOwner R = OpenGet(Connect, "/" + Name, Secure ? DWORD(INTERNET_FLAG_SECURE) : DWORD(0));
    // No credentials: the proxy's 407 is the answer, with its challenge.
    ASSERT_TRUE(HttpSendRequestA(R, nullptr, 0, nullptr, 0)) << GetLastError();
    // A refusal is still a completed exchange, so the send returns true and only the status tells.
    // For https the 407 answers the CONNECT, before any TLS with nginx.
    EXPECT_EQ(QueryStatus(R), 407u);
    EXPECT_NE(QueryText(R, HTTP_QUERY_PROXY_AUTHENTICATE).find("Basic"), std::string::npos);
    // Wrong ones: refused again (tinyproxy says so with a 401 of its own).
    SetProxyCredentials(R, wk::test::kUser, "wrong");
    ASSERT_TRUE(HttpSendRequestA(R, nullptr, 0, nullptr, 0)) << GetLastError();
    DWORD Refused = QueryStatus(R);
    EXPECT_TRUE(Refused == 407 || Refused == 401) << Refused;
    // The right ones, sent again: the file, and nothing of the 407's body.
    SetProxyCredentials(R, wk::test::kUser, wk::test::kPassword);
    ASSERT_TRUE(HttpSendRequestA(R, nullptr, 0, nullptr, 0)) << GetLastError();
    EXPECT_EQ(QueryStatus(R), 200u);
    // The bodies of the earlier refusals were never read, so the resend must drop them itself; a
    // leftover byte would break the comparison below.
    TBody B = ReadAll(R);
    EXPECT_EQ(B.Error, 0u);
    EXPECT_TRUE(B.Data == Pattern(0, 70000));
  }
}

TEST(ProxyPeers, BasicAndDigestProxyChallengesAreAnsweredAndNeverReachTheServer) {
  // The fault server acts as the authenticating proxy and echoes what it got.
  auto& Fault = Peers().Fault();
  std::string Text = "http=127.0.0.1:" + std::to_string(Fault.Port());
  THandleOwner Root(InternetOpenA("wk peer test", INTERNET_OPEN_TYPE_PROXY, Text.c_str(), nullptr, 0));
  SetProxyCredentials(Root, wk::test::kUser, wk::test::kPassword);
  // Names under .invalid never resolve, so an answer can only come by way of the proxy.
  THandleOwner Connect(
      InternetConnectA(Root, "origin.invalid", 80, nullptr, nullptr, INTERNET_SERVICE_HTTP, 0, 0));
  for (const char* Scheme : {"basic", "digest"}) {
    // The query tells the fault server which user, password and scheme to demand.
    std::string Path = std::string("/echo?proxyuser=") + wk::test::kUser +
                       "&proxypassword=" + wk::test::kPassword + "&proxyscheme=" + Scheme;
    THandleOwner R = OpenGet(Connect, Path);
    ASSERT_TRUE(HttpSendRequestA(R, nullptr, 0, nullptr, 0)) << GetLastError();
    // The first send meets the challenge; the system sends again and it is answered.
    if (QueryStatus(R) == 407) {
      // A Digest answer is computed from the nonce in the challenge, so it takes a first round
      // trip. Only one resend is made; a second 407 fails the status check below.
      ASSERT_TRUE(HttpSendRequestA(R, nullptr, 0, nullptr, 0)) << GetLastError();
    }
    EXPECT_EQ(QueryStatus(R), 200u) << Scheme;
    std::string Echo = ReadAll(R).Data;
    // rfind with position 0 matches only at the very start, so the request line itself must carry
    // the absolute URL.
    EXPECT_EQ(Echo.rfind("GET http://origin.invalid/echo?", 0), 0u) << Echo;
    EXPECT_NE(Echo.find(std::string("Proxy-Authorization: ") + (Scheme[0] == 'b' ? "Basic " : "Digest ")),
              std::string::npos)
        << Echo;
    // The line break before the name matters: "Proxy-Authorization:" contains "Authorization:", so
    // a bare search would find the proxy's own header.
    EXPECT_EQ(Echo.find("\r\nAuthorization:"), std::string::npos) << Echo;
  }
}
