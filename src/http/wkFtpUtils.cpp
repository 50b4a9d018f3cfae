#include "http/wkFtpUtils.h"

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
