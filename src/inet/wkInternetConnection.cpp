/*
 * Wraps single WinInet calls in action objects and runs them for a connection that serves one
 * calling thread at a time. A concrete action's constructor lists it in its connection. Fire then
 * clears the old error and hands the action to ExecuteAction, which takes the turn, fills
 * FCurrentAction and wakes the action thread. Execute leaves a handle, a count or an error text in
 * the action, and Fire reads the error once the thread has signalled the end. The connection's
 * FLock guards the action list, the events and the turn, and is released before event handlers
 * run.
 */
#include "inet/wkInternetConnection.h"

#include <algorithm>
#include <mutex>

#include "inet/wkDCUtils.h"
#include "platform/wkThreadsQueue.h"

namespace {

// WinInet takes an empty optional text as a null pointer.
const char* OrNull(const std::string& S) { return S.empty() ? nullptr : S.c_str(); }

}  // namespace

// ---- TwkInternetAction ------------------------------------------------------------

TwkInternetAction::TwkInternetAction(TwkInternetConnection* AConnection, HINTERNET AInternetHandle)
    : FConnection(AConnection), FInternetHandle(AInternetHandle) {}

// The derived parts are already destroyed here, so an OnActionRemoved handler sees only the base:
// a dynamic_cast to the concrete class gives null.
TwkInternetAction::~TwkInternetAction() {
  if (FRegistered && FConnection != nullptr) FConnection->RemoveAction(this);
}

// The flag goes up before AddAction. If an exception leaves AddAction and thus the concrete
// constructor, the base destructor still runs and takes the half-made action off the list.
void TwkInternetAction::Register() {
  if (FRegistered || FConnection == nullptr) return;
  FRegistered = true;
  FConnection->AddAction(this);
}

// The compare and the clearing are one atomic step, so a field that holds another handle keeps it.
void TwkInternetAction::HandleClosed(HINTERNET Handle) {
  HINTERNET Expected = Handle;
  FInternetHandle.compare_exchange_strong(Expected, nullptr);
}

void TwkInternetAction::SetError(int32_t Code) {
  SetError(Code, EwkInternetError::GetErrorText(static_cast<uint32_t>(Code)));
}

// Fire judges by the text and not by the code, so it is the text that marks the action as failed.
void TwkInternetAction::SetError(int32_t Code, const std::string& Text) {
  FErrorCode = Code;
  FErrorText = Text;
}

// The last error belongs to the thread, so this must run on the thread whose call failed, before
// another call there changes it.
void TwkInternetAction::Execute() { SetError(static_cast<int32_t>(GetLastError())); }

// The old error is cleared first because an action may be fired many times, as a read is for each
// block. After an abort ExecuteAction returns normally, and the result is whatever Execute
// recorded when its call was cut short.
bool TwkInternetAction::Fire(int TimeOut, bool NoRaise) {
  FErrorCode = 0;
  FErrorText.clear();
  if (FConnection == nullptr) {
    Execute();
  } else if (FConnection->IsDestroying()) {
    // The connection no longer runs anything; that is no success.
    SetError(static_cast<int32_t>(ERROR_INTERNET_OPERATION_CANCELLED));
  } else {
    FConnection->ExecuteAction(this, TimeOut);
  }
  if (FErrorText.empty()) return true;
  if (NoRaise) return false;
  throw EwkInternetError(FErrorText, FErrorCode);
}

// The lock makes a second closer wait and then find null, so the handle is closed once. An open
// action has no InternetHandle and returns at the null check, which leaves its call to end by
// itself.
void TwkInternetAction::CloseInternetHandle() {
  std::lock_guard<TCriticalSection> L(FLock);
  HINTERNET Handle = FInternetHandle;
  if (Handle == nullptr) return;
  // The others first, so that the open action forgets the root handle and does not
  // close it again when it is freed.
  if (FConnection != nullptr) FConnection->NotifyHandleClosed(Handle);
  InternetCloseHandle(Handle);
  FInternetHandle = nullptr;
}

