// The window program: the main window with its downloader and progress bar, run
// by Qt's event loop until the window closes.
#include <QApplication>

#include "app/main.h"
#include "app/wkQtApplication.h"

int main(int argc, char** argv) {
  QApplication App(argc, argv);
  TwkQtApplicationServices Services("wkdownload");
  TForm1 Form1;
  Form1.show();
  return App.exec();
}
