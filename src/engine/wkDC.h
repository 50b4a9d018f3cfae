// The worker threads of the transfer engine. A TwkCustomThreader fetches what is
// known about one resource (size, date, type, range support) through the actions
// of an internet connection, retrying a failed attempt after a pause; a
// TwkDownLoadThreader fetches one byte range of it (or all of it) in blocks and
// writes every block at its place in the item's data stream. Every event runs on
// the thread that created the worker (normally the main thread) while the worker
// waits, through the worker's synchronizer.
//
// wkDC.cpp holds the thread body and the resource information, wkDCHttp.cpp the
// HTTP request exchange, wkDCDownLoad.cpp the download worker.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "crypto/wkCertificate.h"
#include "engine/wkRateLimiter.h"
#include "framework/wkClasses.h"
#include "framework/wkClassesStreams.h"
#include "framework/wkClassesStrings.h"
#include "framework/wkThread.h"
#include "framework/wkTypes.h"
#include "http/wkFtpUtils.h"
#include "http/wkHttpUtils.h"
#include "inet/wkDCUtils.h"
#include "inet/wkInternetConnection.h"
#include "inet/wkCookieJar.h"
#include "inet/wkSyncUtils.h"
#include "text/wkUriUtils.h"

// Certificate errors a transfer may ignore; TwkCertificateVerifyFlags holds them as
// bits (bit N for the flag of ordinal N), the form the property stream uses for sets.
enum TwkCertificateVerifyFlag : uint8_t {
  cfIgnoreCommonNameInvalid,
  cfIgnoreDateInvalid,
  cfIgnoreUnknownAuthority,
  cfIgnoreRevocation,
  cfIgnoreWrongUsage,
  cfIgnoreChainPolicyErrors,
  // Not a certificate check: lets a redirect lead from https to plain http, which is
  // refused otherwise (the rest of the transfer would go unprotected).
  cfIgnoreRedirectToHttp,
};
using TwkCertificateVerifyFlags = uint32_t;
constexpr TwkCertificateVerifyFlags CertificateFlag(TwkCertificateVerifyFlag Flag) { return 1u << Flag; }
constexpr bool HasCertificateFlag(TwkCertificateVerifyFlags Flags, TwkCertificateVerifyFlag Flag) {
  return (Flags & CertificateFlag(Flag)) != 0;
}

// Events of the workers; the first argument is always the worker.
using TwkOnStatusChanged = std::function<void(TObject* Sender, TwkProcessStatus Status)>;
using TwkOnError = std::function<void(TObject* Sender, const std::string& Error, int32_t ErrorCode)>;
using TwkOnGetResourceInfo = std::function<void(TObject* Sender, TwkResourceInfo* ResourceInfo)>;
using TwkOnUrlParsing = std::function<void(TObject* Sender, TwkUrlParser* AURLComponents)>;
// ResourcePos is the offset just after the block; CurrentData[CurrentDataSize] is 0.
using TwkOnDataProceed = std::function<void(TObject* Sender, TwkResourceInfo* ResourceInfo,
                                            int64_t ResourcePos, char* CurrentData, int32_t CurrentDataSize)>;
// Before the pause that precedes another attempt: Attempt is the number of that
// attempt, Of the number of attempts in all, DelayMs the pause and Reason why the
// last one failed ("503 Service Unavailable", or the error's text).
using TwkOnRetry = std::function<void(TObject* Sender, int32_t Attempt, int32_t Of, int32_t DelayMs,
                                      const std::string& Reason)>;
// A line of what goes over the wire (see TwkTraceSink); credentials masked.
using TwkOnTrace = std::function<void(TObject* Sender, const std::string& Line)>;
// The position after the last block written, for handlers that follow progress and
// not the data (see the download worker's OnProgress).
using TwkOnProgress =
    std::function<void(TObject* Sender, TwkResourceInfo* ResourceInfo, int64_t ResourcePos)>;
// The handler may give a client certificate (which stays its own: the internet
// layer takes references of its own) and sets Handled when it has decided.
using TwkGetCertificateEvent = std::function<void(TObject* Sender, TwkCertificate*& ACertificate,
                                                  TwkCertificateList* AExtraCerts, bool& Handled)>;

