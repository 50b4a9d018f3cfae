#include "platform/wkThreadsQueue.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <mutex>
#include <unordered_map>

#include "platform/wkThreadsCore.h"

namespace wkThreadsCore {

TMessageQueue::~TMessageQueue() {
  if (EventFd >= 0) close(EventFd);
}

bool TMessageQueue::HasInput(DWORD WakeMask) const {
  if ((WakeMask & QS_SENDMESSAGE) != 0 && !Sent.empty()) return true;
  if ((WakeMask & (QS_POSTMESSAGE | QS_ALLPOSTMESSAGE)) != 0 && !Posted.empty()) return true;
  return false;
}

void TMessageQueue::SignalLocked() {
  WakeLocked();
  if (EventFd >= 0) {
    uint64_t One = 1;
    // Fails only when the counter is about to overflow, and then it is readable anyway.
    [[maybe_unused]] ssize_t N = write(EventFd, &One, sizeof One);
  }
}

namespace {

// The queues of living threads by id, under QueuesLock().
std::mutex& QueuesLock() {
  static std::mutex* const TheLock = new std::mutex;
  return *TheLock;
}

std::unordered_map<DWORD, std::shared_ptr<TMessageQueue>>& Queues() {
  static auto* const Map = new std::unordered_map<DWORD, std::shared_ptr<TMessageQueue>>;
  return *Map;
}

std::shared_ptr<TMessageQueue> FindQueue(DWORD ThreadId) {
  std::lock_guard<std::mutex> L(QueuesLock());
  auto It = Queues().find(ThreadId);
  return It != Queues().end() ? It->second : nullptr;
}

// What a thread keeps of its own: its queue and its exit handlers, touched by the
// thread alone. The destructor ends the queue of a thread that was not made by
// CreateThread.
struct TThreadState {
  std::shared_ptr<TMessageQueue> Queue;
  std::vector<std::function<void()>> ExitHandlers;
  bool Ended = false;
  ~TThreadState() { EndCurrentThread(); }
};

thread_local TThreadState State;

// The call has run, failed or been dropped: its sender goes on.
void FinishCall(TSentCall& Call, bool Failed, std::exception_ptr Error) {
  std::lock_guard<std::mutex> L(Call.Lock);
  Call.Failed = Failed;
  Call.Error = std::move(Error);
  Call.Done = true;
  Call.WakeLocked();
}

void KillQueue() {
  std::shared_ptr<TMessageQueue> Q = std::move(State.Queue);
  if (!Q) return;
  {
    std::lock_guard<std::mutex> L(QueuesLock());
    Queues().erase(Q->ThreadId);
  }
  std::deque<std::shared_ptr<TSentCall>> Calls;
  std::deque<TThreadCall> Dropped;  // destroyed outside the lock
  {
    std::lock_guard<std::mutex> L(Q->Lock);
    // A sender that found the queue before it left the table sees Dead and fails.
    Q->Dead = true;
    Calls.swap(Q->Sent);
    Dropped.swap(Q->Posted);
  }
  for (auto& Call : Calls) FinishCall(*Call, true, nullptr);
}

// Runs the sent calls that are pending in Q; returns how many ran.
int DispatchSent(TMessageQueue& Q) {
  int Count = 0;
  for (;;) {
    std::shared_ptr<TSentCall> Call;
    {
      std::lock_guard<std::mutex> L(Q.Lock);
      if (Q.Sent.empty()) break;
      Call = std::move(Q.Sent.front());
      Q.Sent.pop_front();
    }
    std::exception_ptr Error;
    try {
      (*Call->Call)();
    } catch (...) {
      Error = std::current_exception();
    }
    ++Count;
    FinishCall(*Call, false, std::move(Error));
  }
  return Count;
}

int DispatchPosted(TMessageQueue& Q) {
  size_t Pending;
  {
    std::lock_guard<std::mutex> L(Q.Lock);
    Pending = Q.Posted.size();
  }
  // Only what was queued on entry, so that a call that posts again cannot keep the
  // dispatch from returning.
  int Count = 0;
  for (; Pending > 0; --Pending) {
    TThreadCall Call;
    {
      std::lock_guard<std::mutex> L(Q.Lock);
      if (Q.Posted.empty()) break;
      Call = std::move(Q.Posted.front());
      Q.Posted.pop_front();
    }
    try {
      Call();
    } catch (...) {
    }
    ++Count;
  }
  return Count;
}

void DrainEventFd(const TMessageQueue& Q) {
  uint64_t Value;
  [[maybe_unused]] ssize_t N = read(Q.EventFd, &Value, sizeof Value);
}

std::shared_ptr<TMessageQueue> OwnQueue() { return State.Queue; }

}  // namespace

std::shared_ptr<TMessageQueue> CurrentQueue() { return State.Queue; }

void EndCurrentThread() {
  // Handlers may register more handlers; each runs once, the latest first.
  while (!State.ExitHandlers.empty()) {
    std::function<void()> Handler = std::move(State.ExitHandlers.back());
    State.ExitHandlers.pop_back();
    Handler();
  }
  State.Ended = true;
  KillQueue();
}

}  // namespace wkThreadsCore

