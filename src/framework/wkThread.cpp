/*
 * Runs a virtual Execute on a system thread that is created suspended, so nothing of the body runs
 * before Start resumes it. Run catches what escapes Execute and then DoTerminate, keeps the first
 * exception in FFatalException, and deletes the object itself when FFreeOnTerminate is set. The
 * destructor stops a running thread first and closes the handle only after the wait.
 */
#include "framework/wkThread.h"

#include "platform/wkThreadsQueue.h"

namespace {

int PlatformPriority(TThreadPriority Value) {
  switch (Value) {
    case tpIdle:
      return THREAD_PRIORITY_IDLE;
    case tpLowest:
      return THREAD_PRIORITY_LOWEST;
    case tpLower:
      return THREAD_PRIORITY_BELOW_NORMAL;
    case tpHigher:
      return THREAD_PRIORITY_ABOVE_NORMAL;
    case tpHighest:
      return THREAD_PRIORITY_HIGHEST;
    case tpTimeCritical:
      return THREAD_PRIORITY_TIME_CRITICAL;
    default:
      return THREAD_PRIORITY_NORMAL;
  }
}

}  // namespace

TThread::TThread() {
  FHandle = CreateThread([this] { return Run(); }, CREATE_SUSPENDED, &FThreadID);
  if (FHandle == nullptr)
    throw EThread(Format("Thread creation error: %s", SysErrorMessage(GetLastError()).c_str()));
}

TThread::~TThread() {
  TerminateAndWait();
  CloseHandle(FHandle);
}

void TThread::TerminateAndWait() {
  if (!FStarted || GetCurrentThreadId() == FThreadID) return;
  Terminate();
  WaitForObjectsDispatching(1, &FHandle, FALSE, INFINITE);
}

void TThread::Start() {
  // The exchange lets only one of several callers resume the thread. A failed resume takes the
  // mark back, or TerminateAndWait would wait without end for a thread that never runs.
  if (FStarted.exchange(true)) throw EThread("Cannot call Start on a running or finished thread");
  if (ResumeThread(FHandle) == 0xFFFFFFFF) {
    FStarted = false;
    throw EThread(Format("Thread start error: %s", SysErrorMessage(GetLastError()).c_str()));
  }
}

DWORD TThread::WaitFor() {
  if (GetCurrentThreadId() == FThreadID) throw EThread("A thread cannot wait for itself");
  if (FFreeOnTerminate) throw EThread("Cannot wait for a thread that frees itself");
  if (!FStarted) throw EThread("Cannot wait for a thread that has not been started");
  WaitForObjectsDispatching(1, &FHandle, FALSE, INFINITE);
  return FReturnValue;
}

void TThread::SetPriority(TThreadPriority Value) {
  FPriority = Value;
  SetThreadPriority(FHandle, PlatformPriority(Value));
}

void TThread::DoTerminate() {
  if (OnTerminate) OnTerminate(this);
}

DWORD TThread::Run() {
  try {
    Execute();
  } catch (...) {
    FFatalException = std::current_exception();
  }
  try {
    DoTerminate();
  } catch (...) {
    if (!FFatalException) FFatalException = std::current_exception();
  }
  // Result is copied before delete this, which ends the life of FReturnValue.
  const DWORD Result = FReturnValue;
  const bool FreeIt = FFreeOnTerminate;
  FFinished = true;
  if (FreeIt) delete this;
  return Result;
}
