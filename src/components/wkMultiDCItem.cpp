#include "components/wkMultiDCItem.h"

#include <algorithm>
#include <chrono>

#include "http/wkHttpRequest.h"
#include "inet/wkInternetConnection.h"
#include "inet/wkWinInet.h"

namespace {

int64_t SteadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// A worker's speed in bytes per second, 0 while too little of it is known.
double SpeedOf(const TwkThreaderHolder& H, int64_t Now) {
  constexpr int64_t MinMs = 200;
  if (H.FirstDataMs == 0 || Now - H.FirstDataMs < MinMs) return 0;
  return static_cast<double>(H.LastDataPos - H.FirstDataPos) * 1000.0 /
         static_cast<double>(Now - H.FirstDataMs);
}

const char* const SSourceDropped = "%s is no longer used for this download: %s";

constexpr int kMinThreadCount = 1;
constexpr int kMaxThreadCount = 10;
constexpr DWORD kWantedConnectionsPerServer = 10;

TThreadPriority ThreadPriorityOf(TwkProcessPriority Priority) {
  switch (Priority) {
    case ppLower:
      return tpLower;
    case ppHigher:
      return tpHigher;
    default:
      return tpNormal;
  }
}

// The internet layer's limits of connections per server: a download of ten ranges
// must not queue behind the default of a few.
void RaiseConnectionLimit(DWORD Option) {
  DWORD Value = 0;
  DWORD Length = sizeof(Value);
  if (!InternetQueryOptionA(nullptr, Option, &Value, &Length)) return;
  if (Value >= kWantedConnectionsPerServer) return;
  Value = kWantedConnectionsPerServer;
  InternetSetOptionA(nullptr, Option, &Value, sizeof(Value));
}

// A failure that no other range of the download can escape: the same server, the
// same login and the same file are behind every range.
bool FailsEveryRange(TwkErrorKind Kind) { return IsFinalErrorKind(Kind) && Kind != ekProtocol; }

// The bypass list as the internet layer takes it: one line, hosts between blanks.
std::string JoinBypassLines(const TStrings& Lines) {
  const std::string Text = Trim(Lines.GetText());
  std::string Joined;
  for (size_t I = 0; I < Text.size(); ++I) {
    if (Text[I] == '\r' && I + 1 < Text.size() && Text[I + 1] == '\n') continue;  // the pair is one break
    Joined += (Text[I] == '\r' || Text[I] == '\n') ? ' ' : Text[I];
  }
  return Joined;
}

}  // namespace

std::string RemoveUrlPassword(const std::string& Url) {
  size_t AuthorityStart = 0, At = 0;
  if (!FindUrlUserInfo(Url, AuthorityStart, At)) return Url;
  const size_t Colon = Url.find(':', AuthorityStart);
  if (Colon == std::string::npos || Colon > At) return Url;
  // A user name stays: it names the account the saved plan was fetched with.
  if (Colon == AuthorityStart) return Url.substr(0, AuthorityStart) + Url.substr(At + 1);
  return Url.substr(0, Colon) + Url.substr(At);
}

// ---- TwkInternetItem ---------------------------------------------------------------

TwkInternetItem::TwkInternetItem() {
  FResourceState.OnChanged = [this](TObject* Sender) { ResourceStateChanged(Sender); };
}

TwkInternetItem::~TwkInternetItem() {
  // TwkConcreteItem has stopped a busy item and told the control.
  FOwnConnection.reset();
  FreeOwnDataStream();
  FResourceInfo.reset();
  FWorkers.clear();
  FResourceState.OnChanged = nullptr;
}

void TwkInternetItem::BeforeDestruction() {
  if (FDestroyed) return;
  FDestroyed = true;
  if (IsBusy()) {
    Stop();
    WaitForCompletion();
  }
  if (TwkCustomInternetControl* Control = GetControl()) Control->DoItemDeleted(this);
}

// ---- Settings

void TwkInternetItem::SetThreadCount(int Value) {
  if (Value >= kMinThreadCount && Value <= kMaxThreadCount) FThreadCount = Value;
}

void TwkInternetItem::SetURL(const std::string& Value) {
  // The password never stays in the URL text, which the state file and the stored
  // settings write out as it stands: it moves to Password, a secret.
  const std::string Stored = RemoveUrlPassword(Value);
  if (Stored == FURL && Value == Stored) return;
  const bool UrlChanged = Stored != FURL;
  FURL = Stored;
  TwkUrlParser Parser;
  Parser.Parse(Value);
  if (IsControlLoading()) {
    // Setters only store while loading; a password in the URL is kept all the same.
    if (Stored != Value) FPassword = Parser.Password;
    return;
  }
  std::string Rebuilt;
  try {
    Rebuilt = Parser.GetUrl();
  } catch (const Exception&) {
    Rebuilt.clear();  // a host that cannot be written in ASCII: nothing to take from it
  }
  if (!Rebuilt.empty()) {
    // A URL that names the current user without a password (as a stored state
    // does) keeps the password the item holds.
    const bool KeepPassword =
        Parser.Password.empty() && !Parser.UserName.empty() && Parser.UserName == FUserName;
    SetUserName(Parser.UserName);
    if (!KeepPassword) SetPassword(Parser.Password);
  }
  if (UrlChanged) Changed();
}

void TwkInternetItem::SetMirrors(std::vector<std::string> Urls) {
  FSources.SetMirrors(std::move(Urls));
  if (!IsBusy()) FSources.Reset();
}

void TwkInternetItem::SetLocalFile(const std::string& Value) {
  if (Value == FLocalFile) return;
  FLocalFile = Value;
  Changed();
}

void TwkInternetItem::SetUserName(const std::string& Value) {
  if (Value == FUserName) return;
  FUserName = Value;
  Changed();
}

void TwkInternetItem::SetPassword(const std::string& Value) {
  if (Value == FPassword) return;
  FPassword = Value;
  Changed();
}

void TwkInternetItem::SetPort(int Value) {
  if (Value == FPort) return;
  FPort = Value;
  Changed();
}

void TwkInternetItem::SetHttpRequest(TwkHttpRequest* Value) {
  if (Value == FHttpRequest) return;
  TwkCustomInternetControl* Control = GetControl();
  if (FHttpRequest != nullptr && Control != nullptr) Control->RemoveFreeNotification(FHttpRequest);
  FHttpRequest = Value;
  if (FHttpRequest != nullptr && Control != nullptr) Control->FreeNotification(FHttpRequest);
  Changed();
}

