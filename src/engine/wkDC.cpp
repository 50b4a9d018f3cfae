// The worker thread base: the thread body with its attempts and pauses, the URL,
// the open and connect actions, and the resource information of HTTP and FTP
// resources. The HTTP request exchange is in wkDCHttp.cpp.
#include "engine/wkDC.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>

#include "engine/wkStreams.h"
#include "http/wkHttpHeader.h"
#include "inet/wkWinInet.h"
#include "platform/wkThreadsQueue.h"
#include "platform/wkUtilsTime.h"
#include "text/wkUtilsDates.h"

const char* const SDefaultInternetAgent = "Mozilla/4.0 (compatible; Tesmir Internet Suite)";
const char* const SRangeNotServed = "The server sent the whole resource instead of bytes %lld-%lld";
const char* const SWrongContentRange = "The server sent the bytes \"%s\" instead of %lld-%lld";
const char* const SDataEndedEarly = "The data ended %lld bytes before the end of the range";
const char* const SUnknownWorkerFailure = "The transfer ended on an unknown failure";
const char* const SNotTheResource = "The server's answer is not the resource, code = %d";
const char* const SPartForWholeRequest =
    "The server sent the bytes \"%s\" to a request for the whole resource";
const char* const SResourceChanged = "The resource changed on the server during the download: %s";

namespace {

// What WinInet's FtpGetFileSize gives for a size it does not know (its low part all
// ones); such a size is taken as not learned.
constexpr int64_t kInvalidFtpFileSize = 0xFFFFFFFFll;

// Whether the handles an action works with are still open. A time-out or an abort
// closes the root handle, and with it every handle under it; the actions learn of it
// through HandleClosed, which zeroes their handles.
bool IsLive(TwkInternetAction* Action) {
  auto* Resource = dynamic_cast<TwkInternetResourceAction*>(Action);
  const bool HasResource = Resource == nullptr || Resource->GetResourceHandle() != nullptr;
  // The open action has no handle above it.
  if (dynamic_cast<TwkInternetOpenAction*>(Action) != nullptr) return HasResource;
  return HasResource && Action->GetInternetHandle() != nullptr;
}

}  // namespace

// Where the internet layer's trace lines go: to the worker while it lives. A line
// may still come from a call that a time-out left running after the worker's end.
struct TwkTraceRelay {
  std::mutex Lock;
  TwkCustomThreader* Worker = nullptr;
  void Forward(const std::string& Line) {
    std::lock_guard<std::mutex> L(Lock);
    if (Worker == nullptr || !Worker->OnTrace) return;
    try {
      TwkCustomThreader* W = Worker;
      W->GetSynchronizer()->Synchronize([W, &Line] { W->OnTrace(W, Line); });
    } catch (...) {
      // A trace handler's failure never reaches the internet layer.
    }
  }
};

int32_t RetryPause(int32_t Failed, int32_t ReconnectAfter, int32_t MaxReconnectAfter, int64_t RetryAfterMs) {
  int64_t Pause = std::max(ReconnectAfter, 0);
  if (MaxReconnectAfter > Pause) {
    for (int32_t I = 1; I < Failed && Pause < MaxReconnectAfter; ++I) Pause *= 2;
    Pause = std::min<int64_t>(Pause, MaxReconnectAfter);
  }
  if (RetryAfterMs > Pause)
    Pause = std::min<int64_t>(RetryAfterMs, std::max(MaxReconnectAfter, kMaxRetryAfterMs));
  return static_cast<int32_t>(Pause);
}

