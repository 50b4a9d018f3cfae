// The internet item: one remote resource and its transfer. It creates one worker
// thread per range of its plan, receives the workers' reports on the main thread,
// keeps the plan and the overall status, retries failed ranges and forwards every
// report to its control (wkMultiDC.h). Workers reach it only through their
// synchronizers, so everything here runs on the main thread.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <typeinfo>
#include <utility>
#include <vector>

#include "components/wkDownLoadSources.h"
#include "components/wkMultiDC.h"
#include "engine/wkDC.h"
#include "text/wkUriUtils.h"
#include "text/wkUtilsErrorList.h"

class TwkHttpRequest;

// Url without the password of its user information (the user name stays).
std::string RemoveUrlPassword(const std::string& Url);

// Scheduling priority of an item's workers.
enum TwkProcessPriority : uint8_t { ppLower, ppNormal, ppHigher };

// A running worker and the range it fetches (none for a worker without a range).
// The worker frees itself when it ends; the range belongs to the plan.
struct TwkThreaderHolder {
  TwkCustomThreader* Worker;
  TwkResourceStateItem* Range;
  // Attempts made at the range in this transfer before this worker, and whether
  // this worker's failure is to be tried again by a new worker of its own.
  int SpentTries = 0;
  bool RetryPending = false;
  // Its range has gone to another worker (a server that ignores ranges sends
  // everything on one stream): its reports no longer count.
  bool Cancelled = false;
  // The server refused this connection while others ran: its range waits for one
  // the server allows, and its failure is none of the transfer's.
  bool Yielded = false;
  // Started to find out whether the server takes one connection more again.
  bool Probe = false;
  // Found far slower than the others: its range was cut where it stands, and the
  // rest waits for a new connection.
  bool Retired = false;
  // The worker's speed: when (steady ms) and where in the resource its data began,
  // and where it is now (FirstDataMs 0: no data yet).
  int64_t FirstDataMs = 0;
  int64_t FirstDataPos = 0;
  int64_t LastDataPos = 0;
  // The source it fetches from (TwkDownLoadSources: 0 is the item's URL).
  int Source = TwkDownLoadSources::kPrimary;
};

// An item of any class is made as TwkConcreteItem<class> (see MakeItem): every
// other class of item is abstract.
class TwkInternetItem : public TCollectionItem {
 public:
  // The smallest part of a range worth a connection of its own: a range is split
  // only when both parts of what it still lacks are at least this. Chosen by the
  // uneven benchmark: what a slow connection keeps at the end is at most this.
  static constexpr int64_t kMinSplitSize = int64_t(512) << 10;
  // A connection is far slower than the others when its speed, this long after
  // its first byte, is under a quarter of their median; its range is then cut
  // where it stands and the rest goes to a new connection. Chosen by the uneven
  // benchmark: 250 ms gave 99.0 MiB/s, 500 ms 101.1, 750 ms 99.7, 1 s 92.9, 2 s
  // 88.1 and none 87.1.
  static constexpr int64_t kSlowConnectionMs = 500;
  static constexpr int kSlowConnectionFactor = 4;
  // After a refusal the item asks for one connection more after this pause, twice
  // as long after each refused try, up to the longest (or after the server's
  // Retry-After, when it is longer).
  static constexpr int64_t kFirstProbeMs = 1000;
  static constexpr int64_t kLongestProbeMs = 30000;

  TwkInternetItem();
  ~TwkInternetItem() override;

  // Starts a transfer; with Async false returns when it has ended. Raises
  // EwkInternetError "Operation is in progress" (-1) while one runs.
  void Start(bool Async);
  // Asks every running worker to stop; returns at once.
  void Stop();
  bool IsBusy() const { return !FWorkers.empty(); }
  // Waits until no worker is registered, on the main thread dispatching the calls
  // the workers send meanwhile.
  void WaitForCompletion();

