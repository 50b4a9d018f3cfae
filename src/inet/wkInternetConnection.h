// Runs each WinInet call as an action on a thread of the connection's own while the
// thread that asked for it waits with a time-out. On a time-out, or when somebody
// aborts the connection, the waiting thread closes the root handle the call runs
// under, which makes the call return with an error. The connection keeps every
// live action, so that the handles of earlier actions can be found and reused by
// later work, and closed together.
#pragma once
#include <atomic>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "framework/wkClasses.h"
#include "inet/wkSyncUtils.h"
#include "inet/wkWinInet.h"
#include "platform/wkThreads.h"

class TwkInternetConnection;
class TwkInternetAction;

using TwkActionEvent = std::function<void(TObject* Sender, TwkInternetAction* Action)>;
using TwkStatusCallbackEvent =
    std::function<void(TObject* Sender, TwkInternetAction* Action, int AInternetStatus,
                       void* AStatusInformation, int AStatusInformationLength)>;

// One WinInet call. Made on the thread that will fire it; runs on the connection's
// action thread.
class TwkInternetAction : public TObject {
 public:
  // Listed in Connection (when given) once the concrete constructor has finished.
  TwkInternetAction(TwkInternetConnection* AConnection, HINTERNET AInternetHandle);
  ~TwkInternetAction() override;
  TwkInternetAction(const TwkInternetAction&) = delete;
  TwkInternetAction& operator=(const TwkInternetAction&) = delete;

  // Handle has been closed by somebody else: an InternetHandle equal to it is
  // forgotten, so that a later time-out or abort does not close it a second time.
  virtual void HandleClosed(HINTERNET Handle);
  // The call itself, on the action thread. The base records a failure from the
  // thread's last error; each concrete action calls it when its call fails.
  virtual void Execute();
  // Runs the action through its connection (without one, on the calling thread, with
  // neither time-out nor abort). TimeOut in milliseconds, -1 without limit. True on
  // success; on failure False with NoRaise, else EwkInternetError(ErrorText,
  // ErrorCode). A time-out raises EwkTimeoutInternetError in any case.
  virtual bool Fire(int TimeOut, bool NoRaise = false);
  // Closes InternetHandle, once, under the action's lock: how a time-out and an abort
  // cut the call short. The connection's other actions are told first.
  virtual void CloseInternetHandle();

  TwkInternetConnection* GetConnection() const { return FConnection; }
  HINTERNET GetInternetHandle() const { return FInternetHandle; }
  int32_t GetErrorCode() const { return FErrorCode; }
  const std::string& GetErrorText() const { return FErrorText; }

 protected:
  // Lists the action in its connection (raising OnActionAdded). Each concrete class
  // calls it last in its constructor, so that handlers see the whole action.
  void Register();
  // Does the call at once on the calling thread when it can be done without
  // waiting, true then; false leaves it to the action thread. Only an action that
  // never blocks may say true: it is neither timed nor abortable there.
  virtual bool ExecuteWithoutWaiting() { return false; }
  // Records a failure with this code and its text.
  void SetError(int32_t Code);
  void SetError(int32_t Code, const std::string& Text);
  // The context value every call passes: the connection, for the status callback.
  DWORD_PTR Context() const { return reinterpret_cast<DWORD_PTR>(FConnection); }

 private:
  friend class TwkInternetConnection;
  TwkInternetConnection* FConnection;
  // Atomic: the action thread reads it in Execute while the waiting thread may
  // close it on a time-out.
  std::atomic<HINTERNET> FInternetHandle;
  TCriticalSection FLock;
  int32_t FErrorCode = 0;
  std::string FErrorText;
  bool FRegistered = false;
};

// An action whose call produces a handle; the action owns it and closes it when
// freed.
class TwkInternetResourceAction : public TwkInternetAction {
 public:
  using TwkInternetAction::TwkInternetAction;
  ~TwkInternetResourceAction() override;
  void HandleClosed(HINTERNET Handle) override;
  // Records a failure when the call produced no handle.
  void Execute() override;
  HINTERNET GetResourceHandle() const { return FResourceHandle; }

 protected:
  void SetResourceHandle(HINTERNET Value) { FResourceHandle = Value; }

 private:
  // Atomic: the status callback looks actions up by it on the action thread.
  std::atomic<HINTERNET> FResourceHandle{nullptr};
};