// The user agent a worker gives the server unless told otherwise.
extern const char* const SDefaultInternetAgent;  // "Mozilla/4.0 (compatible; Tesmir Internet Suite)"
// Answers to a range request that do not carry the range asked for (see
// TwkDownLoadThreader).
extern const char* const SRangeNotServed;  // "The server sent the whole resource instead of bytes %lld-%lld"
extern const char* const SWrongContentRange;  // "The server sent the bytes \"%s\" instead of %lld-%lld"
extern const char* const SDataEndedEarly;     // "The data ended %lld bytes before the end of the range"
// What a worker reports for a failure that carries no message at all.
extern const char* const SUnknownWorkerFailure;  // "The transfer ended on an unknown failure"
// An answer whose status is neither 200 nor 206 holds no bytes of the resource.
extern const char* const SNotTheResource;  // "The server's answer is not the resource, code = %d"
// A 206 to a request without Range.
extern const char* const SPartForWholeRequest;  // "The server sent the bytes \"%s\" to a request for ..."
// "The resource changed on the server during the download: %s"
extern const char* const SResourceChanged;

// The longest pause a server's Retry-After can ask for, unless MaxReconnectAfter is
// longer still.
constexpr int32_t kMaxRetryAfterMs = 60000;
// The pause after the Failed-th attempt has failed: ReconnectAfter, doubled with
// every further failure up to MaxReconnectAfter when that is longer (else every
// pause is ReconnectAfter); a Retry-After of the server (RetryAfterMs, -1: none)
// lengthens it, up to the longer of MaxReconnectAfter and kMaxRetryAfterMs.
int32_t RetryPause(int32_t Failed, int32_t ReconnectAfter, int32_t MaxReconnectAfter, int64_t RetryAfterMs);
// The milliseconds a Retry-After value asks for: delay-seconds, or an HTTP date
// against Answered (the answer's Date, or the local time when it has none; both
// local date-times); -1 when it is neither.
int64_t ParseRetryAfter(const std::string& Value, TDateTime Answered);
// The kind of a failure that ended an attempt or a worker.
TwkErrorKind ErrorKindOfException(const std::exception& E);

// A Content-Range value "bytes First-Last/Total" (Total may be "*", then -1); false
// when it is not that, or when the positions do not fit (Last before First, a Total
// that is not past Last).
bool ParseContentRange(const std::string& Text, int64_t& First, int64_t& Last, int64_t& Total);

// The range error: the server's answer does not fit the range asked for. It is not
// an internet error, so the worker does not ask the same server again.
class EwkRangeError : public Exception {
 public:
  using Exception::Exception;
};

// The answer belongs to another version of the resource than the one the plan was
// made for: its bytes must not join those written already.
class EwkResourceChangedError : public EwkRangeError {
 public:
  using EwkRangeError::EwkRangeError;
};

// How a worker lets go of an action it holds (TwkHeldAction): with
// KeepInConnection the action goes back to its connection, which keeps it listed for
// the next attempt or worker and frees it when it closes; otherwise it is freed.
struct TwkActionRelease {
  bool KeepInConnection = false;
  void operator()(TwkInternetAction* Action) const {
    if (!KeepInConnection) delete Action;
  }
};
// An action a worker holds for one attempt; let go of when the holder goes, also
// through an exception.
template <class T>
using TwkHeldAction = std::unique_ptr<T, TwkActionRelease>;
// The action is freed when let go of, never kept: it cannot serve again.
template <class T>
void NeverKeep(TwkHeldAction<T>& Action) {
  Action.get_deleter().KeepInConnection = false;
}

class TwkCustomThreader : public TThread {
 public:
  // Suspended; DataStream (not owned) is none for an information-only worker.
  TwkCustomThreader(const std::string& AURL, TStream* ADataStream);
  ~TwkCustomThreader() override;

  // Resumes the thread.
  virtual void Start();
  // Marks the thread terminated, cuts a pause between attempts short and aborts the
  // running action. Any thread.
  void Stop();
  // Aborts the running action of the effective connection (creating the own
  // connection when there is none yet).
  virtual void Abort();
  // Waits until the thread has ended, also when it frees itself meanwhile. On the
  // synchronizer's base thread the calls the worker sends are run while waiting.
  void WaitForEnd();
  // Every time-out and pause passes through here.
  virtual int32_t GetTimeOut(int32_t Value) { return Value; }

