#include "progress/qt/wkQtCanvas.h"

#include <QPainter>
#include <algorithm>

QColor TColorToQColor(TColor Color) {
  const TColor C = ColorToRGB(Color);
  return QColor(static_cast<int>(C & 0xFF), static_cast<int>((C >> 8) & 0xFF),
                static_cast<int>((C >> 16) & 0xFF));
}

TColor QColorToTColor(const QColor& Color) {
  return RGB(static_cast<uint8_t>(Color.red()), static_cast<uint8_t>(Color.green()),
             static_cast<uint8_t>(Color.blue()));
}

TwkQtCanvas::TwkQtCanvas(int Width, int Height, qreal DevicePixelRatio)
    : FWidth(std::max(Width, 0)), FHeight(std::max(Height, 0)) {
  const qreal Ratio = DevicePixelRatio > 0 ? DevicePixelRatio : 1.0;
  FImage = QImage(qRound(FWidth * Ratio), qRound(FHeight * Ratio), QImage::Format_ARGB32_Premultiplied);
  FImage.setDevicePixelRatio(Ratio);
  FImage.fill(Qt::transparent);
}

void TwkQtCanvas::FillRect(const TRect& R) {
  if (R.IsEmpty() || FImage.isNull()) return;
  QPainter P(&FImage);
  P.fillRect(QRect(R.Left, R.Top, R.Width(), R.Height()), TColorToQColor(GetBrushColor()));
}

void TwkQtCanvas::FrameRect(const TRect& R) {
  if (R.IsEmpty() || FImage.isNull()) return;
  // Four filled strips rather than a pen: a pen's outline sits on pixel edges and
  // would depend on the painter's rounding.
  QPainter P(&FImage);
  const QColor C = TColorToQColor(GetBrushColor());
  P.fillRect(QRect(R.Left, R.Top, R.Width(), 1), C);
  P.fillRect(QRect(R.Left, R.Bottom - 1, R.Width(), 1), C);
  P.fillRect(QRect(R.Left, R.Top, 1, R.Height()), C);
  P.fillRect(QRect(R.Right - 1, R.Top, 1, R.Height()), C);
}

std::unique_ptr<TCanvas> TwkQtCanvas::CreateCompatibleBitmap(int Width, int Height) {
  auto Bitmap = std::make_unique<TwkQtCanvas>(Width, Height, FImage.devicePixelRatio());
  Bitmap->SetParentColor(FParentColor);
  return Bitmap;
}

void TwkQtCanvas::Draw(int X, int Y, TCanvas& Bitmap) {
  auto* B = dynamic_cast<TwkQtCanvas*>(&Bitmap);
  if (B == nullptr || B->FImage.isNull() || FImage.isNull()) return;
  // A copy, not a blend: the target keeps nothing of an earlier frame where the new
  // bitmap left pixels transparent (a hook that suppressed the background, say).
  QPainter P(&FImage);
  P.setCompositionMode(QPainter::CompositionMode_Source);
  P.drawImage(QPoint(X, Y), B->FImage);
}
