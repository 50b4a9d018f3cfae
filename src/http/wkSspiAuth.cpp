#include "http/wkSspiAuth.h"

#include "text/wkEncoder.h"
#include "text/wkUriUtils.h"

TwkHttpNtlmAuthorization::~TwkHttpNtlmAuthorization() {
  std::lock_guard<std::mutex> Guard(FLock);
  FContexts.clear();
}

std::string TwkHttpNtlmAuthorization::ConnectionKey(const TObject* Connection) {
  return Format("%p", static_cast<const void*>(Connection));
}

void TwkHttpNtlmAuthorization::ReleaseContext(const TObject* Connection) {
  std::lock_guard<std::mutex> Guard(FLock);
  FContexts.erase(ConnectionKey(Connection));
}

int TwkHttpNtlmAuthorization::GetContextCount() const {
  std::lock_guard<std::mutex> Guard(FLock);
  return static_cast<int>(FContexts.size());
}

bool TwkHttpNtlmAuthorization::HasContext(const TObject* Connection) const {
  std::lock_guard<std::mutex> Guard(FLock);
  return FContexts.count(ConnectionKey(Connection)) != 0;
}

void TwkHttpNtlmAuthorization::Authorize(const TwkUrlParser& Url, const std::string& /*Method*/,
                                         TObject* Connection, const TStrings& Challenges,
                                         const std::string& UserName, const std::string& Password) {
  SetSchemeValue(std::string());
  std::string SchemeName = "Negotiate";
  std::string Line = FindChallenge(Challenges, SchemeName);
  if (Line.empty()) {
    SchemeName = "NTLM";
    Line = FindChallenge(Challenges, SchemeName);
  }
  std::lock_guard<std::mutex> Guard(FLock);
  const std::string Key = ConnectionKey(Connection);
  if (Line.empty()) {
    // The server offers neither scheme any more: an exchange in progress on this
    // connection is over.
    FContexts.erase(Key);
    return;
  }
  auto It = FContexts.find(Key);
  if (It == FContexts.end()) It = FContexts.emplace(Key, std::make_unique<TwkNtAuthClientSspi>()).first;
  // A failing leg leaves the context in place (its next first leg starts afresh)
  // and the scheme without a value.
  bool Done = true;
  const std::string Value = RunLeg(*It->second, Url, SchemeName, Line, UserName, Password, Done);
  if (Done) FContexts.erase(It);
  SetSchemeValue(Value);
}

std::string TwkHttpNtlmAuthorization::RunLeg(TwkNtAuthClientSspi& Context, const TwkUrlParser& Url,
                                             const std::string& SchemeName, const std::string& Line,
                                             const std::string& UserName, const std::string& Password,
                                             bool& Done) {
  Done = true;
  const std::string Trimmed = Trim(Line);
  if (UpperCase(Trimmed.substr(0, SchemeName.size())) != UpperCase(SchemeName)) return std::string();
  const std::string ServerToken = Trim(Trimmed.substr(SchemeName.size()));
  SetNeedsNewConnection(ServerToken.empty());

  TwkEncoder Encoder;
  Encoder.SetEncodeMethod(cmBase64);
  Encoder.SetSuppressCrlf(true);
  TMemoryStream Token;
  if (!ServerToken.empty()) Encoder.DecodeText(ServerToken, Token);

  std::unique_ptr<TwkAuthIdentity> Identity;
  if (!UserName.empty()) Identity = std::make_unique<TwkAuthIdentity>(UserName, Password);
  const std::string Target = "HTTP/" + Url.Host;
  Done =
      Context.InitializeContext(SchemeName, Token, Identity ? &Identity->BuildIdentity() : nullptr, Target);

  // A leg that leaves nothing to send (a finished exchange) gives no value rather
  // than a bare scheme name, which no server could read as a token.
  if (Token.GetSize() == 0) return std::string();
  Token.SetPosition(0);
  return SchemeName + " " + Encoder.EncodeToText(Token);
}

void RegisterNtlmAuthorization() {
  static std::once_flag Once;
  std::call_once(Once, [] {
    TwkHttpAuthorization::RegisterAuthorization(std::make_unique<TwkHttpNtlmAuthorization>());
  });
}

namespace {
// Registers the scheme when the program starts, after Basic and Digest.
const bool NtlmAuthorizationRegistered = (RegisterNtlmAuthorization(), true);
}  // namespace
