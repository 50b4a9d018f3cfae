/*
 * Implements waiting on kernel-like objects with mutexes and condition variables, and starts
 * detached threads that can be waited on like events. A handle is resolved to a shared object
 * under the table lock, and that reference keeps the object alive once the lock is released. A
 * wait registers a stack-allocated waiter with its objects, then alternates between testing them
 * and sleeping; a state change made under an object's own lock wakes the waiter to test again.
 * Thread objects become signalled at the very end of the thread's run, after its exit handlers and
 * queue are done.
 */
#include "platform/wkThreads.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <system_error>
#include <thread>
#include <mutex>
#include <shared_mutex>
#include <unordered_set>

#include "platform/wkThreadsCore.h"

namespace wkThreadsCore {

std::shared_mutex& HandleLock() {
  static std::shared_mutex* const TheLock = new std::shared_mutex;
  return *TheLock;
}

// Doesn't look at the object's state. WaitObjects attaches before its first test, so a change made
// in between is either seen by that test or wakes the waiter.
void TWaitable::Attach(TWaiter* W) {
  std::lock_guard<std::mutex> L(Lock);
  FWaiters.push_back(W);
}

// Removes a single entry. An object listed twice in one wait is attached twice, and its two Detach
// calls take the entries out one by one.
void TWaitable::Detach(TWaiter* W) {
  std::lock_guard<std::mutex> L(Lock);
  auto It = std::find(FWaiters.begin(), FWaiters.end(), W);
  if (It != FWaiters.end()) FWaiters.erase(It);
}

// The waiters live on the stacks of waiting threads. Detach needs the same Lock, so none of them
// can go away while this loop runs.
void TWaitable::WakeLocked() {
  for (TWaiter* W : FWaiters) W->Wake();
}

namespace {

// The magic number tells a live slot from a stale or foreign pointer before it is
// read; the set of live slots is what makes a bad handle a clean failure.
constexpr uint32_t kSlotMagic = 0x774B4844;  // "wKHD"

struct THandleSlot {
  uint32_t Magic = kSlotMagic;
  std::shared_ptr<TWaitable> Object;
};

std::unordered_set<THandleSlot*>& LiveSlots() {
  static auto* const Slots = new std::unordered_set<THandleSlot*>;
  return *Slots;
}

// The caller holds HandleLock(). The set is asked before Slot->Magic is read, so a pointer that
// isn't in it is never dereferenced.
THandleSlot* FindSlot(HANDLE Handle) {
  auto* Slot = static_cast<THandleSlot*>(Handle);
  if (Slot == nullptr || LiveSlots().count(Slot) == 0 || Slot->Magic != kSlotMagic) return nullptr;
  return Slot;
}

// Attaches the waiter to every object for the wait and detaches it when the wait
// ends, however it ends.
class TAttachment {
 public:
  TAttachment(TWaiter* W, TWaitable* const* Objects, DWORD Count, TWaitable* Queue)
      : FW(W), FObjects(Objects), FCount(Count), FQueue(Queue) {
    for (DWORD I = 0; I < FCount; ++I) FObjects[I]->Attach(FW);
    if (FQueue != nullptr) FQueue->Attach(FW);
  }
  ~TAttachment() {
    for (DWORD I = 0; I < FCount; ++I) FObjects[I]->Detach(FW);
    if (FQueue != nullptr) FQueue->Detach(FW);
  }
  TAttachment(const TAttachment&) = delete;
  TAttachment& operator=(const TAttachment&) = delete;

