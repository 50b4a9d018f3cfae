#include "text/wkUriUtils.h"

#include "text/wkIdnTranslator.h"
#include "text/wkPercentEncoder.h"
#include "text/wkUtils.h"

namespace {

bool IsMailto(const std::string& Scheme) { return LowerCase(Scheme) == "mailto"; }

// The last segment of a URL path as a name inside a local folder: whatever a server
// puts in the path, the name can neither climb out of the folder nor name a path.
std::string LocalNameOf(const std::string& UrlPath) {
  std::string Name = UrlPath;
  const size_t Separator = Name.find_last_of("/\\:");
  if (Separator != std::string::npos) Name.erase(0, Separator + 1);
  // File functions stop at a zero byte: what they would see is what is checked.
  const size_t Zero = Name.find('\0');
  if (Zero != std::string::npos) Name.resize(Zero);
  if (Name == "." || Name == "..") Name.clear();
  return Name;
}

}  // namespace

void TwkUrlParser::Clear() {
  Scheme.clear();
  UrlPath.clear();
  UserName.clear();
  ExtraInfo.clear();
  Host.clear();
  Password.clear();
  Port = 0;
  Anchor.clear();
  FAuthority.clear();
}

void TwkUrlParser::Assign(const TwkUrlParser& Source) {
  Scheme = Source.Scheme;
  Host = Source.Host;
  UserName = Source.UserName;
  Password = Source.Password;
  UrlPath = Source.UrlPath;
  ExtraInfo = Source.ExtraInfo;
  Anchor = Source.Anchor;
  Port = Source.Port;
  FAuthority = Source.FAuthority;
}

// Each step cuts its component off the text that is left, so a "?" after the "#"
// belongs to the anchor and an "@" or ":" in the path is never user information.
void TwkUrlParser::SplitUrl(const std::string& Url) {
  Clear();
  std::string Rest = Url;
  size_t P = Rest.find('#');
  if (P != std::string::npos) {
    Anchor = Rest.substr(P);
    Rest.resize(P);
  }
  P = Rest.find('?');
  if (P != std::string::npos) {
    ExtraInfo = Rest.substr(P);
    Rest.resize(P);
  }
  P = Rest.find("://");
  // A scheme holds no "/": in "/out/http://host/" the "://" belongs to the path.
  if (P != std::string::npos && Rest.find('/') < P) P = std::string::npos;
  if (P != std::string::npos) {
    Scheme = LowerCase(Rest.substr(0, P));
    Rest.erase(0, P + 3);
  } else if (Rest.size() > 6 && LowerCase(Rest.substr(0, 7)) == "mailto:") {
    Scheme = "mailto";
    Rest.erase(0, 7);
  }
  P = Rest.find('/');
  if (P != std::string::npos) {
    // References that begin with ./ or ../ are paths, not hosts. After a scheme the
    // text before the "/" is the authority, and a host may end in a dot.
    if (Scheme.empty())
      for (int Dots = 0; Dots < 2 && P > 0 && Rest[P - 1] == '.'; ++Dots) --P;
    UrlPath = Rest.substr(P);
    Rest.resize(P);
  }
  FAuthority = Rest;
  // The host follows the last "@": a user name may be a mail address
  // ("me@mail.example:pw@host" logs in to host, not to mail.example).
  P = Rest.rfind('@');
  if (P != std::string::npos) {
    const std::string UserInfo = Rest.substr(0, P);
    Rest.erase(0, P + 1);
    const size_t Colon = UserInfo.find(':');
    if (Colon != std::string::npos) {
      UserName = UserInfo.substr(0, Colon);
      Password = UserInfo.substr(Colon + 1);
    } else {
      UserName = UserInfo;
    }
  }
  // An IPv6 literal ("[::1]") holds colons of its own: the port follows its "]".
  size_t PortSearch = 0;
  if (!Rest.empty() && Rest[0] == '[') {
    const size_t Close = Rest.find(']');
    if (Close != std::string::npos) PortSearch = Close + 1;
  }
  P = Rest.find(':', PortSearch);
  if (P != std::string::npos) {
    Port = StrToIntDef(Rest.substr(P + 1), Port);
    Rest.resize(P);
  }
  Host = Rest;
}

void TwkUrlParser::Parse(const std::string& Url) {
  SplitUrl(Url);
  if (Scheme.empty() && !Host.empty()) Scheme = "http";
  if (Port == 0) Port = GetDefaultPort(Scheme);
}

