/*
 * Checks MD5 hashing, the errors of the crypto wrappers, and certificates with their keys. The
 * hash tests feed text through Update and compare the hex form of what Done returns; Init has to
 * come first. The error tests provoke failures, then check the exception's code and text and that
 * no error stays pending. The certificate tests share one temporary folder of PEM files, made by
 * the openssl command before the first of them and removed after the last.
 */
#include <gtest/gtest.h>
#include <openssl/x509.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>

#include "crypto/wkCertificate.h"
#include "crypto/wkCryptAPI.h"
#include "crypto/wkCryptHash.h"
#include "crypto/wkCryptUtils.h"

namespace {

// Finishes the running hash and returns its bytes as lower-case hex, high half first: byte 0xd4
// gives 'd' from 13, then '4' from 4. Done ends the digest, so a second call gives the digest of
// whatever was added since.
std::string Digest(TwkHash& H) {
  TwkByteArray D;
  H.Done(D);
  static const char Hex[] = "0123456789abcdef";
  std::string S;
  for (uint8_t B : D) {
    S += Hex[B >> 4];
    S += Hex[B & 15];
  }
  return S;
}

// The 0 is the offset into the text, the last argument the number of bytes from there.
void Add(TwkHash& H, const std::string& Text) { H.Update(Text.data(), 0, int64_t(Text.size())); }

// A hash whose provider or algorithm the library does not have.
class TBrokenHash : public TwkCryptApiHash {
 public:
  TBrokenHash(std::string Provider, int Algorithm) : FProvider(std::move(Provider)), FAlgorithm(Algorithm) {}

 protected:
  // These overrides are all that differs from the base class, so Init has to fail because of the
  // values they return.
  int GetAlgorithm() override { return FAlgorithm; }
  std::string GetProviderName() override { return FProvider; }
  int GetProviderType() override { return PROV_RSA_FULL; }

 private:
  std::string FProvider;
  int FAlgorithm;
};

}  // namespace

