#include "http/wkSspi.h"

#include <gssapi/gssapi.h>
#include <gssapi/gssapi_ext.h>
#include <string.h>

#include <memory>

std::string SwkSspiLoadLibraryFailed = "Could not load the dll (schannel.dll, security.dll or secur32.dll)";
std::string SwkSspiNoInitRoutine = "Could not get security initialization routine";
std::string SwkSspiInitFailed = "Could not initialize the security package";
std::string SwkSspiAcquireCredentialsFailed = "AcquireCredentials failed";
std::string SwkSspiNoPackage = "None of needed security package was found";
std::string SwkSspiQueryPackageFailed = "Could not query package information";
std::string SwkSspiLocalCertificateFailed = "Error querying local certificate";
std::string SwkSspiServerCredentialsFailed = "Error occured when authenticating server credentials";
std::string SwkSspiNotSupported = "Not supported";
std::string SwkSspiOutOfMemory = "Out of memory";
std::string SwkSspiUnknownError = "The unknown error was occured: %x";

namespace {

// SPNEGO (1.3.6.1.5.5.2) and NTLMSSP (1.3.6.1.4.1.311.2.2.10).
gss_OID_desc SpnegoMechanism = {6, const_cast<char*>("\x2b\x06\x01\x05\x05\x02")};
gss_OID_desc NtlmMechanism = {10, const_cast<char*>("\x2b\x06\x01\x04\x01\x82\x37\x02\x02\x0a")};

// The context requirements every client leg asks for (67871).
constexpr uint32_t ISC_REQ_DELEGATE = 0x00000001;
constexpr uint32_t ISC_REQ_MUTUAL_AUTH = 0x00000002;
constexpr uint32_t ISC_REQ_REPLAY_DETECT = 0x00000004;
constexpr uint32_t ISC_REQ_SEQUENCE_DETECT = 0x00000008;
constexpr uint32_t ISC_REQ_CONFIDENTIALITY = 0x00000010;
constexpr uint32_t ISC_REQ_ALLOCATE_MEMORY = 0x00000100;
constexpr uint32_t ISC_REQ_CONNECTION = 0x00000800;
constexpr uint32_t ISC_REQ_INTEGRITY = 0x00010000;
constexpr uint32_t ClientContextRequirements =
    ISC_REQ_DELEGATE | ISC_REQ_MUTUAL_AUTH | ISC_REQ_REPLAY_DETECT | ISC_REQ_SEQUENCE_DETECT |
    ISC_REQ_CONFIDENTIALITY | ISC_REQ_ALLOCATE_MEMORY | ISC_REQ_CONNECTION | ISC_REQ_INTEGRITY;
static_assert(ClientContextRequirements == 67871);

// The library's request flags for a set of requirements. Delegation becomes the
// policy flag: credentials are forwarded only to a server the realm marks as
// trusted for delegation, never to whichever web server asks. The library always
// allocates its output tokens and its contexts are always connection-oriented, so
// those two requirements have no flag.
OM_uint32 GssRequestFlags(uint32_t Requirements) {
  OM_uint32 Flags = 0;
  if (Requirements & ISC_REQ_DELEGATE) Flags |= GSS_C_DELEG_POLICY_FLAG;
  if (Requirements & ISC_REQ_MUTUAL_AUTH) Flags |= GSS_C_MUTUAL_FLAG;
  if (Requirements & ISC_REQ_REPLAY_DETECT) Flags |= GSS_C_REPLAY_FLAG;
  if (Requirements & ISC_REQ_SEQUENCE_DETECT) Flags |= GSS_C_SEQUENCE_FLAG;
  if (Requirements & ISC_REQ_CONFIDENTIALITY) Flags |= GSS_C_CONF_FLAG;
  if (Requirements & ISC_REQ_INTEGRITY) Flags |= GSS_C_INTEG_FLAG;
  return Flags;
}

// Only statuses made of defined fields have a text; the library answers anything
// else with a text of its own about an invalid status.
bool IsKnownStatus(uint32_t Status) {
  const uint32_t CallingError = GSS_CALLING_ERROR(Status) >> GSS_C_CALLING_ERROR_OFFSET;
  const uint32_t RoutineError = GSS_ROUTINE_ERROR(Status) >> GSS_C_ROUTINE_ERROR_OFFSET;
  const uint32_t Supplementary = GSS_SUPPLEMENTARY_INFO(Status);
  return CallingError <= 3 && RoutineError <= (GSS_S_BAD_MECH_ATTR >> GSS_C_ROUTINE_ERROR_OFFSET) &&
         (Supplementary & ~0x1Fu) == 0;
}

// All texts the library has for a status, joined; empty when it has none.
std::string DisplayStatus(OM_uint32 Status, int StatusType) {
  std::string Text;
  OM_uint32 MessageContext = 0;
  do {
    OM_uint32 Minor = 0;
    gss_buffer_desc Buffer = GSS_C_EMPTY_BUFFER;
    const OM_uint32 Major =
        gss_display_status(&Minor, Status, StatusType, GSS_C_NO_OID, &MessageContext, &Buffer);
    if (GSS_ERROR(Major)) break;
    if (Buffer.length > 0) {
      if (!Text.empty()) Text += "; ";
      Text.append(static_cast<const char*>(Buffer.value), Buffer.length);
    }
    gss_release_buffer(&Minor, &Buffer);
  } while (MessageContext != 0);
  return Text;
}

// The texts end in full stops and blanks that read badly inside a longer message.
std::string CleanMessage(std::string Text) {
  if (Text.size() > 512) Text.resize(512);
  while (!Text.empty() && (static_cast<unsigned char>(Text.back()) <= ' ' || Text.back() == '.'))
    Text.pop_back();
  return Text;
}

// A failed library call: the status's message, and the mechanism's own text for
// the minor status, which is where the actual cause is told.
[[noreturn]] void RaiseGssError(OM_uint32 Major, OM_uint32 Minor) {
  std::string Message = GetSSPIErrorMessage(static_cast<int>(Major));
  if (Minor != 0) {
    const std::string Detail = CleanMessage(DisplayStatus(Minor, GSS_C_MECH_CODE));
    if (!Detail.empty()) Message += ": " + Detail;
  }
  throw EwkSSPIError(Message, static_cast<int>(Major));
}

// A name the library imports and this scope releases.
class TGssName {
 public:
  TGssName(const std::string& Text, gss_OID NameType) {
    gss_buffer_desc Buffer = {Text.size(), const_cast<char*>(Text.data())};
    OM_uint32 Minor = 0;
    const OM_uint32 Major = gss_import_name(&Minor, &Buffer, NameType, &FName);
    if (GSS_ERROR(Major)) RaiseGssError(Major, Minor);
  }
  ~TGssName() {
    OM_uint32 Minor = 0;
    if (FName != GSS_C_NO_NAME) gss_release_name(&Minor, &FName);
  }
  TGssName(const TGssName&) = delete;
  TGssName& operator=(const TGssName&) = delete;
  gss_name_t Get() const { return FName; }

