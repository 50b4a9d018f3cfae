// What the tests of the main window share: the window with its state file in a
// folder of the test's own, the user's download folder moved there too, message
// boxes recorded instead of shown, and waiting on a condition while Qt's event
// loop (and with it the workers' sent calls) runs.
#pragma once
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QTemporaryDir>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/main.h"
#include "app/wkQtApplication.h"
#include "framework/wkDialogs.h"
#include "state/wkStateFile.h"

namespace mwtest {

// The window with its state file where the test says.
class TTestForm : public TForm1 {
 public:
  explicit TTestForm(std::string Path) : FPath(std::move(Path)) {}

 protected:
  std::string StateFilePath() const override { return FPath; }

 private:
  std::string FPath;
};

struct TBox {
  std::string Text, Caption;
  TMsgDlgType Type;
};

// Runs Qt's event loop until Done() or the deadline; false on the deadline.
inline bool WaitUntil(const std::function<bool()>& Done, int TimeoutMs = 60000) {
  QDeadlineTimer Deadline(TimeoutMs);
  while (!Done()) {
    if (Deadline.hasExpired()) return false;
    // Blocks until an event arrives (a worker's sent call wakes the loop), at most
    // a little while so that the deadline is looked at.
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
  }
  return true;
}

struct MainWindowFixture : ::testing::Test {
  std::unique_ptr<TwkQtApplicationServices> Services;
  QTemporaryDir Dir;
  std::string StatePath;
  std::string DownloadDir;  // the user's download folder for this test
  std::vector<TBox> Boxes;
  TMessageHook Previous;
  std::optional<std::string> OldDownloadDir;

  void SetUp() override {
    Services = std::make_unique<TwkQtApplicationServices>("wkdownload");
    ASSERT_TRUE(Dir.isValid());
    StatePath = QDir(Dir.path()).filePath("settings.ini").toStdString();
    DownloadDir = QDir(Dir.path()).filePath("Downloads").toStdString();
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(DownloadDir)));
    if (const char* Old = std::getenv("XDG_DOWNLOAD_DIR")) OldDownloadDir = Old;
    setenv("XDG_DOWNLOAD_DIR", DownloadDir.c_str(), 1);
    // Boxes are recorded, not shown.
    Previous = SetMessageHook([this](const std::string& Text, const std::string& Caption, TMsgDlgType Type) {
      Boxes.push_back({Text, Caption, Type});
      return mrOk;
    });
  }
  void TearDown() override {
    SetMessageHook(std::move(Previous));
    if (OldDownloadDir)
      setenv("XDG_DOWNLOAD_DIR", OldDownloadDir->c_str(), 1);
    else
      unsetenv("XDG_DOWNLOAD_DIR");
    Services.reset();
  }
  std::unique_ptr<TTestForm> NewForm() { return std::make_unique<TTestForm>(StatePath); }
  static std::string Quoted(const char* Lead, const std::string& Path) {
    return std::string(Lead) + "\"" + Path + "\"" + SStateFileEnd;
  }
  // The texts of the boxes so far, and forget them.
  std::vector<std::string> TakeTexts() {
    std::vector<std::string> T;
    for (const TBox& B : Boxes) T.push_back(B.Text);
    Boxes.clear();
    return T;
  }
};

}  // namespace mwtest
