// A canvas that keeps every drawing operation and the pixels they produce, for
// tests and for front ends that turn the bar into something else (the terminal).
#pragma once
#include <string>
#include <vector>

#include "framework/wkGraphics.h"

struct TwkCanvasOp {
  enum TKind { okFill, okFrame, okDraw, okTheme } Kind;
  TRect R;
  TColor Color;  // the brush colour (RGB) for fills and frames
  int Part = 0;  // theme part and state for okTheme
  int State = 0;
};

class TwkRecordingCanvas : public TCanvas {
 public:
  TwkRecordingCanvas(int Width, int Height, TColor Initial = 0xFFFFFFFF);
  void FillRect(const TRect& R) override;
  void FrameRect(const TRect& R) override;
  std::unique_ptr<TCanvas> CreateCompatibleBitmap(int Width, int Height) override;
  void Draw(int X, int Y, TCanvas& Bitmap) override;
  // Records a theme element (the pixels are left to whoever draws it).
  void RecordTheme(int Part, int State, const TRect& R);

  int Width() const { return FWidth; }
  int Height() const { return FHeight; }
  // The pixel at (X, Y); 0xFFFFFFFF where nothing was drawn.
  TColor Pixel(int X, int Y) const;
  const std::vector<TwkCanvasOp>& Ops() const { return FOps; }
  // Operations of the last bitmap drawn onto this canvas.
  const std::vector<TwkCanvasOp>& LastBitmapOps() const { return FLastBitmapOps; }
  int BitmapsDrawn() const { return FBitmapsDrawn; }
  void ClearOps() { FOps.clear(); }

 private:
  void Put(int X, int Y, TColor C);
  // The pixel's place in FPixels, for X and Y inside the canvas.
  size_t Index(int X, int Y) const {
    return static_cast<size_t>(Y) * static_cast<size_t>(FWidth) + static_cast<size_t>(X);
  }
  int FWidth, FHeight;
  std::vector<TColor> FPixels;
  std::vector<TwkCanvasOp> FOps;
  std::vector<TwkCanvasOp> FLastBitmapOps;
  int FBitmapsDrawn = 0;
};
