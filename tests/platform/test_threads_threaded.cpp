#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/wkThreads.h"
#include "platform/wkThreadsQueue.h"

namespace {

using Clock = std::chrono::steady_clock;

int64_t MsSince(Clock::time_point Start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - Start).count();
}

// Owns a handle for the length of a test.
struct THandle {
  explicit THandle(HANDLE AH) : H(AH) {}
  ~THandle() {
    if (H != nullptr) CloseHandle(H);
  }
  THandle(const THandle&) = delete;
  THandle& operator=(const THandle&) = delete;
  operator HANDLE() const { return H; }
  HANDLE H;
};

// A thread with a queue that runs its message loop until Quit is signalled.
class TLoopThread {
 public:
  TLoopThread() : Ready(CreateEvent(true, false)), Quit(CreateEvent(true, false)) {
    Thread.H = CreateThread(
        [this] {
          EnsureMessageQueue();
          SetEvent(Ready);
          HANDLE Q = Quit;
          while (WaitForObjectsDispatching(1, &Q, FALSE, INFINITE) != WAIT_OBJECT_0) {
          }
          return DWORD{0};
        },
        0, &Id);
    EXPECT_EQ(WaitForSingleObject(Ready, 5000), WAIT_OBJECT_0);
  }
  ~TLoopThread() {
    SetEvent(Quit);
    EXPECT_EQ(WaitForSingleObject(Thread, 5000), WAIT_OBJECT_0);
  }
  THandle Ready, Quit;
  THandle Thread{nullptr};
  DWORD Id = 0;
};

}  // namespace

