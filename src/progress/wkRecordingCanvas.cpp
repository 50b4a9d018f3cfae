/*
 * Paints into an in-memory pixel array and logs each operation with its rectangle as passed,
 * before any clipping. Content prepared on a bitmap from CreateCompatibleBitmap reaches this
 * canvas through Draw, which keeps the bitmap's log apart from this one's. The value 0xFFFFFFFF
 * marks a pixel as undrawn throughout.
 */
#include "progress/wkRecordingCanvas.h"

#include <algorithm>

TwkRecordingCanvas::TwkRecordingCanvas(int Width, int Height, TColor Initial)
    : FWidth(std::max(Width, 0)),
      FHeight(std::max(Height, 0)),
      FPixels(static_cast<size_t>(FWidth) * static_cast<size_t>(FHeight), Initial) {}

void TwkRecordingCanvas::Put(int X, int Y, TColor C) {
  if (X >= 0 && Y >= 0 && X < FWidth && Y < FHeight) FPixels[Index(X, Y)] = C;
}

TColor TwkRecordingCanvas::Pixel(int X, int Y) const {
  if (X < 0 || Y < 0 || X >= FWidth || Y >= FHeight) return 0xFFFFFFFF;
  return FPixels[Index(X, Y)];
}

void TwkRecordingCanvas::FillRect(const TRect& R) {
  TColor C = ColorToRGB(GetBrushColor());
  FOps.push_back({TwkCanvasOp::okFill, R, C});
  for (int Y = R.Top; Y < R.Bottom; ++Y)
    for (int X = R.Left; X < R.Right; ++X) Put(X, Y, C);
}

void TwkRecordingCanvas::FrameRect(const TRect& R) {
  TColor C = ColorToRGB(GetBrushColor());
  FOps.push_back({TwkCanvasOp::okFrame, R, C});
  // An empty rectangle stays in the log but paints nothing; with zero height the loop below would
  // still colour rows Top and Top - 1.
  if (R.IsEmpty()) return;
  for (int X = R.Left; X < R.Right; ++X) {
    Put(X, R.Top, C);
    Put(X, R.Bottom - 1, C);
  }
  for (int Y = R.Top; Y < R.Bottom; ++Y) {
    Put(R.Left, Y, C);
    Put(R.Right - 1, Y, C);
  }
}

std::unique_ptr<TCanvas> TwkRecordingCanvas::CreateCompatibleBitmap(int Width, int Height) {
  return std::make_unique<TwkRecordingCanvas>(Width, Height);
}

void TwkRecordingCanvas::Draw(int X, int Y, TCanvas& Bitmap) {
  auto* B = dynamic_cast<TwkRecordingCanvas*>(&Bitmap);
  // A canvas of another class has no readable pixels here, so it is neither copied nor logged.
  if (B == nullptr) return;
  FOps.push_back({TwkCanvasOp::okDraw, Rect(X, Y, X + B->FWidth, Y + B->FHeight), 0});
  for (int Row = 0; Row < B->FHeight; ++Row)
    for (int Col = 0; Col < B->FWidth; ++Col) {
      TColor C = B->Pixel(Col, Row);
      // Undrawn bitmap pixels are skipped, so what this canvas already shows there survives.
      if (C != 0xFFFFFFFF) Put(X + Col, Y + Row, C);
    }
  FLastBitmapOps = B->FOps;
  ++FBitmapsDrawn;
}

void TwkRecordingCanvas::RecordTheme(int Part, int State, const TRect& R) {
  FOps.push_back({TwkCanvasOp::okTheme, R, 0, Part, State});
}
