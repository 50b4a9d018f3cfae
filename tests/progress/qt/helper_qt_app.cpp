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

[[maybe_unused]] ::testing::Environment* const Environment =
    ::testing::AddGlobalTestEnvironment(new TQtEnvironment);

}  // namespace

QString BuildFilePath(const QString& Name) {
  const QByteArray Dir = qgetenv("WK_BUILD_DIR");
  return QDir(Dir.isEmpty() ? QDir::currentPath() : QString::fromLocal8Bit(Dir)).filePath(Name);
}

#if defined(__SANITIZE_THREAD__)
// Qt is not built with ThreadSanitizer: its painter hands rows of an image to a
// pool of its own threads, synchronised by futexes the sanitizer cannot see, so
// the memory those threads touch through intercepted calls (memmove, new,
// delete) would be reported as races. Calls made from Qt's uninstrumented code
// are left out; everything our code does is still checked. TSAN_OPTIONS given
// when the program runs still apply on top of this.
extern "C" const char* __tsan_default_options() { return "ignore_noninstrumented_modules=1"; }
#endif
