// Kernel thread services in the shape the system's units expect: handles, auto- and
// manual-reset events, single and multi-object waits with time-outs, threads with
// priorities, and recursive critical sections. Each thread's message queue (sent
// and posted calls, message-aware waits) is in wkThreadsQueue.h.
#pragma once
#include <cstdint>
#include <functional>
#include <mutex>

#include "platform/wkKernel.h"

using HANDLE = void*;

constexpr DWORD INFINITE = 0xFFFFFFFF;

enum : DWORD {
  WAIT_OBJECT_0 = 0,
  WAIT_FAILED = 0xFFFFFFFF,
  MAXIMUM_WAIT_OBJECTS = 64,
  STILL_ACTIVE = 259,
  CREATE_SUSPENDED = 4,
  ERROR_INVALID_THREAD_ID = 1444,
};

// ---- Handles and events -----------------------------------------------------------

// A new event, unsignalled unless InitialState. An auto-reset event (ManualReset
// false) lets exactly one satisfied wait through per signal and resets itself.
HANDLE CreateEvent(bool ManualReset, bool InitialState);
BOOL SetEvent(HANDLE Event);
BOOL ResetEvent(HANDLE Event);
// Closes one handle; the object lives on while other handles (or a running
// thread) still hold it. FALSE with ERROR_INVALID_HANDLE for a handle not open.
BOOL CloseHandle(HANDLE Object);
// A second handle to the same object (closed on its own), null for a bad handle.
HANDLE DuplicateHandle(HANDLE Source);

// Waits for one object, at most Milliseconds (INFINITE: without limit).
// WAIT_OBJECT_0, WAIT_TIMEOUT, or WAIT_FAILED with the last error set.
DWORD WaitForSingleObject(HANDLE Object, DWORD Milliseconds);
// Waits until one of the objects is signalled (the lowest index wins) or, with
// WaitAll, until all are at once. WAIT_OBJECT_0 + index, WAIT_TIMEOUT or WAIT_FAILED.
DWORD WaitForMultipleObjects(DWORD Count, const HANDLE* Handles, BOOL WaitAll, DWORD Milliseconds);

// ---- Threads ----------------------------------------------------------------------

enum : int {
  THREAD_PRIORITY_IDLE = -15,
  THREAD_PRIORITY_LOWEST = -2,
  THREAD_PRIORITY_BELOW_NORMAL = -1,
  THREAD_PRIORITY_NORMAL = 0,
  THREAD_PRIORITY_ABOVE_NORMAL = 1,
  THREAD_PRIORITY_HIGHEST = 2,
  THREAD_PRIORITY_TIME_CRITICAL = 15,
};

// The thread body; its result is the thread's exit code. An exception that leaves
// it ends the program, as an unhandled one does on any thread.
using TThreadProc = std::function<DWORD()>;

// Creates a thread that runs Proc, at once or, with CREATE_SUSPENDED, when
// ResumeThread is called. The handle is signalled once the thread has ended, its
// exit handlers have run and its message queue is gone. A suspended thread that
// is never resumed never runs. ThreadId may be null.
HANDLE CreateThread(TThreadProc Proc, DWORD CreationFlags, DWORD* ThreadId);
// Starts a suspended thread; returns the previous suspend count (1, then 0), or
// 0xFFFFFFFF for a bad handle.
DWORD ResumeThread(HANDLE Thread);
// Priorities map to the thread's nice value (best effort: raising one above normal
// needs the right to do so; FALSE with the last error when the system refuses).
BOOL SetThreadPriority(HANDLE Thread, int Priority);
// The priority last asked for.
int GetThreadPriority(HANDLE Thread);
// STILL_ACTIVE until the thread has ended.
BOOL GetExitCodeThread(HANDLE Thread, DWORD* ExitCode);
DWORD GetThreadId(HANDLE Thread);
// The calling thread's id: small numbers given out in order and never reused.
DWORD GetCurrentThreadId();

// Runs Handler on the calling thread when it ends (last registered first), before
// its handle is signalled; for the program's main thread, when the program exits.
void AtThreadExit(std::function<void()> Handler);

// ---- Critical sections ------------------------------------------------------------

// A recursive lock, like the Windows critical section: the owning thread may enter
// again and leaves as often as it entered. Usable with std::lock_guard.
class TCriticalSection {
 public:
  TCriticalSection() = default;
  TCriticalSection(const TCriticalSection&) = delete;
  TCriticalSection& operator=(const TCriticalSection&) = delete;
  void Enter() { FMutex.lock(); }
  void Leave() { FMutex.unlock(); }
  bool TryEnter() { return FMutex.try_lock(); }
  void lock() { Enter(); }
  void unlock() { Leave(); }
  bool try_lock() { return TryEnter(); }

 private:
  std::recursive_mutex FMutex;
};
