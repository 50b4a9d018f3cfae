// Colours, rectangles and the canvas interface that controls draw on. Front ends
// supply a canvas (the window's draws with Qt); tests use a recording canvas.
#pragma once
#include <cstdint>
#include <memory>

// 0x00BBGGRR for an RGB colour; a top byte of 0xFF names a system colour by the
// index in the low byte.
using TColor = uint32_t;

constexpr TColor RGB(uint8_t R, uint8_t G, uint8_t B) {
  return static_cast<TColor>(R) | (static_cast<TColor>(G) << 8) | (static_cast<TColor>(B) << 16);
}
constexpr TColor clBlack = 0x000000;
constexpr TColor clWhite = 0xFFFFFF;
constexpr TColor clSystemColor = 0xFF000000;
constexpr int COLOR_WINDOW = 5;
constexpr TColor clWindow = clSystemColor | COLOR_WINDOW;

// The RGB value of a colour; system colours are looked up in the table below.
TColor ColorToRGB(TColor Color);
// Front ends set the system colours from their palette (the window background by
// default white).
void SetSystemColor(int Index, TColor RGBValue);

struct TRect {
  int Left = 0, Top = 0, Right = 0, Bottom = 0;
  int Width() const { return Right - Left; }
  int Height() const { return Bottom - Top; }
  bool IsEmpty() const { return Right <= Left || Bottom <= Top; }
  bool operator==(const TRect& O) const {
    return Left == O.Left && Top == O.Top && Right == O.Right && Bottom == O.Bottom;
  }
  bool operator!=(const TRect& O) const { return !(*this == O); }
};

inline TRect Rect(int Left, int Top, int Right, int Bottom) { return TRect{Left, Top, Right, Bottom}; }

// A drawing surface: a brush colour, filled rectangles, one-pixel frames and the
// copying of an offscreen bitmap made by the same kind of canvas.
class TCanvas {
 public:
  virtual ~TCanvas() = default;
  void SetBrushColor(TColor Color) { FBrushColor = Color; }
  TColor GetBrushColor() const { return FBrushColor; }
  // Fills [Left, Right) x [Top, Bottom) with the brush colour; nothing when empty.
  virtual void FillRect(const TRect& R) = 0;
  // A one-pixel frame just inside R, in the brush colour.
  virtual void FrameRect(const TRect& R) = 0;
  // An offscreen bitmap compatible with this canvas.
  virtual std::unique_ptr<TCanvas> CreateCompatibleBitmap(int Width, int Height) = 0;
  // Copies a bitmap made by CreateCompatibleBitmap onto this canvas at (X, Y).
  virtual void Draw(int X, int Y, TCanvas& Bitmap) = 0;

 private:
  TColor FBrushColor = clWhite;
};
