/*
 * Keeps persistent objects consistent as they are copied, listed, owned and destroyed. Collection
 * items enter and leave through InsertItem and RemoveItem, whether the call starts at the item or
 * at the collection, so the list and the item's back pointer change together; FUpdateCount holds
 * back Update while a bracket is open. Components form an ownership tree and, beside it, pairs
 * that asked to hear of each other's end. A component's destructor takes it out of both, and the
 * loading and destroying states pass down the tree.
 */
#include "framework/wkClasses.h"

#include <algorithm>

// ---- TPersistent -------------------------------------------------------------

void TPersistent::Assign(TPersistent* Source) {
  if (Source != nullptr)
    Source->AssignTo(this);
  else
    AssignError(nullptr);
}

// The call is turned round so that the message names both classes the right way: Dest is the
// object that refuses, and this one is the source.
void TPersistent::AssignTo(TPersistent* Dest) { Dest->AssignError(this); }

void TPersistent::AssignError(TPersistent* Source) {
  std::string SourceName = Source != nullptr ? Source->ClassName() : std::string("nil");
  throw EConvertError(Format("Cannot assign a %s to a %s", SourceName.c_str(), ClassName().c_str()));
}

// ---- TCollectionItem ---------------------------------------------------------

TCollectionItem::TCollectionItem(TCollection* Collection) { SetCollection(Collection); }

TCollectionItem::~TCollectionItem() {
  if (FCollection != nullptr) FCollection->RemoveItem(this);
}

void TCollectionItem::SetCollection(TCollection* Value) {
  if (FCollection == Value) return;
  if (FCollection != nullptr) FCollection->RemoveItem(this);
  // InsertItem appends, so a moved item lands last in its new collection and gets a new ID from
  // that collection's counter.
  if (Value != nullptr) Value->InsertItem(this);
}

int TCollectionItem::GetIndex() const {
  if (FCollection == nullptr) return -1;
  auto& Items = FCollection->FItems;
  auto It = std::find(Items.begin(), Items.end(), this);
  return It == Items.end() ? -1 : static_cast<int>(It - Items.begin());
}

void TCollectionItem::Changed(bool AllItems) {
  if (FCollection != nullptr && FCollection->FUpdateCount == 0)
    FCollection->Update(AllItems ? nullptr : this);
}

// ---- TCollection -------------------------------------------------------------

TCollection::~TCollection() {
  // No notifications while the collection goes away.
  FDestroying = true;
  // Each item's destructor calls RemoveItem, which takes it out of FItems; that is what ends the
  // loop. The raised count keeps an item's Changed from calling Update.
  FUpdateCount = 1;
  while (!FItems.empty()) delete FItems.back();
}

TCollectionItem* TCollection::CreateItem() { return new TCollectionItem(); }

TCollectionItem* TCollection::Add() {
  TCollectionItem* Item = CreateItem();
  InsertItem(Item);
  return Item;
}

TCollectionItem* TCollection::Insert(int Index) {
  BeginUpdate();
  TCollectionItem* Item = nullptr;
  try {
    Item = CreateItem();
    InsertItem(Item);
    // InsertItem put the item last, so it is taken out and put back at Index, clamped to the list:
    // with three other items, Index 10 gives position 3 and Index -2 gives 0. The open bracket
    // holds Update until the item is in place.
    auto It = std::find(FItems.begin(), FItems.end(), Item);
    FItems.erase(It);
    size_t At = std::min(static_cast<size_t>(std::max(Index, 0)), FItems.size());
    FItems.insert(FItems.begin() + static_cast<std::ptrdiff_t>(At), Item);
  } catch (...) {
    EndUpdate();
    throw;
  }
  EndUpdate();
  return Item;
}

TCollectionItem* TCollection::GetItem(int Index) const {
  if (Index < 0 || Index >= Count()) throw EListError(Format("List index out of bounds (%d)", Index));
  return FItems[static_cast<size_t>(Index)];
}

void TCollection::Delete(int Index) {
  TCollectionItem* Item = GetItem(Index);
  // cnDeleting goes out while the item is still whole. The delete then reaches RemoveItem through
  // the base destructor, so cnExtracting is sent when the derived part is already gone.
  Notify(Item, cnDeleting);
  delete Item;
}

void TCollection::Clear() {
  if (FItems.empty()) return;
  BeginUpdate();
  try {
    while (!FItems.empty()) delete FItems.back();
  } catch (...) {
    EndUpdate();
    throw;
  }
  EndUpdate();
}

void TCollection::BeginUpdate() { ++FUpdateCount; }

void TCollection::EndUpdate() {
  --FUpdateCount;
  // The outermost EndUpdate calls Update(nullptr) even when nothing changed inside the bracket.
  Changed();
}

void TCollection::Changed() {
  if (FUpdateCount == 0) Update(nullptr);
}

void TCollection::Update(TCollectionItem*) {}

void TCollection::Notify(TCollectionItem*, TCollectionNotification) {}