  // The information worker of a download whose data phase follows: an answer to
  // its GET that holds the whole resource (a 200 without any content coding) stays
  // unread in its own connection, with the root and connect handles it came over,
  // for the data worker to read that fetches the whole resource (TakeOverAnswer):
  // no second connection, handshake or request for bytes that are on their way
  // already. Unless taken, it goes with the worker. Set before Start.
  void SetKeepsAnswer(bool Value) { FKeepsAnswer = Value; }
  // True once an answer has been kept (read after the worker's reads are over).
  bool GetAnswerKept() const { return FAnswerKept; }
  // Takes over the answer Info kept (see SetKeepsAnswer) with Info's own
  // connection, for this worker's first attempt, which reads its body in place of
  // asking the server; false, and nothing changes, when Info kept none. On the
  // base thread, before Start, once Info's reads are over (its termination report).
  bool TakeOverAnswer(TwkCustomThreader& Info);

  // The effective connection: the shared one when set, else the own one (made now
  // when there is none).
  TwkInternetConnection* GetConnection();
  // Shares AConnection (none: back to an own connection); frees the own one.
  void SetConnection(TwkInternetConnection* AConnection);
  // The effective resource information: the shared one when set, else the own one
  // (none until a response has been read).
  TwkResourceInfo* GetResourceInfo() const {
    return FResourceInfo != nullptr ? FResourceInfo : FOwnResourceInfo.get();
  }
  // Shares Info (not owned); the own information is freed.
  void SetResourceInfo(TwkResourceInfo* Info);
  // Takes over every part of Parser; the worker then skips its own parsing.
  void SetUrlParser(const TwkUrlParser& Parser);
  TwkUrlParser& GetURLParser() { return FURLParser; }

  const std::string& GetURL() const { return FURL; }
  void SetURL(const std::string& Value) { FURL = Value; }
  TStream* GetDataStream() const { return FDataStream; }
  const std::string& GetErrorText() const { return FErrorText; }
  int32_t GetErrorCode() const { return FErrorCode; }
  // The kind of the last reported error, and the URL (without credentials) of the
  // request it happened on, after any redirect ("" when not known).
  TwkErrorKind GetErrorKind() const { return FErrorKind; }
  const std::string& GetErrorWhere() const { return FErrorWhere; }
  TwkProcessStatus GetStatus() const { return FStatus; }
  // The worker ended because the resource is no longer the version it was fetching
  // (read once the worker has reported its failure).
  bool GetResourceChanged() const { return FResourceChanged; }
  // The attempts the worker has made (read once it has ended).
  int32_t GetAttempts() const { return FAttempts; }
  // The worker's failure is one another attempt could mend: an internet error or an
  // answer that did not fit the range asked for, not a local failure (the file, the
  // memory, a handler's own exception). Read once the worker has reported it.
  bool GetFailureRetriable() const { return FFailureRetriable; }
  // A pause before the first attempt, ms (a range its item tries again waits the
  // retry pause first; a stop cuts it short).
  void SetStartDelay(int32_t Value) { FStartDelay = Value; }
  // The worker ended at a refusal its item let it yield to (see OnRefusal; read
  // once it has reported its failure), and the pause the server asked for with
  // Retry-After, ms (-1: none).
  bool GetRefused() const { return FRefused; }
  int64_t GetRetryAfterMs() const { return FRetryAfterMs; }

