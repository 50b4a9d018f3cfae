#include "inet/wkSyncUtils.h"

#include <algorithm>
#include <mutex>

#include "platform/wkThreadsQueue.h"

const char* const SSyncThreadEnded = "The thread of the synchronizer has ended (thread %u)";

namespace {
// Whether this thread has told the manager to drop its record when it ends.
thread_local bool ExitHookInstalled = false;
}  // namespace

TwkSynchronizerManager::~TwkSynchronizerManager() {
  std::lock_guard<TCriticalSection> L(FLock);
  while (!FSyncInfos.empty()) {
    delete FSyncInfos.back();
    FSyncInfos.pop_back();
  }
}

TwkSynchronizerManager& TwkSynchronizerManager::Instance() {
  // Never destroyed: threads still running while the program ends may unregister.
  static TwkSynchronizerManager* const Manager = new TwkSynchronizerManager;
  return *Manager;
}

TwkSyncInfo* TwkSynchronizerManager::Find(DWORD ThreadId) {
  for (TwkSyncInfo* Info : FSyncInfos)
    if (Info->BaseThreadId == ThreadId) return Info;
  return nullptr;
}

void TwkSynchronizerManager::Register(TwkThreadSynchronizer* Synchronizer) {
  const DWORD Id = Synchronizer->GetBaseThreadId();
  if (!ExitHookInstalled) {
    ExitHookInstalled = true;
    AtThreadExit([this, Id] { ThreadEnded(Id); });
  }
  std::lock_guard<TCriticalSection> L(FLock);
  TwkSyncInfo* Info = Find(Id);
  if (Info == nullptr) {
    Info = new TwkSyncInfo(Id);
    FSyncInfos.push_back(Info);
  }
  if (Info->UseCount == 0) EnsureMessageQueue();
  ++Info->UseCount;
}

void TwkSynchronizerManager::Unregister(TwkThreadSynchronizer* Synchronizer) {
  std::lock_guard<TCriticalSection> L(FLock);
  TwkSyncInfo* Info = Find(Synchronizer->GetBaseThreadId());
  if (Info == nullptr) return;  // the thread has ended and its record with it
  if (!PostThreadCall(Info->BaseThreadId, [this, Info] { HandleRelease(Info); }))
    HandleRelease(Info);  // nobody left to handle it
}

void TwkSynchronizerManager::HandleRelease(TwkSyncInfo* Info) {
  std::lock_guard<TCriticalSection> L(FLock);
  // The record may have gone with its thread meanwhile; then Info is no longer ours.
  auto It = std::find(FSyncInfos.begin(), FSyncInfos.end(), Info);
  if (It == FSyncInfos.end()) return;
  if (--Info->UseCount > 0) return;
  FSyncInfos.erase(It);
  delete Info;
}

void TwkSynchronizerManager::ThreadEnded(DWORD ThreadId) {
  std::lock_guard<TCriticalSection> L(FLock);
  TwkSyncInfo* Info = Find(ThreadId);
  if (Info == nullptr) return;
  FSyncInfos.erase(std::find(FSyncInfos.begin(), FSyncInfos.end(), Info));
  delete Info;
}

int TwkSynchronizerManager::GetUseCount(DWORD ThreadId) {
  std::lock_guard<TCriticalSection> L(FLock);
  TwkSyncInfo* Info = Find(ThreadId);
  return Info != nullptr ? Info->UseCount : -1;
}

int TwkSynchronizerManager::GetRecordCount() {
  std::lock_guard<TCriticalSection> L(FLock);
  return static_cast<int>(FSyncInfos.size());
}

TwkThreadSynchronizer::TwkThreadSynchronizer() : FBaseThreadId(GetCurrentThreadId()) {
  TwkSynchronizerManager::Instance().Register(this);
}

TwkThreadSynchronizer::~TwkThreadSynchronizer() { TwkSynchronizerManager::Instance().Unregister(this); }

bool TwkThreadSynchronizer::Queue(const TThreadMethod& Method) {
  if (GetCurrentThreadId() == FBaseThreadId) {
    Method();
    return true;
  }
  // A posted call's exception is swallowed by the queue: nobody waits for it.
  return PostThreadCall(FBaseThreadId, Method) != FALSE;
}

void TwkThreadSynchronizer::Synchronize(const TThreadMethod& Method) {
  if (!SendThreadCall(FBaseThreadId, Method))
    throw EwkSynchronizerError(Format(SSyncThreadEnded, static_cast<unsigned>(FBaseThreadId)),
                               static_cast<int32_t>(ERROR_INVALID_THREAD_ID));
}
