/*
 * Turns parsed command-line options into the settings of one transfer, and looks up a login in a
 * netrc file. The cookie jar is created while the options are applied and travels inside the
 * settings; the save step later writes that same jar, so applying has to come first. The netrc
 * lookup goes in three steps: the text becomes words, the words become entries, and the entries
 * are searched for the host. Two helpers take the host out of a URL and word the line shown before
 * a retry.
 */
#include "cli/wkCliNetwork.h"

#include <cctype>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#include "framework/wkSysUtils.h"

bool ApplyNetworkOptions(const TwkCliOptions& O, TwkCliTransferSettings& S, std::string& Error) {
  S.LimitRate = O.LimitRate;
  S.UserAgent = O.UserAgent;
  S.AddressFamily = O.AddressFamily;
  S.ConnectTimeOutMs = O.ConnectTimeOutMs;
  S.Trace = O.Verbose;
  if (!O.Referer.empty()) S.Headers.push_back("Referer: " + O.Referer);
  // A partial file goes on byte for byte: its bytes are those the server sends,
  // not a decoding of them.
  if (O.Continue) S.AllowCompression = false;
  // Without a cookie option S.Cookies stays as it came; SaveNetworkCookies takes an empty pointer
  // as nothing to save.
  if (O.LoadCookies.empty() && O.SaveCookies.empty()) return true;
  // With --save-cookies alone the jar starts empty and nothing is loaded.
  S.Cookies = std::make_shared<TwkCookieJar>();
  return O.LoadCookies.empty() || S.Cookies->LoadFromFile(O.LoadCookies, Error);
}

bool SaveNetworkCookies(const TwkCliOptions& O, const TwkCliTransferSettings& S, std::string& Error) {
  if (O.SaveCookies.empty() || !S.Cookies) return true;
  return S.Cookies->SaveToFile(O.SaveCookies, true, Error);
}

std::string NetrcPathFor(const TwkCliOptions& O, const TwkCliGetEnv& GetEnv) {
  if (!O.NetrcFile.empty()) return O.NetrcFile;
  if (!O.Netrc) return "";
  const char* Home = GetEnv ? GetEnv("HOME") : nullptr;
  // An unset or empty HOME gives "", not "/.netrc" in the root folder.
  return Home != nullptr && *Home != '\0' ? std::string(Home) + "/.netrc" : std::string();
}

namespace {

// The words of a netrc file: blank-separated, a word in double quotes may hold
// blanks (and \" or \\). A "macdef" body (its lines up to an empty one) is no word
// of the file: it is dropped.
std::vector<std::string> NetrcWords(const std::string& Text) {
  std::vector<std::string> Words;
  size_t I = 0;
  while (I < Text.size()) {
    const unsigned char C = static_cast<unsigned char>(Text[I]);
    if (std::isspace(C)) {
      ++I;
      continue;
    }
    std::string W;
    if (C == '"') {
      for (++I; I < Text.size() && Text[I] != '"'; ++I) {
        if (Text[I] == '\\' && I + 1 < Text.size()) ++I;
        W += Text[I];
      }
      ++I;
    } else {
      while (I < Text.size() && !std::isspace(static_cast<unsigned char>(Text[I]))) W += Text[I++];
    }
    if (W == "macdef") {
      // The name, then the body up to an empty line.
      const size_t LineEnd = Text.find('\n', I);
      // The search begins at the line end itself, so an empty line right after the name gives an
      // empty body. Without any empty line the rest of the text is dropped.
      const size_t BodyEnd = LineEnd == std::string::npos ? std::string::npos : Text.find("\n\n", LineEnd);
      I = BodyEnd == std::string::npos ? Text.size() : BodyEnd + 2;
      continue;
    }
    Words.push_back(W);
  }
  return Words;
}

struct TNetrcEntry {
  bool Default = false;
  std::string Machine, Login, Password;
};

std::vector<TNetrcEntry> NetrcEntries(const std::vector<std::string>& Words) {
  std::vector<TNetrcEntry> Entries;
  for (size_t I = 0; I < Words.size(); ++I) {
    const std::string& W = Words[I];
    const bool HasValue = I + 1 < Words.size();
    if (W == "machine" && HasValue) {
      // Taking the value here keeps one that spells a keyword, such as a password "login", from
      // being read as a keyword.
      Entries.push_back({false, Words[++I], "", ""});
    } else if (W == "default") {
      Entries.push_back({true, "", "", ""});
    } else if (Entries.empty()) {
      // Words before the first machine or default belong to no entry.
      continue;
    } else if (W == "login" && HasValue) {
      Entries.back().Login = Words[++I];
    } else if (W == "password" && HasValue) {
      Entries.back().Password = Words[++I];
    } else if (W == "account" && HasValue) {
      ++I;
    }
  }
  return Entries;
}

}  // namespace

bool ReadNetrcLogin(const std::string& Path, const std::string& Host, const std::string& User, bool& Found,
                    std::string& Login, std::string& Password, std::string& Error) {
  Found = false;
  std::ifstream In(Path, std::ios::binary);
  if (!In) {
    Error = "cannot read the netrc file '" + Path + "': " + std::strerror(errno);
    return false;
  }
  std::ostringstream Text;
  Text << In.rdbuf();
  const std::vector<TNetrcEntry> Entries = NetrcEntries(NetrcWords(Text.str()));
  const TNetrcEntry* Chosen = nullptr;
  for (const TNetrcEntry& E : Entries) {
    if (!User.empty() && E.Login != User) continue;
    if (!E.Default && SameText(E.Machine, Host)) {
      Chosen = &E;
      // A default entry is only remembered while the search goes on, so a machine entry after it
      // still wins.
      break;
    }
    if (E.Default && Chosen == nullptr) Chosen = &E;
  }
  // No fitting login is no error: the result is true with Found false.
  if (Chosen == nullptr || (Chosen->Login.empty() && Chosen->Password.empty())) return true;
  Found = true;
  Login = Chosen->Login;
  Password = Chosen->Password;
  return true;
}

void UrlHostAndUser(const std::string& URL, std::string& Host, bool& HasUserInfo) {
  Host.clear();
  HasUserInfo = false;
  const size_t Scheme = URL.find("://");
  if (Scheme == std::string::npos) return;
  const size_t Start = Scheme + 3;
  const size_t End = std::min(URL.find_first_of("/?#", Start), URL.size());
  std::string Authority = URL.substr(Start, End - Start);
  const size_t At = Authority.rfind('@');
  if (At != std::string::npos) {
    HasUserInfo = true;
    Authority = Authority.substr(At + 1);
  }
  if (!Authority.empty() && Authority[0] == '[') {
    const size_t Close = Authority.find(']');
    // "[::1]:8080" gives "::1".
    Host = Authority.substr(1, Close == std::string::npos ? std::string::npos : Close - 1);
  } else {
    Host = Authority.substr(0, Authority.find(':'));
  }
}

std::string RetryLine(int Attempt, int Of, int DelayMs, const std::string& Reason) {
  // Rounded up: 1500 ms shows as "2 s", while 250 stays "250 ms".
  const int Seconds = (DelayMs + 999) / 1000;
  std::string Pause =
      DelayMs < 1000 && DelayMs > 0 ? std::to_string(DelayMs) + " ms" : std::to_string(Seconds) + " s";
  return "attempt " + std::to_string(Attempt) + "/" + std::to_string(Of) + " in " + Pause + ": " + Reason;
}
