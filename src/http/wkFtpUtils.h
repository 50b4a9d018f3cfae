// Settings of the proxy that "ftp" transfers go through.
#pragma once
#include <string>

#include "framework/wkClasses.h"
#include "framework/wkPropertyStream.h"

// Kind of FTP proxy; stored and copied, not read by any transfer.
enum TwkFtpProxyType {
  ptNone,
  ptUserSite,
  ptSite,
  ptOpen,
  ptUserPass,
  ptTransparent,
  ptCustomProxy,
  ptAccount,
  ptHttpConnect
};

class TwkFtpProxySettings : public TPersistent, public IPublishedProperties {
 public:
  TwkFtpProxySettings() { Clear(); }

  // ptNone, port 21, empty strings.
  void Clear();
  // Copies all five settings from another TwkFtpProxySettings; anything else raises
  // EConvertError.
  void Assign(TPersistent* Source) override;
  // All five settings, always stored; the password is never written out.
  void GetPublishedProperties(TPropertyList& List) override;

  TwkFtpProxyType GetProxyType() const { return FProxyType; }
  void SetProxyType(TwkFtpProxyType Value) { FProxyType = Value; }
  const std::string& GetUserName() const { return FUserName; }
  void SetUserName(const std::string& Value) { FUserName = Value; }
  const std::string& GetPassword() const { return FPassword; }
  void SetPassword(const std::string& Value) { FPassword = Value; }
  // Proxy host; empty means no proxy.
  const std::string& GetServer() const { return FServer; }
  void SetServer(const std::string& Value) { FServer = Value; }
  int GetPort() const { return FPort; }
  void SetPort(int Value) { FPort = Value; }

  // The proxy text for an "ftp" transfer (see FormatProxyText); empty when no proxy
  // is set.
  std::string GetProxyText() const;

 private:
  TwkFtpProxyType FProxyType = ptNone;
  std::string FUserName;
  std::string FPassword;
  std::string FServer;
  int FPort = 21;
};
