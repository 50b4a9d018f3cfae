#include "http/wkHttpAuth.h"

#include <sys/random.h>

#include <cerrno>
#include <mutex>
#include <random>
#include <vector>

#include "crypto/wkCryptHash.h"
#include "http/wkHeaderFieldList.h"
#include "text/wkEncoder.h"
#include "text/wkUriUtils.h"
#include "text/wkUtils.h"

namespace {

// The process-wide registry. Made on first use, so that a scheme registered from
// another unit's start-up code always finds it, and freed at program end. The lock
// is recursive, like the critical section it stands for.
struct TAuthorizationRegistry {
  TAuthorizationRegistry() {
    Schemes.push_back(std::make_unique<TwkHttpBasicAuthorization>());
    Schemes.push_back(std::make_unique<TwkHttpDigestAuthorization>());
  }
  std::recursive_mutex Lock;
  std::vector<std::unique_ptr<TwkHttpAuthorization>> Schemes;
};

TAuthorizationRegistry& Registry() {
  static TAuthorizationRegistry Instance;
  return Instance;
}

// "nc" as written by a server: up to 8 hexadecimal digits; anything else counts 0.
uint32_t ParseNonceCount(const std::string& Text) {
  if (Text.empty() || Text.size() > 8) return 0;
  uint32_t Value = 0;
  for (char C : Text) {
    int Digit;
    if (C >= '0' && C <= '9')
      Digit = C - '0';
    else if (C >= 'a' && C <= 'f')
      Digit = C - 'a' + 10;
    else if (C >= 'A' && C <= 'F')
      Digit = C - 'A' + 10;
    else
      return 0;
    Value = Value * 16 + static_cast<uint32_t>(Digit);
  }
  return Value;
}

void FillRandom(uint8_t* Buffer, size_t Size) {
  size_t Done = 0;
  while (Done < Size) {
    ssize_t Got = getrandom(Buffer + Done, Size - Done, 0);
    if (Got > 0) {
      Done += static_cast<size_t>(Got);
    } else if (Got < 0 && errno != EINTR) {
      // No getrandom: the library's non-deterministic source still beats the clock.
      std::random_device Device;
      for (; Done < Size; ++Done) Buffer[Done] = static_cast<uint8_t>(Device());
    }
  }
}

}  // namespace

// ---- The registry ---------------------------------------------------------------

bool TwkHttpAuthorization::Authorize(const TwkUrlParser& Url, const std::string& Method,
                                     const std::string& UserName, const std::string& Password,
                                     const TStrings& Challenges, TObject* Connection,
                                     bool& NeedsNewConnection, std::string& Value) {
  TAuthorizationRegistry& R = Registry();
  std::lock_guard<std::recursive_mutex> Guard(R.Lock);
  for (auto It = R.Schemes.rbegin(); It != R.Schemes.rend(); ++It) {
    TwkHttpAuthorization& Scheme = **It;
    Scheme.Authorize(Url, Method, Connection, Challenges, UserName, Password);
    if (!Scheme.GetSchemeValue().empty()) {
      NeedsNewConnection = Scheme.GetNeedsNewConnection();
      Value = Scheme.GetSchemeValue();
      return true;
    }
  }
  NeedsNewConnection = false;
  Value.clear();
  return false;
}

void TwkHttpAuthorization::RegisterAuthorization(std::unique_ptr<TwkHttpAuthorization> Scheme) {
  if (!Scheme) return;
  TAuthorizationRegistry& R = Registry();
  std::lock_guard<std::recursive_mutex> Guard(R.Lock);
  R.Schemes.push_back(std::move(Scheme));
}

std::string FindChallenge(const TStrings& Challenges, const std::string& SchemeName) {
  const std::string Name = LowerCase(SchemeName);
  for (int I = 0; I < Challenges.Count(); ++I)
    if (LowerCase(Challenges[I]).find(Name) != std::string::npos) return Challenges[I];
  return std::string();
}

// A client nonce must not be guessable, or an observer could precompute answers for
// it; random digits in the same 32-character form serve every server.
std::string GenerateClientNonce() {
  uint8_t Bytes[15];
  FillRandom(Bytes, sizeof(Bytes));
  std::string Result = "wk";
  for (uint8_t B : Bytes) Result += Format("%02x", B);
  return Result;
}

// ---- Basic ----------------------------------------------------------------------

void TwkHttpBasicAuthorization::Authorize(const TwkUrlParser& /*Url*/, const std::string& /*Method*/,
                                          TObject* /*Connection*/, const TStrings& Challenges,
                                          const std::string& UserName, const std::string& Password) {
  SetSchemeValue(std::string());
  if (FindChallenge(Challenges, "basic").empty()) return;
  SetNeedsNewConnection(true);
  if (UserName.empty() && Password.empty()) return;
  // Always "user-id:password" (RFC 7617), also with an empty user name: the
  // password alone is not a Basic credential any server reads.
  std::string Credentials = UserName + ":" + Password;
  SetSchemeValue("Basic " + TwkEncoder::EncodeToString(Credentials, cmBase64));
}

