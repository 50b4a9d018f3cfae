#include "components/wkResourceState.h"

#include <atomic>

#include "platform/wkKernel.h"

namespace {

// Counter ticks per second, asked once per process (again only while it reads 0).
std::atomic<int64_t> CounterFrequency{0};

int64_t GetCounterFrequency() {
  int64_t F = CounterFrequency.load(std::memory_order_relaxed);
  if (F == 0 && QueryPerformanceFrequency(F)) CounterFrequency.store(F, std::memory_order_relaxed);
  return CounterFrequency.load(std::memory_order_relaxed);
}

}  // namespace

// ---- TwkResourceStateItem ----------------------------------------------------

void TwkResourceStateItem::SetResourcePos(int64_t Value) {
  if (Value >= 0) FResourcePos = Value;
}

void TwkResourceStateItem::SetBytesToProceed(int64_t Value) {
  if (Value >= 0) FBytesToProceed = Value;
}

void TwkResourceStateItem::SetBytesProceed(int64_t Value) {
  if (Value >= 0) FBytesProceed = Value;
}

void TwkResourceStateItem::Assign(TPersistent* Source) {
  auto* S = dynamic_cast<TwkResourceStateItem*>(Source);
  if (S == nullptr) {
    TCollectionItem::Assign(Source);
    return;
  }
  FResourcePos = S->FResourcePos;
  FBytesToProceed = S->FBytesToProceed;
  FStatus = S->FStatus;
  FBytesProceed = S->FBytesProceed;
}

// ---- TwkResourceStateList ----------------------------------------------------

int64_t TwkResourceStateList::GetBytesProceed() const {
  // Saturated: a plan read from a damaged file may hold counts whose sum no int64_t
  // holds (each count is at least 0).
  int64_t Sum = 0;
  for (int I = 0; I < Count(); ++I) {
    const int64_t B = GetItem(I)->FBytesProceed;
    Sum = B > INT64_MAX - Sum ? INT64_MAX : Sum + B;
  }
  return Sum;
}

void TwkResourceStateList::Init(int64_t ThreadCount, int64_t ResourceSize) {
  Reset();
  // An existing plan (loaded or left from an earlier run) is what makes resuming work.
  if (Count() > 0) return;
  FResourceSize = ResourceSize;
  int64_t Part = ResourceSize > 0 && ThreadCount > 0 ? ResourceSize / ThreadCount : 0;
  for (int64_t I = 0; I < ThreadCount; ++I) {
    TwkResourceStateItem* Item = Add();
    if (ResourceSize <= 0) continue;
    Item->SetResourcePos(I * Part);
    Item->SetBytesToProceed(I < ThreadCount - 1 ? Part : ResourceSize - (ThreadCount - 1) * Part);
  }
}

void TwkResourceStateList::Reset() {
  for (int I = 0; I < Count(); ++I) GetItem(I)->FStatus = psUnknown;
  FStatus = psUnknown;
  FLastCounter = 0;
  FStartCounter = 0;
  FSpeed = 0;
  FElapsedTime = 0;
  FStartBytes = GetBytesProceed();
  int64_t Now = 0;
  if (QueryPerformanceCounter(Now)) FStartCounter = Now;
}

TwkProcessStatus TwkResourceStateList::ReportedStatus() const {
  // A running range outranks a stop, a stop outranks failures, failures outrank
  // warnings, and all of those outrank success.
  static const TwkProcessStatus Order[] = {psProcess, psTerminated, psFailed, psErrors, psSuccess};
  TwkProcessStatus Candidate = psUnknown;
  for (TwkProcessStatus S : Order) {
    for (int I = 0; I < Count() && Candidate == psUnknown; ++I)
      if (GetItem(I)->FStatus == S) Candidate = S;
    if (Candidate != psUnknown) break;
  }
  if (Candidate != psUnknown && Candidate != psSuccess) return Candidate;
  return FStatus != psUnknown ? FStatus : Candidate;
}

TwkProcessStatus TwkResourceStateList::LastStatus() const {
  const TwkProcessStatus S = ReportedStatus();
  if (S != psSuccess && S != psErrors) return S;
  // A tiny range can be done before the worker of another has even started: the
  // transfer has ended only once every range has reported. A failure or a stop
  // needs no such wait, it is an outcome already.
  for (int I = 0; I < Count(); ++I)
    if (GetItem(I)->FStatus == psUnknown) return psProcess;
  return S;
}

bool TwkResourceStateList::FitsResource(int64_t Size) const {
  if (Size <= 0 || FResourceSize != Size || Count() == 0) return false;
  int64_t Next = 0;
  for (int I = 0; I < Count(); ++I) {
    const TwkResourceStateItem* R = GetItem(I);
    // A range without a length would run to the end of the resource, over the others.
    if (R->FResourcePos != Next || R->FBytesToProceed <= 0 || R->FBytesToProceed > Size - Next) return false;
    if (R->FBytesProceed < 0 || R->FBytesProceed > R->FBytesToProceed) return false;
    Next += R->FBytesToProceed;
  }
  return Next == Size;
}

void TwkResourceStateList::UpdateProceed(TwkResourceStateItem* Item, int64_t BytesProceed) {
  if (Item != nullptr) Item->FBytesProceed = BytesProceed;
  UpdateStatistic();
  DoChanged();
}

void TwkResourceStateList::UpdateStatistic() {
  FSpeed = 0;
  FElapsedTime = 0;
  int64_t Now = 0;
  if (!QueryPerformanceCounter(Now)) return;
  int64_t Frequency = GetCounterFrequency();
  if (Frequency <= 0) return;
  long double Seconds = static_cast<long double>(Now - FStartCounter) / Frequency;
  // No measurable time since the start: no speed can be told yet, so it stays 0
  // rather than infinite or NaN.
  if (Seconds > 0)
    FSpeed = static_cast<double>(static_cast<long double>(GetBytesProceed() - FStartBytes) / Seconds);
  FLastCounter = Now;
  FElapsedTime = static_cast<double>(static_cast<long double>(FLastCounter - FStartCounter) / Frequency);
}

void TwkResourceStateList::SetStatus(TwkResourceStateItem* Item, TwkProcessStatus Status) {
  if (Item != nullptr)
    Item->FStatus = Status;
  else
    FStatus = Status;
  DoChanged();
}

void TwkResourceStateList::Assign(TPersistent* Source) {
  Reset();
  FResourceSize = 0;
  FETag.clear();
  FLastModified.clear();
  if (auto* S = dynamic_cast<TwkResourceStateList*>(Source)) {
    FResourceSize = S->FResourceSize;
    FETag = S->FETag;
    FLastModified = S->FLastModified;
  }
  TOwnedCollection<TwkResourceStateItem>::Assign(Source);
}

void TwkResourceStateList::Update(TCollectionItem* Item) {
  TOwnedCollection<TwkResourceStateItem>::Update(Item);
  if (Count() == 0) Reset();
  DoChanged();
}

void TwkResourceStateList::DoChanged() {
  if (OnChanged) OnChanged(this);
}
