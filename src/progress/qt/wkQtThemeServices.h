// Visual styles for the progress bar drawn by Qt's style (QStyle), so that the bar
// looks like the desktop's own progress bars.
//
// How the bar's parts and states map onto the style:
//   PP_BAR, PP_TRANSPARENTBAR (and their VERT twins), any state:
//       the empty groove, CE_ProgressBarGroove of a QStyleOptionProgressBar
//       (horizontal, or vertical for the VERT parts).
//   PP_FILL, PP_FILLVERT: a completely filled bar, CE_ProgressBarContents at
//       progress = maximum across the rectangle, with the palette's Highlight
//       chosen by the state:
//         PBFS_NORMAL   the style's own highlight
//         PBFS_ERROR    red     (218, 38, 38)
//         PBFS_PAUSED   yellow  (218, 203, 38)
//         PBFS_PARTIAL  the highlight halfway to the palette's Base colour, a
//                       lighter shade of the normal fill
//       any other state draws as PBFS_NORMAL.
//   PP_CHUNK, PP_CHUNKVERT: as PP_FILL in the normal state.
//   Overlays (PP_PULSEOVERLAY, PP_MOVEOVERLAY and the VERT twins): nothing; they
//       are animations and the bar is a still image.
//   Any other part: nothing.
// A part counts as partially transparent when the style leaves pixels of its
// rectangle uncovered (rounded corners, say); that is measured once per part and
// state by drawing it on a transparent image.
// The services draw only on Qt canvases; on any other canvas they fill the
// rectangle in the colour above (the groove in the palette's Base colour).
#pragma once
#include <QColor>
#include <QPalette>
#include <map>
#include <utility>

#include "progress/wkThemeServices.h"

class QStyle;

// Copies the palette into the framework's system colours that the bar's schemes
// name (the window's background clWindow among them).
void ApplyPaletteToSystemColors(const QPalette& Palette);

class TwkQtThemeServices : public TwkThemeServices {
 public:
  TwkQtThemeServices() = default;
  // True while a QApplication exists (widgets and their style are available).
  bool Available() const override;
  void DrawElement(TCanvas& Canvas, int Part, int State, const TRect& R) override;
  bool IsPartiallyTransparent(int Part, int State) const override;
  // Fills a Qt canvas with its parent colour (the window's background behind the
  // bar); other canvases are left alone.
  void DrawParentBackground(TCanvas& Canvas) override;

  // The highlight a fill part is drawn with in State.
  QColor FillColor(int State) const;

 private:
  enum TKind { kNone, kGroove, kFill };
  static TKind KindOf(int Part);
  static bool IsVertical(int Part);
  QStyle* Style() const;
  QPalette Palette() const;
  void DrawOnImage(QImage& Image, int Part, int State, const TRect& R) const;
  // Measured per part and state, for the style they were measured with.
  mutable std::map<std::pair<int, int>, bool> FTransparency;
  mutable const QStyle* FMeasuredStyle = nullptr;
};
