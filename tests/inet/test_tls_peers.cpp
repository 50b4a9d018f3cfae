// Certificate checks against nginx serving the test certificates: each failure has
// its own code, each security flag relaxes exactly its check, a trusted CA file
// makes its certificates valid, and a client certificate is sent when asked for.
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstdio>

#include "inet_peer_util.h"

using namespace inettest;
using wk::test::TCertKind;

namespace {

// Each bit waives one check. The tests combine them into "every flag but the right one", such as
// kDate | kName against an unknown CA.
constexpr DWORD kDate = SECURITY_FLAG_IGNORE_CERT_DATE_INVALID;
constexpr DWORD kName = SECURITY_FLAG_IGNORE_CERT_CN_INVALID;
constexpr DWORD kAuthority = SECURITY_FLAG_IGNORE_UNKNOWN_CA;

// A GET of a small file over HTTPS: 0 and the status, or the error.
struct TResult {
  DWORD Error = 0;
  // Stays 0 when the send fails, so it means something only while Error is 0.
  DWORD Status = 0;
  std::string Body;
};

// Makes one complete request with its own connection and request handles, which close on return.
// SecurityFlags are set as an option on the opened request, RequestFlags are passed when it is
// opened, so the two ways of relaxing a check can be tested apart.
TResult Fetch(HINTERNET Root, INTERNET_PORT Port, DWORD SecurityFlags, DWORD RequestFlags = 0) {
  TResult Out;
  std::string Name = Peers().CreateFile("tls.bin", 2000);
  THandleOwner Connect = ConnectHttp(Root, Port);
  THandleOwner R = OpenGet(Connect, "/" + Name, INTERNET_FLAG_SECURE | RequestFlags);
  // With 0 the option is left alone, so a test of RequestFlags sees their effect only.
  if (SecurityFlags != 0)
    InternetSetOptionA(R, INTERNET_OPTION_SECURITY_FLAGS, &SecurityFlags, sizeof(SecurityFlags));
  if (!HttpSendRequestA(R, nullptr, 0, nullptr, 0)) {
    // Saved before the handles close on return, since closing them could change the thread's last
    // error.
    Out.Error = GetLastError();
    return Out;
  }
  Out.Status = QueryStatus(R);
  Out.Body = ReadAll(R).Data;
  return Out;
}

THandleOwner RootTrustingTheTestCa() {
  THandleOwner Root = OpenRoot();
  std::string Ca = Peers().Certs().CaFile;
  // EXPECT rather than ASSERT, because ASSERT can only be used in a function returning void.
  // Requests opened below this root inherit the CA file.
  EXPECT_TRUE(
      InternetSetOptionA(Root, INTERNET_OPTION_WK_TRUSTED_CA_FILE, Ca.data(), static_cast<DWORD>(Ca.size())));
  return Root;
}

}  // namespace

