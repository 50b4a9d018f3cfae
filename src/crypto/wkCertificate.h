// Holders of client certificates: one certificate with its private key, and the
// list of extra certificates an application hands back from its certificate event.
#pragma once
#include <openssl/types.h>

#include <string>
#include <vector>

#include "framework/wkSysUtils.h"

class TwkCertificate : public TObject {
 public:
  // Takes over both; PrivateKey may be null (a certificate without its key).
  explicit TwkCertificate(X509* CertificateContext, EVP_PKEY* PrivateKey = nullptr);
  ~TwkCertificate() override;
  TwkCertificate(const TwkCertificate&) = delete;
  TwkCertificate& operator=(const TwkCertificate&) = delete;

  // A certificate from PEM text and, when KeyPem is not empty, its private key
  // (decrypted with Password when it is encrypted). A key that does not belong to
  // the certificate is refused. Failures raise EwkCryptError.
  static TwkCertificate* CreateFromPem(const std::string& CertificatePem,
                                       const std::string& KeyPem = std::string(),
                                       const std::string& Password = std::string());
  // The same from files.
  static TwkCertificate* LoadFromFiles(const std::string& CertificateFile,
                                       const std::string& KeyFile = std::string(),
                                       const std::string& Password = std::string());

  X509* GetCertificateContext() const { return FCertificateContext; }
  EVP_PKEY* GetPrivateKey() const { return FPrivateKey; }

 private:
  X509* FCertificateContext;
  EVP_PKEY* FPrivateKey;
};

class TwkCertificateList : public TObject {
 public:
  explicit TwkCertificateList(bool OwnsCertificates);
  ~TwkCertificateList() override;
  TwkCertificateList(const TwkCertificateList&) = delete;
  TwkCertificateList& operator=(const TwkCertificateList&) = delete;

  int Count() const { return static_cast<int>(FItems.size()); }
  // Raises EListError for an index outside the list.
  TwkCertificate* GetItem(int Index) const;
  TwkCertificate* operator[](int Index) const { return GetItem(Index); }
  void Add(TwkCertificate* Certificate);
  // Frees the certificates when the list owns them, then empties the list.
  void Clear();
  bool GetOwnsCertificates() const { return FOwnsCertificates; }

 private:
  bool FOwnsCertificates;
  std::vector<TwkCertificate*> FItems;
};