// ---- TwkInternetResourceAction ----------------------------------------------------

TwkInternetResourceAction::~TwkInternetResourceAction() {
  // Taken out of the action first, so that the closing notifications do not find an
  // action that is going away.
  HINTERNET Handle = FResourceHandle.exchange(nullptr);
  if (Handle != nullptr) InternetCloseHandle(Handle);
}

// The same root handle is the ResourceHandle of the open action and the InternetHandle of the
// actions below it, so both fields are compared.
void TwkInternetResourceAction::HandleClosed(HINTERNET Handle) {
  TwkInternetAction::HandleClosed(Handle);
  HINTERNET Expected = Handle;
  FResourceHandle.compare_exchange_strong(Expected, nullptr);
}

// Concrete actions store their handle first and call this straight after, while the last error is
// still that of their own call.
void TwkInternetResourceAction::Execute() {
  if (FResourceHandle == nullptr) TwkInternetAction::Execute();
}

// ---- Concrete actions -------------------------------------------------------------

TwkInternetOpenAction::TwkInternetOpenAction(TwkInternetConnection* AConnection, const std::string& AAgent,
                                             DWORD AAccessType, const std::string& AProxy,
                                             const std::string& AProxyBypass, DWORD AFlags)
    : TwkInternetResourceAction(AConnection, nullptr),
      FAgent(AAgent),
      FAccessType(AAccessType),
      FProxy(Trim(AProxy)),
      FProxyBypass(Trim(AProxyBypass)),
      FFlags(AFlags) {
  Register();
}

// InternetOpenA takes no context value, unlike the calls below it. The constructor trims both
// proxy texts, so one made of blanks reaches WinInet as null.
void TwkInternetOpenAction::Execute() {
  SetResourceHandle(InternetOpenA(FAgent.c_str(), FAccessType, OrNull(FProxy), OrNull(FProxyBypass), FFlags));
  TwkInternetResourceAction::Execute();
}

TwkConnectAction::TwkConnectAction(TwkInternetConnection* AConnection, HINTERNET AInternetHandle,
                                   const std::string& AServerName, INTERNET_PORT AServerPort,
                                   const std::string& AUserName, const std::string& APassword, DWORD AService,
                                   DWORD AFlags)
    : TwkInternetResourceAction(AConnection, AInternetHandle),
      FServerName(AServerName),
      FServerPort(AServerPort),
      FUserName(AUserName),
      FPassword(APassword),
      FService(AService),
      FFlags(AFlags) {
  Register();
}

// The context must not be zero for WinInet to report status on the new handle. Without a
// connection it is zero, and no status callbacks come.
void TwkConnectAction::Execute() {
  SetResourceHandle(InternetConnectA(GetInternetHandle(), FServerName.c_str(), FServerPort, OrNull(FUserName),
                                     OrNull(FPassword), FService, FFlags, Context()));
  TwkInternetResourceAction::Execute();
}

// Two handles with different uses: the call is made on AConnectHandle, while AInternetHandle is
// the root that a time-out or an abort closes. The action owns neither, only the request handle it
// produces.
TwkHttpOpenRequestAction::TwkHttpOpenRequestAction(TwkInternetConnection* AConnection,
                                                   HINTERNET AInternetHandle, HINTERNET AConnectHandle,
                                                   const std::string& AVerb, const std::string& AObjectName,
                                                   const std::string& AVersion, const std::string& AReferrer,
                                                   const std::vector<std::string>& AAcceptTypes, DWORD AFlags)
    : TwkInternetResourceAction(AConnection, AInternetHandle),
      FConnectHandle(AConnectHandle),
      FVerb(AVerb),
      FObjectName(AObjectName),
      FVersion(AVersion),
      FReferrer(AReferrer),
      FAcceptTypes(AAcceptTypes),
      FFlags(AFlags) {
  Register();
}

