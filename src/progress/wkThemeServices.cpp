/*
 * Keeps one process-wide pointer to the installed theme services, and a fixed colour table for
 * rendering without them.
 */
#include "progress/wkThemeServices.h"

#include <atomic>

namespace {
std::atomic<TwkThemeServices*> Services{nullptr};
}

std::optional<TColor> FallbackThemeColor(int Part, int State) {
  switch (Part) {
    case PP_BAR:
    case PP_BARVERT:
    case PP_TRANSPARENTBAR:
    case PP_TRANSPARENTBARVERT:
      return RGB(230, 230, 230);
    case PP_FILL:
    case PP_FILLVERT:
      // Any state other than error, paused or partial, unknown numbers included, gets the normal
      // green.
      return State == PBFS_ERROR     ? RGB(218, 38, 38)
             : State == PBFS_PAUSED  ? RGB(218, 203, 38)
             : State == PBFS_PARTIAL ? RGB(60, 140, 220)
                                     : RGB(6, 176, 37);
    case PP_CHUNK:
    case PP_CHUNKVERT:
      return RGB(6, 176, 37);
    default:
      return std::nullopt;
  }
}

TwkThemeServices* GetThemeServices() { return Services.load(); }

// Only the pointer is swapped; a previously installed object is not deleted.
void SetThemeServices(TwkThemeServices* Value) { Services.store(Value); }
