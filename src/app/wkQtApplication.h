// What the Qt program sets up once its QApplication exists, and the tests of the
// windows alike: the desktop's palette and scroll-bar size as the framework's
// system colours and metric, Qt's style as the progress bar's visual styles, the
// GUI thread's message queue run by Qt's event loop, and message boxes as
// QMessageBox. Everything is put back when the object goes.
#pragma once
#include <string>

#include "app/wkQtMessageHook.h"
#include "app/wkQtMessagePump.h"
#include "progress/qt/wkQtThemeServices.h"

class TwkQtApplicationServices {
 public:
  // Title: the application's title, the caption of its error boxes.
  explicit TwkQtApplicationServices(const std::string& Title);
  ~TwkQtApplicationServices();
  TwkQtApplicationServices(const TwkQtApplicationServices&) = delete;
  TwkQtApplicationServices& operator=(const TwkQtApplicationServices&) = delete;

 private:
  TwkQtThemeServices FTheme;
  TwkQtMessagePump FPump;
  TwkQtMessageHook FHook;
};