 private:
  gss_name_t FName = GSS_C_NO_NAME;
};

// A service principal in the form "service/host" becomes the library's
// host-based name "service@host"; an IPv6 literal loses its brackets.
std::string HostBasedName(const std::string& Target) {
  const size_t Slash = Target.find('/');
  if (Slash == std::string::npos) return Target;
  std::string Host = Target.substr(Slash + 1);
  if (Host.size() >= 2 && Host.front() == '[' && Host.back() == ']') Host = Host.substr(1, Host.size() - 2);
  return Target.substr(0, Slash) + "@" + Host;
}

std::vector<char> CopyText(const std::string& Text) {
  std::vector<char> Copy(Text.begin(), Text.end());
  Copy.push_back('\0');
  return Copy;
}

void Wipe(std::vector<char>& Buffer) {
  if (!Buffer.empty()) explicit_bzero(Buffer.data(), Buffer.size());
  Buffer.clear();
}

}  // namespace

std::string GetSSPIErrorMessage(int Code) {
  switch (Code) {
    case wkSspiLoadLibraryFailed:
      return SwkSspiLoadLibraryFailed;
    case wkSspiNoInitRoutine:
      return SwkSspiNoInitRoutine;
    case wkSspiInitFailed:
      return SwkSspiInitFailed;
    case wkSspiAcquireCredentialsFailed:
      return SwkSspiAcquireCredentialsFailed;
    case wkSspiNoPackage:
      return SwkSspiNoPackage;
    case wkSspiQueryPackageFailed:
      return SwkSspiQueryPackageFailed;
    case wkSspiLocalCertificateFailed:
      return SwkSspiLocalCertificateFailed;
    case wkSspiServerCredentialsFailed:
      return SwkSspiServerCredentialsFailed;
    case wkSspiNotSupported:
      return SwkSspiNotSupported;
    case wkSspiOutOfMemory:
      return SwkSspiOutOfMemory;
    default:
      break;
  }
  const uint32_t Status = static_cast<uint32_t>(Code);
  std::string Text;
  if (IsKnownStatus(Status)) Text = CleanMessage(DisplayStatus(Status, GSS_C_GSS_CODE));
  if (Text.empty()) Text = Format(SwkSspiUnknownError.c_str(), Status);
  return Text;
}

