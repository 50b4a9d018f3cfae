/*
 * Loads and saves the settings as an INI file and works out from them which proxy the downloads
 * use. Load brings numbers into range, so the rest of the program can use them unchecked, while
 * Save writes the fields as they are. ChooseProxy turns the settings into one choice: none, the
 * manual fields, or the environment variables, which it reads through ParseProxyUrl for the
 * proxies and BypassPatterns for the exceptions.
 */
#include "app/wkAppSettings.h"

#include <algorithm>
#include <cctype>
#include <exception>

#include "framework/wkIniFiles.h"
#include "framework/wkSysUtils.h"
#include "platform/wkFiles.h"
#include "platform/wkUtilsFiles.h"

namespace {

const char* const kDownloads = "Downloads";
const char* const kNetwork = "Network";
const char* const kProxy = "Proxy";
const char* const kCertificates = "Certificates";
const char* const kFeedback = "Feedback";
const char* const kFile = "File";
constexpr int kSettingsVersion = 1;

int Clamp(int Value, int Low, int High) { return std::clamp(Value, Low, High); }

// A proxy variable as a message may show it: a login in it is left out, as its
// password must not reach the screen.
std::string WithoutLogin(const std::string& Value) {
  const size_t At = Value.rfind('@');
  if (At == std::string::npos) return Value;
  const size_t Scheme = Value.find("://");
  const size_t Start = Scheme != std::string::npos && Scheme < At ? Scheme + 3 : 0;
  return Value.substr(0, Start) + "***" + Value.substr(At);
}

const char* Env(const TwkGetEnv& GetEnv, const char* Name) {
  const char* V = GetEnv ? GetEnv(Name) : nullptr;
  // A variable set to nothing counts as unset, so the next name in the caller's list gets its
  // turn.
  return V != nullptr && *V != '\0' ? V : nullptr;
}

}  // namespace

std::string TwkAppSettings::DefaultPath() {
  return IncludeTrailingPathDelimiter(GetConfigDir()) + "wkdownload/wkdownload.ini";
}

std::string TwkAppSettings::EffectiveDownloadFolder() const {
  return DownloadFolder.empty() ? GetDownloadDir() : DownloadFolder;
}

void TwkAppSettings::Load(const std::string& Path) {
  try {
    if (!FileExists(Path)) return;
    TIniFile Ini(Path);
    // Each field's present value is the fallback for a missing key, so Load changes only what the
    // file names. ProxyPassword is not read at all.
    DownloadFolder = Ini.ReadString(kDownloads, "Folder", DownloadFolder);
    RangesPerFile =
        Clamp(Ini.ReadInteger(kDownloads, "RangesPerFile", RangesPerFile), kMinRanges, kMaxRanges);
    DownloadsAtOnce =
        Clamp(Ini.ReadInteger(kDownloads, "DownloadsAtOnce", DownloadsAtOnce), kMinAtOnce, kMaxAtOnce);
    StartWhenAdded = Ini.ReadBool(kDownloads, "StartWhenAdded", StartWhenAdded);
    SpeedLimitKiB = Clamp(Ini.ReadInteger(kDownloads, "SpeedLimitKiB", SpeedLimitKiB), 0, kMaxSpeedLimitKiB);
    TryCount = Clamp(Ini.ReadInteger(kNetwork, "Attempts", TryCount), 1, 100);
    RetryPauseMs = Clamp(Ini.ReadInteger(kNetwork, "RetryPauseMs", RetryPauseMs), 1, 3600000);
    TimeOutMs = Clamp(Ini.ReadInteger(kNetwork, "TimeOutMs", TimeOutMs), 1, 3600000);
    // Unlike the other keys, a missing mode does not keep the present one: it reads as the
    // environment, and so does any word other than "none" and "manual".
    const std::string Mode = Ini.ReadString(kProxy, "Mode", "environment");
    ProxyMode = Mode == "none" ? pmNone : Mode == "manual" ? pmManual : pmEnvironment;
    ProxyHost = Ini.ReadString(kProxy, "Host", ProxyHost);
    ProxyPort = Clamp(Ini.ReadInteger(kProxy, "Port", ProxyPort), 1, 65535);
    ProxyUser = Ini.ReadString(kProxy, "User", ProxyUser);
    // Only the bits of known checks are kept: icPolicy is 5, so the mask is (1 << 6) - 1 = 63. A
    // check added after icPolicy needs the mask moved to it, or its bit is lost on loading.
    IgnoredChecks = static_cast<TwkIgnoredChecks>(Ini.ReadInteger(kCertificates, "Ignored", 0)) &
                    ((1u << (icPolicy + 1)) - 1);
    CaFile = Ini.ReadString(kCertificates, "CaFile", CaFile);
    NotifyWhenDone = Ini.ReadBool(kFeedback, "Notify", NotifyWhenDone);
    OpenFolderWhenDone = Ini.ReadBool(kFeedback, "OpenFolder", OpenFolderWhenDone);
  } catch (const std::exception&) {
    // Settings that cannot be read leave the defaults.
  }
}

