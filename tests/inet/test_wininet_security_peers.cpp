// Downloads through servers that want Negotiate or NTLM (wkSecurityPeers.h): the
// internet layer answers their challenges itself once credentials are set.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <string>
#include <vector>

#include "../common/wkSecurityPeers.h"
#include "../common/wkTestPeers.h"
#include "inet/wkWinInet.h"

// The client's NTLMSSP mechanism leaks inside OpenSSL (see tests/lsan.supp); its
// frames are only seen with the slow unwinder.
#if defined(__SANITIZE_ADDRESS__)
extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }
#endif

namespace {

using wk::test::SecurityPeers;
using wk::test::TSecurityServer;

struct TDownload {
  DWORD Error = 0;   // of HttpSendRequestA, 0 when it succeeded
  DWORD Status = 0;  // HTTP status
  bool BodyMatches = false;
  uint64_t BodySize = 0;
};

// One GET of the secured file on a fresh session with the given credentials (none
// when User is null); reads the body and compares it with the file. Late: the
// credentials are set only after a first send met the server's challenge, and the
// request is sent again, as a caller without a dialog does.
TDownload Download(const TSecurityServer& Server, const char* User, const char* Password, bool Late = false) {
  TDownload Result;
  HINTERNET Root = InternetOpenA("wk-test", INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0);
  HINTERNET Connect =
      InternetConnectA(Root, "127.0.0.1", Server.Port(), nullptr, nullptr, INTERNET_SERVICE_HTTP, 0, 0);
  HINTERNET Request = HttpOpenRequestA(Connect, "GET", wk::test::kSecurityFile, nullptr, nullptr, nullptr,
                                       INTERNET_FLAG_RELOAD, 0);
  EXPECT_NE(Request, nullptr);
  if (Late) {
    EXPECT_TRUE(HttpSendRequestA(Request, nullptr, 0, nullptr, 0));
    DWORD Status = 0, Size = sizeof(Status);
    HttpQueryInfoA(Request, HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &Status, &Size, nullptr);
    EXPECT_EQ(Status, 401u);
  }
  if (User != nullptr) {
    InternetSetOptionA(Request, INTERNET_OPTION_USERNAME, const_cast<char*>(User),
                       static_cast<DWORD>(strlen(User)));
    InternetSetOptionA(Request, INTERNET_OPTION_PASSWORD, const_cast<char*>(Password),
                       static_cast<DWORD>(strlen(Password)));
  }
  if (!HttpSendRequestA(Request, nullptr, 0, nullptr, 0)) {
    Result.Error = GetLastError();
  } else {
    DWORD Size = sizeof(Result.Status);
    HttpQueryInfoA(Request, HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &Result.Status, &Size, nullptr);
    wk::test::TContentChecker Checker;
    std::vector<char> Buffer(65536);
    DWORD Read = 0;
    while (InternetReadFile(Request, Buffer.data(), static_cast<DWORD>(Buffer.size()), &Read) && Read > 0) {
      Checker.Feed(Buffer.data(), Read);
      Result.BodySize += Read;
    }
    Result.BodyMatches = Checker.FirstMismatch() < 0 && Result.BodySize == wk::test::kSecurityFileSize;
  }
  InternetCloseHandle(Request);
  InternetCloseHandle(Connect);
  InternetCloseHandle(Root);
  return Result;
}

struct TPeer {
  const char* Name;
  TSecurityServer* Server;
  std::string Scheme;  // the one the client must choose
};

class SecurityDownload : public ::testing::Test {
 protected:
  // The client has no Kerberos realm or ticket cache to offer instead.
  static void SetUpTestSuite() {
    setenv("KRB5_CONFIG", "/dev/null", 1);
    setenv("KRB5CCNAME", ("FILE:" + wk::test::Peers().ScratchDir() + "/no-cache").c_str(), 1);
  }
  std::vector<TPeer> Servers() const {
    return {{"httpd", &SecurityPeers().Httpd(), "Negotiate"},
            {"ntlm_server.py", &SecurityPeers().Ntlm(), "NTLM"}};
  }
};

// Negotiate is chosen when both are offered, NTLM over Basic otherwise; either
// exchange takes two legs on one connection, and the file arrives whole for the
// user the server names.
TEST_F(SecurityDownload, DownloadsTheFileAsTheUser) {
  for (const TPeer& P : Servers())
    for (const char* User : {"DOM\\alice", "DOM/alice"}) {
      const size_t From = P.Server->LogSize();
      TDownload D = Download(*P.Server, User, "secret");
      EXPECT_EQ(D.Error, 0u) << P.Name << " " << User;
      EXPECT_EQ(D.Status, 200u) << P.Name << " " << User;
      EXPECT_TRUE(D.BodyMatches) << P.Name << " " << User << ": " << D.BodySize << " bytes";
      const std::vector<std::string> Expected = {"|401|", "|401|" + P.Scheme, "DOM\\alice|200|" + P.Scheme};
      EXPECT_EQ(P.Server->Exchanges(From, Expected.size()), Expected) << P.Name << " " << User;
    }
}

// Credentials set after the first 401 are proven by the next send, not given away
// with Basic, which the NTLM server offers beside NTLM.
TEST_F(SecurityDownload, CredentialsSetAfterTheChallengeAreProvenNotSent) {
  for (const TPeer& P : Servers()) {
    const size_t From = P.Server->LogSize();
    TDownload D = Download(*P.Server, "DOM\\alice", "secret", true);
    EXPECT_EQ(D.Status, 200u) << P.Name;
    EXPECT_TRUE(D.BodyMatches) << P.Name;
    const std::vector<std::string> Expected = {"|401|", "|401|", "|401|" + P.Scheme,
                                               "DOM\\alice|200|" + P.Scheme};
    EXPECT_EQ(P.Server->Exchanges(From, Expected.size()), Expected) << P.Name;
  }
}

// A wrong password gets the server's 401 back after one exchange, and without
// credentials the challenge is not answered at all.
TEST_F(SecurityDownload, RefusedOrMissingCredentialsEndInTheServersAnswer) {
  for (const TPeer& P : Servers()) {
    size_t From = P.Server->LogSize();
    TDownload D = Download(*P.Server, "DOM\\alice", "wrong");
    EXPECT_EQ(D.Error, 0u) << P.Name;
    EXPECT_EQ(D.Status, 401u) << P.Name;
    const std::vector<std::string> Refused = {"|401|", "|401|" + P.Scheme, "|401|" + P.Scheme};
    EXPECT_EQ(P.Server->Exchanges(From, Refused.size()), Refused) << P.Name;

    From = P.Server->LogSize();
    D = Download(*P.Server, nullptr, nullptr);
    EXPECT_EQ(D.Status, 401u) << P.Name;
    EXPECT_EQ(P.Server->Exchanges(From, 1), std::vector<std::string>{"|401|"}) << P.Name;
  }
}

}  // namespace
