// Inside the WinInet-shaped layer: handles, sessions and transfers over libcurl.
// Only the wkWinInet*.cpp files include this header (and so curl).
//
// Threads. Each root handle has a session: one curl multi handle shared by every
// transfer under that root, so connections are kept alive between requests. curl
// allows one thread at a time on a multi handle and its easy handles; a call takes
// the session (TCallScope) for its whole duration, a second thread waits for it.
// Closing never waits: InternetCloseHandle marks the handles closed, wakes the multi
// handle (curl_multi_wakeup is thread-safe) and leaves the curl objects in the
// session's graveyard; whoever holds the session releases them when it lets go, or
// the closing thread itself when nobody holds it.
#pragma once
#include <curl/curl.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "framework/wkSysUtils.h"
#include "inet/wkCookieJar.h"
#include "inet/wkWinInet.h"

struct x509_store_st;

namespace wkinet {

using TClock = std::chrono::steady_clock;
constexpr DWORD kInfinite = 0xFFFFFFFF;

// A client certificate and key with references of our own.
struct TClientCert {
  TClientCert(x509_st* Certificate, evp_pkey_st* PrivateKey);
  ~TClientCert();
  TClientCert(const TClientCert&) = delete;
  TClientCert& operator=(const TClientCert&) = delete;
  x509_st* Certificate;
  evp_pkey_st* PrivateKey;
};

// Settings a handle passes on to the handles opened under it.
struct TOptions {
  DWORD ConnectTimeout = 60000;
  DWORD SendTimeout = 30000;
  DWORD ReceiveTimeout = 30000;
  DWORD SecurityFlags = 0;
  DWORD HttpDecoding = 0;  // stored only: the system decodes bodies itself
  std::string UserName, Password, ProxyUserName, ProxyPassword;
  std::string TrustedCaFile;
  std::shared_ptr<TClientCert> ClientCert;
  bool ClientCertChosen = false;  // option 84 given, with or without a certificate
  DWORD AddressFamily = 0;        // 0 any, 4, 6
};

// What the TLS callbacks of one transfer need; shared with the SSL_CTX of the
// connection, which may outlive the transfer in curl's connection cache.
struct TTlsPolicy {
  DWORD SecurityFlags = 0;
  std::shared_ptr<TClientCert> ClientCert;
  bool ClientCertRequested = false;  // the server asked and we had none
};

// The authorities one set of CA settings trusts, loaded once for the whole
// process, and the TLS sessions of the connections verified against them: a curl
// share handle, so that sessions are resumed only under the same authorities
// (wkWinInetTrust.cpp).
class TTrust {
 public:
  explicit TTrust(std::string AKey);
  ~TTrust();
  TTrust(const TTrust&) = delete;
  TTrust& operator=(const TTrust&) = delete;

  // Loads the extra CA file and sets up the lookups of the system's authorities;
  // false when the extra file cannot be loaded.
  bool Build(const std::string& ExtraFile, const std::string& SystemFile, const std::string& SystemFolders);
  // The settings and the versions of their files: equal keys trust the same.
  const std::string& Key() const { return FKey; }
  x509_store_st* Store() const { return FStore; }
  CURLSH* Sessions() const { return FSessions; }
  std::mutex& LockFor(curl_lock_data Data);

 private:
  const std::string FKey;
  x509_store_st* FStore = nullptr;
  CURLSH* FSessions = nullptr;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> FLocks;
};

enum class THandleKind { hkRoot, hkConnect, hkRequest, hkFtpFile, hkFtpFind };

struct TSession;
class TTransfer;

struct THandle {
  THandle(THandleKind AKind, std::shared_ptr<THandle> AParent);
  virtual ~THandle() = default;
  THandle(const THandle&) = delete;
  THandle& operator=(const THandle&) = delete;

  // Releases the curl objects the handle owns; called with the session held or
  // while nobody holds it.
  virtual void ReleaseCurl() {}