 private:
  TWaiter* FW;
  TWaitable* const* FObjects;
  DWORD FCount;
  TWaitable* FQueue;
};

// All of the objects at once: their locks are taken together (in address order,
// each once), so that none is acquired unless all are signalled.
bool TryAcquireAll(TWaitable* const* Objects, DWORD Count) {
  std::vector<TWaitable*> Order(Objects, Objects + Count);
  std::sort(Order.begin(), Order.end());
  // A std::mutex must not be locked twice by one thread. For the objects A, B, A only two locks
  // are taken, while the loops below still go through all three entries; acquiring A twice just
  // clears its signal again.
  Order.erase(std::unique(Order.begin(), Order.end()), Order.end());
  std::vector<std::unique_lock<std::mutex>> Held;
  Held.reserve(Order.size());
  for (TWaitable* O : Order) Held.emplace_back(O->Lock);
  for (DWORD I = 0; I < Count; ++I)
    if (!Objects[I]->IsSignalled()) return false;
  for (DWORD I = 0; I < Count; ++I) Objects[I]->Acquire();
  return true;
}

// One test of the wait's condition; acquires what satisfied it.
bool TryAcquire(TWaitable* const* Objects, DWORD Count, bool WaitAll, DWORD& Result) {
  if (WaitAll) {
    // With no objects, "all signalled" would hold at once. Returning false lets a message wait
    // without handles go on until there is queue input or the time is up.
    if (Count == 0 || !TryAcquireAll(Objects, Count)) return false;
    Result = WAIT_OBJECT_0;
    return true;
  }
  for (DWORD I = 0; I < Count; ++I) {
    // Test and acquisition share one hold of the lock, so two waiting threads can't both take the
    // same auto-reset signal.
    std::lock_guard<std::mutex> L(Objects[I]->Lock);
    if (Objects[I]->IsSignalled()) {
      Objects[I]->Acquire();
      Result = WAIT_OBJECT_0 + I;
      return true;
    }
  }
  return false;
}

bool QueueHasInput(TMessageQueue* Queue, DWORD WakeMask) {
  if (Queue == nullptr) return false;
  std::lock_guard<std::mutex> L(Queue->Lock);
  return Queue->HasInput(WakeMask);
}

}  // namespace

// Takes HandleLock() exclusively itself, so the caller must not hold it in either mode. The slot
// is filled before it enters the set, where other threads can find it.
HANDLE NewHandle(std::shared_ptr<TWaitable> Object) {
  auto* Slot = new THandleSlot;
  Slot->Object = std::move(Object);
  std::unique_lock<std::shared_mutex> L(HandleLock());
  LiveSlots().insert(Slot);
  return Slot;
}

// Takes no lock: the caller holds HandleLock(), at least shared. The returned reference stays
// valid after that lock is released, even if the handle is then closed.
std::shared_ptr<TWaitable> Resolve(HANDLE Handle) {
  THandleSlot* Slot = FindSlot(Handle);
  return Slot != nullptr ? Slot->Object : nullptr;
}

DWORD WaitObjects(TWaitable* const* Objects, DWORD Count, bool WaitAll, DWORD Milliseconds,
                  TMessageQueue* Queue, DWORD WakeMask) {
  using Clock = std::chrono::steady_clock;
  const bool Limited = Milliseconds != INFINITE;
  // Fixed once, so that wake-ups which don't satisfy the wait can't prolong it.
  const Clock::time_point Deadline = Clock::now() + std::chrono::milliseconds(Limited ? Milliseconds : 0);
  TWaiter W;
  // Declared after W and therefore destroyed first: the objects drop their pointers to W while it
  // still exists.
  TAttachment Attached(&W, Objects, Count, Queue);
  for (;;) {
    {
      // Cleared before the test: a change after it wakes the wait below.
      std::lock_guard<std::mutex> L(W.Lock);
      W.Woken = false;
    }
    DWORD Result = WAIT_TIMEOUT;
    // Objects are tested before the queue, so a signalled object wins over pending input. With two
    // handles the results 0 and 1 name an object and 2 means input.
    if (TryAcquire(Objects, Count, WaitAll, Result)) return Result;
    if (QueueHasInput(Queue, WakeMask)) return WAIT_OBJECT_0 + Count;
    std::unique_lock<std::mutex> L(W.Lock);
    if (!Limited) {
      W.Cv.wait(L, [&W] { return W.Woken; });
    } else if (Milliseconds == 0 || !W.Cv.wait_until(L, Deadline, [&W] { return W.Woken; })) {
      // TryAcquire takes object locks, and WakeLocked takes a waiter's lock while holding an
      // object's. Keeping W.Lock here would reverse that order and could deadlock.
      L.unlock();
      // One last test: a signal may have come with the time-out.
      if (TryAcquire(Objects, Count, WaitAll, Result)) return Result;
      if (QueueHasInput(Queue, WakeMask)) return WAIT_OBJECT_0 + Count;
      return WAIT_TIMEOUT;
    }
  }
}

namespace {
// Starts at 1 because 0 in CurrentThreadId means that no id has been given yet.
std::atomic<DWORD> NextThreadId{1};
thread_local DWORD CurrentThreadId = 0;
}  // namespace

DWORD NewThreadId() { return NextThreadId.fetch_add(1); }

void AdoptThreadId(DWORD Id) { CurrentThreadId = Id; }

}  // namespace wkThreadsCore

