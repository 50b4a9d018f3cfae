/*
 * Picks the proxy for a URL and gets its password. ChooseProxy takes the proxy text from the
 * options or else the environment, tries the bypass list, and only then parses the text, so a
 * malformed proxy is no error for a host reached directly. ReadProxyPassword comes after it, since
 * it relies on the Use, User and HasPassword that ChooseProxy left in the TwkCliProxy. Proxy texts
 * and URLs both go through SplitHostPort and so keep the same host and port rules.
 */
#include "cli/wkCliProxy.h"

#include <algorithm>
#include <cctype>
#include <sstream>

#include "cli/wkCliSecrets.h"
#include "framework/wkSysUtils.h"

// These texts are trimmed of blanks and tabs only (TrimBlanksAndTabs): other control
// characters stay and make a host name invalid.
namespace {

// host[:port] with an optional bracketed IPv6 host.
bool SplitHostPort(const std::string& HP, std::string& Host, int& Port, bool& HasPort) {
  // Port is written only when the text has one, so callers set their default first: 8080 from
  // TwkCliProxy, or the scheme's port in SplitUrlHost.
  HasPort = false;
  std::string PortText;
  if (!HP.empty() && HP[0] == '[') {
    size_t Close = HP.find(']');
    if (Close == std::string::npos) return false;
    // The brackets stay part of Host: "[::1]:3128" gives "[::1]" and 3128.
    Host = HP.substr(0, Close + 1);
    std::string Rest = HP.substr(Close + 1);
    if (!Rest.empty()) {
      if (Rest[0] != ':') return false;
      PortText = Rest.substr(1);
      HasPort = true;
    }
  } else {
    size_t Colon = HP.rfind(':');
    Host = HP.substr(0, Colon);
    if (Colon != std::string::npos) {
      PortText = HP.substr(Colon + 1);
      HasPort = true;
    }
  }
  if (Host.empty()) return false;
  for (const char Ch : Host) {
    // Where char is signed, a byte above 0x7F would be negative and fail the <= 0x20 test, so the
    // comparison is made unsigned.
    const auto C = static_cast<unsigned char>(Ch);
    if (C <= 0x20 || C == 0x7F || C == '/' || C == '@' || C == '?' || C == '#') return false;
  }
  if (HasPort) {
    // Five digits at most keep std::stoi from overflowing; the range test below then refuses
    // values such as 99999. A colon with nothing after it is refused too.
    if (PortText.empty() || PortText.size() > 5 ||
        !std::all_of(PortText.begin(), PortText.end(), [](unsigned char C) { return std::isdigit(C); }))
      return false;
    Port = std::stoi(PortText);
    if (Port < 1 || Port > 65535) return false;
  }
  return true;
}

}  // namespace

bool ParseProxy(const std::string& Text, TwkCliProxy& Proxy, std::string& Error) {
  std::string S = TrimBlanksAndTabs(Text);
  size_t Sep = S.find("://");
  if (Sep != std::string::npos) {
    std::string Scheme = LowerCase(S.substr(0, Sep));
    if (Scheme != "http") {
      Error = "the proxy '" + Scheme + "://' is not supported (only HTTP proxies are)";
      return false;
    }
    S = S.substr(Sep + 3);
  }
  if (!S.empty() && S.back() == '/') S.pop_back();
  // The last "@" ends the login and the first colon in it ends the user, so "u:a:b@c@h" has the
  // password "a:b@c".
  size_t At = S.rfind('@');
  if (At != std::string::npos) {
    std::string Login = S.substr(0, At);
    S = S.substr(At + 1);
    size_t Colon = Login.find(':');
    // Decoding comes after the split, so that an encoded colon or "@" is never taken for a
    // separator.
    Proxy.User = PercentDecode(Login.substr(0, Colon));
    Proxy.HasUser = true;
    if (Colon != std::string::npos) {
      Proxy.Password = PercentDecode(Login.substr(Colon + 1));
      Proxy.HasPassword = true;
    }
  }
  bool HasPort = false;
  if (S.find('/') != std::string::npos || !SplitHostPort(S, Proxy.Host, Proxy.Port, HasPort)) {
    Error = "the proxy is not written as [http://][user[:password]@]host[:port]";
    return false;
  }
  Proxy.Use = true;
  return true;
}

bool HostBypassesProxy(const std::string& Host, int Port, const std::string& List) {
  std::string H = LowerCase(Host);
  // SplitHostPort leaves an IPv6 host in brackets; host and entry are both compared without them.
  if (H.size() > 2 && H.front() == '[' && H.back() == ']') H = H.substr(1, H.size() - 2);
  std::stringstream SS(List);
  std::string Entry;
  while (std::getline(SS, Entry, ',')) {
    Entry = LowerCase(TrimBlanksAndTabs(Entry));
    if (Entry.empty()) continue;
    if (Entry == "*") return true;
    // An entry with a port names that port only.
    int EntryPort = 0;
    size_t Colon = Entry.rfind(':');
    // Only an entry with a single colon is split: "h:8080" names port 8080, while a bare "::1"
    // stays whole as an address.
    if (Colon != std::string::npos && Entry.find(':') == Colon && Entry.back() != ']') {
      std::string P = Entry.substr(Colon + 1);
      if (!P.empty() && std::all_of(P.begin(), P.end(), [](unsigned char C) { return std::isdigit(C); })) {
        EntryPort = std::stoi(P);
        Entry = Entry.substr(0, Colon);
      }
    }
    if (Entry.size() > 2 && Entry.front() == '[' && Entry.back() == ']')
      Entry = Entry.substr(1, Entry.size() - 2);
    if (!Entry.empty() && Entry[0] == '.') Entry = Entry.substr(1);
    // An EntryPort of 0 means that the entry holds for every port.
    if (EntryPort != 0 && EntryPort != Port) continue;
    if (H == Entry) return true;
    // The match must start right after a dot: "example.com" covers "a.example.com" but not
    // "badexample.com". The size test comes first because the subtractions are unsigned.
    if (H.size() > Entry.size() && H.compare(H.size() - Entry.size(), Entry.size(), Entry) == 0 &&
        H[H.size() - Entry.size() - 1] == '.')
      return true;
  }
  return false;
}