int64_t ParseRetryAfter(const std::string& Value, TDateTime Answered) {
  const std::string V = Trim(Value);
  if (V.empty()) return -1;
  if (std::all_of(V.begin(), V.end(), [](unsigned char C) { return C >= '0' && C <= '9'; }))
    return V.size() > 9 ? int64_t(999999999) * 1000 : std::stoll(V) * 1000;
  TDateTime At = 0;
  try {
    At = ParseHttpDate(V);
  } catch (const EConvertError&) {
    return -1;
  }
  // What the date parser cannot place reads as no date at all.
  if (!(At > 1)) return -1;
  const double Ms = (At - Answered) * 86400000.0;
  if (!(Ms > 0)) return 0;
  return Ms > 1e15 ? int64_t(1e15) : static_cast<int64_t>(std::llround(Ms));
}

TwkErrorKind ErrorKindOfException(const std::exception& E) {
  if (const auto* Internet = dynamic_cast<const EwkInternetError*>(&E)) return Internet->Kind;
  if (dynamic_cast<const EwkRangeError*>(&E) != nullptr) return ekProtocol;
  if (dynamic_cast<const EwkStreamError*>(&E) != nullptr || dynamic_cast<const EStreamError*>(&E) != nullptr)
    return ekLocalFile;
  return ekOther;
}

template <class T>
TwkHeldAction<T> TwkCustomThreader::FindLiveAction() {
  TwkInternetConnection* Conn = GetConnection();
  for (;;) {
    std::unique_ptr<T> Found(Conn->FindAction<T>());
    if (Found == nullptr || IsLive(Found.get())) return Hold(std::move(Found));
  }
}

template TwkHeldAction<TwkInternetOpenAction> TwkCustomThreader::FindLiveAction<TwkInternetOpenAction>();
template TwkHeldAction<TwkConnectAction> TwkCustomThreader::FindLiveAction<TwkConnectAction>();
template TwkHeldAction<TwkHttpOpenRequestAction>
TwkCustomThreader::FindLiveAction<TwkHttpOpenRequestAction>();
template TwkHeldAction<TwkFtpOpenFileAction> TwkCustomThreader::FindLiveAction<TwkFtpOpenFileAction>();

// ---- Life ---------------------------------------------------------------------------

TwkCustomThreader::TwkCustomThreader(const std::string& AURL, TStream* ADataStream)
    : FURL(AURL),
      FDataStream(ADataStream),
      FInternetAgent(SDefaultInternetAgent),
      FStopEvent(CreateEvent(false, false)),
      FSynchronizer(std::make_unique<TwkThreadSynchronizer>()),
      FTraceRelay(std::make_shared<TwkTraceRelay>()) {
  FTraceRelay->Worker = this;
}

TwkCustomThreader::~TwkCustomThreader() {
  // The body uses the members below: it has to be over before they go.
  TerminateAndWait();
  {
    std::lock_guard<std::mutex> L(FTraceRelay->Lock);
    FTraceRelay->Worker = nullptr;
  }
  SetConnection(nullptr);
  FOwnResourceInfo.reset();
  CloseHandle(FStopEvent);
  FSynchronizer.reset();
}

void TwkCustomThreader::Start() { TThread::Start(); }

void TwkCustomThreader::Stop() {
  Terminate();
  SetEvent(FStopEvent);
  Abort();
}

void TwkCustomThreader::Abort() {
  std::lock_guard<TCriticalSection> L(FConnectionLock);
  // An abort of a shared connection would cut short whatever runs on it: it is
  // asked only while this worker is the connection's caller. One that still waits
  // for its turn ends through its stop event.
  if (FConnection != nullptr)
    FConnection->AbortCaller(GetThreadID());
  else
    GetConnection()->Abort();
}

void TwkCustomThreader::WaitForEnd() {
  HANDLE Handle = DuplicateHandle(GetHandle());
  if (Handle == nullptr) return;
  if (GetCurrentThreadId() == FSynchronizer->GetBaseThreadId())
    WaitForObjectsDispatching(1, &Handle, FALSE, INFINITE);
  else
    WaitForSingleObject(Handle, INFINITE);
  CloseHandle(Handle);
}