void TwkInternetItem::Assign(TPersistent* Source) {
  auto* Other = dynamic_cast<TwkInternetItem*>(Source);
  if (Other == nullptr) {
    TCollectionItem::Assign(Source);
    return;
  }
  TStream* Stream = Other->GetDataStream();
  if (Stream != FAssignedDataStream) {
    FreeOwnDataStream();
    FAssignedDataStream = Stream;
  }
  FThreadCount = Other->FThreadCount;
  FKeepConnection = Other->FKeepConnection;
  FURL = Other->FURL;
  FUserName = Other->FUserName;
  FLocalFile = Other->FLocalFile;
  FPassword = Other->FPassword;
  FPriority = Other->FPriority;
  FCertificateFlags = Other->FCertificateFlags;
  FUseHttpRequest = Other->FUseHttpRequest;
  SetMirrors(Other->GetMirrors());
  SetHttpRequest(Other->FHttpRequest);
  Changed();
}

// ---- Transfer

void TwkInternetItem::Start(bool Async) {
  if (IsBusy()) throw EwkInternetError(SOperationInProgress, -1);
  TwkCustomInternetControl* Control = GetControl();
  if (Control == nullptr || Control->CanStartItem(this, false, Async)) StartItem(false);
  if (!Async) WaitForCompletion();
}

void TwkInternetItem::Stop() {
  if (TwkCustomInternetControl* Control = GetControl()) Control->ItemStopping(this);
  // While the transfer finishes (gzip content is decoded then) a stop still counts,
  // and so does one between the phases, when the information worker has ended and
  // the data phase has not begun: no data phase follows it.
  if (IsBusy() || FFinishing || FInTransfer) FStopping = true;
  const std::vector<TwkThreaderHolder> Running = FWorkers;
  for (const TwkThreaderHolder& H : Running) H.Worker->Stop();
}

void TwkInternetItem::WaitForCompletion() {
  // The first worker's end is awaited while its reports (and those of every other
  // worker, and the start of new ones) run; its termination report removes it.
  while (!FWorkers.empty()) FWorkers.front().Worker->WaitForEnd();
}

void TwkInternetItem::StartItem(bool InfoOnly) {
  RaiseConnectionLimit(INTERNET_OPTION_MAX_CONNS_PER_SERVER);
  RaiseConnectionLimit(INTERNET_OPTION_MAX_CONNS_PER_1_0_SERVER);
  FStatus = psUnknown;
  FStopping = false;
  FSingleStream = false;
  FConnectionsLimited = false;
  FNextProbeMs = 0;
  FProbeDelayMs = kFirstProbeMs;
  FRetirements = 0;
  FLastSlowCheckMs = 0;
  FErrorKind = ekNone;
  FFailedForAll = false;
  SetResourceInfoCopy(nullptr);
  FHttpResponseHeader.Clear();
  FErrors.Clear();
  FResourceState.Reset();
  if (!InfoOnly && !CanProcess()) return;
  TwkCustomInternetControl* Control = GetControl();
  if (Control != nullptr) Control->BeginBusy();
  FInTransfer = true;
  try {
    TwkResourceStateItem* First = FResourceState.Count() > 0 ? FResourceState.GetItem(0) : nullptr;
    CreateWorkerFor(First, InfoOnly)->Start();
  } catch (...) {
    // Nothing runs: the control must not stay busy.
    FInTransfer = false;
    if (Control != nullptr) Control->EndBusy();
    throw;
  }
}

TwkCustomThreader* TwkInternetItem::CreateWorkerFor(TwkResourceStateItem* Range, bool InfoOnly) {
  TStream* Stream = InfoOnly ? nullptr : GetDataStreamForWork();
  // Freed here if setting it up fails: it never started, so it cannot free itself.
  std::unique_ptr<TwkCustomThreader> Worker = CreateWorker(Stream, InfoOnly);
  AssignEvents(Worker.get());
  InitWorker(Worker.get());
  if (Range != nullptr) {
    Worker->SetResourcePos(Range->GetResourcePos() + Range->GetBytesProceed());
    // A range that holds all its bytes has none left to fetch; never a negative
    // length, which the worker would take for the whole resource.
    if (Range->GetBytesToProceed() > 0)
      Worker->SetBytesToProceed(std::max<int64_t>(0, Range->GetBytesToProceed() - Range->GetBytesProceed()));
    if (auto* Data = dynamic_cast<TwkDownLoadThreader*>(Worker.get()))
      Data->SetRangeStart(Range->GetResourcePos());
  }
  FWorkers.push_back({Worker.get(), Range});
  return Worker.release();
}

void TwkInternetItem::InitWorker(TwkCustomThreader* Worker) {
  TwkCustomInternetControl* Control = GetControl();
  if (FHttpRequest != nullptr) Worker->SetRequestHeaders(FHttpRequest->GetHeaderSource());
  Worker->SetPriority(ThreadPriorityOf(FPriority));
  Worker->SetFreeOnTerminate(true);
  Worker->SetCertificateFlags(FCertificateFlags);
  Worker->SetKeepConnection(FKeepConnection);
  if (Control != nullptr) {
    Worker->SetMaxReconnectAfter(Control->GetMaxReconnectAfter());
    Worker->SetConnectTimeOut(Control->GetConnectTimeOut());
    Worker->SetAddressFamily(Control->GetAddressFamily());
    Worker->SetHeadForInfo(Control->GetHeadForInfo());
    Worker->SetRateLimiter(Control->GetRateLimiter());
    Worker->SetCookieJar(Control->GetCookieJar());
    Worker->SetBatchSize(Control->GetBatchSize());
    Worker->SetTryCount(Control->GetTryCount());
    Worker->SetTimeOut(Control->GetTimeOut());
    Worker->SetReconnectAfter(Control->GetReconnectAfter());
    Worker->SetUseInternetErrorDialog(Control->GetUseInternetErrorDialog());
    Worker->GetHttpProxySettings().Assign(&Control->GetHttpProxySettings());
    Worker->GetFtpProxySettings().Assign(&Control->GetFtpProxySettings());
    Worker->SetProxyBypass(JoinBypassLines(Control->GetProxyBypass()));
    Worker->SetInternetAgent(Control->GetInternetAgent());
    Worker->SetPassiveFTPMode(Control->GetPassiveFTPMode());
    Worker->SetDoNotGetResourceInfo(Control->GetDoNotGetResourceInfo());
  }
  if (UsesConnection()) Worker->SetConnection(GetWorkConnection());
}

