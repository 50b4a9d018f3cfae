// Authorization schemes for "401" and "407" answers. A process-wide registry holds
// one object per scheme; asked for a value, it lets each scheme look at the offered
// challenges, from the last registered to the first, and the first that produces a
// header value wins. Basic and Digest (RFC 2617: md5, md5-sess, qop auth) are
// registered when the registry is first used; NTLM/Negotiate adds itself with
// RegisterAuthorization, so it is tried before them.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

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

// "Digest " and the RFC 2617 items; declines without a user name, for an algorithm
// other than md5 / md5-sess and for a qop list without "auth".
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

// The first line of Challenges that contains SchemeName anywhere (ASCII case
// ignored); empty when none.
std::string FindChallenge(const TStrings& Challenges, const std::string& SchemeName);

// A fresh client nonce: the fixed prefix "wk" and 30 lower-case hexadecimal digits
// from the system's random source.
std::string GenerateClientNonce();
