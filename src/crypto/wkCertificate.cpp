/*
 * Turns PEM text or files into objects that own a certificate with its private key, and keeps
 * lists of such objects. LoadFromFiles reads the files and hands their text to CreateFromPem,
 * which holds each parsed piece in a smart pointer until the new object takes both over. Library
 * failures are raised through RaiseCryptError, which reads the thread's error queue, so the queue
 * is emptied before parsing starts.
 */
#include "crypto/wkCertificate.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <fstream>
#include <memory>
#include <sstream>

#include "crypto/wkCryptAPI.h"
#include "crypto/wkCryptUtils.h"

namespace {

struct TBioFree {
  void operator()(BIO* B) const { BIO_free(B); }
};
using TBio = std::unique_ptr<BIO, TBioFree>;

TBio MemoryBio(const std::string& Text) {
  // The BIO reads Text in place and makes no copy, so Text has to outlive it.
  TBio B(BIO_new_mem_buf(Text.data(), static_cast<int>(Text.size())));
  if (!B) RaiseCryptError("BIO_new_mem_buf");
  return B;
}

// Hands the given password to the library; without it the library would ask for
// one on the terminal.
int PasswordCallback(char* Buffer, int Size, int, void* UserData) {
  const auto* Password = static_cast<const std::string*>(UserData);
  // A result of -1 makes the PEM read fail. A password longer than Size is refused whole, since a
  // shortened one would be a different password.
  if (!Password || Password->empty() || static_cast<int>(Password->size()) > Size) return -1;
  Password->copy(Buffer, Password->size());
  return static_cast<int>(Password->size());
}

std::string ReadFileText(const std::string& FileName) {
  std::ifstream In(FileName, std::ios::binary);
  if (!In) throw EFOpenError(Format("Cannot open file \"%s\"", FileName.c_str()));
  std::ostringstream S;
  S << In.rdbuf();
  return S.str();
}

}  // namespace

TwkCertificate::TwkCertificate(X509* CertificateContext, EVP_PKEY* PrivateKey)
    : FCertificateContext(CertificateContext), FPrivateKey(PrivateKey) {}

TwkCertificate::~TwkCertificate() { CertFreeCertificateContext(FCertificateContext, FPrivateKey); }

TwkCertificate* TwkCertificate::CreateFromPem(const std::string& CertificatePem, const std::string& KeyPem,
                                              const std::string& Password) {
  LoadCryptLibraries();
  ClearCryptLastError();
  // The library passes this pointer through untyped and non-const; PasswordCallback casts it back
  // to const and only reads it.
  void* PasswordData = const_cast<std::string*>(&Password);
  TBio CertBio = MemoryBio(CertificatePem);
  std::unique_ptr<X509, decltype(&X509_free)> Cert(
      PEM_read_bio_X509(CertBio.get(), nullptr, PasswordCallback, PasswordData), &X509_free);
  if (!Cert) RaiseCryptError("PEM_read_bio_X509");
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> Key(nullptr, &EVP_PKEY_free);
  if (!KeyPem.empty()) {
    TBio KeyBio = MemoryBio(KeyPem);
    Key.reset(PEM_read_bio_PrivateKey(KeyBio.get(), nullptr, PasswordCallback, PasswordData));
    if (!Key) RaiseCryptError("PEM_read_bio_PrivateKey");
    if (X509_check_private_key(Cert.get(), Key.get()) != 1) RaiseCryptError("X509_check_private_key");
  }
  // The allocation comes before the arguments: if it fails, both are still owned here.
  return new TwkCertificate(Cert.release(), Key.release());
}

TwkCertificate* TwkCertificate::LoadFromFiles(const std::string& CertificateFile, const std::string& KeyFile,
                                              const std::string& Password) {
  // The key is read first, so if neither file opens, the error names the key file. An empty
  // KeyFile gives empty text, which CreateFromPem takes as "no key".
  std::string KeyPem = KeyFile.empty() ? std::string() : ReadFileText(KeyFile);
  return CreateFromPem(ReadFileText(CertificateFile), KeyPem, Password);
}

TwkCertificateList::TwkCertificateList(bool OwnsCertificates) : FOwnsCertificates(OwnsCertificates) {}

TwkCertificateList::~TwkCertificateList() { Clear(); }

TwkCertificate* TwkCertificateList::GetItem(int Index) const {
  // Both bounds are checked while Index is still signed: -1 cast to size_t would become a huge
  // offset.
  if (Index < 0 || Index >= Count()) throw EListError(Format("List index out of bounds (%d)", Index));
  return FItems[static_cast<size_t>(Index)];
}

// The pointer is stored as it is. An owning list deletes each entry, so a certificate may be added
// to it only once.
void TwkCertificateList::Add(TwkCertificate* Certificate) { FItems.push_back(Certificate); }

void TwkCertificateList::Clear() {
  if (FOwnsCertificates)
    for (TwkCertificate* C : FItems) delete C;
  // Drops the pointers just deleted, so that a later Clear, such as the destructor's, finds
  // nothing to delete again.
  FItems.clear();
}