void TwkInternetItem::AssignEvents(TwkCustomThreader* Worker) {
  Worker->OnGetResourceInfo = [this](TObject*, TwkResourceInfo* Info) { SetResourceInfo(Info); };
  Worker->OnStatusChanged = [this, Worker](TObject*, TwkProcessStatus Status) {
    if (IsCancelled(Worker)) return;
    // A range that is tried again goes on: its failure is no failure of the
    // transfer, which a window would announce.
    if (Status == psFailed && HasYielded(Worker)) {
      // Waits for a connection the server allows.
      Status = psUnknown;
    } else if (Status == psFailed && RetriesOnItsOwn(Worker)) {
      FWorkers[static_cast<size_t>(IndexOfWorker(Worker))].RetryPending = true;
      Status = psProcess;
    } else if (Status == psFailed) {
      NoteFailure(Worker->GetErrorKind());
      if (FailsEveryRange(Worker->GetErrorKind()) && !FFailedForAll && !FStopping) {
        FFailedForAll = true;
        // The others would only meet the same failure, one attempt after another.
        std::vector<TwkCustomThreader*> Others;
        for (const TwkThreaderHolder& H : FWorkers)
          if (H.Worker != Worker) Others.push_back(H.Worker);
        for (TwkCustomThreader* Other : Others) Other->Stop();
      }
    } else if (Status == psTerminated && FFailedForAll && !FStopping) {
      // Stopped for the failure of another range, not by the user.
      Status = psFailed;
    }
    FResourceState.SetStatus(RangeOf(Worker), Status);
    UpdateStatus(FResourceState.LastStatus());
  };
  Worker->OnError = [this, Worker](TObject*, const std::string& Message, int32_t Code) {
    if (IsCancelled(Worker)) return;
    if (HasYielded(Worker)) {
      // No error of the download: the range goes on over another connection.
      if (TwkCustomInternetControl* C = GetControl(); C != nullptr && C->WantsTrace())
        C->DoTrace(this, RangeOf(Worker),
                   "The server refused one more connection (" + Message +
                       "): its range waits for a connection that comes free");
      return;
    }
    AddError(Message, Code, Worker->GetErrorKind(), Worker->GetErrorWhere());
  };
  Worker->OnRefusal = [this, Worker](TObject*) { return YieldsToRefusal(Worker); };
  Worker->OnRetry = [this, Worker](TObject*, int32_t Attempt, int32_t Of, int32_t DelayMs,
                                   const std::string& Reason) {
    if (TwkCustomInternetControl* Control = GetControl())
      Control->DoRetry(this, RangeOf(Worker), Attempt, Of, DelayMs, Reason);
  };
  if (TwkCustomInternetControl* Control = GetControl(); Control != nullptr && Control->WantsTrace())
    Worker->OnTrace = [this, Worker](TObject*, const std::string& Line) {
      if (TwkCustomInternetControl* C = GetControl()) C->DoTrace(this, RangeOf(Worker), Line);
    };
  if (auto* Data = dynamic_cast<TwkDownLoadThreader*>(Worker))
    Data->OnWholeResource = [this](TObject* Sender) {
      return TakeWholeResource(static_cast<TwkCustomThreader*>(Sender));
    };
  Worker->OnTerminate = [this, Worker](TObject*) { WorkerDone(Worker); };
  Worker->OnUrlParsing = [this](TObject*, TwkUrlParser* Parser) {
    if (!FUserName.empty()) Parser->UserName = FUserName;
    if (!FPassword.empty()) Parser->Password = FPassword;
    if (FPort != 0) Parser->Port = FPort;
    if (TwkCustomInternetControl* Control = GetControl()) Control->DoUrlParsing(this, Parser);
  };
  TwkCustomInternetControl* Owner = GetControl();
  auto* DownLoader = dynamic_cast<TwkDownLoadThreader*>(Worker);
  if (DownLoader != nullptr && (Owner == nullptr || !Owner->WantsEveryBlock())) {
    // Nobody needs the bytes: the plan follows the position, a few times a second.
    DownLoader->OnProgress = [this, Worker](TObject*, TwkResourceInfo*, int64_t Position) {
      if (IsCancelled(Worker)) return;
      // The speed is measured from the first report on: its bytes have no known start.
      WorkerReached(Worker, Position, Position);
      AdaptToConnections();
    };
  } else {
    Worker->OnDataProceed = [this, Worker](TObject*, TwkResourceInfo* Info, int64_t Position, char* Data,
                                           int32_t Size) {
      if (IsCancelled(Worker)) return;
      TwkResourceStateItem* Range = WorkerReached(Worker, Position - Size, Position);
      if (TwkCustomInternetControl* C = GetControl()) C->DoDataItemProceed(this, Info, Range, Data, Size);
      AdaptToConnections();
    };
  }
  Worker->OnGetCertificate = [this](TObject*, TwkCertificate*& Certificate, TwkCertificateList* Extra,
                                    bool& Handled) {
    if (TwkCustomInternetControl* Control = GetControl())
      Control->DoGetCertificate(this, Certificate, Extra, Handled);
  };
}

bool TwkInternetItem::RetriesOnItsOwn(TwkCustomThreader* Worker) const {
  const int Index = IndexOfWorker(Worker);
  if (Index < 0 || FWorkers[static_cast<size_t>(Index)].Range == nullptr) return false;
  // No retry once the transfer is being stopped: while other workers still end,
  // the plan's status does not tell a stop yet.
  if (FStopping || FResourceState.LastStatus() == psTerminated) return false;
  if (!Worker->GetFailureRetriable() || Worker->GetResourceChanged()) return false;
  const TwkCustomInternetControl* Control = GetControl();
  const int TryCount = Control != nullptr ? Control->GetTryCount() : 1;
  return FWorkers[static_cast<size_t>(Index)].SpentTries + Worker->GetAttempts() < TryCount;
}

TwkCustomThreader* TwkInternetItem::StartWorkerFor(TwkResourceStateItem* Range, TwkCustomThreader* Ended) {
  const int Source = FastestSource();
  TwkCustomThreader* Worker = CreateWorkerFor(Range, false);
  UseSource(Worker, Source, PrimaryParserFrom(Ended));
  Worker->Start();
  return Worker;
}