  TwkProcessStatus GetStatus() const { return FStatus; }
  TwkErrorList& GetErrors() { return FErrors; }
  // The kind of the failure that ended the last transfer: that of a worker that
  // failed (a final kind, one that ends the transfer, is never replaced by a later
  // one) or of the item's own. ekNone when nothing failed; read it once the
  // transfer has failed.
  TwkErrorKind GetErrorKind() const { return FErrorKind; }
  TwkResourceStateList& GetResourceState() { return FResourceState; }
  TwkResourceInfo* GetResourceInfo() const { return FResourceInfo.get(); }
  TStream* GetDataStream() const {
    return FAssignedDataStream != nullptr ? FAssignedDataStream : FOwnDataStream.get();
  }
  bool IsFinishing() const { return FFinishing; }
  int WorkerCount() const { return static_cast<int>(FWorkers.size()); }

  // Settings.
  int GetThreadCount() const { return FThreadCount; }
  void SetThreadCount(int Value);
  bool GetKeepConnection() const { return FKeepConnection; }
  void SetKeepConnection(bool Value) { FKeepConnection = Value; }
  const std::string& GetURL() const { return FURL; }
  // The password of a URL that holds one moves to Password: the URL text, which
  // the state file and the stored settings write out, never carries it.
  virtual void SetURL(const std::string& Value);
  const std::string& GetLocalFile() const { return FLocalFile; }
  virtual void SetLocalFile(const std::string& Value);
  const std::string& GetUserName() const { return FUserName; }
  virtual void SetUserName(const std::string& Value);
  const std::string& GetPassword() const { return FPassword; }
  virtual void SetPassword(const std::string& Value);
  int GetPort() const { return FPort; }
  virtual void SetPort(int Value);
  TwkProcessPriority GetPriority() const { return FPriority; }
  void SetPriority(TwkProcessPriority Value) { FPriority = Value; }
  TwkCertificateVerifyFlags GetCertificateFlags() const { return FCertificateFlags; }
  void SetCertificateFlags(TwkCertificateVerifyFlags Value) { FCertificateFlags = Value; }
  TwkHttpRequest* GetHttpRequest() const { return FHttpRequest; }
  void SetHttpRequest(TwkHttpRequest* Value);
  // Drops the reference without Changed (the request is being freed).
  void ForgetHttpRequest() { FHttpRequest = nullptr; }
  TStrings& GetHttpResponseHeader() { return FHttpResponseHeader; }
  // Other URLs of the same resource (mirrors). The ranges of a download are spread
  // over the URL and the mirrors, each new range going to the source whose
  // connections have been fastest; a mirror that disagrees with the URL (see
  // wkDownLoadSources.h) or fails is dropped, and its ranges go to another source.
  // Only a download of byte ranges of a known size uses them, over connections of
  // its own and without a request body. The item's user name, password and port
  // are the URL's and never go to a mirror. Not stored with the item.
  void SetMirrors(std::vector<std::string> Urls);
  const std::vector<std::string>& GetMirrors() const { return FSources.GetMirrors(); }
  // The sources of the current (or last) data phase.
  const TwkDownLoadSources& GetSources() const { return FSources; }
  bool GetUseHttpRequest() const { return FUseHttpRequest; }
  virtual void SetUseHttpRequest(bool Value) { FUseHttpRequest = Value; }

  // Copies the settings of another item.
  void Assign(TPersistent* Source) override;

  // The control that owns the item.
  virtual TwkCustomInternetControl* GetControl() const = 0;

 protected:
  // The multi-resource control starts queued items itself and renames the file of
  // an item between its two phases without Changed.
  friend class TwkMultiInternetControl;

