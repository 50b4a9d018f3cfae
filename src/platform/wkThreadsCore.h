// Inside the thread services: the waitable base with its own lock, handle slots
// and the wait loop shared by the plain and the message-aware waits. Only
// wkThreads*.cpp include this header.
#pragma once
#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <vector>

#include "platform/wkThreads.h"
#include "platform/wkThreadsQueue.h"

namespace wkThreadsCore {

// Every waitable object has a lock of its own, so that threads working with
// different objects (each worker with its events, each queue with its calls) never
// wait for each other. A wait on several objects takes their locks one at a time
// (any of them) or all at once in address order (all of them). The handle table
// has a lock of its own (HandleLock); the lock of an object is never taken while a
// waiter's lock is held, and a waiter's lock only inside an object's.

// One waiting thread: each object it waits on wakes it through Woken and Cv.
struct TWaiter {
  std::mutex Lock;
  std::condition_variable Cv;
  bool Woken = false;  // under Lock: an object the wait looks at may have changed
  void Wake() {
    {
      std::lock_guard<std::mutex> L(Lock);
      Woken = true;
    }
    Cv.notify_one();
  }
};

// An object a thread can wait on. Its state and its waiters are guarded by Lock.
class TWaitable {
 public:
  virtual ~TWaitable() = default;
  // Under Lock.
  virtual bool IsSignalled() const = 0;
  // Under Lock: called when a wait is satisfied by this object (an auto-reset
  // event resets).
  virtual void Acquire() {}
  void Attach(TWaiter* W);
  void Detach(TWaiter* W);
  // Under Lock: wakes every thread that waits on this object so that it tests again.
  void WakeLocked();
  mutable std::mutex Lock;

 private:
  std::vector<TWaiter*> FWaiters;
};

// A call sent to another thread, alive until both the sender and the queue let go.
// Done, Failed and Error under Lock.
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
// for in it depends on its wake mask (HasInput). Dead, Sent and Posted under Lock.
class TMessageQueue : public TWaitable {
 public:
  TMessageQueue(DWORD AThreadId, int AEventFd) : ThreadId(AThreadId), EventFd(AEventFd) {}
  ~TMessageQueue() override;
  bool IsSignalled() const override { return !Sent.empty(); }
  // Under Lock.
  bool HasInput(DWORD WakeMask) const;
  // Under Lock: tells the waiters and the wake-up descriptor that something arrived.
  void SignalLocked();
  const DWORD ThreadId;
  const int EventFd;
  bool Dead = false;
  std::deque<std::shared_ptr<TSentCall>> Sent;
  std::deque<TThreadCall> Posted;
};

// The lock of the handle table: shared to resolve handles, exclusive to make and
// close them. Never destroyed, so that detached threads may still use it while the
// program ends.
std::shared_mutex& HandleLock();

// Handles: a handle is the address of a slot that shares the object, so that a
// duplicate keeps the object alive after the original has been closed. Under
// HandleLock() (NewHandle exclusively).
HANDLE NewHandle(std::shared_ptr<TWaitable> Object);
std::shared_ptr<TWaitable> Resolve(HANDLE Handle);
// Resolves Count handles into Held (which keeps the objects alive through a wait)
// and Raw; false with the last error set when one is bad. Takes HandleLock().
bool ResolveAll(DWORD Count, const HANDLE* Handles, std::vector<std::shared_ptr<TWaitable>>& Held,
                std::vector<TWaitable*>& Raw);

// Waits until the objects satisfy the wait (one of them, or all with WaitAll),
// until Queue has input of WakeMask (when Queue is given), or until Milliseconds
// have passed. Returns WAIT_OBJECT_0 + index, WAIT_OBJECT_0 + Count for queue
// input, or WAIT_TIMEOUT. Takes the objects' locks itself.
DWORD WaitObjects(TWaitable* const* Objects, DWORD Count, bool WaitAll, DWORD Milliseconds,
                  TMessageQueue* Queue, DWORD WakeMask);

// The calling thread's queue, null when it has none (or has ended).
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