void TwkUrlParser::ParseWithBase(const std::string& BaseUrl, const std::string& Url) {
  if (BaseUrl.empty() && Url.empty()) {
    Clear();
    return;
  }
  TwkUrlParser Base(Charset);
  Base.Parse(BaseUrl);
  // "//host/path" names another host with the base's scheme.
  if (!Base.Scheme.empty() && Url.size() > 1 && Url[0] == '/' && Url[1] == '/')
    SplitUrl(Base.Scheme + ":" + Url);
  else
    SplitUrl(Url);
  const bool OwnScheme = !Scheme.empty();

  if (!Base.Scheme.empty() && !OwnScheme && !FAuthority.empty()) {
    // Without a scheme the first path segment was taken for a host, and user
    // information or a port cut from it ("logo@2x.png", "a:b/c"): it is path text.
    UrlPath = FAuthority + UrlPath;
    Host.clear();
    UserName.clear();
    Password.clear();
    Port = 0;
  }
  if (!OwnScheme && !Base.Scheme.empty()) {
    Scheme = Base.Scheme;
    Host = Base.Host;
    UserName = Base.UserName;
    Password = Base.Password;
    Port = Base.Port;
  }
  if (Scheme.empty() && !Host.empty()) Scheme = "http";

  // A reference with a scheme of its own is absolute: the base's folder has no part
  // in it, and no path stays no path (built as "/", or nothing for mailto).
  if (!(OwnScheme && UrlPath.empty())) {
    std::string Joined;
    if (!UrlPath.empty() && UrlPath[0] == '/') {
      Joined = UrlPath.substr(1);
    } else if (!OwnScheme) {
      const size_t LastSlash = Base.UrlPath.rfind('/');
      if (LastSlash != std::string::npos && LastSlash > 0) Joined = Base.UrlPath.substr(1, LastSlash);
      Joined += UrlPath;
    } else {
      Joined = UrlPath;
    }
    UrlPath = NormalizeUrlPath(Joined, '/');
    if (UrlPath.empty()) UrlPath = "/";
  }
  if (Port == 0) Port = GetDefaultPort(Scheme);
}

TwkUrlType TwkUrlParser::UrlType() const {
  if (Scheme == "ftp") return utFtp;
  if (Scheme == "gopher") return utGopher;
  if (Scheme == "http") return utHttp;
  if (Scheme == "https") return utHttps;
  if (Scheme == "file") return utFile;
  if (Scheme == "news") return utNews;
  if (Scheme == "mailto") return utMailto;
  return utOther;
}

int32_t TwkUrlParser::GetDefaultPort(const std::string& AScheme) {
  if (AScheme == "ftp") return 21;
  if (AScheme == "gopher") return 70;
  if (AScheme == "http") return 80;
  if (AScheme == "https") return 443;
  if (AScheme == "mailto") return 25;
  return 0;
}

std::string TwkUrlParser::GetHostPart() const {
  std::string Result;
  if (IsMailto(Scheme))
    Result = Scheme + ":";
  else if (!Scheme.empty())
    Result = Scheme + "://";
  if (!Host.empty()) {
    if (!UserName.empty()) {
      Result += UserName;
      if (!Password.empty()) Result += ":" + Password;
      Result += "@";
    }
    Result += TwkIdnTranslator::EncodeDomain(Host);
  }
  if (Port != 0 && Port != GetDefaultPort(Scheme)) Result += ":" + IntToStr(Port);
  return Result;
}

std::string TwkUrlParser::GetPathPart() const {
  std::string Text;
  if (!Host.empty() && UrlPath.empty() && !IsMailto(Scheme))
    Text = "/";
  else if (!UrlPath.empty() && UrlPath[0] != '/')
    Text = "/";
  Text += UrlPath;
  if (!ExtraInfo.empty() && ExtraInfo[0] != '?') Text += '?';
  Text += ExtraInfo;
  std::string Result = TwkUrlEncoder::Encode(Text, Charset);
  if (!Anchor.empty()) {
    const std::string Fragment = Anchor[0] == '#' ? Anchor.substr(1) : Anchor;
    Result += "#" + TwkUrlEncoder::Encode(Fragment, Charset);
  }
  return Result;
}

std::string TwkUrlParser::GetUrl() const { return GetHostPart() + GetPathPart(); }

std::string TwkUrlParser::GetRequestUri() const {
  if (Host == "*") return "*";
  // The fragment names a place inside the document for the client; it is never
  // part of the request line (RFC 9110 4.2.4), and a server would take it for a
  // part of the path.
  std::string Part = GetPathPart();
  size_t Hash = Part.find('#');
  return Hash == std::string::npos ? Part : Part.substr(0, Hash);
}

std::string TwkUrlParser::GetLocalFileName(const std::string& Url, const std::string& Folder) {
  Parse(Url);
  if (GetUrl().empty()) return Folder;
  return AddTrailingBackslash(Folder) + LocalNameOf(UrlPath);
}
