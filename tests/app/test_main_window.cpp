// The main window on Qt's offscreen platform: layout, captions, tab order, the
// banner, the edits kept in step with the downloader, the status boxes, closing
// while busy, and the state file stored, loaded and deleted around the window.
// The download components are not bound here: a plan-only downloader stands in,
// holding a URL, a file name, a range plan and a busy flag.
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

#include "app/main.h"
#include "app/wkQtApplication.h"
#include "framework/wkDialogs.h"
#include "framework/wkSysUtils.h"
#include "platform/wkFiles.h"
#include "helper_qt_app.h"
#include "progress/qt/wkQtBarWidget.h"
#include "progress/qt/wkQtCanvas.h"

namespace {

// Holds what the window reads and sets; Start and Stop only flip the busy flag.
class TPlanDownLoader : public TwkFormDownLoader {
 public:
  std::string GetURL() const override { return FURL; }
  void SetURL(const std::string& Value) override { Set(FURL, Value); }
  std::string GetLocalFile() const override { return FLocalFile; }
  void SetLocalFile(const std::string& Value) override { Set(FLocalFile, Value); }
  TwkResourceStateList& GetResourceState() override { return FPlan; }
  void Start(bool Async) override {
    if (FBusy) throw Exception("Operation is in progress");
    EXPECT_TRUE(Async) << "the window starts asynchronously";
    FBusy = true;
  }
  void Stop() override { FBusy = false; }
  bool GetIsBusy() const override { return FBusy; }
  std::string GetErrorsText() const override { return FErrors; }

  // Five ranges of 1000 bytes with the given bytes received, overall status St.
  void FivePlannedRanges(const std::vector<int64_t>& Done, TwkProcessStatus St) {
    FPlan.Clear();
    FPlan.SetResourceSize(5000);
    for (size_t K = 0; K < Done.size(); ++K) {
      TwkResourceStateItem* I = FPlan.Add();
      I->SetResourcePos(static_cast<int64_t>(K) * 1000);
      I->SetBytesToProceed(1000);
      I->SetBytesProceed(Done[K]);
      FPlan.SetStatus(I, Done[K] == 1000 ? psSuccess : St);
    }
    FPlan.SetStatus(nullptr, St);
  }

  int Sets = 0;
  std::string FErrors;

 private:
  void Set(std::string& Field, const std::string& Value) {
    ++Sets;
    if (Field == Value) return;
    Field = Value;
    // As a downloader does: an idle one drops its plan when its resource changes.
    if (!FBusy) FPlan.Clear();
    if (OnChanged) OnChanged(nullptr);
  }
  std::string FURL, FLocalFile;
  TwkResourceStateList FPlan;
  bool FBusy = false;
};

// The window with its state file in a folder of the test's own.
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

struct MainWindowTest : ::testing::Test {
  std::unique_ptr<TwkQtApplicationServices> Services;
  QTemporaryDir Dir;
  std::string StatePath;
  std::vector<TBox> Boxes;
  TMessageHook Previous;