TwkInternetConnection* TwkCustomThreader::GetConnection() {
  std::lock_guard<TCriticalSection> L(FConnectionLock);
  if (FConnection != nullptr) return FConnection;
  if (FOwnConnection == nullptr) FOwnConnection = std::make_unique<TwkInternetConnection>(nullptr);
  return FOwnConnection.get();
}

void TwkCustomThreader::SetConnection(TwkInternetConnection* AConnection) {
  std::lock_guard<TCriticalSection> L(FConnectionLock);
  FConnection = AConnection;
  FOwnConnection.reset();
}

bool TwkCustomThreader::TakeOverAnswer(TwkCustomThreader& Info) {
  std::unique_ptr<TwkInternetConnection> Taken;
  {
    std::scoped_lock L(Info.FConnectionLock, FConnectionLock);
    // A worker that shares a connection never has its own answer to give, nor may
    // it take one: the shared connection serves every worker of the item.
    if (!Info.FAnswerKept || Info.FOwnConnection == nullptr || FConnection != nullptr) return false;
    Info.FAnswerKept = false;
    Taken = std::move(Info.FOwnConnection);
    FOwnConnection = std::move(Taken);
  }
  FHasTakenAnswer = true;
  // The answer is this worker's last one: what the item reports of it, and the
  // status the range checks read.
  FResponseHeader.Assign(Info.FResponseHeader);
  FLastStatusCode = Info.FLastStatusCode;
  FLastStatusText = Info.FLastStatusText;
  FErrorWhere = Info.FErrorWhere;
  return true;
}

TwkHeldAction<TwkHttpOpenRequestAction> TwkCustomThreader::TakeKeptRequest() {
  if (!FHasTakenAnswer) return TwkHeldAction<TwkHttpOpenRequestAction>();
  FHasTakenAnswer = false;
  TwkHeldAction<TwkHttpOpenRequestAction> Request = FindLiveAction<TwkHttpOpenRequestAction>();
  if (Request != nullptr) NeverKeep(Request);
  return Request;
}

void TwkCustomThreader::SetResourceInfo(TwkResourceInfo* Info) {
  if (Info == GetResourceInfo()) return;
  FOwnResourceInfo.reset();
  FResourceInfo = Info;
}

void TwkCustomThreader::SetUrlParser(const TwkUrlParser& Parser) { FURLParser.Assign(Parser); }

// ---- Events -------------------------------------------------------------------------

void TwkCustomThreader::Synchronize(const std::function<void()>& Call) { FSynchronizer->Synchronize(Call); }

void TwkCustomThreader::DoTerminate() {
  if (OnTerminate) Synchronize([this] { OnTerminate(this); });
}

void TwkCustomThreader::ChangeStatus(TwkProcessStatus S) {
  if (S == FStatus) return;
  FStatus = S;
  if (OnStatusChanged) Synchronize([this, S] { OnStatusChanged(this, S); });
}

void TwkCustomThreader::ReportError(const std::string& Message, const std::string& Extra, int32_t Code,
                                    TwkErrorKind Kind) {
  if (GetTerminated()) return;
  FErrorText = Message;
  FErrorCode = Code;
  FErrorKind = Kind;
  if (Message.empty()) {
    FErrorCode = static_cast<int32_t>(GetLastError());
    FErrorText = EwkInternetError::GetErrorText(static_cast<uint32_t>(FErrorCode));
  }
  if (!Extra.empty()) FErrorText += ": " + Extra;
  if (OnError) Synchronize([this] { OnError(this, FErrorText, FErrorCode); });
}

void TwkCustomThreader::ResourceChanged(const std::string& Why) {
  FResourceChanged = true;
  throw EwkResourceChangedError(Format(SResourceChanged, Why.c_str()));
}

// ---- The thread body ----------------------------------------------------------------

