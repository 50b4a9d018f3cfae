// Settings of the proxy that "http" and "https" transfers go through, and the proxy
// text the internet library is given for a transfer.
#pragma once
#include <string>

#include "framework/wkClasses.h"
#include "framework/wkPropertyStream.h"

// How proxy credentials are given: atBasic sends a Basic "Proxy-Authorization" with
// every request; atAutoDetect hands them to the internet library after a 407.
enum TwkAuthorizationType { atBasic, atAutoDetect };

// The proxy server and the credentials it takes, as the proxy settings of every
// scheme hold, clear, copy and publish them.
class TwkProxyServerSettings {
 public:
  const std::string& GetUserName() const { return FUserName; }
  void SetUserName(const std::string& Value) { FUserName = Value; }
  const std::string& GetPassword() const { return FPassword; }
  void SetPassword(const std::string& Value) { FPassword = Value; }
  // Proxy host, optionally with a scheme prefix; empty means no proxy.
  const std::string& GetServer() const { return FServer; }
  void SetServer(const std::string& Value) { FServer = Value; }
  int GetPort() const { return FPort; }
  void SetPort(int Value) { FPort = Value; }

 protected:
  explicit TwkProxyServerSettings(int DefaultPort) : FPort(DefaultPort), FDefaultPort(DefaultPort) {}
  // Empty strings and the default port.
  void ClearServer();
  void AssignServer(const TwkProxyServerSettings& Other);
  // UserName, Password, Server and Port, all but the password always stored; the
  // password is never written out.
  void AddServerSettings(TPropertyList& List);
  // The proxy text for a transfer of scheme SchemeName (see FormatProxyText).
  std::string ProxyText(const std::string& SchemeName) const;

 private:
  std::string FUserName;
  std::string FPassword;
  std::string FServer;
  int FPort;
  int FDefaultPort;
};

class TwkHttpProxySettings : public TPersistent, public IPublishedProperties, public TwkProxyServerSettings {
 public:
  TwkHttpProxySettings() : TwkProxyServerSettings(8080) { Clear(); }

  // atAutoDetect, port 8080, empty strings.
  void Clear();
  // Copies all five settings from another TwkHttpProxySettings; anything else raises
  // EConvertError.
  void Assign(TPersistent* Source) override;
  // All five settings, always stored; the password is never written out.
  void GetPublishedProperties(TPropertyList& List) override;

  TwkAuthorizationType GetAuthorizationType() const { return FAuthorizationType; }
  void SetAuthorizationType(TwkAuthorizationType Value) { FAuthorizationType = Value; }

  // The proxy text for a transfer of scheme SchemeName ("http" or "https"); empty
  // when no proxy is set.
  std::string GetProxyText(const std::string& SchemeName) const;

 private:
  TwkAuthorizationType FAuthorizationType = atAutoDetect;
};

// The proxy text the internet library takes: SchemeName "=" server ":" Port, the
// server prefixed with SchemeName and "://" unless it begins (case ignored) with
// "http" or "ftp" already. Empty for an empty Server.
std::string FormatProxyText(const std::string& SchemeName, const std::string& Server, int Port);

// Whether two entity tags name the same version by the weak comparison: their
// opaque tags are equal, whether either is marked weak or not. A server may send a
// weak tag while a file is only just written (Apache does for the second after a
// change) and the strong one for the same content from then on.
bool SameEntityTag(const std::string& A, const std::string& B);