// Runs a table of certificate, trust and flags through Fetch. Each fault is tried with no flag,
// with its own flag, and with the other two together: an expired certificate passes with kDate but
// still gives the date error with kName | kAuthority. The self-signed certificate fails even under
// the trusting root, as the test CA did not issue it.
TEST(TlsPeers, EachCertificateFaultHasItsCodeAndOnlyItsFlagRelaxesIt) {
  auto& Nginx = Peers().Nginx();
  THandleOwner Trusting = RootTrustingTheTestCa();
  THandleOwner Plain = OpenRoot();
  struct TCase {
    const char* What;
    // The expired and other-host rows trust the CA, which leaves the date or the name as the only
    // fault to report.
    bool TrustCa;
    TCertKind Kind;
    DWORD Flags;
    DWORD Expected;  // 0: passes
  } Cases[] = {
      {"valid, CA trusted", true, TCertKind::Valid, 0, 0},
      {"valid, CA unknown", false, TCertKind::Valid, 0, ERROR_INTERNET_INVALID_CA},
      {"valid, CA unknown, CA flag", false, TCertKind::Valid, kAuthority, 0},
      {"valid, CA unknown, other flags", false, TCertKind::Valid, kDate | kName, ERROR_INTERNET_INVALID_CA},
      {"expired", true, TCertKind::Expired, 0, ERROR_INTERNET_SEC_CERT_DATE_INVALID},
      {"expired, date flag", true, TCertKind::Expired, kDate, 0},
      {"expired, other flags", true, TCertKind::Expired, kName | kAuthority,
       ERROR_INTERNET_SEC_CERT_DATE_INVALID},
      {"other host", true, TCertKind::OtherHost, 0, ERROR_INTERNET_SEC_CERT_CN_INVALID},
      {"other host, name flag", true, TCertKind::OtherHost, kName, 0},
      {"other host, other flags", true, TCertKind::OtherHost, kDate | kAuthority,
       ERROR_INTERNET_SEC_CERT_CN_INVALID},
      {"self-signed", false, TCertKind::SelfSigned, 0, ERROR_INTERNET_INVALID_CA},
      {"self-signed, CA trusted", true, TCertKind::SelfSigned, 0, ERROR_INTERNET_INVALID_CA},
      {"self-signed, CA flag", false, TCertKind::SelfSigned, kAuthority, 0},
      {"self-signed, other flags", false, TCertKind::SelfSigned, kDate | kName, ERROR_INTERNET_INVALID_CA},
  };
  for (const TCase& C : Cases) {
    // Two roots are enough for the whole table, since the flags are set on the request and do not
    // carry over to the next row.
    TResult R = Fetch(C.TrustCa ? Trusting : Plain, Nginx.HttpsPort(C.Kind), C.Flags);
    EXPECT_EQ(R.Error, C.Expected) << C.What;
    if (C.Expected == 0) {
      EXPECT_EQ(R.Status, 200u) << C.What;
      EXPECT_TRUE(R.Body == Pattern(0, 2000)) << C.What;
    }
  }
}

TEST(TlsPeers, RequestFlagsRelaxTheirChecksAndAResendAfterSettingFlagsPasses) {
  auto& Nginx = Peers().Nginx();
  THandleOwner Root = RootTrustingTheTestCa();
  // The flag goes in when the request is opened and the security option stays untouched.
  EXPECT_EQ(Fetch(Root, Nginx.HttpsPort(TCertKind::Expired), 0, INTERNET_FLAG_IGNORE_CERT_DATE_INVALID).Error,
            0u);
  EXPECT_EQ(Fetch(Root, Nginx.HttpsPort(TCertKind::OtherHost), 0, INTERNET_FLAG_IGNORE_CERT_CN_INVALID).Error,
            0u);
  // The counter-check: waiving the date must not let a wrong host name through.
  EXPECT_EQ(
      Fetch(Root, Nginx.HttpsPort(TCertKind::OtherHost), 0, INTERNET_FLAG_IGNORE_CERT_DATE_INVALID).Error,
      static_cast<DWORD>(ERROR_INTERNET_SEC_CERT_CN_INVALID));

  // The system's way: the send fails, the user accepts, the flag is set on the same
  // request handle and the request sent again.
  std::string Name = Peers().CreateFile("tls.bin", 2000);
  THandleOwner Connect = ConnectHttp(Root, Nginx.HttpsPort(TCertKind::Expired));
  THandleOwner R = OpenGet(Connect, "/" + Name, INTERNET_FLAG_SECURE);
  ASSERT_FALSE(HttpSendRequestA(R, nullptr, 0, nullptr, 0));
  ASSERT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INTERNET_SEC_CERT_DATE_INVALID));
  DWORD Flags = 0, Length = sizeof(Flags);
  // Length goes in as the size of the buffer. The query works on a request whose send has just
  // failed.
  ASSERT_TRUE(InternetQueryOptionA(R, INTERNET_OPTION_SECURITY_FLAGS, &Flags, &Length));
  EXPECT_TRUE(Flags & SECURITY_FLAG_SECURE);
  // Added to the queried value, so the bits already set on the request are kept.
  Flags |= kDate;
  ASSERT_TRUE(InternetSetOptionA(R, INTERNET_OPTION_SECURITY_FLAGS, &Flags, sizeof(Flags)));
  ASSERT_TRUE(HttpSendRequestA(R, nullptr, 0, nullptr, 0)) << GetLastError();
  EXPECT_EQ(QueryStatus(R), 200u);
  EXPECT_TRUE(ReadAll(R).Data == Pattern(0, 2000));

  // A relaxed connection is nobody else's: a strict request after it still fails.
  EXPECT_EQ(Fetch(Root, Nginx.HttpsPort(TCertKind::Expired), 0).Error,
            static_cast<DWORD>(ERROR_INTERNET_SEC_CERT_DATE_INVALID));
}