  // The TimeOut setting (GetTimeOut is the slot every time-out passes through).
  int32_t GetTimeOutValue() const { return FTimeOut; }
  void SetTimeOut(int32_t Value) { FTimeOut = Value; }
  int32_t GetTryCount() const { return FTryCount; }
  void SetTryCount(int32_t Value) { FTryCount = Value; }
  int32_t GetBatchSize() const { return FBatchSize; }
  // A size not above 0 is ignored: blocks of no bytes would end every transfer at once.
  void SetBatchSize(int32_t Value) {
    if (Value > 0) FBatchSize = Value;
  }
  int32_t GetReconnectAfter() const { return FReconnectAfter; }
  void SetReconnectAfter(int32_t Value) { FReconnectAfter = Value; }
  // The longest pause between attempts (see RetryPause); 0: pauses do not grow.
  int32_t GetMaxReconnectAfter() const { return FMaxReconnectAfter; }
  void SetMaxReconnectAfter(int32_t Value) { FMaxReconnectAfter = Value; }
  // The time-out of making a connection, in the internet layer (0: the layer's).
  int32_t GetConnectTimeOut() const { return FConnectTimeOut; }
  void SetConnectTimeOut(int32_t Value) { FConnectTimeOut = Value; }
  // The addresses a host name's connections use: 0 any, 4 IPv4 only, 6 IPv6 only.
  int32_t GetAddressFamily() const { return FAddressFamily; }
  void SetAddressFamily(int32_t Value) { FAddressFamily = Value; }
  // Ask for the resource information with HEAD rather than GET: no byte of the
  // body is sent.
  bool GetHeadForInfo() const { return FHeadForInfo; }
  void SetHeadForInfo(bool Value) { FHeadForInfo = Value; }
  // The speed limit shared with the other workers of the download (none: no limit).
  const std::shared_ptr<TwkRateLimiter>& GetRateLimiter() const { return FRateLimiter; }
  void SetRateLimiter(std::shared_ptr<TwkRateLimiter> Value) { FRateLimiter = std::move(Value); }
  // The cookies shared with the other workers (none: each request keeps its own,
  // across its redirects).
  const std::shared_ptr<TwkCookieJar>& GetCookieJar() const { return FCookieJar; }
  void SetCookieJar(std::shared_ptr<TwkCookieJar> Value) { FCookieJar = std::move(Value); }
  bool GetKeepConnection() const { return FKeepConnection; }
  void SetKeepConnection(bool Value) { FKeepConnection = Value; }
  bool GetPassiveFTPMode() const { return FPassiveFTPMode; }
  void SetPassiveFTPMode(bool Value) { FPassiveFTPMode = Value; }
  bool GetAllowCompression() const { return FAllowCompression; }
  void SetAllowCompression(bool Value) { FAllowCompression = Value; }
  bool GetDoNotGetResourceInfo() const { return FDoNotGetResourceInfo; }
  void SetDoNotGetResourceInfo(bool Value) { FDoNotGetResourceInfo = Value; }
  bool GetUseInternetErrorDialog() const { return FUseInternetErrorDialog; }
  void SetUseInternetErrorDialog(bool Value) { FUseInternetErrorDialog = Value; }
  TwkCertificateVerifyFlags GetCertificateFlags() const { return FCertificateFlags; }
  void SetCertificateFlags(TwkCertificateVerifyFlags Value) { FCertificateFlags = Value; }
  const std::string& GetProxyBypass() const { return FProxyBypass; }
  void SetProxyBypass(const std::string& Value) { FProxyBypass = Value; }
  const std::string& GetInternetAgent() const { return FInternetAgent; }
  void SetInternetAgent(const std::string& Value) { FInternetAgent = Value; }
  // The resource offset of the next byte to fetch, and the bytes still to fetch
  // (-1: the whole resource, no range).
  int64_t GetResourcePos() const { return FResourcePos; }
  void SetResourcePos(int64_t Value) { FResourcePos = Value; }
  int64_t GetBytesToProceed() const { return FBytesToProceed; }
  void SetBytesToProceed(int64_t Value) { FBytesToProceed = Value; }
  // The item's lock around the shared data stream (not owned; may be none).
  TCriticalSection* GetDataLock() const { return FDataLock; }
  void SetDataLock(TCriticalSection* Value) { FDataLock = Value; }
  // Holds DataLock while it lives; holds nothing without one.
  std::unique_lock<TCriticalSection> LockData() const {
    return FDataLock != nullptr ? std::unique_lock<TCriticalSection>(*FDataLock)
                                : std::unique_lock<TCriticalSection>();
  }

