// One curl transfer: its callbacks, the loop that drives the session's multi
// handle, pulled reads, and the mapping of curl's results to WinInet's codes.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "inet/wkWinInetInternal.h"
#include "text/wkUriUtils.h"

namespace wkinet {

namespace {

size_t WriteCallback(char* Data, size_t Size, size_t Count, void* User) {
  return static_cast<TTransfer*>(User)->OnWrite(Data, Size * Count);
}

size_t HeaderCallback(char* Data, size_t Size, size_t Count, void* User) {
  return static_cast<TTransfer*>(User)->OnHeader(Data, Size * Count);
}

int DebugCallback(CURL*, curl_infotype Type, char* Data, size_t Size, void* User) {
  static_cast<TTransfer*>(User)->OnDebug(Type, Data, Size);
  return 0;
}

int PrereqCallback(void* User, char* PrimaryIp, char*, int, int) {
  static_cast<TTransfer*>(User)->OnPrereq(PrimaryIp);
  return CURL_PREREQFUNC_OK;
}

std::string AddressText(const sockaddr* Address) {
  char Text[INET6_ADDRSTRLEN] = "";
  if (Address->sa_family == AF_INET)
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(Address)->sin_addr, Text, sizeof(Text));
  else if (Address->sa_family == AF_INET6)
    inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(Address)->sin6_addr, Text, sizeof(Text));
  return Text;
}

// Sockets are the session's, not the transfer's: curl keeps the callback data of
// the transfer that opened a connection for as long as the connection lives.
curl_socket_t OpenSocketCallback(void* User, curlsocktype Purpose, curl_sockaddr* Address) {
  TSession* S = static_cast<TSession*>(User);
  if (S->Current != nullptr && Purpose == CURLSOCKTYPE_IPCXN)
    S->Current->OnSocketOpen(AddressText(&Address->addr));
  // Close-on-exec: a program that starts other programs must not hand them our
  // connections.
  return socket(Address->family, Address->socktype | SOCK_CLOEXEC, Address->protocol);
}

int CloseSocketCallback(void* User, curl_socket_t Socket) {
  TSession* S = static_cast<TSession*>(User);
  TTransfer* T = S->Current;
  if (T != nullptr) T->OnSocketClose();
  close(Socket);
  return 0;
}

bool StartsWithNoCase(const std::string& Text, const char* Prefix) {
  size_t N = std::strlen(Prefix);
  if (Text.size() < N) return false;
  for (size_t I = 0; I < N; ++I)
    if (std::tolower(static_cast<unsigned char>(Text[I])) !=
        std::tolower(static_cast<unsigned char>(Prefix[I])))
      return false;
  return true;
}

DWORD ConnectionFailureCode(long OsErrno) {
  return OsErrno == ECONNRESET || OsErrno == EPIPE ? ERROR_INTERNET_CONNECTION_RESET
                                                   : ERROR_INTERNET_CONNECTION_ABORTED;
}

// The value of a header line ("Name: value"), with where it starts; npos when the
// line has no colon.
size_t ValueStart(const std::string& Line) {
  const size_t Colon = Line.find(':');
  if (Colon == std::string::npos) return Colon;
  size_t V = Colon + 1;
  while (V < Line.size() && (Line[V] == ' ' || Line[V] == '\t')) ++V;
  return V;
}

bool NameIs(const std::string& Line, const char* Name) {
  const size_t N = std::strlen(Name);
  return Line.size() > N && Line[N] == ':' && StartsWithNoCase(Line, Name);
}

// "a=1; b=2" as "a=***; b=***".
std::string MaskCookiePairs(const std::string& Pairs) {
  std::string Out;
  size_t Start = 0;
  while (Start <= Pairs.size()) {
    size_t End = Pairs.find(';', Start);
    if (End == std::string::npos) End = Pairs.size();
    const std::string Pair = Pairs.substr(Start, End - Start);
    const size_t Eq = Pair.find('=');
    Out += Eq == std::string::npos ? Pair : Pair.substr(0, Eq + 1) + "***";
    if (End >= Pairs.size()) break;
    Out += ";";
    Start = End + 1;
  }
  return Out;
}

}  // namespace

