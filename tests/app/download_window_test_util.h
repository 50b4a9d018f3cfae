// What the tests of the download manager's window share: the window with its list,
// settings and download folder in a folder of the test's own, the environment's
// proxies and the desktop's session bus out of the way, message boxes recorded,
// the texts of a row, and a check of the bar a row draws in a screenshot.
#pragma once
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTableView>
#include <QTemporaryDir>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/wkDownloadManager.h"
#include "app/wkDownloadTableModel.h"
#include "app/wkDownloadWindow.h"
#include "app/wkProgressBarDelegate.h"
#include "app/wkQtApplication.h"
#include "framework/wkDialogs.h"
#include "platform/wkFiles.h"
#include "main_window_test_util.h"
#include "progress/qt/wkQtCanvas.h"
#include "progress/wkProgressBar.h"
#include "progress/wkThemeServices.h"
#include "helper_qt_app.h"

namespace dwtest {

using mwtest::WaitUntil;

struct DownloadWindowFixture : ::testing::Test {
  std::unique_ptr<TwkQtApplicationServices> Services;
  QTemporaryDir Dir;
  std::string StateFolder, SettingsPath, DownloadDir;
  std::vector<std::string> Boxes;
  TMessageHook Previous;
  std::map<std::string, std::optional<std::string>> SavedEnv;
  TwkAppSettings Settings;

  void SetEnv(const char* Name, const char* Value) {
    if (SavedEnv.count(Name) == 0) {
      const char* Old = std::getenv(Name);
      SavedEnv[Name] = Old != nullptr ? std::optional<std::string>(Old) : std::nullopt;
    }
    if (Value != nullptr)
      setenv(Name, Value, 1);
    else
      unsetenv(Name);
  }

  void SetUp() override {
    ASSERT_TRUE(Dir.isValid());
    // Every folder of the user's a test may touch is one of its own.
    for (const char* Name : {"XDG_CONFIG_HOME", "XDG_STATE_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME",
                             "XDG_RUNTIME_DIR", "XDG_DOWNLOAD_DIR"}) {
      const QString Folder = QDir(Dir.path()).filePath(QString(Name).toLower());
      ASSERT_TRUE(QDir().mkpath(Folder));
      QFile::setPermissions(Folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
      SetEnv(Name, Folder.toStdString().c_str());
    }
    StateFolder = IncludeTrailingPathDelimiter(GetStateDir()) + "wkdownload";
    SettingsPath = TwkAppSettings::DefaultPath();
    DownloadDir = GetDownloadDir();
    for (const char* Name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "ftp_proxy", "FTP_PROXY", "no_proxy",
                             "NO_PROXY", "DBUS_SESSION_BUS_ADDRESS"})
      SetEnv(Name, nullptr);
    Services = std::make_unique<TwkQtApplicationServices>("wkdownload");
    Previous = SetMessageHook([this](const std::string& Text, const std::string&, TMsgDlgType) {
      Boxes.push_back(Text);
      return mrOk;
    });
    // Quick to give up on a server that fails, so that a missing file fails at once;
    // two attempts, so that a pause ends its ranges stopped (a stop that cuts the last
    // attempt short ends it failed).
    Settings.DownloadFolder = DownloadDir;
    Settings.RangesPerFile = 4;
    Settings.DownloadsAtOnce = 3;
    Settings.TryCount = 2;
    Settings.RetryPauseMs = 100;
    Settings.TimeOutMs = 10000;
  }
  void TearDown() override {
    SetMessageHook(std::move(Previous));
    Services.reset();
    for (const auto& [Name, Value] : SavedEnv)
      if (Value)
        setenv(Name.c_str(), Value->c_str(), 1);
      else
        unsetenv(Name.c_str());
  }

