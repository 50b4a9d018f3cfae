/*
 * Resets, copies and publishes the FTP proxy settings, handling the proxy type here and leaving
 * the server part to the TwkProxyServerSettings base.
 */
#include "http/wkFtpUtils.h"

#include "http/wkHttpUtils.h"

void TwkFtpProxySettings::Clear() {
  FProxyType = ptNone;
  ClearServer();
}

void TwkFtpProxySettings::Assign(TPersistent* Source) {
  auto* Other = dynamic_cast<TwkFtpProxySettings*>(Source);
  // A null Source also lands here, since dynamic_cast of null gives null.
  if (Other == nullptr) {
    TPersistent::Assign(Source);
    return;
  }
  FProxyType = Other->FProxyType;
  AssignServer(*Other);
}

std::string TwkFtpProxySettings::GetProxyText() const { return ProxyText("ftp"); }

void TwkFtpProxySettings::GetPublishedProperties(TPropertyList& List) {
  // The names keep the enum's declaration order because the value travels as an int: 4 is
  // ptUserPass.
  List.AddEnum(
      "ProxyType",
      {"ptNone", "ptUserSite", "ptSite", "ptOpen", "ptUserPass", "ptTransparent", "ptCustomProxy",
       "ptAccount", "ptHttpConnect"},
      [this] { return int(FProxyType); }, [this](int V) { SetProxyType(static_cast<TwkFtpProxyType>(V)); },
      ptNone);
  List.SetStored([] { return true; });
  AddServerSettings(List);
}
