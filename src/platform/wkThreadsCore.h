// Inside the thread services: the one lock that guards the state of every waitable
// object, the waitable base, handle slots and the wait loop shared by the plain
// and the message-aware waits. Only wkThreads*.cpp include this header.
#pragma once
#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/wkThreads.h"
#include "platform/wkThreadsQueue.h"

namespace wkThreadsCore {

// A single process-wide lock keeps multi-object waits simple and atomic: a wait
// tests and acquires several objects at once without lock ordering. The objects
// are touched a few thousand times a second at most, so contention does not matter.
// Never destroyed, so that detached threads may still use it while the program ends.
std::mutex& Lock();

// One waiting thread: each object it waits on wakes it through this variable.
struct TWaiter {
  std::condition_variable Cv;
};

// An object a thread can wait on. All members are guarded by Lock().
class TWaitable {
 public:
  virtual ~TWaitable() = default;
  virtual bool IsSignalled() const = 0;
  // Called when a wait is satisfied by this object (an auto-reset event resets).
  virtual void Acquire() {}
  void Attach(TWaiter* W) { FWaiters.push_back(W); }
  void Detach(TWaiter* W);
  // Wakes every thread that waits on this object so that it tests again.
  void Wake();

 private:
  std::vector<TWaiter*> FWaiters;
};

// A call sent to another thread, alive until both the sender and the queue let go.
class TSentCall : public TWaitable {
 public:
  explicit TSentCall(const TThreadCall* ACall) : Call(ACall) {}
  bool IsSignalled() const override { return Done; }
  const TThreadCall* Call;
  bool Done = false;
  bool Failed = false;  // the target thread ended before running the call
  std::exception_ptr Error;
};

// The message queue of one thread. Waitable for the waits' sake; what a wait looks
// for in it depends on its wake mask (HasInput).
class TMessageQueue : public TWaitable {
 public:
  TMessageQueue(DWORD AThreadId, int AEventFd) : ThreadId(AThreadId), EventFd(AEventFd) {}
  ~TMessageQueue() override;
  bool IsSignalled() const override { return !Sent.empty(); }
  bool HasInput(DWORD WakeMask) const;
  // Tells the waiters and the wake-up descriptor that something arrived.
  void Signal();
  const DWORD ThreadId;
  const int EventFd;
  bool Dead = false;
  std::deque<std::shared_ptr<TSentCall>> Sent;
  std::deque<TThreadCall> Posted;
};

// Handles: a handle is the address of a slot that shares the object, so that a
// duplicate keeps the object alive after the original has been closed. Under Lock().
HANDLE NewHandle(std::shared_ptr<TWaitable> Object);
std::shared_ptr<TWaitable> Resolve(HANDLE Handle);
// Resolves Count handles into Held (which keeps the objects alive through a wait)
// and Raw; false with the last error set when one is bad. Under Lock().
bool ResolveAll(DWORD Count, const HANDLE* Handles, std::vector<std::shared_ptr<TWaitable>>& Held,
                std::vector<TWaitable*>& Raw);

// Waits, with Lock() held through L, until the objects satisfy the wait (one of
// them, or all with WaitAll), until Queue has input of WakeMask (when Queue is
// given), or until Milliseconds have passed. Returns WAIT_OBJECT_0 + index,
// WAIT_OBJECT_0 + Count for queue input, or WAIT_TIMEOUT.
DWORD WaitLocked(std::unique_lock<std::mutex>& L, TWaitable* const* Objects, DWORD Count, bool WaitAll,
                 DWORD Milliseconds, TMessageQueue* Queue, DWORD WakeMask);

// The calling thread's queue, null when it has none (or has ended). Under Lock().
std::shared_ptr<TMessageQueue> CurrentQueue();

// Runs the calling thread's exit handlers and ends its queue; called once when a
// thread of CreateThread returns and again, harmlessly, by the thread-local state's
// destructor of any thread.
void EndCurrentThread();

// Gives the calling thread an id chosen before it started (CreateThread's).
void AdoptThreadId(DWORD Id);
// A new id; ids are never reused, so a dead thread's id never names a new thread.
DWORD NewThreadId();

}  // namespace wkThreadsCore
