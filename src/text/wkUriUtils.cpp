#include "text/wkUriUtils.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "text/wkIdnTranslator.h"
#include "text/wkPercentEncoder.h"
#include "platform/wkUtilsFiles.h"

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

// The byte of the escape at Text[I], or -1 when there is none.
int EscapedByteAt(const std::string& Text, size_t I) {
  if (I + 2 >= Text.size() || Text[I] != '%') return -1;
  const int High = HexDigitValue(Text[I + 1]), Low = HexDigitValue(Text[I + 2]);
  return High < 0 || Low < 0 ? -1 : High * 16 + Low;
}

bool IsControlByte(int Byte) { return Byte < 0x20 || Byte == 0x7F; }

bool IsControlEscapeAt(const std::string& Text, size_t I) {
  const int Byte = EscapedByteAt(Text, I);
  return Byte >= 0 && IsControlByte(Byte);
}

// User information as written in a URL, percent-decoded. Control bytes never get
// into a user name or password, as curl keeps them out of credentials too: a line
// break would end an FTP "USER" command early. Their escapes stay as written, and a
// raw one is written as its escape, so a name builds back and reads the same.
std::string DecodeUserInfo(const std::string& Text) {
  static const char Hex[] = "0123456789ABCDEF";
  std::string Result;
  Result.reserve(Text.size());
  for (size_t I = 0; I < Text.size(); ++I) {
    const int Byte = EscapedByteAt(Text, I);
    const unsigned char Raw = static_cast<unsigned char>(Text[I]);
    if (Byte >= 0 && !IsControlByte(Byte)) {
      Result += static_cast<char>(Byte);
      I += 2;
    } else if (IsControlByte(Raw)) {
      Result += '%';
      Result += Hex[Raw >> 4];
      Result += Hex[Raw & 15];
    } else {
      Result += Text[I];
    }
  }
  return Result;
}

// User information for a URL: every byte but the unreserved characters and the
// sub-delimiters of RFC 3986 is escaped, ":" and "@" included, so that the parts
// read back as they are; an undecoded control escape (see above) stays as it is.
std::string EncodeUserInfo(const std::string& Text) {
  static const char Hex[] = "0123456789ABCDEF";
  std::string Result;
  for (size_t I = 0; I < Text.size(); ++I) {
    const unsigned char C = static_cast<unsigned char>(Text[I]);
    const bool Alnum = (C >= 'a' && C <= 'z') || (C >= 'A' && C <= 'Z') || (C >= '0' && C <= '9');
    const bool Plain = Alnum || (C != '\0' && std::strchr("-._~!$&'()*+,;=", C) != nullptr);
    if (Plain || IsControlEscapeAt(Text, I)) {
      Result += static_cast<char>(C);
      continue;
    }
    Result += '%';
    Result += Hex[C >> 4];
    Result += Hex[C & 15];
  }
  return Result;
}

// The port text after a host's ":": empty for none (0), else decimal digits naming
// a port of 1 to 65535. Anything else is kPortInvalid, never a default port: a cut or
// wrapped number would connect to another service.
int32_t ParsePort(const std::string& Text) {
  if (Text.empty()) return 0;
  if (Text.find_first_not_of("0123456789") != std::string::npos) return TwkUrlParser::kPortInvalid;
  const size_t Digits = std::min(Text.find_first_not_of('0'), Text.size());
  if (Text.size() - Digits > 5) return TwkUrlParser::kPortInvalid;
  const int32_t Value = Digits == Text.size() ? 0 : std::stoi(Text.substr(Digits));
  return Value >= 1 && Value <= 65535 ? Value : TwkUrlParser::kPortInvalid;
}

// ---- Resolving references (RFC 3986, section 5.2) --------------------------------

// The five components of a URI reference (RFC 3986, appendix B); "defined" and
// "empty" differ for all but the path.
struct TUriReference {
  bool HasScheme = false, HasAuthority = false, HasQuery = false, HasFragment = false;
  std::string Scheme, Authority, Path, Query, Fragment;
};

// A scheme is a letter and then letters, digits, "+", "-" or "." (RFC 3986 3.1); a
// colon after anything else belongs to a relative path.
bool IsSchemeText(const std::string& Text) {
  if (Text.empty() || !std::isalpha(static_cast<unsigned char>(Text[0]))) return false;
  for (char C : Text)
    if (!std::isalnum(static_cast<unsigned char>(C)) && C != '+' && C != '-' && C != '.') return false;
  return true;
}