  void SetUp() override {
    Services = std::make_unique<TwkQtApplicationServices>("wkdownload");
    ASSERT_TRUE(Dir.isValid());
    StatePath = QDir(Dir.path()).filePath("settings.ini").toStdString();
    // Boxes are recorded, not shown.
    Previous = SetMessageHook([this](const std::string& Text, const std::string& Caption, TMsgDlgType Type) {
      Boxes.push_back({Text, Caption, Type});
      return mrOk;
    });
  }
  void TearDown() override {
    SetMessageHook(std::move(Previous));
    Services.reset();
  }
  std::unique_ptr<TTestForm> NewForm(TPlanDownLoader& D) {
    auto Form = std::make_unique<TTestForm>(StatePath);
    Form->SetDownLoader(&D);
    return Form;
  }
  static std::string Quoted(const char* Lead, const std::string& Path) {
    return std::string(Lead) + "\"" + Path + "\"" + SStateFileEnd;
  }
};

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
      {Form.pnlLogo, QRect(0, 0, 631, 78)},        {Form.imLogoLeft, QRect(0, 0, 406, 78)},
      {Form.imLogoMiggle, QRect(406, 0, 16, 78)},  {Form.imLogoRight, QRect(422, 0, 209, 78)},
      {Form.pnlMain, QRect(0, 78, 631, 181)},      {Form.Label3, QRect(14, 10, 587, 33)},
      {Form.edtURL, QRect(64, 54, 548, 21)},       {Form.edtFileName, QRect(64, 82, 548, 21)},
      {Form.btnStart, QRect(454, 114, 75, 25)},    {Form.btnStop, QRect(536, 114, 75, 25)},
      {Form.wkProgressBar1Host, QRect(12, 152, 599, 16)},
  };
  for (const Place& P : Places) EXPECT_EQ(P.W->geometry(), P.Geometry) << P.W->objectName().toStdString();
  EXPECT_EQ(Form.Label1->pos(), QPoint(12, 59));
  EXPECT_EQ(Form.Label2->pos(), QPoint(11, 84));
  EXPECT_EQ(Form.Label1->text(), QString("URL"));
  EXPECT_EQ(Form.Label2->text(), QString("File Name"));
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
  const std::vector<QWidget*> Expected = {Form.edtURL, Form.edtFileName, Form.btnStart, Form.btnStop, Form.edtURL};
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
  for (TwkImage* I : {Form.imLogoLeft, Form.imLogoMiggle, Form.imLogoRight}) QTest::mouseClick(I, Qt::LeftButton);
  QTest::mouseClick(Form.imLogoLeft, Qt::RightButton);
  QDesktopServices::unsetUrlHandler("https");
  ASSERT_EQ(Catcher.Opened.size(), 3u) << "a left click on each picture, nothing for the right button";
  for (const QUrl& U : Catcher.Opened) EXPECT_EQ(U.toString().toStdString(), Form.GetSupportUrl());
}

TEST_F(MainWindowTest, EditsAndDownloaderStayInStep) {
  TPlanDownLoader D;
  D.SetURL(SDesignURL);
  D.SetLocalFile(DesignLocalFile());
  EXPECT_EQ(DesignLocalFile(), GetDownloadDir() + "/testimage.jpg");
  auto Form = NewForm(D);
  EXPECT_EQ(Form->edtURL->text().toStdString(), SDesignURL) << "binding shows the downloader's values";
  EXPECT_EQ(Form->edtFileName->text().toStdString(), DesignLocalFile());
  Form->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(Form.get()));
  EXPECT_TRUE(Boxes.empty()) << "no state file: no message";
  EXPECT_EQ(Form->GetStateFilePath(), StatePath);

  Form->edtURL->clear();
  D.Sets = 0;
  QTest::keyClicks(Form->edtURL, "http://127.0.0.1/a.bin");
  EXPECT_EQ(D.GetURL(), "http://127.0.0.1/a.bin");
  EXPECT_EQ(D.Sets, 22) << "one set per keystroke, none echoed back by the change event";
  // A value the downloader derives itself shows in the edit without writing back.
  D.Sets = 0;
  D.SetLocalFile("/tmp/derived.bin");
  EXPECT_EQ(Form->edtFileName->text(), QString("/tmp/derived.bin"));
  EXPECT_EQ(D.Sets, 1);
  QTest::keyClicks(Form->edtFileName, "x");
  EXPECT_EQ(D.GetLocalFile(), "/tmp/derived.binx");
}

