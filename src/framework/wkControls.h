// A windowless graphic control: a component with a position, a size, a visible
// flag, a parent that may or may not have a window yet, and a canvas the parent
// lends it for painting.
#pragma once
#include "framework/wkClasses.h"
#include "framework/wkGraphics.h"

enum TAlign { alNone, alTop, alBottom, alLeft, alRight, alClient };

// What a control needs of the window it sits in.
class TControlParent {
 public:
  virtual ~TControlParent() = default;
  // Whether the window exists yet (nothing is painted before).
  virtual bool HandleAllocated() const = 0;
  // The canvas to paint the control on, covering the control's client area.
  virtual TCanvas* GetControlCanvas() = 0;
  // Called after the control has painted, so that the window can show it.
  virtual void ControlPainted() {}
};

// The platform's height of a vertical scroll bar's arrow, the default height of
// bar-shaped controls.
int GetSystemMetricVScrollHeight();
void SetSystemMetricVScrollHeight(int Value);

class TGraphicControl : public TComponent {
 public:
  explicit TGraphicControl(TComponent* AOwner) : TComponent(AOwner) {}

  int GetLeft() const { return FLeft; }
  int GetTop() const { return FTop; }
  int GetWidth() const { return FWidth; }
  int GetHeight() const { return FHeight; }
  void SetBounds(int Left, int Top, int Width, int Height);
  void SetWidth(int Value) { SetBounds(FLeft, FTop, Value, FHeight); }
  void SetHeight(int Value) { SetBounds(FLeft, FTop, FWidth, Value); }
  bool GetVisible() const { return FVisible; }
  void SetVisible(bool Value) { FVisible = Value; }
  TAlign GetAlign() const { return FAlign; }
  void SetAlign(TAlign Value) { FAlign = Value; }
  TControlParent* GetParent() const { return FParent; }
  void SetParent(TControlParent* Value) { FParent = Value; }
  // The client rectangle: (0, 0, Width, Height).
  TRect GetClientRect() const { return Rect(0, 0, FWidth, FHeight); }
  // The parent's canvas, or null without a parent.
  TCanvas* GetCanvas() const { return FParent != nullptr ? FParent->GetControlCanvas() : nullptr; }
  bool IsDesigning() const { return (GetComponentState() & csDesigning) != 0; }
  void SetDesigningState(bool Value) { SetDesigning(Value); }

  // Draws the control on its canvas. The framework calls it whenever the area must
  // be repainted.
  virtual void Paint() {}

 protected:
  int FLeft = 0, FTop = 0, FWidth = 0, FHeight = 0;

 private:
  bool FVisible = true;
  TAlign FAlign = alNone;
  TControlParent* FParent = nullptr;
};