TEST(Events, AutoResetLetsOneWaitThroughPerSignalManualResetStays) {
  THandle Auto(CreateEvent(false, false)), Manual(CreateEvent(true, false));
  EXPECT_EQ(WaitForSingleObject(Auto, 0), WAIT_TIMEOUT);
  SetEvent(Auto);
  SetEvent(Auto);  // signals do not add up
  EXPECT_EQ(WaitForSingleObject(Auto, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(Auto, 0), WAIT_TIMEOUT);

  SetEvent(Manual);
  EXPECT_EQ(WaitForSingleObject(Manual, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(Manual, 0), WAIT_OBJECT_0);
  ResetEvent(Manual);
  EXPECT_EQ(WaitForSingleObject(Manual, 0), WAIT_TIMEOUT);
}

TEST(Events, MultiWaitTakesLowestSignalledIndexAndConsumesOnlyIt) {
  THandle A(CreateEvent(false, false)), B(CreateEvent(false, false)), C(CreateEvent(false, false));
  HANDLE All[] = {A, B, C};
  SetEvent(C);
  SetEvent(B);
  EXPECT_EQ(WaitForMultipleObjects(3, All, FALSE, 0), WAIT_OBJECT_0 + 1);
  EXPECT_EQ(WaitForMultipleObjects(3, All, FALSE, 0), WAIT_OBJECT_0 + 2);
  EXPECT_EQ(WaitForMultipleObjects(3, All, FALSE, 0), WAIT_TIMEOUT);

  // Wait-all takes nothing until every object is signalled, then takes them all.
  SetEvent(A);
  SetEvent(B);
  EXPECT_EQ(WaitForMultipleObjects(3, All, TRUE, 0), WAIT_TIMEOUT);
  EXPECT_EQ(WaitForSingleObject(A, 0), WAIT_OBJECT_0);  // still there
  SetEvent(A);
  SetEvent(C);
  EXPECT_EQ(WaitForMultipleObjects(3, All, TRUE, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForMultipleObjects(3, All, FALSE, 0), WAIT_TIMEOUT);
}

TEST(Events, TimeOutFiresNearItsLimit) {
  THandle E(CreateEvent(false, false));
  for (DWORD Limit : {20u, 150u}) {
    auto Start = Clock::now();
    EXPECT_EQ(WaitForSingleObject(E, Limit), WAIT_TIMEOUT);
    int64_t Took = MsSince(Start);
    EXPECT_GE(Took, Limit);
    EXPECT_LT(Took, Limit + 100);
  }
}

TEST(Events, SignalFromAnotherThreadWakesTheWaiter) {
  THandle E(CreateEvent(false, false));
  std::thread T([&] { SetEvent(E); });
  EXPECT_EQ(WaitForSingleObject(E, 5000), WAIT_OBJECT_0);
  T.join();
}

// Pairs of threads pass a token back and forth through their own auto-reset
// events, all at once: with a lock per object no signal may be lost (a lost one
// hangs its pair, and the generous limit turns that into a failure) or taken twice.
TEST(Events, ManyPairsPassTokensThroughTheirOwnEventsWithoutLosingOne) {
  constexpr int kPairs = 6, kRounds = 2000;
  std::atomic<int> Lost{0};
  std::vector<std::thread> Threads;
  std::vector<std::unique_ptr<THandle>> Events;
  for (int P = 0; P < kPairs; ++P) {
    Events.push_back(std::make_unique<THandle>(CreateEvent(false, false)));
    Events.push_back(std::make_unique<THandle>(CreateEvent(false, false)));
  }
  THandle Never(CreateEvent(true, false));
  for (int P = 0; P < kPairs; ++P) {
    HANDLE Ping = *Events[static_cast<size_t>(2 * P)], Pong = *Events[static_cast<size_t>(2 * P + 1)];
    Threads.emplace_back([&, Ping, Pong] {
      for (int I = 0; I < kRounds; ++I) {
        SetEvent(Ping);
        // A wait on two objects, one of which never comes.
        const HANDLE Wait[] = {Never, Pong};
        if (WaitForMultipleObjects(2, Wait, FALSE, 20000) != WAIT_OBJECT_0 + 1) ++Lost;
      }
    });
    Threads.emplace_back([&, Ping, Pong] {
      for (int I = 0; I < kRounds; ++I) {
        if (WaitForSingleObject(Ping, 20000) != WAIT_OBJECT_0) ++Lost;
        SetEvent(Pong);
      }
    });
  }
  for (auto& T : Threads) T.join();
  EXPECT_EQ(Lost.load(), 0);
  for (auto& E : Events)
    EXPECT_EQ(WaitForSingleObject(*E, 0), static_cast<DWORD>(WAIT_TIMEOUT)) << "no token left over";
}

// Two threads wait for both of two auto-reset events, naming them in opposite
// orders, while a third signals both once a round: each round has exactly one
// winner, which takes both signals together (never one without the other), and the
// opposite orders never deadlock.
TEST(Events, AWaitForAllTakesBothObjectsOrNeitherUnderContention) {
  constexpr int kRounds = 1000;
  THandle A(CreateEvent(false, false)), B(CreateEvent(false, false)), Won(CreateEvent(false, false));
  std::atomic<bool> Quit{false};
  std::atomic<int> Wins{0}, Failures{0};
  auto Waiter = [&](HANDLE First, HANDLE Second) {
    for (;;) {
      const HANDLE Wait[] = {First, Second};
      if (WaitForMultipleObjects(2, Wait, TRUE, 20000) != WAIT_OBJECT_0) {
        ++Failures;
        return;
      }
      ++Wins;
      const bool Last = Quit.load();
      SetEvent(Won);
      if (Last) return;
    }
  };
  std::thread W1(Waiter, A.H, B.H), W2(Waiter, B.H, A.H);
  // Two more rounds after the last: each waiter wins one of them and leaves.
  for (int I = 0; I < kRounds + 2; ++I) {
    if (I == kRounds) Quit = true;
    SetEvent(A);
    SetEvent(B);
    ASSERT_EQ(WaitForSingleObject(Won, 20000), static_cast<DWORD>(WAIT_OBJECT_0)) << "round " << I;
  }
  W1.join();
  W2.join();
  EXPECT_EQ(Failures.load(), 0);
  EXPECT_EQ(Wins.load(), kRounds + 2);
  EXPECT_EQ(WaitForSingleObject(A, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  EXPECT_EQ(WaitForSingleObject(B, 0), static_cast<DWORD>(WAIT_TIMEOUT));
}

TEST(Handles, BadAndClosedHandlesFailCleanlyAndDuplicatesOutliveTheOriginal) {
  HANDLE E = CreateEvent(true, false);
  HANDLE Dup = DuplicateHandle(E);
  ASSERT_NE(Dup, nullptr);
  EXPECT_TRUE(CloseHandle(E));
  EXPECT_FALSE(CloseHandle(E));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_EQ(WaitForSingleObject(E, 0), WAIT_FAILED);
  EXPECT_FALSE(SetEvent(E));
  int NotAHandle = 0;
  EXPECT_EQ(WaitForSingleObject(&NotAHandle, 0), WAIT_FAILED);
  EXPECT_EQ(WaitForMultipleObjects(0, nullptr, FALSE, 0), WAIT_FAILED);
  // The object lives on behind the duplicate.
  EXPECT_TRUE(SetEvent(Dup));
  EXPECT_EQ(WaitForSingleObject(Dup, 0), WAIT_OBJECT_0);
  EXPECT_TRUE(CloseHandle(Dup));
}

TEST(Threads, SuspendedThreadRunsOnlyWhenResumedAndItsHandleSignalsTheEnd) {
  THandle Entered(CreateEvent(true, false)), Go(CreateEvent(true, false)), ExitSeen(CreateEvent(true, false));
  DWORD SeenId = 0;
  DWORD Id = 0;
  THandle T(CreateThread(
      [&] {
        SeenId = GetCurrentThreadId();
        AtThreadExit([&] { SetEvent(ExitSeen); });
        SetEvent(Entered);
        WaitForSingleObject(Go, INFINITE);
        return DWORD{42};
      },
      CREATE_SUSPENDED, &Id));
  ASSERT_NE(T.H, nullptr);
  EXPECT_EQ(GetThreadId(T), Id);
  EXPECT_NE(Id, GetCurrentThreadId());
  EXPECT_EQ(WaitForSingleObject(Entered, 50), WAIT_TIMEOUT);  // not running yet
  EXPECT_EQ(ResumeThread(T), 1u);
  EXPECT_EQ(WaitForSingleObject(Entered, 5000), WAIT_OBJECT_0);
  DWORD Code = 0;
  EXPECT_TRUE(GetExitCodeThread(T, &Code));
  EXPECT_EQ(Code, STILL_ACTIVE);
  EXPECT_EQ(WaitForSingleObject(T, 0), WAIT_TIMEOUT);

  // A duplicate lets the end be awaited after the first handle is gone.
  THandle Dup(DuplicateHandle(T));
  CloseHandle(T.H);
  T.H = nullptr;
  SetEvent(Go);
  EXPECT_EQ(WaitForSingleObject(Dup, 5000), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(ExitSeen, 0), WAIT_OBJECT_0);  // exit handlers ran first
  EXPECT_TRUE(GetExitCodeThread(Dup, &Code));
  EXPECT_EQ(Code, 42u);
  EXPECT_EQ(SeenId, Id);
  EXPECT_FALSE(HasMessageQueue(Id));
}

TEST(Threads, ThreadIdsAreNeverReused) {
  std::vector<DWORD> Ids;
  for (int I = 0; I < 3; ++I) {
    DWORD Id = 0;
    THandle T(CreateThread([] { return DWORD{0}; }, 0, &Id));
    EXPECT_EQ(WaitForSingleObject(T, 5000), WAIT_OBJECT_0);
    for (DWORD Old : Ids) EXPECT_NE(Old, Id);
    Ids.push_back(Id);
  }
}

TEST(Threads, PrioritySetBeforeTheStartIsAppliedToTheThread) {
  int Before = getpriority(PRIO_PROCESS, 0);
  if (Before > 5) GTEST_SKIP() << "the test runs below the priority it sets";
  int Seen = 99;
  THandle T(CreateThread(
      [&] {
        Seen = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
        return DWORD{0};
      },
      CREATE_SUSPENDED, nullptr));
  EXPECT_TRUE(SetThreadPriority(T, THREAD_PRIORITY_BELOW_NORMAL));
  EXPECT_EQ(GetThreadPriority(T), THREAD_PRIORITY_BELOW_NORMAL);
  EXPECT_FALSE(SetThreadPriority(T, 7));  // not a priority
  ResumeThread(T);
  EXPECT_EQ(WaitForSingleObject(T, 5000), WAIT_OBJECT_0);
  EXPECT_EQ(Seen, 5);
  EXPECT_EQ(getpriority(PRIO_PROCESS, 0), Before);  // the caller keeps its own
}

TEST(CriticalSection, IsRecursiveForItsOwnerAndExcludesOthers) {
  TCriticalSection CS;
  CS.Enter();
  CS.Enter();
  auto OtherCanEnter = [&] {
    bool Got = false;
    std::thread T([&] {
      Got = CS.TryEnter();
      if (Got) CS.Leave();
    });
    T.join();
    return Got;
  };
  EXPECT_FALSE(OtherCanEnter());
  CS.Leave();
  EXPECT_FALSE(OtherCanEnter());
  CS.Leave();
  EXPECT_TRUE(OtherCanEnter());
}

TEST(SentCalls, RunOnTheTargetThreadBeforeTheSenderGoesOn) {
  TLoopThread Loop;
  DWORD RanOn = 0;
  int Value = 0;
  EXPECT_TRUE(SendThreadCall(Loop.Id, [&] {
    RanOn = GetCurrentThreadId();
    Value = 7;
  }));
  EXPECT_EQ(RanOn, Loop.Id);
  EXPECT_EQ(Value, 7);

  // To the calling thread itself: at once, without any loop.
  DWORD Self = 0;
  EXPECT_TRUE(SendThreadCall(GetCurrentThreadId(), [&] { Self = GetCurrentThreadId(); }));
  EXPECT_EQ(Self, GetCurrentThreadId());
}

TEST(SentCalls, ExceptionTravelsBackToTheSenderNotToTheTargetLoop) {
  TLoopThread Loop;
  EXPECT_THROW(SendThreadCall(Loop.Id, [] { throw std::runtime_error("handler failed"); }),
               std::runtime_error);
  try {
    SendThreadCall(Loop.Id, [] { throw std::out_of_range("which"); });
    FAIL();
  } catch (const std::out_of_range& E) {
    EXPECT_STREQ(E.what(), "which");
  }
  // The loop survived and still serves.
  int Value = 0;
  EXPECT_TRUE(SendThreadCall(Loop.Id, [&] { Value = 1; }));
  EXPECT_EQ(Value, 1);
}

TEST(SentCalls, ToAThreadWithoutQueueOrEndedFailAtOnce) {
  DWORD Id = 0;
  THandle Plain(CreateThread([] { return DWORD{0}; }, 0, &Id));
  EXPECT_EQ(WaitForSingleObject(Plain, 5000), WAIT_OBJECT_0);
  bool Ran = false;
  EXPECT_FALSE(SendThreadCall(Id, [&] { Ran = true; }));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_THREAD_ID);
  EXPECT_FALSE(PostThreadCall(Id, [&] { Ran = true; }));
  EXPECT_FALSE(SendThreadCall(999999, [&] { Ran = true; }));
  EXPECT_FALSE(Ran);
}

TEST(SentCalls, SenderIsReleasedWhenTheTargetEndsWithoutRunningTheCall) {
  THandle Ready(CreateEvent(true, false));
  DWORD Id = 0;
  // The target waits until a call is pending, then ends without dispatching it.
  THandle Target(CreateThread(
      [&] {
        EnsureMessageQueue();
        SetEvent(Ready);
        MsgWaitForMultipleObjects(0, nullptr, FALSE, INFINITE, QS_SENDMESSAGE);
        return DWORD{0};
      },
      0, &Id));
  ASSERT_EQ(WaitForSingleObject(Ready, 5000), WAIT_OBJECT_0);
  bool Ran = false;
  auto Start = Clock::now();
  EXPECT_FALSE(SendThreadCall(Id, [&] { Ran = true; }));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_THREAD_ID);
  EXPECT_FALSE(Ran);
  EXPECT_LT(MsSince(Start), 5000);
  EXPECT_EQ(WaitForSingleObject(Target, 5000), WAIT_OBJECT_0);
}

TEST(SentCalls, ASenderRunsCallsSentBackToItWhileItWaits) {
  EnsureMessageQueue();
  const DWORD Main = GetCurrentThreadId();
  TLoopThread Loop;
  DWORD BackOn = 0;
  // The loop thread, while running the main thread's call, sends one back: the
  // main thread runs it inside its own send instead of deadlocking.
  EXPECT_TRUE(SendThreadCall(
      Loop.Id, [&] { EXPECT_TRUE(SendThreadCall(Main, [&] { BackOn = GetCurrentThreadId(); })); }));
  EXPECT_EQ(BackOn, Main);
}

TEST(PostedCalls, RunAtTheNextDispatchAndTheDescriptorTellsOfThem) {
  ASSERT_TRUE(EnsureMessageQueue());
  ProcessMessages();
  const int Fd = GetMessageQueueFd();
  ASSERT_GE(Fd, 0);
  auto Readable = [Fd] {
    pollfd P{Fd, POLLIN, 0};
    return poll(&P, 1, 0) == 1;
  };
  EXPECT_FALSE(Readable());
  std::vector<int> Order;
  EXPECT_TRUE(PostThreadCall(GetCurrentThreadId(), [&] { Order.push_back(1); }));
  EXPECT_TRUE(PostThreadCall(GetCurrentThreadId(), [&] {
    Order.push_back(2);
    PostThreadCall(GetCurrentThreadId(), [&] { Order.push_back(3); });  // waits for the next round
  }));
  EXPECT_TRUE(PostThreadCall(GetCurrentThreadId(), [] { throw std::runtime_error("swallowed"); }));
  EXPECT_TRUE(Order.empty());
  EXPECT_TRUE(Readable());
  EXPECT_EQ(ProcessMessages(), 3);
  EXPECT_EQ(Order, (std::vector<int>{1, 2}));
  EXPECT_TRUE(Readable());  // the third call arrived after the descriptor was emptied
  EXPECT_EQ(ProcessMessages(), 1);
  EXPECT_EQ(Order, (std::vector<int>{1, 2, 3}));
  EXPECT_FALSE(Readable());
}

TEST(MessageWaits, PlainWaitReportsASentCallAndDispatchingWaitRunsIt) {
  ASSERT_TRUE(EnsureMessageQueue());
  const DWORD Main = GetCurrentThreadId();
  THandle Done(CreateEvent(true, false));
  std::atomic<int> Runs{0};
  std::thread Sender([&] {
    SendThreadCall(Main, [&] { ++Runs; });
    SendThreadCall(Main, [&] { ++Runs; });
    SetEvent(Done);
  });
  HANDLE H = Done;
  // The message-aware wait returns for the pending call without running it.
  EXPECT_EQ(MsgWaitForMultipleObjects(1, &H, FALSE, 5000, QS_SENDMESSAGE), WAIT_OBJECT_0 + 1);
  EXPECT_EQ(Runs, 0);
  EXPECT_EQ(MsgWaitForMultipleObjects(1, &H, FALSE, 0, QS_SENDMESSAGE), WAIT_OBJECT_0 + 1);
  // The dispatching wait runs both calls and returns only for the handle.
  EXPECT_EQ(WaitForObjectsDispatching(1, &H, FALSE, 5000), WAIT_OBJECT_0);
  EXPECT_EQ(Runs, 2);
  Sender.join();
  // And keeps its time-out when nothing comes.
  THandle Never(CreateEvent(false, false));
  auto Start = Clock::now();
  EXPECT_EQ(WaitForObjectsDispatching(1, &Never.H, FALSE, 60), WAIT_TIMEOUT);
  EXPECT_GE(MsSince(Start), 60);
}

TEST(SentCalls, ManySendersToOneLoopAllRunInTurn) {
  TLoopThread Loop;
  int Counter = 0;  // touched only on the loop thread
  std::vector<std::thread> Senders;
  for (int I = 0; I < 8; ++I)
    Senders.emplace_back([&] {
      for (int J = 0; J < 200; ++J) SendThreadCall(Loop.Id, [&] { ++Counter; });
    });
  for (auto& T : Senders) T.join();
  int Seen = 0;
  SendThreadCall(Loop.Id, [&] { Seen = Counter; });
  EXPECT_EQ(Seen, 1600);
}