void TwkHttpOpenRequestAction::Execute() {
  // The accept types as WinInet takes them: a null-terminated array, or none.
  std::vector<const char*> Accept;
  for (const std::string& T : FAcceptTypes) Accept.push_back(T.c_str());
  Accept.push_back(nullptr);
  SetResourceHandle(HttpOpenRequestA(FConnectHandle, OrNull(FVerb), FObjectName.c_str(), OrNull(FVersion),
                                     OrNull(FReferrer), FAcceptTypes.empty() ? nullptr : Accept.data(),
                                     FFlags, Context()));
  TwkInternetResourceAction::Execute();
}

TwkFtpOpenFileAction::TwkFtpOpenFileAction(TwkInternetConnection* AConnection, HINTERNET AInternetHandle,
                                           HINTERNET AConnectHandle, const std::string& AFileName,
                                           DWORD AAccess, DWORD AFlags)
    : TwkInternetResourceAction(AConnection, AInternetHandle),
      FConnectHandle(AConnectHandle),
      FFileName(AFileName),
      FAccess(AAccess),
      FFlags(AFlags) {
  Register();
}

// WinInet refuses other FTP commands on the same connect handle while this file handle is open, so
// this action has to be freed before the next one.
void TwkFtpOpenFileAction::Execute() {
  SetResourceHandle(FtpOpenFileA(FConnectHandle, FFileName.c_str(), FAccess, FFlags, Context()));
  TwkInternetResourceAction::Execute();
}

TwkFtpFindFirstFileAction::TwkFtpFindFirstFileAction(TwkInternetConnection* AConnection,
                                                     HINTERNET AInternetHandle, HINTERNET AConnectHandle,
                                                     const std::string& ASearchFile, DWORD AFlags)
    : TwkInternetResourceAction(AConnection, AInternetHandle),
      FConnectHandle(AConnectHandle),
      FSearchFile(ASearchFile),
      FFlags(AFlags) {
  Register();
}

// A search without a match also gives a null handle, so it is recorded as a failure with WinInet's
// code for it. FFindData counts only after a success; the find handle serves to fetch the further
// entries.
void TwkFtpFindFirstFileAction::Execute() {
  SetResourceHandle(FtpFindFirstFileA(FConnectHandle, FSearchFile.c_str(), &FFindData, FFlags, Context()));
  TwkInternetResourceAction::Execute();
}

// AOptional is kept as a bare pointer and not copied: the caller's buffer must stay alive and
// unchanged until Fire has returned.
TwkHttpSendRequestAction::TwkHttpSendRequestAction(TwkInternetConnection* AConnection,
                                                   HINTERNET AInternetHandle, HINTERNET ARequestHandle,
                                                   const std::string& AHeaders, void* AOptional,
                                                   DWORD AOptionalLength)
    : TwkInternetAction(AConnection, AInternetHandle),
      FRequestHandle(ARequestHandle),
      FHeaders(AHeaders),
      FOptional(AOptional),
      FOptionalLength(AOptionalLength) {
  Register();
}

void TwkHttpSendRequestAction::Execute() {
  if (!HttpSendRequestA(FRequestHandle, OrNull(FHeaders), static_cast<DWORD>(FHeaders.size()), FOptional,
                        FOptionalLength))
    TwkInternetAction::Execute();
}

TwkInternetReadFileAction::TwkInternetReadFileAction(TwkInternetConnection* AConnection,
                                                     HINTERNET AInternetHandle, HINTERNET AOpenFileHandle,
                                                     void* ABuffer, DWORD ANumberOfBytesToRead)
    : TwkInternetAction(AConnection, AInternetHandle),
      FOpenFileHandle(AOpenFileHandle),
      FBuffer(ABuffer),
      FNumberOfBytesToRead(ANumberOfBytesToRead) {
  Register();
}

