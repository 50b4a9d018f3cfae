// TLS sessions and trusted authorities shared by the connections of the process:
// a connection of another root handle resumes the session of an earlier one, and
// only when it checks as strictly and trusts the same authorities (a resumed
// session skips the certificate checks). A CA file that changes is read again.
#include <cstdio>
#include <filesystem>

#include "inet_peer_util.h"

using namespace inettest;
using wk::test::TCertKind;

namespace {

constexpr DWORD kDate = SECURITY_FLAG_IGNORE_CERT_DATE_INVALID;
constexpr DWORD kAuthority = SECURITY_FLAG_IGNORE_UNKNOWN_CA;

struct TSettings {
  std::string CaFile;          // trusted beside the system's authorities; "" for none
  DWORD Flags = 0;             // security flags of the request
  bool NoCertificate = false;  // the caller chose to send no client certificate
};

struct TFetched {
  DWORD Error = 0;
  bool Resumed = false;  // the server resumed an earlier TLS session
};

// A GET on a root handle of its own, so that no connection of an earlier fetch
// can serve it: only a shared session can make its handshake short.
TFetched FetchOnANewRoot(const TSettings& S, INTERNET_PORT Port) {
  auto& Nginx = Peers().Nginx();
  std::string Name = Peers().CreateFile("session.bin", 3000);
  THandleOwner Root = OpenRoot();
  if (!S.CaFile.empty()) {
    EXPECT_TRUE(
        InternetSetOptionA(Root, INTERNET_OPTION_WK_TRUSTED_CA_FILE, const_cast<char*>(S.CaFile.c_str()), 0));
  }
  THandleOwner Connect = ConnectHttp(Root, Port);
  THandleOwner R = OpenGet(Connect, "/" + Name, INTERNET_FLAG_SECURE);
  DWORD Flags = S.Flags;
  if (Flags != 0) InternetSetOptionA(R, INTERNET_OPTION_SECURITY_FLAGS, &Flags, sizeof(Flags));
  if (S.NoCertificate) InternetSetOptionA(R, INTERNET_OPTION_CLIENT_CERT_CONTEXT, nullptr, 0);
  size_t Before = Nginx.AccessLog().size();
  TFetched Out;
  if (!HttpSendRequestA(R, nullptr, 0, nullptr, 0)) {
    Out.Error = GetLastError();
    return Out;
  }
  if (QueryStatus(R) != 200) return Out;
  EXPECT_TRUE(ReadAll(R).Data == Pattern(0, 3000));
  auto Log = Nginx.WaitForAccessLog(Before + 1);
  EXPECT_EQ(Log.size(), Before + 1);
  if (Log.size() > Before) Out.Resumed = Log[Before].SessionReused;
  return Out;
}

INTERNET_PORT PortOf(TCertKind Kind) { return Peers().Nginx().HttpsPort(Kind); }

}  // namespace

TEST(TlsSessions, AnotherRootResumesTheSessionOfTheFirstConnection) {
  const TSettings Trusting{Peers().Certs().CaFile};
  ASSERT_EQ(FetchOnANewRoot(Trusting, PortOf(TCertKind::Valid)).Error, 0u);
  for (int I = 0; I < 2; ++I) {
    TFetched Next = FetchOnANewRoot(Trusting, PortOf(TCertKind::Valid));
    EXPECT_EQ(Next.Error, 0u) << I;
    EXPECT_TRUE(Next.Resumed) << I;
  }
}

TEST(TlsSessions, ASessionServesOnlyRequestsThatCheckAlikeAndTrustTheSame) {
  const std::string Ca = Peers().Certs().CaFile;
  const INTERNET_PORT Valid = PortOf(TCertKind::Valid), Expired = PortOf(TCertKind::Expired);
  struct TCase {
    const char* What;
    INTERNET_PORT Port;
    TSettings First, Then;
    DWORD Expected;  // of the second fetch
  } Cases[] = {
      {"made under an extra CA, then without it", Valid, {Ca}, {}, ERROR_INTERNET_INVALID_CA},
      {"made ignoring the authority, then strict", Valid, {"", kAuthority}, {}, ERROR_INTERNET_INVALID_CA},
      {"made ignoring the date, then strict",
       Expired,
       {Ca, kDate},
       {Ca},
       ERROR_INTERNET_SEC_CERT_DATE_INVALID},
      // The server asked for a certificate and got none: resumed, it would not ask
      // again, and the caller would never learn that it needs one.
      {"made without the client certificate the server asked for, then by a caller who has not chosen",
       Peers().Nginx().ClientAuthPort(),
       {Ca, 0, true},
       {Ca},
       ERROR_INTERNET_CLIENT_AUTH_CERT_NEEDED},
  };
  for (const TCase& C : Cases) {
    ASSERT_EQ(FetchOnANewRoot(C.First, C.Port).Error, 0u) << C.What;
    EXPECT_EQ(FetchOnANewRoot(C.Then, C.Port).Error, C.Expected) << C.What;
  }
}

TEST(TlsSessions, ACaFileThatChangesIsReadAgain) {
  const auto& Certs = Peers().Certs();
  const std::string Ca = Peers().ScratchDir() + "/changing-ca.pem";
  std::filesystem::copy_file(Certs.CaFile, Ca, std::filesystem::copy_options::overwrite_existing);
  ASSERT_EQ(FetchOnANewRoot({Ca}, PortOf(TCertKind::Valid)).Error, 0u);
  // The file now names another authority (a new file under the same name): neither
  // the authorities read before nor a session made under them may still pass.
  const std::string Next = Ca + ".new";
  std::filesystem::copy_file(Certs.CertFile(TCertKind::SelfSigned), Next,
                             std::filesystem::copy_options::overwrite_existing);
  std::filesystem::rename(Next, Ca);
  EXPECT_EQ(FetchOnANewRoot({Ca}, PortOf(TCertKind::Valid)).Error,
            static_cast<DWORD>(ERROR_INTERNET_INVALID_CA));
  EXPECT_EQ(FetchOnANewRoot({Ca}, PortOf(TCertKind::SelfSigned)).Error, 0u);
}
