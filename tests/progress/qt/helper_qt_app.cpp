#include "helper_qt_app.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <memory>

namespace {

// Made when the tests run, not while CTest lists them.
class TQtEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    App = std::make_unique<QApplication>(Argc, Argv);
  }
  void TearDown() override { App.reset(); }

 private:
  int Argc = 1;
  char Name[16] = "wk_qt_test";
  char* Argv[2] = {Name, nullptr};
  std::unique_ptr<QApplication> App;
};

[[maybe_unused]] ::testing::Environment* const Environment = ::testing::AddGlobalTestEnvironment(new TQtEnvironment);

}  // namespace

QString BuildFilePath(const QString& Name) {
  const QByteArray Dir = qgetenv("WK_BUILD_DIR");
  return QDir(Dir.isEmpty() ? QDir::currentPath() : QString::fromLocal8Bit(Dir)).filePath(Name);
}
