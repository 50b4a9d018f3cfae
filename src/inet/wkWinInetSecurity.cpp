// Negotiate and NTLM answers to a server's 401: the tokens come from the NTLM and
// Negotiate authorization scheme, one security context per request handle. These
// schemes authenticate the connection rather than the request, so every leg of an
// exchange is one hop of the same send, on the connection the last hop left idle.
#include <mutex>

#include "http/wkHttpAuth.h"
#include "http/wkSspiAuth.h"
#include "inet/wkWinInetInternal.h"
#include "text/wkUriUtils.h"

namespace wkinet {

namespace {

// Legs one send answers: Negotiate over NTLM takes two, a Kerberos ticket one.
constexpr int kMaxSecurityLegs = 4;

// The scheme object the layer uses, with the lock that keeps its result of one call
// from being overwritten by another thread before it is read.
struct TSecurityScheme {
  std::mutex Lock;
  TwkHttpNtlmAuthorization Scheme;
};

// Never destroyed: a request handle may still hold a context when the program ends.
TSecurityScheme& SecurityScheme() {
  static TSecurityScheme* Instance = new TSecurityScheme;
  return *Instance;
}

// The Negotiate and NTLM challenges among header values, one per line. One value
// may hold several challenges ("Negotiate, NTLM"); a scheme name inside another
// challenge's quoted parameter is none of them.
bool SecurityChallenges(const std::vector<std::string>& Values, TStringList& Lines) {
  for (const std::string& Value : Values)
    for (const TwkAuthChallenge& C : ParseChallenges(Value))
      if (SameText(C.Scheme, "negotiate") || SameText(C.Scheme, "ntlm")) Lines.Add(C.Text);
  return Lines.Count() > 0;
}

// The line the scheme answers (Negotiate before NTLM), and whether it is a bare
// scheme name, which starts an exchange, or carries the server's token.
bool StartsExchange(const TStringList& Lines) {
  int Chosen = 0;
  for (int I = 0; I < Lines.Count(); ++I)
    if (LowerCase(Lines[I]).rfind("negotiate", 0) == 0) {
      Chosen = I;
      break;
    }
  return Lines[Chosen].find_first_of(" \t") == std::string::npos;
}

}  // namespace

struct TSecurityExchange::TState : TObject {
  bool InProgress = false;
  std::string Value;
};

TSecurityExchange::TSecurityExchange() : FState(std::make_unique<TState>()) {}

TSecurityExchange::~TSecurityExchange() { Release(); }

void TSecurityExchange::NewSend() {
  FLegs = 0;
  FFailed = false;
}

bool TSecurityExchange::Takes(const std::vector<std::string>& Challenges) const {
  TStringList Lines;
  return !FFailed && SecurityChallenges(Challenges, Lines);
}

bool TSecurityExchange::Answer(const std::vector<std::string>& Challenges, const std::string& Url,
                               const std::string& UserName, const std::string& Password) {
  TStringList Lines;
  if (!SecurityChallenges(Challenges, Lines)) {
    Release();
    return false;
  }
  // The server's token continues the exchange; a bare scheme name starts one, which
  // after an answered leg means the credentials were refused.
  if ((StartsExchange(Lines) && FLegs > 0) || FLegs >= kMaxSecurityLegs) {
    Release();
    return false;
  }
  TwkUrlParser Parser;
  Parser.Parse(Url);
  TSecurityScheme& S = SecurityScheme();
  std::lock_guard<std::mutex> Guard(S.Lock);
  try {
    // The connection that gave the 401 stays open for the next leg (its body is
    // read to the end), so the scheme's wish for a new connection is not followed.
    S.Scheme.Authorize(Parser, "GET", FState.get(), Lines, UserName, Password);
  } catch (const Exception&) {
    // A security package that fails leaves Basic or Digest, if offered, to answer,
    // else the 401 to the caller.
    S.Scheme.ReleaseContext(FState.get());
    FState->InProgress = false;
    FFailed = true;
    return false;
  }
  FState->Value = S.Scheme.GetSchemeValue();
  FState->InProgress = S.Scheme.HasContext(FState.get());
  if (FState->Value.empty()) {
    FFailed = true;
    return false;
  }
  ++FLegs;
  return true;
}

std::string TSecurityExchange::TakeValue() {
  std::string Value;
  Value.swap(FState->Value);
  return Value;
}

void TSecurityExchange::End(const std::vector<std::string>& Challenges, const std::string& Url) {
  if (!FState->InProgress) return;
  // A server that proves itself (Negotiate's closing token) sends its last token
  // with the answer; the context reads it and is done.
  TStringList Lines;
  if (SecurityChallenges(Challenges, Lines) && !StartsExchange(Lines)) {
    TwkUrlParser Parser;
    Parser.Parse(Url);
    TSecurityScheme& S = SecurityScheme();
    std::lock_guard<std::mutex> Guard(S.Lock);
    try {
      S.Scheme.Authorize(Parser, "GET", FState.get(), Lines, std::string(), std::string());
    } catch (const Exception&) {
      // The answer is there already; a closing token the context refuses changes
      // nothing about it.
    }
  }
  Release();
}

void TSecurityExchange::Release() {
  FState->Value.clear();
  if (!FState->InProgress) return;
  TSecurityScheme& S = SecurityScheme();
  std::lock_guard<std::mutex> Guard(S.Lock);
  S.Scheme.ReleaseContext(FState.get());
  FState->InProgress = false;
}

}  // namespace wkinet
