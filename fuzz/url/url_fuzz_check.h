// Parses one input as a URL and as a reference against a base, and checks what must
// hold for any text: building a parsed URL and parsing that again builds the same
// URL with the same scheme, credentials and port; a request URI carries no blank,
// control byte or fragment; a resolved path has no dot segments; and a local file
// name from any URL stays a plain name inside its folder. Shared by the fuzz target
// and the test that replays its corpus.
#pragma once
#include <string>

#include "text/wkIdnTranslator.h"
#include "text/wkUriUtils.h"

namespace wkfuzz {

inline bool PrintableUriText(const std::string& S) {
  for (char C : S) {
    const unsigned char B = static_cast<unsigned char>(C);
    if (B <= 32 || B >= 127) return false;
  }
  return true;
}

// A host that no URL can carry as it stands: brackets or colons outside one IPv6
// literal, or a literal with more than an address inside. Its URL is garbage in, and the rebuild check leaves
// it alone.
inline bool HostCannotStand(const std::string& Host) {
  const size_t Open = Host.find('['), Close = Host.find(']');
  if (Open == std::string::npos && Close == std::string::npos) return Host.find(':') != std::string::npos;
  if (Open != 0 || Close != Host.size() - 1) return true;
  // Inside the brackets: what an IPv6 address (with a zone) is written with.
  return Host.find_first_not_of("0123456789abcdefABCDEF:.%", 1) != Close;
}

// Build, parse and build again; the second URL must be the first.
inline std::string CheckRebuild(const TwkUrlParser& P, const std::string& Charset) {
  if (HostCannotStand(P.Host)) return std::string();
  // Without a host, a path that begins with "//" reads as an authority: garbage in.
  if (P.Host.empty() && P.UrlPath.compare(0, 2, "//") == 0) return std::string();
  std::string Built;
  try {
    Built = P.GetUrl();
  } catch (const EwkIdnError&) {
    return std::string();  // a host the IDN arithmetic refuses: documented
  }
  TwkUrlParser Q(Charset);
  Q.Parse(Built);
  std::string Again;
  try {
    Again = Q.GetUrl();
  } catch (const EwkIdnError&) {
    return "the rebuilt URL's host is refused: " + Built;
  }
  if (Again != Built) return "rebuilt URL differs: \"" + Built + "\" then \"" + Again + "\"";
  if (Q.Scheme != P.Scheme) return "scheme changes in " + Built;
  if (Q.Port != P.Port) return "port changes in " + Built;
  if (!P.Host.empty() && !P.UserName.empty() && (Q.UserName != P.UserName || Q.Password != P.Password))
    return "credentials change in " + Built;
  return std::string();
}

inline std::string CheckRequestUri(const TwkUrlParser& P) {
  const std::string Uri = P.GetRequestUri();
  if (Uri.find('#') != std::string::npos) return "fragment in the request URI " + Uri;
  if (!PrintableUriText(Uri)) return "blank or control byte in the request URI " + Uri;
  return std::string();
}

inline std::string CheckResolvedPath(const TwkUrlParser& P) {
  const std::string& Path = P.UrlPath;
  const std::string Wrapped = Path + "/";
  if (Wrapped.find("/../") != std::string::npos || Wrapped.find("/./") != std::string::npos)
    return "dot segment left in the resolved path " + Path;
  return std::string();
}

inline std::string CheckLocalName(const std::string& Url) {
  const std::string Folder = "/downloads";
  TwkUrlParser P;
  const std::string Name = P.GetLocalFileName(Url, Folder);
  if (Name == Folder) return std::string();
  if (Name.compare(0, Folder.size() + 1, Folder + "/") != 0) return "local name outside the folder: " + Name;
  const std::string Leaf = Name.substr(Folder.size() + 1);
  if (Leaf.find_first_of(std::string("/\0", 2)) != std::string::npos || Leaf == "." || Leaf == "..")
    return "local name is not a plain name: " + Name;
  return std::string();
}

// The first byte picks the charset; the rest, cut at its first line break, is the
// base URL and the reference (no line break: the whole rest is the URL).
inline std::string CheckUrlParse(const std::string& Input) {
  static const char* const Charsets[] = {"", "utf-8", "ISO-8859-5", "Windows-1251"};
  const std::string Charset = Input.empty() ? "" : Charsets[static_cast<unsigned char>(Input[0]) % 4];
  const std::string Text = Input.empty() ? Input : Input.substr(1);
  const size_t Break = Text.find('\n');
  const std::string Url = Break == std::string::npos ? Text : Text.substr(Break + 1);
  const std::string Base = Break == std::string::npos ? std::string() : Text.substr(0, Break);

  TwkUrlParser P(Charset);
  P.Parse(Url);
  if (std::string E = CheckRebuild(P, Charset); !E.empty()) return "parse: " + E;
  if (std::string E = CheckRequestUri(P); !E.empty()) return "parse: " + E;
  if (std::string E = CheckLocalName(Url); !E.empty()) return E;

  TwkUrlParser R(Charset);
  R.ParseWithBase(Base, Url);
  if (!(R.UrlPath.empty() || R.Scheme.empty()))
    if (std::string E = CheckResolvedPath(R); !E.empty()) return "with base: " + E;
  // A reference resolved to a scheme and a path without a host ("g:h") builds as
  // such, which Parse, reading "host:port" in a text without "://", takes apart
  // differently: it is not rebuilt.
  const bool SchemeAndPath = R.Host.empty() && !R.Scheme.empty() && R.UrlType() != utMailto;
  if (!SchemeAndPath)
    if (std::string E = CheckRebuild(R, Charset); !E.empty()) return "with base: " + E;
  if (std::string E = CheckRequestUri(R); !E.empty()) return "with base: " + E;
  return std::string();
}

}  // namespace wkfuzz