  // A window over the test's folders, with Settings stored first.
  std::unique_ptr<TwkDownloadWindow> NewWindow() {
    EXPECT_EQ(Settings.Save(SettingsPath), "");
    auto W = std::make_unique<TwkDownloadWindow>(StateFolder, SettingsPath);
    W->AskProxyPassword = [](const QString&, QString&) { return false; };
    return W;
  }
};

// Where the tests put the pictures the README shows: docs/ of the sources when
// WK_UPDATE_DOCS is set, else the build folder (a picture differs at every run, and
// a changed file in every worktree that runs the suite would stop its rebase).
inline QString DocsFilePath(const QString& Name) {
  const QByteArray Source = qgetenv("WK_SOURCE_DIR");
  if (Source.isEmpty() || qgetenv("WK_UPDATE_DOCS").isEmpty()) return BuildFilePath(Name);
  return QDir(QString::fromLocal8Bit(Source)).filePath("docs/" + Name);
}

// A small copy of a screenshot for the docs: 256 colours are plenty for a window.
inline bool SaveForDocs(const QImage& Shot, const QString& Name) {
  return Shot.convertToFormat(QImage::Format_Indexed8, Qt::ThresholdDither | Qt::AvoidDither)
      .save(DocsFilePath(Name), "PNG", 9);
}

inline std::string RowText(TwkDownloadWindow& W, int Row, int Column) {
  return W.GetModel().data(W.GetModel().index(Row, Column)).toString().toStdString();
}

// Selects Row alone, as a click on it does (the view's own selectRow would
// follow whatever modifier keys an earlier test left pressed).
inline void Select(TwkDownloadWindow& W, int Row) {
  const QModelIndex Index = W.GetModel().index(Row, 0);
  W.lvDownloads->selectionModel()->setCurrentIndex(
      Index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

inline std::string StatusOf(TwkDownloadWindow& W, int Row) {
  return RowText(W, Row, TwkDownloadTableModel::cnStatus);
}

// A copy of a plan (statuses too), to compare a screenshot with.
inline std::unique_ptr<TwkResourceStateList> CopyOf(TwkResourceStateList* Plan) {
  auto C = std::make_unique<TwkResourceStateList>();
  if (Plan == nullptr) return C;
  C->Assign(Plan);
  for (int I = 0; I < Plan->Count(); ++I) C->SetStatus(C->GetItem(I), Plan->GetItem(I)->GetStatus());
  C->SetStatus(nullptr, Plan->GetStatus());
  return C;
}

// Checks in a screenshot of the window that Row's progress cell draws Plan as the
// bar lays it out: the total bar and every range that has arrived in the colour
// the style gives their part and state, at least four rows of colour in each
// range's strip (legible at row height), and the groove after each range that has
// not arrived yet. The expected colours are drawn by the visual styles alone, over
// the row's own background as the screenshot shows it beside the bar.
inline void ExpectRowBarShows(const QImage& Shot, TwkDownloadWindow& W, int Row, TwkResourceStateList& Plan) {
  SCOPED_TRACE("row " + std::to_string(Row));
  QTableView* View = W.lvDownloads;
  const QRect Cell = View->visualRect(W.GetModel().index(Row, TwkDownloadTableModel::cnProgress));
  const QRect Bar = TwkProgressBarDelegate::BarRect(Cell);
  const QPoint Origin = View->viewport()->mapTo(&W, Bar.topLeft());
  TwkProgressBar& B = W.GetDelegate().GetBar();
  const TwkThemedDrawStyles& Styles = B.GetThemedStyles();
  const int Width = Bar.width(), Height = Bar.height();
  ASSERT_GE(Height, 14) << "a bar high enough for two strips";
  const TwkProgressBarLayout L = LayOutProgressBar(&Plan, Width, Height, B.GetGeometry());
  const QColor Behind = Shot.pixelColor(Origin + QPoint(-1, Height / 2));
  auto Pixel = [&](int X, int Y) { return Shot.pixelColor(Origin + QPoint(X, Y)); };
  auto Reference = [&](int Part, int State, const TRect& R, int X, int Y) {
    TwkQtCanvas C(Width, Height);
    C.GetImage().fill(Behind);
    GetThemeServices()->DrawElement(C, Styles.GetBar(), Styles.GetBarState(), Rect(0, 0, Width, Height));
    if (Part != 0)
      GetThemeServices()->DrawElement(C, Part, State, Rect(R.Left - 1, R.Top, R.Right + 1, R.Bottom));
    return C.GetImage().pixelColor(X, Y);
  };
  const TRect None = Rect(0, 0, 0, 0);

  ASSERT_EQ(L.HasTotal, Plan.GetResourceSize() > 0);
  if (L.HasTotal && L.Total.Width() >= 8) {
    const int X = L.Total.Left + L.Total.Width() / 2;
    const int State = Styles.GetTotalStates().Get(Plan.LastStatus());
    for (int Y = L.Total.Top; Y < L.Total.Bottom; ++Y)
      EXPECT_EQ(Pixel(X, Y), Reference(Styles.GetTotal(), State, L.Total, X, Y)) << "total bar, y " << Y;
  }
  ASSERT_EQ(L.Items.size(), static_cast<size_t>(Plan.Count()));
  for (size_t K = 0; K < L.Items.size(); ++K) {
    const TRect& R = L.Items[K];
    const int State = Styles.GetItemStates().Get(Plan.GetItem(static_cast<int>(K))->GetStatus());
    if (R.Width() >= 8) {
      const int X = R.Left + R.Width() / 2;
      // Rows of the fill's own colour, inside the outline the style draws around it.
      const QColor Outline = Reference(Styles.GetItem(), State, R, X, R.Top);
      int Coloured = 0;
      for (int Y = R.Top; Y < R.Bottom; ++Y) {
        const QColor Expected = Reference(Styles.GetItem(), State, R, X, Y);
        EXPECT_EQ(Pixel(X, Y), Expected) << "range " << K << ", y " << Y;
        Coloured += Pixel(X, Y) == Expected && Expected != Outline && Expected != Reference(0, 0, None, X, Y);
      }
      EXPECT_GE(Coloured, 4) << "range " << K << ": legible at row height";
    }
    // The groove after a range's bar (widened by a pixel, then by the themed part's
    // edge), where the next range has not begun.
    const int Gap = R.Right + 3;
    const int Next = K + 1 < L.Items.size() ? L.Items[K + 1].Left : Width - 1;
    const int64_t Missing = Plan.GetItem(static_cast<int>(K))->GetBytesToProceed() -
                            Plan.GetItem(static_cast<int>(K))->GetBytesProceed();
    if (Missing > 0 && Gap < Next - 2) {
      for (int Y = R.Top; Y < R.Bottom; ++Y)
        EXPECT_EQ(Pixel(Gap, Y), Reference(0, 0, None, Gap, Y)) << "after range " << K << ", y " << Y;
    }
  }
}

}  // namespace dwtest