using namespace wkThreadsCore;

DWORD GetCurrentThreadId() {
  // Threads not started by CreateThread get their id on first use. ThreadMain adopts its id before
  // the body runs, so this branch isn't taken there.
  if (CurrentThreadId == 0) CurrentThreadId = NewThreadId();
  return CurrentThreadId;
}

// ---- Events -----------------------------------------------------------------------

namespace {

class TEventObject : public TWaitable {
 public:
  TEventObject(bool ManualReset, bool Signalled) : FManualReset(ManualReset), FSignalled(Signalled) {}
  bool IsSignalled() const override { return FSignalled; }
  // A manual-reset event stays signalled for further waits until ResetEvent. The signal is a flag,
  // not a count: two SetEvent calls before a wait on an auto-reset event let one wait through.
  void Acquire() override {
    if (!FManualReset) FSignalled = false;
  }
  void Set(bool Value) {
    std::lock_guard<std::mutex> L(Lock);
    FSignalled = Value;
    // Wakes all the waiters even for an auto-reset event; the first to test takes the signal and
    // the others go back to sleep. Clearing the flag can't satisfy a wait, so it wakes nobody.
    if (Value) WakeLocked();
  }

 private:
  bool FManualReset;
  bool FSignalled;
};

// The cast gives null both for a null object and for one of another kind, so a thread's handle
// fails in SetEventState just as a bad handle does.
TEventObject* AsEvent(TWaitable* Object) { return dynamic_cast<TEventObject*>(Object); }

BOOL SetEventState(HANDLE Event, bool Value) {
  std::shared_ptr<TWaitable> Object;
  {
    std::shared_lock<std::shared_mutex> L(HandleLock());
    Object = Resolve(Event);
  }
  TEventObject* E = AsEvent(Object.get());
  if (E == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  E->Set(Value);
  return TRUE;
}

}  // namespace

HANDLE CreateEvent(bool ManualReset, bool InitialState) {
  return NewHandle(std::make_shared<TEventObject>(ManualReset, InitialState));
}

BOOL SetEvent(HANDLE Event) { return SetEventState(Event, true); }

BOOL ResetEvent(HANDLE Event) { return SetEventState(Event, false); }

BOOL CloseHandle(HANDLE Object) {
  std::shared_ptr<TWaitable> Released;  // the object may die here, outside the lock
  {
    std::unique_lock<std::shared_mutex> L(HandleLock());
    auto* Slot = static_cast<THandleSlot*>(Object);
    // Erasing by address doesn't read the slot, so a handle that is already closed is refused
    // before anything in it is touched.
    if (LiveSlots().erase(Slot) == 0) {
      SetLastError(ERROR_INVALID_HANDLE);
      return FALSE;
    }
    Released = std::move(Slot->Object);
    Slot->Magic = 0;
    delete Slot;
  }
  return TRUE;
}

HANDLE DuplicateHandle(HANDLE Source) {
  std::shared_ptr<TWaitable> Object;
  {
    std::shared_lock<std::shared_mutex> L(HandleLock());
    Object = Resolve(Source);
  }
  if (!Object) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  // The shared lock must be released by now, because NewHandle takes the same lock exclusively and
  // would otherwise block on its own thread.
  return NewHandle(std::move(Object));
}

// ---- Waits ------------------------------------------------------------------------

namespace wkThreadsCore {

// Zero handles are accepted, even with a null array, for message waits. On a bad handle, Held and
// Raw keep the entries resolved so far, and the callers give up without using them.
bool ResolveAll(DWORD Count, const HANDLE* Handles, std::vector<std::shared_ptr<TWaitable>>& Held,
                std::vector<TWaitable*>& Raw) {
  if (Count > MAXIMUM_WAIT_OBJECTS || (Count > 0 && Handles == nullptr)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  std::shared_lock<std::shared_mutex> L(HandleLock());
  for (DWORD I = 0; I < Count; ++I) {
    std::shared_ptr<TWaitable> Object = Resolve(Handles[I]);
    if (!Object) {
      SetLastError(ERROR_INVALID_HANDLE);
      return false;
    }
    // The raw pointer is read before the move below empties Object.
    Raw.push_back(Object.get());
    Held.push_back(std::move(Object));
  }
  return true;
}

}  // namespace wkThreadsCore

DWORD WaitForSingleObject(HANDLE Object, DWORD Milliseconds) {
  return WaitForMultipleObjects(1, &Object, FALSE, Milliseconds);
}

DWORD WaitForMultipleObjects(DWORD Count, const HANDLE* Handles, BOOL WaitAll, DWORD Milliseconds) {
  // No object could ever end such a wait, and with INFINITE it would never return.
  if (Count == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return WAIT_FAILED;
  }
  std::vector<std::shared_ptr<TWaitable>> Held;
  std::vector<TWaitable*> Raw;
  if (!ResolveAll(Count, Handles, Held, Raw)) return WAIT_FAILED;
  return WaitObjects(Raw.data(), Count, WaitAll != FALSE, Milliseconds, nullptr, 0);
}

// ---- Threads ----------------------------------------------------------------------

namespace {

// Everything but Id and Proc under Lock.
class TThreadObject : public TWaitable {
 public:
  explicit TThreadObject(TThreadProc AProc) : Proc(std::move(AProc)) {}
  // Acquire isn't overridden, so an ended thread stays signalled and satisfies later waits too.
  bool IsSignalled() const override { return Ended; }
  // Chosen at construction, so that CreateThread can report the id before the thread runs.
  const DWORD Id = NewThreadId();
  TThreadProc Proc;
  bool Started = false;
  bool Ended = false;
  DWORD ExitCode = STILL_ACTIVE;
  int Priority = THREAD_PRIORITY_NORMAL;
  pid_t Tid = 0;  // the kernel's id once running, for its nice value
};

TThreadObject* AsThread(TWaitable* Object) { return dynamic_cast<TThreadObject*>(Object); }

int NiceOf(int Priority) {
  switch (Priority) {
    case THREAD_PRIORITY_IDLE:
      return 19;
    case THREAD_PRIORITY_LOWEST:
      return 10;
    case THREAD_PRIORITY_BELOW_NORMAL:
      return 5;
    case THREAD_PRIORITY_ABOVE_NORMAL:
      return -5;
    case THREAD_PRIORITY_HIGHEST:
      return -10;
    case THREAD_PRIORITY_TIME_CRITICAL:
      return -20;
    default:
      return 0;
  }
}

bool IsKnownPriority(int Priority) {
  switch (Priority) {
    case THREAD_PRIORITY_IDLE:
    case THREAD_PRIORITY_LOWEST:
    case THREAD_PRIORITY_BELOW_NORMAL:
    case THREAD_PRIORITY_NORMAL:
    case THREAD_PRIORITY_ABOVE_NORMAL:
    case THREAD_PRIORITY_HIGHEST:
    case THREAD_PRIORITY_TIME_CRITICAL:
      return true;
    default:
      return false;
  }
}

// Under the thread object's Lock, so that a change from another thread and the
// thread's own start cannot apply their values in the wrong order.
bool ApplyPriority(const TThreadObject& T) {
  // On Linux the nice value belongs to the single thread named by Tid. A Tid of 0 would mean the
  // calling thread, so this is called only once Tid is set.
  if (setpriority(PRIO_PROCESS, static_cast<id_t>(T.Tid), NiceOf(T.Priority)) != 0) {
    SetLastErrorFromErrno();
    return false;
  }
  return true;
}

void ThreadMain(const std::shared_ptr<TThreadObject>& Self) {
  AdoptThreadId(Self->Id);
  TThreadProc Proc;
  {
    std::lock_guard<std::mutex> L(Self->Lock);
    Self->Tid = gettid();
    // A refusal is ignored: the body still runs, at the nice value the thread started with.
    if (Self->Priority != THREAD_PRIORITY_NORMAL) ApplyPriority(*Self);
    Proc = std::move(Self->Proc);
  }
  DWORD Code = Proc();
  Proc = nullptr;  // what the body captured goes before the end is signalled
  // Called without Self->Lock, since an exit handler may use functions such as GetThreadPriority
  // on this thread, which take that lock.
  EndCurrentThread();
  std::lock_guard<std::mutex> L(Self->Lock);
  // Code and flag change under one hold of the lock, so whoever sees Ended also reads the final
  // exit code.
  Self->ExitCode = Code;
  Self->Ended = true;
  Self->WakeLocked();
}

// Null for a bad handle and for an object that isn't a thread. The last error is left for the
// callers to set.
std::shared_ptr<TThreadObject> ResolveThread(HANDLE Thread) {
  std::shared_ptr<TWaitable> Object;
  {
    std::shared_lock<std::shared_mutex> L(HandleLock());
    Object = Resolve(Thread);
  }
  if (AsThread(Object.get()) == nullptr) return nullptr;
  return std::static_pointer_cast<TThreadObject>(Object);
}

}  // namespace

HANDLE CreateThread(TThreadProc Proc, DWORD CreationFlags, DWORD* ThreadId) {
  auto Thread = std::make_shared<TThreadObject>(std::move(Proc));
  HANDLE Handle = NewHandle(Thread);
  if (ThreadId != nullptr) *ThreadId = Thread->Id;
  if ((CreationFlags & CREATE_SUSPENDED) == 0 && ResumeThread(Handle) == 0xFFFFFFFF) {
    // CloseHandle sets the last error only when it fails, so the code left by ResumeThread reaches
    // the caller.
    CloseHandle(Handle);
    return nullptr;
  }
  return Handle;
}

DWORD ResumeThread(HANDLE Thread) {
  std::shared_ptr<TThreadObject> T = ResolveThread(Thread);
  if (!T) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0xFFFFFFFF;
  }
  {
    std::lock_guard<std::mutex> L(T->Lock);
    if (T->Started) return 0;
    // Set before the launch and under the lock, so that of two simultaneous calls only one starts
    // the thread.
    T->Started = true;
  }
  try {
    // The new thread holds its own copy of T, so the object outlives the closing of all its
    // handles.
    std::thread(ThreadMain, T).detach();
  } catch (const std::system_error& E) {
    std::lock_guard<std::mutex> L(T->Lock);
    // Lets a later ResumeThread try again, for instance after a temporary shortage of threads.
    T->Started = false;
    SetLastError(static_cast<DWORD>(E.code().value()));
    return 0xFFFFFFFF;
  }
  return 1;
}

BOOL SetThreadPriority(HANDLE Thread, int Priority) {
  std::shared_ptr<TThreadObject> T = ResolveThread(Thread);
  if (!T) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (!IsKnownPriority(Priority)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::lock_guard<std::mutex> L(T->Lock);
  // Stored first: a thread that isn't running yet applies it in ThreadMain, and GetThreadPriority
  // reports it even when the system refuses the change.
  T->Priority = Priority;
  // After the end the kernel may give the same Tid to another thread, whose priority must not be
  // changed.
  if (T->Tid != 0 && !T->Ended && !ApplyPriority(*T)) return FALSE;
  return TRUE;
}

int GetThreadPriority(HANDLE Thread) {
  std::shared_ptr<TThreadObject> T = ResolveThread(Thread);
  if (!T) {
    SetLastError(ERROR_INVALID_HANDLE);
    return THREAD_PRIORITY_NORMAL;
  }
  std::lock_guard<std::mutex> L(T->Lock);
  return T->Priority;
}

BOOL GetExitCodeThread(HANDLE Thread, DWORD* ExitCode) {
  std::shared_ptr<TThreadObject> T = ResolveThread(Thread);
  if (!T || ExitCode == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  std::lock_guard<std::mutex> L(T->Lock);
  *ExitCode = T->ExitCode;
  return TRUE;
}

DWORD GetThreadId(HANDLE Thread) {
  std::shared_ptr<TThreadObject> T = ResolveThread(Thread);
  if (!T) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  // Needs no lock because Id is const. The 0 returned on failure can't be mistaken for the first
  // id, which is 1.
  return T->Id;
}