// ---- TwkAuthIdentity ------------------------------------------------------------

TwkAuthIdentity::TwkAuthIdentity(const std::string& UserName, const std::string& APassword)
    : Password(APassword) {
  size_t Separator = UserName.find('\\');
  if (Separator == std::string::npos) Separator = UserName.find('/');
  if (Separator == std::string::npos) {
    User = UserName;
  } else {
    Domain = UserName.substr(0, Separator);
    User = UserName.substr(Separator + 1);
  }
}

TwkAuthIdentity::~TwkAuthIdentity() {
  WipeBuffers();
  if (!Password.empty()) explicit_bzero(Password.data(), Password.size());
}

void TwkAuthIdentity::WipeBuffers() {
  Wipe(FUserBuffer);
  Wipe(FDomainBuffer);
  Wipe(FPasswordBuffer);
  FIdentity = TwkSecWinntAuthIdentity();
}

const TwkSecWinntAuthIdentity& TwkAuthIdentity::BuildIdentity() {
  WipeBuffers();
  if (!User.empty()) {
    FUserBuffer = CopyText(User);
    FIdentity.User = FUserBuffer.data();
    FIdentity.UserLength = static_cast<uint32_t>(User.size());
  }
  if (!Domain.empty()) {
    FDomainBuffer = CopyText(Domain);
    FIdentity.Domain = FDomainBuffer.data();
    FIdentity.DomainLength = static_cast<uint32_t>(Domain.size());
  }
  if (!Password.empty()) {
    FPasswordBuffer = CopyText(Password);
    FIdentity.Password = FPasswordBuffer.data();
    FIdentity.PasswordLength = static_cast<uint32_t>(Password.size());
  }
  return FIdentity;
}

// ---- TwkSspi --------------------------------------------------------------------

TwkSspi::~TwkSspi() {
  OM_uint32 Minor = 0;
  if (FFunctionTable.Mechanisms != GSS_C_NO_OID_SET) gss_release_oid_set(&Minor, &FFunctionTable.Mechanisms);
}

const TwkSecurityFunctionTable& TwkSspi::GetFunctionTable() {
  if (!FLoaded) {
    OM_uint32 Minor = 0;
    gss_OID_set Mechanisms = GSS_C_NO_OID_SET;
    if (GSS_ERROR(gss_indicate_mechs(&Minor, &Mechanisms)) || Mechanisms == GSS_C_NO_OID_SET)
      throw EwkSSPIError(wkSspiNoInitRoutine);
    FFunctionTable.Mechanisms = Mechanisms;
    FLoaded = true;
  }
  return FFunctionTable;
}

gss_OID TwkSspi::FindPackage(const std::string& Package) {
  gss_OID Mechanism;
  if (SameText(Package, "Negotiate"))
    Mechanism = &SpnegoMechanism;
  else if (SameText(Package, "NTLM"))
    Mechanism = &NtlmMechanism;
  else
    throw EwkSSPIError(wkSspiNoPackage);
  OM_uint32 Minor = 0;
  int Present = 0;
  const OM_uint32 Major = gss_test_oid_set_member(&Minor, Mechanism, GetFunctionTable().Mechanisms, &Present);
  if (GSS_ERROR(Major) || !Present) throw EwkSSPIError(wkSspiNoPackage);
  return Mechanism;
}

// ---- TwkNtAuthSspi --------------------------------------------------------------

TwkNtAuthSspi::TwkNtAuthSspi() { ReleaseHandles(); }

TwkNtAuthSspi::~TwkNtAuthSspi() { ReleaseHandles(); }

void TwkNtAuthSspi::ReleaseHandles() {
  OM_uint32 Minor = 0;
  if (FCtxtHandle != GSS_C_NO_CONTEXT) gss_delete_sec_context(&Minor, &FCtxtHandle, GSS_C_NO_BUFFER);
  if (FCredHandle != GSS_C_NO_CREDENTIAL) gss_release_cred(&Minor, &FCredHandle);
  FCtxtHandle = GSS_C_NO_CONTEXT;
  FCredHandle = GSS_C_NO_CREDENTIAL;
}

