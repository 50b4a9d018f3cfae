/*
 * These tests check the life of a thread object: start, result, termination, destruction and
 * failure. TProbeThread signals Entered, then waits until Go is set or termination is requested,
 * which lets a test hold the body at a known point. Its plain fields are set before Start and read
 * after the thread has ended, so the wait orders the accesses.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>

#include "framework/wkThread.h"
#include "platform/wkThreadsQueue.h"

namespace {

// A body that waits for Go (or the termination mark), optionally sends a call to
// the thread that created it, and records what it saw.
class TProbeThread : public TThread {
 public:
  TProbeThread()
      : Go(CreateEvent(true, false)), Entered(CreateEvent(true, false)), Creator(GetCurrentThreadId()) {}
  // The wait has to happen here and not only in the base destructor, because by then the members
  // the body uses would be gone. The handles are closed after it for the same reason.
  ~TProbeThread() override {
    TerminateAndWait();  // the body uses the events below
    if (Destroyed != nullptr) *Destroyed = true;
    CloseHandle(Go);
    CloseHandle(Entered);
  }
  HANDLE Go, Entered;
  DWORD Creator;
  bool SendBack = false;
  bool Throw = false;
  std::atomic<bool> Ran{false};
  bool SawTerminated = false;
  DWORD RanOnCreator = 0;
  bool* Destroyed = nullptr;

 protected:
  void Execute() override {
    Ran = true;
    SetEvent(Entered);
    // Waiting in steps of 5 ms lets the loop notice the termination mark even if Go is never set.
    while (!GetTerminated() && WaitForSingleObject(Go, 5) == WAIT_TIMEOUT) {
    }
    SawTerminated = GetTerminated();
    if (SendBack) SendThreadCall(Creator, [this] { RanOnCreator = GetCurrentThreadId(); });
    // Throwing skips SetReturnValue, so the result 7 also shows that the body ran to its end.
    if (Throw) throw std::runtime_error("body failed");
    SetReturnValue(7);
  }
};

}  // namespace

TEST(Thread, RunsOnlyAfterStartAndWaitForGivesItsResult) {
  TProbeThread T;
  DWORD TerminateOn = 0;
  T.OnTerminate = [&](TObject* Sender) {
    EXPECT_EQ(Sender, &T);
    TerminateOn = GetCurrentThreadId();
  };
  // The handle is signalled when the thread ends, so a timeout is expected before Start.
  EXPECT_EQ(WaitForSingleObject(T.GetHandle(), 30), WAIT_TIMEOUT);
  EXPECT_FALSE(T.Ran);
  T.Start();
  EXPECT_THROW(T.Start(), EThread);
  SetEvent(T.Go);
  EXPECT_EQ(T.WaitFor(), 7u);
  EXPECT_TRUE(T.Ran);
  EXPECT_TRUE(T.GetFinished());
  EXPECT_FALSE(T.SawTerminated);
  EXPECT_EQ(TerminateOn, T.GetThreadID());  // on the thread itself
  EXPECT_FALSE(T.GetFatalException());
}

TEST(Thread, WaitForRunsCallsTheThreadSendsToTheWaiter) {
  // The queue must exist before the thread can send a call to it. WaitFor then has to run that
  // call while waiting.
  EnsureMessageQueue();
  TProbeThread T;
  T.SendBack = true;
  T.Start();
  SetEvent(T.Go);
  EXPECT_EQ(T.WaitFor(), 7u);
  EXPECT_EQ(T.RanOnCreator, GetCurrentThreadId());
}

TEST(Thread, DestroyingARunningThreadTerminatesAndWaitsOneNeverStartedNeverRuns) {
  bool Destroyed = false;
  auto* T = new TProbeThread;
  T->Destroyed = &Destroyed;
  T->Start();
  ASSERT_EQ(WaitForSingleObject(T->Entered, 5000), WAIT_OBJECT_0);  // the body is under way
  // The duplicate can still be waited on after delete, when T can no longer be asked for its
  // handle.
  HANDLE Dup = DuplicateHandle(T->GetHandle());
  delete T;
  EXPECT_TRUE(Destroyed);
  EXPECT_EQ(WaitForSingleObject(Dup, 0), WAIT_OBJECT_0);  // it had ended by then
  CloseHandle(Dup);

  auto* Idle = new TProbeThread;
  HANDLE IdleDup = DuplicateHandle(Idle->GetHandle());
  delete Idle;
  // A timeout means the idle thread never ran to an end, and the delete above returned without
  // waiting for one.
  EXPECT_EQ(WaitForSingleObject(IdleDup, 20), WAIT_TIMEOUT);
  CloseHandle(IdleDup);
}

TEST(Thread, FreeOnTerminateFreesOnItsOwnThreadAndAFailureIsKept) {
  bool Destroyed = false;
  auto* T = new TProbeThread;
  T->Destroyed = &Destroyed;
  T->Throw = true;
  std::exception_ptr Fatal;
  // The exception is copied out here because the thread object no longer exists when the test
  // looks at it.
  T->OnTerminate = [&](TObject* Sender) { Fatal = static_cast<TThread*>(Sender)->GetFatalException(); };
  T->SetFreeOnTerminate(true);
  EXPECT_THROW(T->WaitFor(), EThread);
  // The handle is duplicated before Start because T may not be touched after Go is set: the thread
  // then frees the object itself. Until that point the body is held in its loop, so using T->Go is
  // still valid.
  HANDLE Dup = DuplicateHandle(T->GetHandle());
  T->Start();
  SetEvent(T->Go);
  EXPECT_EQ(WaitForSingleObject(Dup, 5000), WAIT_OBJECT_0);
  CloseHandle(Dup);
  EXPECT_TRUE(Destroyed);
  ASSERT_TRUE(Fatal);
  EXPECT_THROW(std::rethrow_exception(Fatal), std::runtime_error);
}

TEST(Thread, PriorityIsRememberedBeforeTheStart) {
  TProbeThread T;
  T.SetPriority(tpLower);
  EXPECT_EQ(T.GetPriority(), tpLower);
  EXPECT_EQ(GetThreadPriority(T.GetHandle()), THREAD_PRIORITY_BELOW_NORMAL);
  T.Start();
  T.Terminate();
  T.WaitFor();
  EXPECT_TRUE(T.SawTerminated);
}