bool TwkInternetItem::TakeWholeResource(TwkCustomThreader* Worker) {
  TwkResourceStateItem* Range = RangeOf(Worker);
  const int64_t Size = FResourceState.GetResourceSize();
  // A mirror keeps to its range: the plan follows the item's URL.
  if (Range == nullptr || Range->GetResourcePos() != 0 || Size <= 0 || FStopping || IsCancelled(Worker) ||
      IsMirrorWorker(Worker))
    return false;
  FSingleStream = true;
  std::vector<TwkCustomThreader*> Others;
  for (TwkThreaderHolder& H : FWorkers)
    if (H.Worker != Worker && !H.Cancelled) {
      H.Cancelled = true;
      H.Range = nullptr;
      Others.push_back(H.Worker);
    }
  // One range from 0 to the end: what the others hold comes again on this stream,
  // which cannot skip it.
  FResourceState.BeginUpdate();
  for (int I = FResourceState.Count() - 1; I >= 0; --I)
    if (FResourceState.GetItem(I) != Range) FResourceState.Delete(I);
  Range->SetBytesToProceed(Size);
  FResourceState.EndUpdate();
  for (TwkCustomThreader* Other : Others) Other->Stop();
  return true;
}

bool TwkInternetItem::MaySplitRanges() const { return true; }

bool TwkInternetItem::MayReshapePlan() const {
  if (FSingleStream || FStopping || FFailedForAll || FResourceState.GetResourceSize() <= 0 ||
      UsesConnection() || !MaySplitRanges() || FResourceInfo == nullptr ||
      !FResourceInfo->GetAllowsRandomAccess())
    return false;
  const TwkCustomInternetControl* Control = GetControl();
  return Control == nullptr || Control->GetSplitRanges();
}

namespace {

// Whether H is a data worker that goes on with its range.
bool RunsRange(const TwkThreaderHolder& H) {
  const auto* Data = dynamic_cast<const TwkDownLoadThreader*>(H.Worker);
  return Data != nullptr && !Data->GetInfoOnly() && H.Range != nullptr && !H.Cancelled && !H.Yielded &&
         !H.RetryPending;
}

double MedianOf(std::vector<double> Values) {
  if (Values.empty()) return 0;
  const auto Middle = Values.begin() + static_cast<ptrdiff_t>(Values.size() / 2);
  std::nth_element(Values.begin(), Middle, Values.end());
  return *Middle;
}

}  // namespace

bool TwkInternetItem::HasYielded(TwkCustomThreader* Worker) const {
  const int Index = IndexOfWorker(Worker);
  return Index >= 0 && FWorkers[static_cast<size_t>(Index)].Yielded;
}

bool TwkInternetItem::YieldsToRefusal(TwkCustomThreader* Worker) {
  const int Index = IndexOfWorker(Worker);
  if (Index < 0) return false;
  TwkThreaderHolder& H = FWorkers[static_cast<size_t>(Index)];
  if (H.Yielded) return true;
  if (!RunsRange(H) || !MayReshapePlan()) return false;
  // Alone, the range is tried again as after any failure: nothing else would
  // take it up.
  if (!OthersRunRanges(Worker)) return false;
  H.Yielded = true;
  FConnectionsLimited = true;
  // A refused probe doubles the pause before the next one; the refusals of the
  // connections that were running at once count as one.
  if (H.Probe) FProbeDelayMs = std::min(FProbeDelayMs * 2, kLongestProbeMs);
  FNextProbeMs = SteadyMs() + std::max(FProbeDelayMs, Worker->GetRetryAfterMs());
  return true;
}

TwkResourceStateItem* TwkInternetItem::WorkerReached(TwkCustomThreader* Worker, int64_t From, int64_t Position) {
  NoteWorkerData(Worker, From, Position);
  TwkResourceStateItem* Range = RangeOf(Worker);
  if (Range != nullptr) FResourceState.UpdateProceed(Range, Position - Range->GetResourcePos());
  return Range;
}

void TwkInternetItem::AdaptToConnections() {
  RetireSlowConnections();
  ProbeForConnection();
}

void TwkInternetItem::ProbeForConnection() {
  if (!FConnectionsLimited || FPrimaryParser.GetUrl().empty() || !MayReshapePlan() ||
      SteadyMs() < FNextProbeMs)
    return;
  const auto Running = std::count_if(FWorkers.begin(), FWorkers.end(), RunsRange);
  if (Running >= GetThreadCount()) {
    FConnectionsLimited = false;
    return;
  }
  // One at a time: the next probe waits for this one's answer or the pause.
  FNextProbeMs = SteadyMs() + FProbeDelayMs;
  const size_t Before = FWorkers.size();
  if (!TakeUpWaitingRange(nullptr, nullptr)) SplitLargestRange(nullptr);
  if (FWorkers.size() > Before) FWorkers.back().Probe = true;
}

void TwkInternetItem::RetireSlowConnections() {
  const int64_t Now = SteadyMs();
  constexpr int64_t CheckEveryMs = 250;
  // Each connection has a chance to be replaced; a server slow on every new one
  // gains nothing from more.
  if (Now - FLastSlowCheckMs < CheckEveryMs || FRetirements >= 2 * GetThreadCount() || !MayReshapePlan())
    return;
  FLastSlowCheckMs = Now;
  std::vector<double> Speeds = RunningSpeeds(Now);
  // A median needs others to stand against.
  if (Speeds.size() < 3) return;
  const double Median = MedianOf(std::move(Speeds));
  for (TwkThreaderHolder& H : FWorkers) {
    if (!RunsRange(H) || H.Retired || H.FirstDataMs == 0 || Now - H.FirstDataMs < kSlowConnectionMs) continue;
    const double Speed = SpeedOf(H, Now);
    if (Speed <= 0 || Speed * kSlowConnectionFactor >= Median) continue;
    TwkResourceStateItem* Range = H.Range;
    const int64_t Left = Range->GetBytesToProceed() - Range->GetBytesProceed();
    if (Range->GetBytesToProceed() <= 0 || Left < 2 * kMinSplitSize) continue;
    auto* Data = static_cast<TwkDownLoadThreader*>(H.Worker);
    const int64_t OldEnd = Range->GetResourcePos() + Range->GetBytesToProceed();
    // It ends at what it has written; the bytes on their way are given up.
    const int64_t NewEnd = Data->LimitRangeEnd(Range->GetResourcePos() + Range->GetBytesProceed());
    if (NewEnd < 0 || NewEnd + kMinSplitSize > OldEnd) continue;
    H.Retired = true;
    ++FRetirements;
    Range->SetBytesToProceed(NewEnd - Range->GetResourcePos());
    // The rest waits: the first connection that comes free takes it, the slow one
    // too once it has reached the cut, which then ends.
    auto* Rest = static_cast<TwkResourceStateItem*>(FResourceState.Insert(Range->GetIndex() + 1));
    Rest->SetResourcePos(NewEnd);
    Rest->SetBytesToProceed(OldEnd - NewEnd);
    return;
  }
}