std::string TwkAppSettings::Save(const std::string& Path) const {
  try {
    // The folder must exist before the INI file is written, which it does not on a first run.
    ForceFileDirectories(Path);
    TIniFile Ini(Path);
    Ini.WriteInteger(kFile, "Version", kSettingsVersion);
    Ini.WriteString(kDownloads, "Folder", DownloadFolder);
    Ini.WriteInteger(kDownloads, "RangesPerFile", RangesPerFile);
    Ini.WriteInteger(kDownloads, "DownloadsAtOnce", DownloadsAtOnce);
    Ini.WriteBool(kDownloads, "StartWhenAdded", StartWhenAdded);
    Ini.WriteInteger(kDownloads, "SpeedLimitKiB", SpeedLimitKiB);
    Ini.WriteInteger(kNetwork, "Attempts", TryCount);
    Ini.WriteInteger(kNetwork, "RetryPauseMs", RetryPauseMs);
    Ini.WriteInteger(kNetwork, "TimeOutMs", TimeOutMs);
    Ini.WriteString(kProxy, "Mode",
                    ProxyMode == pmNone     ? "none"
                    : ProxyMode == pmManual ? "manual"
                                            : "environment");
    Ini.WriteString(kProxy, "Host", ProxyHost);
    Ini.WriteInteger(kProxy, "Port", ProxyPort);
    Ini.WriteString(kProxy, "User", ProxyUser);
    // An older file may hold a password written by hand: it goes.
    Ini.DeleteKey(kProxy, "Password");
    Ini.WriteInteger(kCertificates, "Ignored", static_cast<int32_t>(IgnoredChecks));
    Ini.WriteString(kCertificates, "CaFile", CaFile);
    Ini.WriteBool(kFeedback, "Notify", NotifyWhenDone);
    Ini.WriteBool(kFeedback, "OpenFolder", OpenFolderWhenDone);
  } catch (const std::exception& E) {
    return E.what();
  }
  return "";
}

bool ParseProxyUrl(const std::string& Text, std::string& Host, int& Port, std::string& User,
                   std::string& Password) {
  // The text is taken apart from the outside in: scheme, path, login, then host and port. A false
  // return may leave the outputs partly filled, so the caller must clear them or not use them.
  std::string T = TrimBlanksAndTabs(Text);
  const size_t Scheme = T.find("://");
  if (Scheme != std::string::npos) {
    if (LowerCase(T.substr(0, Scheme)) != "http") return false;
    T.erase(0, Scheme + 3);
  }
  const size_t Slash = T.find('/');
  // The path is cut before the login is looked for, so a '/' inside a password has to be
  // percent-encoded.
  if (Slash != std::string::npos) T.resize(Slash);
  User.clear();
  Password.clear();
  // The login ends at the last '@', and its user name at the first ':', so a password may hold
  // both characters unencoded.
  const size_t At = T.rfind('@');
  if (At != std::string::npos) {
    const std::string Login = T.substr(0, At);
    const size_t Colon = Login.find(':');
    User = PercentDecode(Login.substr(0, Colon));
    if (Colon != std::string::npos) Password = PercentDecode(Login.substr(Colon + 1));
    T.erase(0, At + 1);
  }
  std::string PortText;
  // The colons inside a bracketed IPv6 address are no port separators: "[::1]:3128" gives the host
  // "[::1]" and the port 3128.
  if (!T.empty() && T[0] == '[') {
    const size_t Close = T.find(']');
    if (Close == std::string::npos) return false;
    Host = T.substr(0, Close + 1);
    if (Close + 1 < T.size()) {
      if (T[Close + 1] != ':') return false;
      PortText = T.substr(Close + 2);
    }
  } else {
    // An IPv6 address without brackets is refused further down: "fe80::1" would leave ":1" as its
    // port, which is not a number.
    const size_t Colon = T.find(':');
    Host = T.substr(0, Colon);
    if (Colon != std::string::npos) PortText = T.substr(Colon + 1);
  }
  if (Host.empty()) return false;
  for (char C : Host)
    if (static_cast<unsigned char>(C) <= 0x20 || C == 0x7F) return false;
  // The default holds for "proxy" and for "proxy:" alike, since both leave PortText empty.
  Port = 8080;
  if (!PortText.empty()) {
    // At most five digits reach stoi, so it cannot overflow or raise; 99999 gets this far and
    // fails the range check.
    if (PortText.size() > 5 || PortText.find_first_not_of("0123456789") != std::string::npos) return false;
    Port = std::stoi(PortText);
    if (Port < 1 || Port > 65535) return false;
  }
  return true;
}