// In the InternetReadFileExA branch dwBufferLength is the room on the way in and the bytes read on
// the way out: with 4096 asked for and 1460 arrived, FNumberOfBytesRead becomes 1460.
void TwkInternetReadFileAction::Execute() {
  FNumberOfBytesRead = 0;
  BOOL Ok;
  if (FWhatArrived) {
    INTERNET_BUFFERSA Buffers{};
    Buffers.dwStructSize = sizeof(Buffers);
    Buffers.lpvBuffer = FBuffer;
    Buffers.dwBufferLength = FNumberOfBytesToRead;
    Ok = InternetReadFileExA(FOpenFileHandle, &Buffers, IRF_NO_WAIT, 0);
    FNumberOfBytesRead = Buffers.dwBufferLength;
  } else {
    Ok = InternetReadFile(FOpenFileHandle, FBuffer, FNumberOfBytesToRead, &FNumberOfBytesRead);
  }
  if (!Ok) {
    // After a failure the length may still be the size asked for, which a reader would take for
    // data.
    FNumberOfBytesRead = 0;
    TwkInternetAction::Execute();
  }
}

// A false result leaves the count and the error fields untouched, and Execute then makes the read
// afresh into the same buffer.
bool TwkInternetReadFileAction::ExecuteWithoutWaiting() {
  if (!FWhatArrived) return false;
  INTERNET_BUFFERSA Buffers{};
  Buffers.dwStructSize = sizeof(Buffers);
  Buffers.lpvBuffer = FBuffer;
  Buffers.dwBufferLength = FNumberOfBytesToRead;
  // Nothing there yet, or a failure: the waiting read on the action thread tells.
  if (!InternetReadFileExA(FOpenFileHandle, &Buffers, IRF_ASYNC, 0)) return false;
  FNumberOfBytesRead = Buffers.dwBufferLength;
  return true;
}

TwkFtpGetFileSizeAction::TwkFtpGetFileSizeAction(TwkInternetConnection* AConnection,
                                                 HINTERNET AInternetHandle, HINTERNET AOpenFileHandle)
    : TwkInternetAction(AConnection, AInternetHandle), FOpenFileHandle(AOpenFileHandle) {
  Register();
}

// Both halves are widened before they are joined, so the shift does not overflow: High 1 and Low 2
// give 4294967298.
void TwkFtpGetFileSizeAction::Execute() {
  DWORD High = 0;
  DWORD Low = FtpGetFileSize(FOpenFileHandle, &High);
  FFileSize = static_cast<int64_t>(Low) + (static_cast<int64_t>(High) << 32);
}

// ---- TwkInternetConnection --------------------------------------------------------

TwkInternetConnection::TwkInternetConnection(TComponent* AOwner)
    : TComponent(AOwner), FSynchronizer(new TwkThreadSynchronizer) {}

// Destroying comes first, so that during Close lookups find nothing and a Fire is refused. The
// synchronizer goes last, because freeing the actions still raises OnActionRemoved through it.
TwkInternetConnection::~TwkInternetConnection() {
  Destroying();
  Close();
  delete FSynchronizer;
}

bool TwkInternetConnection::BeginUse(HANDLE StopEvent, const std::function<bool()>& Stopped) {
  return TakeUse(StopEvent, Stopped, INFINITE);
}

void TwkInternetConnection::EndUse() { GiveUse(true); }

