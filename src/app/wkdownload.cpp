// The window program: the main window over the download components, run by Qt's
// event loop until the window closes.
#include <QApplication>

#include "app/main.h"
#include "app/wkQtApplication.h"

int main(int argc, char** argv) {
  QApplication App(argc, argv);
  TwkQtApplicationServices Services("wkdownload");
  TForm1 Form1;
  // The downloader of the download components is created here with the window's
  // design-time settings (SDesignURL, DesignLocalFile(), DesignLocalFolder(),
  // SDesignAgent) and bound with Form1.SetDownLoader before the window shows.
  Form1.show();
  return App.exec();
}
