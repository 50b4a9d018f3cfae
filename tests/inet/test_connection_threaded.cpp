#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "inet/wkDCUtils.h"
#include "inet/wkInternetConnection.h"
#include "platform/wkThreadsQueue.h"

namespace {

using Clock = std::chrono::steady_clock;

int64_t MsSince(Clock::time_point Start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - Start).count();
}

// A call without network: it fails with Code (0: succeeds) or throws, and records
// the thread it ran on.
class TFakeAction : public TwkInternetAction {
 public:
  explicit TFakeAction(TwkInternetConnection* C, DWORD Code = 0, bool Throw = false)
      : TwkInternetAction(C, nullptr), FCode(Code), FThrow(Throw) {
    Register();
  }
  DWORD RanOn = 0;
  void Execute() override {
    RanOn = GetCurrentThreadId();
    if (FThrow) throw std::runtime_error("call broke");
    if (FCode != 0) {
      SetLastError(FCode);
      TwkInternetAction::Execute();
    }
  }

 private:
  DWORD FCode;
  bool FThrow;
};

// A call that blocks until its handle is closed (then it fails as a cancelled
// WinInet call does) or until the test releases it.
class TBlockingAction : public TwkInternetAction {
 public:
  explicit TBlockingAction(TwkInternetConnection* C)
      : TwkInternetAction(C, nullptr),
        Entered(CreateEvent(true, false)),
        Cancel(CreateEvent(true, false)),
        Release(CreateEvent(true, false)) {
    Register();
  }
  ~TBlockingAction() override {
    for (HANDLE H : {Entered, Cancel, Release}) CloseHandle(H);
  }
  HANDLE Entered, Cancel, Release;
  int Closed = 0;
  bool Returned = false;
  void Execute() override {
    SetEvent(Entered);
    const HANDLE Wait[] = {Cancel, Release};
    if (WaitForMultipleObjects(2, Wait, FALSE, 10000) != WAIT_OBJECT_0 + 1) {
      SetLastError(ERROR_INTERNET_OPERATION_CANCELLED);
      TwkInternetAction::Execute();
    }
    Returned = true;
  }
  // What closing the root handle does to a blocked call, without a network layer.
  void CloseInternetHandle() override {
    ++Closed;
    SetEvent(Cancel);
  }
};

// A resource action that pretends its call produced Handle.
class TFakeResource : public TwkInternetResourceAction {
 public:
  TFakeResource(TwkInternetConnection* C, HINTERNET Parent, HINTERNET Handle)
      : TwkInternetResourceAction(C, Parent) {
    SetResourceHandle(Handle);
    Register();
  }
  void Execute() override {}
};

HINTERNET FakeHandle(uintptr_t N) { return reinterpret_cast<HINTERNET>(N); }

// Records the connection's events as text, with the thread each ran on.
struct TEventLog {
  std::vector<std::string> Names;
  std::vector<DWORD> Threads;
  void Bind(TwkInternetConnection& C) {
    auto Add = [this](const char* Name) {
      return [this, Name](TObject*, TwkInternetAction*) {
        Names.push_back(Name);
        Threads.push_back(GetCurrentThreadId());
      };
    };
    C.OnActionAdded = Add("added");
    C.OnActionRemoved = Add("removed");
    C.OnBeforeFireAction = Add("before");
    C.OnAfterFireAction = Add("after");
  }
};

}  // namespace

TEST(Connection, ActionRunsOnTheActionThreadWithBeforeAndAfterEvents) {
  TwkInternetConnection C(nullptr);
  TEventLog Log;
  Log.Bind(C);
  EXPECT_FALSE(C.GetActive());  // nothing until the first action
  {
    TFakeAction A(&C);
    EXPECT_TRUE(A.Fire(1000));
    EXPECT_NE(A.RanOn, 0u);
    EXPECT_NE(A.RanOn, GetCurrentThreadId());
    EXPECT_TRUE(C.GetActive());
    EXPECT_EQ(C.GetCurrentAction(), nullptr);
  }
  EXPECT_EQ(Log.Names, (std::vector<std::string>{"added", "before", "after", "removed"}));
  for (DWORD T : Log.Threads) EXPECT_EQ(T, GetCurrentThreadId());
  C.Close();
  EXPECT_FALSE(C.GetActive());
  TFakeAction Again(&C);  // a new thread after Close
  EXPECT_TRUE(Again.Fire(1000));
  EXPECT_TRUE(C.GetActive());
}