bool TwkInternetItem::SplitLargestRange(TwkCustomThreader* Ended) {
  if (!MayReshapePlan()) return false;
  const int64_t MinPart = kMinSplitSize;
  // What the connections do now: a new one is taken to be as fast as their median.
  const int64_t Now = SteadyMs();
  const double Median = MedianOf(RunningSpeeds(Now));
  // The range that will take the longest, at its own speed (the median's while
  // its own is not known yet).
  TwkDownLoadThreader* Best = nullptr;
  TwkResourceStateItem* BestRange = nullptr;
  int64_t BestLeft = 0;
  double BestSpeed = 0, BestTime = 0;
  for (const TwkThreaderHolder& H : FWorkers) {
    auto* Data = dynamic_cast<TwkDownLoadThreader*>(H.Worker);
    if (H.Worker == Ended || !RunsRange(H) || H.Range->GetBytesToProceed() <= 0) continue;
    const int64_t Left = H.Range->GetBytesToProceed() - H.Range->GetBytesProceed();
    const double Speed = SpeedOf(H, Now);
    const double Rate = Speed > 0 ? Speed : (Median > 0 ? Median : 1);
    const double Time = static_cast<double>(Left) / Rate;
    if (Left >= 2 * MinPart && Time > BestTime) {
      Best = Data;
      BestRange = H.Range;
      BestLeft = Left;
      BestSpeed = Speed;
      BestTime = Time;
    }
  }
  if (Best == nullptr) return false;
  // The worker keeps the part it fetches in the time the new connection takes for
  // the rest: half of it between equals, less for a slow one.
  int64_t Keep = BestLeft / 2;
  if (BestSpeed > 0 && Median > 0)
    Keep = static_cast<int64_t>(static_cast<double>(BestLeft) * BestSpeed / (BestSpeed + Median));
  Keep = std::clamp(Keep, MinPart, BestLeft - MinPart);
  const int64_t OldEnd = BestRange->GetResourcePos() + BestRange->GetBytesToProceed();
  // The worker may have written a block more than it has reported: the end it
  // agrees to is never before what it has written.
  const int64_t NewEnd =
      Best->LimitRangeEnd(BestRange->GetResourcePos() + BestRange->GetBytesProceed() + Keep);
  if (NewEnd < 0 || NewEnd >= OldEnd) return false;
  BestRange->SetBytesToProceed(NewEnd - BestRange->GetResourcePos());
  TwkResourceStateItem* Second =
      static_cast<TwkResourceStateItem*>(FResourceState.Insert(BestRange->GetIndex() + 1));
  Second->SetResourcePos(NewEnd);
  Second->SetBytesToProceed(OldEnd - NewEnd);
  try {
    StartWorkerFor(Second, Ended);
  } catch (const std::exception& E) {
    // The second half stays in the plan, failed: a later worker or start fetches it.
    AddError(E.what(), 0);
    FResourceState.SetStatus(Second, psFailed);
  }
  return true;
}

void TwkInternetItem::JoinCompleteRanges() {
  // A plan that has not grown past the ranges it was made with stays as it is.
  if (FResourceState.Count() <= GetThreadCount()) return;
  auto Complete = [](const TwkResourceStateItem* R) {
    return R->GetBytesToProceed() > 0 && R->GetBytesProceed() == R->GetBytesToProceed() &&
           (R->GetStatus() == psSuccess || R->GetStatus() == psUnknown);
  };
  bool Joined = false;
  for (int I = FResourceState.Count() - 1; I > 0; --I) {
    TwkResourceStateItem* Prev = FResourceState.GetItem(I - 1);
    TwkResourceStateItem* Cur = FResourceState.GetItem(I);
    if (!Complete(Prev) || !Complete(Cur) || HeldByWorker(Prev) || HeldByWorker(Cur) ||
        Prev->GetResourcePos() + Prev->GetBytesToProceed() != Cur->GetResourcePos())
      continue;
    if (!Joined) FResourceState.BeginUpdate();
    Joined = true;
    Prev->SetBytesToProceed(Prev->GetBytesToProceed() + Cur->GetBytesToProceed());
    Prev->SetBytesProceed(Prev->GetBytesProceed() + Cur->GetBytesProceed());
    FResourceState.Delete(I);
  }
  if (Joined) FResourceState.EndUpdate();
}

bool TwkInternetItem::RetryRange(TwkResourceStateItem* Range, TwkCustomThreader* Ended, int SpentTries) {
  try {
    // A range whose source was dropped goes to another one at once, with the
    // attempts of a new range.
    const int Source = SourceForRetry(Ended);
    const bool Moved = Source != SourceOf(Ended);
    if (Moved) SpentTries = 0;
    TwkCustomThreader* Retry = CreateWorkerFor(Range, false);
    FWorkers.back().SpentTries = SpentTries;
    if (TwkCustomInternetControl* Control = GetControl()) {
      Retry->SetTryCount(Control->GetTryCount() - SpentTries);
      if (!Moved) Retry->SetStartDelay(Control->GetReconnectAfter());
    }
    UseSource(Retry, Source, PrimaryParserFrom(Ended));
    Retry->Start();
    return true;
  } catch (const std::exception& E) {
    AddError(E.what(), 0);
    return false;
  }
}

void TwkInternetItem::WorkerDone(TwkCustomThreader* Worker) {
  const int Index = IndexOfWorker(Worker);
  TwkResourceStateItem* Range = Index >= 0 ? FWorkers[static_cast<size_t>(Index)].Range : nullptr;
  if (Index >= 0 && Range != nullptr) {
    const TwkThreaderHolder& H = FWorkers[static_cast<size_t>(Index)];
    // A range yielded to a refusal waits for a connection that comes free; only
    // when the connections it yielded to have all ended before it did is nobody
    // left to take it up.
    if (H.RetryPending || (H.Yielded && !OthersRunRanges(Worker) && !HeldByWorker(Range)))
      RetryOrEndRange(Worker, Range);
  }
  // No retry once the transfer is being stopped: while other workers still end,
  // the plan's status does not tell a stop yet, and a new worker would go on
  // fetching after Stop.
  // A worker whose range was handed on (a stopped one of a dropped source) has
  // been replaced already.
  const bool HandedOn = Index >= 0 && FWorkers[static_cast<size_t>(Index)].RetryPending;
  if (Worker->GetStatus() != psFailed && FResourceState.LastStatus() != psTerminated && !FStopping &&
      !FFailedForAll && Range != nullptr && !HandedOn) {
    // A connection that has come free takes half of what the slowest range lacks,
    // so that the download does not wait for its slowest connection alone.
    if (!TakeUpWaitingRange(Range, Worker) &&
        (Worker->GetStatus() == psSuccess || Worker->GetStatus() == psErrors))
      SplitLargestRange(Worker);
  }
  if (Index >= 0) FWorkers.erase(FWorkers.begin() + Index);
  if (FWorkers.empty()) {
    ProcessCompleted(Worker);
    return;
  }
  JoinCompleteRanges();
  ProbeForConnection();
}

