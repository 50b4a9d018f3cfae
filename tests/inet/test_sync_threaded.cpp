#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

#include "inet/wkDCUtils.h"
#include "inet/wkSyncUtils.h"
#include "platform/wkThreadsQueue.h"

namespace {

// A base thread: it runs its message loop (a wait that dispatches sent calls)
// until told to quit, or, with Dispatch false, waits without dispatching.
class TBaseThread {
 public:
  // Setup runs on the thread before its loop begins.
  explicit TBaseThread(bool Dispatch = true, TThreadCall Setup = nullptr)
      : Ready(CreateEvent(true, false)), Quit(CreateEvent(true, false)) {
    Thread = CreateThread(
        [this, Dispatch, Setup] {
          EnsureMessageQueue();
          if (Setup) Setup();
          SetEvent(Ready);
          if (Dispatch)
            WaitForObjectsDispatching(1, &Quit, FALSE, INFINITE);
          else
            MsgWaitForMultipleObjects(1, &Quit, FALSE, INFINITE, QS_SENDMESSAGE);  // ends on the first call
          return DWORD{0};
        },
        0, &Id);
    EXPECT_EQ(WaitForSingleObject(Ready, 5000), WAIT_OBJECT_0);
  }
  ~TBaseThread() {
    Stop();
    CloseHandle(Thread);
    CloseHandle(Ready);
    CloseHandle(Quit);
  }
  // Runs Code on the base thread (to create synchronizers bound to it).
  void Run(const TThreadCall& Code) { ASSERT_TRUE(SendThreadCall(Id, Code)); }
  void Stop() {
    SetEvent(Quit);
    EXPECT_EQ(WaitForSingleObject(Thread, 5000), WAIT_OBJECT_0);
  }
  HANDLE Ready, Quit, Thread = nullptr;
  DWORD Id = 0;
};

TwkSynchronizerManager& Manager() { return TwkSynchronizerManager::Instance(); }

}  // namespace

TEST(Synchronizer, OnTheBaseThreadRunsAtOnceAndRaisesToTheCaller) {
  TwkThreadSynchronizer S;
  EXPECT_EQ(S.GetBaseThreadId(), GetCurrentThreadId());
  DWORD RanOn = 0;
  S.Synchronize([&] { RanOn = GetCurrentThreadId(); });  // no loop anywhere
  EXPECT_EQ(RanOn, GetCurrentThreadId());
  EXPECT_THROW(S.Synchronize([] { throw EwkTimeoutInternetError(); }), EwkTimeoutInternetError);
}

TEST(Synchronizer, FromAWorkerRunsOnTheBaseThreadAndTheHandlersExceptionReturnsToTheWorker) {
  TBaseThread Base;
  std::unique_ptr<TwkThreadSynchronizer> S;
  Base.Run([&] { S = std::make_unique<TwkThreadSynchronizer>(); });
  EXPECT_EQ(S->GetBaseThreadId(), Base.Id);

  DWORD RanOn = 0;
  int32_t Code = 0;
  std::string Message;
  bool Returned = false;
  std::thread Worker([&] {
    S->Synchronize([&] { RanOn = GetCurrentThreadId(); });
    Returned = RanOn != 0;  // the method had run when Synchronize returned
    try {
      S->Synchronize([] { throw EwkInternetError("refused by the handler", 12345); });
    } catch (const EwkInternetError& E) {
      Code = E.ErrorCode;
      Message = E.Message();
    }
  });
  Worker.join();
  EXPECT_EQ(RanOn, Base.Id);
  EXPECT_TRUE(Returned);
  EXPECT_EQ(Code, 12345);
  EXPECT_EQ(Message, "refused by the handler");
  // The base loop never saw the exception and still serves.
  bool Again = false;
  std::thread([&] { S->Synchronize([&] { Again = true; }); }).join();
  EXPECT_TRUE(Again);
  Base.Run([&] { S.reset(); });
}

