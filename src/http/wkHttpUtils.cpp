#include "http/wkHttpUtils.h"

void TwkHttpProxySettings::Clear() {
  FAuthorizationType = atAutoDetect;
  FPort = 8080;
  FUserName.clear();
  FPassword.clear();
  FServer.clear();
}

void TwkHttpProxySettings::Assign(TPersistent* Source) {
  auto* Other = dynamic_cast<TwkHttpProxySettings*>(Source);
  if (Other == nullptr) {
    TPersistent::Assign(Source);
    return;
  }
  FAuthorizationType = Other->FAuthorizationType;
  FUserName = Other->FUserName;
  FPassword = Other->FPassword;
  FServer = Other->FServer;
  FPort = Other->FPort;
}

std::string TwkHttpProxySettings::GetProxyText(const std::string& SchemeName) const {
  return FormatProxyText(SchemeName, FServer, FPort);
}

std::string FormatProxyText(const std::string& SchemeName, const std::string& Server, int Port) {
  if (Server.empty()) return std::string();
  std::string ServerText = Server;
  if (!StartsText("http", Server) && !StartsText("ftp", Server)) ServerText = SchemeName + "://" + Server;
  return Format("%s=%s:%d", SchemeName.c_str(), ServerText.c_str(), Port);
}
