#include "http/wkHttpAuth.h"

#include <sys/random.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <random>
#include <vector>

#include "crypto/wkCryptHash.h"
#include "http/wkHeaderFieldList.h"
#include "text/wkEncoder.h"
#include "text/wkUriUtils.h"
#include "text/wkUtilsText.h"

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

bool IsTokenChar(char C) {
  return (C >= 'a' && C <= 'z') || (C >= 'A' && C <= 'Z') || (C >= '0' && C <= '9') ||
         (C != '\0' && std::strchr("!#$%&'*+-.^_`|~", C) != nullptr);
}

bool IsToken68Char(char C) {
  return (C >= 'a' && C <= 'z') || (C >= 'A' && C <= 'Z') || (C >= '0' && C <= '9') ||
         (C != '\0' && std::strchr("-._~+/", C) != nullptr);
}

bool IsBlank(char C) { return C == ' ' || C == '\t'; }

void SkipBlanks(const std::string& S, size_t& P) {
  while (P < S.size() && IsBlank(S[P])) ++P;
}

std::string ReadToken(const std::string& S, size_t& P) {
  const size_t Start = P;
  while (P < S.size() && IsTokenChar(S[P])) ++P;
  return S.substr(Start, P - Start);
}

// A quoted string at S[P] (RFC 7230 3.2.6), without its quotes and with its
// escapes resolved; one that never closes runs to the end of the text.
std::string ReadQuoted(const std::string& S, size_t& P) {
  std::string Value;
  for (++P; P < S.size() && S[P] != '"'; ++P) {
    if (S[P] == '\\' && P + 1 < S.size()) ++P;
    Value += S[P];
  }
  if (P < S.size()) ++P;
  return Value;
}

// Whether a parameter ("name =") starts at S[P].
bool ParamStartsAt(const std::string& S, size_t P) {
  if (ReadToken(S, P).empty()) return false;
  SkipBlanks(S, P);
  return P < S.size() && S[P] == '=';
}

// A token68 at S[P] that makes the whole rest of the challenge ("abc==", then the
// end or a comma); P moves past it when there is one.
bool ReadToken68(const std::string& S, size_t& P, std::string& Token) {
  size_t Q = P;
  while (Q < S.size() && IsToken68Char(S[Q])) ++Q;
  if (Q == P) return false;
  while (Q < S.size() && S[Q] == '=') ++Q;
  size_t End = Q;
  SkipBlanks(S, End);
  if (End < S.size() && S[End] != ',') return false;
  Token = S.substr(P, Q - P);
  P = Q;
  return true;
}

