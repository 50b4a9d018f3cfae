// The security-package layer behind NTLM and Negotiate authorization: credentials,
// security contexts and the tokens a client sends, with the error texts of the
// security packages. The packages are mechanisms of the system's GSS-API library:
// "Negotiate" is SPNEGO, "NTLM" the NTLMSSP mechanism. This unit is the only one
// that speaks to that library; its header keeps the library's types opaque.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "framework/wkClassesStreams.h"
#include "framework/wkSysUtils.h"

// The library's handle types, declared so that no other unit needs its headers.
struct gss_cred_id_struct;
struct gss_ctx_id_struct;
struct gss_OID_desc_struct;
struct gss_OID_set_desc_struct;

// Error codes of EwkSSPIError that are not provider statuses.
constexpr int wkSspiLoadLibraryFailed = -1;
constexpr int wkSspiNoInitRoutine = -2;
constexpr int wkSspiInitFailed = -3;
constexpr int wkSspiAcquireCredentialsFailed = -4;
constexpr int wkSspiNoPackage = -5;
constexpr int wkSspiQueryPackageFailed = -6;
constexpr int wkSspiLocalCertificateFailed = -9;
constexpr int wkSspiServerCredentialsFailed = -11;
constexpr int wkSspiNotSupported = -12;
constexpr int wkSspiOutOfMemory = 20;

// The messages (replaceable for localisation).
extern std::string SwkSspiLoadLibraryFailed;
extern std::string SwkSspiNoInitRoutine;
extern std::string SwkSspiInitFailed;
extern std::string SwkSspiAcquireCredentialsFailed;
extern std::string SwkSspiNoPackage;
extern std::string SwkSspiQueryPackageFailed;
extern std::string SwkSspiLocalCertificateFailed;
extern std::string SwkSspiServerCredentialsFailed;
extern std::string SwkSspiNotSupported;
extern std::string SwkSspiOutOfMemory;
extern std::string SwkSspiUnknownError;  // "%x" of the status

// The text for Code: the message of one of the codes above, else the provider's
// text for a status (trailing blanks and full stops removed, at most 512
// characters), else SwkSspiUnknownError with the code.
std::string GetSSPIErrorMessage(int Code);

class EwkSSPIError : public Exception {
 public:
  explicit EwkSSPIError(int Code) : Exception(GetSSPIErrorMessage(Code)), ErrorCode(Code) {}
  EwkSSPIError(std::string Message, int Code) : Exception(std::move(Message)), ErrorCode(Code) {}
  int ErrorCode;
};

// Credential uses of AcquireCredentials.
constexpr uint32_t SECPKG_CRED_INBOUND = 1;
constexpr uint32_t SECPKG_CRED_OUTBOUND = 2;
constexpr uint32_t SECPKG_CRED_BOTH = 3;

// The identity record's form flag: 8-bit texts.
constexpr uint32_t SEC_WINNT_AUTH_IDENTITY_ANSI = 1;

// Explicit credentials as a provider record: zero-terminated texts (null for an
// empty one) and their lengths in characters without the terminator.
struct TwkSecWinntAuthIdentity {
  const char* User = nullptr;
  uint32_t UserLength = 0;
  const char* Domain = nullptr;
  uint32_t DomainLength = 0;
  const char* Password = nullptr;
  uint32_t PasswordLength = 0;
  uint32_t Flags = SEC_WINNT_AUTH_IDENTITY_ANSI;
};

// A user name ("domain\user", "domain/user" or "user") and password, and the
// record built from them. The record points into copies the object owns; they are
// wiped when rebuilt and when the object goes, since they hold the password.
class TwkAuthIdentity : public TObject {
 public:
  TwkAuthIdentity(const std::string& UserName, const std::string& Password);
  ~TwkAuthIdentity() override;
  TwkAuthIdentity(const TwkAuthIdentity&) = delete;
  TwkAuthIdentity& operator=(const TwkAuthIdentity&) = delete;

  // Rebuilds the record from User, Domain and Password.
  const TwkSecWinntAuthIdentity& BuildIdentity();
  const TwkSecWinntAuthIdentity& GetIdentity() const { return FIdentity; }

  std::string User;
  std::string Password;
  std::string Domain;

 private:
  void WipeBuffers();
  std::vector<char> FUserBuffer;
  std::vector<char> FDomainBuffer;
  std::vector<char> FPasswordBuffer;
  TwkSecWinntAuthIdentity FIdentity;
};

// What the provider offers: the mechanisms the library has, asked for once.
struct TwkSecurityFunctionTable {
  gss_OID_set_desc_struct* Mechanisms = nullptr;
};

// Reaches the provider. The library is linked, not loaded, so "loading" it means
// asking it for its mechanisms; each object keeps its own answer and releases it
// when it goes.
class TwkSspi : public TObject {
 public:
  TwkSspi() = default;
  ~TwkSspi() override;
  TwkSspi(const TwkSspi&) = delete;
  TwkSspi& operator=(const TwkSspi&) = delete;

  // On first use asks the library for its mechanisms (wkSspiNoInitRoutine, the
  // counterpart of an initialization routine that gives no table, when it cannot
  // answer).
  const TwkSecurityFunctionTable& GetFunctionTable();

 protected:
  // The mechanism of a package ("Negotiate" or "NTLM", case ignored);
  // wkSspiNoPackage when the name is unknown or the library lacks the mechanism.
  gss_OID_desc_struct* FindPackage(const std::string& Package);

 private:
  TwkSecurityFunctionTable FFunctionTable;
  bool FLoaded = false;
};

// Credentials and the security context of one exchange.
class TwkNtAuthSspi : public TwkSspi {
 public:
  TwkNtAuthSspi();
  ~TwkNtAuthSspi() override;

  // Deletes the context and frees the credentials, those that are held.
  void ReleaseHandles();
  // Credentials of Package for CredentialUse: those of Identity, or the user's
  // default ones when Identity is null. A provider failure raises EwkSSPIError with
  // its status.
  void AcquireCredentials(const std::string& Package, uint32_t CredentialUse,
                          const TwkSecWinntAuthIdentity* Identity);

  gss_cred_id_struct* GetCredHandle() const { return FCredHandle; }
  gss_ctx_id_struct* GetCtxtHandle() const { return FCtxtHandle; }

 protected:
  gss_cred_id_struct* FCredHandle = nullptr;
  gss_ctx_id_struct* FCtxtHandle = nullptr;
};

// The client side of an exchange.
class TwkNtAuthClientSspi : public TwkNtAuthSspi {
 public:
  // Token holds the server's token (empty for the first leg, which starts a new
  // exchange with fresh credentials) and on return the client's token, rewound;
  // empty when the provider has nothing to send, so that the server's own token is
  // never sent back. Target names the server ("HTTP/host"). True when the exchange
  // is complete on this side.
  bool InitializeContext(const std::string& Package, TStream& Token, const TwkSecWinntAuthIdentity* Identity,
                         const std::string& Target);
};