  TStrings& GetRequestHeaders() { return FRequestHeaders; }
  void SetRequestHeaders(const TStrings& Value) { FRequestHeaders.Assign(Value); }
  TwkFtpProxySettings& GetFtpProxySettings() { return FFtpProxySettings; }
  TwkHttpProxySettings& GetHttpProxySettings() { return FHttpProxySettings; }
  // The raw header lines of the last HTTP response, the status line first.
  TStrings& GetResponseHeader() { return FResponseHeader; }
  TwkThreadSynchronizer* GetSynchronizer() const { return FSynchronizer.get(); }
  // The results of the last OnGetCertificate.
  TwkCertificate* GetCertificate() const { return FCertificate; }
  bool GetCertificateHandled() const { return FCertificateHandled; }

  TwkOnStatusChanged OnStatusChanged;
  TwkOnError OnError;
  TwkOnGetResourceInfo OnGetResourceInfo;
  TwkOnUrlParsing OnUrlParsing;
  TwkOnDataProceed OnDataProceed;
  TwkGetCertificateEvent OnGetCertificate;
  TwkOnRetry OnRetry;
  // Assigned before the start, it asks the internet layer for every line.
  TwkOnTrace OnTrace;
  // Asked, on the base thread, when an attempt that has received no byte is
  // refused (a 503 or 429, or a connection dropped before any answer): true ends
  // the worker at once, failed and without attempts of its own, because its item
  // takes the range up again on a connection the server allows; false (and when
  // unassigned) retries as with any failure.
  std::function<bool(TObject* Sender)> OnRefusal;

 protected:
  void DoTerminate() override;
  void Execute() override;
  virtual void GetHttpResourceInfo(TwkConnectAction* ConnectAction);
  virtual void GetFtpResourceInfo(TwkConnectAction* ConnectAction);
  virtual void ProcessHttp(TwkConnectAction* ConnectAction);
  virtual void ProcessFtp(TwkConnectAction* ConnectAction);
  // One attempt: open, connect, the protocol's work; the actions released after.
  virtual void Process();

  void ChangeStatus(TwkProcessStatus S);
  // After the Failed-th attempt failed with E: the pause before the next one, told
  // through OnRetry (unless stopped), and waited for; a stop cuts it short.
  // E, met in an attempt that began at StatusesBefore answers and at Position, is
  // a refusal (see OnRefusal) and the item lets the worker yield to it.
  bool YieldsTo(const EwkInternetError& E, int32_t StatusesBefore, int64_t Position);
  void PauseBeforeRetry(int32_t Failed, int32_t Tries, const EwkInternetError& E);
  // Waits Ms milliseconds unless stopped; a stop cuts the wait short.
  void Pause(int32_t Ms);
  // The settings of the internet layer that go with the root handle Root: the
  // connection's time-out, the address family, the cookies and the trace.
  void ApplyRootOptions(HINTERNET Root);
  // Remembers the URL a request went to last (after its redirects), for messages.
  void NoteRequestUrl(HINTERNET Request);
  // Does nothing once the worker is stopped. An empty Message takes the thread's
  // last error and its text; Extra is appended after ": ".
  void ReportError(const std::string& Message, const std::string& Extra, int32_t Code,
                   TwkErrorKind Kind = ekOther);
  void PrepareUrl();
  // The resource information of the base class (both protocols).
  void GetResourceInfoOf(TwkConnectAction* ConnectAction);
  // Makes sure there is an effective resource information and names it after the
  // URL's path.
  void EnsureResourceInfo();
  // Runs Update on the effective resource information (made first when there is
  // none). A shared information is written on the synchronizer's base thread, where
  // its readers run: so the workers of one resource never write it at once, and
  // never while the item reads it.
  void UpdateResourceInfo(const std::function<void(TwkResourceInfo& Info)>& Update);
  // Takes Action into the worker's hold: let go of, it stays in the connection for
  // reuse with KeepConnection and is freed otherwise.
  template <class T>
  TwkHeldAction<T> Hold(std::unique_ptr<T> Action) const {
    return TwkHeldAction<T>(Action.release(), TwkActionRelease{FKeepConnection});
  }
  // Takes the first action of class T that the connection keeps and whose handles
  // still work into the worker's hold (none when there is no such action); one whose
  // root handle has been closed (by a time-out or an abort) is freed instead.
  template <class T>
  TwkHeldAction<T> FindLiveAction();
  // Opens the file of the URL's path on ConnectAction's session. A file that fails
  // to open is freed: a later attempt has no use for it.
  std::unique_ptr<TwkFtpOpenFileAction> OpenFtpFile(TwkConnectAction* ConnectAction);
  std::string GetProxyText() const;
  // Raises an event on the base thread; does nothing when Handler is unassigned.
  void Synchronize(const std::function<void()>& Call);