TEST(Connection, FailuresRaiseWithTheirCodeOrReturnFalse) {
  TwkInternetConnection C(nullptr);
  TFakeAction Refused(&C, ERROR_INTERNET_CANNOT_CONNECT);
  EXPECT_FALSE(Refused.Fire(1000, true));
  EXPECT_EQ(Refused.GetErrorCode(), static_cast<int32_t>(ERROR_INTERNET_CANNOT_CONNECT));
  EXPECT_EQ(Refused.GetErrorText(), EwkInternetError::GetErrorText(ERROR_INTERNET_CANNOT_CONNECT));
  try {
    Refused.Fire(1000);
    FAIL();
  } catch (const EwkTimeoutInternetError&) {
    FAIL() << "not a time-out";
  } catch (const EwkInternetError& E) {
    EXPECT_EQ(E.ErrorCode, static_cast<int32_t>(ERROR_INTERNET_CANNOT_CONNECT));
  }
  // A call that throws does not pass for a success, and the thread lives on.
  TFakeAction Broken(&C, 0, true);
  try {
    Broken.Fire(1000);
    FAIL();
  } catch (const EwkInternetError& E) {
    EXPECT_EQ(E.ErrorCode, static_cast<int32_t>(ERROR_INTERNET_INTERNAL_ERROR));
    EXPECT_EQ(E.Message(), "call broke");
  }
  TFakeAction Fine(&C);
  EXPECT_TRUE(Fine.Fire(1000));
  // Without a connection the action runs on the calling thread.
  TFakeAction Alone(nullptr);
  EXPECT_TRUE(Alone.Fire(1000));
  EXPECT_EQ(Alone.RanOn, GetCurrentThreadId());
}

TEST(Connection, TimeOutCutsTheCallShortWaitsForItAndRaises258) {
  TwkInternetConnection C(nullptr);
  TEventLog Log;
  Log.Bind(C);
  TBlockingAction A(&C);
  for (int Limit : {100, 250}) {
    Log.Names.clear();
    A.Closed = 0;
    A.Returned = false;
    ResetEvent(A.Cancel);
    auto Start = Clock::now();
    try {
      A.Fire(Limit);
      FAIL();
    } catch (const EwkTimeoutInternetError& E) {
      EXPECT_EQ(E.ErrorCode, 258);
      EXPECT_EQ(E.Message(), "Request timeout");
    }
    const int64_t Took = MsSince(Start);
    EXPECT_GE(Took, Limit);
    EXPECT_LT(Took, Limit + 150);
    EXPECT_EQ(A.Closed, 1);
    EXPECT_TRUE(A.Returned);  // never left running
    EXPECT_EQ(Log.Names, std::vector<std::string>{"before"});
  }
}

TEST(Connection, AbortFromAnotherThreadReleasesTheWaitPromptly) {
  TwkInternetConnection C(nullptr);
  TEventLog Log;
  Log.Bind(C);
  TBlockingAction A(&C);
  Log.Names.clear();
  Clock::time_point AbortedAt;
  std::thread Stopper([&] {
    WaitForSingleObject(A.Entered, 5000);
    AbortedAt = Clock::now();
    C.Abort();
  });
  try {
    A.Fire(10000);
    FAIL();
  } catch (const EwkTimeoutInternetError&) {
    FAIL() << "an abort is no time-out";
  } catch (const EwkInternetError& E) {
    EXPECT_EQ(E.ErrorCode,
              static_cast<int32_t>(ERROR_INTERNET_OPERATION_CANCELLED));  // the call's own outcome
  }
  Stopper.join();
  EXPECT_LT(MsSince(AbortedAt), 200);
  EXPECT_EQ(A.Closed, 1);
  EXPECT_EQ(Log.Names, std::vector<std::string>{"before"});
}

TEST(Connection, AnAbortWhileIdleStopsTheNextActionOnly) {
  // Both before the connection has ever run anything and between two actions.
  for (bool Warm : {false, true}) {
    TwkInternetConnection C(nullptr);
    if (Warm) {
      TFakeAction First(&C);
      First.Fire(1000);
    }
    C.Abort();
    TBlockingAction Next(&C);
    auto Start = Clock::now();
    EXPECT_FALSE(Next.Fire(10000, true));
    EXPECT_LT(MsSince(Start), 1000);
    EXPECT_EQ(Next.Closed, 1);
    EXPECT_EQ(Next.GetErrorCode(), static_cast<int32_t>(ERROR_INTERNET_OPERATION_CANCELLED));
    // The abort was used up.
    SetEvent(Next.Release);
    ResetEvent(Next.Cancel);
    EXPECT_TRUE(Next.Fire(10000));
    EXPECT_EQ(Next.Closed, 1);
  }
}

TEST(Connection, CloseFreesActionsInCreationOrderAndDestructionFindsAndRunsNothing) {
  std::vector<TwkInternetAction*> Removed;
  bool Probed = false, Found = true, Fired = true;
  DWORD RanOn = 1;
  int32_t Code = 0;
  {
    TwkInternetConnection C(nullptr);
    auto* A = new TFakeAction(&C);
    auto* B = new TFakeAction(&C);
    C.OnActionRemoved = [&](TObject*, TwkInternetAction* Action) { Removed.push_back(Action); };
    C.Close();  // never ran an action: frees them and returns
    EXPECT_EQ(Removed, (std::vector<TwkInternetAction*>{A, B}));
    EXPECT_EQ(C.GetActionCount(), 0);
    EXPECT_FALSE(C.GetActive());

    (new TFakeAction(&C))->Fire(1000);  // left to the connection, which is running
    C.OnActionRemoved = [&](TObject*, TwkInternetAction*) {
      if (Probed) return;
      Probed = true;
      Found = C.FindAction<TFakeAction>() != nullptr;
      auto* Late = new TFakeAction(&C);  // freed by the closing connection
      Fired = Late->Fire(1000, true);
      RanOn = Late->RanOn;
      Code = Late->GetErrorCode();
    };
  }
  EXPECT_TRUE(Probed);
  EXPECT_FALSE(Found);
  EXPECT_FALSE(Fired);  // not run, and not taken for a success
  EXPECT_EQ(RanOn, 0u);
  EXPECT_EQ(Code, static_cast<int32_t>(ERROR_INTERNET_OPERATION_CANCELLED));
}

