// The framework's thread object: a class whose Execute runs on a thread of its own,
// with a termination mark the body tests, a termination notification, an optional
// self-release at the end, and a priority.
#pragma once
#include <atomic>
#include <exception>

#include "framework/wkSysUtils.h"
#include "framework/wkTypes.h"
#include "platform/wkThreads.h"

WK_DECLARE_EXCEPTION(EThread, Exception);

enum TThreadPriority { tpIdle, tpLowest, tpLower, tpNormal, tpHigher, tpHighest, tpTimeCritical };

class TThread : public TObject {
 public:
  // Always created suspended: a base class cannot start a body whose derived part
  // is not constructed yet. Start runs it.
  TThread();
  // From another thread: marks a running thread terminated and waits for it to end
  // (TerminateAndWait). A thread that was never started goes without running.
  ~TThread() override;
  TThread(const TThread&) = delete;
  TThread& operator=(const TThread&) = delete;

  // Runs the thread; EThread when it was started already.
  void Start();
  // Marks the thread terminated; Execute tests the mark and ends early.
  void Terminate() { FTerminated = true; }
  bool GetTerminated() const { return FTerminated; }
  // Waits until the thread has ended and returns its return value, running the
  // calls sent to the waiting thread meanwhile. EThread for a thread not started,
  // a free-on-terminate thread (it may be gone by then) and the thread itself.
  DWORD WaitFor();
  // True once Execute and DoTerminate have returned.
  bool GetFinished() const { return FFinished; }

  // Set: the thread frees its object on its own thread after DoTerminate.
  bool GetFreeOnTerminate() const { return FFreeOnTerminate; }
  void SetFreeOnTerminate(bool Value) { FFreeOnTerminate = Value; }
  // Best effort: a priority the system refuses is remembered but not applied.
  TThreadPriority GetPriority() const { return FPriority; }
  void SetPriority(TThreadPriority Value);

  // The thread's handle (signalled when it has ended; duplicate it to wait beyond
  // the object's life) and id.
  HANDLE GetHandle() const { return FHandle; }
  DWORD GetThreadID() const { return FThreadID; }
  // What escaped Execute (or DoTerminate), null when nothing did.
  std::exception_ptr GetFatalException() const { return FFatalException; }

  // Raised by DoTerminate on the thread itself when the body has ended.
  TNotifyEvent OnTerminate;

 protected:
  virtual void Execute() = 0;
  // Raises OnTerminate on this thread. Classes that want it elsewhere (the workers,
  // through their synchronizer) override it.
  virtual void DoTerminate();
  // Marks the thread terminated and waits for its end, unless it was never started
  // or this is the thread itself. The base destructor comes too late for a body
  // that uses members of a derived class: such a class calls this first in its own.
  void TerminateAndWait();
  DWORD GetReturnValue() const { return FReturnValue; }
  void SetReturnValue(DWORD Value) { FReturnValue = Value; }

 private:
  DWORD Run();
  HANDLE FHandle = nullptr;
  DWORD FThreadID = 0;
  std::atomic<bool> FTerminated{false};
  std::atomic<bool> FFinished{false};
  std::atomic<bool> FStarted{false};
  std::atomic<bool> FFreeOnTerminate{false};
  TThreadPriority FPriority = tpNormal;
  DWORD FReturnValue = 0;
  std::exception_ptr FFatalException;
};
