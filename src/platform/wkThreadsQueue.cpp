#include "platform/wkThreadsQueue.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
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

void TMessageQueue::Signal() {
  Wake();
  if (EventFd >= 0) {
    uint64_t One = 1;
    // Fails only when the counter is about to overflow, and then it is readable anyway.
    [[maybe_unused]] ssize_t N = write(EventFd, &One, sizeof One);
  }
}

namespace {

// The queues of living threads by id. Under Lock().
std::unordered_map<DWORD, std::shared_ptr<TMessageQueue>>& Queues() {
  static auto* const Map = new std::unordered_map<DWORD, std::shared_ptr<TMessageQueue>>;
  return *Map;
}

std::shared_ptr<TMessageQueue> FindQueue(DWORD ThreadId) {
  auto It = Queues().find(ThreadId);
  return It != Queues().end() ? It->second : nullptr;
}

// What a thread keeps of its own: its queue and its exit handlers. The destructor
// ends the queue of a thread that was not made by CreateThread.
struct TThreadState {
  std::shared_ptr<TMessageQueue> Queue;  // under Lock()
  std::vector<std::function<void()>> ExitHandlers;
  bool Ended = false;
  ~TThreadState() { EndCurrentThread(); }
};

thread_local TThreadState State;

void KillQueue() {
  std::deque<TThreadCall> Dropped;  // destroyed outside the lock
  std::lock_guard<std::mutex> L(Lock());
  std::shared_ptr<TMessageQueue> Q = std::move(State.Queue);
  if (!Q) return;
  Q->Dead = true;
  Queues().erase(Q->ThreadId);
  for (auto& Call : Q->Sent) {
    Call->Failed = true;
    Call->Done = true;
    Call->Wake();
  }
  Q->Sent.clear();
  Dropped.swap(Q->Posted);
}

// Runs the sent calls that are pending in Q; returns how many ran.
int DispatchSent(TMessageQueue& Q) {
  int Count = 0;
  for (;;) {
    std::shared_ptr<TSentCall> Call;
    {
      std::lock_guard<std::mutex> L(Lock());
      if (Q.Sent.empty()) break;
      Call = std::move(Q.Sent.front());
      Q.Sent.pop_front();
    }
    try {
      (*Call->Call)();
    } catch (...) {
      Call->Error = std::current_exception();
    }
    ++Count;
    std::lock_guard<std::mutex> L(Lock());
    Call->Done = true;
    Call->Wake();
  }
  return Count;
}

int DispatchPosted(TMessageQueue& Q) {
  size_t Pending;
  {
    std::lock_guard<std::mutex> L(Lock());
    Pending = Q.Posted.size();
  }
  // Only what was queued on entry, so that a call that posts again cannot keep the
  // dispatch from returning.
  int Count = 0;
  for (; Pending > 0; --Pending) {
    TThreadCall Call;
    {
      std::lock_guard<std::mutex> L(Lock());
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

std::shared_ptr<TMessageQueue> OwnQueue() {
  std::lock_guard<std::mutex> L(Lock());
  return State.Queue;
}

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
  std::lock_guard<std::mutex> L(Lock());
  if (State.Queue) return TRUE;
  int Fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (Fd < 0) {
    SetLastErrorFromErrno();
    return FALSE;
  }
  State.Queue = std::make_shared<TMessageQueue>(Id, Fd);
  Queues()[Id] = State.Queue;
  return TRUE;
}

bool HasMessageQueue(DWORD ThreadId) {
  std::lock_guard<std::mutex> L(Lock());
  return FindQueue(ThreadId) != nullptr;
}

BOOL SendThreadCall(DWORD ThreadId, const TThreadCall& Call) {
  if (ThreadId == GetCurrentThreadId()) {
    Call();
    return TRUE;
  }
  auto Sent = std::make_shared<TSentCall>(&Call);
  std::unique_lock<std::mutex> L(Lock());
  std::shared_ptr<TMessageQueue> Target = FindQueue(ThreadId);
  if (!Target) {
    SetLastError(ERROR_INVALID_THREAD_ID);
    return FALSE;
  }
  Target->Sent.push_back(Sent);
  Target->Signal();
  // While waiting, run what is sent to this thread: the target may be waiting for us.
  std::shared_ptr<TMessageQueue> Own = State.Queue;
  TWaitable* Objects[] = {Sent.get()};
  while (WaitLocked(L, Objects, 1, false, INFINITE, Own.get(), QS_SENDMESSAGE) != WAIT_OBJECT_0) {
    L.unlock();
    DispatchSent(*Own);
    L.lock();
  }
  const bool Failed = Sent->Failed;
  // Taken out, not copied: the exception then ends on this thread, whichever
  // thread lets go of the call last.
  std::exception_ptr Error = std::move(Sent->Error);
  L.unlock();
  if (Failed) {
    SetLastError(ERROR_INVALID_THREAD_ID);
    return FALSE;
  }
  if (Error) std::rethrow_exception(Error);
  return TRUE;
}

BOOL PostThreadCall(DWORD ThreadId, TThreadCall Call) {
  std::lock_guard<std::mutex> L(Lock());
  std::shared_ptr<TMessageQueue> Target = FindQueue(ThreadId);
  if (!Target) {
    SetLastError(ERROR_INVALID_THREAD_ID);
    return FALSE;
  }
  Target->Posted.push_back(std::move(Call));
  Target->Signal();
  return TRUE;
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
  std::unique_lock<std::mutex> L(Lock());
  if (!ResolveAll(Count, Handles, Held, Raw)) return WAIT_FAILED;
  std::shared_ptr<TMessageQueue> Own = State.Queue;
  DWORD Result = WaitLocked(L, Raw.data(), Count, WaitAll != FALSE, Milliseconds, Own.get(), WakeMask);
  L.unlock();
  return Result;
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
