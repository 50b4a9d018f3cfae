// The canvas of the Qt window: draws with QPainter on a QImage. Offscreen bitmaps
// are QImages too, and copying one onto another is a single drawImage, so a bar
// that repaints at every progress step never shows half a frame.
#pragma once
#include <QColor>
#include <QImage>

#include "framework/wkGraphics.h"

// 0x00BBGGRR (system colours resolved) to Qt and back.
QColor TColorToQColor(TColor Color);
TColor QColorToTColor(const QColor& Color);

class TwkQtCanvas : public TCanvas {
 public:
  // An image of Width x Height logical pixels, transparent until drawn on. On a
  // high-density screen pass the screen's ratio: the image has that many device
  // pixels per logical one and drawing stays in logical coordinates.
  TwkQtCanvas(int Width, int Height, qreal DevicePixelRatio = 1.0);

  void FillRect(const TRect& R) override;
  void FrameRect(const TRect& R) override;
  // A transparent image of the same pixel ratio and parent colour.
  std::unique_ptr<TCanvas> CreateCompatibleBitmap(int Width, int Height) override;
  // Copies another Qt canvas's image to (X, Y), transparent pixels included (the
  // window shows what lies behind those). Other kinds of canvas are ignored.
  void Draw(int X, int Y, TCanvas& Bitmap) override;

  int GetWidth() const { return FWidth; }
  int GetHeight() const { return FHeight; }
  QImage& GetImage() { return FImage; }
  const QImage& GetImage() const { return FImage; }
  // The colour of the window behind, for parts that show it through.
  QColor GetParentColor() const { return FParentColor; }
  void SetParentColor(const QColor& Value) { FParentColor = Value; }

 private:
  int FWidth, FHeight;
  QImage FImage;
  QColor FParentColor = Qt::white;
};