  // Raises the status callback, when one is installed, with this handle.
  void Notify(DWORD Status, void* Information = nullptr, DWORD Length = 0);
  void NotifyText(DWORD Status, const std::string& Text);
  void NotifyNumber(DWORD Status, DWORD Number);

  const THandleKind Kind;
  HINTERNET Id = nullptr;
  const std::shared_ptr<THandle> Parent;
  std::shared_ptr<TSession> Session;
  std::atomic<DWORD_PTR> Context{0};
  std::atomic<INTERNET_STATUS_CALLBACK> Callback{nullptr};
  std::atomic<bool> Closed{false};
  std::vector<HINTERNET> Children;  // guarded by the handle table's lock
  TOptions Options;                 // guarded by the session
};

struct TSession {
  ~TSession();
  // With Lock held and the session not busy: releases what closed handles left.
  void Flush();

  std::mutex Lock;
  std::condition_variable Idle;
  bool Busy = false;
  std::thread::id Owner;
  int Depth = 0;
  CURLM* Multi = nullptr;
  bool RootClosed = false;
  std::vector<std::shared_ptr<THandle>> Graveyard;
  // The transfer the holding thread drives, for the socket callbacks, which curl
  // binds to connections rather than to transfers.
  TTransfer* Current = nullptr;
  // True when the kept connections may serve a request that trusts the
  // authorities of Key: the first request that keeps its connection decides for
  // the whole session, a request trusting others gets connections of its own.
  bool KeepsConnectionsFor(const std::string& Key);

 private:
  std::string FConnectionTrust;
  bool FHasConnectionTrust = false;
};

// Holds a handle's session for one call. A nested call from the same thread (from
// a status callback) passes through.
class TCallScope {
 public:
  explicit TCallScope(THandle& Handle);
  // Without waiting: not entered (and Busy) when another thread holds the session.
  TCallScope(THandle& Handle, std::try_to_lock_t);
  ~TCallScope();
  TCallScope(const TCallScope&) = delete;
  TCallScope& operator=(const TCallScope&) = delete;
  // False when the handle was closed before the session became free.
  explicit operator bool() const { return FEntered; }
  // The try to enter failed because another thread held the session.
  bool Busy() const { return FBusy; }

 private:
  // Enters the session, after it has become free (Wait) or only if it is free now.
  void Enter(THandle& Handle, bool Wait);
  TSession& FSession;
  bool FEntered = false;
  bool FNested = false;
  bool FBusy = false;
};

struct TRootHandle : THandle {
  TRootHandle() : THandle(THandleKind::hkRoot, nullptr) {}
  std::string Agent;
  DWORD AccessType = INTERNET_OPEN_TYPE_PRECONFIG;
  std::vector<std::pair<std::string, std::string>> Proxies;  // scheme ("" = all), host:port
  std::vector<std::string> Bypass;
  // The curl proxy for a URL's scheme and host, empty for a direct connection.
  std::string ProxyFor(const std::string& Scheme, const std::string& Host) const;

  // The cookie jar and the trace sink of our own options. They are asked for when
  // a transfer starts, not copied into the handles below: a root kept for later
  // workers serves each with what it set. Any thread.
  std::shared_ptr<TwkCookieJar> GetCookieJar();
  void SetCookieJar(std::shared_ptr<TwkCookieJar> Jar);
  std::shared_ptr<TwkTraceSink> GetTrace();
  void SetTrace(std::shared_ptr<TwkTraceSink> Sink);