TEST_F(MainWindowTest, StatusBoxesHaveTheirTextsAndCaptions) {
  TPlanDownLoader D;
  D.FErrors = "Request timeout\nHTTP resource access error occured, code = 404";
  auto Form = NewForm(D);
  struct Case {
    TwkProcessStatus Status;
    const char* Text;  // null: no box
    const char* Caption;
    TMsgDlgType Type;
  } Cases[] = {
      {psSuccess, SDownloadCompleted, "Message", mtInformation},
      {psFailed, "Request timeout\nHTTP resource access error occured, code = 404", "Error", mtError},
      {psErrors, "Process completed with some warnings", "Message", mtInformation},
      {psTerminated, "Process stopped", "Message", mtInformation},
      {psProcess, nullptr, nullptr, mtInformation},
      {psUnknown, nullptr, nullptr, mtInformation},
  };
  for (const Case& C : Cases) {
    Boxes.clear();
    ASSERT_TRUE(D.OnStatusChanged);
    D.OnStatusChanged(nullptr, C.Status);
    if (C.Text == nullptr) {
      EXPECT_TRUE(Boxes.empty()) << C.Status;
      continue;
    }
    ASSERT_EQ(Boxes.size(), 1u) << C.Status;
    EXPECT_EQ(Boxes[0].Text, C.Text);
    EXPECT_EQ(Boxes[0].Caption, C.Caption);
    EXPECT_EQ(Boxes[0].Type, C.Type);
  }
}

TEST_F(MainWindowTest, ClosingWhileBusyIsRefusedAndStartWhileBusyShowsTheError) {
  TPlanDownLoader D;
  D.SetURL(SDesignURL);
  auto Form = NewForm(D);
  Form->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(Form.get()));
  QTest::mouseClick(Form->btnStart, Qt::LeftButton);
  ASSERT_TRUE(D.GetIsBusy());
  QTest::mouseClick(Form->btnStart, Qt::LeftButton);
  ASSERT_EQ(Boxes.size(), 1u);
  EXPECT_EQ(Boxes[0].Text, "Operation is in progress");
  EXPECT_EQ(Boxes[0].Caption, "wkdownload");
  EXPECT_EQ(Boxes[0].Type, mtError);
  EXPECT_TRUE(D.GetIsBusy()) << "the running download goes on";

  Boxes.clear();
  D.FivePlannedRanges({300, 1000, 0, 200, 500}, psProcess);
  EXPECT_FALSE(Form->close());
  EXPECT_TRUE(Form->isVisible());
  ASSERT_EQ(Boxes.size(), 1u);
  EXPECT_EQ(Boxes[0].Text, "Downloading is in progress");
  EXPECT_FALSE(QFile::exists(QString::fromStdString(StatePath))) << "nothing stored while refused";

  QTest::mouseClick(Form->btnStop, Qt::LeftButton);
  EXPECT_FALSE(D.GetIsBusy());
  Boxes.clear();
  EXPECT_TRUE(Form->close());
  ASSERT_EQ(Boxes.size(), 1u);
  EXPECT_EQ(Boxes[0].Text, Quoted(SStateStored, StatePath));
}