TUriReference SplitReference(const std::string& Text) {
  TUriReference R;
  size_t P = 0;
  const size_t Colon = Text.find_first_of(":/?#");
  if (Colon != std::string::npos && Text[Colon] == ':' && IsSchemeText(Text.substr(0, Colon))) {
    R.HasScheme = true;
    R.Scheme = Text.substr(0, Colon);
    P = Colon + 1;
  }
  if (Text.compare(P, 2, "//") == 0) {
    const size_t End = std::min(Text.find_first_of("/?#", P + 2), Text.size());
    R.HasAuthority = true;
    R.Authority = Text.substr(P + 2, End - P - 2);
    P = End;
  }
  const size_t PathEnd = std::min(Text.find_first_of("?#", P), Text.size());
  R.Path = Text.substr(P, PathEnd - P);
  P = PathEnd;
  if (P < Text.size() && Text[P] == '?') {
    const size_t End = std::min(Text.find('#', P), Text.size());
    R.HasQuery = true;
    R.Query = Text.substr(P + 1, End - P - 1);
    P = End;
  }
  if (P < Text.size()) {
    R.HasFragment = true;
    R.Fragment = Text.substr(P + 1);
  }
  return R;
}

// RFC 3986 5.2.4. Linear: the output only grows at its end and shrinks from it.
std::string RemoveDotSegments(const std::string& Path) {
  std::string Out;
  size_t I = 0;
  const size_t N = Path.size();
  auto At = [&](const char* Prefix) { return Path.compare(I, std::strlen(Prefix), Prefix) == 0; };
  auto DropLastSegment = [&] {
    const size_t Slash = Out.rfind('/');
    Out.resize(Slash == std::string::npos ? 0 : Slash);
  };
  while (I < N) {
    if (At("../")) {
      I += 3;
    } else if (At("./") || At("/./")) {
      I += 2;
    } else if (At("/.") && I + 2 == N) {
      I = N;
      Out += '/';
    } else if (At("/../")) {
      I += 3;
      DropLastSegment();
    } else if (At("/..") && I + 3 == N) {
      I += 3;
      DropLastSegment();
      Out += '/';
    } else if ((At(".") && I + 1 == N) || (At("..") && I + 2 == N)) {
      I = N;
    } else {
      const size_t End = std::min(Path.find('/', I + 1), N);
      Out.append(Path, I, End - I);
      I = End;
    }
  }
  return Out;
}

// RFC 3986 5.2.3.
std::string MergePaths(const TUriReference& Base, const std::string& Path) {
  if (Base.HasAuthority && Base.Path.empty()) return "/" + Path;
  const size_t Slash = Base.Path.rfind('/');
  return (Slash == std::string::npos ? std::string() : Base.Path.substr(0, Slash + 1)) + Path;
}

// RFC 3986 5.2.2, the strict form: a reference that names a scheme is absolute,
// even when it is the base's own ("http:g").
TUriReference ResolveReference(const TUriReference& Base, const TUriReference& Ref) {
  TUriReference T;
  if (Ref.HasScheme) {
    T = Ref;
    T.Path = RemoveDotSegments(Ref.Path);
    return T;
  }
  if (Ref.HasAuthority) {
    T = Ref;
    T.Path = RemoveDotSegments(Ref.Path);
  } else {
    if (Ref.Path.empty()) {
      T.Path = Base.Path;
      T.HasQuery = Ref.HasQuery || Base.HasQuery;
      T.Query = Ref.HasQuery ? Ref.Query : Base.Query;
    } else {
      T.Path = RemoveDotSegments(Ref.Path[0] == '/' ? Ref.Path : MergePaths(Base, Ref.Path));
      T.HasQuery = Ref.HasQuery;
      T.Query = Ref.Query;
    }
    T.HasAuthority = Base.HasAuthority;
    T.Authority = Base.Authority;
  }
  T.HasScheme = true;
  T.Scheme = Base.Scheme;
  T.HasFragment = Ref.HasFragment;
  T.Fragment = Ref.Fragment;
  return T;
}