// The parameters of one challenge, from S[P] to the start of the next challenge.
void ReadParams(const std::string& S, size_t& P, TwkAuthChallenge& C, size_t& End) {
  while (P < S.size() && ParamStartsAt(S, P)) {
    std::string Name = LowerCase(ReadToken(S, P));
    SkipBlanks(S, P);
    ++P;  // the "="
    SkipBlanks(S, P);
    std::string Value;
    if (P < S.size() && S[P] == '"') {
      Value = ReadQuoted(S, P);
    } else {
      const size_t Start = P;
      while (P < S.size() && S[P] != ',' && !IsBlank(S[P])) ++P;
      Value = S.substr(Start, P - Start);
    }
    C.Params.emplace_back(std::move(Name), std::move(Value));
    End = P;
    // Blanks and commas up to the next parameter, or to the next challenge.
    size_t Next = P;
    while (Next < S.size() && (IsBlank(S[Next]) || S[Next] == ',')) ++Next;
    if (Next < S.size() && !ParamStartsAt(S, Next)) break;
    P = Next;
  }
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

bool TwkAuthChallenge::HasParam(const std::string& Name) const {
  for (const auto& [N, V] : Params)
    if (N == Name) return true;
  return false;
}

std::string TwkAuthChallenge::Param(const std::string& Name) const {
  for (const auto& [N, V] : Params)
    if (N == Name) return V;
  return std::string();
}

std::vector<TwkAuthChallenge> ParseChallenges(const std::string& S) {
  std::vector<TwkAuthChallenge> Out;
  size_t P = 0;
  while (P < S.size()) {
    while (P < S.size() && (IsBlank(S[P]) || S[P] == ',')) ++P;
    const size_t Start = P;
    TwkAuthChallenge C;
    C.Scheme = ReadToken(S, P);
    if (C.Scheme.empty()) {
      // Not a challenge: skip to the next element.
      while (P < S.size() && S[P] != ',') P = S[P] == '"' ? (ReadQuoted(S, P), P) : P + 1;
      continue;
    }
    size_t End = P;
    SkipBlanks(S, P);
    // A parameter list may begin with empty elements ("Digest , nonce=1").
    size_t First = P;
    while (First < S.size() && (IsBlank(S[First]) || S[First] == ',')) ++First;
    if (First < S.size() && ParamStartsAt(S, First)) {
      P = First;
      ReadParams(S, P, C, End);
    } else if (P < S.size() && S[P] != ',' && ReadToken68(S, P, C.Token68)) {
      End = P;
    }
    C.Text = S.substr(Start, End - Start);
    Out.push_back(std::move(C));
    // Whatever the challenge left unread (a stray word) ends at the next comma.
    while (P < S.size() && S[P] != ',') P = S[P] == '"' ? (ReadQuoted(S, P), P) : P + 1;
  }
  return Out;
}

std::string FindChallenge(const TStrings& Challenges, const std::string& SchemeName) {
  for (int I = 0; I < Challenges.Count(); ++I)
    for (const TwkAuthChallenge& C : ParseChallenges(Challenges[I]))
      if (SameText(C.Scheme, SchemeName)) return C.Text;
  return std::string();
}

std::string QuotedAuthValue(const std::string& Value) {
  std::string Out = "\"";
  for (char C : Value) {
    if (C == '"' || C == '\\') Out += '\\';
    Out += C;
  }
  return Out + "\"";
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

// The items are read as auth parameters: a quoted value is one value, so a realm
// that holds "qop=none" or an escaped quote is the realm and nothing else.
void TwkDigestChallenge::Parse(const std::string& Line) {
  const std::vector<TwkAuthChallenge> All = ParseChallenges(Line);
  const TwkAuthChallenge C = All.empty() ? TwkAuthChallenge() : All.front();
  Stale = SameText(C.Param("stale"), "true");
  Realm = C.Param("realm");
  Algorithm = C.Param("algorithm");
  QopGiven = C.HasParam("qop");
  QopOffered = C.Param("qop");
  Nonce = C.Param("nonce");
  Domain = C.Param("domain");
  Opaque = C.Param("opaque");
  NcCounter = ParseNonceCount(C.Param("nc"));
  UserName = C.Param("username");
  CNonceText = C.Param("cnonce");
  Response = C.Param("response");
  Uri = C.Param("uri");
  CharSet = C.Param("charset");
}

namespace {

// The crypto library's name of a Digest algorithm's hash (RFC 7616 3.3; no
// algorithm is MD5), and whether it is a "-sess" variant; empty for one we lack.
std::string DigestHashName(const std::string& Algorithm, bool& Session) {
  std::string Name = LowerCase(Algorithm);
  Session = Name.size() > 5 && Name.compare(Name.size() - 5, 5, "-sess") == 0;
  if (Session) Name.resize(Name.size() - 5);
  if (Name.empty() || Name == "md5") return "MD5";
  if (Name == "sha-256") return "SHA2-256";
  if (Name == "sha-512-256") return "SHA2-512/256";
  return std::string();
}

}  // namespace

std::string TwkDigestChallenge::BuildValue(const std::string& Password) {
  Response.clear();
  bool Session = false;
  const std::string HashName = DigestHashName(Algorithm, Session);
  // "-sess" without a qop has no client nonce to bind the session key to.
  if (HashName.empty() || (Session && !QopGiven)) return std::string();
  auto H = [&](const std::string& Text) { return HexDigestOf(HashName, Text); };
  std::string HA1 = H(UserName + ":" + Realm + ":" + Password);
  if (Session) HA1 = H(HA1 + ":" + Nonce + ":" + CNonceText);
  const std::string A2 = Method + ":" + Uri;

  if (QopGiven) {
    TStringList Offered;
    SplitText(LowerCase(QopOffered), Offered, ',');
    bool HasAuth = false;
    for (int I = 0; I < Offered.Count(); ++I) HasAuth = HasAuth || Trim(Offered[I]) == "auth";
    // Only "auth" is computed here; an answer labelled "auth-int" without the body's
    // digest in A2 could never be right, so such a challenge is declined.
    if (!HasAuth) return std::string();
    QopOffered = "auth";
  }
  const std::string NcText = Format("%08x", NcCounter);
  std::string QopPart;
  if (QopGiven) QopPart = NcText + ":" + CNonceText + ":" + QopOffered + ":";
  Response = H(HA1 + ":" + Nonce + ":" + QopPart + H(A2));
  if (HA1.empty() || Response.empty()) {
    Response.clear();
    return std::string();
  }

  // Quoted values are written with their quotes and backslashes escaped; qop,
  // algorithm and nc are plain tokens (RFC 7616 3.4).
  TStringList Lines;
  TwkHeaderFieldList Value;
  Value.Parse(0, &Lines);
  Value.SetItemDelimiter(',');
  const char* Field = "Authorization";
  Value.AddEmptyField(Field);
  Value.AddFieldItem(Field, "username", QuotedAuthValue(UserName));
  Value.AddFieldItem(Field, "realm", QuotedAuthValue(Realm));
  if (QopGiven) {
    Value.AddFieldItem(Field, "qop", QopOffered);
    // An algorithm the server did not name is left out: servers reject values they
    // did not send.
    if (!Algorithm.empty()) Value.AddFieldItem(Field, "algorithm", Algorithm);
  }
  Value.AddFieldItem(Field, "uri", QuotedAuthValue(Uri));
  Value.AddFieldItem(Field, "nonce", QuotedAuthValue(Nonce));
  if (QopGiven) {
    Value.AddFieldItem(Field, "nc", NcText);
    Value.AddFieldItem(Field, "cnonce", QuotedAuthValue(CNonceText));
  }
  if (!Opaque.empty()) Value.AddFieldItem(Field, "opaque", QuotedAuthValue(Opaque));
  Value.AddFieldItem(Field, "response", QuotedAuthValue(Response));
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
  if (Challenge.QopGiven) {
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
