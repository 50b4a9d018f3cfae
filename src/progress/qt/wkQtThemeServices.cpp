/*
 * Draws the bar's parts through the application's QStyle and tells whether a part leaves pixels
 * uncovered. KindOf sorts a part into groove, fill or nothing, and the drawing code branches on
 * that. DrawElement and the transparency probe share DrawOnImage, so the probe measures the same
 * drawing that a Qt canvas gets. Its answers are cached in mutable members until the style object
 * changes.
 */
#include "progress/qt/wkQtThemeServices.h"

#include <QApplication>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionProgressBar>

#include "progress/qt/wkQtCanvas.h"

namespace {

// The framework's indices of the system colours the palette supplies.
constexpr int kColorWindowText = 8, kColorHighlight = 13, kColorButtonFace = 15;

// Integer division rounds down: 255 and 0 give 127. The result is opaque, whatever the alpha of A
// and B.
QColor Blend(const QColor& A, const QColor& B) {
  return QColor((A.red() + B.red()) / 2, (A.green() + B.green()) / 2, (A.blue() + B.blue()) / 2);
}

}  // namespace

// The colours are a snapshot: nothing here follows a later palette change, so the caller must call
// again after one.
void ApplyPaletteToSystemColors(const QPalette& Palette) {
  SetSystemColor(COLOR_WINDOW, QColorToTColor(Palette.color(QPalette::Base)));
  SetSystemColor(kColorWindowText, QColorToTColor(Palette.color(QPalette::Text)));
  SetSystemColor(kColorHighlight, QColorToTColor(Palette.color(QPalette::Highlight)));
  SetSystemColor(kColorButtonFace, QColorToTColor(Palette.color(QPalette::Window)));
}

// The cast also fails for a plain QCoreApplication or QGuiApplication, which has no widget style.
bool TwkQtThemeServices::Available() const {
  return qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr;
}

QStyle* TwkQtThemeServices::Style() const { return Available() ? QApplication::style() : nullptr; }

QPalette TwkQtThemeServices::Palette() const { return QGuiApplication::palette(); }

TwkQtThemeServices::TKind TwkQtThemeServices::KindOf(int Part) {
  switch (Part) {
    case PP_BAR:
    case PP_BARVERT:
    case PP_TRANSPARENTBAR:
    case PP_TRANSPARENTBARVERT:
      return kGroove;
    case PP_FILL:
    case PP_FILLVERT:
    case PP_CHUNK:
    case PP_CHUNKVERT:
      return kFill;
    default:
      return kNone;
  }
}

bool TwkQtThemeServices::IsVertical(int Part) {
  return Part == PP_BARVERT || Part == PP_TRANSPARENTBARVERT || Part == PP_FILLVERT || Part == PP_CHUNKVERT;
}

QColor TwkQtThemeServices::FillColor(int State) const {
  const QPalette P = Palette();
  switch (State) {
    case PBFS_ERROR:
      return QColor(218, 38, 38);
    case PBFS_PAUSED:
      return QColor(218, 203, 38);
    case PBFS_PARTIAL:
      return Blend(P.color(QPalette::Highlight), P.color(QPalette::Base));
    default:
      return P.color(QPalette::Highlight);
  }
}

void TwkQtThemeServices::DrawOnImage(QImage& Image, int Part, int State, const TRect& R) const {
  QStyle* S = Style();
  const TKind Kind = KindOf(Part);
  if (S == nullptr || Kind == kNone || R.IsEmpty()) return;
  QStyleOptionProgressBar O;
  O.rect = QRect(R.Left, R.Top, R.Width(), R.Height());
  O.palette = Palette();
  O.state = QStyle::State_Enabled;
  if (!IsVertical(Part)) O.state |= QStyle::State_Horizontal;
  O.minimum = 0;
  O.maximum = 100;
  O.textVisible = false;
  QPainter P(&Image);
  if (Kind == kGroove) {
    O.progress = 0;
    S->drawControl(QStyle::CE_ProgressBarGroove, &O, &P, nullptr);
    return;
  }
  const bool Chunk = Part == PP_CHUNK || Part == PP_CHUNKVERT;
  O.progress = O.maximum;
  // O.palette is the option's own copy, so the state's colour affects this one drawing and not the
  // application.
  O.palette.setColor(QPalette::Highlight, FillColor(Chunk ? PBFS_NORMAL : State));
  S->drawControl(QStyle::CE_ProgressBarContents, &O, &P, nullptr);
}

void TwkQtThemeServices::DrawElement(TCanvas& Canvas, int Part, int State, const TRect& R) {
  if (auto* Q = dynamic_cast<TwkQtCanvas*>(&Canvas)) {
    DrawOnImage(Q->GetImage(), Part, State, R);
    return;
  }
  const TKind Kind = KindOf(Part);
  if (Kind == kNone) return;
  Canvas.SetBrushColor(QColorToTColor(Kind == kGroove ? Palette().color(QPalette::Base) : FillColor(State)));
  Canvas.FillRect(R);
}

bool TwkQtThemeServices::IsPartiallyTransparent(int Part, int State) const {
  if (KindOf(Part) == kNone) return true;  // draws nothing at all
  // While no application exists, Style() is null, the probe stays blank and true is cached; the
  // first real style differs from null and clears that answer.
  if (Style() != FMeasuredStyle) {
    FTransparency.clear();
    FMeasuredStyle = Style();
  }
  auto It = FTransparency.find({Part, State});
  if (It != FTransparency.end()) return It->second;
  // Large enough for the style's corners and margins to show.
  QImage Probe(32, 32, QImage::Format_ARGB32_Premultiplied);
  // A new QImage holds uninitialised pixels, so without this fill the alpha test below would read
  // garbage.
  Probe.fill(Qt::transparent);
  DrawOnImage(Probe, Part, State, Rect(0, 0, 32, 32));
  bool Transparent = false;
  // One pixel with alpha below 255 settles the answer: an uncovered corner at (0, 0) ends both
  // loops at once.
  for (int Y = 0; Y < Probe.height() && !Transparent; ++Y)
    for (int X = 0; X < Probe.width() && !Transparent; ++X) Transparent = qAlpha(Probe.pixel(X, Y)) < 255;
  FTransparency[{Part, State}] = Transparent;
  return Transparent;
}

void TwkQtThemeServices::DrawParentBackground(TCanvas& Canvas) {
  auto* Q = dynamic_cast<TwkQtCanvas*>(&Canvas);
  if (Q == nullptr) return;
  // The fill replaces every pixel, alpha included, so it must come before the parts are drawn.
  Q->GetImage().fill(Q->GetParentColor());
}