// Takes the connection at once when it is free or already this thread's, else queues with an event
// of its own and waits for GiveUse. Each success needs one GiveUse on the same thread: BeginUse
// followed by ExecuteAction counts 1, 2 and back to 1.
bool TwkInternetConnection::TakeUse(HANDLE StopEvent, const std::function<bool()>& Stopped, DWORD WaitMs) {
  const DWORD Me = GetCurrentThreadId();
  HANDLE Turn;
  {
    std::lock_guard<TCriticalSection> L(FLock);
    if (FCaller == Me || (FCaller == 0 && FWaiters.empty())) {
      FCaller = Me;
      ++FCallerDepth;
      return true;
    }
    // Leaves before queueing, so a caller that will not wait leaves no trace in the queue.
    if (WaitMs == 0) return false;
    Turn = CreateEvent(false, false);
    FWaiters.push_back({Me, Turn});
  }
  // GiveUse hands the connection over (this thread becomes the caller) before it
  // signals Turn.
  bool Handed = false;
  const uint64_t Start = GetTickCount64();
  // Asked after queueing and once only, which catches a stop requested before the wait; from here
  // on StopEvent ends it.
  if (!Stopped || !Stopped()) {
    for (;;) {
      DWORD Left = INFINITE;
      if (WaitMs != INFINITE) {
        const uint64_t Waited = GetTickCount64() - Start;
        // With WaitMs 500 and 200 ms gone, 300 are left. The tick count is coarse, so a wait may
        // time out slightly before 500 by this clock; the loop then waits for the rest.
        if (Waited >= WaitMs) break;
        Left = static_cast<DWORD>(WaitMs - Waited);
      }
      // Turn stands first, so that a handover wins when both are signalled. Without a StopEvent
      // the count is 1 and the null entry is not looked at.
      const HANDLE Wait[] = {Turn, StopEvent};
      const DWORD Result = WaitFor(StopEvent != nullptr ? 2 : 1, Wait, Left);
      if (Result == WAIT_OBJECT_0) Handed = true;
      if (Result != WAIT_TIMEOUT) break;
    }
  }
  bool GiveBack = false;
  {
    std::lock_guard<TCriticalSection> L(FLock);
    // GiveUse changes the queue and FCaller under this same lock, so a thread that gave up is now
    // either the caller or still queued. In the first case it must pass the turn on, or everyone
    // behind it would wait for good.
    if (!Handed && FCaller == Me) {
      // Handed over just as the wait ended for another reason: passed on below.
      GiveBack = true;
    } else if (!Handed) {
      for (auto It = FWaiters.begin(); It != FWaiters.end(); ++It)
        if (It->Turn == Turn) {
          FWaiters.erase(It);
          break;
        }
    }
  }
  CloseHandle(Turn);
  if (GiveBack) GiveUse(false);
  return Handed;
}

// A call from a thread that is not the caller is ignored. ExecuteAction passes false for
// DropAbort, so that an abort arriving between two actions still reaches the next one.
void TwkInternetConnection::GiveUse(bool DropAbort) {
  std::lock_guard<TCriticalSection> L(FLock);
  if (FCaller != GetCurrentThreadId() || FCallerDepth <= 0) return;
  if (--FCallerDepth > 0) return;
  if (DropAbort) {
    FAbortPending = false;
    if (FAbortEvent != nullptr) ResetEvent(FAbortEvent);
  }
  if (FWaiters.empty()) {
    FCaller = 0;
    return;
  }
  // The next in line becomes the caller at once, so that nobody slips in before it.
  const TWaiter Next = FWaiters.front();
  FWaiters.pop_front();
  FCaller = Next.Thread;
  FCallerDepth = 1;
  // Signalled under the lock: a waiter has to take FLock before it closes Turn, so the event still
  // exists here.
  SetEvent(Next.Turn);
}

void TwkInternetConnection::AbortCaller(DWORD Caller) {
  std::lock_guard<TCriticalSection> L(FLock);
  // Zero means that nobody is the caller. Without this test a Caller of 0 would match an idle
  // connection and leave an abort for whoever comes next.
  if (Caller == 0 || FCaller != Caller) return;
  if (FAbortEvent != nullptr)
    SetEvent(FAbortEvent);
  else
    FAbortPending = true;
}

// Succeeds also for a thread that is already the caller, since TakeUse only counts up then.
// Holding the turn keeps other threads from firing actions while Close frees them.
bool TwkInternetConnection::TryClose() {
  if (!TakeUse(nullptr, nullptr, 0)) return false;
  try {
    Close();
  } catch (...) {
    GiveUse(false);
    throw;
  }
  GiveUse(false);
  return true;
}

void TwkInternetConnection::Abort() {
  std::lock_guard<TCriticalSection> L(FLock);
  if (FAbortEvent != nullptr)
    SetEvent(FAbortEvent);
  else
    FAbortPending = true;
}

