#include "framework/wkGraphics.h"

#include <atomic>

namespace {

constexpr int kSystemColors = 32;

// Front ends replace these from their palette; the defaults are the classic ones.
std::atomic<TColor>* SystemColors() {
  static std::atomic<TColor> Colors[kSystemColors];
  static const bool Initialised = [] {
    for (auto& C : Colors) C.store(clWhite);
    Colors[0].store(RGB(200, 200, 200));  // scroll bar
    Colors[8].store(clBlack);             // window text
    return true;
  }();
  (void)Initialised;
  return Colors;
}

}  // namespace

TColor ColorToRGB(TColor Color) {
  if ((Color & 0xFF000000) != clSystemColor) return Color & 0x00FFFFFF;
  return SystemColors()[(Color & 0xFF) % kSystemColors].load();
}

void SetSystemColor(int Index, TColor RGBValue) {
  if (Index >= 0 && Index < kSystemColors) SystemColors()[Index].store(RGBValue & 0xFFFFFF);
}
