#include "framework/wkControls.h"

#include <atomic>

namespace {
// Debian's desktop themes draw scroll arrows 16 to 17 pixels high; 17 is the
// classic value.
std::atomic<int> VScrollHeight{17};
}  // namespace

int GetSystemMetricVScrollHeight() { return VScrollHeight.load(); }

void SetSystemMetricVScrollHeight(int Value) {
  if (Value > 0) VScrollHeight.store(Value);
}

void TGraphicControl::SetBounds(int Left, int Top, int Width, int Height) {
  FLeft = Left;
  FTop = Top;
  FWidth = Width < 0 ? 0 : Width;
  FHeight = Height < 0 ? 0 : Height;
}