  virtual bool CanProcess();
  virtual void AssignEvents(TwkCustomThreader* Worker);
  virtual void InitWorker(TwkCustomThreader* Worker);
  // The stream the workers write into (created on demand).
  virtual TStream* GetDataStreamForWork() = 0;
  // A new worker, not set up yet.
  virtual std::unique_ptr<TwkCustomThreader> CreateWorker(TStream* DataStream, bool InfoOnly) = 0;
  virtual void StartItem(bool InfoOnly);
  virtual void WorkerDone(TwkCustomThreader* Worker);
  virtual void ProcessCompleted(TwkCustomThreader* Worker);
  virtual void UpdateStatus(TwkProcessStatus Value);
  virtual void SetResourceInfo(TwkResourceInfo* Info);
  // The item's settings changed: what was learnt about the resource no longer
  // holds. The collection's notice (Changed(bool)) stays reachable beside it.
  using TCollectionItem::Changed;
  virtual void Changed();
  virtual void CloseDataStream();

  // A worker for Range (none: the whole resource), set up and registered, not
  // started; it begins at the range's first missing byte. Once started it frees
  // itself when it ends.
  TwkCustomThreader* CreateWorkerFor(TwkResourceStateItem* Range, bool InfoOnly);
  void AddError(const std::string& Message, int Code, TwkErrorKind Kind = ekNone,
                const std::string& Where = std::string());
  // The transfer fails for an error of Kind (see GetErrorKind).
  void NoteFailure(TwkErrorKind Kind);
  // Empties the plan and the range references of the running workers.
  void ClearState();
  bool UsesConnection() const;
  TwkInternetConnection* GetWorkConnection();
  void CloseConnection();
  bool CheckResourceSize(int64_t Size) const;
  bool IsControlLoading() const;
  // Stop was called during the current transfer.
  bool IsStopping() const { return FStopping; }

  // Takes Stream (owned from now on) as the item's own data stream.
  void SetOwnDataStream(TStream* Stream);
  TStream* GetOwnDataStream() const { return FOwnDataStream.get(); }
  void FreeOwnDataStream();
  const std::vector<TwkThreaderHolder>& GetWorkers() const { return FWorkers; }
  TwkResourceStateItem* RangeOf(TwkCustomThreader* Worker) const;
  // Whether the failure Worker has just reported is tried again by a new worker
  // for its range after the retry pause: the one place that tells a failure worth
  // another attempt from a final one.
  bool RetriesOnItsOwn(TwkCustomThreader* Worker) const;
  // Starts a worker for Range that waits the retry pause first and has the
  // attempts left to the range; false when it could not be started.
  bool RetryRange(TwkResourceStateItem* Range, TwkCustomThreader* Ended, int SpentTries);
  // Starts a worker for Range with the ended worker's information and parser.
  // Ended may be none: a connection added while the others run.
  TwkCustomThreader* StartWorkerFor(TwkResourceStateItem* Range, TwkCustomThreader* Ended);
  // Sets up a registered, unstarted data worker to fetch from Source (a mirror, or
  // kPrimary with the item's information and PrimaryParser); without mirrors in
  // use it always fetches from the item's URL.
  void UseSource(TwkCustomThreader* Worker, int Source, const TwkUrlParser& PrimaryParser);
  // A new data phase: every source takes part again.
  void BeginSources() { FSources.Reset(); }
  // The next source for a range of a new plan, in turn.
  int SourceInTurn();
  bool IsMirrorWorker(TwkCustomThreader* Worker) const { return SourceOf(Worker) > 0; }
  // A range that starts at 0 was answered with the whole resource: the other
  // ranges are cancelled and that one goes on to the end as the only stream; false
  // when Worker's range is not one that may.
  bool TakeWholeResource(TwkCustomThreader* Worker);
  // Whether running ranges may be split now (the download item says no while it
  // starts over).
  virtual bool MaySplitRanges() const;
  // A worker has finished its range and the transfer goes on: the running range
  // that lacks the most is split at the middle of what it lacks, its worker ends
  // at the new boundary and a new worker takes the second half. False when no
  // range is worth it.
  // Ended (none: no worker has ended) is no candidate.
  bool SplitLargestRange(TwkCustomThreader* Ended);
  // Whether the plan may change while workers run: the same resource, known size,
  // random access, splitting allowed.
  bool MayReshapePlan() const;
  // Worker has met a refusal (see OnRefusal): true when other connections go on,
  // so that its range waits for one the server allows instead of failing.
  bool YieldsToRefusal(TwkCustomThreader* Worker);
  // Worker ended at a refusal it yielded to: its failure is none of the transfer's.
  bool HasYielded(TwkCustomThreader* Worker) const;
  // After refusals, starts one connection more when the pause since the last one
  // has passed and fewer than ThreadCount run: for a waiting range, else by a
  // split.
  void ProbeForConnection();
  // A running connection far slower than the others has its range cut where it
  // stands; the rest waits for the next connection that comes free (the slow one
  // itself, once it has reached the cut).
  void RetireSlowConnections();
  // Whether a worker (not one that yielded it) holds Range.
  bool HeldByWorker(const TwkResourceStateItem* Range) const;
  // Starts a worker for the first range that failed or waits for a connection
  // (not Except, not held); false when there is none.
  bool TakeUpWaitingRange(const TwkResourceStateItem* Except, TwkCustomThreader* Ended);
  // Worker has ended and its Range is to be tried again after the retry pause,
  // with the attempts it has left; a stop or a failure of every range ends it.
  void RetryOrEndRange(TwkCustomThreader* Worker, TwkResourceStateItem* Range);
  // Whether a data worker other than Worker goes on with its range.
  bool OthersRunRanges(const TwkCustomThreader* Worker) const;
  // The speeds of the data workers that go on with their ranges, where known.
  std::vector<double> RunningSpeeds(int64_t Now) const;
  // Joins neighbouring complete ranges that no worker holds once the plan has more
  // ranges than ThreadCount, so that a plan split many times stays short (a state
  // file stores it whole).
  void JoinCompleteRanges();

