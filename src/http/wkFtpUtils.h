// Settings of the proxy that "ftp" transfers go through.
#pragma once
#include <string>

#include "framework/wkClasses.h"
#include "framework/wkPropertyStream.h"
#include "http/wkHttpUtils.h"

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

// The server, port and credentials are TwkProxyServerSettings'.
class TwkFtpProxySettings : public TPersistent, public IPublishedProperties, public TwkProxyServerSettings {
 public:
  TwkFtpProxySettings() : TwkProxyServerSettings(21) { Clear(); }

  // ptNone, port 21, empty strings.
  void Clear();
  // Copies all five settings from another TwkFtpProxySettings; anything else raises
  // EConvertError.
  void Assign(TPersistent* Source) override;
  // All five settings, always stored; the password is never written out.
  void GetPublishedProperties(TPropertyList& List) override;

  TwkFtpProxyType GetProxyType() const { return FProxyType; }
  void SetProxyType(TwkFtpProxyType Value) { FProxyType = Value; }

  // The proxy text for an "ftp" transfer (see FormatProxyText); empty when no proxy
  // is set.
  std::string GetProxyText() const;

 private:
  TwkFtpProxyType FProxyType = ptNone;
};