TEST(Connection, FindsActionsByClassAndHandleAndForgetsClosedHandles) {
  TwkInternetConnection C(nullptr);
  HINTERNET Root = FakeHandle(0x1000), Child = FakeHandle(0x2000);
  auto* Open = new TFakeResource(&C, nullptr, Root);
  auto* Connect = new TFakeResource(&C, Root, Child);
  auto* Plain = new TFakeAction(&C);
  EXPECT_EQ(C.FindAction<TwkInternetResourceAction>(), Open);  // derived classes count
  EXPECT_EQ(C.FindAction<TFakeAction>(), Plain);
  EXPECT_EQ(C.FindAction<TwkConnectAction>(), nullptr);
  EXPECT_EQ(C.FindActionByHandle(Child), Connect);
  EXPECT_EQ(C.FindActionByHandle(nullptr), nullptr);

  // The root goes: the open action forgets its handle (so freeing it closes nothing
  // twice) and so does every action that ran under it.
  C.NotifyHandleClosed(Root);
  EXPECT_EQ(Open->GetResourceHandle(), nullptr);
  EXPECT_EQ(Connect->GetInternetHandle(), nullptr);
  EXPECT_EQ(Connect->GetResourceHandle(), Child);
  EXPECT_EQ(C.FindActionByHandle(Root), nullptr);
  // The child's owner lets it go here: these handles are not the network layer's.
  Connect->HandleClosed(Child);
  C.Close();
}

TEST(Connection, EventsRunOnTheCreatingThreadWhileAWorkerFires) {
  EnsureMessageQueue();
  TwkInternetConnection C(nullptr);
  TEventLog Log;
  Log.Bind(C);
  DWORD WorkerId = 0;
  HANDLE Worker = CreateThread(
      [&] {
        TFakeAction A(&C);
        A.Fire(5000);
        return DWORD{0};
      },
      0, &WorkerId);
  // The creating thread keeps dispatching while it waits for the worker.
  EXPECT_EQ(WaitForObjectsDispatching(1, &Worker, FALSE, 5000), WAIT_OBJECT_0);
  CloseHandle(Worker);
  EXPECT_EQ(Log.Names, (std::vector<std::string>{"added", "before", "after", "removed"}));
  for (DWORD T : Log.Threads) EXPECT_EQ(T, GetCurrentThreadId());
}

TEST(Connection, ASecondCallerWaitsForItsTurnAndNeverTakesTheFirstOnesPlace) {
  TwkInternetConnection C(nullptr);
  TBlockingAction Blocked(&C);
  std::thread First([&] { EXPECT_TRUE(Blocked.Fire(10000)); });
  ASSERT_EQ(WaitForSingleObject(Blocked.Entered, 5000), WAIT_OBJECT_0);
  TFakeAction Second(&C);
  auto Outcome = std::async(std::launch::async, [&] {
    try {
      Second.Fire(200);
      return std::string("ran");
    } catch (const EwkTimeoutInternetError&) {
      return std::string("time-out");
    }
  });
  const bool Returned = Outcome.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
  SetEvent(Blocked.Release);
  First.join();
  ASSERT_TRUE(Returned) << "the second caller hangs";
  EXPECT_EQ(Outcome.get(), "time-out") << "its turn did not come within its time-out";
  EXPECT_EQ(Second.RanOn, 0u);
  EXPECT_EQ(Blocked.Closed, 0) << "the first call was not cut short";
  EXPECT_TRUE(Blocked.Returned);
}

TEST(Connection, ManyCallersAtOnceEachGetTheirOwnActionRunOnce) {
  TwkInternetConnection C(nullptr);
  constexpr int kCallers = 4, kCalls = 100;
  std::atomic<int> Ran{0};
  std::vector<std::future<void>> Callers;
  for (int T = 0; T < kCallers; ++T)
    Callers.push_back(std::async(std::launch::async, [&] {
      for (int I = 0; I < kCalls; ++I) {
        TFakeAction Action(&C);
        if (Action.Fire(10000, true) && Action.RanOn != 0) ++Ran;
      }
    }));
  for (auto& F : Callers) ASSERT_EQ(F.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  EXPECT_EQ(Ran.load(), kCallers * kCalls);
}
