#include "progress/wkProgressBarDC.h"

#include "components/wkMultiDCItem.h"

// ---- TwkProgressBarDCNotifier -------------------------------------------------------

TwkProgressBarDCNotifier::TwkProgressBarDCNotifier(TwkCustomInternetControl* AControl, TwkProgressBarDC* ABar)
    : TwkControlNotifier(AControl), FBar(ABar) {}

void TwkProgressBarDCNotifier::ResourceStateChanged(TwkInternetItem* Item) {
  FCurrentItem = Item;
  FBar->Changed();
}

void TwkProgressBarDCNotifier::ItemDeleted(TwkInternetItem* Item) {
  // No repaint: the item is half gone, and the bar keeps its last image until the
  // next paint, which finds no plan.
  if (Item == FCurrentItem) FCurrentItem = nullptr;
  TwkControlNotifier::ItemDeleted(Item);
}

TwkResourceStateList* TwkProgressBarDCNotifier::GetCurrentState() const {
  return FCurrentItem != nullptr ? &FCurrentItem->GetResourceState() : nullptr;
}

// ---- TwkProgressBarDC ----------------------------------------------------------------

TwkProgressBarDC::TwkProgressBarDC(TComponent* AOwner) : TwkProgressBar(AOwner) {}

TwkProgressBarDC::~TwkProgressBarDC() {
  FreeNotifier();
  if (FControlComponent != nullptr) RemoveFreeNotification(FControlComponent);
}

void TwkProgressBarDC::FreeNotifier() {
  // The notifier's destructor unregisters it from its control.
  delete FNotifier;
  FNotifier = nullptr;
}

void TwkProgressBarDC::SetInternetControl(TwkCustomInternetControl* Value) {
  if (Value == FInternetControl) return;
  if (FControlComponent != nullptr) RemoveFreeNotification(FControlComponent);
  FInternetControl = Value;
  FControlComponent = Value;
  FreeNotifier();
  if (Value == nullptr) return;
  FreeNotification(FControlComponent);
  FNotifier = new TwkProgressBarDCNotifier(Value, this);
}

TwkResourceStateList* TwkProgressBarDC::GetResourceState() {
  if (FNotifier != nullptr) return FNotifier->GetCurrentState();
  return TwkProgressBar::GetResourceState();
}

void TwkProgressBarDC::Notification(TComponent* AComponent, TOperation Operation) {
  if (Operation == opRemove && AComponent != nullptr && AComponent == FControlComponent) {
    // The control is going: only its component part and its notifier registry are
    // left, which is all the notifier needs to unregister.
    FInternetControl = nullptr;
    FControlComponent = nullptr;
    FreeNotifier();
  }
  TwkProgressBar::Notification(AComponent, Operation);
}
