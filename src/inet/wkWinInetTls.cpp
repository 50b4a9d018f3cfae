// Server certificate checks and the client certificate, on the OpenSSL context curl
// creates for each connection.
//
// Verification stays on; a security flag relaxes exactly its check: the verify
// callback accepts only the X509 errors of that check and then clears the store
// context's error, without which curl would still fail on the recorded error. The
// host-name check is curl's own and is relaxed through CURLOPT_SSL_VERIFYHOST. The
// authorities come from the process's store (wkWinInetTrust.cpp).
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include "inet/wkWinInetInternal.h"

namespace wkinet {

namespace {

using TPolicyRef = std::shared_ptr<TTlsPolicy>;

void FreePolicy(void*, void* Pointer, CRYPTO_EX_DATA*, int, long, void*) {
  delete static_cast<TPolicyRef*>(Pointer);
}

int PolicyIndex() {
  static int Index = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, FreePolicy);
  return Index;
}

TTlsPolicy* PolicyOf(SSL_CTX* Context) {
  auto* Ref = static_cast<TPolicyRef*>(SSL_CTX_get_ex_data(Context, PolicyIndex()));
  return Ref ? Ref->get() : nullptr;
}

bool IsDateError(int Error) {
  return Error == X509_V_ERR_CERT_NOT_YET_VALID || Error == X509_V_ERR_CERT_HAS_EXPIRED ||
         Error == X509_V_ERR_ERROR_IN_CERT_NOT_BEFORE_FIELD ||
         Error == X509_V_ERR_ERROR_IN_CERT_NOT_AFTER_FIELD;
}

bool IsAuthorityError(int Error) {
  return Error == X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT ||
         Error == X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY ||
         Error == X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT || Error == X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN ||
         Error == X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE || Error == X509_V_ERR_CERT_UNTRUSTED;
}

bool IsUsageError(int Error) { return Error == X509_V_ERR_INVALID_PURPOSE; }

bool IsRevocationError(int Error) {
  return Error == X509_V_ERR_UNABLE_TO_GET_CRL || Error == X509_V_ERR_CERT_REVOKED ||
         Error == X509_V_ERR_CRL_NOT_YET_VALID || Error == X509_V_ERR_CRL_HAS_EXPIRED ||
         Error == X509_V_ERR_UNABLE_TO_GET_CRL_ISSUER;
}

bool Relaxes(DWORD Flags, int Error) {
  return ((Flags & SECURITY_FLAG_IGNORE_CERT_DATE_INVALID) && IsDateError(Error)) ||
         ((Flags & SECURITY_FLAG_IGNORE_UNKNOWN_CA) && IsAuthorityError(Error)) ||
         ((Flags & SECURITY_FLAG_IGNORE_WRONG_USAGE) && IsUsageError(Error)) ||
         ((Flags & SECURITY_FLAG_IGNORE_REVOCATION) && IsRevocationError(Error));
}

int VerifyCallback(int Ok, X509_STORE_CTX* Store) {
  if (Ok) return 1;
  auto* Ssl = static_cast<SSL*>(X509_STORE_CTX_get_ex_data(Store, SSL_get_ex_data_X509_STORE_CTX_idx()));
  TTlsPolicy* Policy = Ssl ? PolicyOf(SSL_get_SSL_CTX(Ssl)) : nullptr;
  if (Policy == nullptr || !Relaxes(Policy->SecurityFlags, X509_STORE_CTX_get_error(Store))) return 0;
  X509_STORE_CTX_set_error(Store, X509_V_OK);
  return 1;
}

// Called when the server asks for a certificate and none was set: we send none and
// remember the request, which the send reports as "client certificate needed"
// unless the caller has chosen (option 84, possibly "no certificate").
int ClientCertCallback(SSL* Ssl, X509**, EVP_PKEY**) {
  if (TTlsPolicy* Policy = PolicyOf(SSL_get_SSL_CTX(Ssl))) Policy->ClientCertRequested = true;
  // A session made without the certificate must not be resumed: the server would
  // not ask again, and the next request would miss the error that tells it to send
  // one. The context is this connection's alone.
  SSL_CTX_set_session_cache_mode(SSL_get_SSL_CTX(Ssl), SSL_SESS_CACHE_OFF);
  return 0;
}

}  // namespace

CURLcode SslContextCallback(CURL*, void* SslContext, void* User) {
  auto* Context = static_cast<SSL_CTX*>(SslContext);
  TTransfer* T = static_cast<TTransfer*>(User);
  if (!T->FTls) return CURLE_OK;
  // An extra CA file that could not be read fails the connection, as curl's own
  // loading would: it is never a silent "trust nothing more".
  if (!T->FTrust) return CURLE_SSL_CACERT_BADFILE;
  const TTlsPolicy& Policy = *T->FTls;
  if (!SSL_CTX_set_ex_data(Context, PolicyIndex(), new TPolicyRef(T->FTls))) return CURLE_OUT_OF_MEMORY;
  SSL_CTX_set_verify(Context, SSL_VERIFY_PEER, VerifyCallback);
  // The chain is verified against the process's store. It is the verify store, not
  // the context's own, which curl goes on to configure after this callback.
  if (SSL_CTX_set1_verify_cert_store(Context, T->FTrust->Store()) != 1) return CURLE_OUT_OF_MEMORY;
  // curl turns session tickets off, so that a TLS 1.2 server without a session
  // cache (nginx's default) resumes nothing; a connection whose sessions are shared
  // takes them.
  if (T->FSharesSessions) SSL_CTX_clear_options(Context, SSL_OP_NO_TICKET);
  if (Policy.ClientCert) {
    if (SSL_CTX_use_certificate(Context, Policy.ClientCert->Certificate) != 1 ||
        SSL_CTX_use_PrivateKey(Context, Policy.ClientCert->PrivateKey) != 1)
      return CURLE_SSL_CERTPROBLEM;
  } else {
    SSL_CTX_set_client_cert_cb(Context, ClientCertCallback);
  }
  return CURLE_OK;
}

DWORD CertificateErrorCode(long VerifyResult) {
  int Error = static_cast<int>(VerifyResult);
  if (IsDateError(Error)) return ERROR_INTERNET_SEC_CERT_DATE_INVALID;
  if (IsAuthorityError(Error)) return ERROR_INTERNET_INVALID_CA;
  if (Error == X509_V_ERR_CERT_REVOKED) return ERROR_INTERNET_SEC_CERT_REVOKED;
  if (IsRevocationError(Error)) return ERROR_INTERNET_SEC_CERT_REV_FAILED;
  // The chain passed (or curl's own "unspecified"): what failed is curl's host-name
  // check.
  if (Error == X509_V_OK || Error == X509_V_ERR_UNSPECIFIED) return ERROR_INTERNET_SEC_CERT_CN_INVALID;
  return ERROR_INTERNET_SEC_INVALID_CERT;
}

bool IsDefaultTls(const TTlsPolicy& Policy) {
  const DWORD Relaxing = SECURITY_FLAG_IGNORE_REVOCATION | SECURITY_FLAG_IGNORE_UNKNOWN_CA |
                         SECURITY_FLAG_IGNORE_WRONG_USAGE | SECURITY_FLAG_IGNORE_CERT_CN_INVALID |
                         SECURITY_FLAG_IGNORE_CERT_DATE_INVALID;
  return (Policy.SecurityFlags & Relaxing) == 0 && !Policy.ClientCert;
}

}  // namespace wkinet