void TwkCustomThreader::Execute() {
  FResponseHeader.Clear();
  // 0 and 1 both mean a single attempt.
  const int32_t Tries = std::max(FTryCount, 1);
  try {
    ChangeStatus(psProcess);
    PrepareUrl();
    if (FStartDelay > 0 && !GetTerminated())
      WaitForSingleObject(FStopEvent, static_cast<DWORD>(GetTimeOut(FStartDelay)));
    for (int32_t Attempt = 1;; ++Attempt) {
      const int32_t StatusesBefore = FStatusesRead;
      const int64_t PositionBefore = GetResourcePos();
      try {
        ++FAttempts;
        Process();
        break;
      } catch (const EwkInternetError& E) {
        if (YieldsTo(E, StatusesBefore, PositionBefore)) {
          FRefused = true;
          throw;
        }
        // The same request would fail the same way: no attempt is left to it.
        if (Attempt >= Tries || IsFinalErrorKind(E.Kind)) throw;
        PauseBeforeRetry(Attempt, Tries, E);
      }
    }
    if (GetTerminated())
      ChangeStatus(psTerminated);
    else if (!FErrorText.empty())
      ChangeStatus(psErrors);
    else
      ChangeStatus(psSuccess);
  } catch (const EwkInternetError& E) {
    // A call the stop aborted fails as well: a stopped worker ends stopped, also
    // when that call was its last attempt (its error is not reported either).
    if (GetTerminated()) {
      ChangeStatus(psTerminated);
      return;
    }
    // Another worker may take the range up again, unless the same request would
    // fail the same way.
    FFailureRetriable = !IsFinalErrorKind(E.Kind);
    ReportError(E.Message(), std::string(), E.ErrorCode, E.Kind);
    ChangeStatus(psFailed);
  } catch (const EwkRangeError& E) {
    if (GetTerminated()) {
      ChangeStatus(psTerminated);
      return;
    }
    // Not asked again of the same connection, but a new request may well get the
    // range (a proxy or a balancer in between answered this one).
    FFailureRetriable = !FResourceChanged;
    ReportError(E.what(), std::string(), 0);
    ChangeStatus(psFailed);
  } catch (const std::exception& E) {
    // The framework's exceptions and any other (an out-of-memory, a handler's own):
    // a worker that ends without its final status leaves the range running.
    ReportError(E.what(), std::string(), 0, ErrorKindOfException(E));
    ChangeStatus(psFailed);
  } catch (...) {
    ReportError(SUnknownWorkerFailure, std::string(), 0);
    ChangeStatus(psFailed);
  }
}

bool TwkCustomThreader::YieldsTo(const EwkInternetError& E, int32_t StatusesBefore, int64_t Position) {
  if (!OnRefusal || GetTerminated() || GetResourcePos() != Position) return false;
  const bool Refused = E.ErrorCode == 503 || E.ErrorCode == 429
                           ? E.ErrorCode == FLastStatusCode
                           // A server at its limit may also close or reset a connection
                           // before it answers; after an answer, a dropped connection is
                           // an ordinary failure.
                           : E.Kind == ekConnection && FStatusesRead == StatusesBefore;
  if (!Refused) return false;
  bool Yields = false;
  Synchronize([this, &Yields] { Yields = OnRefusal(this); });
  return Yields;
}

void TwkCustomThreader::PauseBeforeRetry(int32_t Failed, int32_t Tries, const EwkInternetError& E) {
  if (GetTerminated()) return;
  const int32_t Ms = RetryPause(Failed, FReconnectAfter, FMaxReconnectAfter,
                                FLastStatusCode == E.ErrorCode ? FRetryAfterMs : -1);
  if (OnRetry) {
    // The server's own words for an HTTP status; the error's text otherwise.
    const std::string Reason = E.ErrorCode >= 400 && E.ErrorCode < 600 && E.ErrorCode == FLastStatusCode
                                   ? Trim(IntToStr(E.ErrorCode) + " " + FLastStatusText)
                                   : E.Message();
    Synchronize([this, Failed, Tries, Ms, &Reason] { OnRetry(this, Failed + 1, Tries, Ms, Reason); });
  }
  Pause(Ms);
}