 private:
  std::mutex FExtrasLock;
  std::shared_ptr<TwkCookieJar> FCookieJar;
  std::shared_ptr<TwkTraceSink> FTrace;
};

// The root handle above H (H itself when it is one).
TRootHandle& RootOf(THandle& H);

struct TConnectHandle : THandle {
  explicit TConnectHandle(std::shared_ptr<THandle> AParent)
      : THandle(THandleKind::hkConnect, std::move(AParent)) {}
  TRootHandle& Root() const { return static_cast<TRootHandle&>(*Parent); }
  std::string Host;
  INTERNET_PORT Port = 0;
  std::string UserName, Password;
  DWORD Service = INTERNET_SERVICE_HTTP;
  DWORD Flags = 0;
  bool HasUserName = false;
  // A restart offset ("REST n") for the next file opened on this connection.
  int64_t RestartOffset = 0;
};

// One curl easy handle and what its callbacks collect: the response head, the
// FTP replies, and the body, which is pulled: the write callback copies into the
// reader's buffer while it waits, keeps at most one chunk beyond it and otherwise
// pauses the transfer, so the socket is read no faster than the caller reads.
class TTransfer {
 public:
  TTransfer(THandle& AOwner, bool AHttp);
  ~TTransfer();
  TTransfer(const TTransfer&) = delete;
  TTransfer& operator=(const TTransfer&) = delete;

  // Creates the easy handle with the settings every transfer shares.
  bool Create();
  CURL* Easy() const { return FEasy; }
  void SetHost(const std::string& Host) { FHost = Host; }
  // The checks of the next hop, and for an https hop (Secure) the authorities it
  // trusts: none when the extra CA file could not be read, and the connection then
  // fails.
  void SetTls(const TTlsPolicy& Policy, bool Secure, std::shared_ptr<TTrust> Trust);
  // Starts the transfer as configured (clears what the previous one collected).
  bool Start();
  // Takes the transfer out of the multi handle; an unfinished one loses its
  // connection, so no byte of it can reach a later transfer.
  void Stop();
  // Reads the rest of the body and throws it away so that the connection can be
  // reused, up to Limit bytes; beyond that the connection is dropped.
  void DiscardRest(int64_t Limit = int64_t{256} * 1024);
  // Runs the session's transfers until Until() holds, this transfer ends, the
  // handle is closed (12017) or nothing arrives within the receive time-out
  // (12002). Returns 0 or the error.
  DWORD Drive(const std::function<bool()>& Until);
  // Reads up to Count bytes of the body, fewer only at its end; with WhatArrived,
  // returns as soon as some bytes are there, with as many as have arrived. 0 or
  // the error.
  DWORD Read(uint8_t* Buffer, DWORD Count, DWORD& Got, bool WhatArrived = false);
  // Takes what has arrived, up to Count bytes, after one round of curl's work that
  // does not wait: 0 with the bytes (none at the end of the body), ERROR_IO_PENDING
  // when none have arrived yet, or the error.
  DWORD ReadArrived(uint8_t* Buffer, DWORD Count, DWORD& Got);
  // The WinInet code for how the transfer ended.
  DWORD ErrorCode() const;

  bool Done() const { return FDone; }
  CURLcode Result() const { return FResult; }
  bool HeadersComplete() const { return FHeadersComplete; }
  bool ConnectRefused() const { return FConnectRefused; }
  const std::string& StatusLine() const { return FStatusLine; }
  const std::vector<std::string>& HeaderLines() const { return FHeaderLines; }
  const std::string& SentHeaders() const { return FSentHeaders; }
  bool FtpTransferStarted() const { return FFtpStarted; }
  bool HasBodyBytes() const { return FBodyBytes > 0 || FPendingPos < FPending.size(); }
  int64_t BodyPosition() const { return FBodyRead; }
  bool ClientCertRequested() const { return FTls && FTls->ClientCertRequested; }
  void SetTunnel(bool Value) { FTunnel = Value; }
  // Gives Line to the root's trace sink, when there is one.
  void Trace(const std::string& Line) const;
  // Each line of Text, masked, after Prefix.
  void TraceLines(const char* Prefix, const std::string& Text) const;

  // curl callbacks
  size_t OnWrite(const char* Data, size_t Size);
  size_t OnHeader(const char* Data, size_t Size);
  void OnDebug(curl_infotype Type, const char* Data, size_t Size);
  void OnPrereq(const char* PrimaryIp);
  void OnSocketOpen(const std::string& Ip);
  void OnSocketClose();
  friend CURLcode SslContextCallback(CURL*, void*, void*);