  // ---- HTTP request exchange (wkDCHttp.cpp)
  // A request whose open failed is freed: a later attempt would find a request
  // without a handle.
  std::unique_ptr<TwkHttpOpenRequestAction> OpenRequest(TwkConnectAction* ConnectAction,
                                                        const std::string& Verb = "GET");
  DWORD GetRequestFlags() const;
  void AddRequestHeaders(TwkHttpOpenRequestAction* RequestAction);
  // Sends with recovery and the 401 / 407 cycles, then reads the status.
  void SendRequest(TwkHttpOpenRequestAction* RequestAction);
  void SendWithRecovery(TwkHttpOpenRequestAction* RequestAction, TwkHttpSendRequestAction* SendAction);
  bool HandleSendError(TwkHttpOpenRequestAction* RequestAction, DWORD Code);
  void ApplyCertificateFlags(TwkHttpOpenRequestAction* RequestAction);
  void ProvideClientCertificate(TwkHttpOpenRequestAction* RequestAction);
  void ReadStatus(TwkHttpOpenRequestAction* RequestAction);
  // The pause the last answer's Retry-After asks for, kept for the retry.
  void ReadRetryAfter();
  void ParseHeaders(TwkHttpOpenRequestAction* RequestAction);
  // The status code ReadStatus read last (0 when it could not be read).
  int32_t GetLastStatusCode() const { return FLastStatusCode; }
  // A 206 answers a request without Range: the part it holds, from its
  // Content-Range; raises when that is not the whole resource and Whole is asked
  // for, or when the resource's size cannot be told from it.
  void CheckPartForWholeRequest(TwkHttpOpenRequestAction* RequestAction, bool Whole);
  // Raises EwkResourceChangedError and remembers why the worker ended.
  [[noreturn]] void ResourceChanged(const std::string& Why);

  TwkInternetConnection* GetOwnConnection() const { return FOwnConnection.get(); }
  // The request whose answer this worker took over (TakeOverAnswer), in the
  // worker's hold, once: none when there is none or its handles were closed since.
  // Its body can be read only once, so it never stays in the connection.
  TwkHeldAction<TwkHttpOpenRequestAction> TakeKeptRequest();
  // The effective resource information is the item's, shared with other workers.
  bool SharesResourceInfo() const { return FResourceInfo != nullptr; }