 private:
  void ResourceStateChanged(TObject* Sender);
  // Copies Info into the item's own information (none: drops it).
  void SetResourceInfoCopy(TwkResourceInfo* Info);
  int IndexOfWorker(TwkCustomThreader* Worker) const;
  bool IsCancelled(TwkCustomThreader* Worker) const;
  // Records that Worker's data reached Position, its first piece starting at From:
  // the measure of its speed when a range is split.
  void NoteWorkerData(TwkCustomThreader* Worker, int64_t From, int64_t Position);
  // Worker's data reached Position (its piece from From): noted for its speed and
  // in the plan. Its range (none for a worker without one).
  TwkResourceStateItem* WorkerReached(TwkCustomThreader* Worker, int64_t From, int64_t Position);
  // After a worker's progress: a far slower connection is retired, and a server
  // that limited the connections is asked for one more when it is time.
  void AdaptToConnections();

  // ---- Sources (the URL and its mirrors)
  bool MirrorsInUse() const;
  // The worker's source, -1 for a worker not registered.
  int SourceOf(TwkCustomThreader* Worker) const;
  int FastestSource();
  // The source a failed range is tried again on: its own while it takes part.
  int SourceForRetry(TwkCustomThreader* Ended);
  // The parser of the item's URL, from Ended when it fetched from there.
  const TwkUrlParser& PrimaryParserFrom(TwkCustomThreader* Ended);
  // A mirror's worker has its own answer: a mirror that disagrees is dropped.
  void MirrorAnswered(TwkCustomThreader* Worker, int Source, const TwkResourceInfo* Info);
  // Whether a connection other than Except asks mirror Source for its version.
  bool AsksMirror(int Source, TwkCustomThreader* Except) const;
  // A mirror's worker reported Status: its range moves to another source when its
  // own is dropped (Status then tells a retry), or its failure is told under the
  // mirror's URL.
  void NoteSourceStatus(TwkCustomThreader* Worker, TwkProcessStatus& Status);
  // Whether Worker's end with Status hands its range to another source (dropping
  // its own when it failed there); may turn Status into the failure it is.
  bool MovesToAnotherSource(TwkCustomThreader* Worker, TwkProcessStatus& Status);
  // A failure that is the source's, not the download's (not the local file's).
  bool IsSourceFailure(TwkCustomThreader* Worker, int Source) const;
  void DropSource(int Source, const std::string& Why);
  // Adds an ended worker's measured speed to its source's.
  void NoteSourceDone(TwkCustomThreader* Worker);

