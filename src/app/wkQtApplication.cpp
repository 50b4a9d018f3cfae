#include "app/wkQtApplication.h"

#include <QApplication>
#include <QStyle>

#include "framework/wkControls.h"
#include "framework/wkDialogs.h"
#include "progress/wkThemeServices.h"

TwkQtApplicationServices::TwkQtApplicationServices(const std::string& Title) {
  SetApplicationTitle(Title);
  ApplyPaletteToSystemColors(QApplication::palette());
  // A vertical scroll bar's arrow is as high as the bar is wide.
  if (QStyle* S = QApplication::style())
    SetSystemMetricVScrollHeight(S->pixelMetric(QStyle::PM_ScrollBarExtent));
  SetThemeServices(&FTheme);
}

TwkQtApplicationServices::~TwkQtApplicationServices() {
  if (GetThemeServices() == &FTheme) SetThemeServices(nullptr);
}
