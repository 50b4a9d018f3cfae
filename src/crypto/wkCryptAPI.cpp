/*
 * Wraps libcrypto's digest calls in functions that return a bool and leave the reason for a
 * failure in the thread's error queue. A digest goes through CryptAcquireContext, which fetches
 * the algorithm, then CryptCreateHash, CryptHashData and CryptGetHashValue; the caller releases
 * both handles afterwards. All threads share one "loaded" flag, which is read without the lock but
 * changed only under it.
 */
#include "crypto/wkCryptAPI.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <atomic>
#include <mutex>

#include "framework/wkSysUtils.h"

namespace {

std::mutex CryptLock;
std::atomic<bool> CryptLibrariesLoaded{false};

void EnsureLoaded() {
  // The acquire load pairs with the release store in LoadCryptLibraries: a thread that sees true
  // also sees the finished initialisation, and needs no lock.
  if (!CryptLibrariesLoaded.load(std::memory_order_acquire)) LoadCryptLibraries();
}

// Records a failure of our own in the thread's error queue, so that callers see
// it like one of the library's.
bool Fail(int Reason) {
  ERR_raise(ERR_LIB_EVP, Reason);
  return false;
}

}  // namespace

void LoadCryptLibraries() {
  std::lock_guard<std::mutex> Guard(CryptLock);
  // Checked again under the lock, because another thread may have finished the work while this one
  // waited. Relaxed order is enough here, as the mutex already orders the accesses.
  if (CryptLibrariesLoaded.load(std::memory_order_relaxed)) return;
  if (OPENSSL_init_crypto(OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr) != 1) {
    // The code has to be read before the queue is emptied. The flag stays false on this path, so
    // the next call tries again.
    uint32_t Code = GetCryptLastError();
    std::string Text = CryptErrorText(Code);
    ClearCryptLastError();
    throw Exception(Text.empty() ? Format("Crypto library initialisation failed, code = %u", Code) : Text);
  }
  CryptLibrariesLoaded.store(true, std::memory_order_release);
}

void FreeCryptLibraries() {
  std::lock_guard<std::mutex> Guard(CryptLock);
  CryptLibrariesLoaded.store(false, std::memory_order_release);
}

uint32_t GetCryptLastError() { return static_cast<uint32_t>(ERR_peek_last_error()); }

void ClearCryptLastError() { ERR_clear_error(); }

std::string CryptErrorText(uint32_t Code) {
  if (Code == 0) return std::string();
  const char* Reason = ERR_reason_error_string(Code);
  return Reason ? std::string(Reason) : std::string();
}

const char* CryptAlgorithmName(int Algorithm) {
  switch (Algorithm) {
    case 32771:
      return "MD5";
    case 32772:
      return "SHA1";
    case 32780:
      return "SHA256";
    case 32782:
      return "SHA512";
    default:
      return nullptr;
  }
}

bool CryptAcquireContext(EVP_MD*& Provider, const std::string& ProviderName, int, int Algorithm) {
  EnsureLoaded();
  // The old value is overwritten, not released; a caller that reuses its variable releases it
  // first, as TwkCryptApiHash::Init does through Clear.
  Provider = nullptr;
  const char* Name = CryptAlgorithmName(Algorithm);
  if (!Name) return Fail(EVP_R_UNSUPPORTED_ALGORITHM);
  // The name "default" gives the query "provider=default"; a name of blanks gives no query at all.
  std::string Query = Trim(ProviderName).empty() ? std::string() : "provider=" + ProviderName;
  Provider = EVP_MD_fetch(nullptr, Name, Query.empty() ? nullptr : Query.c_str());
  return Provider != nullptr;
}

bool CryptReleaseContext(EVP_MD* Provider) {
  EVP_MD_free(Provider);
  return true;
}

bool CryptCreateHash(EVP_MD* Provider, EVP_MD_CTX*& Hash) {
  EnsureLoaded();
  Hash = nullptr;
  if (!Provider) return Fail(ERR_R_PASSED_NULL_PARAMETER);
  EVP_MD_CTX* Ctx = EVP_MD_CTX_new();
  if (!Ctx) return false;
  if (EVP_DigestInit_ex(Ctx, Provider, nullptr) != 1) {
    EVP_MD_CTX_free(Ctx);
    return false;
  }
  // Set only once the digest is initialised, so after a failure Hash is null and the caller has
  // nothing to destroy.
  Hash = Ctx;
  return true;
}

bool CryptHashData(EVP_MD_CTX* Hash, const void* Data, size_t Count) {
  EnsureLoaded();
  if (!Hash || (!Data && Count > 0)) return Fail(ERR_R_PASSED_NULL_PARAMETER);
  return EVP_DigestUpdate(Hash, Data, Count) == 1;
}

bool CryptDestroyHash(EVP_MD_CTX* Hash) {
  EVP_MD_CTX_free(Hash);
  return true;
}

bool CryptGetHashSize(EVP_MD_CTX* Hash, int32_t& Size) {
  EnsureLoaded();
  Size = 0;
  if (!Hash) return Fail(ERR_R_PASSED_NULL_PARAMETER);
  int N = EVP_MD_CTX_get_size(Hash);
  if (N <= 0) return Fail(EVP_R_INVALID_DIGEST);
  Size = N;
  return true;
}

bool CryptGetHashValue(EVP_MD_CTX* Hash, uint8_t* Value, int32_t Size) {
  EnsureLoaded();
  if (!Hash || !Value) return Fail(ERR_R_PASSED_NULL_PARAMETER);
  // EVP_DigestFinal_ex is not told the buffer's size and writes the whole digest, so the room is
  // checked first: SHA256 needs 32 bytes, and a Size of 20 is refused.
  if (EVP_MD_CTX_get_size(Hash) > Size) return Fail(EVP_R_BUFFER_TOO_SMALL);
  unsigned int Len = 0;
  return EVP_DigestFinal_ex(Hash, Value, &Len) == 1;
}

void CertFreeCertificateContext(X509* Certificate, EVP_PKEY* PrivateKey) {
  X509_free(Certificate);
  EVP_PKEY_free(PrivateKey);
}