// ---- Digest ---------------------------------------------------------------------

void TwkDigestChallenge::Parse(const std::string& Line) {
  TwkHeaderFieldList Items;
  Stale = SameText(Items.GetFieldItem(Line, "stale"), "true");
  Realm = Items.GetFieldItem(Line, "realm");
  Algorithm = Items.GetFieldItem(Line, "algorithm");
  QopOffered = Items.GetFieldItem(Line, "qop");
  Nonce = Items.GetFieldItem(Line, "nonce");
  Domain = Items.GetFieldItem(Line, "domain");
  Opaque = Items.GetFieldItem(Line, "opaque");
  NcCounter = ParseNonceCount(Items.GetFieldItem(Line, "nc"));
  UserName = Items.GetFieldItem(Line, "username");
  CNonceText = Items.GetFieldItem(Line, "cnonce");
  Response = Items.GetFieldItem(Line, "response");
  Uri = Items.GetFieldItem(Line, "uri");
  CharSet = Items.GetFieldItem(Line, "charset");
}

std::string TwkDigestChallenge::BuildValue(const std::string& Password) {
  Response.clear();
  std::string A1;
  if (Algorithm.empty() || SameText(Algorithm, "md5"))
    A1 = UserName + ":" + Realm + ":" + Password;
  else if (SameText(Algorithm, "md5-sess"))
    A1 = Md5Hex(UserName + ":" + Realm + ":" + Password) + ":" + Nonce + ":" + CNonceText;
  else
    return std::string();
  const std::string A2 = Method + ":" + Uri;

  if (!QopOffered.empty()) {
    TStringList Offered;
    SplitText(LowerCase(QopOffered), Offered, ',');
    bool HasAuth = false;
    for (int I = 0; I < Offered.Count(); ++I) HasAuth = HasAuth || Trim(Offered[I]) == "auth";
    // Only "auth" is computed here; an answer labelled "auth-int" without the body's
    // digest in A2 could never be right, so such a challenge is declined.
    if (!HasAuth) return std::string();
    QopOffered = "auth";
  }
  const std::string NcText = Format("%08X", NcCounter);
  std::string QopPart;
  if (!QopOffered.empty()) QopPart = NcText + ":" + CNonceText + ":" + QopOffered + ":";
  Response = Md5Hex(Md5Hex(A1) + ":" + Nonce + ":" + QopPart + Md5Hex(A2));
  if (Response.empty()) return std::string();

  TStringList Lines;
  TwkHeaderFieldList Value;
  Value.Parse(0, &Lines);
  Value.SetItemDelimiter(',');
  const char* Field = "Authorization";
  Value.AddEmptyField(Field);
  Value.AddQuotedFieldItem(Field, "username", UserName);
  Value.AddQuotedFieldItem(Field, "realm", Realm);
  if (!QopOffered.empty()) {
    Value.AddQuotedFieldItem(Field, "qop", QopOffered);
    // An empty algorithm or opaque is left out: servers reject values they did not
    // send (an algorithm="" is no algorithm they know).
    if (!Algorithm.empty()) Value.AddQuotedFieldItem(Field, "algorithm", Algorithm);
  }
  Value.AddQuotedFieldItem(Field, "uri", Uri);
  Value.AddQuotedFieldItem(Field, "nonce", Nonce);
  if (!QopOffered.empty()) {
    Value.AddFieldItem(Field, "nc", NcText);
    Value.AddQuotedFieldItem(Field, "cnonce", CNonceText);
  }
  if (!Opaque.empty()) Value.AddQuotedFieldItem(Field, "opaque", Opaque);
  Value.AddQuotedFieldItem(Field, "response", Response);
  return "Digest " + Value.GetFieldValue(Field);
}

void TwkHttpDigestAuthorization::Authorize(const TwkUrlParser& Url, const std::string& Method,
                                           TObject* /*Connection*/, const TStrings& Challenges,
                                           const std::string& UserName, const std::string& Password) {
  SetSchemeValue(std::string());
  const std::string Line = FindChallenge(Challenges, "digest");
  if (Line.empty() || UserName.empty()) return;
  // The user name goes into the header as it is: a line break or a quote in it
  // would end the value and let the rest pass for other header lines.
  if (UserName.find_first_of("\r\n\"") != std::string::npos) return;
  TwkDigestChallenge Challenge;
  Challenge.Parse(Line);
  if (!Challenge.QopOffered.empty()) {
    // A server's challenge carries no cnonce, so every answer gets a fresh one.
    if (Challenge.CNonceText.empty() || Challenge.Stale) {
      Challenge.CNonceText = GenerateClientNonce();
      Challenge.NcCounter = 1;
    } else {
      ++Challenge.NcCounter;
    }
  }
  Challenge.Method = Method;
  Challenge.UserName = UserName;
  Challenge.Uri = Url.GetRequestUri();
  SetSchemeValue(Challenge.BuildValue(Password));
}
