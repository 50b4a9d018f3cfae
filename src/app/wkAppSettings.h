// The settings of the download manager, kept in an INI file under
// $XDG_CONFIG_HOME/wkdownload/, and the proxy they lead to. Passwords are never
// written: the proxy password lives in memory for the session only.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// The certificate checks a user may turn off, one bit each (in the order of the
// download items' certificate flags).
enum TwkIgnoredCheck : uint8_t {
  icName,        // the host name the certificate is for
  icDate,        // its validity period
  icAuthority,   // the authority that signed it
  icRevocation,  // whether it was revoked
  icUsage,       // what it may be used for
  icPolicy,      // chain policies
};
using TwkIgnoredChecks = uint32_t;
constexpr TwkIgnoredChecks IgnoredCheck(TwkIgnoredCheck C) { return 1u << C; }

enum TwkProxyMode : uint8_t {
  pmEnvironment,  // http_proxy, https_proxy, ftp_proxy and no_proxy (the default)
  pmNone,         // every server is reached directly
  pmManual,       // the host, port and login below
};

struct TwkAppSettings {
  static constexpr int kMinRanges = 1, kMaxRanges = 10;
  static constexpr int kMinAtOnce = 1, kMaxAtOnce = 20;

  std::string DownloadFolder;  // where new downloads go; "" reads as the user's folder
  int RangesPerFile = 5;
  int DownloadsAtOnce = 3;
  // The speed of all downloads together, KiB per second; 0 is no limit.
  int SpeedLimitKiB = 0;
  static constexpr int kMaxSpeedLimitKiB = 10 * 1024 * 1024;
  bool StartWhenAdded = true;
  // Attempts per range, the pause before another and the time-out of each network
  // call (the items' TryCount, ReconnectAfter and TimeOut).
  int TryCount = 5;
  int RetryPauseMs = 5000;
  int TimeOutMs = 30000;

  TwkProxyMode ProxyMode = pmEnvironment;
  std::string ProxyHost;
  int ProxyPort = 8080;
  std::string ProxyUser;
  std::string ProxyPassword;  // never stored

  TwkIgnoredChecks IgnoredChecks = 0;
  std::string CaFile;  // an extra authority to trust beside the system's

  bool NotifyWhenDone = true;
  bool OpenFolderWhenDone = false;

  // $XDG_CONFIG_HOME/wkdownload/wkdownload.ini.
  static std::string DefaultPath();
  // The folder new downloads go to: DownloadFolder, else the user's download folder.
  std::string EffectiveDownloadFolder() const;

  // Reads Path; missing or unreadable values keep their defaults, out-of-range
  // numbers are brought into range. Never raises.
  void Load(const std::string& Path);
  // Writes every setting but the password (the folder is created). "" or why not.
  std::string Save(const std::string& Path) const;
};

// The proxy the downloads go through.
struct TwkProxyChoice {
  bool Use = false;
  std::string Host;  // host name, IPv4 or bracketed IPv6 address
  int Port = 8080;
  std::string User, Password;
  std::string FtpHost;  // the proxy for ftp:// URLs ("" none)
  int FtpPort = 8080;
  std::string FtpUser, FtpPassword;
  // Host patterns reached without the proxy ("*" wildcards).
  std::vector<std::string> Bypass;
  std::string Source;  // "manual", or the variable the proxy came from
};

using TwkGetEnv = std::function<const char*(const char*)>;

// [http://][user[:password]@]host[:port][/] with percent-encoded user and password.
// False when the text names no host, another scheme, or a bad port.
bool ParseProxyUrl(const std::string& Text, std::string& Host, int& Port, std::string& User,
                   std::string& Password);
// no_proxy as bypass patterns: "*" stays, "example.org" and ".example.org" name the
// host and every host below it; ports are dropped.
std::vector<std::string> BypassPatterns(const std::string& NoProxy);
// The proxy Settings call for. From the environment: http_proxy (else https_proxy,
// HTTPS_PROXY) for HTTP and HTTPS, ftp_proxy (FTP_PROXY) for FTP, no_proxy
// (NO_PROXY) for the bypass list; HTTP_PROXY is not read (web servers set it from a
// request header for the programs they run). A variable that cannot be read is
// ignored and named in Warning.
TwkProxyChoice ChooseProxy(const TwkAppSettings& Settings, const TwkGetEnv& GetEnv, std::string& Warning);
