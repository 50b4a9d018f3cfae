// The message queue of a thread, with the semantics of sent and posted window
// messages: a sent call blocks its sender until the target thread has run it; the
// target runs calls in its message loop (ProcessMessages) and in message-aware
// waits. A GUI event loop dispatches the queue by watching its wake-up descriptor.
#pragma once
#include <functional>

#include "platform/wkThreads.h"

enum : DWORD {
  QS_POSTMESSAGE = 0x0008,
  QS_SENDMESSAGE = 0x0040,
  QS_ALLPOSTMESSAGE = 0x0100,
  QS_ALLINPUT = 0x04FF,
};

using TThreadCall = std::function<void()>;

// Gives the calling thread its queue (once). A thread without one cannot be sent
// or posted to. FALSE only on a thread that is ending.
BOOL EnsureMessageQueue();
// Whether ThreadId names a living thread with a queue.
bool HasMessageQueue(DWORD ThreadId);

// Runs Call on thread ThreadId and returns when it has run there; on the calling
// thread itself it runs at once. An exception raised by Call is raised again here,
// in the sender. While it waits, the sender runs calls sent to it, so two threads
// sending to each other do not deadlock. FALSE with ERROR_INVALID_THREAD_ID when the
// thread has no queue, or ends before it has run the call.
BOOL SendThreadCall(DWORD ThreadId, const TThreadCall& Call);
// Queues Call for thread ThreadId's next dispatch and returns at once (also for the
// calling thread). FALSE with ERROR_INVALID_THREAD_ID as above; a posted call still
// queued when its thread ends is dropped. An exception a posted call raises is
// swallowed: nobody waits for it.
BOOL PostThreadCall(DWORD ThreadId, TThreadCall Call);

// Dispatch on the calling thread: the pending sent calls, then (ProcessMessages) the
// posted calls that were queued when it started. Returns the number of calls run.
int ProcessSentMessages();
int ProcessMessages();

// The calling thread's wake-up descriptor (an eventfd, created with the queue): it
// becomes readable when a call arrives; ProcessMessages empties it. -1 when the
// thread cannot have a queue. A Qt loop watches it with a QSocketNotifier and
// calls ProcessMessages.
int GetMessageQueueFd();

// Waits for the handles as WaitForMultipleObjects does, or for input of WakeMask
// in the calling thread's queue, which returns WAIT_OBJECT_0 + Count without
// dispatching it. Count may be 0.
DWORD MsgWaitForMultipleObjects(DWORD Count, const HANDLE* Handles, BOOL WaitAll, DWORD Milliseconds,
                                DWORD WakeMask);
// Waits for the handles as WaitForMultipleObjects does, and each time a call is
// sent to the calling thread meanwhile, dispatches the queue (ProcessMessages) and
// waits on; the time-out covers the whole wait. The wait of a thread that others
// synchronize with.
DWORD WaitForObjectsDispatching(DWORD Count, const HANDLE* Handles, BOOL WaitAll, DWORD Milliseconds);