int StatusCodeOf(const std::string& StatusLine) {
  size_t Sp = StatusLine.find(' ');
  if (Sp == std::string::npos) return 0;
  int Code = 0, Digits = 0;
  for (size_t I = Sp + 1; I < StatusLine.size() && Digits < 3; ++I, ++Digits) {
    char C = StatusLine[I];
    if (C < '0' || C > '9') return 0;
    Code = Code * 10 + (C - '0');
  }
  return Digits == 3 ? Code : 0;
}

std::string MaskUrlPassword(const std::string& Url) {
  size_t Start = 0, At = 0;
  if (!FindUrlUserInfo(Url, Start, At)) return Url;
  const size_t Colon = Url.find(':', Start);
  if (Colon == std::string::npos || Colon > At) return Url;
  return Url.substr(0, Colon + 1) + "***" + Url.substr(At);
}

std::string MaskTraceLine(const std::string& Line) {
  const size_t V = ValueStart(Line);
  if (NameIs(Line, "Authorization") || NameIs(Line, "Proxy-Authorization")) {
    // The scheme tells how the login went; everything after it proves it.
    const size_t Blank = Line.find_first_of(" \t", V);
    return Line.substr(0, Blank == std::string::npos ? Line.size() : Blank) + " ***";
  }
  if (NameIs(Line, "Cookie")) return Line.substr(0, V) + MaskCookiePairs(Line.substr(V));
  if (NameIs(Line, "Set-Cookie")) {
    // The cookie's own pair; its attributes (Path, Domain, Expires...) tell no secret.
    const size_t Semi = Line.find(';', V);
    const std::string Pair = Line.substr(V, Semi == std::string::npos ? std::string::npos : Semi - V);
    return Line.substr(0, V) + MaskCookiePairs(Pair) + (Semi == std::string::npos ? "" : Line.substr(Semi));
  }
  if (NameIs(Line, "Location") || NameIs(Line, "Content-Location"))
    return Line.substr(0, V) + MaskUrlPassword(Line.substr(V));
  // FTP commands that carry a secret.
  if (StartsWithNoCase(Line, "PASS ") || StartsWithNoCase(Line, "ACCT ")) return Line.substr(0, 5) + "***";
  return Line;
}

void TTransfer::Trace(const std::string& Line) const {
  if (std::shared_ptr<TwkTraceSink> Sink = RootOf(FOwner).GetTrace()) {
    try {
      (*Sink)(Line);
    } catch (...) {
      // A sink's failure never breaks the transfer.
    }
  }
}

TTransfer::TTransfer(THandle& AOwner, bool AHttp) : FOwner(AOwner), FSession(*AOwner.Session), FHttp(AHttp) {}

TTransfer::~TTransfer() {
  Stop();
  if (FEasy != nullptr) curl_easy_cleanup(FEasy);
  if (FOwnShare != nullptr) curl_share_cleanup(FOwnShare);
}

