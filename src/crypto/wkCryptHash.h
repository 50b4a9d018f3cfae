// Message digests through the crypto library (OpenSSL's EVP digests): an abstract
// hash with Init / Update / Done, the library-backed hash, MD5, and Md5Hex for the
// Digest authorization scheme.
#pragma once
#include <openssl/types.h>

#include <cstdint>
#include <string>

#include "crypto/wkConfig.h"
#include "framework/wkTypes.h"

class TwkHash : public TwkConfigObject {
 public:
  virtual void Init() = 0;
  virtual int GetHashSize() = 0;
  // Adds Count bytes from Buffer + Start.
  virtual void Update(const void* Buffer, int64_t Start, int64_t Count) = 0;
  // The digest of everything added since Init; leaves the object initialized again.
  virtual void Done(TwkByteArray& Digest) = 0;
};

// A hash computed by the crypto library. Subclasses name the algorithm (by its
// CryptoAPI id, e.g. 32771 for MD5) and the provider that supplies it.
class TwkCryptApiHash : public TwkHash {
 public:
  ~TwkCryptApiHash() override;
  // Raises EwkCryptError naming the failed step ("CryptAcquireContext",
  // "CryptCreateHash", "CryptGetHashParam").
  void Init() override;
  // The digest size in bytes; 0 before Init.
  int GetHashSize() override { return FHashSize; }
  void Update(const void* Buffer, int64_t Start, int64_t Count) override;
  void Done(TwkByteArray& Digest) override;
  // Releases the hash and the provider.
  void Clear();

 protected:
  virtual int GetAlgorithm() = 0;
  // The crypto library's provider to take the algorithm from ("default" for the
  // built-in one); a blank name lets the library choose.
  virtual std::string GetProviderName() = 0;
  virtual int GetProviderType() = 0;

 private:
  EVP_MD* FProvider = nullptr;  // the algorithm as fetched from the provider
  EVP_MD_CTX* FHash = nullptr;  // the running digest
  int32_t FHashSize = 0;
};

// CryptoAPI ids of the algorithms (ALG_ID values).
constexpr int CALG_MD5 = 32771;
constexpr int CALG_SHA1 = 32772;
constexpr int CALG_SHA_256 = 32780;
constexpr int CALG_SHA_512 = 32782;
constexpr int PROV_RSA_FULL = 1;

class TwkMd5 : public TwkCryptApiHash {
 protected:
  int GetAlgorithm() override { return CALG_MD5; }
  std::string GetProviderName() override { return "default"; }
  int GetProviderType() override { return PROV_RSA_FULL; }
};

// 32 lower-case hexadecimal digits of the MD5 digest of Text's bytes; an empty
// Text gives an empty result (not the digest of nothing).
std::string Md5Hex(const std::string& Text);

// The lower-case hexadecimal digest of Text's bytes by the crypto library's
// algorithm of that name ("MD5", "SHA2-256", "SHA2-512/256"); the Digest
// authorization scheme's hash for the algorithms RFC 7616 names. Empty when the
// library has no such algorithm.
std::string HexDigestOf(const std::string& AlgorithmName, const std::string& Text);
