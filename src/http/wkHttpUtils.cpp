/*
 * Keeps proxy settings, publishes them as named properties and turns them into the proxy text for
 * a transfer; it also compares entity tags. The HTTP settings add an authorization type to the
 * shared server part, and clearing, copying and publishing each handle that type first and then
 * call the shared method.
 */
#include "http/wkHttpUtils.h"

#include <cstdint>
#include <string_view>

void TwkProxyServerSettings::ClearServer() {
  FPort = FDefaultPort;
  FUserName.clear();
  FPassword.clear();
  FServer.clear();
}

// FDefaultPort is not copied, so a later ClearServer returns to the target's own default port.
void TwkProxyServerSettings::AssignServer(const TwkProxyServerSettings& Other) {
  FUserName = Other.FUserName;
  FPassword = Other.FPassword;
  FServer = Other.FServer;
  FPort = Other.FPort;
}

void TwkProxyServerSettings::AddServerSettings(TPropertyList& List) {
  auto Always = [] { return true; };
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
        // The range check comes before the narrowing cast, which could turn 4294967376 into port
        // 80; a value outside int leaves the port unchanged.
        if (V >= INT32_MIN && V <= INT32_MAX) SetPort(static_cast<int>(V));
      },
      FDefaultPort);
  List.SetStored(Always);
}

std::string TwkProxyServerSettings::ProxyText(const std::string& SchemeName) const {
  return FormatProxyText(SchemeName, FServer, FPort);
}

void TwkHttpProxySettings::Clear() {
  FAuthorizationType = atAutoDetect;
  ClearServer();
}

void TwkHttpProxySettings::Assign(TPersistent* Source) {
  auto* Other = dynamic_cast<TwkHttpProxySettings*>(Source);
  if (Other == nullptr) {
    // A null Source also ends up here, since the cast then yields null.
    TPersistent::Assign(Source);
    return;
  }
  FAuthorizationType = Other->FAuthorizationType;
  AssignServer(*Other);
}

std::string TwkHttpProxySettings::GetProxyText(const std::string& SchemeName) const {
  return ProxyText(SchemeName);
}

std::string FormatProxyText(const std::string& SchemeName, const std::string& Server, int Port) {
  if (Server.empty()) return std::string();
  std::string ServerText = Server;
  if (!StartsText("http", Server) && !StartsText("ftp", Server)) ServerText = SchemeName + "://" + Server;
  return Format("%s=%s:%d", SchemeName.c_str(), ServerText.c_str(), Port);
}

void TwkHttpProxySettings::GetPublishedProperties(TPropertyList& List) {
  // The names stand in the order of the enumerators, because the value is passed as its integer:
  // atBasic is 0, atAutoDetect 1.
  List.AddEnum(
      "AuthorizationType", {"atBasic", "atAutoDetect"}, [this] { return int(FAuthorizationType); },
      [this](int V) { SetAuthorizationType(static_cast<TwkAuthorizationType>(V)); }, atAutoDetect);
  List.SetStored([] { return true; });
  AddServerSettings(List);
}

// W/"a1" and "a1" match, as only the prefix is dropped; the views point into A and B, so nothing
// is copied.
bool SameEntityTag(const std::string& A, const std::string& B) {
  const auto Opaque = [](const std::string& Tag) {
    return Tag.rfind("W/", 0) == 0 ? std::string_view(Tag).substr(2) : std::string_view(Tag);
  };
  return Opaque(A) == Opaque(B);
}