  template <class T>
  friend class TwkConcreteItem;
  // Stops and waits for a busy item and tells the control it goes; run by
  // TwkConcreteItem's destructor, first, while every override still answers.
  void BeforeDestruction();
  // Overridden by TwkConcreteItem alone, so that no item is made without it.
  virtual void ConcreteItem() = 0;

  int FThreadCount = 1;
  bool FKeepConnection = false;
  std::string FURL;
  std::string FLocalFile;
  std::string FUserName;
  std::string FPassword;
  int FPort = 0;
  TwkProcessPriority FPriority = ppNormal;
  TwkCertificateVerifyFlags FCertificateFlags{};
  TwkHttpRequest* FHttpRequest = nullptr;
  TStringList FHttpResponseHeader;
  bool FUseHttpRequest = false;

  TStream* FAssignedDataStream = nullptr;
  std::unique_ptr<TStream> FOwnDataStream;
  std::vector<TwkThreaderHolder> FWorkers;
  std::unique_ptr<TwkResourceInfo> FResourceInfo;
  TwkErrorList FErrors;
  TwkResourceStateList FResourceState;
  std::unique_ptr<TwkInternetConnection> FOwnConnection;
  TwkProcessStatus FStatus = psUnknown;
  bool FFinishing = false;
  bool FDestroyed = false;
  // Set by Stop during a transfer, cleared by the next start.
  bool FStopping = false;
  // The server ignores ranges: one stream fetches everything, nothing is split.
  bool FSingleStream = false;
  // The server has refused a connection in this transfer: connections come back
  // one at a time by probes (see ProbeForConnection).
  bool FConnectionsLimited = false;
  int64_t FNextProbeMs = 0;
  int64_t FProbeDelayMs = kFirstProbeMs;
  // Slow connections retired in this transfer (bounded: a server slow on every new
  // connection gains nothing from more), and when the last look was taken.
  int FRetirements = 0;
  int64_t FLastSlowCheckMs = 0;
  TwkErrorKind FErrorKind = ekNone;
  // A worker failed for a reason that the other ranges share (the server refused
  // the request or the login, the name does not resolve, the certificate is
  // refused, the file cannot be written): they are stopped and count as failed.
  bool FFailedForAll = false;
  // From the start of a transfer to its end, also between its phases, when no
  // worker runs.
  bool FInTransfer = false;
  TwkDownLoadSources FSources;
  // The item's URL as the information phase parsed it, for workers of that source
  // started after one of a mirror.
  TwkUrlParser FPrimaryParser;
};

// The form in which an item of class T is made. Its destructor runs before any of
// T's: a busy item is stopped and awaited, and its control told that it goes, while
// T's overrides (the reports of the ending workers among them) still answer.
template <class T>
class TwkConcreteItem final : public T {
 public:
  using T::T;
  ~TwkConcreteItem() override { this->BeforeDestruction(); }
  // Named after T, as the item's class is known to its users.
  std::string ClassName() const override { return ClassNameOf(typeid(T)); }

 private:
  void ConcreteItem() override {}
};

// A new item of class T (as TwkConcreteItem<T>).
template <class T, class... TArgs>
std::unique_ptr<T> MakeItem(TArgs&&... Args) {
  return std::make_unique<TwkConcreteItem<T>>(std::forward<TArgs>(Args)...);
}