void TwkInternetConnection::Close() {
  {
    std::lock_guard<TCriticalSection> L(FLock);
    if (FAbortEvent != nullptr) SetEvent(FAbortEvent);
  }
  // Each action is deleted outside the lock, because its destructor closes handles and raises
  // events that may need other threads to get FLock. The front is read anew each time, as a
  // handler may have changed the list. Listed actions must therefore come from new.
  for (;;) {
    TwkInternetAction* First;
    {
      std::lock_guard<TCriticalSection> L(FLock);
      if (FActions.empty()) break;
      First = FActions.front();
    }
    delete First;  // removes itself from the list
  }
  HANDLE Thread;
  {
    std::lock_guard<TCriticalSection> L(FLock);
    Thread = FActionThread;
    if (Thread == nullptr) return;
    SetEvent(FQuitEvent);
  }
  // Waits without FLock, and before the events are closed, since the action thread still waits on
  // its copies of them.
  WaitForSingleObject(Thread, INFINITE);
  std::lock_guard<TCriticalSection> L(FLock);
  // A null FActionThread tells StartActionThread to build a new set, so a closed connection can be
  // used again.
  for (HANDLE* H : {&FActionThread, &FStartEvent, &FAbortEvent, &FDoneEvent, &FQuitEvent}) {
    CloseHandle(*H);
    *H = nullptr;
  }
  FAbortPending = false;
}

void TwkInternetConnection::StartActionThread() {
  std::lock_guard<TCriticalSection> L(FLock);
  if (FActionThread != nullptr) return;
  FStartEvent = CreateEvent(false, false);
  // Carries over an abort that came before the thread existed: FAbortPending true creates the
  // event signalled, and the first wait in ExecuteAction then ends with the abort unless the call
  // is already done.
  FAbortEvent = CreateEvent(false, FAbortPending);
  FDoneEvent = CreateEvent(false, false);
  FQuitEvent = CreateEvent(false, false);
  FAbortPending = false;
  // The thread gets its events by value: they do not change while it lives.
  HANDLE Start = FStartEvent, Done = FDoneEvent, Quit = FQuitEvent;
  FActionThread = CreateThread(
      [this, Start, Done, Quit] {
        const HANDLE Wait[] = {Start, Quit};
        // Start is entry 0 and runs an action; Quit, or a failed wait, ends the loop.
        while (WaitForMultipleObjects(2, Wait, FALSE, INFINITE) == WAIT_OBJECT_0) {
          TwkInternetAction* Action = FCurrentAction;
          if (Action == nullptr) continue;
          try {
            Action->Execute();
          } catch (const std::exception& E) {
            // Never out of this thread, and never taken for a success.
            Action->SetError(static_cast<int32_t>(ERROR_INTERNET_INTERNAL_ERROR), E.what());
          } catch (...) {
            Action->SetError(static_cast<int32_t>(ERROR_INTERNET_INTERNAL_ERROR));
          }
          // Reached after a caught exception too. ExecuteAction may be waiting for Done without
          // limit, so a missing signal would hang the caller.
          SetEvent(Done);
        }
        return DWORD{0};
      },
      0, nullptr);
  if (FActionThread == nullptr)
    throw EwkInternetError(EwkInternetError::GetErrorText(GetLastError()),
                           static_cast<int32_t>(GetLastError()));
}

DWORD TwkInternetConnection::WaitFor(DWORD Count, const HANDLE* Handles, DWORD Milliseconds) {
  if (GetCurrentThreadId() == FSynchronizer->GetBaseThreadId())
    return WaitForObjectsDispatching(Count, Handles, FALSE, Milliseconds);
  return WaitForMultipleObjects(Count, Handles, FALSE, Milliseconds);
}

