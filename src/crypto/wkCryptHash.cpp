/*
 * Computes message digests, either step by step through an object or in a single call. Init
 * fetches the algorithm and opens a running digest, Update feeds it, and Done reads the result and
 * calls Init again, so one object can serve several messages in turn. Md5Hex works this way and
 * raises on a library failure, while HexDigestOf uses EVP directly and returns an empty string
 * instead.
 */
#include "crypto/wkCryptHash.h"

#include <openssl/evp.h>

#include <memory>

#include "crypto/wkCryptAPI.h"
#include "crypto/wkCryptUtils.h"
#include "text/wkTranslator.h"
#include "text/wkUtilsHex.h"

TwkCryptApiHash::~TwkCryptApiHash() { Clear(); }

void TwkCryptApiHash::Clear() {
  // Each pointer is nulled after its release, so Clear can run repeatedly, also after an Init that
  // failed halfway.
  if (FHash) CryptDestroyHash(FHash);
  FHash = nullptr;
  if (FProvider) CryptReleaseContext(FProvider);
  FProvider = nullptr;
  FHashSize = 0;
}

void TwkCryptApiHash::Init() {
  Clear();
  if (!CryptAcquireContext(FProvider, GetProviderName(), GetProviderType(), GetAlgorithm()))
    RaiseCryptError("CryptAcquireContext");
  if (!CryptCreateHash(FProvider, FHash)) RaiseCryptError("CryptCreateHash");
  if (!CryptGetHashSize(FHash, FHashSize)) RaiseCryptError("CryptGetHashParam");
}

void TwkCryptApiHash::Update(const void* Buffer, int64_t Start, int64_t Count) {
  if (Count <= 0) return;
  const auto* Bytes = static_cast<const uint8_t*>(Buffer);
  // A null Buffer is passed on as null, without adding Start, so that CryptHashData refuses it.
  if (!CryptHashData(FHash, Bytes ? Bytes + Start : nullptr, static_cast<size_t>(Count)))
    RaiseCryptError("CryptHashData");
}

void TwkCryptApiHash::Done(TwkByteArray& Digest) {
  {
    // The inner block ends this buffer's life, and so wipes it, before Init starts the next
    // digest.
    TwkCryptData Value(FHashSize);
    if (!CryptGetHashValue(FHash, Value.GetData(), FHashSize)) RaiseCryptError("CryptGetHashParam");
    Digest.assign(Value.GetData(), Value.GetData() + Value.GetDataSize());
  }
  Init();
}

std::string Md5Hex(const std::string& Text) {
  if (Text.empty()) return std::string();
  TwkMd5 Md5;
  Md5.Init();
  TwkByteArray Bytes = TwkTranslator::GetBytes(Text);
  Md5.Update(Bytes.data(), 0, static_cast<int64_t>(Bytes.size()));
  TwkByteArray Digest;
  Md5.Done(Digest);
  return LowerCase(BytesToHex(Digest));
}

std::string HexDigestOf(const std::string& AlgorithmName, const std::string& Text) {
  std::unique_ptr<EVP_MD, void (*)(EVP_MD*)> Md(EVP_MD_fetch(nullptr, AlgorithmName.c_str(), nullptr),
                                                EVP_MD_free);
  if (!Md) return std::string();
  unsigned char Digest[EVP_MAX_MD_SIZE];
  unsigned int Length = 0;
  if (EVP_Digest(Text.data(), Text.size(), Digest, &Length, Md.get(), nullptr) != 1) return std::string();
  return LowerCase(BytesToHex(TwkByteArray(Digest, Digest + Length)));
}