using namespace wkThreadsCore;

void AtThreadExit(std::function<void()> Handler) { State.ExitHandlers.push_back(std::move(Handler)); }

BOOL EnsureMessageQueue() {
  if (State.Ended) return FALSE;
  const DWORD Id = GetCurrentThreadId();
  if (State.Queue) return TRUE;
  int Fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (Fd < 0) {
    SetLastErrorFromErrno();
    return FALSE;
  }
  State.Queue = std::make_shared<TMessageQueue>(Id, Fd);
  std::lock_guard<std::mutex> L(QueuesLock());
  Queues()[Id] = State.Queue;
  return TRUE;
}

bool HasMessageQueue(DWORD ThreadId) { return FindQueue(ThreadId) != nullptr; }

BOOL SendThreadCall(DWORD ThreadId, const TThreadCall& Call) {
  if (ThreadId == GetCurrentThreadId()) {
    Call();
    return TRUE;
  }
  auto Sent = std::make_shared<TSentCall>(&Call);
  std::shared_ptr<TMessageQueue> Target = FindQueue(ThreadId);
  bool Queued = false;
  if (Target) {
    std::lock_guard<std::mutex> L(Target->Lock);
    if (!Target->Dead) {
      Target->Sent.push_back(Sent);
      Target->SignalLocked();
      Queued = true;
    }
  }
  if (!Queued) {
    SetLastError(ERROR_INVALID_THREAD_ID);
    return FALSE;
  }
  // While waiting, run what is sent to this thread: the target may be waiting for us.
  std::shared_ptr<TMessageQueue> Own = State.Queue;
  TWaitable* Objects[] = {Sent.get()};
  while (WaitObjects(Objects, 1, false, INFINITE, Own.get(), QS_SENDMESSAGE) != WAIT_OBJECT_0)
    DispatchSent(*Own);
  bool Failed;
  std::exception_ptr Error;
  {
    std::lock_guard<std::mutex> L(Sent->Lock);
    Failed = Sent->Failed;
    // Taken out, not copied: the exception then ends on this thread, whichever
    // thread lets go of the call last.
    Error = std::move(Sent->Error);
  }
  if (Failed) {
    SetLastError(ERROR_INVALID_THREAD_ID);
    return FALSE;
  }
  if (Error) std::rethrow_exception(Error);
  return TRUE;
}

BOOL PostThreadCall(DWORD ThreadId, TThreadCall Call) {
  std::shared_ptr<TMessageQueue> Target = FindQueue(ThreadId);
  if (Target) {
    std::lock_guard<std::mutex> L(Target->Lock);
    if (!Target->Dead) {
      Target->Posted.push_back(std::move(Call));
      Target->SignalLocked();
      return TRUE;
    }
  }
  SetLastError(ERROR_INVALID_THREAD_ID);
  return FALSE;
}

int ProcessSentMessages() {
  std::shared_ptr<TMessageQueue> Q = OwnQueue();
  return Q ? DispatchSent(*Q) : 0;
}

int ProcessMessages() {
  std::shared_ptr<TMessageQueue> Q = OwnQueue();
  if (!Q) return 0;
  // Emptied first: a call that arrives from now on makes it readable again.
  DrainEventFd(*Q);
  int Count = DispatchSent(*Q);
  return Count + DispatchPosted(*Q);
}

int GetMessageQueueFd() {
  if (!EnsureMessageQueue()) return -1;
  return OwnQueue()->EventFd;
}

DWORD MsgWaitForMultipleObjects(DWORD Count, const HANDLE* Handles, BOOL WaitAll, DWORD Milliseconds,
                                DWORD WakeMask) {
  if (!EnsureMessageQueue()) {
    SetLastError(ERROR_INVALID_THREAD_ID);
    return WAIT_FAILED;
  }
  std::vector<std::shared_ptr<TWaitable>> Held;
  std::vector<TWaitable*> Raw;
  if (!ResolveAll(Count, Handles, Held, Raw)) return WAIT_FAILED;
  std::shared_ptr<TMessageQueue> Own = State.Queue;
  return WaitObjects(Raw.data(), Count, WaitAll != FALSE, Milliseconds, Own.get(), WakeMask);
}

DWORD WaitForObjectsDispatching(DWORD Count, const HANDLE* Handles, BOOL WaitAll, DWORD Milliseconds) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point Deadline = Clock::now() + std::chrono::milliseconds(Milliseconds);
  for (;;) {
    DWORD Left = Milliseconds;
    if (Milliseconds != INFINITE) {
      // Rounded up, so that the whole wait never ends before its limit.
      auto Rest = std::chrono::ceil<std::chrono::milliseconds>(Deadline - Clock::now()).count();
      Left = Rest > 0 ? static_cast<DWORD>(Rest) : 0;
    }
    DWORD Result = MsgWaitForMultipleObjects(Count, Handles, WaitAll, Left, QS_SENDMESSAGE);
    if (Result != WAIT_OBJECT_0 + Count) return Result;
    ProcessMessages();
  }
}