TEST(Synchronizer, ASecondOneSharesTheRecordWhichGoesAfterTheLastReleaseIsHandled) {
  std::unique_ptr<TwkThreadSynchronizer> A, B;
  // Made before the loop starts, so that no dispatch is under way below.
  TBaseThread Base(true, [&] {
    A = std::make_unique<TwkThreadSynchronizer>();
    B = std::make_unique<TwkThreadSynchronizer>();
  });
  EXPECT_EQ(Manager().GetUseCount(Base.Id), 2);
  // Released from another thread: the count drops only when the base thread has
  // handled the release, and its loop wakes for sent calls only.
  std::thread([&] { A.reset(); }).join();
  EXPECT_EQ(Manager().GetUseCount(Base.Id), 2);
  Base.Run([] { ProcessMessages(); });
  EXPECT_EQ(Manager().GetUseCount(Base.Id), 1);
  B.reset();
  Base.Run([] { ProcessMessages(); });
  EXPECT_EQ(Manager().GetUseCount(Base.Id), -1);
  // A new synchronizer on the same thread makes a new record.
  Base.Run([&] { A = std::make_unique<TwkThreadSynchronizer>(); });
  EXPECT_EQ(Manager().GetUseCount(Base.Id), 1);
  A.reset();
}

TEST(Synchronizer, AnEndedBaseThreadLeavesNoRecordAndItsCallersFailInsteadOfBlocking) {
  std::unique_ptr<TwkThreadSynchronizer> Live, Released;
  DWORD Id;
  {
    // Released on the base thread itself, which then never dispatches: the release
    // is still queued when the thread ends.
    TBaseThread Base(false, [&] {
      Live = std::make_unique<TwkThreadSynchronizer>();
      Released = std::make_unique<TwkThreadSynchronizer>();
      Released.reset();
    });
    Id = Base.Id;
    EXPECT_EQ(Manager().GetUseCount(Id), 2);
  }  // the thread has ended
  EXPECT_EQ(Manager().GetUseCount(Id), -1);
  bool Ran = false;
  try {
    Live->Synchronize([&] { Ran = true; });
    FAIL() << "delivered to an ended thread";
  } catch (const EwkSynchronizerError& E) {
    EXPECT_EQ(E.ErrorCode, static_cast<int32_t>(ERROR_INVALID_THREAD_ID));
  }
  EXPECT_FALSE(Ran);
  Live.reset();  // harmless now
  EXPECT_EQ(Manager().GetUseCount(Id), -1);
}

TEST(Synchronizer, ACallerWaitingWhenTheBaseThreadEndsIsReleasedWithAnError) {
  std::unique_ptr<TwkThreadSynchronizer> S;
  // The base thread stops dispatching and ends as soon as a call is pending.
  TBaseThread Base(false, [&] { S = std::make_unique<TwkThreadSynchronizer>(); });
  bool Ran = false;
  EXPECT_THROW(S->Synchronize([&] { Ran = true; }), EwkSynchronizerError);
  EXPECT_FALSE(Ran);
  Base.Stop();
  EXPECT_EQ(Manager().GetUseCount(Base.Id), -1);
  S.reset();
}

TEST(Synchronizer, SeveralWorkersThroughOneSynchronizerAllRunOnTheBase) {
  TBaseThread Base;
  std::unique_ptr<TwkThreadSynchronizer> S;
  Base.Run([&] { S = std::make_unique<TwkThreadSynchronizer>(); });
  int Count = 0;  // base thread only
  bool AllOnBase = true;
  std::vector<std::thread> Workers;
  for (int I = 0; I < 6; ++I)
    Workers.emplace_back([&] {
      for (int J = 0; J < 100; ++J)
        S->Synchronize([&] {
          ++Count;
          if (GetCurrentThreadId() != Base.Id) AllOnBase = false;
        });
    });
  for (auto& W : Workers) W.join();
  EXPECT_EQ(Count, 600);
  EXPECT_TRUE(AllOnBase);
  Base.Run([&] { S.reset(); });
}