 private:
  void Activity() { FLastActivity = TClock::now(); }
  void SetUpCookies();
  void EndOfBlock();
  void OnFtpReply(const std::string& Line);
  void CollectMessages();
  size_t TakePending(uint8_t* Buffer, size_t Count);
  void Unpause();

  THandle& FOwner;
  TSession& FSession;
  const bool FHttp;
  // The cookies the easy handle shares; it must outlive the easy handle.
  std::shared_ptr<TwkCookieJar> FCookieJar;
  CURL* FEasy = nullptr;
  bool FInMulti = false;
  bool FDone = false;
  CURLcode FResult = CURLE_OK;
  std::string FHost;
  std::shared_ptr<TTlsPolicy> FTls;
  std::shared_ptr<TTrust> FTrust;  // released after the easy handle, which may use its share
  // The share of a transfer whose sessions are its own: curl keeps a session list
  // for a handle without a share, and loses it when a share is set later (a hop
  // that goes from a relaxed or plain connection to a shared one). Freed after the
  // easy handle.
  CURLSH* FOwnShare = nullptr;
  bool FSharesSessions = false;  // its TLS sessions are in FTrust's share
  // progress
  TClock::time_point FLastActivity;
  bool FArmed = false;  // the receive time-out applies (the request went out)
  bool FSocketOpened = false;
  bool FRequestStarted = false;
  bool FTunnel = false;  // https through a proxy: heads before the request are the proxy's
  // response head
  std::string FBlockStatus;
  std::vector<std::string> FBlockLines;
  DWORD FBlockBytes = 0;
  bool FHeadersComplete = false;
  bool FConnectRefused = false;
  std::string FStatusLine;
  std::vector<std::string> FHeaderLines;
  std::string FSentHeaders;
  // FTP
  std::string FFtpReply;
  bool FFtpStarted = false;
  // body
  bool FDiscard = false;
  int64_t FDiscarded = 0, FDiscardLimit = 0;
  std::vector<uint8_t> FPending;
  size_t FPendingPos = 0;
  uint8_t* FTarget = nullptr;
  size_t FTargetLeft = 0;
  bool FPaused = false;
  int64_t FBodyBytes = 0;  // arrived
  int64_t FBodyRead = 0;   // given to the reader
  DWORD FLatchedError = 0;
};

// The three-digit code of an HTTP status line ("HTTP/1.1 206 Partial Content"), 0
// when it has none.
int StatusCodeOf(const std::string& StatusLine);

// A header list handed to curl; it must outlive the transfer that uses it.
struct TSlist {
  TSlist() = default;
  ~TSlist() { curl_slist_free_all(List); }
  TSlist(const TSlist&) = delete;
  TSlist& operator=(const TSlist&) = delete;
  void Add(const std::string& Line) { List = curl_slist_append(List, Line.c_str()); }
  void Clear() {
    curl_slist_free_all(List);
    List = nullptr;
  }
  curl_slist* List = nullptr;
};

// The Negotiate or NTLM exchange of one request handle (wkWinInetSecurity.cpp).
// These schemes take several legs, each a hop of the same send that answers the
// server's last token; the security context lives from the first leg until the
// send has its answer.
class TSecurityExchange {
 public:
  TSecurityExchange();
  ~TSecurityExchange();
  TSecurityExchange(const TSecurityExchange&) = delete;
  TSecurityExchange& operator=(const TSecurityExchange&) = delete;

  // A send begins: a bare challenge may start an exchange again.
  void NewSend();
  // True when Challenges offer Negotiate or NTLM and no leg of this send has
  // failed in the security package: Basic and Digest then wait, so that a password
  // is not sent where it can be proven.
  bool Takes(const std::vector<std::string>& Challenges) const;
  // The next leg for the header values of a 401: true when Challenges offer
  // Negotiate or NTLM and the leg gives a value for the next hop (TakeValue). False
  // when they offer neither, when a bare challenge follows an answered leg (the
  // credentials were refused) and when the security package fails; the context is
  // then released and Basic or Digest may answer.
  bool Answer(const std::vector<std::string>& Challenges, const std::string& Url, const std::string& UserName,
              const std::string& Password);
  // The value of the next hop's Authorization header, once; empty when none.
  std::string TakeValue();
  // The send has its answer: a closing token among its header values is read, and
  // the context released.
  void End(const std::vector<std::string>& Challenges, const std::string& Url);