// The null handle holds a default that a root takes over when it is opened. Before is opened ahead
// of the setting and After while it is in force, so only After may trust the test CA.
TEST(TlsPeers, TheCaFileSetOnTheNullHandleAppliesToRootsOpenedAfterwards) {
  auto& Nginx = Peers().Nginx();
  std::string Ca = Peers().Certs().CaFile;
  THandleOwner Before = OpenRoot();
  ASSERT_TRUE(InternetSetOptionA(nullptr, INTERNET_OPTION_WK_TRUSTED_CA_FILE, Ca.data(),
                                 static_cast<DWORD>(Ca.size())));
  THandleOwner After = OpenRoot();
  std::string None;
  // The default is replaced before either fetch, so After passes only if it kept the CA file it
  // was opened with. It also keeps the setting from reaching roots opened later, Broken among
  // them.
  ASSERT_TRUE(InternetSetOptionA(nullptr, INTERNET_OPTION_WK_TRUSTED_CA_FILE, None.data(), 0));
  EXPECT_EQ(Fetch(After, Nginx.HttpsPort(TCertKind::Valid), 0).Error, 0u);
  EXPECT_EQ(Fetch(Before, Nginx.HttpsPort(TCertKind::Valid), 0).Error,
            static_cast<DWORD>(ERROR_INTERNET_INVALID_CA));
  // A missing CA file is a failure of its own, not a silent "trust nothing more".
  THandleOwner Broken = OpenRoot();
  std::string Missing = Peers().ScratchDir() + "/no-such-ca.pem";
  // Setting the path succeeds although the file does not exist; the failure appears only when a
  // request is sent.
  ASSERT_TRUE(InternetSetOptionA(Broken, INTERNET_OPTION_WK_TRUSTED_CA_FILE, Missing.data(), 0));
  DWORD Err = Fetch(Broken, Nginx.HttpsPort(TCertKind::Valid), 0).Error;
  // The exact code is left open: it must be an error, and one that has a text to show.
  EXPECT_NE(Err, 0u);
  EXPECT_FALSE(GetWinInetErrorText(Err).empty()) << Err;
}

// Without a certificate the send must fail with the code that asks for one. The second half loads
// the certificate and key, attaches them to a request and expects the file.
TEST(TlsPeers, AClientCertificateIsNeededAndSentWhenGiven) {
  auto& Nginx = Peers().Nginx();
  const auto& Certs = Peers().Certs();
  THandleOwner Root = RootTrustingTheTestCa();
  EXPECT_EQ(Fetch(Root, Nginx.ClientAuthPort(), 0).Error,
            static_cast<DWORD>(ERROR_INTERNET_CLIENT_AUTH_CERT_NEEDED));

  FILE* F = std::fopen(Certs.ClientCert.c_str(), "r");
  ASSERT_NE(F, nullptr);
  // PEM_read_X509 and PEM_read_PrivateKey each return a new object that this test owns and has to
  // free, or null if the file cannot be parsed.
  X509* Cert = PEM_read_X509(F, nullptr, nullptr, nullptr);
  std::fclose(F);
  F = std::fopen(Certs.ClientKey.c_str(), "r");
  ASSERT_NE(F, nullptr);
  EVP_PKEY* Key = PEM_read_PrivateKey(F, nullptr, nullptr, nullptr);
  std::fclose(F);
  ASSERT_TRUE(Cert && Key);

  std::string Name = Peers().CreateFile("tls.bin", 2000);
  THandleOwner Connect = ConnectHttp(Root, Nginx.ClientAuthPort());
  THandleOwner R = OpenGet(Connect, "/" + Name, INTERNET_FLAG_SECURE);
  // Carries just the two raw pointers, so both objects must be alive when the option is set.
  TwkClientCertContext Context{Cert, Key};
  ASSERT_TRUE(InternetSetOptionA(R, INTERNET_OPTION_CLIENT_CERT_CONTEXT, &Context, sizeof(Context)));
  // The layer holds its own references.
  X509_free(Cert);
  // Both are released before the send, where the handshake uses them, so the send depends entirely
  // on the references taken by the request.
  EVP_PKEY_free(Key);
  ASSERT_TRUE(HttpSendRequestA(R, nullptr, 0, nullptr, 0)) << GetLastError();
  EXPECT_EQ(QueryStatus(R), 200u);
  EXPECT_TRUE(ReadAll(R).Data == Pattern(0, 2000));
}