void TwkCustomThreader::Pause(int32_t Ms) {
  // Stop marks the worker before it signals the event, so a stop is never missed:
  // either the mark is seen here, or the event ends the wait.
  if (GetTerminated() || Ms <= 0) return;
  WaitForSingleObject(FStopEvent, static_cast<DWORD>(GetTimeOut(Ms)));
}

void TwkCustomThreader::PrepareUrl() {
  if (!FURLParser.GetUrl().empty()) return;
  FURLParser.Parse(FURL);
  if (OnUrlParsing) Synchronize([this] { OnUrlParsing(this, &FURLParser); });
  FURL = FURLParser.GetUrl();
  if (FURL.empty()) throw EwkInternetError::CreateFromLastError();
  FErrorWhere = UrlWithoutUserInfo(FURL);
  // The connection takes a 16-bit port: a larger one would be cut to another port.
  if (FURLParser.Port < 0 || FURLParser.Port > 65535)
    throw EwkInternetError(EwkInternetError::GetErrorText(ERROR_INTERNET_INVALID_URL),
                           ERROR_INTERNET_INVALID_URL);
}

std::string TwkCustomThreader::GetProxyText() const {
  switch (FURLParser.UrlType()) {
    case utFtp:
      return FFtpProxySettings.GetProxyText();
    case utHttp:
      return FHttpProxySettings.GetProxyText("http");
    case utHttps:
      return FHttpProxySettings.GetProxyText("https");
    default:
      return std::string();
  }
}

void TwkCustomThreader::Process() {
  // The connection is this worker's for the whole attempt: another worker sharing
  // it finds the actions this one keeps in it (and uses or frees them) only once
  // this one is done with them.
  TwkInternetConnection* Connection = GetConnection();
  if (!Connection->BeginUse(FStopEvent, [this] { return GetTerminated(); })) return;
  struct TEndUse {
    TwkInternetConnection* Connection;
    ~TEndUse() { Connection->EndUse(); }
  } EndUse{Connection};
  // Declared in this order, the connect action is let go of before the open action.
  TwkHeldAction<TwkInternetOpenAction> OpenAction = FindLiveAction<TwkInternetOpenAction>();
  if (OpenAction == nullptr) {
    const std::string Proxy = GetProxyText();
    OpenAction = Hold(std::make_unique<TwkInternetOpenAction>(
        GetConnection(), FInternetAgent,
        Proxy.empty() ? INTERNET_OPEN_TYPE_PRECONFIG : INTERNET_OPEN_TYPE_PROXY, Proxy, FProxyBypass, 0));
    OpenAction->Fire(-1);
  }
  ApplyRootOptions(OpenAction->GetResourceHandle());
  if (GetTerminated()) return;
  TwkHeldAction<TwkConnectAction> ConnectAction = FindLiveAction<TwkConnectAction>();
  if (ConnectAction == nullptr) {
    const bool Ftp = FURLParser.UrlType() == utFtp;
    ConnectAction = Hold(std::make_unique<TwkConnectAction>(
        GetConnection(), OpenAction->GetResourceHandle(), FURLParser.Host,
        static_cast<INTERNET_PORT>(FURLParser.Port), Ftp ? FURLParser.UserName : std::string(),
        Ftp ? FURLParser.Password : std::string(), Ftp ? INTERNET_SERVICE_FTP : INTERNET_SERVICE_HTTP,
        Ftp && FPassiveFTPMode ? DWORD(INTERNET_FLAG_PASSIVE) : DWORD(0)));
    ConnectAction->Fire(GetTimeOut(FTimeOut));
  }
  if (GetTerminated()) return;
  switch (FURLParser.UrlType()) {
    case utFtp:
      ProcessFtp(ConnectAction.get());
      break;
    case utHttp:
    case utHttps:
      ProcessHttp(ConnectAction.get());
      break;
    default:
      break;
  }
  // The kept answer needs the root and the connect handle it came over.
  if (FAnswerKept) {
    OpenAction.get_deleter().KeepInConnection = true;
    ConnectAction.get_deleter().KeepInConnection = true;
  }
}