bool SplitUrlHost(const std::string& URL, std::string& Scheme, std::string& Host, int& Port) {
  size_t Sep = URL.find("://");
  if (Sep == std::string::npos) return false;
  Scheme = LowerCase(URL.substr(0, Sep));
  size_t Start = Sep + 3;
  size_t End = URL.find_first_of("/?#", Start);
  std::string Authority = URL.substr(Start, End == std::string::npos ? std::string::npos : End - Start);
  size_t At = Authority.rfind('@');
  if (At != std::string::npos) Authority = Authority.substr(At + 1);
  // The scheme's port stands unless the authority names its own, as SplitHostPort leaves Port
  // alone otherwise.
  Port = Scheme == "https" ? 443 : Scheme == "ftp" ? 21 : 80;
  bool HasPort = false;
  return SplitHostPort(Authority, Host, Port, HasPort);
}

// True with Proxy.Use false means a direct connection; false is kept for a proxy text that cannot
// be used.
bool ChooseProxy(const TwkCliOptions& Options, const std::string& URL, const TwkCliGetEnv& GetEnv,
                 TwkCliProxy& Proxy, std::string& Error) {
  Proxy = TwkCliProxy();
  std::string Scheme, Host;
  int Port = 0;
  // A URL that cannot be split is no error here; it just gets no proxy.
  if (Options.NoProxy || !SplitUrlHost(URL, Scheme, Host, Port)) return true;
  auto Env = [&GetEnv](const char* Name) -> std::string {
    const char* V = GetEnv(Name);
    // A std::string must not be built from a null pointer, so an unset variable becomes an empty
    // text.
    return V != nullptr ? V : "";
  };
  std::string Text = Options.Proxy, Source = "--proxy";
  if (Text.empty()) {
    // Lower case first, as every tool reads them; never HTTP_PROXY (see the header).
    const std::vector<const char*> Names =
        Scheme == "https" ? std::vector<const char*>{"https_proxy", "HTTPS_PROXY"}
        : Scheme == "ftp" ? std::vector<const char*>{"ftp_proxy", "FTP_PROXY"}
                          : std::vector<const char*>{"http_proxy"};
    for (const char* N : Names) {
      // A variable holding only blanks counts as unset, and the next name is tried.
      Text = TrimBlanksAndTabs(Env(N));
      if (!Text.empty()) {
        Source = N;
        break;
      }
    }
  }
  if (Text.empty()) return true;
  std::string NoProxy = Env("no_proxy");
  if (NoProxy.empty()) NoProxy = Env("NO_PROXY");
  // The bypass list also overrules a proxy given with --proxy.
  if (HostBypassesProxy(Host, Port, NoProxy)) return true;
  if (!ParseProxy(Text, Proxy, Error)) {
    Error = Source + ": " + Error;
    // Drops whatever ParseProxy filled in before it failed.
    Proxy = TwkCliProxy();
    return false;
  }
  Proxy.Source = Source;
  // The user option replaces the login's user but keeps its password, and with that password
  // NeedsProxyPassword is true only if a file or a prompt is asked for.
  if (Options.HasProxyUser) {
    Proxy.User = Options.ProxyUser;
    Proxy.HasUser = true;
  }
  return true;
}

bool NeedsProxyPassword(const TwkCliOptions& Options, const TwkCliProxy& Proxy) {
  return Proxy.Use && (!Options.ProxyPasswordFile.empty() || Options.AskProxyPassword ||
                       (Options.HasProxyUser && !Proxy.HasPassword));
}

bool ReadProxyPassword(const TwkCliOptions& Options, const std::string& TtyPath, TwkCliProxy& Proxy,
                       std::string& Error, std::string& Warning) {
  if (!NeedsProxyPassword(Options, Proxy)) return true;
  if (!Options.ProxyPasswordFile.empty()) {
    // The file goes before the prompt and replaces a password from the proxy text.
    if (!ReadPasswordFile(Options.ProxyPasswordFile, Proxy.Password, Error, Warning)) return false;
    Proxy.HasPassword = true;
  } else if (Options.AskProxyPassword || (Options.HasProxyUser && !Proxy.HasPassword)) {
    if (!AskPassword("Proxy password for " + Proxy.User + ": ", Proxy.Password, Error, TtyPath)) {
      // An interrupt is passed on unchanged, so that the caller can still recognise it by its
      // text.
      if (Error != kPromptInterrupted)
        Error = "the proxy user needs a password: " + Error + " (--proxy-password-file)";
      return false;
    }
    Proxy.HasPassword = true;
  }
  return true;
}