std::vector<std::string> BypassPatterns(const std::string& NoProxy) {
  std::vector<std::string> Patterns;
  size_t Pos = 0;
  while (Pos <= NoProxy.size()) {
    // A comma or a blank ends an entry, so "a, b" has an empty one in the middle, which is
    // skipped.
    size_t End = NoProxy.find_first_of(", ", Pos);
    if (End == std::string::npos) End = NoProxy.size();
    std::string Entry = LowerCase(NoProxy.substr(Pos, End - Pos));
    Pos = End + 1;
    if (Entry.empty()) continue;
    if (Entry == "*") {
      Patterns.push_back("*");
      continue;
    }
    // A port names one service of the host; the bypass list has hosts only.
    const size_t Colon = Entry.rfind(':');
    // Only an entry with a single colon loses its port: "example.org:8080" becomes "example.org",
    // while "::1" has more colons and stays whole.
    if (Colon != std::string::npos && Entry.find(']') == std::string::npos && Entry.find(':') == Colon)
      Entry.resize(Colon);
    while (!Entry.empty() && Entry[0] == '.') Entry.erase(0, 1);
    if (Entry.empty()) continue;
    Patterns.push_back(Entry);
    // Both forms are needed, as the wildcard pattern wants a dot before the name: ".example.org"
    // gives "example.org" and "*.example.org".
    Patterns.push_back("*." + Entry);
  }
  return Patterns;
}

TwkProxyChoice ChooseProxy(const TwkAppSettings& Settings, const TwkGetEnv& GetEnv, std::string& Warning) {
  TwkProxyChoice C;
  Warning.clear();
  if (Settings.ProxyMode == pmNone) return C;
  if (Settings.ProxyMode == pmManual) {
    // Manual mode without a host means a direct connection, the same as no proxy.
    if (TrimBlanksAndTabs(Settings.ProxyHost).empty()) return C;
    C.Use = true;
    C.Host = TrimBlanksAndTabs(Settings.ProxyHost);
    C.Port = Settings.ProxyPort;
    C.User = Settings.ProxyUser;
    C.Password = Settings.ProxyPassword;
    // The one manual proxy serves FTP as well, with the same login.
    C.FtpHost = C.Host;
    C.FtpPort = C.Port;
    C.FtpUser = C.User;
    C.FtpPassword = C.Password;
    C.Source = "manual";
    return C;
  }
  // Tries the names in order, and the first variable that is set decides: if its value cannot be
  // parsed, the later names are not tried.
  auto Take = [&](std::initializer_list<const char*> Names, std::string& Host, int& Port, std::string& User,
                  std::string& Password, std::string& From) {
    for (const char* Name : Names) {
      const char* V = Env(GetEnv, Name);
      if (V == nullptr) continue;
      if (ParseProxyUrl(V, Host, Port, User, Password)) {
        From = Name;
        return true;
      }
      Warning = std::string("the proxy in ") + Name + " cannot be used: '" + WithoutLogin(V) + "'";
      // ParseProxyUrl may have filled these before it failed, and a host left behind would look
      // like a usable proxy.
      Host.clear();
      User.clear();
      Password.clear();
      return false;
    }
    return false;
  };
  std::string FtpFrom;
  C.Use = Take({"http_proxy", "https_proxy", "HTTPS_PROXY"}, C.Host, C.Port, C.User, C.Password, C.Source);
  Take({"ftp_proxy", "FTP_PROXY"}, C.FtpHost, C.FtpPort, C.FtpUser, C.FtpPassword, FtpFrom);
  // With only an FTP proxy set, Use turns true while Host stays empty, so whoever applies the
  // choice must test each host and not Use alone.
  if (!C.Use && !C.FtpHost.empty()) {
    C.Use = true;
    C.Source = FtpFrom;
  }
  if (C.Use) {
    const char* NoProxy = Env(GetEnv, "no_proxy");
    if (NoProxy == nullptr) NoProxy = Env(GetEnv, "NO_PROXY");
    if (NoProxy != nullptr) C.Bypass = BypassPatterns(NoProxy);
  }
  return C;
}
