#include "components/wkMultiDCControl.h"

#include <algorithm>

#include "http/wkHttpRequest.h"

TwkMultiInternetControl::TwkMultiInternetControl(TComponent* AOwner) : TwkCustomInternetControl(AOwner) {}

TwkMultiInternetControl::~TwkMultiInternetControl() { ClearQueue(); }

void TwkMultiInternetControl::SetMaxStartedItems(int Value) {
  if (Value >= 0) FMaxStartedItems = Value;
}

void TwkMultiInternetControl::Stop(TwkInternetItem* Item) {
  if (Item != nullptr) {
    Item->Stop();
    return;
  }
  for (int I = 0; I < GetCount(); ++I) GetItem(I)->Stop();
}

void TwkMultiInternetControl::GetPublishedProperties(TPropertyList& List) {
  TwkCustomInternetControl::GetPublishedProperties(List);
  List.AddInteger(
      "MaxStartedItems", [this] { return FMaxStartedItems; },
      [this](int64_t V) { SetMaxStartedItems(static_cast<int>(V)); }, 5);
}

// ---- The start queue

bool TwkMultiInternetControl::CanStartItem(TwkInternetItem* Item, bool InfoOnly, bool Async) {
  if (Async) {
    // A second start of an item still waiting keeps its one place: two entries
    // would start it twice, the second time while it transfers.
    if (IsQueued(Item)) return false;
    // One connection serves one transfer at a time: items that share the
    // control's take turns.
    const int Limit = GetConnection() != nullptr ? 1 : FMaxStartedItems;
    if (Limit > 0 && FStartedCount >= Limit) {
      FQueue.push_back({Item, InfoOnly});
      return false;
    }
  } else {
    // A synchronous start is never queued; it also takes the place of a pending one.
    RemoveFromQueue(Item);
  }
  ++FStartedCount;
  return true;
}

void TwkMultiInternetControl::ItemProcessed(TwkInternetItem* Item) {
  (void)Item;
  if (FStartedCount > 0) --FStartedCount;
  StartNextQueued();
}

void TwkMultiInternetControl::StartNextQueued() {
  while (!FQueue.empty()) {
    const TwkInternetItemInfo Next = FQueue.front();
    FQueue.erase(FQueue.begin());
    TwkInternetItem* Item = Next.Item;
    const bool InfoOnly = Next.InfoOnly;
    if (Item->IsBusy()) continue;
    try {
      Item->StartItem(InfoOnly);
    } catch (const std::exception& E) {
      // Raised here it would end in the report of the worker that has just
      // finished; the item that could not start says why, and the next one goes.
      Item->AddError(E.what(), 0);
      continue;
    }
    // An item that declined to start will never be processed: it takes no place.
    if (!Item->IsBusy()) continue;
    ++FStartedCount;
    return;
  }
}

void TwkMultiInternetControl::ItemStopping(TwkInternetItem* Item) { RemoveFromQueue(Item); }

void TwkMultiInternetControl::ClearQueue() { FQueue.clear(); }

int TwkMultiInternetControl::IndexInQueue(const TwkInternetItem* Item) const {
  for (size_t I = 0; I < FQueue.size(); ++I)
    if (FQueue[I].Item == Item) return static_cast<int>(I);
  return -1;
}

void TwkMultiInternetControl::RemoveFromQueue(const TwkInternetItem* Item) {
  const int Index = IndexInQueue(Item);
  if (Index < 0) return;
  FQueue.erase(FQueue.begin() + Index);
}

// ---- Items coming and going

void TwkMultiInternetControl::DoItemCreated(TwkInternetItem* Item) {
  if (OnItemCreated) OnItemCreated(this, Item);
}

void TwkMultiInternetControl::DoItemDeleted(TwkInternetItem* Item) {
  TwkCustomInternetControl::DoItemDeleted(Item);
  RemoveFromQueue(Item);
  if (OnItemDeleted) OnItemDeleted(this, Item);
}

void TwkMultiInternetControl::HttpRequestRemoved(TComponent* Component) {
  for (int I = 0; I < GetCount(); ++I) {
    TwkInternetItem* Item = GetItem(I);
    if (Item->GetHttpRequest() != nullptr && static_cast<TComponent*>(Item->GetHttpRequest()) == Component)
      Item->ForgetHttpRequest();
  }
}

// ---- Dispatchers

void TwkMultiInternetControl::Changed(TwkInternetItem* Item) {
  if (OnChanged) OnChanged(this, Item);
}

void TwkMultiInternetControl::DoGetCertificate(TwkInternetItem* Item, TwkCertificate*& Certificate,
                                               TwkCertificateList* ExtraCertificates, bool& Handled) {
  if (OnGetCertificate) OnGetCertificate(this, Item, Certificate, ExtraCertificates, Handled);
}

void TwkMultiInternetControl::DoUrlParsing(TwkInternetItem* Item, TwkUrlParser* Parser) {
  if (OnUrlParsing) OnUrlParsing(this, Item, Parser);
}

void TwkMultiInternetControl::DoGetResourceInfo(TwkInternetItem* Item, TwkResourceInfo* Info) {
  if (OnGetResourceInfo) OnGetResourceInfo(this, Item, Info);
}

void TwkMultiInternetControl::DoStatusChanged(TwkInternetItem* Item, TwkProcessStatus Status) {
  if (OnStatusChanged) OnStatusChanged(this, Item, Status);
  TwkCustomInternetControl::DoStatusChanged(Item, Status);
}

void TwkMultiInternetControl::DoDataItemProceed(TwkInternetItem* Item, TwkResourceInfo* Info,
                                                TwkResourceStateItem* Range, const char* Data, int DataSize) {
  if (OnDataItemProceed) OnDataItemProceed(this, Item, Info, Range, Data, DataSize);
  TwkCustomInternetControl::DoDataItemProceed(Item, Info, Range, Data, DataSize);
}

void TwkMultiInternetControl::DoError(TwkInternetItem* Item, const std::string& Message, int Code) {
  if (OnError) OnError(this, Item, Message, Code);
}

void TwkMultiInternetControl::DoProcessCompleted(TwkInternetItem* Item) {
  if (OnProcessCompleted) OnProcessCompleted(this, Item);
}

void TwkMultiInternetControl::DoRetry(TwkInternetItem* Item, TwkResourceStateItem* Range, int Attempt, int Of,
                                      int DelayMs, const std::string& Reason) {
  if (OnRetry) OnRetry(this, Item, Range, Attempt, Of, DelayMs, Reason);
}

void TwkMultiInternetControl::DoTrace(TwkInternetItem* Item, TwkResourceStateItem* Range,
                                      const std::string& Line) {
  if (OnTrace) OnTrace(this, Item, Range, Line);
}