void TwkCustomThreader::ApplyRootOptions(HINTERNET Root) {
  if (Root == nullptr) return;
  if (FConnectTimeOut > 0) {
    DWORD Ms = static_cast<DWORD>(FConnectTimeOut);
    InternetSetOptionA(Root, INTERNET_OPTION_CONNECT_TIMEOUT, &Ms, sizeof(Ms));
  }
  // The internet layer ends a transfer that moves no byte for its own
  // limit (30 s unless told); the TimeOut setting is the one that must decide, also
  // when it allows a longer wait.
  if (const int32_t Idle = GetTimeOut(FTimeOut); Idle > 0) {
    DWORD Ms = static_cast<DWORD>(Idle);
    InternetSetOptionA(Root, INTERNET_OPTION_RECEIVE_TIMEOUT, &Ms, sizeof(Ms));
  }
  DWORD Family = static_cast<DWORD>(FAddressFamily);
  InternetSetOptionA(Root, INTERNET_OPTION_WK_ADDRESS_FAMILY, &Family, sizeof(Family));
  // Set on every attempt: a root kept in a shared connection serves the next worker
  // with that worker's settings.
  std::shared_ptr<TwkCookieJar> Jar = FCookieJar;
  InternetSetOptionA(Root, INTERNET_OPTION_WK_COOKIE_JAR, &Jar, sizeof(Jar));
  std::shared_ptr<TwkTraceSink> Sink;
  if (OnTrace) {
    std::shared_ptr<TwkTraceRelay> Relay = FTraceRelay;
    Sink = std::make_shared<TwkTraceSink>([Relay](const std::string& Line) { Relay->Forward(Line); });
  }
  InternetSetOptionA(Root, INTERNET_OPTION_WK_TRACE, &Sink, sizeof(Sink));
}

void TwkCustomThreader::NoteRequestUrl(HINTERNET Request) {
  char Buffer[4096];
  DWORD Length = sizeof(Buffer);
  if (Request != nullptr && InternetQueryOptionA(Request, INTERNET_OPTION_URL, Buffer, &Length) && Length > 0)
    FErrorWhere = UrlWithoutUserInfo(std::string(Buffer, std::min<size_t>(Length, sizeof(Buffer))));
}

// ---- Resource information -----------------------------------------------------------

void TwkCustomThreader::ProcessHttp(TwkConnectAction* ConnectAction) { GetResourceInfoOf(ConnectAction); }

void TwkCustomThreader::ProcessFtp(TwkConnectAction* ConnectAction) { GetResourceInfoOf(ConnectAction); }

void TwkCustomThreader::GetResourceInfoOf(TwkConnectAction* ConnectAction) {
  if (GetTerminated()) return;
  FOwnResourceInfo.reset();
  if (FDoNotGetResourceInfo) {
    EnsureResourceInfo();
    return;
  }
  if (FResourceInfo != nullptr) return;
  if (FURLParser.UrlType() == utFtp)
    GetFtpResourceInfo(ConnectAction);
  else
    GetHttpResourceInfo(ConnectAction);
  if (!GetTerminated() && OnGetResourceInfo)
    Synchronize([this] { OnGetResourceInfo(this, GetResourceInfo()); });
}

void TwkCustomThreader::EnsureResourceInfo() {
  UpdateResourceInfo([](TwkResourceInfo&) {});
}

void TwkCustomThreader::UpdateResourceInfo(const std::function<void(TwkResourceInfo& Info)>& Update) {
  auto Apply = [this, &Update] {
    if (GetResourceInfo() == nullptr) FOwnResourceInfo = std::make_unique<TwkResourceInfo>();
    TwkResourceInfo* Info = GetResourceInfo();
    Info->SetName(FURLParser.UrlPath);
    Update(*Info);
  };
  if (FResourceInfo != nullptr)
    Synchronize(Apply);
  else
    Apply();
}