// Stored on closing after a stop, loaded by the next window (the bar shows the
// saved ranges), left alone when nothing ran, deleted after a completed download.
TEST_F(MainWindowTest, StateFileAcrossWindows) {
  const QString Path = QString::fromStdString(StatePath);
  {
    TPlanDownLoader D;
    D.SetURL("http://127.0.0.1/five.bin");
    D.SetLocalFile("/tmp/five.bin");
    auto Form = NewForm(D);
    Form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(Form.get()));
    D.FivePlannedRanges({600, 1000, 300, 0, 800}, psTerminated);
    ASSERT_TRUE(Form->close());
    ASSERT_EQ(Boxes.size(), 1u);
    EXPECT_EQ(Boxes[0].Text, Quoted(SStateStored, StatePath));
    EXPECT_EQ(Boxes[0].Type, mtInformation);
    ASSERT_TRUE(QFile::exists(Path));
  }
  Boxes.clear();
  TPlanDownLoader D;
  D.SetURL(SDesignURL);
  auto Form = NewForm(D);
  Form->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(Form.get()));
  ASSERT_EQ(Boxes.size(), 1u);
  EXPECT_EQ(Boxes[0].Text, Quoted(SStateLoaded, StatePath));
  EXPECT_EQ(Form->edtURL->text(), QString("http://127.0.0.1/five.bin"));
  EXPECT_EQ(Form->edtFileName->text(), QString("/tmp/five.bin"));
  ASSERT_EQ(D.GetResourceState().Count(), 5);
  EXPECT_EQ(D.GetResourceState().GetBytesProceed(), 2700);

  // The bar shows the loaded ranges: inner (1, 1, 598, 15), ranges in (1, 12, 598, 15),
  // range k starting at 1 + 119.4 k; range 1 is complete, range 3 empty.
  const QImage Shot = Form->grab().toImage();
  ASSERT_TRUE(Shot.save(BuildFilePath("app_main_window_loaded.png")));
  const QPoint Bar = Form->wkProgressBar1Host->mapTo(Form.get(), QPoint(0, 0));
  TwkQtCanvas Groove(60, 16);
  GetThemeServices()->DrawElement(Groove, PP_TRANSPARENTBAR, PBBS_PARTIAL, Rect(0, 0, 60, 16));
  const QColor Empty = Groove.GetImage().pixelColor(30, 13);
  EXPECT_NE(Shot.pixelColor(Bar + QPoint(180, 13)), Empty) << "range 1 drawn";
  EXPECT_NE(Shot.pixelColor(Bar + QPoint(30, 13)), Empty) << "range 0 drawn";
  EXPECT_EQ(Shot.pixelColor(Bar + QPoint(420, 13)), Empty) << "range 3 has nothing";
  EXPECT_NE(Shot.pixelColor(Bar + QPoint(100, 6)), Shot.pixelColor(Bar + QPoint(500, 6))) << "the total bar";

  // Nothing ran since loading: the file stays as it is.
  Boxes.clear();
  const QByteArray Before = [&] {
    QFile F(Path);
    return F.open(QIODevice::ReadOnly) ? F.readAll() : QByteArray();
  }();
  D.GetResourceState().SetStatus(nullptr, psUnknown);
  for (int K = 0; K < D.GetResourceState().Count(); ++K)
    D.GetResourceState().SetStatus(D.GetResourceState().GetItem(K), psUnknown);
  ASSERT_EQ(D.GetResourceState().LastStatus(), psUnknown);
  Form->FormClose();
  EXPECT_TRUE(Boxes.empty());
  QFile After(Path);
  ASSERT_TRUE(After.open(QIODevice::ReadOnly));
  EXPECT_EQ(After.readAll(), Before);

  // A completed download deletes the file, silently.
  D.FivePlannedRanges({1000, 1000, 1000, 1000, 1000}, psSuccess);
  ASSERT_EQ(D.GetResourceState().LastStatus(), psSuccess);
  ASSERT_TRUE(Form->close());
  EXPECT_TRUE(Boxes.empty());
  EXPECT_FALSE(QFile::exists(Path));
  EXPECT_EQ(D.GetResourceState().Count(), 0);
}

TEST_F(MainWindowTest, AStateThatCannotBeWrittenKeepsTheWindowOpen) {
  TPlanDownLoader D;
  StatePath = QDir(Dir.path()).filePath("missing/folder/settings.ini").toStdString();
  auto Form = NewForm(D);
  Form->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(Form.get()));
  D.FivePlannedRanges({10, 0, 0, 0, 0}, psTerminated);
  EXPECT_FALSE(Form->close());
  EXPECT_TRUE(Form->isVisible());
  ASSERT_EQ(Boxes.size(), 1u) << "the error, not the confirmation";
  EXPECT_EQ(Boxes[0].Type, mtError);
  EXPECT_EQ(Boxes[0].Caption, "wkdownload");
  Form->SetDownLoader(nullptr);
  EXPECT_TRUE(Form->close()) << "without a downloader there is nothing to keep";
}

#include "test_main_window.moc"
