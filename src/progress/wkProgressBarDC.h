// The segmented progress bar bound to a download control: instead of a list of its
// own it draws the range plan of whichever of the control's items reported a plan
// change last, and repaints at every such report. The reports come through a
// notifier that the bar registers with the control; the bar also asks the control
// for its removal notice, so that a control that goes away leaves the bar unbound.
// Main thread only, as the control's reports are.
#pragma once
#include "components/wkMultiDC.h"
#include "progress/wkProgressBar.h"

class TwkProgressBarDC;

// Follows a control for a bar: the item of the last plan report becomes current
// and the bar repaints; an item that goes away stops being current.
class TwkProgressBarDCNotifier : public TwkControlNotifier {
 public:
  TwkProgressBarDCNotifier(TwkCustomInternetControl* AControl, TwkProgressBarDC* ABar);

  void ResourceStateChanged(TwkInternetItem* Item) override;
  void ItemDeleted(TwkInternetItem* Item) override;
  // The bar draws the plan; it needs no block's bytes.
  bool WantsEveryBlock() const override { return false; }

  TwkProgressBarDC* GetBar() const { return FBar; }
  TwkInternetItem* GetCurrentItem() const { return FCurrentItem; }
  // The current item's plan; none before the first report.
  TwkResourceStateList* GetCurrentState() const;

 private:
  TwkProgressBarDC* FBar;
  TwkInternetItem* FCurrentItem = nullptr;
};

class TwkProgressBarDC : public TwkProgressBar {
 public:
  explicit TwkProgressBarDC(TComponent* AOwner);
  ~TwkProgressBarDC() override;

  TwkCustomInternetControl* GetInternetControl() const { return FInternetControl; }
  // Binds the bar to Value (null unbinds). Binding does not repaint: the bar shows
  // the control's progress from its first report on.
  void SetInternetControl(TwkCustomInternetControl* Value);
  // The notifier registered with the bound control; none while unbound.
  TwkProgressBarDCNotifier* GetNotifier() const { return FNotifier; }

  // Bound: the current item's plan, or none before the first report (a paint then
  // draws frame and background only). Unbound: the bar's own list.
  TwkResourceStateList* GetResourceState() override;

 protected:
  void Notification(TComponent* AComponent, TOperation Operation) override;

 private:
  void FreeNotifier();
  TwkCustomInternetControl* FInternetControl = nullptr;
  // The control as the component whose removal notice unbinds the bar. Kept apart
  // because the notice comes when only the component part of the control is left.
  TComponent* FControlComponent = nullptr;
  TwkProgressBarDCNotifier* FNotifier = nullptr;
};
