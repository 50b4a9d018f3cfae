#include "http/wkFtpUtils.h"

#include <cstdint>

#include "http/wkHttpUtils.h"

void TwkFtpProxySettings::Clear() {
  FProxyType = ptNone;
  FPort = 21;
  FUserName.clear();
  FPassword.clear();
  FServer.clear();
}

void TwkFtpProxySettings::Assign(TPersistent* Source) {
  auto* Other = dynamic_cast<TwkFtpProxySettings*>(Source);
  if (Other == nullptr) {
    TPersistent::Assign(Source);
    return;
  }
  FProxyType = Other->FProxyType;
  FUserName = Other->FUserName;
  FPassword = Other->FPassword;
  FServer = Other->FServer;
  FPort = Other->FPort;
}

std::string TwkFtpProxySettings::GetProxyText() const { return FormatProxyText("ftp", FServer, FPort); }

void TwkFtpProxySettings::GetPublishedProperties(TPropertyList& List) {
  auto Always = [] { return true; };
  List.AddEnum(
      "ProxyType",
      {"ptNone", "ptUserSite", "ptSite", "ptOpen", "ptUserPass", "ptTransparent", "ptCustomProxy",
       "ptAccount", "ptHttpConnect"},
      [this] { return int(FProxyType); }, [this](int V) { SetProxyType(static_cast<TwkFtpProxyType>(V)); },
      ptNone);
  List.SetStored(Always);
  List.AddString(
      "UserName", [this] { return FUserName; }, [this](const std::string& V) { SetUserName(V); });
  List.SetStored(Always);
  List.AddString(
      "Password", [this] { return FPassword; }, [this](const std::string& V) { SetPassword(V); }, "", true);
  List.AddString(
      "Server", [this] { return FServer; }, [this](const std::string& V) { SetServer(V); });
  List.SetStored(Always);
  List.AddInteger(
      "Port", [this] { return FPort; },
      [this](int64_t V) {
        if (V >= INT32_MIN && V <= INT32_MAX) SetPort(static_cast<int>(V));
      },
      21);
  List.SetStored(Always);
}