// RFC 1321, appendix A.5.
TEST(CryptMd5, Rfc1321Suite) {
  const std::pair<const char*, const char*> Suite[] = {
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  TwkMd5 Md5;
  // One Init serves the whole test: every later digest starts from the state that Done left
  // behind.
  Md5.Init();
  EXPECT_EQ(Md5.GetHashSize(), 16);
  EXPECT_EQ(Digest(Md5), "d41d8cd98f00b204e9800998ecf8427e");  // the digest of nothing
  for (const auto& [Text, Expected] : Suite) {
    EXPECT_EQ(Md5Hex(Text), Expected) << Text;
    // Consecutive digests with one object are independent of each other.
    Add(Md5, Text);
    EXPECT_EQ(Digest(Md5), Expected) << Text;
  }
  // Md5Hex leaves an empty text empty rather than giving the digest of nothing.
  EXPECT_EQ(Md5Hex(""), "");
}

TEST(CryptMd5, PiecesAndOffsetsGiveTheSameDigest) {
  TwkMd5 Md5;
  Md5.Init();
  const std::string Text = "xxmessage digestyy";
  // Offset 2 with 7 bytes is "message", offset 9 with 7 bytes is " digest". The empty piece
  // between them must not change the result, and the x and y padding shows up in the digest if an
  // offset or count is misread.
  Md5.Update(Text.data(), 2, 7);
  Md5.Update(Text.data(), 9, 0);
  Md5.Update(Text.data(), 9, 7);
  EXPECT_EQ(Digest(Md5), "f96b697d7cb7938d525a2f31aaf161d0");
  // Bytes above 127 are hashed as they are.
  EXPECT_EQ(Md5Hex("\xE9"), "3406877694691ddd1dfb0aca54681407");
}

TEST(CryptMd5, MadeFromItsClassReference) {
  TwkConfigObjectClass Class = &CreateConfigObject<TwkMd5>;
  // The class reference is a plain function pointer that returns a new object as its base type;
  // the caller owns it, and the cast finds the hash interface.
  std::unique_ptr<TwkConfigObject> Object(Class());
  auto* Hash = dynamic_cast<TwkHash*>(Object.get());
  ASSERT_NE(Hash, nullptr);
  Hash->Init();
  Add(*Hash, "abc");
  EXPECT_EQ(Digest(*Hash), "900150983cd24fb0d6963f7d28e17f72");
}

TEST(CryptErrors, ProviderThatCannotBeAcquired) {
  TBrokenHash Missing("no-such-provider", CALG_MD5);
  // Caught by hand instead of with EXPECT_THROW, because the code and the message are compared
  // with each other.
  try {
    Missing.Init();
    ADD_FAILURE() << "no error";
  } catch (const EwkCryptError& E) {
    EXPECT_NE(E.ErrorCode, 0u);
    EXPECT_EQ(E.Message(), CryptErrorText(E.ErrorCode));
    EXPECT_FALSE(E.Message().empty());
  }
  // The failure leaves no stale error behind, and the next digest works.
  EXPECT_EQ(GetCryptLastError(), 0u);
  EXPECT_EQ(Md5Hex("abc"), "900150983cd24fb0d6963f7d28e17f72");

  TBrokenHash Unknown("", 0x7777);
  EXPECT_THROW(Unknown.Init(), EwkCryptError);
  // A digest asked for before Init is an error, not a crash.
  TwkMd5 Md5;
  EXPECT_THROW(Md5.Update("a", 0, 1), EwkCryptError);
  TwkByteArray D;
  EXPECT_THROW(Md5.Done(D), EwkCryptError);
}

TEST(CryptErrors, MessageRule) {
  // A code the library has no text for names the function and the code.
  EwkCryptError E = EwkCryptError::CreateFromCode("CryptAcquireContext", 12345);
  EXPECT_EQ(E.Message(), "CryptAcquireContext error - 12345");
  EXPECT_EQ(E.ErrorCode, 12345u);
  EXPECT_EQ(EwkCryptError::CreateFromCode("CryptCreateHash", 0).Message(), "CryptCreateHash error - 0");
}

// ---- certificates -------------------------------------------------------------------------

class CryptCertificates : public ::testing::Test {
 protected:
  // Runs once for the suite. If the folder cannot be made, the assertion returns early and
  // FHaveOpenssl stays false, so the tests are skipped.
  static void SetUpTestSuite() {
    // Has to be a writable array, since mkdtemp replaces the X characters in place.
    char Dir[] = "/tmp/wk_certs_XXXXXX";
    ASSERT_NE(mkdtemp(Dir), nullptr);
    FDir = Dir;
    const std::string D = FDir + "/";
    // With input from /dev/null, a command that wants to prompt fails instead of hanging the run.
    const std::string Quiet = " >/dev/null 2>&1 </dev/null";
    auto Ok = [&](const std::string& Cmd) { return std::system((Cmd + Quiet).c_str()) == 0; };
    // Order matters: secret.pem is key.pem encrypted, so key.pem must exist first. other.pem is an
    // unrelated key of the same type, which leaves the mismatch with the certificate as the only
    // reason to refuse it.
    FHaveOpenssl =
        Ok("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj "
           "/CN=wk-client"
           " -keyout " +
           D + "key.pem -out " + D + "cert.pem") &&
        Ok("openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:prime256v1 -out " + D + "other.pem") &&
        Ok("openssl pkey -in " + D + "key.pem -aes256 -passout pass:s3cret -out " + D + "secret.pem");
  }
  static void TearDownTestSuite() {
    // FDir is set only after mkdtemp succeeded, so an empty value means there is nothing to
    // remove.
    if (!FDir.empty()) std::system(("rm -rf " + FDir).c_str());
  }
  void SetUp() override {
    if (!FHaveOpenssl) GTEST_SKIP() << "openssl command failed";
  }
  static std::string File(const std::string& Name) { return FDir + "/" + Name; }
  static std::string Text(const std::string& Name) {
    std::ifstream In(File(Name));
    std::stringstream S;
    S << In.rdbuf();
    return S.str();
  }
  static std::string CommonName(const TwkCertificate& C) {
    // Zero-filled so that a subject without a common name yields an empty string.
    char Buf[256] = {};
    X509_NAME_get_text_by_NID(X509_get_subject_name(C.GetCertificateContext()), NID_commonName, Buf,
                              sizeof Buf);
    return Buf;
  }
  // Static because the suite's set-up runs without a fixture object and each test gets a new one.
  static inline std::string FDir;
  static inline bool FHaveOpenssl = false;
};

TEST_F(CryptCertificates, LoadsCertificateWithItsKey) {
  std::unique_ptr<TwkCertificate> C(TwkCertificate::LoadFromFiles(File("cert.pem"), File("key.pem")));
  EXPECT_EQ(CommonName(*C), "wk-client");
  ASSERT_NE(C->GetPrivateKey(), nullptr);
  // OpenSSL returns 1 only when the key matches the certificate's public key.
  EXPECT_EQ(X509_check_private_key(C->GetCertificateContext(), C->GetPrivateKey()), 1);

  std::unique_ptr<TwkCertificate> NoKey(TwkCertificate::CreateFromPem(Text("cert.pem")));
  EXPECT_EQ(NoKey->GetPrivateKey(), nullptr);

  std::unique_ptr<TwkCertificate> Decrypted(
      TwkCertificate::LoadFromFiles(File("cert.pem"), File("secret.pem"), "s3cret"));
  EXPECT_NE(Decrypted->GetPrivateKey(), nullptr);
}

TEST_F(CryptCertificates, RefusesWhatDoesNotFit) {
  // A key of another certificate, an encrypted key without or with a wrong password
  // (never asked for on the terminal), and text that is no certificate.
  EXPECT_THROW(TwkCertificate::LoadFromFiles(File("cert.pem"), File("other.pem")), EwkCryptError);
  EXPECT_THROW(TwkCertificate::LoadFromFiles(File("cert.pem"), File("secret.pem")), EwkCryptError);
  EXPECT_THROW(TwkCertificate::LoadFromFiles(File("cert.pem"), File("secret.pem"), "wrong"), EwkCryptError);
  EXPECT_THROW(
      TwkCertificate::CreateFromPem("-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n"),
      EwkCryptError);
  EXPECT_THROW(TwkCertificate::CreateFromPem(""), EwkCryptError);
  // A file that cannot be opened raises the file error, not the crypto error of unusable content.
  EXPECT_THROW(TwkCertificate::LoadFromFiles(File("missing.pem")), EFOpenError);
  EXPECT_EQ(GetCryptLastError(), 0u);
}

TEST_F(CryptCertificates, ListFreesOnlyWhatItOwns) {
  // The sanitizer build reports a leak or a double free if ownership is wrong.
  auto* Kept = TwkCertificate::CreateFromPem(Text("cert.pem"));
  {
    // With false the list only borrows: Kept must outlive this block, as its use afterwards shows.
    TwkCertificateList Borrowing(false);
    Borrowing.Add(Kept);
    EXPECT_EQ(Borrowing.Count(), 1);
    EXPECT_EQ(Borrowing[0], Kept);
    // Valid indexes run from 0 to Count - 1, so with one item both 1 and -1 are refused.
    EXPECT_THROW(Borrowing.GetItem(1), EListError);
    EXPECT_THROW(Borrowing.GetItem(-1), EListError);
  }
  EXPECT_EQ(CommonName(*Kept), "wk-client");

  TwkCertificateList Owning(true);
  // Kept now belongs to this list. It must not be deleted here, nor used once Clear has run.
  Owning.Add(Kept);
  Owning.Add(TwkCertificate::LoadFromFiles(File("cert.pem"), File("key.pem")));
  EXPECT_EQ(Owning.Count(), 2);
  // Frees both certificates and leaves the list usable, which the next Add relies on.
  Owning.Clear();
  EXPECT_EQ(Owning.Count(), 0);
  Owning.Add(TwkCertificate::CreateFromPem(Text("cert.pem")));  // freed by the destructor
}
