// The platform's visual styles for progress bars, as the bar uses them: draw a part
// in a state into a rectangle, tell whether a part is partially transparent, and
// draw the parent's background behind it. The window installs an implementation
// (Qt's style); without one, visual styles count as unavailable.
#pragma once
#include <optional>

#include "framework/wkGraphics.h"

// Part numbers of the progress-bar class.
enum : int {
  PP_BAR = 1,
  PP_BARVERT = 2,
  PP_CHUNK = 3,
  PP_CHUNKVERT = 4,
  PP_FILL = 5,
  PP_FILLVERT = 6,
  PP_PULSEOVERLAY = 7,
  PP_MOVEOVERLAY = 8,
  PP_PULSEOVERLAYVERT = 9,
  PP_MOVEOVERLAYVERT = 10,
  PP_TRANSPARENTBAR = 11,
  PP_TRANSPARENTBARVERT = 12,
};
// Fill states, and the transparent bar's states.
enum : int { PBFS_NORMAL = 1, PBFS_ERROR = 2, PBFS_PAUSED = 3, PBFS_PARTIAL = 4 };
enum : int { PBBS_NORMAL = 1, PBBS_PARTIAL = 2 };

class TwkThemeServices {
 public:
  virtual ~TwkThemeServices() = default;
  virtual bool Available() const = 0;
  virtual void DrawElement(TCanvas& Canvas, int Part, int State, const TRect& R) = 0;
  virtual bool IsPartiallyTransparent(int Part, int State) const = 0;
  virtual void DrawParentBackground(TCanvas& Canvas) = 0;
};

// The colour the bar's own rendering of visual styles (where the platform has
// none) fills a part's inside with: the grey groove of the bar parts, the fill
// states in their usual colours (normal green, error red, paused yellow, partial
// blue), chunks green. None for the overlays, which a still image does not show.
std::optional<TColor> FallbackThemeColor(int Part, int State);

// The process's theme services (not owned), or null.
TwkThemeServices* GetThemeServices();
void SetThemeServices(TwkThemeServices* Services);
