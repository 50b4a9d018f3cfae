// URLs split into their components and built back. Every transfer parses its URL
// here, lets the application change the components, rebuilds the URL and opens its
// connection from them; links in pages are resolved against the page's URL.
// Parsing never fails: every text yields some set of components.
#pragma once
#include <cstdint>
#include <string>

#include "framework/wkSysUtils.h"

enum TwkUrlType : uint8_t { utOther, utFtp, utGopher, utHttp, utHttps, utFile, utNews, utMailto };

class TwkUrlParser : public TObject {
 public:
  // The Port of a URL whose port text is not a number of 1 to 65535 ("70000",
  // "0", "8o"). It is kept, not replaced by a default, so that the URL is refused
  // instead of connecting to some other port.
  static constexpr int32_t kPortInvalid = -1;

  TwkUrlParser() = default;
  explicit TwkUrlParser(const std::string& ACharset) : Charset(ACharset) {}

  // Empties every component except Charset; Port becomes 0.
  void Clear();
  // Copies the components; Charset stays.
  virtual void Assign(const TwkUrlParser& Source);

  // Splits Url into the components without applying any default. User name and
  // password are percent-decoded once they are split (escapes of control bytes stay
  // as written); GetHostPart escapes them again.
  void SplitUrl(const std::string& Url);
  // SplitUrl, then "http" for a host without a scheme and the scheme's default port.
  void Parse(const std::string& Url);
  // Url resolved against BaseUrl as RFC 3986 section 5.2 has it (strict: "http:g"
  // is absolute). A base without a scheme resolves nothing: Url is parsed as by
  // Parse, its path cleared of dot segments. A result without an authority
  // ("g:h", "javascript:x") keeps its path after the scheme and builds back so.
  void ParseWithBase(const std::string& BaseUrl, const std::string& Url);

  TwkUrlType UrlType() const;
  // 21, 70, 80, 443 or 25 for ftp, gopher, http, https or mailto (exact case); else 0.
  static int32_t GetDefaultPort(const std::string& AScheme);

  // Scheme, user information, host in its ASCII form (EwkIdnError when that
  // conversion overflows) and a port that is not the scheme's default.
  std::string GetHostPart() const;
  // Path and query, then the anchor, each percent-encoded in Charset.
  std::string GetPathPart() const;
  // Host part and path part; empty for an empty parser.
  std::string GetUrl() const;
  // What an HTTP request line names: "*" for the host "*", else the path part
  // without the fragment.
  std::string GetRequestUri() const;
  // Folder, "/" and the last segment of Url's path. The segment is cut after its
  // last "/", "\" or ":" and never names "." or "..", so the result stays inside
  // Folder. It is not percent-decoded.
  std::string GetLocalFileName(const std::string& Url, const std::string& Folder);

  std::string Scheme;   // lower case when parsed from a "://" URL
  std::string UrlPath;  // not percent-encoded
  std::string UserName;
  std::string ExtraInfo;  // the query with its "?"
  std::string Host;       // an IPv6 literal keeps its brackets
  std::string Password;
  int32_t Port = 0;     // 0: none given; kPortInvalid: not a port of 1 to 65535
  std::string Charset;  // path, query and anchor become bytes in it before escaping
  std::string Anchor;   // the fragment with its "#"

 private:
  void ParseWithoutBase(const std::string& Url);

  // Set when ParseWithBase gave a scheme followed by a path and no authority.
  bool FNoAuthority = false;
  // The text SplitUrl found between the scheme and the path, before it was cut into
  // user information, host and port: a relative reference's first path segment.
  std::string FAuthority;
};

// Where the user information of an absolute URL lies: from Start (just after
// "://") to the "@" at At that ends it. False for a URL without one; an "@" in the
// path, query or fragment is none.
bool FindUrlUserInfo(const std::string& Url, size_t& Start, size_t& At);
// Url without its user information (credentials never go into a message or a
// stored file).
std::string UrlWithoutUserInfo(const std::string& Url);