// InternetOpenA: the root handle. It has no InternetHandle, so it cannot be cut short.
class TwkInternetOpenAction : public TwkInternetResourceAction {
 public:
  TwkInternetOpenAction(TwkInternetConnection* AConnection, const std::string& AAgent, DWORD AAccessType,
                        const std::string& AProxy, const std::string& AProxyBypass, DWORD AFlags);
  void Execute() override;
  const std::string& GetAgent() const { return FAgent; }
  DWORD GetAccessType() const { return FAccessType; }
  const std::string& GetProxy() const { return FProxy; }
  const std::string& GetProxyBypass() const { return FProxyBypass; }
  DWORD GetFlags() const { return FFlags; }

 private:
  std::string FAgent;
  DWORD FAccessType;
  std::string FProxy;
  std::string FProxyBypass;
  DWORD FFlags;
};

// InternetConnectA under InternetHandle: the connect handle.
class TwkConnectAction : public TwkInternetResourceAction {
 public:
  TwkConnectAction(TwkInternetConnection* AConnection, HINTERNET AInternetHandle,
                   const std::string& AServerName, INTERNET_PORT AServerPort, const std::string& AUserName,
                   const std::string& APassword, DWORD AService, DWORD AFlags);
  void Execute() override;
  const std::string& GetServerName() const { return FServerName; }
  INTERNET_PORT GetServerPort() const { return FServerPort; }
  const std::string& GetUserName() const { return FUserName; }
  const std::string& GetPassword() const { return FPassword; }
  DWORD GetService() const { return FService; }
  DWORD GetFlags() const { return FFlags; }

 private:
  std::string FServerName;
  INTERNET_PORT FServerPort;
  std::string FUserName;
  std::string FPassword;
  DWORD FService;
  DWORD FFlags;
};

// HttpOpenRequestA on ConnectHandle: the request handle.
class TwkHttpOpenRequestAction : public TwkInternetResourceAction {
 public:
  TwkHttpOpenRequestAction(TwkInternetConnection* AConnection, HINTERNET AInternetHandle,
                           HINTERNET AConnectHandle, const std::string& AVerb, const std::string& AObjectName,
                           const std::string& AVersion, const std::string& AReferrer,
                           const std::vector<std::string>& AAcceptTypes, DWORD AFlags);
  void Execute() override;
  HINTERNET GetConnectHandle() const { return FConnectHandle; }
  const std::string& GetVerb() const { return FVerb; }
  const std::string& GetObjectName() const { return FObjectName; }
  const std::string& GetVersion() const { return FVersion; }
  const std::string& GetReferrer() const { return FReferrer; }
  const std::vector<std::string>& GetAcceptTypes() const { return FAcceptTypes; }
  DWORD GetFlags() const { return FFlags; }

 private:
  HINTERNET FConnectHandle;
  std::string FVerb;
  std::string FObjectName;
  std::string FVersion;
  std::string FReferrer;
  std::vector<std::string> FAcceptTypes;
  DWORD FFlags;
};

// FtpOpenFileA on ConnectHandle: the file handle.
class TwkFtpOpenFileAction : public TwkInternetResourceAction {
 public:
  TwkFtpOpenFileAction(TwkInternetConnection* AConnection, HINTERNET AInternetHandle,
                       HINTERNET AConnectHandle, const std::string& AFileName, DWORD AAccess, DWORD AFlags);
  void Execute() override;
  HINTERNET GetConnectHandle() const { return FConnectHandle; }
  const std::string& GetFileName() const { return FFileName; }
  DWORD GetAccess() const { return FAccess; }
  DWORD GetFlags() const { return FFlags; }

 private:
  HINTERNET FConnectHandle;
  std::string FFileName;
  DWORD FAccess;
  DWORD FFlags;
};

// FtpFindFirstFileA on ConnectHandle: the find handle, and FindData filled.
class TwkFtpFindFirstFileAction : public TwkInternetResourceAction {
 public:
  TwkFtpFindFirstFileAction(TwkInternetConnection* AConnection, HINTERNET AInternetHandle,
                            HINTERNET AConnectHandle, const std::string& ASearchFile, DWORD AFlags);
  void Execute() override;
  HINTERNET GetConnectHandle() const { return FConnectHandle; }
  const WIN32_FIND_DATAA& GetFindData() const { return FFindData; }
  const std::string& GetSearchFile() const { return FSearchFile; }
  DWORD GetFlags() const { return FFlags; }