void TwkInternetConnection::ExecuteAction(TwkInternetAction* Action, int TimeOut) {
  if (IsDestroying()) return;
  // One slot, one set of events: a second caller's action waits for its turn
  // rather than taking the first one's place.
  const DWORD Limit = TimeOut < 0 ? INFINITE : static_cast<DWORD>(TimeOut);
  // The limit applies to the turn and then again to the call: with TimeOut 5000 the two waits may
  // take nearly 10 seconds together.
  if (!TakeUse(nullptr, nullptr, Limit)) throw EwkTimeoutInternetError();
  struct TGiveUse {
    TwkInternetConnection* Connection;
    ~TGiveUse() { Connection->GiveUse(false); }
  } Give{this};
  // Declared after Give and so destroyed before it: the slot is emptied while this thread still
  // has the turn. The other way round, it could wipe out the action of the next caller.
  struct TClearCurrent {
    std::atomic<TwkInternetAction*>& Slot;
    ~TClearCurrent() { Slot = nullptr; }
  } Clear{FCurrentAction};
  FCurrentAction = Action;
  DoBeforeFireAction(Action);
  // What can be done without waiting (a read of bytes that have arrived) is done
  // here: it needs neither the time-out nor the abort of the action thread, and
  // saves two thread switches. An abort asked for meanwhile stays for the next
  // action that waits, as it would between two actions.
  if (Action->ExecuteWithoutWaiting()) {
    DoAfterFireAction(Action);
    return;
  }
  StartActionThread();
  HANDLE Done, Abort;
  {
    // The handles are copied under the lock because the wait below runs without it. FCurrentAction
    // is already set when Start is signalled, as the thread reads it on waking.
    std::lock_guard<TCriticalSection> L(FLock);
    Done = FDoneEvent;
    Abort = FAbortEvent;
    SetEvent(FStartEvent);
  }
  // Done stands first, so a call that has finished when an abort arrives counts as finished.
  const HANDLE Wait[] = {Done, Abort};
  const DWORD Result = WaitFor(2, Wait, Limit);
  if (Result == WAIT_OBJECT_0) {
    DoAfterFireAction(Action);
    // Handles opened under the root inherit its callback, so setting it here covers the later
    // actions. OnStatusCallback must be assigned by now, since it is not installed afterwards.
    auto* Open = dynamic_cast<TwkInternetOpenAction*>(Action);
    if (Open != nullptr && OnStatusCallback && !IsDestroying() && Open->GetResourceHandle() != nullptr)
      InternetSetStatusCallback(Open->GetResourceHandle(), &TwkInternetConnection::StatusCallback);
    return;
  }
  // Aborted or timed out: cut the call short and wait until it has returned, so that
  // the action is never left running.
  Action->CloseInternetHandle();
  // Also uses up the Done signal, which would otherwise end the next action's wait too early.
  // OnAfterFireAction is not raised on this path.
  WaitFor(1, &Done, INFINITE);
  // An abort returns quietly and leaves the error to Fire; every other result, a failed wait
  // included, is raised as a time-out.
  if (Result != WAIT_OBJECT_0 + 1) throw EwkTimeoutInternetError();
}

// Match runs under FLock and must not wait for a thread that needs it. The result is a bare
// pointer: being the caller (BeginUse) keeps TryClose on other threads from freeing the action.
TwkInternetAction* TwkInternetConnection::FindActionIf(const std::function<bool(TwkInternetAction*)>& Match) {
  if (IsDestroying()) return nullptr;
  std::lock_guard<TCriticalSection> L(FLock);
  for (TwkInternetAction* A : FActions)
    if (Match(A)) return A;
  return nullptr;
}

// Finds the owner of the handle, not the running action: during HttpSendRequestA that is the
// open-request action. While a call is still creating its handle, no action holds it yet and the
// result is null.
TwkInternetResourceAction* TwkInternetConnection::FindActionByHandle(HINTERNET Handle) {
  if (IsDestroying() || Handle == nullptr) return nullptr;
  std::lock_guard<TCriticalSection> L(FLock);
  for (TwkInternetAction* A : FActions) {
    auto* R = dynamic_cast<TwkInternetResourceAction*>(A);
    if (R != nullptr && R->GetResourceHandle() == Handle) return R;
  }
  return nullptr;
}