bool TwkInternetItem::HeldByWorker(const TwkResourceStateItem* Range) const {
  return std::any_of(FWorkers.begin(), FWorkers.end(),
                     [Range](const TwkThreaderHolder& H) { return H.Range == Range && !H.Yielded; });
}

bool TwkInternetItem::TakeUpWaitingRange(const TwkResourceStateItem* Except, TwkCustomThreader* Ended) {
  for (int I = 0; I < FResourceState.Count(); ++I) {
    TwkResourceStateItem* Other = FResourceState.GetItem(I);
    // A range of a resumed plan that waits for a connection (it holds more ranges
    // than ThreadCount), or one that yielded to a refusal or to a slow connection,
    // is taken up like a failed one.
    const bool Waiting = Other->GetStatus() == psUnknown && MaySplitRanges() && !FSingleStream &&
                         Other->GetBytesToProceed() > 0 &&
                         Other->GetBytesProceed() < Other->GetBytesToProceed();
    if (Other == Except || (Other->GetStatus() != psFailed && !Waiting)) continue;
    // A retry already started keeps the range's failed status until its first
    // report: a second worker for the same range would fetch it twice.
    if (HeldByWorker(Other)) continue;
    try {
      StartWorkerFor(Other, Ended);
    } catch (const std::exception& E) {
      AddError(E.what(), 0);
    }
    return true;
  }
  return false;
}

void TwkInternetItem::RetryOrEndRange(TwkCustomThreader* Worker, TwkResourceStateItem* Range) {
  const int Spent = FWorkers[static_cast<size_t>(IndexOfWorker(Worker))].SpentTries + Worker->GetAttempts();
  // A stop that came since the failure was reported leaves the range stopped;
  // another range's failure for good leaves it failed.
  if (FStopping || FFailedForAll || !RetryRange(Range, Worker, Spent)) {
    FResourceState.SetStatus(Range, FStopping ? psTerminated : psFailed);
    UpdateStatus(FResourceState.LastStatus());
  }
}

bool TwkInternetItem::OthersRunRanges(const TwkCustomThreader* Worker) const {
  return std::any_of(FWorkers.begin(), FWorkers.end(),
                     [Worker](const TwkThreaderHolder& H) { return H.Worker != Worker && RunsRange(H); });
}

std::vector<double> TwkInternetItem::RunningSpeeds(int64_t Now) const {
  std::vector<double> Speeds;
  for (const TwkThreaderHolder& H : FWorkers)
    if (RunsRange(H))
      if (const double V = SpeedOf(H, Now); V > 0) Speeds.push_back(V);
  return Speeds;
}

void TwkInternetItem::ProcessCompleted(TwkCustomThreader* Worker) {
  FHttpResponseHeader.Assign(Worker->GetResponseHeader());
  FFinishing = true;
  try {
    CloseDataStream();
  } catch (const std::exception& E) {
    // Reported, not raised: raised here it would end in the worker's termination
    // report, and the control would never become idle.
    AddError(E.what(), 0);
  }
  FFinishing = false;
  FInTransfer = false;
  TwkCustomInternetControl* Control = GetControl();
  if (Control == nullptr) return;
  Control->ItemProcessed(this);
  Control->EndBusy();
  Control->DoProcessCompleted(this);
}

void TwkInternetItem::UpdateStatus(TwkProcessStatus Value) {
  if (Value == FStatus) return;
  FStatus = Value;
  if (TwkCustomInternetControl* Control = GetControl()) Control->DoStatusChanged(this, Value);
}

void TwkInternetItem::AddError(const std::string& Message, int Code, TwkErrorKind Kind,
                               const std::string& Where) {
  FErrors.Add(Message, Code, Kind, Where);
  if (TwkCustomInternetControl* Control = GetControl()) Control->DoError(this, Message, Code);
}

void TwkInternetItem::NoteFailure(TwkErrorKind Kind) {
  if (Kind == ekNone) Kind = ekOther;
  // The first failure that ends the transfer for every range is its cause; the
  // others follow from it.
  if (!FailsEveryRange(FErrorKind)) FErrorKind = Kind;
}

void TwkInternetItem::SetResourceInfo(TwkResourceInfo* Info) {
  SetResourceInfoCopy(Info);
  if (TwkCustomInternetControl* Control = GetControl()) Control->DoGetResourceInfo(this, FResourceInfo.get());
}

void TwkInternetItem::SetResourceInfoCopy(TwkResourceInfo* Info) {
  if (Info == nullptr) {
    FResourceInfo.reset();
    return;
  }
  // Running workers may share the item's information: it is copied into, not
  // replaced, so that their reference stays good.
  if (FResourceInfo == nullptr) FResourceInfo = std::make_unique<TwkResourceInfo>();
  if (Info != FResourceInfo.get()) FResourceInfo->Assign(Info);
}

void TwkInternetItem::Changed() {
  if (IsControlLoading()) return;
  // Between the two phases of a transfer no worker runs, yet the transfer goes on:
  // naming the local file then (from what the server said) keeps the plan.
  if (!IsBusy() && !FInTransfer) {
    SetResourceInfoCopy(nullptr);
    ClearState();
    CloseConnection();
  }
  if (TwkCustomInternetControl* Control = GetControl()) Control->Changed(this);
}

void TwkInternetItem::CloseDataStream() { FreeOwnDataStream(); }

void TwkInternetItem::ClearState() {
  FResourceState.Clear();
  for (TwkThreaderHolder& H : FWorkers) H.Range = nullptr;
}

bool TwkInternetItem::CanProcess() {
  TwkCustomInternetControl* Control = GetControl();
  return Control == nullptr || Control->CanProcess(this);
}

bool TwkInternetItem::UsesConnection() const {
  TwkCustomInternetControl* Control = GetControl();
  return (Control != nullptr && Control->GetConnection() != nullptr) || FKeepConnection;
}

