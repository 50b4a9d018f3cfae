// The main window on Qt's offscreen platform: layout, captions, tab order, the
// banner, the downloader's design-time settings, the edits kept in step with it,
// the status boxes, and the state file stored, loaded and deleted around the
// window. Nothing is downloaded here (the plans are filled by hand); downloads
// through the window are in test_main_window_peers_threaded.cpp.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>
#include <memory>
#include <vector>

#include "main_window_test_util.h"
#include "framework/wkDialogs.h"
#include "framework/wkSysUtils.h"
#include "platform/wkFiles.h"
#include "helper_qt_app.h"
#include "progress/qt/wkQtBarWidget.h"
#include "progress/qt/wkQtCanvas.h"

using namespace mwtest;

namespace {

using MainWindowTest = MainWindowFixture;

// Five ranges of 1000 bytes with the given bytes received, overall status St.
void FivePlannedRanges(TwkResourceStateList& Plan, const std::vector<int64_t>& Done, TwkProcessStatus St) {
  Plan.Clear();
  Plan.SetResourceSize(5000);
  for (size_t K = 0; K < Done.size(); ++K) {
    TwkResourceStateItem* I = Plan.Add();
    I->SetResourcePos(static_cast<int64_t>(K) * 1000);
    I->SetBytesToProceed(1000);
    I->SetBytesProceed(Done[K]);
    Plan.SetStatus(I, Done[K] == 1000 ? psSuccess : St);
  }
  Plan.SetStatus(nullptr, St);
}

}  // namespace

TEST_F(MainWindowTest, LayoutCaptionsTabOrderAndBanner) {
  TTestForm Form(StatePath);
  EXPECT_EQ(Form.windowTitle(), QString("Resuming of the downloading - Sample"));
  EXPECT_EQ(Form.pos(), QPoint(247, 55));
  EXPECT_EQ(Form.font().family(), QString("Tahoma")) << "asked for; the desktop substitutes its own";
  EXPECT_EQ(Form.font().pixelSize(), 11);
  Form.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&Form));
  EXPECT_EQ(Form.size(), QSize(639 - kFormFrameWidth, 298 - kFormFrameHeight));

  struct Place {
    QWidget* W;
    QRect Geometry;
  } Places[] = {
      {Form.pnlLogo, QRect(0, 0, 631, 78)},
      {Form.imLogoLeft, QRect(0, 0, 406, 78)},
      {Form.imLogoMiggle, QRect(406, 0, 16, 78)},
      {Form.imLogoRight, QRect(422, 0, 209, 78)},
      {Form.pnlMain, QRect(0, 78, 631, 181)},
      {Form.Label3, QRect(14, 10, 587, 33)},
      {Form.Label1, QRect(12, 59, 22, 13)},
      {Form.Label2, QRect(11, 84, 47, 13)},
      {Form.edtURL, QRect(64, 54, 548, 21)},
      {Form.edtFileName, QRect(64, 82, 548, 21)},
      {Form.btnStart, QRect(454, 114, 75, 25)},
      {Form.btnStop, QRect(536, 114, 75, 25)},
      {Form.wkProgressBar1Host, QRect(12, 152, 599, 16)},
  };
  for (const Place& P : Places) EXPECT_EQ(P.W->geometry(), P.Geometry) << P.W->objectName().toStdString();
  EXPECT_EQ(Form.Label1->pos(), QPoint(12, 59));
  EXPECT_EQ(Form.Label2->pos(), QPoint(11, 84));
  EXPECT_EQ(Form.Label1->text(), QString("URL"));
  EXPECT_EQ(Form.Label2->text(), QString("File Name"));
  // A caption wider than its place in the desktop's font is cut short with "...",
  // and shows whole as its tool tip; it never reaches into the edit beside it.
  for (QLabel* L : {Form.Label1, Form.Label2}) {
    const bool Fits = L->fontMetrics().horizontalAdvance(L->text()) <= L->width();
    EXPECT_EQ(L->toolTip(), Fits ? QString() : L->text()) << L->objectName().toStdString();
  }
  EXPECT_LT(Form.Label2->geometry().right(), Form.edtFileName->x());
  EXPECT_LT(Form.Label1->geometry().right(), Form.edtURL->x());
  EXPECT_EQ(Form.btnStart->text(), QString("Start"));
  EXPECT_EQ(Form.btnStop->text(), QString("Stop"));
  EXPECT_EQ(Form.Label3->text().toStdString(), SDemoHint);
  EXPECT_TRUE(Form.Label3->wordWrap());
  EXPECT_EQ(Form.Label3->palette().color(QPalette::WindowText), QColor(0, 0, 128));
  EXPECT_EQ(Form.wkProgressBar1->GetDrawScheme(), dsWindowsTheme_1);
  for (TwkImage* I : {Form.imLogoLeft, Form.imLogoMiggle, Form.imLogoRight}) {
    EXPECT_FALSE(I->pixmap().isNull()) << I->objectName().toStdString() << ": picture built in";
    EXPECT_EQ(I->cursor().shape(), Qt::PointingHandCursor);
  }
  EXPECT_EQ(Form.imLogoLeft->pixmap().size(), QSize(406, 78));
  EXPECT_EQ(Form.imLogoRight->pixmap().size(), QSize(209, 78));

  // Tab walks URL, file name, Start, Stop and back.
  Form.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&Form));
  Form.edtURL->setFocus();
  std::vector<QWidget*> Walk;
  for (int K = 0; K < 4; ++K) {
    Walk.push_back(QApplication::focusWidget());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  }
  Walk.push_back(QApplication::focusWidget());
  const std::vector<QWidget*> Expected = {Form.edtURL, Form.edtFileName, Form.btnStart, Form.btnStop,
                                          Form.edtURL};
  EXPECT_EQ(Walk, Expected);
}

