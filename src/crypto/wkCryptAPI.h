// The binding of the crypto library (OpenSSL's libcrypto), which stands in for the
// system's cryptographic provider. Each wrapper is named after the provider call it
// replaces, makes sure the library is initialised, and returns False on failure
// with the reason left in the calling thread's error queue (see GetCryptLastError).
#pragma once
#include <openssl/types.h>

#include <cstddef>
#include <cstdint>
#include <string>

// Initialises the library once per process, under a process-wide lock; a failure
// raises a plain Exception with the library's text.
void LoadCryptLibraries();
// Forgets the initialisation (the library itself stays usable until process end).
void FreeCryptLibraries();

// The calling thread's last crypto-library error code (0 when there is none).
uint32_t GetCryptLastError();
// Empties the calling thread's error queue.
void ClearCryptLastError();
// The library's text for an error code; empty when it has none.
std::string CryptErrorText(uint32_t Code);

// The library's name of a CryptoAPI algorithm id (CALG_MD5 -> "MD5"); null when
// the id is not known here.
const char* CryptAlgorithmName(int Algorithm);

// Takes the digest Algorithm from the named provider ("default" is the built-in
// one; an empty name lets the library choose). ProviderType is not used by the
// library and is accepted for the callers' sake.
bool CryptAcquireContext(EVP_MD*& Provider, const std::string& ProviderName, int ProviderType, int Algorithm);
bool CryptReleaseContext(EVP_MD* Provider);
bool CryptCreateHash(EVP_MD* Provider, EVP_MD_CTX*& Hash);
bool CryptHashData(EVP_MD_CTX* Hash, const void* Data, size_t Count);
bool CryptDestroyHash(EVP_MD_CTX* Hash);
// The digest size in bytes.
bool CryptGetHashSize(EVP_MD_CTX* Hash, int32_t& Size);
// Finishes the digest into Value, which has room for Size bytes.
bool CryptGetHashValue(EVP_MD_CTX* Hash, uint8_t* Value, int32_t Size);
// Releases a certificate and its private key (either may be null).
void CertFreeCertificateContext(X509* Certificate, EVP_PKEY* PrivateKey);