TwkInternetConnection* TwkInternetItem::GetWorkConnection() {
  TwkCustomInternetControl* Control = GetControl();
  if (Control != nullptr && Control->GetConnection() != nullptr) {
    FOwnConnection.reset();
    return Control->GetConnection();
  }
  if (FOwnConnection == nullptr) FOwnConnection = std::make_unique<TwkInternetConnection>(nullptr);
  return FOwnConnection.get();
}

void TwkInternetItem::CloseConnection() {
  if (!UsesConnection()) return;
  // An own connection not made yet has nothing to close.
  TwkCustomInternetControl* Control = GetControl();
  // One that another transfer is using right now keeps its actions.
  if (Control != nullptr && Control->GetConnection() != nullptr)
    Control->GetConnection()->TryClose();
  else if (FOwnConnection != nullptr)
    FOwnConnection->TryClose();
}

bool TwkInternetItem::CheckResourceSize(int64_t Size) const {
  TwkCustomInternetControl* Control = GetControl();
  if (Control == nullptr) return true;
  const int64_t Min = Control->GetMinResourceSize();
  const int64_t Max = Control->GetMaxResourceSize();
  return (Min == 0 || Size >= Min) && (Max == 0 || Size <= Max);
}

bool TwkInternetItem::IsControlLoading() const {
  TwkCustomInternetControl* Control = GetControl();
  return Control != nullptr && Control->IsLoading();
}

void TwkInternetItem::SetOwnDataStream(TStream* Stream) {
  if (Stream == FOwnDataStream.get()) return;
  FreeOwnDataStream();
  FOwnDataStream.reset(Stream);
}

void TwkInternetItem::FreeOwnDataStream() { FOwnDataStream.reset(); }

TwkResourceStateItem* TwkInternetItem::RangeOf(TwkCustomThreader* Worker) const {
  const int Index = IndexOfWorker(Worker);
  return Index >= 0 ? FWorkers[static_cast<size_t>(Index)].Range : nullptr;
}

void TwkInternetItem::NoteWorkerData(TwkCustomThreader* Worker, int64_t From, int64_t Position) {
  const int Index = IndexOfWorker(Worker);
  if (Index < 0) return;
  TwkThreaderHolder& H = FWorkers[static_cast<size_t>(Index)];
  if (H.FirstDataMs == 0) {
    H.FirstDataMs = SteadyMs();
    H.FirstDataPos = From;
  }
  H.LastDataPos = Position;
}

// ---- Sources

bool TwkInternetItem::MirrorsInUse() const {
  const TwkCustomInternetControl* Control = GetControl();
  return FSources.HasMirrors() && FSources.Count() > 1 && !FSingleStream && !UsesConnection() &&
         !(FUseHttpRequest && FHttpRequest != nullptr) && FResourceInfo != nullptr &&
         FResourceInfo->GetAllowsRandomAccess() &&
         (Control == nullptr || !Control->GetDoNotGetResourceInfo());
}

int TwkInternetItem::SourceOf(TwkCustomThreader* Worker) const {
  const int Index = IndexOfWorker(Worker);
  return Index >= 0 ? FWorkers[static_cast<size_t>(Index)].Source : -1;
}

int TwkInternetItem::SourceInTurn() {
  if (!MirrorsInUse()) return TwkDownLoadSources::kPrimary;
  return std::max(TwkDownLoadSources::kPrimary, FSources.NextInTurn());
}

int TwkInternetItem::FastestSource() {
  if (!MirrorsInUse()) return TwkDownLoadSources::kPrimary;
  const int64_t Now = SteadyMs();
  std::vector<TwkSourceMeasure> Live(static_cast<size_t>(FSources.Count()));
  for (const TwkThreaderHolder& H : FWorkers) {
    if (H.Cancelled || H.FirstDataMs == 0 || H.Source < 0 || H.Source >= FSources.Count()) continue;
    Live[static_cast<size_t>(H.Source)].Bytes += H.LastDataPos - H.FirstDataPos;
    Live[static_cast<size_t>(H.Source)].Ms += Now - H.FirstDataMs;
  }
  return std::max(TwkDownLoadSources::kPrimary, FSources.Fastest(Live));
}

int TwkInternetItem::SourceForRetry(TwkCustomThreader* Ended) {
  const int Source = SourceOf(Ended);
  if (!MirrorsInUse() || (Source >= 0 && !FSources.IsDropped(Source))) return std::max(0, Source);
  return FastestSource();
}

const TwkUrlParser& TwkInternetItem::PrimaryParserFrom(TwkCustomThreader* Ended) {
  // Without an ended worker (a connection added while the others run) the last
  // parser a primary worker was given serves.
  if (Ended == nullptr) return FPrimaryParser;
  const int Source = SourceOf(Ended);
  if (Source == TwkDownLoadSources::kPrimary || (Source < 0 && FPrimaryParser.GetUrl().empty()))
    return Ended->GetURLParser();
  return FPrimaryParser;
}

