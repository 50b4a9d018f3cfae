// NTLM and Negotiate authorization: the third scheme of the authorization registry
// and the first it tries. Both schemes take several requests and answers on one
// connection, so the scheme keeps a security context per caller connection until
// that connection's exchange ends.
#pragma once
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "http/wkHttpAuth.h"
#include "http/wkSspi.h"

class TwkHttpNtlmAuthorization : public TwkHttpAuthorization {
 public:
  TwkHttpNtlmAuthorization() = default;
  ~TwkHttpNtlmAuthorization() override;

  // Answers a "Negotiate" challenge, else an "NTLM" one, with the next token of
  // Connection's exchange: a bare scheme name starts a new exchange (and asks for a
  // new connection), a scheme name with the server's token continues it. With a
  // user name ("domain\user", "domain/user" or "user") the credentials are
  // UserName and Password; without one, the user's default credentials. A failure
  // of the security package raises EwkSSPIError; the context stays, and its next
  // first leg starts afresh.
  using TwkHttpAuthorization::Authorize;
  void Authorize(const TwkUrlParser& Url, const std::string& Method, TObject* Connection,
                 const TStrings& Challenges, const std::string& UserName,
                 const std::string& Password) override;

  // Frees the context of a connection that goes away before its exchange ends.
  void ReleaseContext(const TObject* Connection);

  // Connections with an exchange in progress.
  int GetContextCount() const;
  bool HasContext(const TObject* Connection) const;

 private:
  // One leg of the exchange: the value to send ("Scheme token"), empty when the
  // line does not begin with the scheme or the package has nothing to send; Done
  // when the context is finished with.
  std::string RunLeg(TwkNtAuthClientSspi& Context, const TwkUrlParser& Url, const std::string& SchemeName,
                     const std::string& Line, const std::string& UserName, const std::string& Password,
                     bool& Done);
  static std::string ConnectionKey(const TObject* Connection);

  mutable std::mutex FLock;
  std::map<std::string, std::unique_ptr<TwkNtAuthClientSspi>> FContexts;
};

// Adds the scheme to the registry once; later calls do nothing. Linking this unit
// registers it at program start already; a program that reaches the registry only
// through wkHttpAuth calls this, since a static library leaves out units nothing
// refers to.
void RegisterNtlmAuthorization();