void TwkCustomThreader::GetHttpResourceInfo(TwkConnectAction* ConnectAction) {
  std::unique_ptr<TwkHttpOpenRequestAction> Request =
      OpenRequest(ConnectAction, FHeadForInfo ? "HEAD" : "GET");
  AddRequestHeaders(Request.get());
  SendRequest(Request.get());
  if (GetTerminated()) return;
  CheckPartForWholeRequest(Request.get(), false);
  ParseHeaders(Request.get());
  if (!FKeepsAnswer || FHeadForInfo || FConnection != nullptr || FLastStatusCode != 200 || GetTerminated())
    return;
  // Only the whole resource as it is stored serves a range from offset 0: a coded
  // body's bytes are not the resource's.
  TwkHttpResponseHeader Header;
  Header.ParseHeader(FResponseHeader);
  const std::string Coding = LowerCase(Trim(Header.GetContentEncoding()));
  if (!Coding.empty() && Coding != "identity") return;
  // Listed in the own connection, it is freed with it unless a range takes it over.
  static_cast<void>(Request.release());
  FAnswerKept = true;
}

std::unique_ptr<TwkFtpOpenFileAction> TwkCustomThreader::OpenFtpFile(TwkConnectAction* ConnectAction) {
  auto FileAction = std::make_unique<TwkFtpOpenFileAction>(
      GetConnection(), ConnectAction->GetInternetHandle(), ConnectAction->GetResourceHandle(),
      FURLParser.UrlPath, GENERIC_READ, FTP_TRANSFER_TYPE_BINARY);
  FileAction->Fire(GetTimeOut(FTimeOut));
  return FileAction;
}

void TwkCustomThreader::GetFtpResourceInfo(TwkConnectAction* ConnectAction) {
  if (FResourceInfo != nullptr) return;
  {
    // The file is let go of (kept or freed) before the search below.
    TwkHeldAction<TwkFtpOpenFileAction> FileAction = FindLiveAction<TwkFtpOpenFileAction>();
    if (FileAction == nullptr) FileAction = Hold(OpenFtpFile(ConnectAction));
    if (GetTerminated()) return;
    TwkFtpGetFileSizeAction SizeAction(GetConnection(), FileAction->GetInternetHandle(),
                                       FileAction->GetResourceHandle());
    SizeAction.Fire(GetTimeOut(FTimeOut));
    int64_t Size = SizeAction.GetFileSize();
    // The layer's "no size" and WinInet's invalid size both mean: not learned.
    if (Size < 0 || Size == kInvalidFtpFileSize) Size = 0;
    UpdateResourceInfo([Size](TwkResourceInfo& Info) { Info.SetSize(Size); });
  }
  // A kept file holds the session's control connection for its transfer, which a
  // file search cannot share (WinInet refuses it as a transfer in progress); the
  // date is then not learned, as it would not be there.
  if (GetTerminated() || GetKeepConnection()) return;

  try {
    TwkFtpFindFirstFileAction FindAction(GetConnection(), ConnectAction->GetInternetHandle(),
                                         ConnectAction->GetResourceHandle(), FURLParser.UrlPath,
                                         INTERNET_FLAG_RELOAD);
    FindAction.Fire(GetTimeOut(FTimeOut));
    const FILETIME& Time = FindAction.GetFindData().ftLastWriteTime;
    const TFileTime FileTime =
        static_cast<TFileTime>((static_cast<uint64_t>(Time.dwHighDateTime) << 32) | Time.dwLowDateTime);
    const TDateTime Date = FileTimeToLocalDateTime(FileTime);
    UpdateResourceInfo([Date](TwkResourceInfo& Info) {
      if (Date > 0) Info.SetDate(Date);
    });
  } catch (const EwkInternetError&) {
    // The date is a nicety: a server that cannot tell it still serves the file.
  }
}