void TCollection::Assign(TPersistent* Source) {
  auto* Other = dynamic_cast<TCollection*>(Source);
  if (Other == nullptr) {
    TPersistent::Assign(Source);
    return;
  }
  BeginUpdate();
  try {
    Clear();
    // Each item is made by this collection's CreateItem and then filled by its own Assign. If that
    // raises, the items added so far stay and the old ones are gone.
    for (int I = 0; I < Other->Count(); ++I) Add()->Assign(Other->GetItem(I));
  } catch (...) {
    EndUpdate();
    throw;
  }
  EndUpdate();
}

void TCollection::InsertItem(TCollectionItem* Item) {
  FItems.push_back(Item);
  Item->FCollection = this;
  Item->FID = FNextID++;
  Notify(Item, cnAdded);
  Changed();
}

void TCollection::RemoveItem(TCollectionItem* Item) {
  if (!FDestroying) Notify(Item, cnExtracting);
  auto It = std::find(FItems.begin(), FItems.end(), Item);
  if (It != FItems.end()) FItems.erase(It);
  Item->FCollection = nullptr;
  if (!FDestroying) Changed();
}

// ---- TComponent --------------------------------------------------------------

TComponent::TComponent(TComponent* AOwner) {
  if (AOwner != nullptr) AOwner->InsertComponent(this);
}

TComponent::~TComponent() {
  Destroying();
  // Tell everyone that asked to hear of this component's end.
  while (!FFreeNotifies.empty()) {
    TComponent* Other = FFreeNotifies.back();
    FFreeNotifies.pop_back();
    // Other's entry goes first, so that Other does not call back into this component when it ends
    // in turn. The derived part of this component is already destroyed when the notice arrives.
    Other->RemoveNotification(this);
    Other->Notification(this, opRemove);
  }
  while (!FComponents.empty()) {
    TComponent* Child = FComponents.back();
    FComponents.pop_back();
    // With its owner cleared, the child's destructor does not call RemoveComponent on a parent
    // that is itself being destroyed.
    Child->FOwner = nullptr;
    delete Child;
  }
  if (FOwner != nullptr) FOwner->RemoveComponent(this);
}

TComponent* TComponent::FindComponent(const std::string& Name) const {
  for (TComponent* C : FComponents)
    if (SameText(C->FName, Name)) return C;
  return nullptr;
}

void TComponent::InsertComponent(TComponent* AComponent) {
  FComponents.push_back(AComponent);
  AComponent->FOwner = this;
  if (FComponentState & csDesigning) AComponent->FComponentState |= csDesigning;
}

void TComponent::RemoveComponent(TComponent* AComponent) {
  auto It = std::find(FComponents.begin(), FComponents.end(), AComponent);
  if (It != FComponents.end()) FComponents.erase(It);
  AComponent->FOwner = nullptr;
  Notification(AComponent, opRemove);
}

void TComponent::RemoveNotification(TComponent* AComponent) {
  auto It = std::find(FFreeNotifies.begin(), FFreeNotifies.end(), AComponent);
  if (It != FFreeNotifies.end()) FFreeNotifies.erase(It);
}

void TComponent::FreeNotification(TComponent* AComponent) {
  if (AComponent == nullptr || AComponent == this) return;
  if (std::find(FFreeNotifies.begin(), FFreeNotifies.end(), AComponent) == FFreeNotifies.end())
    FFreeNotifies.push_back(AComponent);
  if (std::find(AComponent->FFreeNotifies.begin(), AComponent->FFreeNotifies.end(), this) ==
      AComponent->FFreeNotifies.end())
    AComponent->FFreeNotifies.push_back(this);
}

void TComponent::RemoveFreeNotification(TComponent* AComponent) {
  if (AComponent == nullptr) return;
  RemoveNotification(AComponent);
  AComponent->RemoveNotification(this);
}

void TComponent::Notification(TComponent* AComponent, TOperation Operation) {
  if (Operation == opRemove && AComponent != nullptr) RemoveNotification(AComponent);
  for (TComponent* C : std::vector<TComponent*>(FComponents))
    if (C != AComponent) C->Notification(AComponent, Operation);
}

void TComponent::BeginLoading() {
  FComponentState |= csLoading | csReading;
  for (TComponent* C : FComponents) C->BeginLoading();
}

void TComponent::EndLoading() {
  // Children finish first, so their Loaded calls have been made before this component's own Loaded
  // runs.
  for (TComponent* C : std::vector<TComponent*>(FComponents)) C->EndLoading();
  if (!(FComponentState & csLoading)) return;
  FComponentState &= ~(csLoading | csReading);
  Loaded();
}

void TComponent::Loaded() {}

void TComponent::Destroying() {
  if (FComponentState & csDestroying) return;
  FComponentState |= csDestroying;
  for (TComponent* C : FComponents) C->Destroying();
}

void TComponent::SetDesigning(bool Value) {
  if (Value)
    FComponentState |= csDesigning;
  else
    FComponentState &= ~csDesigning;
}
