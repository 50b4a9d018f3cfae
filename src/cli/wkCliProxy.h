// The proxy of a download: --proxy, else the variable for the URL's scheme
// (http_proxy, https_proxy or HTTPS_PROXY, ftp_proxy or FTP_PROXY; HTTP_PROXY is
// not read, since web servers set it from a request header for CGI programs), unless
// no_proxy (or NO_PROXY) names the host or --no-proxy is given.
#pragma once
#include <functional>
#include <string>

#include "cli/wkCliOptions.h"

struct TwkCliProxy {
  bool Use = false;
  std::string Host;  // a name, an IPv4 address or a bracketed IPv6 address
  int Port = 8080;
  std::string User, Password;
  bool HasUser = false, HasPassword = false;
  std::string Source;  // "--proxy" or the variable it came from
};

// [http://][user[:password]@]host[:port][/]; user and password may be percent-encoded.
// Only HTTP proxies are supported. False with a message otherwise.
bool ParseProxy(const std::string& Text, TwkCliProxy& Proxy, std::string& Error);
// Whether Host (without port) is reached directly under the no_proxy list List:
// "*" names every host; an entry names itself and the hosts below it (a leading "."
// is allowed); an entry with a port names only that port; case does not matter.
bool HostBypassesProxy(const std::string& Host, int Port, const std::string& List);

using TwkCliGetEnv = std::function<const char*(const char*)>;
// The proxy for URL under the options and the environment. False with a message
// when the proxy text is wrong.
bool ChooseProxy(const TwkCliOptions& Options, const std::string& URL, const TwkCliGetEnv& GetEnv,
                 TwkCliProxy& Proxy, std::string& Error);
// The scheme, host and port of a URL ("http", "h", 80); false when it has none.
// The proxy's password when the chosen proxy needs one: from --proxy-password-file,
// else asked on the terminal TtyPath (--ask-proxy-password, or a proxy user without
// a password). Warning is set when the password file is readable by others.
// Whether ReadProxyPassword would read a password for Proxy.
bool NeedsProxyPassword(const TwkCliOptions& Options, const TwkCliProxy& Proxy);
bool ReadProxyPassword(const TwkCliOptions& Options, const std::string& TtyPath, TwkCliProxy& Proxy,
                       std::string& Error, std::string& Warning);
bool SplitUrlHost(const std::string& URL, std::string& Scheme, std::string& Host, int& Port);