// RFC 3986 5.3.
std::string ComposeReference(const TUriReference& R) {
  std::string Text;
  if (R.HasScheme) Text += R.Scheme + ":";
  if (R.HasAuthority) Text += "//" + R.Authority;
  Text += R.Path;
  if (R.HasQuery) Text += "?" + R.Query;
  if (R.HasFragment) Text += "#" + R.Fragment;
  return Text;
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
  FNoAuthority = false;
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
  FNoAuthority = Source.FNoAuthority;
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
    // Split first, then decode: an escaped ":" or "@" belongs to the name.
    const size_t Colon = UserInfo.find(':');
    if (Colon != std::string::npos) {
      UserName = DecodeUserInfo(UserInfo.substr(0, Colon));
      Password = DecodeUserInfo(UserInfo.substr(Colon + 1));
    } else {
      UserName = DecodeUserInfo(UserInfo);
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
    Port = ParsePort(Rest.substr(P + 1));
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
  // The base is read as Parse reads it: "www.example.com:8080/dir/" is an http
  // host and port, not the scheme "www.example.com".
  TwkUrlParser Parsed;
  Parsed.Parse(BaseUrl);
  if (Parsed.Scheme.empty()) {
    ParseWithoutBase(Url);
    return;
  }
  TUriReference Base;
  Base.HasScheme = true;
  Base.Scheme = Parsed.Scheme;
  Base.HasAuthority = !IsMailto(Parsed.Scheme);
  Base.Authority = Parsed.FAuthority;
  // Normalized first (RFC 3986 5.2.1), or a reference with no path would keep the
  // base's dot segments.
  Base.Path = RemoveDotSegments(Parsed.UrlPath);
  Base.HasQuery = !Parsed.ExtraInfo.empty();
  if (Base.HasQuery) Base.Query = Parsed.ExtraInfo.substr(1);
  const TUriReference Target = ResolveReference(Base, SplitReference(Url));
  const std::string Text = ComposeReference(Target);
  if (Target.HasAuthority || IsMailto(Target.Scheme)) {
    SplitUrl(Text);
  } else {
    // "g:h", "http:g", "javascript:x": a scheme and a path, no host to split off.
    Clear();
    Scheme = LowerCase(Target.Scheme);
    UrlPath = Target.Path;
    if (Target.HasQuery) ExtraInfo = "?" + Target.Query;
    if (Target.HasFragment) Anchor = "#" + Target.Fragment;
    FNoAuthority = true;
  }
  if (Port == 0) Port = GetDefaultPort(Scheme);
}

// Without a base that names a scheme there is nothing to resolve against: the
// reference is parsed as it stands, a host without a scheme taken as http, and its
// path cleared of dot segments.
void TwkUrlParser::ParseWithoutBase(const std::string& Url) {
  SplitUrl(Url);
  if (Scheme.empty() && !Host.empty()) Scheme = "http";
  if (!UrlPath.empty() || Scheme.empty()) {
    const bool Rooted = !UrlPath.empty() && UrlPath[0] == '/';
    UrlPath = RemoveDotSegments(Rooted ? UrlPath : "/" + UrlPath);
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
  if (IsMailto(Scheme) || (FNoAuthority && Host.empty()))
    Result = Scheme.empty() ? std::string() : Scheme + ":";
  else if (!Scheme.empty())
    Result = Scheme + "://";
  if (!Host.empty()) {
    if (!UserName.empty()) {
      Result += EncodeUserInfo(UserName);
      if (!Password.empty()) Result += ":" + EncodeUserInfo(Password);
      Result += "@";
    }
    Result += TwkIdnTranslator::EncodeDomain(Host);
  }
  if (Port != 0 && Port != GetDefaultPort(Scheme)) Result += ":" + IntToStr(Port);
  return Result;
}

std::string TwkUrlParser::GetPathPart() const {
  std::string Text;
  if (FNoAuthority && Host.empty())
    ;  // "g:h": the path follows the scheme as it stands
  else if ((!Host.empty() && UrlPath.empty() && !IsMailto(Scheme)) || (!UrlPath.empty() && UrlPath[0] != '/'))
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
  // Whether GetUrl would be empty, asked without building the host: a host that
  // has no ASCII form still leaves its path's last segment as a name.
  const bool NoUrl = Scheme.empty() && Host.empty() && UrlPath.empty() && ExtraInfo.empty() &&
                     Anchor.empty() && (Port == 0 || Port == GetDefaultPort(Scheme));
  if (NoUrl) return Folder;
  return AddTrailingBackslash(Folder) + LocalNameOf(UrlPath);
}

bool FindUrlUserInfo(const std::string& Url, size_t& Start, size_t& At) {
  const size_t Scheme = Url.find("://");
  if (Scheme == std::string::npos) return false;
  Start = Scheme + 3;
  const size_t End = Url.find_first_of("/?#", Start);
  At = Url.rfind('@', End == std::string::npos ? std::string::npos : End - 1);
  return At != std::string::npos && At >= Start;
}

std::string UrlWithoutUserInfo(const std::string& Url) {
  size_t Start = 0, At = 0;
  if (!FindUrlUserInfo(Url, Start, At)) return Url;
  return Url.substr(0, Start) + Url.substr(At + 1);
}
