// The downloader with a user name and password against servers that want
// Negotiate or NTLM (wkSecurityPeers.h): every worker, the range workers at the
// same time, runs an exchange of its own on its own connection.
#include <stdlib.h>

#include "../common/wkSecurityPeers.h"
#include "downloader_test_util.h"

// The client's NTLMSSP mechanism leaks inside OpenSSL (see tests/lsan.supp); its
// frames are only seen with the slow unwinder.
#if defined(__SANITIZE_ADDRESS__)
extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }
#endif

using namespace dltest;
using wk::test::SecurityPeers;
using wk::test::TSecurityServer;

TEST(DownLoaderSecurityPeers, RangesDownloadedByWorkersThatEachAuthenticate) {
  // The client has no Kerberos realm or ticket cache to offer instead.
  setenv("KRB5_CONFIG", "/dev/null", 1);
  setenv("KRB5CCNAME", ("FILE:" + Peers().ScratchDir() + "/no-cache").c_str(), 1);
  struct Case {
    const char* Name;
    TSecurityServer* Server;
    const char* Scheme;
    bool Ranges;  // the Python server sends whole files only
  } Cases[] = {
      {"httpd", &SecurityPeers().Httpd(), "Negotiate", true},
      {"ntlm_server.py", &SecurityPeers().Ntlm(), "NTLM", false},
  };
  for (const Case& C : Cases) {
    TScratch S;
    const size_t From = C.Server->LogSize();
    TwkDownLoader D(nullptr);
    D.SetURL(C.Server->Url(wk::test::kSecurityFile));
    D.SetUserName("DOM\\alice");
    D.SetPassword("secret");
    D.SetThreadCount(4);
    D.SetLocalFile(S.Path("secured.bin"));
    D.Start(false);
    EXPECT_EQ(D.GetResourceState().LastStatus(), psSuccess) << C.Name << ": " << D.GetErrors().GetText();
    EXPECT_EQ(D.GetErrors().Count(), 0) << C.Name << ": " << D.GetErrors().GetText();
    EXPECT_TRUE(HoldsPattern(S.Path("secured.bin"), wk::test::kSecurityFileSize)) << C.Name;
    const int Ranges = D.GetResourceState().Count();
    if (C.Ranges) {
      EXPECT_EQ(Ranges, 4) << C.Name;
    }

    // Every request either met a challenge or was answered for the user, and
    // each range's worker was answered at least once. The challenges are logged
    // too, so the wait is for the answers.
    const auto IsAnswer = [&C](const std::string& E) {
      return E == "DOM\\alice|200|" + std::string(C.Scheme) || E == "DOM\\alice|206|" + std::string(C.Scheme);
    };
    int Answered = 0;
    for (const std::string& E : C.Server->Exchanges(From, static_cast<size_t>(Ranges), IsAnswer)) {
      if (IsAnswer(E))
        ++Answered;
      else
        EXPECT_TRUE(E == "|401|" || E == "|401|" + std::string(C.Scheme)) << C.Name << ": " << E;
    }
    EXPECT_GE(Answered, Ranges) << C.Name;
  }
}