// Receives what the desktop would open, instead of a web browser.
class TUrlCatcher : public QObject {
  Q_OBJECT

 public:
  std::vector<QUrl> Opened;

 public slots:
  void Open(const QUrl& Url) { Opened.push_back(Url); }
};

TEST_F(MainWindowTest, EveryBannerPictureOpensTheSupportPage) {
  TUrlCatcher Catcher;
  QDesktopServices::setUrlHandler("https", &Catcher, "Open");
  TTestForm Form(StatePath);
  Form.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&Form));
  for (TwkImage* I : {Form.imLogoLeft, Form.imLogoMiggle, Form.imLogoRight})
    QTest::mouseClick(I, Qt::LeftButton);
  QTest::mouseClick(Form.imLogoLeft, Qt::RightButton);
  QDesktopServices::unsetUrlHandler("https");
  ASSERT_EQ(Catcher.Opened.size(), 3u) << "a left click on each picture, nothing for the right button";
  for (const QUrl& U : Catcher.Opened) EXPECT_EQ(U.toString().toStdString(), Form.GetSupportUrl());
}

TEST_F(MainWindowTest, DesignTimeSettingsAndTheBoundBar) {
  auto Form = NewForm();
  TwkDownLoader& D = *Form->DownLoader;
  EXPECT_EQ(D.GetName(), "DownLoader");
  EXPECT_EQ(D.GetURL(), SDesignURL);
  EXPECT_EQ(D.GetLocalFile(), DownloadDir + "/testimage.jpg") << "the user's download folder";
  EXPECT_EQ(D.GetLocalFolder(), DownloadDir);
  EXPECT_EQ(D.GetInternetAgent(), "Mozilla/4.0 (compatible; Tesmir Internet Suite)");
  EXPECT_EQ(D.GetThreadCount(), 5);
  EXPECT_EQ(D.GetTryCount(), 5);
  EXPECT_EQ(D.GetBatchSize(), kWindowBatchSize) << "reads of up to 1 MiB";
  EXPECT_EQ(D.GetMinRangeSize(), 8192) << "ranges split as the design's 8 KiB blocks did";
  EXPECT_EQ(D.GetTimeOut(), 5000);
  EXPECT_EQ(D.GetReconnectAfter(), 5000);
  EXPECT_TRUE(D.GetAllowCompression());
  EXPECT_TRUE(D.GetCorrectResourceTime());
  EXPECT_FALSE(D.IsLoading());
  EXPECT_EQ(Form->wkProgressBar1->GetInternetControl(), &D);
  EXPECT_EQ(D.NotifierCount(), 1);
  EXPECT_EQ(Form->edtURL->text().toStdString(), SDesignURL)
      << "the loaded downloader's change fills the edits";
  EXPECT_EQ(Form->edtFileName->text().toStdString(), DownloadDir + "/testimage.jpg");
  Form->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(Form.get()));
  EXPECT_TRUE(Boxes.empty()) << "no state file: no message";
  EXPECT_EQ(Form->GetStateFilePath(), StatePath);
  EXPECT_EQ(D.GetResourceState().Count(), 0);
}

