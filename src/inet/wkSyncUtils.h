// Runs a method on another thread and waits for it: a synchronizer remembers the
// thread that created it (its base thread, normally the main thread) and runs the
// methods it is given there, while the calling thread waits. Workers and
// connections raise all their events this way, so that the handlers run on the
// base thread. Delivery is a sent call on the base thread's message queue.
#pragma once
#include <functional>
#include <vector>

#include "framework/wkSysUtils.h"
#include "platform/wkThreads.h"

using TThreadMethod = std::function<void()>;

// A method could not be delivered: the base thread has ended.
class EwkSynchronizerError : public Exception {
 public:
  EwkSynchronizerError(std::string Message, int32_t Code) : Exception(std::move(Message)), ErrorCode(Code) {}
  int32_t ErrorCode;
};

extern const char* const SSyncThreadEnded;  // "The thread of the synchronizer has ended (thread %u)"

// One record per base thread. The message queue of the thread stands in for the
// hidden window: it is made sure of when the first synchronizer of the thread
// registers and belongs to the thread.
class TwkSyncInfo : public TObject {
 public:
  explicit TwkSyncInfo(DWORD ABaseThreadId) : BaseThreadId(ABaseThreadId) {}
  DWORD BaseThreadId;
  // Synchronizers of the thread whose release the thread has not handled yet.
  int UseCount = 0;
};

class TwkThreadSynchronizer;

// The process-wide list of records. A record goes when the release of its last
// synchronizer has been handled on its thread, or when its thread ends, whichever
// comes first; so an ended thread never leaves a record behind, and since thread
// ids are never reused, no later thread is taken for it.
class TwkSynchronizerManager : public TObject {
 public:
  TwkSynchronizerManager() = default;
  ~TwkSynchronizerManager() override;
  TwkSynchronizerManager(const TwkSynchronizerManager&) = delete;
  TwkSynchronizerManager& operator=(const TwkSynchronizerManager&) = delete;

  // The single manager, made on first use and kept while the program runs.
  static TwkSynchronizerManager& Instance();

  // On the creating thread.
  void Register(TwkThreadSynchronizer* Synchronizer);
  // On any thread: posts the release to the base thread.
  void Unregister(TwkThreadSynchronizer* Synchronizer);

  // The use count of the record of ThreadId, -1 when there is none.
  int GetUseCount(DWORD ThreadId);
  int GetRecordCount();

 private:
  TwkSyncInfo* Find(DWORD ThreadId);
  void HandleRelease(TwkSyncInfo* Info);
  void ThreadEnded(DWORD ThreadId);
  TCriticalSection FLock;
  std::vector<TwkSyncInfo*> FSyncInfos;
};

class TwkThreadSynchronizer : public TObject {
 public:
  // Binds the synchronizer to the calling thread.
  TwkThreadSynchronizer();
  // May run on any thread.
  ~TwkThreadSynchronizer() override;
  TwkThreadSynchronizer(const TwkThreadSynchronizer&) = delete;
  TwkThreadSynchronizer& operator=(const TwkThreadSynchronizer&) = delete;

  // Runs Method on the base thread and returns when it has run; on the base thread
  // itself at once. An exception Method raises is raised again here, in the caller,
  // and never reaches the base thread's message loop. The call completes only while
  // the base thread dispatches its queue (its message loop, or a wait that
  // dispatches sent calls). Each call carries its own method, so several threads
  // may synchronize through one object. EwkSynchronizerError when the base thread
  // has ended, also while the call waits.
  void Synchronize(const TThreadMethod& Method);
  // Has Method run on the base thread without waiting for it (on the base thread
  // itself at once): it runs when the base thread next dispatches its queue, after
  // the calls sent to it. False when the base thread has ended; Method then never
  // runs. An exception Method raises ends with it.
  bool Queue(const TThreadMethod& Method);

  DWORD GetBaseThreadId() const { return FBaseThreadId; }

 private:
  DWORD FBaseThreadId;
};