 private:
  std::string FURL;
  TStream* FDataStream;
  std::string FErrorText;
  int32_t FErrorCode = 0;
  int32_t FTimeOut = 5000;
  int32_t FTryCount = 5;
  int32_t FBatchSize = 8192;
  std::unique_ptr<TwkInternetConnection> FOwnConnection;
  TwkInternetConnection* FConnection = nullptr;
  std::atomic<TwkProcessStatus> FStatus{psUnknown};
  TwkUrlParser FURLParser;
  TwkCertificateVerifyFlags FCertificateFlags = 0;
  bool FUseInternetErrorDialog = false;
  TwkCertificate* FCertificate = nullptr;
  bool FCertificateHandled = false;
  std::string FProxyBypass;
  std::string FInternetAgent;
  std::unique_ptr<TwkResourceInfo> FOwnResourceInfo;
  TCriticalSection* FDataLock = nullptr;
  TCriticalSection FConnectionLock;
  int64_t FBytesToProceed = -1;
  int64_t FResourcePos = 0;
  bool FKeepConnection = false;
  bool FPassiveFTPMode = false;
  int32_t FReconnectAfter = 5000;
  HANDLE FStopEvent;
  bool FAllowCompression = false;
  std::unique_ptr<TwkThreadSynchronizer> FSynchronizer;
  TStringList FRequestHeaders;
  bool FDoNotGetResourceInfo = false;
  TwkFtpProxySettings FFtpProxySettings;
  TwkHttpProxySettings FHttpProxySettings;
  TStringList FResponseHeader;
  TwkResourceInfo* FResourceInfo = nullptr;
  int32_t FLastStatusCode = 0;
  bool FResourceChanged = false;
  int32_t FAttempts = 0;
  bool FFailureRetriable = false;
  int32_t FStartDelay = 0;
  bool FRefused = false;
  // Answers whose status was read, so that a refusal can tell a dropped
  // connection before any answer from one after it.
  int32_t FStatusesRead = 0;
  TwkErrorKind FErrorKind = ekNone;
  std::string FErrorWhere;
  // Of the last answer: its status text and the Retry-After it asked for (-1: none).
  std::string FLastStatusText;
  int64_t FRetryAfterMs = -1;
  int32_t FMaxReconnectAfter = 0;
  int32_t FConnectTimeOut = 0;
  int32_t FAddressFamily = 0;
  bool FHeadForInfo = false;
  bool FKeepsAnswer = false;
  bool FAnswerKept = false;
  // The first attempt reads the answer taken over from the information worker.
  bool FHasTakenAnswer = false;
  std::shared_ptr<TwkRateLimiter> FRateLimiter;
  std::shared_ptr<TwkCookieJar> FCookieJar;
  // Passes the internet layer's trace lines on to this worker while it lives.
  std::shared_ptr<struct TwkTraceRelay> FTraceRelay;
};

// The worker of a download item: one byte range (ResourcePos, BytesToProceed) or the
// whole resource (BytesToProceed -1), in blocks of at most BatchSize bytes: each read
// returns what has arrived, so a block is a piece as the network delivered it, and
// the read's time-out is the time without any byte. Each block is written at its
// offset under DataLock and reported through OnDataProceed before the next is read,
// so the reported position is always what is in the stream. What arrives is checked
// against the range asked for, so that no byte is written at an offset it does not
// belong to: a 206 must carry the Content-Range asked for; a 200 (the whole resource)
// is taken only by a range that starts at 0; a transfer that starts before
// ResourcePos (a 200, an FTP server that refuses a restart offset) has the bytes
// before it skipped, not written. A range request names the version it continues
// (If-Range); an answer of another version (another total, ETag or date, or the whole
// resource in place of the range) ends the worker with EwkResourceChangedError, and
// the item starts over.
class TwkDownLoadThreader : public TwkCustomThreader {
 public:
  TwkDownLoadThreader(const std::string& AURL, TStream* ADataStream, bool AInfoOnly);

  bool GetInfoOnly() const { return FInfoOnly; }
  // Bytes in the last block read.
  int32_t GetBlockSize() const { return FBlockSize; }
  // Bytes this worker has written (and reported).
  int64_t GetBytesReceived() const { return FBytesReceived; }
  int32_t GetProgressInterval() const { return FProgressInterval; }
  void SetProgressInterval(int32_t Value) {
    if (Value > 0) FProgressInterval = Value;
  }

  // Progress without the data, for handlers that follow the position only: while
  // OnDataProceed is unassigned, OnProgress gets the position after the last block
  // written, queued to the base thread at most every ProgressInterval milliseconds
  // (the worker goes on reading meanwhile), and once more, waited for, when the
  // reads of an attempt end, so that a range that stops or fails is recorded as far
  // as it was written before any status change. A handler that needs every block
  // and its bytes assigns OnDataProceed, which is raised for each one and waited for.
  TwkOnProgress OnProgress;

  // Takes the range's end (ResourcePos + BytesToProceed) as set by now.
  void Start() override;
  // Where the worker's range starts in the resource (set before Start; -1, the
  // default: at the first byte the worker fetches). Only a range that starts at 0
  // takes the whole resource in place of its bytes.
  void SetRangeStart(int64_t Value) { FRangeStart = Value; }
  // Ends the range at End (the offset after its last byte), or just after the
  // bytes written already when they reach past End; returns the end now in force
  // (-1 for a worker without a range). The worker writes nothing past it and ends
  // there. Any thread.
  int64_t LimitRangeEnd(int64_t End);
  // The offset after the range's last byte (-1: no range).
  int64_t GetRangeEnd() const { return FRangeEnd.load(); }
  // Asked, on the base thread, when a range that starts at 0 is answered with the
  // whole resource: true lets the worker go on to the end of the resource as the
  // only stream (the handler has the other ranges cancelled), false keeps it to its
  // range.
  std::function<bool(TObject* Sender)> OnWholeResource;