 private:
  HINTERNET FConnectHandle;
  WIN32_FIND_DATAA FFindData{};
  std::string FSearchFile;
  DWORD FFlags;
};

// HttpSendRequestA on RequestHandle.
class TwkHttpSendRequestAction : public TwkInternetAction {
 public:
  TwkHttpSendRequestAction(TwkInternetConnection* AConnection, HINTERNET AInternetHandle,
                           HINTERNET ARequestHandle, const std::string& AHeaders, void* AOptional,
                           DWORD AOptionalLength);
  void Execute() override;
  HINTERNET GetRequestHandle() const { return FRequestHandle; }
  const std::string& GetHeaders() const { return FHeaders; }
  void* GetOptional() const { return FOptional; }
  DWORD GetOptionalLength() const { return FOptionalLength; }

 private:
  HINTERNET FRequestHandle;
  std::string FHeaders;
  void* FOptional;
  DWORD FOptionalLength;
};

// InternetReadFile on OpenFileHandle into Buffer; the user sets NumberOfBytesToRead
// before each Fire. NumberOfBytesRead is 0 at the end of the data. With
// WhatArrived, a read returns as soon as some bytes have arrived, with those
// (InternetReadFileExA's IRF_NO_WAIT): its time-out then limits the time without
// any byte, not the time a whole buffer takes.
class TwkInternetReadFileAction : public TwkInternetAction {
 public:
  TwkInternetReadFileAction(TwkInternetConnection* AConnection, HINTERNET AInternetHandle,
                            HINTERNET AOpenFileHandle, void* ABuffer, DWORD ANumberOfBytesToRead);
  void Execute() override;
  HINTERNET GetOpenFileHandle() const { return FOpenFileHandle; }
  void* GetBuffer() const { return FBuffer; }
  void SetBuffer(void* Value) { FBuffer = Value; }
  DWORD GetNumberOfBytesToRead() const { return FNumberOfBytesToRead; }
  void SetNumberOfBytesToRead(DWORD Value) { FNumberOfBytesToRead = Value; }
  DWORD GetNumberOfBytesRead() const { return FNumberOfBytesRead; }
  bool GetWhatArrived() const { return FWhatArrived; }
  // With WhatArrived, bytes that are there already are taken on the calling thread
  // (see ExecuteWithoutWaiting); only a read that has to wait for the network goes
  // through the action thread, with its time-out.
  void SetWhatArrived(bool Value) { FWhatArrived = Value; }

 protected:
  bool ExecuteWithoutWaiting() override;

 private:
  HINTERNET FOpenFileHandle;
  void* FBuffer;
  DWORD FNumberOfBytesToRead;
  DWORD FNumberOfBytesRead = 0;
  bool FWhatArrived = false;
};

// FtpGetFileSize on OpenFileHandle. A failure is never recorded: FileSize then holds
// what the call returned for a size the server did not report (0).
class TwkFtpGetFileSizeAction : public TwkInternetAction {
 public:
  TwkFtpGetFileSizeAction(TwkInternetConnection* AConnection, HINTERNET AInternetHandle,
                          HINTERNET AOpenFileHandle);
  void Execute() override;
  HINTERNET GetOpenFileHandle() const { return FOpenFileHandle; }
  int64_t GetFileSize() const { return FFileSize; }

 private:
  HINTERNET FOpenFileHandle;
  int64_t FFileSize = 0;
};

class TwkInternetConnection : public TComponent {
 public:
  explicit TwkInternetConnection(TComponent* AOwner);
  ~TwkInternetConnection() override;

  // Makes the running action (or, when none runs, the next one) stop waiting and
  // close its root handle. Any thread.
  void Abort();
  // Frees the listed actions, first-created first (each closes its own handle), ends
  // the action thread and drops the events; the next action starts them again. Only
  // while no action runs.
  void Close();
  // Runs Action on the action thread and waits for it, at most TimeOut ms (-1 or any
  // negative: without limit). Nothing happens while the connection is being
  // destroyed. EwkTimeoutInternetError when the time-out expires. While another
  // thread is the connection's caller (BeginUse), it first waits for its turn, also
  // at most TimeOut ms.
  void ExecuteAction(TwkInternetAction* Action, int TimeOut);

