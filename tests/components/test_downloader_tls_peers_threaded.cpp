// The downloader as it comes, against HTTPS servers with bad certificates: every
// check is on by default, a refused server gets no file written, and only the
// flag that names a check relaxes it.
#include "downloader_test_util.h"
#include "inet/wkWinInet.h"

using namespace dltest;

namespace {

// Fetches Url with the downloader's defaults (one attempt) into a fresh folder.
struct TTlsRun {
  TScratch S;
  TwkDownLoader D{nullptr};
  TRecorder R{D};
  TwkProcessStatus Run(const std::string& Url, TwkCertificateVerifyFlags Flags = 0) {
    D.SetTryCount(1);
    D.SetCertificateFlags(Flags);
    D.SetURL(Url);
    D.SetLocalFile(S.Path("tls.bin"));
    EXPECT_TRUE(R.RunAsync());
    return D.GetResourceState().LastStatus();
  }
};

}  // namespace

TEST(DownLoaderTls, EveryCertificateCheckIsOnByDefault) {
  const std::string Name = Peers().CreateFile("tls-default.bin", 100000);
  using wk::test::TCertKind;
  {
    // The test authority is nobody's until it is trusted.
    TTlsRun T;
    T.Run(Peers().Nginx().HttpsUrl(TCertKind::Valid, "/" + Name));
    EXPECT_FALSE(T.R.Errors.empty()) << "an unknown authority is refused";
    EXPECT_TRUE(T.S.Files().empty()) << "nothing is written for a refused server";
  }
  const std::string Ca = Peers().Certs().CaFile;
  ASSERT_TRUE(InternetSetOptionA(nullptr, INTERNET_OPTION_WK_TRUSTED_CA_FILE, const_cast<char*>(Ca.data()),
                                 static_cast<DWORD>(Ca.size())));
  {
    TTlsRun T;
    EXPECT_EQ(T.Run(Peers().Nginx().HttpsUrl(TCertKind::Valid, "/" + Name)), psSuccess)
        << T.D.GetErrors().GetText();
    EXPECT_TRUE(HoldsPattern(T.S.Path("tls.bin"), 100000));
  }
  struct Case {
    TCertKind Kind;
    TwkCertificateVerifyFlag Relaxing;
    TwkCertificateVerifyFlag Other;
  };
  for (const Case& K :
       std::vector<Case>{{TCertKind::Expired, cfIgnoreDateInvalid, cfIgnoreCommonNameInvalid},
                         {TCertKind::OtherHost, cfIgnoreCommonNameInvalid, cfIgnoreDateInvalid},
                         {TCertKind::SelfSigned, cfIgnoreUnknownAuthority, cfIgnoreDateInvalid}}) {
    const std::string Url = Peers().Nginx().HttpsUrl(K.Kind, "/" + Name);
    {
      TTlsRun T;
      T.Run(Url);
      EXPECT_FALSE(T.R.Errors.empty()) << Url;
      EXPECT_TRUE(T.S.Files().empty()) << Url;
    }
    {
      TTlsRun T;
      T.Run(Url, CertificateFlag(K.Other));
      EXPECT_TRUE(T.S.Files().empty()) << Url << ": another check's flag does not relax this one";
    }
    {
      TTlsRun T;
      EXPECT_EQ(T.Run(Url, CertificateFlag(K.Relaxing)), psSuccess)
          << Url << ": " << T.D.GetErrors().GetText();
      EXPECT_TRUE(HoldsPattern(T.S.Path("tls.bin"), 100000));
    }
  }
}