TEST_F(MainWindowTest, EditsAndDownloaderStayInStep) {
  auto Form = NewForm();
  TwkDownLoader& D = *Form->DownLoader;
  Form->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(Form.get()));

  // Every keystroke sets the URL; the downloader derives the file name in its
  // folder and the window shows it.
  Form->edtURL->clear();
  QTest::keyClicks(Form->edtURL, "http://127.0.0.1/a.bin");
  EXPECT_EQ(D.GetURL(), "http://127.0.0.1/a.bin");
  EXPECT_EQ(Form->edtFileName->text().toStdString(), DownloadDir + "/a.bin");
  EXPECT_EQ(D.GetLocalFile(), DownloadDir + "/a.bin");
  // Typing in the middle: the window's echo must not move the cursor.
  Form->edtURL->setCursorPosition(18);  // after "http://127.0.0.1/a"
  QTest::keyClicks(Form->edtURL, "bc");
  EXPECT_EQ(D.GetURL(), "http://127.0.0.1/abc.bin");
  EXPECT_EQ(Form->edtFileName->text().toStdString(), DownloadDir + "/abc.bin");
  // A query string or an anchor leaves no file name.
  QTest::keyClicks(Form->edtURL, "?x=1");
  EXPECT_EQ(Form->edtURL->text(), QString("http://127.0.0.1/abc?x=1.bin"));
  EXPECT_EQ(Form->edtFileName->text(), QString());
  EXPECT_EQ(D.GetLocalFile(), "");
  QTest::keyClicks(Form->edtFileName, "/tmp/typed.bin");
  EXPECT_EQ(D.GetLocalFile(), "/tmp/typed.bin");
  EXPECT_EQ(D.GetURL(), "http://127.0.0.1/abc?x=1.bin") << "the file name leaves the URL alone";

  // A change of an idle downloader's resource drops its plan, and the bar with it.
  FivePlannedRanges(D.GetResourceState(), {100, 200, 300, 400, 500}, psTerminated);
  QTest::keyClick(Form->edtURL, Qt::Key_Backspace);
  EXPECT_EQ(D.GetResourceState().Count(), 0);
}

TEST_F(MainWindowTest, StatusBoxesHaveTheirTextsAndCaptions) {
  auto Form = NewForm();
  TwkDownLoader& D = *Form->DownLoader;
  D.GetErrors().Add("Request timeout", 258);
  D.GetErrors().Add("HTTP resource access error occured, code = 404", 404);
  const std::string ErrorsText = D.GetErrors().GetText();
  struct Case {
    TwkProcessStatus Status;
    std::string Text;  // empty: no box
    const char* Caption;
    TMsgDlgType Type;
  } Cases[] = {
      {psSuccess, SDownloadCompleted, "Message", mtInformation},
      {psFailed, ErrorsText, "Error", mtError},
      {psErrors, "Process completed with some warnings", "Message", mtInformation},
      {psTerminated, "Process stopped", "Message", mtInformation},
      {psProcess, "", nullptr, mtInformation},
      {psUnknown, "", nullptr, mtInformation},
  };
  ASSERT_EQ(ErrorsText, "Request timeout\r\nHTTP resource access error occured, code = 404\r\n");
  ASSERT_TRUE(D.OnStatusChanged);
  for (const Case& C : Cases) {
    Boxes.clear();
    D.OnStatusChanged(&D, C.Status);
    if (C.Text.empty()) {
      EXPECT_TRUE(Boxes.empty()) << C.Status;
      continue;
    }
    ASSERT_EQ(Boxes.size(), 1u) << C.Status;
    EXPECT_EQ(Boxes[0].Text, C.Text);
    EXPECT_EQ(Boxes[0].Caption, C.Caption);
    EXPECT_EQ(Boxes[0].Type, C.Type);
  }
}