  // A connection serves one caller at a time: its action slot, its events and the
  // actions it keeps belong to one caller while that caller works. BeginUse makes
  // the calling thread the caller, waiting while another thread is one; the caller
  // may take it again (each ExecuteAction does). The wait ends without the
  // connection (false) once StopEvent (may be null) is signalled or Stopped (may be
  // empty) answers true. EndUse gives it back; an abort asked for meanwhile that no
  // action has taken goes with it, so that it never stops the next caller's work.
  bool BeginUse(HANDLE StopEvent = nullptr, const std::function<bool()>& Stopped = nullptr);
  void EndUse();
  // Abort, but only while the thread Caller is the connection's caller: a caller
  // that still waits for its turn cuts nobody else's call short.
  void AbortCaller(DWORD Caller);
  // Close, unless another thread is the connection's caller and may be using the
  // actions Close would free; false then, and nothing changes.
  bool TryClose();

  // The first listed action of class T or a class derived from it; none while the
  // connection is being destroyed.
  template <class T>
  T* FindAction() {
    return static_cast<T*>(FindActionIf([](TwkInternetAction* A) { return dynamic_cast<T*>(A) != nullptr; }));
  }
  TwkInternetAction* FindActionIf(const std::function<bool(TwkInternetAction*)>& Match);
  // The first listed resource action whose ResourceHandle is Handle; none while
  // the connection is being destroyed.
  TwkInternetResourceAction* FindActionByHandle(HINTERNET Handle);
  // Tells every listed action but the running one that Handle has been closed.
  void NotifyHandleClosed(HINTERNET Handle);

  int GetActionCount();
  TwkInternetAction* GetAction(int Index);
  TwkInternetAction* GetCurrentAction() const { return FCurrentAction; }
  TwkThreadSynchronizer* GetSynchronizer() const { return FSynchronizer; }
  // Whether the action thread (and with it the four events) exists.
  bool GetActive();

  TwkActionEvent OnActionAdded;
  TwkActionEvent OnActionRemoved;
  TwkActionEvent OnBeforeFireAction;
  TwkActionEvent OnAfterFireAction;
  TwkStatusCallbackEvent OnStatusCallback;

 protected:
  // Each raises its event, when assigned, on the connection's creating thread.
  virtual void DoActionAdded(TwkInternetAction* Action);
  virtual void DoActionRemoved(TwkInternetAction* Action);
  virtual void DoBeforeFireAction(TwkInternetAction* Action);
  virtual void DoAfterFireAction(TwkInternetAction* Action);
  virtual void DoStatusCallback(TwkInternetAction* Action, DWORD Status, void* Information, DWORD Length);

 private:
  friend class TwkInternetAction;
  void AddAction(TwkInternetAction* Action);
  void RemoveAction(TwkInternetAction* Action);
  void RaiseActionEvent(const TwkActionEvent& Event, TwkInternetAction* Action);
  void StartActionThread();
  // Waits for the handles; on the creating thread it runs the calls sent to it
  // meanwhile (the status callback's among them), so that it cannot deadlock.
  DWORD WaitFor(DWORD Count, const HANDLE* Handles, DWORD Milliseconds);
  // Makes the calling thread the caller (see BeginUse), waiting at most WaitMs.
  bool TakeUse(HANDLE StopEvent, const std::function<bool()>& Stopped, DWORD WaitMs);
  // One use less; with DropAbort, the last one also forgets an abort not yet taken.
  void GiveUse(bool DropAbort);
  static void StatusCallback(HINTERNET hInternet, DWORD_PTR dwContext, DWORD dwInternetStatus,
                             void* lpvStatusInformation, DWORD dwStatusInformationLength);

  // Guards the action list, the events and the pending abort.
  TCriticalSection FLock;
  std::vector<TwkInternetAction*> FActions;
  HANDLE FStartEvent = nullptr;
  HANDLE FAbortEvent = nullptr;
  HANDLE FDoneEvent = nullptr;
  HANDLE FQuitEvent = nullptr;
  HANDLE FActionThread = nullptr;
  // An abort asked for before the events existed; the events start signalled then.
  bool FAbortPending = false;
  // The thread that is the connection's caller (0: none) and how often it took it;
  // the threads waiting for their turn, first come first served, each with the
  // event that tells it the turn has been handed to it.
  struct TWaiter {
    DWORD Thread;
    HANDLE Turn;
  };
  DWORD FCaller = 0;
  int FCallerDepth = 0;
  std::deque<TWaiter> FWaiters;
  std::atomic<TwkInternetAction*> FCurrentAction{nullptr};
  TwkThreadSynchronizer* FSynchronizer;
};
