// Authorization schemes for "401" and "407" answers. A process-wide registry holds
// one object per scheme; asked for a value, it lets each scheme look at the offered
// challenges, from the last registered to the first, and the first that produces a
// header value wins. Basic and Digest (RFC 7616: MD5, SHA-256, SHA-512-256 and
// their "-sess" forms, qop auth) are registered when the registry is first used;
// NTLM/Negotiate adds itself with RegisterAuthorization, so it is tried before them.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "framework/wkClassesStrings.h"
#include "framework/wkSysUtils.h"

class TwkUrlParser;

class TwkHttpAuthorization : public TObject {
 public:
  TwkHttpAuthorization() = default;
  TwkHttpAuthorization(const TwkHttpAuthorization&) = delete;
  TwkHttpAuthorization& operator=(const TwkHttpAuthorization&) = delete;

  // The registry: Value is the header value of the first scheme (last registered
  // first) that produces one, and NeedsNewConnection that scheme's wish for a fresh
  // connection. False, with both cleared, when no scheme produces a value. Runs under
  // the registry's lock; errors of a scheme (the MD5 provider's, a security
  // package's) reach the caller.
  static bool Authorize(const TwkUrlParser& Url, const std::string& Method, const std::string& UserName,
                        const std::string& Password, const TStrings& Challenges, TObject* Connection,
                        bool& NeedsNewConnection, std::string& Value);
  // Adds a scheme to the registry (which owns it from then on). Register at program
  // start, before any transfer runs.
  static void RegisterAuthorization(std::unique_ptr<TwkHttpAuthorization> Scheme);

  // Looks at Challenges (lines of "WWW-Authenticate" or "Proxy-Authenticate") and
  // sets SchemeValue, empty when the scheme declines. Connection identifies the
  // caller's connection, for schemes that span several requests on one.
  virtual void Authorize(const TwkUrlParser& Url, const std::string& Method, TObject* Connection,
                         const TStrings& Challenges, const std::string& UserName,
                         const std::string& Password) = 0;

  bool GetNeedsNewConnection() const { return FNeedsNewConnection; }
  const std::string& GetSchemeValue() const { return FSchemeValue; }

 protected:
  void SetNeedsNewConnection(bool Value) { FNeedsNewConnection = Value; }
  void SetSchemeValue(const std::string& Value) { FSchemeValue = Value; }

 private:
  bool FNeedsNewConnection = false;
  std::string FSchemeValue;
};

// "Basic " and the Base64 form of user name, ":" and password (the ":" only with a
// user name); declines when both are empty. Asks for a new connection.
class TwkHttpBasicAuthorization : public TwkHttpAuthorization {
 public:
  using TwkHttpAuthorization::Authorize;
  void Authorize(const TwkUrlParser& Url, const std::string& Method, TObject* Connection,
                 const TStrings& Challenges, const std::string& UserName,
                 const std::string& Password) override;
};

// "Digest " and the RFC 7616 items; declines without a user name, for an algorithm
// other than MD5, SHA-256 and SHA-512-256 (each also "-sess") and for a qop list
// without "auth".
class TwkHttpDigestAuthorization : public TwkHttpAuthorization {
 public:
  using TwkHttpAuthorization::Authorize;
  void Authorize(const TwkUrlParser& Url, const std::string& Method, TObject* Connection,
                 const TStrings& Challenges, const std::string& UserName,
                 const std::string& Password) override;
};

// The items of one Digest challenge and the computation of its answer.
class TwkDigestChallenge : public TObject {
 public:
  // Reads the items of a challenge line (quotes removed, "nc" as hexadecimal).
  void Parse(const std::string& Line);
  // The "Digest ..." value for Password; empty when no response can be computed.
  // Fills Response; reduces QopOffered to "auth" when the server offers it.
  std::string BuildValue(const std::string& Password);

  bool Stale = false;
  bool QopGiven = false;  // the challenge has a qop item, even an empty one
  std::string Realm;
  std::string Algorithm;
  std::string QopOffered;
  std::string Nonce;
  std::string Domain;  // read, not used
  std::string Opaque;
  uint32_t NcCounter = 0;
  std::string UserName;
  std::string CNonceText;
  std::string Response;
  std::string Uri;
  std::string Method;
  std::string CharSet;  // read, not used
};

// One challenge of a "WWW-Authenticate" or "Proxy-Authenticate" value (RFC 7235
// 2.1): the scheme token, then a token68 or auth parameters.
struct TwkAuthChallenge {
  std::string Scheme;   // as written
  std::string Token68;  // "Negotiate abc==": abc==
  // Parameter names in lower case; values unquoted, backslash escapes resolved.
  std::vector<std::pair<std::string, std::string>> Params;
  std::string Text;  // the challenge as written, from its scheme on
  bool HasParam(const std::string& Name) const;
  std::string Param(const std::string& Name) const;  // the first of that name
};

// The challenges of one header value, in order. One value may hold several
// ("Basic realm="a", Digest realm="b""); a quoted string is one value whatever it
// holds (commas, "=", scheme names, escaped quotes). An unterminated quoted string
// runs to the end of the text.
std::vector<TwkAuthChallenge> ParseChallenges(const std::string& Value);

// The text of the first challenge among the lines of Challenges whose scheme token
// is SchemeName (ASCII case ignored); empty when none. A scheme name inside another
// challenge's parameters ("Digest realm="basic"") is no challenge of that scheme.
std::string FindChallenge(const TStrings& Challenges, const std::string& SchemeName);

// The value as a quoted string: in double quotes, with every double quote and
// backslash escaped by a backslash (RFC 7230 3.2.6).
std::string QuotedAuthValue(const std::string& Value);

// A fresh client nonce: the fixed prefix "wk" and 30 lower-case hexadecimal digits
// from the system's random source.
std::string GenerateClientNonce();