void TwkNtAuthSspi::AcquireCredentials(const std::string& Package, uint32_t CredentialUse,
                                       const TwkSecWinntAuthIdentity* Identity) {
  gss_OID_desc* Mechanism = FindPackage(Package);
  gss_cred_usage_t Usage;
  switch (CredentialUse) {
    case SECPKG_CRED_INBOUND:
      Usage = GSS_C_ACCEPT;
      break;
    case SECPKG_CRED_OUTBOUND:
      Usage = GSS_C_INITIATE;
      break;
    case SECPKG_CRED_BOTH:
      Usage = GSS_C_BOTH;
      break;
    default:
      throw EwkSSPIError(wkSspiNotSupported);
  }
  // Credentials acquired again replace the old ones rather than leak them.
  OM_uint32 Minor = 0;
  if (FCredHandle != GSS_C_NO_CREDENTIAL) gss_release_cred(&Minor, &FCredHandle);
  FCredHandle = GSS_C_NO_CREDENTIAL;

  gss_OID_set_desc Mechanisms = {1, Mechanism};
  OM_uint32 Major;
  if (Identity != nullptr && Identity->UserLength > 0) {
    // NTLMSSP reads "DOMAIN\user" as a user of a domain; other mechanisms see the
    // same text as their user name.
    std::string Principal(Identity->User, Identity->UserLength);
    if (Identity->DomainLength > 0)
      Principal = std::string(Identity->Domain, Identity->DomainLength) + "\\" + Principal;
    TGssName Name(Principal, GSS_C_NT_USER_NAME);
    gss_buffer_desc Secret = {Identity->PasswordLength, const_cast<char*>(Identity->Password)};
    Major = gss_acquire_cred_with_password(&Minor, Name.Get(), &Secret, GSS_C_INDEFINITE, &Mechanisms, Usage,
                                           &FCredHandle, nullptr, nullptr);
  } else {
    Major = gss_acquire_cred(&Minor, GSS_C_NO_NAME, GSS_C_INDEFINITE, &Mechanisms, Usage, &FCredHandle,
                             nullptr, nullptr);
  }
  if (GSS_ERROR(Major)) {
    FCredHandle = GSS_C_NO_CREDENTIAL;
    RaiseGssError(Major, Minor);
  }
}

// ---- TwkNtAuthClientSspi --------------------------------------------------------

// Statuses: a major status without a routine or calling error and without
// GSS_S_CONTINUE_NEEDED is SEC_E_OK (complete); GSS_S_CONTINUE_NEEDED is
// SEC_I_CONTINUE_NEEDED (the server must answer the token). Other supplementary
// bits (an old or duplicate token) do not make a success a failure. The library's
// tokens need no completion step, so the complete-needed statuses and
// CompleteAuthToken have no counterpart. Every error status raises EwkSSPIError
// with that major status as its code.
bool TwkNtAuthClientSspi::InitializeContext(const std::string& Package, TStream& Token,
                                            const TwkSecWinntAuthIdentity* Identity,
                                            const std::string& Target) {
  gss_OID_desc* Mechanism = FindPackage(Package);
  const int64_t Size = Token.GetSize();
  std::vector<char> Input;
  if (Size == 0) {
    ReleaseHandles();
    AcquireCredentials(Package, SECPKG_CRED_OUTBOUND, Identity);
  } else {
    Input.resize(static_cast<size_t>(Size));
    Token.SetPosition(0);
    Token.ReadBuffer(Input.data(), Size);
  }
  gss_buffer_desc InputToken = {Input.size(), Input.data()};
  TGssName TargetName(HostBasedName(Target), GSS_C_NT_HOSTBASED_SERVICE);

  OM_uint32 Minor = 0;
  gss_buffer_desc Output = GSS_C_EMPTY_BUFFER;
  const OM_uint32 Major =
      gss_init_sec_context(&Minor, FCredHandle, &FCtxtHandle, TargetName.Get(), Mechanism,
                           GssRequestFlags(ClientContextRequirements), 0, GSS_C_NO_CHANNEL_BINDINGS,
                           Input.empty() ? GSS_C_NO_BUFFER : &InputToken, nullptr, &Output, nullptr, nullptr);
  auto ReleaseOutput = [](gss_buffer_desc* Buffer) {
    OM_uint32 M = 0;
    gss_release_buffer(&M, Buffer);
  };
  std::unique_ptr<gss_buffer_desc, decltype(ReleaseOutput)> OutputGuard(&Output, ReleaseOutput);
  if (GSS_ERROR(Major)) RaiseGssError(Major, Minor);

  Token.SetSize(0);
  Token.SetPosition(0);
  if (Output.length > 0) {
    Token.WriteBuffer(Output.value, static_cast<int64_t>(Output.length));
    Token.SetPosition(0);
  }
  return (Major & GSS_S_CONTINUE_NEEDED) == 0;
}