// All four requests share one connection handle, and the CA file is set on single requests instead
// of the root. Trusting leaves a checked connection behind, Strict must not be served over it, and
// Again and Third must share one.
TEST(TlsPeers, AConnectionCheckedWithAnExtraCaServesNoRequestWithoutIt) {
  auto& Nginx = Peers().Nginx();
  std::string Name = Peers().CreateFile("tls.bin", 2000);
  std::string Ca = Peers().Certs().CaFile;
  THandleOwner Root = OpenRoot();
  THandleOwner Connect = ConnectHttp(Root, Nginx.HttpsPort(TCertKind::Valid));
  THandleOwner Trusting = OpenGet(Connect, "/" + Name, INTERNET_FLAG_SECURE);
  ASSERT_TRUE(InternetSetOptionA(Trusting, INTERNET_OPTION_WK_TRUSTED_CA_FILE, Ca.data(), 0));
  ASSERT_TRUE(HttpSendRequestA(Trusting, nullptr, 0, nullptr, 0)) << GetLastError();
  // Read to the end, because a connection with unread body data could not be reused, and Strict
  // would then prove nothing.
  ReadAll(Trusting);
  THandleOwner Strict = OpenGet(Connect, "/" + Name, INTERNET_FLAG_SECURE);
  // Opened without the CA file, so it has to fail the check as if no connection had been made
  // before.
  EXPECT_FALSE(HttpSendRequestA(Strict, nullptr, 0, nullptr, 0));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INTERNET_INVALID_CA));
  // Requests that trust the same CA share their connection.
  THandleOwner Again = OpenGet(Connect, "/" + Name, INTERNET_FLAG_SECURE);
  ASSERT_TRUE(InternetSetOptionA(Again, INTERNET_OPTION_WK_TRUSTED_CA_FILE, Ca.data(), 0));
  // Counted after the first two requests, so the next entries belong to Again and Third. If it is
  // 5, they are entries 5 and 6, and the wait below is for 7.
  size_t Before = Nginx.AccessLog().size();
  ASSERT_TRUE(HttpSendRequestA(Again, nullptr, 0, nullptr, 0)) << GetLastError();
  // Finishes the response so that the connection is free when Third is sent.
  ReadAll(Again);
  THandleOwner Third = OpenGet(Connect, "/" + Name, INTERNET_FLAG_SECURE);
  ASSERT_TRUE(InternetSetOptionA(Third, INTERNET_OPTION_WK_TRUSTED_CA_FILE, Ca.data(), 0));
  ASSERT_TRUE(HttpSendRequestA(Third, nullptr, 0, nullptr, 0)) << GetLastError();
  ReadAll(Third);
  // nginx logs a request after answering it, so the entries may come later than the bodies.
  auto Log = Nginx.WaitForAccessLog(Before + 2);
  // Must stop the test on a mismatch, as the next line indexes both entries.
  ASSERT_EQ(Log.size(), Before + 2);
  // Equal values mean that nginx served both requests over one connection.
  EXPECT_EQ(Log[Before].Connection, Log[Before + 1].Connection);
}
