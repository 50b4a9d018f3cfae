// wkdownload: the download manager's window, a list of downloads that survives
// restarts. "wkdownload URL..." adds URLs, also to the program already running
// (which takes them through a local socket); "wkdownload --demo" is the one-download
// sample window with its Start and Stop.
#include <QApplication>
#include <QDir>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app/main.h"
#include "app/wkAppSettings.h"
#include "app/wkDownloadWindow.h"
#include "app/wkQtApplication.h"
#include "app/wkSingleInstance.h"
#include "platform/wkFiles.h"

namespace {

const char* const kUsage =
    "usage: wkdownload [URL]...\n"
    "       wkdownload --demo\n"
    "\n"
    "The download manager. URLs given are added to its list (to the one already\n"
    "running, if any) and started. --demo opens the sample window of one download.\n"
    "The list lives in $XDG_STATE_HOME/wkdownload/, the settings in\n"
    "$XDG_CONFIG_HOME/wkdownload/wkdownload.ini.\n";

// Needs the QApplication that main has already constructed. Services is declared before the form,
// so it is destroyed after it and outlasts both the form and the event loop.
int RunDemo() {
  TwkQtApplicationServices Services("wkdownload");
  TForm1 Form1;
  Form1.show();
  return QApplication::exec();
}

}  // namespace

int main(int argc, char** argv) {
  bool Demo = false;
  std::vector<std::string> URLs;
  // The arguments are read before QApplication is constructed, so --help and an unknown option end
  // the run without needing a display. A lone "-" is not taken as an option; it goes into URLs
  // like any other word.
  for (int I = 1; I < argc; ++I) {
    if (std::strcmp(argv[I], "--demo") == 0) {
      Demo = true;
    } else if (std::strcmp(argv[I], "--help") == 0 || std::strcmp(argv[I], "-h") == 0) {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (argv[I][0] == '-' && argv[I][1] != '\0') {
      std::fprintf(stderr, "wkdownload: unknown option '%s'\n%s", argv[I], kUsage);
      return 2;
    } else {
      URLs.push_back(argv[I]);
    }
  }
  QApplication App(argc, argv);
  QApplication::setApplicationName("wkdownload");
  QApplication::setDesktopFileName("wkdownload");
  if (Demo) return RunDemo();

  const std::string StateFolder = IncludeTrailingPathDelimiter(GetStateDir()) + "wkdownload";
  TwkSingleInstance Instance(QString::fromStdString(StateFolder));
  QString Error;
  // False has two meanings, told apart by Error: with a text the start has failed and the run ends
  // with 1; with none another program holds the lock, and this one becomes the messenger.
  if (!Instance.Become(Error)) {
    if (!Error.isEmpty()) {
      std::fprintf(stderr, "wkdownload: %s\n", Error.toLocal8Bit().constData());
      return 1;
    }
    // The list is handed over even when it is empty, because that asks the running program to show
    // its window.
    QStringList List;
    for (const std::string& U : URLs) List << QString::fromStdString(U);
    if (!Instance.Hand(List, 10000, Error)) {
      std::fprintf(stderr, "wkdownload: %s\n", Error.toLocal8Bit().constData());
      return 1;
    }
    return 0;
  }
  // Become can succeed and still leave a text; it is printed as a warning and the program goes on.
  if (!Error.isEmpty()) std::fprintf(stderr, "wkdownload: %s\n", Error.toLocal8Bit().constData());

  TwkQtApplicationServices Services("wkdownload");
  TwkDownloadWindow Window(StateFolder, TwkAppSettings::DefaultPath());
  // Window is the context object, so the connection ends with it. It is declared after Instance
  // and therefore destroyed first, and the captured reference cannot be used after that.
  QObject::connect(&Instance, &TwkSingleInstance::UrlsReceived, &Window, [&Window](const QStringList& List) {
    std::vector<std::string> Received;
    for (const QString& U : List) Received.push_back(U.toStdString());
    if (!Received.empty()) Window.AddUrls(Received);
    Window.showNormal();
    Window.raise();
    Window.activateWindow();
  });
  Window.show();
  if (!URLs.empty()) Window.AddUrls(URLs);
  return QApplication::exec();
}