// Stored on closing after a stop, loaded by the next window (the bar shows the
// saved ranges), left alone when nothing ran, deleted after a completed download.
TEST_F(MainWindowTest, StateFileAcrossWindows) {
  const QString Path = QString::fromStdString(StatePath);
  {
    auto Form = NewForm();
    TwkDownLoader& D = *Form->DownLoader;
    D.SetURL("http://127.0.0.1/five.bin");
    D.SetLocalFile("/tmp/five.bin");
    Form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(Form.get()));
    FivePlannedRanges(D.GetResourceState(), {600, 1000, 300, 0, 800}, psTerminated);
    ASSERT_TRUE(Form->close());
    ASSERT_EQ(Boxes.size(), 1u);
    EXPECT_EQ(Boxes[0].Text, Quoted(SStateStored, StatePath));
    EXPECT_EQ(Boxes[0].Type, mtInformation);
    ASSERT_TRUE(QFile::exists(Path));
  }
  Boxes.clear();
  auto Form = NewForm();
  TwkDownLoader& D = *Form->DownLoader;
  Form->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(Form.get()));
  ASSERT_EQ(Boxes.size(), 1u);
  EXPECT_EQ(Boxes[0].Text, Quoted(SStateLoaded, StatePath));
  EXPECT_EQ(Form->edtURL->text(), QString("http://127.0.0.1/five.bin"));
  EXPECT_EQ(Form->edtFileName->text(), QString("/tmp/five.bin"));
  ASSERT_EQ(D.GetResourceState().Count(), 5);
  EXPECT_EQ(D.GetResourceState().GetBytesProceed(), 2700);

  // The bar shows the loaded ranges: inner (1, 1, 598, 15), ranges in (1, 12, 598, 15),
  // range k starting at 1 + 119.4 k; range 1 is complete, range 3 empty, and the
  // last one, loaded last, drawn too.
  const QImage Shot = Form->grab().toImage();
  ASSERT_TRUE(Shot.save(BuildFilePath("app_main_window_loaded.png")));
  const QPoint Bar = Form->wkProgressBar1Host->mapTo(Form.get(), QPoint(0, 0));
  TwkQtCanvas Groove(60, 16);
  GetThemeServices()->DrawElement(Groove, PP_TRANSPARENTBAR, PBBS_PARTIAL, Rect(0, 0, 60, 16));
  const QColor Empty = Groove.GetImage().pixelColor(30, 13);
  EXPECT_NE(Shot.pixelColor(Bar + QPoint(180, 13)), Empty) << "range 1 drawn";
  EXPECT_NE(Shot.pixelColor(Bar + QPoint(30, 13)), Empty) << "range 0 drawn";
  EXPECT_EQ(Shot.pixelColor(Bar + QPoint(420, 13)), Empty) << "range 3 has nothing";
  EXPECT_NE(Shot.pixelColor(Bar + QPoint(500, 13)), Empty) << "range 4 drawn";
  EXPECT_NE(Shot.pixelColor(Bar + QPoint(100, 6)), Shot.pixelColor(Bar + QPoint(500, 6))) << "the total bar";

  // Nothing ran since loading: the file stays as it is.
  Boxes.clear();
  const QByteArray Before = [&] {
    QFile F(Path);
    return F.open(QIODevice::ReadOnly) ? F.readAll() : QByteArray();
  }();
  ASSERT_EQ(D.GetResourceState().LastStatus(), psUnknown);
  Form->FormClose();
  EXPECT_TRUE(Boxes.empty());
  QFile After(Path);
  ASSERT_TRUE(After.open(QIODevice::ReadOnly));
  EXPECT_EQ(After.readAll(), Before);

  // A completed download deletes the file, silently.
  FivePlannedRanges(D.GetResourceState(), {1000, 1000, 1000, 1000, 1000}, psSuccess);
  ASSERT_EQ(D.GetResourceState().LastStatus(), psSuccess);
  ASSERT_TRUE(Form->close());
  EXPECT_TRUE(Boxes.empty());
  EXPECT_FALSE(QFile::exists(Path));
  EXPECT_EQ(D.GetResourceState().Count(), 0);
}

TEST_F(MainWindowTest, AStateThatCannotBeWrittenKeepsTheWindowOpen) {
  StatePath = QDir(Dir.path()).filePath("missing/folder/settings.ini").toStdString();
  auto Form = NewForm();
  TwkDownLoader& D = *Form->DownLoader;
  Form->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(Form.get()));
  FivePlannedRanges(D.GetResourceState(), {10, 0, 0, 0, 0}, psTerminated);
  EXPECT_FALSE(Form->close());
  EXPECT_TRUE(Form->isVisible());
  ASSERT_EQ(Boxes.size(), 1u) << "the error, not the confirmation";
  EXPECT_EQ(Boxes[0].Type, mtError);
  EXPECT_EQ(Boxes[0].Caption, "wkdownload");
  D.GetResourceState().Clear();
  EXPECT_TRUE(Form->close()) << "with nothing to keep the window closes";
}

#include "test_main_window.moc"