 private:
  void Release();
  struct TState;
  std::unique_ptr<TState> FState;
  int FLegs = 0;
  bool FFailed = false;
};

// The parts of a hop's URL (wkWinInetHttp.cpp).
struct TUrlParts;

struct TRequestHandle : THandle {
  explicit TRequestHandle(std::shared_ptr<THandle> AParent)
      : THandle(THandleKind::hkRequest, std::move(AParent)) {}
  void ReleaseCurl() override {
    Transfer.reset();
    HopHeaders.Clear();
    HopProxyHeaders.Clear();
  }
  TConnectHandle& Connect() const { return static_cast<TConnectHandle&>(*Parent); }
  TRootHandle& Root() const { return Connect().Root(); }

  // HttpSendRequest: one hop after another (redirects, answers to 401 and 407)
  // until an answer is final; 0 or the error.
  DWORD Send(const std::string& ExtraHeaders, const void* Optional, DWORD OptionalLength);

  std::string Verb, Object, Version, Referrer;
  std::vector<std::string> AcceptTypes;
  DWORD Flags = 0;
  std::vector<std::pair<std::string, std::string>> Headers;
  std::string Method;                  // of the last hop
  TSlist HopHeaders, HopProxyHeaders;  // declared before Transfer: destroyed after it
  std::unique_ptr<TTransfer> Transfer;
  bool HasResponse = false;
  std::string Url;  // of the last hop
  // The challenges of the last 401 and 407, answered by the next send once
  // credentials are set; with what the Digest answers count.
  std::vector<std::string> ServerChallenge, ProxyChallenge;
  std::string ServerChallengeOrigin;
  uint32_t ServerNonceCount = 0, ProxyNonceCount = 0;
  std::string ServerNonce, ProxyNonce;
  TSecurityExchange ServerSecurity;

