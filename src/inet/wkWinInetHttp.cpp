// HTTP requests: opening, request headers, sending with redirects and
// authentication, querying the response, reading the body, positioning.
//
// Every hop of a send is one curl transfer without curl's own redirects or
// authentication, so that the body of a redirect or of an answered challenge is
// drained here and never reaches the caller, and so that the challenge of a 401 or
// 407 can be answered by the next send the way WinInet does.
#include <algorithm>
#include <cstring>
#include <optional>
#include <string>

#include "inet/wkWinInetInternal.h"

namespace wkinet {

// Filled by SplitUrl. A part the URL lacks stays an empty string, except Port, which then holds
// the default port of the scheme. Query comes without its question mark, so whoever rebuilds a
// request target has to put it back.
struct TUrlParts {
  std::string Scheme, Host, Port, Path, Query;
};

namespace {

constexpr int kMaxRedirects = 10;
// How often one send answers the same kind of challenge (401 or 407).
constexpr int kMaxChallengeAnswers = 3;

// Parsing is left to curl's URL API without a default scheme, so "host/path" is refused rather
// than guessed at. On false, Parts is untouched.
bool SplitUrl(const std::string& Url, TUrlParts& Parts) {
  CURLU* U = curl_url();
  bool Ok = curl_url_set(U, CURLUPART_URL, Url.c_str(), 0) == CURLUE_OK;
  auto Get = [&](CURLUPart Part, std::string& Out, unsigned Flags) {
    char* Text = nullptr;
    if (curl_url_get(U, Part, &Text, Flags) == CURLUE_OK && Text) Out = Text;
    curl_free(Text);
  };
  if (Ok) {
    Get(CURLUPART_SCHEME, Parts.Scheme, 0);
    Get(CURLUPART_HOST, Parts.Host, 0);
    Get(CURLUPART_PORT, Parts.Port, CURLU_DEFAULT_PORT);
    Get(CURLUPART_PATH, Parts.Path, 0);
    Get(CURLUPART_QUERY, Parts.Query, 0);
    Parts.Scheme = LowerCase(Parts.Scheme);
  }
  curl_url_cleanup(U);
  return Ok;
}

// Location resolved against the URL it came from.
bool ResolveUrl(const std::string& Base, const std::string& Location, std::string& Out) {
  CURLU* U = curl_url();
  bool Ok =
      curl_url_set(U, CURLUPART_URL, Base.c_str(), 0) == CURLUE_OK &&
      curl_url_set(U, CURLUPART_URL, Location.c_str(), CURLU_ALLOW_SPACE | CURLU_URLENCODE) == CURLUE_OK;
  char* Text = nullptr;
  if (Ok) Ok = curl_url_get(U, CURLUPART_URL, &Text, 0) == CURLUE_OK && Text;
  if (Ok) Out = Text;
  curl_free(Text);
  curl_url_cleanup(U);
  return Ok;
}

std::string OriginOf(const std::string& Url) {
  TUrlParts P;
  if (!SplitUrl(Url, P)) return std::string();
  return P.Scheme + "://" + LowerCase(P.Host) + ":" + P.Port;
}

// The request target curl sends to a proxy for Url (absolute, without a default
// port), which a Digest answer to the proxy has to name as its uri.
std::string ProxyRequestTarget(const std::string& Url) {
  CURLU* U = curl_url();
  std::string Out = Url;
  char* Text = nullptr;
  if (curl_url_set(U, CURLUPART_URL, Url.c_str(), 0) == CURLUE_OK &&
      curl_url_get(U, CURLUPART_URL, &Text, CURLU_NO_DEFAULT_PORT) == CURLUE_OK && Text)
    Out = Text;
  curl_free(Text);
  curl_url_cleanup(U);
  return Out;
}

std::string NameOf(const std::string& Line) {
  size_t Colon = Line.find(':');
  return TrimBlanksAndTabs(Colon == std::string::npos ? Line : Line.substr(0, Colon));
}

std::string ValueOf(const std::string& Line) {
  size_t Colon = Line.find(':');
  return Colon == std::string::npos ? std::string() : TrimBlanksAndTabs(Line.substr(Colon + 1));
}

bool SameName(const std::string& A, const std::string& B) { return LowerCase(A) == LowerCase(B); }

// One entry per matching header line, in the order received, with names compared without regard to
// case. Comma lists within a line are not split, and a header with an empty value still gives an
// entry; HttpQueryInfoA counts its index by these entries.
std::vector<std::string> ValuesOf(const std::vector<std::string>& Lines, const std::string& Name) {
  std::vector<std::string> Out;
  for (const std::string& L : Lines)
    if (SameName(NameOf(L), Name)) Out.push_back(ValueOf(L));
  return Out;
}

// A response whose Content-Length values disagree, or are no number, has no
// knowable end: taking either value could put bytes of another response into
// the caller's file, so such a response is refused (RFC 9112, 6.3). Repeated
// equal values ("5, 5") are one length.
bool HasUsableLength(const std::vector<std::string>& Lines) {
  // -1 stands for no length seen yet. A response without any Content-Length therefore passes.
  long long Length = -1;
  for (const std::string& Value : ValuesOf(Lines, "Content-Length")) {
    size_t Start = 0;
    // The comparison includes the end of the text so that an empty value or a trailing comma still
    // yields a piece. For "5," the second round starts at 2, equal to the size, finds an empty
    // piece and refuses the response.
    while (Start <= Value.size()) {
      size_t Comma = Value.find(',', Start);
      if (Comma == std::string::npos) Comma = Value.size();
      std::string One = TrimBlanksAndTabs(Value.substr(Start, Comma - Start));
      // Eighteen digits fit a long long whatever they are, so std::stoll below cannot throw. The
      // digit test also refuses signs, which std::stoll would accept.
      if (One.empty() || One.size() > 18 || One.find_first_not_of("0123456789") != std::string::npos)
        return false;
      const long long This = std::stoll(One);
      if (Length >= 0 && This != Length) return false;
      Length = This;
      Start = Comma + 1;
    }
  }
  return true;
}

// Other 3xx codes, such as 300 and 304, are handed to the caller as ordinary responses.
bool IsRedirect(int Code) { return Code == 301 || Code == 302 || Code == 303 || Code == 307 || Code == 308; }

// Header lines of a text block (CRLF or LF separated); false when a line has no
// name. CR and LF never get into a value.
bool ParseHeaderBlock(const std::string& Text, std::vector<std::pair<std::string, std::string>>& Out) {
  bool Ok = true;
  size_t P = 0;
  while (P < Text.size()) {
    size_t E = Text.find_first_of("\r\n", P);
    if (E == std::string::npos) E = Text.size();
    std::string Line = Text.substr(P, E - P);
    // One character is skipped, not the whole line end. For CRLF the next round then finds an
    // empty line at the LF, which the blank test drops, so both kinds of separator work without a
    // special case.
    P = E + 1;
    if (TrimBlanksAndTabs(Line).empty()) continue;
    size_t Colon = Line.find(':');
    std::string Name = Colon == std::string::npos ? std::string() : TrimBlanksAndTabs(Line.substr(0, Colon));
    // A missing colon ends up here too, as an empty name. That is what makes Colon + 1 valid
    // further down. The bad line is skipped and the rest is still parsed, so Out can hold headers
    // although the result is false.
    if (Name.empty() || Name.find_first_of(" \t") != std::string::npos) {
      Ok = false;
      continue;
    }
    Out.emplace_back(Name, TrimBlanksAndTabs(Line.substr(Colon + 1)));
  }
  return Ok;
}

// Applies the lines one by one in the mode the flags select; when several are set, replace wins
// over add-if-new, which wins over the two coalescing modes. An error does not undo anything: the
// lines that could be applied stay applied, and the code returned is that of the last problem met.
DWORD AddHeaders(std::vector<std::pair<std::string, std::string>>& Headers, const std::string& Text,
                 DWORD Modifiers) {
  std::vector<std::pair<std::string, std::string>> New;
  DWORD Err = ParseHeaderBlock(Text, New) ? DWORD(0) : DWORD(ERROR_HTTP_INVALID_HEADER);
  for (auto& [Name, Value] : New) {
    auto Existing = Headers.end();
    for (auto It = Headers.begin(); It != Headers.end(); ++It)
      if (SameName(It->first, Name)) {
        Existing = It;
        break;
      }
    if (Modifiers & HTTP_ADDREQ_FLAG_REPLACE) {
      // All headers of that name go, not just the first, and an empty value means removal alone.
      // Since this runs per line, a block with "X: 1" and "X: 2" leaves only "X: 2". Existing is
      // invalid after the erase and must not be used in this branch.
      std::erase_if(Headers, [&Name = Name](const auto& H) { return SameName(H.first, Name); });
      if (!Value.empty()) Headers.emplace_back(Name, Value);
    } else if (Modifiers & HTTP_ADDREQ_FLAG_ADD_IF_NEW) {
      if (Existing == Headers.end())
        Headers.emplace_back(Name, Value);
      else
        Err = ERROR_HTTP_HEADER_ALREADY_EXISTS;
    } else if (Modifiers &
               (HTTP_ADDREQ_FLAG_COALESCE_WITH_COMMA | HTTP_ADDREQ_FLAG_COALESCE_WITH_SEMICOLON)) {
      // The text is joined to the first header of that name: "a" and "b" become "a, b" or "a; b".
      // When there is none yet, the header is simply added.
      if (Existing != Headers.end())
        Existing->second += ((Modifiers & HTTP_ADDREQ_FLAG_COALESCE_WITH_SEMICOLON) ? "; " : ", ") + Value;
      else
        Headers.emplace_back(Name, Value);
    } else {
      Headers.emplace_back(Name, Value);
    }
  }
  return Err;
}

bool HasHeader(const std::vector<std::pair<std::string, std::string>>& Headers, const char* Name) {
  for (const auto& H : Headers)
    if (SameName(H.first, Name)) return true;
  return false;
}

struct TLevelName {
  DWORD Level;
  const char* Name;
};

// Maps the numeric query levels to header names for HttpQueryInfoA. Levels that are answered from
// the status line or from the whole head have their own cases in its switch and need no entry
// here.
constexpr TLevelName kLevelNames[] = {
    {HTTP_QUERY_MIME_VERSION, "MIME-Version"},
    {HTTP_QUERY_CONTENT_TYPE, "Content-Type"},
    {HTTP_QUERY_CONTENT_TRANSFER_ENCODING, "Content-Transfer-Encoding"},
    {HTTP_QUERY_CONTENT_LENGTH, "Content-Length"},
    {HTTP_QUERY_CONTENT_LANGUAGE, "Content-Language"},
    {HTTP_QUERY_DATE, "Date"},
    {HTTP_QUERY_EXPIRES, "Expires"},
    {HTTP_QUERY_LAST_MODIFIED, "Last-Modified"},
    {HTTP_QUERY_PRAGMA, "Pragma"},
    {HTTP_QUERY_CONNECTION, "Connection"},
    {HTTP_QUERY_ACCEPT, "Accept"},
    {HTTP_QUERY_ACCEPT_ENCODING, "Accept-Encoding"},
    {HTTP_QUERY_AUTHORIZATION, "Authorization"},
    {HTTP_QUERY_CONTENT_ENCODING, "Content-Encoding"},
    {HTTP_QUERY_LOCATION, "Location"},
    {HTTP_QUERY_REFERER, "Referer"},
    {HTTP_QUERY_SERVER, "Server"},
    {HTTP_QUERY_USER_AGENT, "User-Agent"},
    {HTTP_QUERY_WWW_AUTHENTICATE, "WWW-Authenticate"},
    {HTTP_QUERY_PROXY_AUTHENTICATE, "Proxy-Authenticate"},
    {HTTP_QUERY_ACCEPT_RANGES, "Accept-Ranges"},
    {HTTP_QUERY_SET_COOKIE, "Set-Cookie"},
    {HTTP_QUERY_COOKIE, "Cookie"},
    {HTTP_QUERY_CONTENT_DISPOSITION, "Content-Disposition"},
    {HTTP_QUERY_AGE, "Age"},
    {HTTP_QUERY_CACHE_CONTROL, "Cache-Control"},
    {HTTP_QUERY_CONTENT_LOCATION, "Content-Location"},
    {HTTP_QUERY_CONTENT_RANGE, "Content-Range"},
    {HTTP_QUERY_ETAG, "ETag"},
    {HTTP_QUERY_HOST, "Host"},
    {HTTP_QUERY_PROXY_AUTHORIZATION, "Proxy-Authorization"},
    {HTTP_QUERY_RANGE, "Range"},
    {HTTP_QUERY_TRANSFER_ENCODING, "Transfer-Encoding"},
    {HTTP_QUERY_VARY, "Vary"},
    {HTTP_QUERY_VIA, "Via"},
    {HTTP_QUERY_PROXY_CONNECTION, "Proxy-Connection"},
};

// Null means the level names no header in the table; HttpQueryInfoA then refuses the query as
// invalid instead of reporting a missing header.
const char* LevelName(DWORD Level) {
  for (const TLevelName& L : kLevelNames)
    if (L.Level == Level) return L.Name;
  return nullptr;
}

// What a query reads: the status line and header lines of the response, or of the
// request as sent (as it stands when not sent yet).
struct THead {
  std::string StatusLine;
  std::vector<std::string> Lines;
};

THead RequestHead(const TRequestHandle& R) {
  THead H;
  // Once something has gone out, the recorded text is used rather than the caller's fields, so the
  // result also shows headers added for the hop, such as Authorization, and a method changed by a
  // redirect.
  if (R.Transfer && !R.Transfer->SentHeaders().empty()) {
    const std::string& S = R.Transfer->SentHeaders();
    size_t P = 0;
    bool First = true;
    while (P < S.size()) {
      size_t E = S.find("\r\n", P);
      if (E == std::string::npos) E = S.size();
      std::string Line = S.substr(P, E - P);
      P = E + 2;
      // The blank line ends the head; nothing after it may be taken for a header.
      if (Line.empty()) break;
      if (First)
        H.StatusLine = Line;
      else
        H.Lines.push_back(Line);
      First = false;
    }
  } else {
    // Before the first send the line is put together from the fields as the caller gave them, so
    // Object appears without the leading slash that Send may add.
    H.StatusLine = (R.Verb.empty() ? "GET" : R.Verb) + " " + R.Object + " HTTP/1.1";
    for (const auto& [N, V] : R.Headers) H.Lines.push_back(N + ": " + V);
  }
  return H;
}

BOOL ReturnText(const std::string& Value, void* Buffer, DWORD* Length) {
  // The size asked for includes the terminating zero, the size reported on success does not. "200"
  // in a buffer of 3 fails with a length of 4; called again with 4 bytes it succeeds with a length
  // of 3.
  DWORD Needed = static_cast<DWORD>(Value.size() + 1);
  if (Buffer == nullptr || *Length < Needed) {
    *Length = Needed;
    return Fail<BOOL>(ERROR_INSUFFICIENT_BUFFER, FALSE);
  }
  // Copied by size, not as a C string, because the raw header form contains zero bytes between its
  // lines.
  std::memcpy(Buffer, Value.data(), Value.size());
  static_cast<char*>(Buffer)[Value.size()] = '\0';
  *Length = Needed - 1;
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

// The value is checked before the buffer, so a header that is no number fails as such even when
// the caller only asks for the size. Only plain digits count: "5, 5" or "-1" is refused.
BOOL ReturnNumber(const std::string& Value, bool Wide, void* Buffer, DWORD* Length) {
  uint64_t N = 0;
  std::string V = TrimBlanksAndTabs(Value);
  if (V.empty()) return Fail<BOOL>(ERROR_HTTP_INVALID_QUERY_REQUEST, FALSE);
  // A number too large for the caller's integer is refused, not cut to its low bits.
  const uint64_t Max = Wide ? UINT64_MAX : UINT32_MAX;
  for (char C : V) {
    if (C < '0' || C > '9') return Fail<BOOL>(ERROR_HTTP_INVALID_QUERY_REQUEST, FALSE);
    const uint64_t Digit = static_cast<uint64_t>(C - '0');
    // Tests for overflow before it happens. With a 32-bit limit of 4294967295 and N at 429496729,
    // digit 5 gives (Max - 5) / 10 = 429496729 and passes, while digit 6 gives 429496728 and is
    // refused.
    if (N > (Max - Digit) / 10) return Fail<BOOL>(ERROR_HTTP_INVALID_QUERY_REQUEST, FALSE);
    N = N * 10 + Digit;
  }
  DWORD Size = Wide ? 8 : 4;
  if (Buffer == nullptr || *Length < Size) {
    *Length = Size;
    return Fail<BOOL>(ERROR_INSUFFICIENT_BUFFER, FALSE);
  }
  if (Wide) {
    // memcpy is used because the caller's buffer need not be aligned for an integer.
    std::memcpy(Buffer, &N, 8);
  } else {
    DWORD D = static_cast<DWORD>(N);
    std::memcpy(Buffer, &D, 4);
  }
  *Length = Size;
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

}  // namespace

// Sets up and starts one transfer for the current Url, Method and Body. The two flags tell the
// caller whether this hop carried an answer to a challenge; the Answer methods need that to tell a
// first challenge from rejected credentials.
DWORD TRequestHandle::StartHop(const std::string& Body, bool& SentServerAuth, bool& SentProxyAuth) {
  // The same curl handle serves every hop, so the previous transfer has to be stopped before its
  // options and header lists are changed.
  Transfer->Stop();
  TUrlParts Parts;
  if (!SplitUrl(Url, Parts) || (Parts.Scheme != "http" && Parts.Scheme != "https"))
    return ERROR_INTERNET_INVALID_URL;
  // Chosen anew for each hop, since a redirect can change both the scheme and the host that decide
  // on the proxy.
  const std::string Proxy = Root().ProxyFor(Parts.Scheme, Parts.Host);
  const bool Tunnel = !Proxy.empty() && Parts.Scheme == "https";
  SetHopTarget(Parts, Proxy, Tunnel);
  SetHopMethod(Body);
  std::string ServerAuth, ProxyAuth;
  // Has to run before SetHopHeaders, which leaves out the caller's own authorization lines when
  // there is an answer to put in their place.
  HopAuthorizations(Parts, !Proxy.empty(), Tunnel, ServerAuth, ProxyAuth);
  SentServerAuth = !ServerAuth.empty();
  SentProxyAuth = !ProxyAuth.empty();
  SetHopHeaders(Body, ServerAuth, ProxyAuth);
  SetHopTls(Parts.Scheme == "https");
  return Transfer->Start() ? DWORD(0) : DWORD(ERROR_INTERNET_INTERNAL_ERROR);
}

void TRequestHandle::SetHopTarget(const TUrlParts& Parts, const std::string& Proxy, bool Tunnel) {
  CURL* E = Transfer->Easy();
  Transfer->SetHost(Parts.Host);
  curl_easy_setopt(E, CURLOPT_URL, Url.c_str());
  // An empty proxy is passed as empty text and not as null: null would let curl fall back to the
  // proxy environment variables.
  curl_easy_setopt(E, CURLOPT_PROXY, Proxy.c_str());
  Transfer->SetTunnel(Tunnel);
  const std::string& Agent = Root().Agent;
  // With null, curl sends no User-Agent line at all.
  curl_easy_setopt(E, CURLOPT_USERAGENT, Agent.empty() ? nullptr : Agent.c_str());
  curl_easy_setopt(E, CURLOPT_HTTP_VERSION,
                   Version == "HTTP/1.0" ? static_cast<long>(CURL_HTTP_VERSION_1_0)
                                         : static_cast<long>(CURL_HTTP_VERSION_1_1));
}

void TRequestHandle::SetHopMethod(const std::string& Body) {
  CURL* E = Transfer->Easy();
  // The handle remembers the method of the previous hop, so it is put back to a plain GET first.
  // Without this, a POST redirected to a GET would still go out as a POST, or a custom verb would
  // stick.
  curl_easy_setopt(E, CURLOPT_NOBODY, 0L);
  curl_easy_setopt(E, CURLOPT_CUSTOMREQUEST, nullptr);
  curl_easy_setopt(E, CURLOPT_HTTPGET, 1L);
  if (Method == "HEAD") {
    curl_easy_setopt(E, CURLOPT_NOBODY, 1L);
  } else if (Method == "POST" || !Body.empty()) {
    // The size must be set before the body, because curl copies exactly that many bytes; otherwise
    // it would measure the body as a C string and stop at a zero byte. Since curl keeps a copy,
    // FollowRedirect may clear Body later.
    curl_easy_setopt(E, CURLOPT_POSTFIELDSIZE, static_cast<long>(Body.size()));
    curl_easy_setopt(E, CURLOPT_COPYPOSTFIELDS, Body.data());
    // Giving curl a body turns the request into a POST, so a PUT or another verb with a body needs
    // its name put back.
    if (Method != "POST") curl_easy_setopt(E, CURLOPT_CUSTOMREQUEST, Method.c_str());
  } else if (Method != "GET") {
    curl_easy_setopt(E, CURLOPT_CUSTOMREQUEST, Method.c_str());
  }
}

void TRequestHandle::HopAuthorizations(const TUrlParts& Parts, bool Proxied, bool Tunnel,
                                       std::string& ServerAuth, std::string& ProxyAuth) {
  const TOptions& O = Options;
  // A value from ServerSecurity comes first. The stored challenge is answered only when there is
  // none and ServerSecurity does not take the challenge itself.
  ServerAuth = ServerSecurity.TakeValue();
  if (ServerAuth.empty() && !ServerSecurity.Takes(ServerChallenge) &&
      (!O.UserName.empty() || !O.Password.empty()) && !ServerChallenge.empty() &&
      ServerChallengeOrigin == OriginOf(Url)) {
    std::string Uri = Parts.Path + (Parts.Query.empty() ? "" : "?" + Parts.Query);
    ServerAuth =
        AnswerChallenge(ServerChallenge, O.UserName, O.Password, Method, Uri, ServerNonceCount, ServerNonce);
  }
  if (Proxied && (!O.ProxyUserName.empty() || !O.ProxyPassword.empty()) && !ProxyChallenge.empty()) {
    // Through a tunnel the proxy sees only the CONNECT, so its Digest answer names "h:443" as uri
    // and CONNECT as method. Without a tunnel the proxy sees the request itself, with the absolute
    // URL as target.
    std::string Uri = Tunnel ? Parts.Host + ":" + Parts.Port : ProxyRequestTarget(Url);
    ProxyAuth = AnswerChallenge(ProxyChallenge, O.ProxyUserName, O.ProxyPassword, Tunnel ? "CONNECT" : Method,
                                Uri, ProxyNonceCount, ProxyNonce);
  }
}

void TRequestHandle::SetHopHeaders(const std::string& Body, const std::string& ServerAuth,
                                   const std::string& ProxyAuth) {
  // curl does not copy header lists, it keeps the pointers. They are therefore members that live
  // on after this method, and may be cleared only here, when the earlier transfer has been
  // stopped.
  HopHeaders.Clear();
  HopProxyHeaders.Clear();
  const bool SentServerAuth = !ServerAuth.empty();
  const bool SentProxyAuth = !ProxyAuth.empty();
  for (const auto& [Name, Value] : Headers) {
    // "Name;" is curl's notation for a header sent with an empty value. "Name:" would tell curl to
    // leave the header out instead.
    std::string Line = Value.empty() ? Name + ";" : Name + ": " + Value;
    if (SameName(Name, "Proxy-Authorization")) {
      // Proxy credentials go to the proxy only, never to the server.
      if (!SentProxyAuth) HopProxyHeaders.Add(Line);
    } else if (!(SentServerAuth && SameName(Name, "Authorization"))) {
      HopHeaders.Add(Line);
    }
  }
  if (SentServerAuth) HopHeaders.Add("Authorization: " + ServerAuth);
  if (SentProxyAuth) HopProxyHeaders.Add("Proxy-Authorization: " + ProxyAuth);
  if (!HasHeader(Headers, "Accept")) {
    std::string Accept;
    for (const std::string& A : AcceptTypes) Accept += (Accept.empty() ? "" : ", ") + A;
    HopHeaders.Add(Accept.empty() ? "Accept:" : "Accept: " + Accept);
  }
  if (!Referrer.empty() && !HasHeader(Headers, "Referer")) HopHeaders.Add("Referer: " + Referrer);
  if ((Flags & INTERNET_FLAG_PRAGMA_NOCACHE) && !HasHeader(Headers, "Pragma"))
    HopHeaders.Add("Pragma: no-cache");
  // Stops curl from announcing a larger body with "Expect: 100-continue" and then waiting for the
  // server's go-ahead before sending it.
  if (!Body.empty()) HopHeaders.Add("Expect:");
  CURL* E = Transfer->Easy();
  curl_easy_setopt(E, CURLOPT_HTTPHEADER, HopHeaders.List);
  curl_easy_setopt(E, CURLOPT_PROXYHEADER, HopProxyHeaders.List);
}

void TRequestHandle::SetHopTls(bool Secure) {
  const TOptions& O = Options;
  TTlsPolicy Tls;
  // The certificate flags given at opening have the same bit values as the matching security
  // option flags, so both sources can be merged into one mask.
  Tls.SecurityFlags =
      O.SecurityFlags |
      (Flags & (INTERNET_FLAG_IGNORE_CERT_CN_INVALID | INTERNET_FLAG_IGNORE_CERT_DATE_INVALID));
  Tls.ClientCert = O.ClientCert;
  // Called for every hop because a redirect can lead from http to https. The trust store is looked
  // up only when the hop is encrypted.
  Transfer->SetTls(Tls, Secure, Secure ? TrustFor(O.TrustedCaFile) : nullptr);
}

// Prepares one send and runs it through Exchange. Url and Method are rebuilt from the caller's
// fields each time, so a redirect followed in an earlier send has no effect on where this one
// starts.
DWORD TRequestHandle::Send(const std::string& ExtraHeaders, const void* Optional, DWORD OptionalLength) {
  if (Transfer) {
    // The transfer object is kept between sends; what is left of the previous response has to be
    // out of the way before the next request.
    Transfer->DiscardRest();
  } else {
    Transfer = std::make_unique<TTransfer>(*this, true);
    if (!Transfer->Create()) {
      Transfer.reset();
      return ERROR_NOT_ENOUGH_MEMORY;
    }
  }
  // Stays false until Exchange has a final response, so after a failed send neither queries nor
  // reads can reach the state of an abandoned hop.
  HasResponse = false;
  // These headers are stored in the request and go along with later sends as well. Replacing,
  // rather than adding, keeps a repeated send with the same text from doubling them.
  if (!ExtraHeaders.empty()) AddHeaders(Headers, ExtraHeaders, HTTP_ADDREQ_FLAG_REPLACE);
  std::string Body;
  if (Optional != nullptr && OptionalLength > 0)
    Body.assign(static_cast<const char*>(Optional), OptionalLength);
  Method = Verb.empty() ? "GET" : Verb;
  const TConnectHandle& C = Connect();
  bool Secure = (Flags & INTERNET_FLAG_SECURE) != 0;
  // A port on the connection handle wins; port 0 means the default of the scheme, 443 with the
  // secure flag and 80 without.
  INTERNET_PORT Port =
      C.Port != 0 ? C.Port : (Secure ? INTERNET_DEFAULT_HTTPS_PORT : INTERNET_DEFAULT_HTTP_PORT);
  std::string Path = Object.empty() ? "/" : (Object[0] == '/' ? Object : "/" + Object);
  Url = std::string(Secure ? "https" : "http") + "://" + FormatHostForUrl(C.Host) + ":" +
        std::to_string(Port) + Path;
  return Exchange(Body);
}

// Runs hops until a response is meant for the caller. Each helper that returns true has prepared
// the next hop and drained the old body. Body is changed in place when a redirect drops it.
DWORD TRequestHandle::Exchange(std::string& Body) {
  TSendCounts Counts;
  ServerSecurity.NewSend();
  for (;;) {
    bool SentServerAuth = false, SentProxyAuth = false;
    if (DWORD Err = StartHop(Body, SentServerAuth, SentProxyAuth)) return Err;
    if (DWORD Err = ReadHopHead()) return Err;
    const std::vector<std::string>& Lines = Transfer->HeaderLines();
    const int Code = StatusCodeOf(Transfer->StatusLine());
    DWORD Err = 0;
    // False has two meanings here, told apart by Err: zero means the response was no redirect to
    // follow, anything else ends the send.
    if (FollowRedirect(Code, Lines, Body, Counts.Redirects, Err)) continue;
    if (Err != 0) return Err;
    if (AnswerServerChallenge(Code, Lines, SentServerAuth, Counts.ServerTries)) continue;
    if (AnswerProxyChallenge(Code, Lines, SentProxyAuth, Counts.ProxyTries)) continue;
    ServerSecurity.End(ValuesOf(Lines, "WWW-Authenticate"), Url);
    // Also reached for a 401 or 407 that was not answered. The send then succeeds, and the caller
    // finds the status code and the body of the refusal.
    HasResponse = true;
    return 0;
  }
}

DWORD TRequestHandle::ReadHopHead() {
  if (DWORD Err = Transfer->Drive([&] { return Transfer->HeadersComplete(); })) {
    Transfer->Stop();
    return Err;
  }
  // Tested before the missing head, because a server that insists on a certificate may end the
  // connection without a response. The caller gets the specific error, can make a choice and send
  // again.
  if (Transfer->ClientCertRequested() && !Options.ClientCertChosen) {
    Transfer->Stop();
    return ERROR_INTERNET_CLIENT_AUTH_CERT_NEEDED;
  }
  // Drive can end without an error and without a complete head. A refused CONNECT is let through
  // nevertheless, since the proxy's 407 has to reach AnswerProxyChallenge.
  if (!Transfer->HeadersComplete() && !Transfer->ConnectRefused()) {
    DWORD Err = Transfer->ErrorCode();
    Transfer->Stop();
    return Err != 0 ? Err : ERROR_HTTP_INVALID_SERVER_RESPONSE;
  }
  // A status code of 0 means no usable status line. Both checks come before the head is used, so
  // redirects and challenges are held to them as well.
  if (StatusCodeOf(Transfer->StatusLine()) == 0 || !HasUsableLength(Transfer->HeaderLines())) {
    Transfer->Stop();
    return ERROR_HTTP_INVALID_SERVER_RESPONSE;
  }
  return 0;
}

// True means Url, Method and Body are set for the next hop. False with Error at 0 leaves the
// response to the caller, as for a redirect code without a Location; false with Error set fails
// the send.
bool TRequestHandle::FollowRedirect(int Code, const std::vector<std::string>& Lines, std::string& Body,
                                    int& Redirects, DWORD& Error) {
  if (!IsRedirect(Code) || (Flags & INTERNET_FLAG_NO_AUTO_REDIRECT)) return false;
  std::vector<std::string> Location = ValuesOf(Lines, "Location");
  if (Location.empty() || Location[0].empty()) return false;
  std::string Next;
  TUrlParts NextParts;
  // The tenth redirect is still followed, the eleventh fails. Resolving comes before the scheme
  // test because a relative Location has no scheme of its own.
  bool Ok = ++Redirects <= kMaxRedirects && ResolveUrl(Url, Location[0], Next) && SplitUrl(Next, NextParts) &&
            (NextParts.Scheme == "http" || NextParts.Scheme == "https");
  Transfer->DiscardRest();
  if (!Ok) {
    Error = ERROR_HTTP_REDIRECT_FAILED;
    return false;
  }
  // Leaving https for plain http would send the rest of the exchange, and the
  // resource, unprotected: only a caller who allows it is taken there.
  TUrlParts Parts;
  // This and the origin comparison below need the old address, so Url may be overwritten only
  // after both.
  if (SplitUrl(Url, Parts) && Parts.Scheme == "https" && NextParts.Scheme == "http" &&
      !(Options.SecurityFlags & SECURITY_FLAG_IGNORE_REDIRECT_TO_HTTP) &&
      !(Flags & INTERNET_FLAG_IGNORE_REDIRECT_TO_HTTP)) {
    Error = ERROR_INTERNET_HTTPS_TO_HTTP_ON_REDIR;
    return false;
  }
  // A login or cookie the caller added was meant for this server: a redirect to
  // another origin does not take it along (our own answers to challenges are
  // already bound to the origin that asked).
  if (OriginOf(Next) != OriginOf(Url))
    Headers.erase(std::remove_if(Headers.begin(), Headers.end(),
                                 [](const auto& H) {
                                   return SameName(H.first, "Authorization") || SameName(H.first, "Cookie");
                                 }),
                  Headers.end());
  Url = Next;
  NotifyText(INTERNET_STATUS_REDIRECT, Url);
  Transfer->Trace("* redirected to " + MaskUrlPassword(Url));
  // A 303 turns PUT or POST into GET, whereas 301 and 302 do so for POST only: a PUT answered with
  // 302 is sent again as PUT with its body. 307 and 308 repeat method and body unchanged. HEAD
  // stays HEAD, so that no body is asked for.
  if (Code == 303 || ((Code == 301 || Code == 302) && Method == "POST")) {
    if (Method != "HEAD") Method = "GET";
    Body.clear();
  }
  return true;
}

bool TRequestHandle::AnswerServerChallenge(int Code, const std::vector<std::string>& Lines,
                                           bool SentServerAuth, int& Tries) {
  if (Code != 401 || (Flags & INTERNET_FLAG_NO_AUTH)) return false;
  // Stored even when it is not answered now. If the caller gets the 401, sets a user name and
  // password and sends again, HopAuthorizations can answer this challenge on the first hop.
  ServerChallenge = ValuesOf(Lines, "WWW-Authenticate");
  ServerChallengeOrigin = OriginOf(Url);
  bool HaveCredentials = !Options.UserName.empty() || !Options.Password.empty();
  // Negotiate and NTLM first: they prove the password without sending it.
  if (HaveCredentials && ServerSecurity.Answer(ServerChallenge, Url, Options.UserName, Options.Password)) {
    Transfer->DiscardRest();
    return true;
  }
  // A challenge after an answer normally means the credentials were rejected, and repeating them
  // would not help. A stale one only asks for a new nonce with the same credentials, so it is
  // answered again.
  bool Again = !SentServerAuth || IsStaleChallenge(ServerChallenge);
  // The order matters: the counter moves only when an answer is possible at all. Three answers are
  // allowed, the fourth attempt leaves the 401 to the caller.
  if (!HaveCredentials || !Again || ++Tries > kMaxChallengeAnswers) return false;
  return AnswersChallenge(ServerChallenge, Options.UserName, Options.Password, ServerNonceCount, ServerNonce);
}

bool TRequestHandle::AnswerProxyChallenge(int Code, const std::vector<std::string>& Lines, bool SentProxyAuth,
                                          int& Tries) {
  if (Code != 407 || (Flags & INTERNET_FLAG_NO_AUTH)) return false;
  // No origin is kept with it, unlike the server's challenge: it belongs to the proxy and stays
  // valid for whatever server the next hop addresses.
  ProxyChallenge = ValuesOf(Lines, "Proxy-Authenticate");
  bool HaveCredentials = !Options.ProxyUserName.empty() || !Options.ProxyPassword.empty();
  bool Again = !SentProxyAuth || IsStaleChallenge(ProxyChallenge);
  if (!HaveCredentials || !Again || ++Tries > kMaxChallengeAnswers) return false;
  return AnswersChallenge(ProxyChallenge, Options.ProxyUserName, Options.ProxyPassword, ProxyNonceCount,
                          ProxyNonce);
}

bool TRequestHandle::AnswersChallenge(const std::vector<std::string>& Challenges, const std::string& UserName,
                                      const std::string& Password, uint32_t NonceCount, std::string Nonce) {
  // A trial answer on copies of the Digest count: the next hop's StartHop makes the
  // answer it sends.
  if (AnswerChallenge(Challenges, UserName, Password, Method, "/", NonceCount, Nonce).empty()) return false;
  Transfer->DiscardRest();
  return true;
}

}  // namespace wkinet

using namespace wkinet;

// Only records what is wanted; nothing is sent before HttpSendRequestA. The parent must be a
// connection opened for the HTTP service, since Send takes host and port from it.
HINTERNET HttpOpenRequestA(HINTERNET hConnect, const char* lpszVerb, const char* lpszObjectName,
                           const char* lpszVersion, const char* lpszReferrer, const char** lplpszAcceptTypes,
                           DWORD dwFlags, DWORD_PTR dwContext) {
  auto Parent = FindHandle(hConnect);
  if (!Parent) return nullptr;
  if (Parent->Kind != THandleKind::hkConnect ||
      static_cast<TConnectHandle&>(*Parent).Service != INTERNET_SERVICE_HTTP)
    return Fail<HINTERNET>(ERROR_INTERNET_INCORRECT_HANDLE_TYPE, nullptr);
  TCallScope Scope(*Parent);
  if (!Scope) return Fail<HINTERNET>(ERROR_INTERNET_OPERATION_CANCELLED, nullptr);
  auto R = std::make_shared<TRequestHandle>(Parent);
  R->Context.store(dwContext);
  R->Verb = lpszVerb && *lpszVerb ? lpszVerb : "GET";
  R->Object = lpszObjectName ? lpszObjectName : "";
  R->Version = lpszVersion ? lpszVersion : "";
  R->Referrer = lpszReferrer ? lpszReferrer : "";
  // The list has no count; it ends at a null pointer.
  if (lplpszAcceptTypes != nullptr)
    for (const char** P = lplpszAcceptTypes; *P != nullptr; ++P) R->AcceptTypes.emplace_back(*P);
  R->Flags = dwFlags;
  // A blank or line break would split the request line, as in "GET /a b HTTP/1.1". The check comes
  // before registration, so a refused request is simply released and never gets an id.
  if (R->Object.find_first_of(" \r\n\t") != std::string::npos)
    return Fail<HINTERNET>(ERROR_INTERNET_INVALID_URL, nullptr);
  if (!RegisterHandle(R)) return nullptr;
  SetLastError(ERROR_SUCCESS);
  return R->Id;
}

BOOL HttpAddRequestHeadersA(HINTERNET hRequest, const char* lpszHeaders, DWORD dwHeadersLength,
                            DWORD dwModifiers) {
  auto H = FindHandle(hRequest);
  if (!H) return FALSE;
  if (H->Kind != THandleKind::hkRequest) return Fail<BOOL>(ERROR_INTERNET_INCORRECT_HANDLE_TYPE, FALSE);
  if (lpszHeaders == nullptr) return Fail<BOOL>(ERROR_INVALID_PARAMETER, FALSE);
  TCallScope Scope(*H);
  if (!Scope) return Fail<BOOL>(ERROR_INTERNET_OPERATION_CANCELLED, FALSE);
  // 0xFFFFFFFF is the Win32 "-1" length for zero-terminated text. With any other length exactly
  // that many characters are taken.
  std::string Text =
      dwHeadersLength == 0xFFFFFFFF ? std::string(lpszHeaders) : std::string(lpszHeaders, dwHeadersLength);
  // On failure the valid lines of the block have still been added, so a caller that retries with
  // the plain add mode would get those twice.
  DWORD Err = AddHeaders(static_cast<TRequestHandle&>(*H).Headers, Text, dwModifiers);
  if (Err != 0) return Fail<BOOL>(Err, FALSE);
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

// Returns once the head of the final response is there. The body stays in the transfer and is
// fetched piece by piece through the read functions.
BOOL HttpSendRequestA(HINTERNET hRequest, const char* lpszHeaders, DWORD dwHeadersLength, void* lpOptional,
                      DWORD dwOptionalLength) {
  auto H = FindHandle(hRequest);
  if (!H) return FALSE;
  if (H->Kind != THandleKind::hkRequest) return Fail<BOOL>(ERROR_INTERNET_INCORRECT_HANDLE_TYPE, FALSE);
  TCallScope Scope(*H);
  if (!Scope) return Fail<BOOL>(ERROR_INTERNET_OPERATION_CANCELLED, FALSE);
  std::string Extra;
  if (lpszHeaders != nullptr)
    Extra =
        dwHeadersLength == 0xFFFFFFFF ? std::string(lpszHeaders) : std::string(lpszHeaders, dwHeadersLength);
  DWORD Err = static_cast<TRequestHandle&>(*H).Send(Extra, lpOptional, dwOptionalLength);
  if (Err != 0) return Fail<BOOL>(Err, FALSE);
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

BOOL HttpQueryInfoA(HINTERNET hRequest, DWORD dwInfoLevel, void* lpBuffer, DWORD* lpdwBufferLength,
                    DWORD* lpdwIndex) {
  if (lpdwBufferLength == nullptr) return Fail<BOOL>(ERROR_INVALID_PARAMETER, FALSE);
  auto H = FindHandle(hRequest);
  if (!H) return FALSE;
  if (H->Kind != THandleKind::hkRequest) return Fail<BOOL>(ERROR_INTERNET_INCORRECT_HANDLE_TYPE, FALSE);
  TCallScope Scope(*H);
  if (!Scope) return Fail<BOOL>(ERROR_INTERNET_OPERATION_CANCELLED, FALSE);
  auto& R = static_cast<TRequestHandle&>(*H);
  const DWORD Level = dwInfoLevel & HTTP_QUERY_HEADER_MASK;
  const bool OfRequest = (dwInfoLevel & HTTP_QUERY_FLAG_REQUEST_HEADERS) != 0;
  if (dwInfoLevel & HTTP_QUERY_FLAG_SYSTEMTIME) return Fail<BOOL>(ERROR_HTTP_INVALID_QUERY_REQUEST, FALSE);
  // Response queries need a finished send, whereas request headers can be asked for at any time;
  // RequestHead copes with a request not sent yet.
  if (!OfRequest && !R.HasResponse) return Fail<BOOL>(ERROR_INTERNET_INCORRECT_HANDLE_STATE, FALSE);
  THead Head = OfRequest ? RequestHead(R) : THead{R.Transfer->StatusLine(), R.Transfer->HeaderLines()};

  std::string Value;
  bool Found = true;
  DWORD NextIndex = 0;  // for a header query: the index of the next occurrence
  switch (Level) {
    case HTTP_QUERY_RAW_HEADERS_CRLF:
      Value = Head.StatusLine + "\r\n";
      for (const std::string& L : Head.Lines) Value += L + "\r\n";
      Value += "\r\n";
      break;
    case HTTP_QUERY_RAW_HEADERS:
      // Each line gets its own terminating zero, and ReturnText adds one more at the end. Together
      // they form the double zero that closes such a list.
      Value = Head.StatusLine + '\0';
      for (const std::string& L : Head.Lines) Value += L + '\0';
      break;
    case HTTP_QUERY_STATUS_CODE:
    case HTTP_QUERY_STATUS_TEXT:
    case HTTP_QUERY_VERSION:
    case HTTP_QUERY_REQUEST_METHOD: {
      // "HTTP/1.1 200 OK" or, for the request, "GET /path HTTP/1.1".
      const std::string& S = Head.StatusLine;
      size_t Sp1 = S.find(' ');
      // "HTTP/1.1 404 Not Found" splits at the first two blanks only, into "HTTP/1.1", "404" and
      // "Not Found". With "HTTP/1.1 404" there is no second blank, and the status text is found
      // but empty.
      size_t Sp2 = Sp1 == std::string::npos ? std::string::npos : S.find(' ', Sp1 + 1);
      std::string First = S.substr(0, Sp1);
      std::string Second =
          Sp1 == std::string::npos
              ? ""
              : S.substr(Sp1 + 1, Sp2 == std::string::npos ? std::string::npos : Sp2 - Sp1 - 1);
      std::string Rest = Sp2 == std::string::npos ? "" : S.substr(Sp2 + 1);
      if (OfRequest) {
        if (Level == HTTP_QUERY_REQUEST_METHOD)
          Value = First;
        else if (Level == HTTP_QUERY_VERSION)
          Value = Rest;
        else
          Found = false;
      } else {
        // For a response the method comes from the request: it is that of the last hop, so GET
        // after a POST was redirected with 302.
        if (Level == HTTP_QUERY_STATUS_CODE)
          Value = Second;
        else if (Level == HTTP_QUERY_STATUS_TEXT)
          Value = Rest;
        else if (Level == HTTP_QUERY_VERSION)
          Value = First;
        else
          Value = R.Method;
      }
      break;
    }
    default: {
      std::string Name;
      if (Level == HTTP_QUERY_CUSTOM) {
        if (lpBuffer == nullptr) return Fail<BOOL>(ERROR_INVALID_PARAMETER, FALSE);
        // The buffer carries the header name in and the value out, so the name is copied before
        // anything is written. The search for its end stops at the given length in case there is
        // no terminating zero.
        Name = std::string(static_cast<const char*>(lpBuffer),
                           strnlen(static_cast<const char*>(lpBuffer), *lpdwBufferLength));
      } else if (const char* N = LevelName(Level)) {
        Name = N;
      } else {
        return Fail<BOOL>(ERROR_HTTP_INVALID_QUERY_REQUEST, FALSE);
      }
      std::vector<std::string> Values = ValuesOf(Head.Lines, Name);
      DWORD Index = lpdwIndex ? *lpdwIndex : 0;
      // Coalescing makes one value of all occurrences, "a" and "b" giving "a, b". That value
      // exists at index 0 only, so a loop over the index ends after one round.
      if (dwInfoLevel & HTTP_QUERY_FLAG_COALESCE) {
        for (const std::string& V : Values) Value += (Value.empty() ? "" : ", ") + V;
        Found = !Values.empty() && Index == 0;
      } else {
        Found = Index < Values.size();
        if (Found) Value = Values[Index];
      }
      NextIndex = Index + 1;
      break;
    }
  }
  if (!Found) return Fail<BOOL>(ERROR_HTTP_HEADER_NOT_FOUND, FALSE);
  BOOL Ok =
      (dwInfoLevel & (HTTP_QUERY_FLAG_NUMBER | HTTP_QUERY_FLAG_NUMBER64))
          ? ReturnNumber(Value, (dwInfoLevel & HTTP_QUERY_FLAG_NUMBER64) != 0, lpBuffer, lpdwBufferLength)
          : ReturnText(Value, lpBuffer, lpdwBufferLength);
  // The index moves on only after a success. A caller whose buffer was too small can thus repeat
  // the call and get the same occurrence. Queries that read no single header leave the index
  // alone, as NextIndex is 0 there.
  if (Ok && lpdwIndex != nullptr && NextIndex != 0) *lpdwIndex = NextIndex;
  return Ok;
}

namespace {

// How a read waits: until the buffer is full, until some bytes are there, or not
// at all.
enum class TReadWait { rwFull, rwSome, rwNever };

// The common path of both read functions, for HTTP responses and FTP files alike. The count is
// zeroed before the handle is looked at, so a failed call does not leave an old count behind.
BOOL ReadBody(HINTERNET hFile, void* lpBuffer, DWORD dwNumberOfBytesToRead, DWORD* lpdwNumberOfBytesRead,
              TReadWait Wait) {
  if (lpdwNumberOfBytesRead == nullptr) return Fail<BOOL>(ERROR_INVALID_PARAMETER, FALSE);
  *lpdwNumberOfBytesRead = 0;
  if (lpBuffer == nullptr && dwNumberOfBytesToRead > 0) return Fail<BOOL>(ERROR_INVALID_PARAMETER, FALSE);
  auto H = FindHandle(hFile);
  if (!H) return FALSE;
  if (H->Kind != THandleKind::hkRequest && H->Kind != THandleKind::hkFtpFile)
    return Fail<BOOL>(ERROR_INTERNET_INCORRECT_HANDLE_TYPE, FALSE);
  std::optional<TCallScope> Scope;
  // A read that must not wait may not wait for the handle either, so it only tries the lock. If
  // another call holds it, the result is ERROR_IO_PENDING, and that is checked first so that it is
  // not reported as a cancellation.
  if (Wait == TReadWait::rwNever)
    Scope.emplace(*H, std::try_to_lock);
  else
    Scope.emplace(*H);
  if (Scope->Busy()) return Fail<BOOL>(ERROR_IO_PENDING, FALSE);
  if (!*Scope) return Fail<BOOL>(ERROR_INTERNET_OPERATION_CANCELLED, FALSE);
  TTransfer* T = nullptr;
  if (H->Kind == THandleKind::hkRequest) {
    auto& R = static_cast<TRequestHandle&>(*H);
    if (!R.HasResponse) return Fail<BOOL>(ERROR_INTERNET_INCORRECT_HANDLE_STATE, FALSE);
    T = R.Transfer.get();
  } else {
    T = static_cast<TFtpFileHandle&>(*H).Transfer.get();
  }
  if (T == nullptr) return Fail<BOOL>(ERROR_INTERNET_INCORRECT_HANDLE_STATE, FALSE);
  DWORD Got = 0;
  auto* Target = static_cast<uint8_t*>(lpBuffer);
  DWORD Err = Wait == TReadWait::rwNever
                  ? T->ReadArrived(Target, dwNumberOfBytesToRead, Got)
                  : T->Read(Target, dwNumberOfBytesToRead, Got, Wait == TReadWait::rwSome);
  *lpdwNumberOfBytesRead = Got;
  // The count has already been handed over at this point, so bytes that arrived before the error
  // are not lost to the caller.
  if (Err != 0) return Fail<BOOL>(Err, FALSE);
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

}  // namespace

BOOL InternetReadFile(HINTERNET hFile, void* lpBuffer, DWORD dwNumberOfBytesToRead,
                      DWORD* lpdwNumberOfBytesRead) {
  return ReadBody(hFile, lpBuffer, dwNumberOfBytesToRead, lpdwNumberOfBytesRead, TReadWait::rwFull);
}

BOOL InternetReadFileExA(HINTERNET hFile, INTERNET_BUFFERSA* lpBuffersOut, DWORD dwFlags, DWORD_PTR) {
  // The structure size has to match exactly, and unknown flags are refused instead of ignored.
  if (lpBuffersOut == nullptr || lpBuffersOut->dwStructSize != sizeof(INTERNET_BUFFERSA) ||
      (dwFlags & ~(IRF_ASYNC | IRF_SYNC | IRF_NO_WAIT)) != 0)
    return Fail<BOOL>(ERROR_INVALID_PARAMETER, FALSE);
  DWORD Got = 0;
  // IRF_ASYNC wins when both flags are given: the call then takes what has arrived and returns,
  // where IRF_NO_WAIT alone waits for the first bytes.
  const TReadWait Wait = (dwFlags & IRF_ASYNC) != 0     ? TReadWait::rwNever
                         : (dwFlags & IRF_NO_WAIT) != 0 ? TReadWait::rwSome
                                                        : TReadWait::rwFull;
  BOOL Ok = ReadBody(hFile, lpBuffersOut->lpvBuffer, lpBuffersOut->dwBufferLength, &Got, Wait);
  // The field is the capacity on entry and the number of bytes on return, even after a failure. A
  // caller that reads in a loop has to set it again before each call.
  lpBuffersOut->dwBufferLength = Got;
  return Ok;
}

// Nothing is moved here. Two questions are answered: distance 0 from the current position tells
// how far the body has been read, and distance 0 from the end tells its length if the server
// supports ranges.
DWORD InternetSetFilePointer(HINTERNET hFile, LONG lDistanceToMove, LONG* lpDistanceToMoveHigh,
                             DWORD dwMoveMethod, DWORD_PTR) {
  auto H = FindHandle(hFile);
  if (!H) return INVALID_SET_FILE_POINTER;
  if (H->Kind != THandleKind::hkRequest)
    return Fail<DWORD>(ERROR_INTERNET_INVALID_OPERATION, INVALID_SET_FILE_POINTER);
  TCallScope Scope(*H);
  if (!Scope) return Fail<DWORD>(ERROR_INTERNET_OPERATION_CANCELLED, INVALID_SET_FILE_POINTER);
  auto& R = static_cast<TRequestHandle&>(*H);
  if (!R.HasResponse) return Fail<DWORD>(ERROR_INTERNET_INCORRECT_HANDLE_STATE, INVALID_SET_FILE_POINTER);
  bool HighZero = lpDistanceToMoveHigh == nullptr || *lpDistanceToMoveHigh == 0;
  int64_t Position = 0;
  if (dwMoveMethod == FILE_CURRENT && lDistanceToMove == 0 && HighZero) {
    Position = R.Transfer->BodyPosition();
  } else if (dwMoveMethod == FILE_END && lDistanceToMove == 0 && HighZero) {
    const std::vector<std::string>& Lines = R.Transfer->HeaderLines();
    // A 206 proves range support by itself, even when the server sends no Accept-Ranges line.
    bool Ranges = StatusCodeOf(R.Transfer->StatusLine()) == 206;
    for (const std::string& V : ValuesOf(Lines, "Accept-Ranges"))
      if (LowerCase(V).find("bytes") != std::string::npos) Ranges = true;
    if (!Ranges) return Fail<DWORD>(ERROR_INTERNET_INVALID_OPERATION, INVALID_SET_FILE_POINTER);
    // The end is reported; the read position stays where it is, so the body can
    // still be read after the caller has only asked whether it could seek.
    std::vector<std::string> Length = ValuesOf(Lines, "Content-Length");
    // The head passed HasUsableLength during the send, so the value starts with digits, and for
    // "5, 5" the parse stops at the comma with 5. Without a length the position stays 0.
    if (!Length.empty()) Position = std::strtoll(Length[0].c_str(), nullptr, 10);
  } else {
    return Fail<DWORD>(ERROR_INTERNET_INVALID_OPERATION, INVALID_SET_FILE_POINTER);
  }
  // A position of 5368709120 is split into 1 for the high part and 1073741824 for the low part. A
  // caller that passes no pointer gets the low 32 bits only.
  if (lpDistanceToMoveHigh != nullptr) *lpDistanceToMoveHigh = static_cast<LONG>(Position >> 32);
  // The low half of a valid position can equal INVALID_SET_FILE_POINTER, and the last error is
  // then the one thing that tells success from failure.
  SetLastError(ERROR_SUCCESS);
  return static_cast<DWORD>(Position & 0xFFFFFFFF);
}