 protected:
  void ProcessHttp(TwkConnectAction* ConnectAction) override;
  void ProcessFtp(TwkConnectAction* ConnectAction) override;
  void AddRangeHeader(TwkHttpOpenRequestAction* RequestAction);
  // Checks the data response against the range; returns the resource offset of the
  // body's first byte.
  int64_t CheckRangeResponse(TwkHttpOpenRequestAction* RequestAction);
  // Raises EwkResourceChangedError when the answer is not of the version asked for.
  void CheckSameVersion(TwkHttpOpenRequestAction* RequestAction, int32_t Status);
  // Asks the server to start the file at ResourcePos; false when it is not asked
  // (nothing to skip, or the server refused it before).
  bool RestartFtpAt(TwkConnectAction* ConnectAction);
  // Reads the body of Action; TransferPos is the resource offset of its first byte.
  void ReadData(TwkInternetResourceAction* Action, int64_t TransferPos);
  // Reads the whole resource's answer the information worker kept (its bytes from
  // offset 0) for this worker's range, or for the whole resource.
  void ReadTakenAnswer(TwkHttpOpenRequestAction* Request);
  // Reads into Buffer, which holds Capacity bytes (and one more for a 0 after a
  // block), until the range or the answer ends.
  void ReadBlocks(TwkInternetReadFileAction& ReadAction, char* Buffer, int32_t Capacity, int64_t TransferPos);
  // Writes the Held bytes at the start of Buffer at ResourcePos, within the range,
  // counts and reports them, and empties Held; false when the range has reached
  // its end (what lay past it was dropped).
  bool WriteHeld(char* Buffer, int32_t& Held);
  // Whether small reads are gathered into one write: when nobody takes every block
  // (OnDataProceed) and no speed limit paces the reads.
  bool GathersPieces() const;
  // The most bytes gathered before they are written.
  static constexpr int32_t kGatherSize = 256 * 1024;

 private:
  // What the resource information said of the version when the range was asked for.
  struct TVersion {
    int64_t Size = 0;
    std::string ETag, LastModified, IfRange;
  };
  TVersion ExpectedVersion();

  // The position waiting for OnProgress, shared with the calls queued for it, which
  // may run after the worker has gone: they touch the worker only while Queued.
  struct TProgressSlot {
    std::mutex Lock;
    bool Queued = false;
    int64_t Pos = -1, Delivered = -1;
  };
  bool CoalescesProgress() const { return !OnDataProceed && OnProgress; }
  void NoteProgress();
  void FlushProgress();
  // On the base thread: OnProgress with the slot's position, unless delivered.
  void DeliverProgress();

  bool FInfoOnly;
  int32_t FProgressInterval = 100;
  std::shared_ptr<TProgressSlot> FProgress = std::make_shared<TProgressSlot>();
  uint64_t FLastQueuedMs = 0;
  bool FEverQueued = false;
  int32_t FBlockSize = 0;
  int64_t FBytesReceived = 0;
  // ResourcePos when the worker started: a range that starts at 0 may take a 200.
  int64_t FFirstPos = -1;
  // The version the last range request was for, and the validator it sent in
  // If-Range (empty: none was known).
  TVersion FExpected;
  std::string FIfRange;
  // An FTP open with a restart offset failed: later attempts read from byte 0.
  bool FRestRefused = false;
  int64_t FRangeStart = -1;
  // The range's end and the end of what has been written, both guarded by
  // FEndLock: a write and a change of the end never cross.
  std::atomic<int64_t> FRangeEnd{-1};
  int64_t FWrittenEnd = 0;
  std::mutex FEndLock;
  // The end the last range request asked for.
  int64_t FAskedEnd = -1;
};