void TwkInternetItem::UseSource(TwkCustomThreader* Worker, int Source, const TwkUrlParser& PrimaryParser) {
  const int Index = IndexOfWorker(Worker);
  const bool Mirrors = MirrorsInUse() && Index >= 0 && dynamic_cast<TwkDownLoadThreader*>(Worker) != nullptr;
  if (!Mirrors || Source <= 0 || Source >= FSources.Count() || AsksMirror(Source, Worker))
    Source = TwkDownLoadSources::kPrimary;
  if (&PrimaryParser != &FPrimaryParser) FPrimaryParser = PrimaryParser;
  if (Index >= 0) FWorkers[static_cast<size_t>(Index)].Source = Source;
  if (Source == TwkDownLoadSources::kPrimary) {
    Worker->SetResourceInfo(FResourceInfo.get());
    Worker->SetUrlParser(PrimaryParser);
  } else {
    Worker->SetURL(FSources.MirrorUrl(Source));
    // A worker before the mirror's first agreeing answer asks the mirror itself and
    // checks its range against that answer.
    if (TwkResourceInfo* Known = FSources.InfoOf(Source)) Worker->SetResourceInfo(Known);
    Worker->OnGetResourceInfo = [this, Worker, Source](TObject*, TwkResourceInfo* Info) {
      MirrorAnswered(Worker, Source, Info);
    };
    // The item's user name, password and port are those of its own URL: another
    // server never gets them. A mirror's URL carries its own.
    Worker->OnUrlParsing = [this](TObject*, TwkUrlParser* Parser) {
      if (TwkCustomInternetControl* Control = GetControl()) Control->DoUrlParsing(this, Parser);
    };
    // The item's errors and retries are told under its own URL: a mirror's failure
    // is told once, with the mirror's URL, when it is dropped (or when it ends the
    // transfer).
    Worker->OnError = nullptr;
    Worker->OnRetry = nullptr;
    // The control's handlers see the download's information, not the mirror's.
    if (TwkOnDataProceed Data = std::move(Worker->OnDataProceed))
      Worker->OnDataProceed = [this, Data](TObject* Sender, TwkResourceInfo*, int64_t Position, char* Bytes,
                                           int32_t Size) {
        Data(Sender, FResourceInfo.get(), Position, Bytes, Size);
      };
  }
  if (!Mirrors) return;
  TwkOnStatusChanged Report = std::move(Worker->OnStatusChanged);
  Worker->OnStatusChanged = [this, Worker, Report](TObject* Sender, TwkProcessStatus Status) {
    // A connection that yielded to the server's refusal says nothing against
    // its source.
    if (!HasYielded(Worker)) NoteSourceStatus(Worker, Status);
    if (Report) Report(Sender, Status);
  };
  TNotifyEvent Done = std::move(Worker->OnTerminate);
  Worker->OnTerminate = [this, Worker, Done](TObject* Sender) {
    NoteSourceDone(Worker);
    if (Done) Done(Sender);
  };
}

void TwkInternetItem::NoteSourceStatus(TwkCustomThreader* Worker, TwkProcessStatus& Status) {
  if (MovesToAnotherSource(Worker, Status)) {
    // The range goes on elsewhere: for the transfer this is a retry.
    FWorkers[static_cast<size_t>(IndexOfWorker(Worker))].RetryPending = true;
    Status = psProcess;
  } else if (Status == psFailed && IsMirrorWorker(Worker) && !IsCancelled(Worker) &&
             !RetriesOnItsOwn(Worker)) {
    AddError(Worker->GetErrorText(), Worker->GetErrorCode(), Worker->GetErrorKind(), Worker->GetErrorWhere());
  }
}

bool TwkInternetItem::AsksMirror(int Source, TwkCustomThreader* Except) const {
  // Until a mirror's first answer has named the version it serves, one connection
  // asks it. Connections asking at once may each meet another version (a file
  // that changes on the mirror), and the one whose answer came first to be checked
  // would set the version: a range of the other could be written before the
  // difference showed. After that answer, every range asks for that version.
  if (FSources.InfoOf(Source) != nullptr) return false;
  for (const TwkThreaderHolder& H : FWorkers)
    if (H.Worker != Except && H.Source == Source && !H.Cancelled) return true;
  return false;
}

void TwkInternetItem::MirrorAnswered(TwkCustomThreader* Worker, int Source, const TwkResourceInfo* Info) {
  if (IsCancelled(Worker) || FResourceInfo == nullptr || FSources.IsDropped(Source)) return;
  const std::string Why = FSources.Agree(Source, *FResourceInfo, Info);
  if (!Why.empty()) DropSource(Source, Why);
}

bool TwkInternetItem::IsSourceFailure(TwkCustomThreader* Worker, int Source) const {
  // The item's URL serving another version starts the download over instead.
  if (Worker->GetResourceChanged()) return Source != TwkDownLoadSources::kPrimary;
  const TwkErrorKind Kind = Worker->GetErrorKind();
  return Worker->GetFailureRetriable() || (IsFinalErrorKind(Kind) && Kind != ekLocalFile);
}

bool TwkInternetItem::MovesToAnotherSource(TwkCustomThreader* Worker, TwkProcessStatus& Status) {
  const int Index = IndexOfWorker(Worker);
  if (Index < 0 || FStopping || (Status != psFailed && Status != psTerminated)) return false;
  const TwkThreaderHolder& H = FWorkers[static_cast<size_t>(Index)];
  if (H.Range == nullptr || H.Cancelled) return false;
  if (FSources.IsDropped(H.Source)) {
    if (FSources.AliveCount() > 0) return true;
    // Its source was the last one left: the range has nowhere to go.
    if (Status == psTerminated) {
      NoteFailure(ekProtocol);
      Status = psFailed;
    }
    return false;
  }
  if (Status != psFailed || RetriesOnItsOwn(Worker) || !IsSourceFailure(Worker, H.Source) ||
      FSources.AliveCount() < 2)
    return false;
  const std::string Why = Worker->GetErrorText().empty() ? "it failed" : Worker->GetErrorText();
  DropSource(H.Source, Why);
  return true;
}

void TwkInternetItem::DropSource(int Source, const std::string& Why) {
  if (FSources.IsDropped(Source)) return;
  FSources.Drop(Source);
  const std::string Url =
      UrlWithoutUserInfo(Source == TwkDownLoadSources::kPrimary ? FURL : FSources.MirrorUrl(Source));
  AddError(Format(SSourceDropped, Url.c_str(), Why.c_str()), 0);
  // Its other connections would meet the same trouble: their ranges move as well.
  std::vector<TwkCustomThreader*> Others;
  for (const TwkThreaderHolder& H : FWorkers)
    if (H.Source == Source && !H.Cancelled) Others.push_back(H.Worker);
  for (TwkCustomThreader* Other : Others) Other->Stop();
}

void TwkInternetItem::NoteSourceDone(TwkCustomThreader* Worker) {
  const int Index = IndexOfWorker(Worker);
  if (Index < 0) return;
  const TwkThreaderHolder& H = FWorkers[static_cast<size_t>(Index)];
  if (H.FirstDataMs != 0 && !H.Cancelled)
    FSources.NoteDone(H.Source, H.LastDataPos - H.FirstDataPos, SteadyMs() - H.FirstDataMs);
}

bool TwkInternetItem::IsCancelled(TwkCustomThreader* Worker) const {
  const int Index = IndexOfWorker(Worker);
  return Index >= 0 && FWorkers[static_cast<size_t>(Index)].Cancelled;
}

int TwkInternetItem::IndexOfWorker(TwkCustomThreader* Worker) const {
  for (size_t I = 0; I < FWorkers.size(); ++I)
    if (FWorkers[I].Worker == Worker) return static_cast<int>(I);
  return -1;
}

void TwkInternetItem::ResourceStateChanged(TObject*) {
  if (TwkCustomInternetControl* Control = GetControl()) Control->DoResourceStateChanged(this);
}