bool TTransfer::Create() {
  FEasy = curl_easy_init();
  if (FEasy == nullptr) return false;
  FOwnShare = curl_share_init();
  if (FOwnShare == nullptr ||
      curl_share_setopt(FOwnShare, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION) != CURLSHE_OK ||
      curl_easy_setopt(FEasy, CURLOPT_SHARE, FOwnShare) != CURLE_OK)
    return false;
  const TOptions& O = FOwner.Options;
  curl_easy_setopt(FEasy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(FEasy, CURLOPT_PRIVATE, this);
  curl_easy_setopt(FEasy, CURLOPT_WRITEFUNCTION, WriteCallback);
  curl_easy_setopt(FEasy, CURLOPT_WRITEDATA, this);
  curl_easy_setopt(FEasy, CURLOPT_HEADERFUNCTION, HeaderCallback);
  curl_easy_setopt(FEasy, CURLOPT_HEADERDATA, this);
  curl_easy_setopt(FEasy, CURLOPT_DEBUGFUNCTION, DebugCallback);
  curl_easy_setopt(FEasy, CURLOPT_DEBUGDATA, this);
  curl_easy_setopt(FEasy, CURLOPT_VERBOSE, 1L);
  curl_easy_setopt(FEasy, CURLOPT_PREREQFUNCTION, PrereqCallback);
  curl_easy_setopt(FEasy, CURLOPT_PREREQDATA, this);
  curl_easy_setopt(FEasy, CURLOPT_OPENSOCKETFUNCTION, OpenSocketCallback);
  curl_easy_setopt(FEasy, CURLOPT_OPENSOCKETDATA, &FSession);
  curl_easy_setopt(FEasy, CURLOPT_CLOSESOCKETFUNCTION, CloseSocketCallback);
  curl_easy_setopt(FEasy, CURLOPT_CLOSESOCKETDATA, &FSession);
  curl_easy_setopt(FEasy, CURLOPT_PROTOCOLS_STR, "http,https,ftp");
  // Our own proxy list decides; curl must not read proxies from the environment.
  curl_easy_setopt(FEasy, CURLOPT_PROXY, "");
  curl_easy_setopt(FEasy, CURLOPT_HEADEROPT, static_cast<long>(CURLHEADER_SEPARATE));
  // Bodies are passed on as sent: the system decodes content itself.
  curl_easy_setopt(FEasy, CURLOPT_HTTP_CONTENT_DECODING, 0L);
  curl_easy_setopt(FEasy, CURLOPT_HTTP_TRANSFER_DECODING, 1L);
  curl_easy_setopt(FEasy, CURLOPT_PATH_AS_IS, 1L);
  if (O.ConnectTimeout != kInfinite && O.ConnectTimeout != 0)
    curl_easy_setopt(FEasy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(O.ConnectTimeout));
  if (O.ReceiveTimeout != kInfinite && O.ReceiveTimeout != 0) {
    // FTP replies and accepting an active data connection wait this long as well.
    curl_easy_setopt(FEasy, CURLOPT_SERVER_RESPONSE_TIMEOUT,
                     static_cast<long>((O.ReceiveTimeout + 999) / 1000));
    curl_easy_setopt(FEasy, CURLOPT_ACCEPTTIMEOUT_MS, static_cast<long>(O.ReceiveTimeout));
  }
  if (O.AddressFamily == 4 || O.AddressFamily == 6)
    curl_easy_setopt(FEasy, CURLOPT_IPRESOLVE,
                     O.AddressFamily == 4 ? long(CURL_IPRESOLVE_V4) : long(CURL_IPRESOLVE_V6));
  if (FHttp) SetUpCookies();
  return true;
}

void TTransfer::SetUpCookies() {
  if (FOwner.Kind == THandleKind::hkRequest &&
      (static_cast<TRequestHandle&>(FOwner).Flags & INTERNET_FLAG_NO_COOKIES))
    return;
  // With a jar, the cookies are the root's requests' together; without one, each
  // request keeps those its answers set, for the hops that follow them.
  FCookieJar = RootOf(FOwner).GetCookieJar();
  if (FCookieJar) curl_easy_setopt(FEasy, CURLOPT_SHARE, static_cast<CURLSH*>(FCookieJar->GetShare()));
  curl_easy_setopt(FEasy, CURLOPT_COOKIEFILE, "");
}

void TTransfer::SetTls(const TTlsPolicy& Policy, bool Secure, std::shared_ptr<TTrust> Trust) {
  const bool Strict = IsDefaultTls(Policy);
  // curl takes one share per handle: a transfer with a cookie jar keeps the jar's,
  // and its TLS sessions are its own (none taken, none given).
  FSharesSessions = Strict && Trust && !FCookieJar;
  // The share goes before the trust that owns it.
  CURLSH* Share = FSharesSessions ? Trust->Sessions() : FOwnShare;
  if (FCookieJar) Share = static_cast<CURLSH*>(FCookieJar->GetShare());
  curl_easy_setopt(FEasy, CURLOPT_SHARE, Share);
  FTls = std::make_shared<TTlsPolicy>(Policy);
  FTrust = std::move(Trust);
  curl_easy_setopt(FEasy, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(FEasy, CURLOPT_SSL_VERIFYHOST,
                   (Policy.SecurityFlags & SECURITY_FLAG_IGNORE_CERT_CN_INVALID) ? 0L : 2L);
  // curl loads no authorities of its own: the context callback hands each
  // connection the process's store (curl would otherwise fill the context's store
  // after the callback, and for every connection).
  curl_easy_setopt(FEasy, CURLOPT_CAINFO, nullptr);
  curl_easy_setopt(FEasy, CURLOPT_CAPATH, nullptr);
  curl_easy_setopt(FEasy, CURLOPT_SSL_CTX_FUNCTION, SslContextCallback);
  curl_easy_setopt(FEasy, CURLOPT_SSL_CTX_DATA, this);
  // A resumed TLS session skips the certificate checks: sessions are shared only
  // among strict connections that trust the same authorities (the share of that
  // trust), and a relaxed or certificate-bearing connection serves nobody else.
  curl_easy_setopt(FEasy, CURLOPT_SSL_SESSIONID_CACHE, FSharesSessions ? 1L : 0L);
  // curl cannot tell our stores apart, so it would hand a connection checked
  // against an extra CA to a request that does not trust it. A plain connection
  // trusts nobody.
  const bool Kept = Strict && (!Secure || (FTrust && FSession.KeepsConnectionsFor(FTrust->Key())));
  curl_easy_setopt(FEasy, CURLOPT_FRESH_CONNECT, Kept ? 0L : 1L);
  curl_easy_setopt(FEasy, CURLOPT_FORBID_REUSE, Kept ? 0L : 1L);
}

bool TTransfer::Start() {
  Stop();
  FDone = false;
  FResult = CURLE_OK;
  FArmed = FSocketOpened = FRequestStarted = false;
  FBlockStatus.clear();
  FBlockLines.clear();
  FBlockBytes = 0;
  FHeadersComplete = FConnectRefused = false;
  FStatusLine.clear();
  FHeaderLines.clear();
  FFtpReply.clear();
  FFtpStarted = false;
  FDiscard = false;
  FPending.clear();
  FPendingPos = 0;
  FTarget = nullptr;
  FTargetLeft = 0;
  FPaused = false;
  FBodyBytes = FBodyRead = 0;
  FLatchedError = 0;
  if (FTls) FTls->ClientCertRequested = false;
  if (curl_multi_add_handle(FSession.Multi, FEasy) != CURLM_OK) return false;
  FInMulti = true;
  Activity();
  return true;
}

void TTransfer::Stop() {
  if (!FInMulti) return;
  TTransfer* Saved = FSession.Current;
  FSession.Current = this;  // connection closing reported on this transfer
  curl_multi_remove_handle(FSession.Multi, FEasy);
  FSession.Current = Saved;
  FInMulti = false;
  FPaused = false;
}

void TTransfer::Unpause() {
  if (!FPaused) return;
  FPaused = false;
  curl_easy_pause(FEasy, CURLPAUSE_CONT);
}

void TTransfer::CollectMessages() {
  int Left = 0;
  while (CURLMsg* M = curl_multi_info_read(FSession.Multi, &Left)) {
    if (M->msg != CURLMSG_DONE) continue;
    CURL* Easy = M->easy_handle;
    CURLcode Code = M->data.result;
    TTransfer* T = nullptr;
    curl_easy_getinfo(Easy, CURLINFO_PRIVATE, reinterpret_cast<char**>(&T));
    if (T == nullptr) continue;
    T->FDone = true;
    T->FResult = Code;
    TTransfer* Saved = FSession.Current;
    FSession.Current = T;
    curl_multi_remove_handle(FSession.Multi, Easy);
    FSession.Current = Saved;
    T->FInMulti = false;
  }
}

DWORD TTransfer::Drive(const std::function<bool()>& Until) {
  TTransfer* Saved = FSession.Current;
  FSession.Current = this;
  Activity();
  const DWORD Timeout = FOwner.Options.ReceiveTimeout;
  DWORD Err = 0;
  for (;;) {
    if (FOwner.Closed.load()) {
      Err = ERROR_INTERNET_OPERATION_CANCELLED;
      break;
    }
    if (Until() || FDone || !FInMulti) break;
    int Running = 0;
    if (curl_multi_perform(FSession.Multi, &Running) != CURLM_OK) {
      Err = ERROR_INTERNET_INTERNAL_ERROR;
      break;
    }
    CollectMessages();
    if (FOwner.Closed.load()) {
      Err = ERROR_INTERNET_OPERATION_CANCELLED;
      break;
    }
    if (Until() || FDone || !FInMulti) break;
    long WaitMs = 1000;
    if (FArmed && Timeout != kInfinite && Timeout != 0) {
      auto Idle =
          std::chrono::duration_cast<std::chrono::milliseconds>(TClock::now() - FLastActivity).count();
      if (Idle >= static_cast<long>(Timeout)) {
        Err = ERROR_INTERNET_TIMEOUT;
        break;
      }
      WaitMs = std::min<long>(WaitMs, static_cast<long>(Timeout) - Idle);
    }
    long CurlWait = -1;
    curl_multi_timeout(FSession.Multi, &CurlWait);
    if (CurlWait >= 0) WaitMs = std::min(WaitMs, CurlWait);
    curl_multi_poll(FSession.Multi, nullptr, 0, static_cast<int>(WaitMs), nullptr);
  }
  FSession.Current = Saved;
  return Err;
}

size_t TTransfer::TakePending(uint8_t* Buffer, size_t Count) {
  size_t N = std::min(Count, FPending.size() - FPendingPos);
  if (N > 0) std::memcpy(Buffer, FPending.data() + FPendingPos, N);
  FPendingPos += N;
  if (FPendingPos == FPending.size()) {
    FPending.clear();
    FPendingPos = 0;
  }
  FBodyRead += static_cast<int64_t>(N);
  return N;
}

DWORD TTransfer::Read(uint8_t* Buffer, DWORD Count, DWORD& Got, bool WhatArrived) {
  Got = 0;
  if (FLatchedError != 0) return FLatchedError;
  while (Got < Count) {
    Got += static_cast<DWORD>(TakePending(Buffer + Got, Count - Got));
    if (Got == Count || (WhatArrived && Got > 0) || FDone || !FInMulti) break;
    FTarget = Buffer + Got;
    FTargetLeft = Count - Got;
    uint8_t* const Start = FTarget;
    // Unpausing may hand over the chunk curl kept at once, before any driving.
    Unpause();
    DWORD Err = 0;
    // Drive returns only between two rounds of curl's work, so what one round
    // delivers (everything the socket had) arrives in one piece.
    if (FTargetLeft > 0) Err = Drive([&] { return FTargetLeft == 0 || (WhatArrived && FTarget != Start); });
    DWORD Filled = static_cast<DWORD>(FTarget - (Buffer + Got));
    FBodyRead += Filled;
    Got += Filled;
    FTarget = nullptr;
    FTargetLeft = 0;
    if (Err == ERROR_INTERNET_OPERATION_CANCELLED) return Err;
    if (Err != 0) {
      FLatchedError = Err;
      // What arrived before the failure is still the caller's.
      return Got > 0 ? 0 : Err;
    }
    if (WhatArrived && Got > 0) break;
  }
  if (Got < Count && FDone && FResult != CURLE_OK) {
    FLatchedError = ErrorCode();
    return Got > 0 ? 0 : FLatchedError;
  }
  return 0;
}

DWORD TTransfer::ReadArrived(uint8_t* Buffer, DWORD Count, DWORD& Got) {
  Got = 0;
  if (FLatchedError != 0) return FLatchedError;
  Got = static_cast<DWORD>(TakePending(Buffer, Count));
  if (Got == 0 && Count > 0 && !FDone && FInMulti) {
    FTarget = Buffer;
    FTargetLeft = Count;
    // Unpausing may hand over the chunk curl kept; otherwise one round of curl's
    // work takes what the socket holds, without waiting for more.
    Unpause();
    CURLMcode Code = CURLM_OK;
    if (FTargetLeft == Count) {
      TTransfer* Saved = FSession.Current;
      FSession.Current = this;
      int Running = 0;
      Code = curl_multi_perform(FSession.Multi, &Running);
      if (Code == CURLM_OK) CollectMessages();
      FSession.Current = Saved;
    }
    Got = static_cast<DWORD>(FTarget - Buffer);
    FBodyRead += Got;
    FTarget = nullptr;
    FTargetLeft = 0;
    if (Code != CURLM_OK && Got == 0) return FLatchedError = ERROR_INTERNET_INTERNAL_ERROR;
  }
  if (Got > 0) return 0;
  if (FDone && FResult != CURLE_OK) return FLatchedError = ErrorCode();
  // The end of the body, or nothing yet.
  return FDone || !FInMulti ? DWORD{0} : DWORD{ERROR_IO_PENDING};
}

void TTransfer::DiscardRest(int64_t Limit) {
  FTarget = nullptr;
  FTargetLeft = 0;
  FPending.clear();
  FPendingPos = 0;
  if (FInMulti && !FDone) {
    FDiscard = true;
    FDiscarded = 0;
    FDiscardLimit = Limit;
    Unpause();
    Drive([&] { return FDiscarded > FDiscardLimit; });
    FDiscard = false;
  }
  Stop();
}

size_t TTransfer::OnWrite(const char* Data, size_t Size) {
  Activity();
  // curl also ends a head at a line that is no header line, without passing an empty
  // line: the body that follows is what tells that the head is complete. Waiting for
  // the empty line would hold the send until its time-out.
  if (FHttp && !FHeadersComplete && !FBlockStatus.empty()) {
    EndOfBlock();
    // A body follows only the final answer, whatever its status line looks like to
    // us (curl may not read "HTTP/x 199" as an interim one).
    if (!FHeadersComplete && !(FTunnel && !FRequestStarted)) {
      FStatusLine = FBlockStatus;
      FHeaderLines = FBlockLines;
      FHeadersComplete = true;
    }
  }
  if (FDiscard) {
    FDiscarded += static_cast<int64_t>(Size);
    if (FDiscarded > FDiscardLimit) {
      FPaused = true;
      return CURL_WRITEFUNC_PAUSE;
    }
    return Size;
  }
  if (FPendingPos < FPending.size()) {
    FPaused = true;
    return CURL_WRITEFUNC_PAUSE;
  }
  FOwner.Notify(INTERNET_STATUS_RECEIVING_RESPONSE);
  size_t Copy = std::min(Size, FTargetLeft);
  if (Copy > 0) {
    std::memcpy(FTarget, Data, Copy);
    FTarget += Copy;
    FTargetLeft -= Copy;
  }
  if (Copy < Size) FPending.assign(Data + Copy, Data + Size);
  FBodyBytes += static_cast<int64_t>(Size);
  FOwner.NotifyNumber(INTERNET_STATUS_RESPONSE_RECEIVED, static_cast<DWORD>(Size));
  return Size;
}

size_t TTransfer::OnHeader(const char* Data, size_t Size) {
  Activity();
  std::string Line(Data, Size);
  while (!Line.empty() && (Line.back() == '\n' || Line.back() == '\r')) Line.pop_back();
  if (!FHttp) {
    OnFtpReply(Line);
    return Size;
  }
  // Trailers of a chunked body arrive here too; the head is complete by then.
  if (FHeadersComplete) return Size;
  if (StartsWithNoCase(Line, "HTTP/")) {
    FBlockStatus = Line;
    FBlockLines.clear();
    FBlockBytes = static_cast<DWORD>(Size);
    FOwner.Notify(INTERNET_STATUS_RECEIVING_RESPONSE);
    return Size;
  }
  FBlockBytes += static_cast<DWORD>(Size);
  if (Line.empty()) {
    EndOfBlock();
  } else if ((Line[0] == ' ' || Line[0] == '\t') && !FBlockLines.empty()) {
    FBlockLines.back() += " " + TrimBlanksAndTabs(Line);  // a folded continuation line
  } else {
    FBlockLines.push_back(Line);
  }
  return Size;
}

void TTransfer::EndOfBlock() {
  FOwner.NotifyNumber(INTERNET_STATUS_RESPONSE_RECEIVED, FBlockBytes);
  Trace("< " + FBlockStatus);
  for (const std::string& L : FBlockLines) Trace("< " + MaskTraceLine(L));
  int Code = StatusCodeOf(FBlockStatus);
  if (Code >= 100 && Code < 200) return;  // interim response
  if (FTunnel && !FRequestStarted) {
    // The proxy's answer to CONNECT: a refusal is what the caller gets to see.
    if (Code >= 300) {
      FConnectRefused = true;
      FStatusLine = FBlockStatus;
      FHeaderLines = FBlockLines;
    }
    return;
  }
  FStatusLine = FBlockStatus;
  FHeaderLines = FBlockLines;
  FHeadersComplete = true;
}

void TTransfer::OnFtpReply(const std::string& Line) {
  // curl also passes made-up header lines (Last-Modified, Content-Length) for FTP;
  // server replies start with a three-digit code.
  if (Line.size() < 3 || !isdigit(static_cast<unsigned char>(Line[0])) ||
      !isdigit(static_cast<unsigned char>(Line[1])) || !isdigit(static_cast<unsigned char>(Line[2])))
    return;
  FArmed = true;
  if (!FFtpReply.empty()) FFtpReply += "\r\n";
  FFtpReply += Line;
  // "123-" opens a multi-line reply, "123 " (or a bare "123") ends one.
  Trace("< " + Line);
  if (Line.size() > 3 && Line[3] == '-') return;
  DWORD Code = static_cast<DWORD>(std::stoul(Line.substr(0, 3)));
  SetLastResponseInfo(Code, FFtpReply + "\r\n");
  if (Code == 150 || Code == 125) FFtpStarted = true;
  FFtpReply.clear();
}

void TTransfer::OnDebug(curl_infotype Type, const char* Data, size_t Size) {
  if (Type == CURLINFO_HEADER_OUT) {
    TraceLines("> ", std::string(Data, Size));
    if (FHttp) {
      FSentHeaders.assign(Data, Size);
      FOwner.NotifyNumber(INTERNET_STATUS_REQUEST_SENT, static_cast<DWORD>(Size));
    }
  } else if (Type == CURLINFO_HEADER_IN || Type == CURLINFO_DATA_IN) {
    Activity();
  }
}

void TTransfer::OnPrereq(const char* PrimaryIp) {
  FRequestStarted = true;
  FArmed = true;
  Activity();
  if (FSocketOpened) FOwner.NotifyText(INTERNET_STATUS_CONNECTED_TO_SERVER, PrimaryIp ? PrimaryIp : "");
  if (FHttp) FOwner.Notify(INTERNET_STATUS_SENDING_REQUEST);
}

void TTransfer::TraceLines(const char* Prefix, const std::string& Text) const {
  if (!RootOf(FOwner).GetTrace()) return;
  size_t P = 0;
  while (P < Text.size()) {
    size_t E = Text.find('\n', P);
    if (E == std::string::npos) E = Text.size();
    std::string Line = Text.substr(P, E - P);
    if (!Line.empty() && Line.back() == '\r') Line.pop_back();
    if (!Line.empty()) Trace(Prefix + MaskTraceLine(Line));
    P = E + 1;
  }
}

void TTransfer::OnSocketOpen(const std::string& Ip) {
  if (FSocketOpened) return;
  FSocketOpened = true;
  Trace("* connecting to " + (Ip.find(':') != std::string::npos ? "[" + Ip + "]" : Ip) + " (" + FHost + ")");
  FOwner.NotifyText(INTERNET_STATUS_RESOLVING_NAME, FHost);
  FOwner.NotifyText(INTERNET_STATUS_NAME_RESOLVED, Ip);
  FOwner.NotifyText(INTERNET_STATUS_CONNECTING_TO_SERVER, Ip);
}

void TTransfer::OnSocketClose() {
  FOwner.Notify(INTERNET_STATUS_CLOSING_CONNECTION);
  FOwner.Notify(INTERNET_STATUS_CONNECTION_CLOSED);
}

DWORD TTransfer::ErrorCode() const {
  if (FOwner.Closed.load()) return ERROR_INTERNET_OPERATION_CANCELLED;
  if (ClientCertRequested()) {
    // Whatever broke next, the server wanted a certificate we did not have.
    if (FResult != CURLE_OK && FResult != CURLE_PEER_FAILED_VERIFICATION)
      return ERROR_INTERNET_CLIENT_AUTH_CERT_NEEDED;
  }
  long OsErrno = 0;
  curl_easy_getinfo(FEasy, CURLINFO_OS_ERRNO, &OsErrno);
  switch (FResult) {
    case CURLE_OK:
      return 0;
    case CURLE_UNSUPPORTED_PROTOCOL:  // also an HTTP/0.9 answer, which we refuse
      return FHttp ? ERROR_HTTP_INVALID_SERVER_RESPONSE : ERROR_INTERNET_UNRECOGNIZED_SCHEME;
    case CURLE_URL_MALFORMAT:
      return ERROR_INTERNET_INVALID_URL;
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
      return ERROR_INTERNET_NAME_NOT_RESOLVED;
    case CURLE_COULDNT_CONNECT:
    case CURLE_FTP_ACCEPT_FAILED:
    case CURLE_FTP_CANT_GET_HOST:
    case CURLE_FTP_PORT_FAILED:
      return ERROR_INTERNET_CANNOT_CONNECT;
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_GOT_NOTHING:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
    case CURLE_HTTP3:
      return ERROR_HTTP_INVALID_SERVER_RESPONSE;
    case CURLE_FTP_WEIRD_PASV_REPLY:
    case CURLE_FTP_WEIRD_227_FORMAT:
      return ERROR_FTP_NO_PASSIVE_MODE;
    case CURLE_REMOTE_ACCESS_DENIED:
    case CURLE_FTP_COULDNT_SET_TYPE:
    case CURLE_FTP_COULDNT_RETR_FILE:
    case CURLE_QUOTE_ERROR:
    case CURLE_FTP_COULDNT_USE_REST:
    case CURLE_REMOTE_FILE_NOT_FOUND:
    case CURLE_UPLOAD_FAILED:
      return ERROR_INTERNET_EXTENDED_ERROR;  // the reply is in the last response info
    case CURLE_LOGIN_DENIED:
      return ERROR_INTERNET_LOGIN_FAILURE;
    case CURLE_PARTIAL_FILE:
      return ERROR_INTERNET_CONNECTION_ABORTED;
    case CURLE_OUT_OF_MEMORY:
      return ERROR_NOT_ENOUGH_MEMORY;
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_FTP_ACCEPT_TIMEOUT:
      return ERROR_INTERNET_TIMEOUT;
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
      return ConnectionFailureCode(OsErrno);
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CRL_BADFILE:
      return ERROR_INTERNET_SECURITY_CHANNEL_ERROR;
    case CURLE_SSL_CERTPROBLEM:
      return ERROR_INTERNET_CLIENT_AUTH_NOT_SETUP;
    case CURLE_SSL_CLIENTCERT:
      return ERROR_INTERNET_CLIENT_AUTH_CERT_NEEDED;
    case CURLE_PEER_FAILED_VERIFICATION: {
      long Verify = 0;
      curl_easy_getinfo(FEasy, CURLINFO_SSL_VERIFYRESULT, &Verify);
      return CertificateErrorCode(Verify);
    }
    case CURLE_SSL_ISSUER_ERROR:
      return ERROR_INTERNET_INVALID_CA;
    case CURLE_BAD_CONTENT_ENCODING:
      return ERROR_INTERNET_DECODING_FAILED;
    case CURLE_ABORTED_BY_CALLBACK:
      return ERROR_INTERNET_OPERATION_CANCELLED;
    case CURLE_TOO_MANY_REDIRECTS:
      return ERROR_HTTP_REDIRECT_FAILED;
    default:
      return ERROR_INTERNET_INTERNAL_ERROR;
  }
}

}  // namespace wkinet