// The running action is left out because CloseInternetHandle clears its field itself after
// closing.
void TwkInternetConnection::NotifyHandleClosed(HINTERNET Handle) {
  if (IsDestroying()) return;
  std::lock_guard<TCriticalSection> L(FLock);
  TwkInternetAction* Current = FCurrentAction;
  for (TwkInternetAction* A : FActions)
    if (A != Current) A->HandleClosed(Handle);
}

int TwkInternetConnection::GetActionCount() {
  std::lock_guard<TCriticalSection> L(FLock);
  return static_cast<int>(FActions.size());
}

// A negative index turns into a huge unsigned one, so at() throws std::out_of_range for it as for
// one past the end.
TwkInternetAction* TwkInternetConnection::GetAction(int Index) {
  std::lock_guard<TCriticalSection> L(FLock);
  return FActions.at(static_cast<size_t>(Index));
}

bool TwkInternetConnection::GetActive() {
  std::lock_guard<TCriticalSection> L(FLock);
  return FActionThread != nullptr;
}

// The event is raised after the lock is released: the handler runs on the creating thread, which
// may itself be waiting for FLock.
void TwkInternetConnection::AddAction(TwkInternetAction* Action) {
  {
    std::lock_guard<TCriticalSection> L(FLock);
    FActions.push_back(Action);
  }
  DoActionAdded(Action);
}

void TwkInternetConnection::RemoveAction(TwkInternetAction* Action) {
  {
    std::lock_guard<TCriticalSection> L(FLock);
    auto It = std::find(FActions.begin(), FActions.end(), Action);
    if (It == FActions.end()) return;
    FActions.erase(It);
  }
  // From a destructor: whatever the handler raises goes no further.
  try {
    DoActionRemoved(Action);
  } catch (...) {
  }
}

// Event is captured by reference, which relies on Synchronize returning only after the handler has
// run.
void TwkInternetConnection::RaiseActionEvent(const TwkActionEvent& Event, TwkInternetAction* Action) {
  if (!Event) return;
  FSynchronizer->Synchronize([this, &Event, Action] { Event(this, Action); });
}

void TwkInternetConnection::DoActionAdded(TwkInternetAction* Action) {
  RaiseActionEvent(OnActionAdded, Action);
}

void TwkInternetConnection::DoActionRemoved(TwkInternetAction* Action) {
  RaiseActionEvent(OnActionRemoved, Action);
}

void TwkInternetConnection::DoBeforeFireAction(TwkInternetAction* Action) {
  RaiseActionEvent(OnBeforeFireAction, Action);
}

void TwkInternetConnection::DoAfterFireAction(TwkInternetAction* Action) {
  RaiseActionEvent(OnAfterFireAction, Action);
}

void TwkInternetConnection::DoStatusCallback(TwkInternetAction* Action, DWORD Status, void* Information,
                                             DWORD Length) {
  // The callback stays installed on the root handle even when the handler has been cleared since.
  if (!OnStatusCallback) return;
  // Each call carries its own arguments: callbacks may come from the action thread
  // and from a thread closing a handle at the same time.
  FSynchronizer->Synchronize([&] {
    OnStatusCallback(this, Action, static_cast<int>(Status), Information, static_cast<int>(Length));
  });
}

// The context is a bare pointer to the connection, which must outlive the handles that carry it;
// its destructor frees the listed actions first for that reason. Handlers must accept a null
// Action, as FindActionByHandle may find none.
void TwkInternetConnection::StatusCallback(HINTERNET hInternet, DWORD_PTR dwContext, DWORD dwInternetStatus,
                                           void* lpvStatusInformation, DWORD dwStatusInformationLength) {
  auto* Connection = reinterpret_cast<TwkInternetConnection*>(dwContext);
  if (Connection == nullptr) return;  // the root handle carries no context
  try {
    Connection->DoStatusCallback(Connection->FindActionByHandle(hInternet), dwInternetStatus,
                                 lpvStatusInformation, dwStatusInformationLength);
  } catch (...) {
    // Nothing may travel back into the network layer; the handler's failure ends here.
  }
}