 private:
  // The hops of one send, from Url; Body may be dropped by a redirect.
  DWORD Exchange(std::string& Body);
  // Sets the transfer up for the next hop to Url and starts it; Sent...Auth tell
  // whether the hop answers a challenge of the server or of the proxy.
  DWORD StartHop(const std::string& Body, bool& SentServerAuth, bool& SentProxyAuth);
  // The hop's URL, proxy (Tunnel: a CONNECT through it), agent and HTTP version.
  void SetHopTarget(const TUrlParts& Parts, const std::string& Proxy, bool Tunnel);
  // The hop's method, with Body as its content.
  void SetHopMethod(const std::string& Body);
  // The hop's answers to the last challenges of the server and (when Proxied) the
  // proxy; empty where the hop answers none.
  void HopAuthorizations(const TUrlParts& Parts, bool Proxied, bool Tunnel, std::string& ServerAuth,
                         std::string& ProxyAuth);
  // The caller's headers with the answers in place of its own, and the defaults.
  void SetHopHeaders(const std::string& Body, const std::string& ServerAuth, const std::string& ProxyAuth);
  // The hop's checks, and for an https hop (Secure) the authorities it trusts.
  void SetHopTls(bool Secure);
  // Drives the hop until its head has arrived; 0 when it holds a usable answer.
  DWORD ReadHopHead();
  // True when the answer is a redirect that the next hop follows (Url, Method and
  // Body changed for it); false with Error set when it cannot be followed, false
  // alone when the answer is no redirect to follow.
  bool FollowRedirect(int Code, const std::vector<std::string>& Lines, std::string& Body, int& Redirects,
                      DWORD& Error);
  // A 401 or 407 that the next hop answers with the credentials; the challenge is
  // kept in any case. Tries counts the answers of this send.
  bool AnswerServerChallenge(int Code, const std::vector<std::string>& Lines, bool SentServerAuth,
                             int& Tries);
  bool AnswerProxyChallenge(int Code, const std::vector<std::string>& Lines, bool SentProxyAuth, int& Tries);
  // Whether the Basic or Digest challenge can be answered; the rest of the answer
  // is then discarded.
  bool AnswersChallenge(const std::vector<std::string>& Challenges, const std::string& UserName,
                        const std::string& Password, uint32_t NonceCount, std::string Nonce);
  // The hops of one send so far.
  struct TSendCounts {
    int Redirects = 0, ServerTries = 0, ProxyTries = 0;
  };
};

struct TFtpFileHandle : THandle {
  explicit TFtpFileHandle(std::shared_ptr<THandle> AParent)
      : THandle(THandleKind::hkFtpFile, std::move(AParent)) {}
  void ReleaseCurl() override { Transfer.reset(); }
  std::unique_ptr<TTransfer> Transfer;
  int64_t FileSize = -1;
};

struct TFindHandle : THandle {
  explicit TFindHandle(std::shared_ptr<THandle> AParent)
      : THandle(THandleKind::hkFtpFind, std::move(AParent)) {}
  void ReleaseCurl() override { Transfer.reset(); }
  std::unique_ptr<TTransfer> Transfer;
};

// ---- handle table (wkWinInetHandles.cpp)
void EnsureCurl();
std::shared_ptr<THandle> FindHandle(HINTERNET Handle);
// Registers a new handle under its parent (fails with 12017 when the parent has
// been closed meanwhile) and gives it its id.
bool RegisterHandle(const std::shared_ptr<THandle>& Handle);
// Takes back a handle that was never handed out (its open failed).
void UnregisterHandle(const std::shared_ptr<THandle>& Handle);
// Sets the last error and returns Result.
template <typename T>
T Fail(DWORD Code, T Result) {
  SetLastError(Code);
  return Result;
}
std::string FormatHostForUrl(const std::string& Host);

// A line of a request or answer head, or an FTP command or reply, as a trace shows
// it: the values of credentials and cookies masked (see TwkTraceSink).
std::string MaskTraceLine(const std::string& Line);
// Url with the password of its user information masked.
std::string MaskUrlPassword(const std::string& Url);

// ---- trusted authorities (wkWinInetTrust.cpp)
// The trust for an extra CA file beside the system's authorities (empty: the
// system's alone), one for every caller with the same settings while their files
// stay unchanged; null when the extra file cannot be read.
std::shared_ptr<TTrust> TrustFor(const std::string& ExtraCaFile);

// ---- TLS (wkWinInetTls.cpp)
CURLcode SslContextCallback(CURL* Easy, void* SslContext, void* Transfer);
// The WinInet code for a failed certificate check, from curl's verify result.
DWORD CertificateErrorCode(long VerifyResult);
// True when the policy relaxes nothing and adds no certificate, so that the
// connection may be shared with other requests.
bool IsDefaultTls(const TTlsPolicy& Policy);

// ---- authentication (wkWinInetAuth.cpp)
// The value of an Authorization (or Proxy-Authorization) header answering the
// best Basic or Digest challenge among Challenges (header values), empty when
// none can be answered. NonceCount and Nonce carry Digest's count between answers.
std::string AnswerChallenge(const std::vector<std::string>& Challenges, const std::string& UserName,
                            const std::string& Password, const std::string& Method, const std::string& Uri,
                            uint32_t& NonceCount, std::string& Nonce);
// True when Challenges holds a Digest challenge that says the nonce was stale.
bool IsStaleChallenge(const std::vector<std::string>& Challenges);

// ---- FTP (wkWinInetFtp.cpp)
// Logs in on a new FTP connect handle; 0 or the error.
DWORD FtpLogin(TConnectHandle& Connect);
// The curl URL of a path on an FTP connect handle.
std::string FtpUrl(const TConnectHandle& Connect, const std::string& Path);

}  // namespace wkinet
