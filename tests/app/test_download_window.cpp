// The download manager's window on Qt's offscreen platform without servers: URLs
// pasted, dropped and added from a damaged list, the toolbar's state, removing with
// and without the files, the settings dialog (a screenshot of it, what it stores and
// what it keeps from the disk), the proxy password asked once a session, and a
// window that shrinks without losing its list. Nothing here is started: the
// downloads against real servers are in test_download_window_peers_threaded.cpp.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QDesktopServices>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QScrollBar>
#include <QSpinBox>
#include <QTabWidget>
#include <QTest>
#include <QUrl>
#include <fstream>

#include "app/wkSettingsDialog.h"
#include "download_window_test_util.h"
#include "helper_qt_app.h"

using namespace dwtest;

namespace {

using DownloadWindowTest = DownloadWindowFixture;

std::string ReadAll(const std::string& Path) {
  std::ifstream In(Path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>());
}

// Receives what the window asks the desktop to open.
class TOpened : public QObject {
  Q_OBJECT

 public:
  TOpened() { QDesktopServices::setUrlHandler("file", this, "Open"); }
  ~TOpened() override { QDesktopServices::unsetUrlHandler("file"); }
  QList<QUrl> Urls;

 public slots:
  void Open(const QUrl& Url) { Urls << Url; }
};

}  // namespace

// Ctrl+V on the list and links dropped on the window add their URLs; text that
// holds none adds nothing and says so.
TEST_F(DownloadWindowTest, PastedAndDroppedUrlsAreAdded) {
  Settings.StartWhenAdded = false;
  auto W = NewWindow();
  W->show();
  W->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(W.get()));
  TwkDownloadManager& M = W->GetManager();

  QApplication::clipboard()->setText("http://127.0.0.1:1/one.iso\nnot a url\nftp://127.0.0.1:1/two.tar\n");
  QTest::keyClick(W->lvDownloads, Qt::Key_V, Qt::ControlModifier);
  ASSERT_EQ(M.Count(), 2);
  EXPECT_EQ(RowText(*W, 0, TwkDownloadTableModel::cnName), "one.iso");
  EXPECT_EQ(RowText(*W, 1, TwkDownloadTableModel::cnName), "two.tar");
  EXPECT_EQ(StatusOf(*W, 0), "Paused") << "not started: the settings say so";
  EXPECT_FALSE(M.IsActive());

  QApplication::clipboard()->setText("nothing to download here");
  QTest::keyClick(W->lvDownloads, Qt::Key_V, Qt::ControlModifier);
  EXPECT_EQ(M.Count(), 2);
  EXPECT_NE(W->lblStatus->text().indexOf("no http"), -1) << W->lblStatus->text().toStdString();

  // A link dragged from a browser.
  QMimeData Links;
  Links.setUrls({QUrl("http://127.0.0.1:1/dropped.bin"), QUrl("file:///etc/passwd")});
  QDragEnterEvent Enter(QPoint(10, 10), Qt::CopyAction, &Links, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(W.get(), &Enter);
  EXPECT_TRUE(Enter.isAccepted());
  QDropEvent Drop(QPointF(10, 10), Qt::CopyAction, &Links, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(W.get(), &Drop);
  ASSERT_EQ(M.Count(), 3);
  EXPECT_EQ(RowText(*W, 2, TwkDownloadTableModel::cnName), "dropped.bin");
  // Text dropped from an editor; a drop without URLs is refused.
  QMimeData Text;
  Text.setText("https://127.0.0.1:1/a\nhttps://127.0.0.1:1/b");
  QDragEnterEvent TextEnter(QPoint(10, 10), Qt::CopyAction, &Text, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(W.get(), &TextEnter);
  EXPECT_TRUE(TextEnter.isAccepted());
  QDropEvent TextDrop(QPointF(10, 10), Qt::CopyAction, &Text, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(W.get(), &TextDrop);
  EXPECT_EQ(M.Count(), 5);
  QMimeData Nothing;
  Nothing.setText("hello");
  QDragEnterEvent Refused(QPoint(10, 10), Qt::CopyAction, &Nothing, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(W.get(), &Refused);
  EXPECT_FALSE(Refused.isAccepted());

  // Two downloads of the same name get names of their own.
  W->AddUrls({"http://127.0.0.1:1/x/one.iso"}, false);
  EXPECT_EQ(RowText(*W, 5, TwkDownloadTableModel::cnName), "one.iso.1");
  EXPECT_EQ(M.Entry(5).GetItem()->GetLocalFile(), DownloadDir + "/one.iso.1");
}

// The toolbar follows the selection; Delete asks, then removes the rows with or
// without their files; Open folder opens the download's folder.
TEST_F(DownloadWindowTest, ToolbarRemoveAndOpenFolder) {
  Settings.StartWhenAdded = false;
  auto W = NewWindow();
  W->show();
  W->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(W.get()));
  TwkDownloadManager& M = W->GetManager();
  W->AddUrls({"http://127.0.0.1:1/keep.bin", "http://127.0.0.1:1/gone.bin", "http://127.0.0.1:1/stays.bin"},
             false);
  ASSERT_EQ(M.Count(), 3);
  for (const char* Name : {"keep.bin", "gone.bin", "gone.bin~", "stays.bin"})
    std::ofstream(DownloadDir + "/" + Name) << "partial";

  W->lvDownloads->selectionModel()->clearSelection();
  EXPECT_FALSE(W->actStart->isEnabled());
  EXPECT_FALSE(W->actRemove->isEnabled());
  Select(*W, 0);
  EXPECT_TRUE(W->actStart->isEnabled());
  EXPECT_FALSE(W->actPause->isEnabled()) << "nothing runs";
  EXPECT_FALSE(W->actOpenFile->isEnabled()) << "only a whole file opens";
  EXPECT_NE(W->memDetails->toPlainText().indexOf("keep.bin"), -1);

  {
    TOpened Opened;
    QTest::keyClick(W->lvDownloads, Qt::Key_O, Qt::ControlModifier);
    ASSERT_EQ(Opened.Urls.size(), 1);
    EXPECT_EQ(Opened.Urls[0].toLocalFile().toStdString(), DownloadDir);
  }

  int Asked = 0;
  TwkRemoveChoice Answer = rcCancel;
  W->AskRemove = [&](int Count) {
    Asked = Count;
    return Answer;
  };
  QTest::keyClick(W->lvDownloads, Qt::Key_Delete);
  EXPECT_EQ(Asked, 1);
  EXPECT_EQ(M.Count(), 3) << "cancelled";

  Answer = rcKeepFiles;
  QTest::keyClick(W->lvDownloads, Qt::Key_Delete);
  ASSERT_EQ(M.Count(), 2);
  EXPECT_TRUE(QFile::exists(QString::fromStdString(DownloadDir + "/keep.bin")));

  Answer = rcDeleteFiles;
  Select(*W, 0);  // gone.bin
  QTest::keyClick(W->lvDownloads, Qt::Key_Delete);
  ASSERT_EQ(M.Count(), 1);
  EXPECT_FALSE(QFile::exists(QString::fromStdString(DownloadDir + "/gone.bin")));
  EXPECT_FALSE(QFile::exists(QString::fromStdString(DownloadDir + "/gone.bin~")));
  EXPECT_TRUE(QFile::exists(QString::fromStdString(DownloadDir + "/stays.bin")))
      << "another row's file stays";
  EXPECT_EQ(RowText(*W, 0, TwkDownloadTableModel::cnName), "stays.bin");

  // The list on disk follows.
  W.reset();
  auto Again = NewWindow();
  ASSERT_EQ(Again->GetManager().Count(), 1);
  EXPECT_EQ(RowText(*Again, 0, TwkDownloadTableModel::cnName), "stays.bin");
}

// A damaged list file: the window opens with every download it can still read and
// tells what it could not.
TEST_F(DownloadWindowTest, ADamagedListOpensWithWhatItHolds) {
  ASSERT_TRUE(QDir().mkpath(QString::fromStdString(StateFolder)));
  std::ofstream(StateFolder + "/downloads.ini")
      << "[wkdownload]\nVersion=1\n[Download 1]\nURL=http://127.0.0.1:1/first.iso\nFile=" << DownloadDir
      << "/first.iso\n\x01\x02 garbage \xff\n[Download 2]\nFile=/nowhere\n[Download "
         "3]\nURL=http://127.0.0.1:1/"
         "third.iso\nSize=zz\n[Download 4]\nURL=http://127.0.0.1:1/cut";
  auto W = NewWindow();
  W->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(W.get()));
  ASSERT_EQ(W->GetManager().Count(), 3);
  EXPECT_EQ(RowText(*W, 0, TwkDownloadTableModel::cnName), "first.iso");
  EXPECT_EQ(RowText(*W, 1, TwkDownloadTableModel::cnName), "third.iso");
  EXPECT_EQ(RowText(*W, 2, TwkDownloadTableModel::cnName), "cut");
  EXPECT_FALSE(W->GetOpenProblems().empty());
  EXPECT_NE(W->lblStatus->text().indexOf("unreadable"), -1) << W->lblStatus->text().toStdString();
  // The next store writes a sound list.
  W->AddUrls({"http://127.0.0.1:1/fourth.iso"}, false);
  std::vector<std::string> Problems;
  EXPECT_EQ(TwkDownloadListFile(StateFolder).Load(Problems).size(), 4u);
  EXPECT_TRUE(Problems.empty());
}

// The settings dialog: a screenshot, the values it shows and stores, the proxy
// password kept for the session and never on disk, and the downloader set from it.
TEST_F(DownloadWindowTest, TheSettingsDialog) {
  SetEnv("http_proxy", "http://envproxy.example:3128");
  auto W = NewWindow();
  W->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(W.get()));
  bool Shown = false;
  W->ExecDialog = [&](QDialog& D) {
    auto& S = dynamic_cast<TwkSettingsDialog&>(D);
    Shown = true;
    EXPECT_EQ(S.edtFolder->text().toStdString(), DownloadDir);
    EXPECT_EQ(S.spnRanges->value(), 4);
    EXPECT_TRUE(S.rbProxyEnvironment->isChecked());
    EXPECT_NE(S.findChild<QLabel*>("lblEnvironmentProxy")->text().indexOf("envproxy.example:3128"), -1);
    EXPECT_FALSE(S.edtProxyHost->isEnabled()) << "only for a proxy of one's own";
    S.show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&S));
    // The docs show a folder of the usual name, not the test's.
    S.edtFolder->setText("/home/user/Downloads");
    EXPECT_TRUE(SaveForDocs(S.grab().toImage(), "wkdownload-settings.png"));
    S.edtFolder->setText(QString::fromStdString(DownloadDir));
    S.Tabs->setCurrentIndex(1);
    EXPECT_TRUE(S.grab().save(BuildFilePath("app_download_settings_network.png")));
    S.spnRanges->setValue(7);
    S.spnAtOnce->setValue(2);
    EXPECT_EQ(S.spnSpeedLimit->text(), QString("no limit"));
    S.spnSpeedLimit->setValue(512);
    S.rbProxyManual->setChecked(true);
    EXPECT_TRUE(S.edtProxyHost->isEnabled());
    S.edtProxyHost->setText("127.0.0.1");
    S.spnProxyPort->setValue(1);
    S.edtProxyUser->setText("bob");
    S.edtProxyPassword->setText("pa55-word");
    S.chkIgnore[icDate]->setChecked(true);
    S.edtCaFile->setText("/etc/extra-ca.pem");
    return static_cast<int>(QDialog::Accepted);
  };
  W->actSettings->trigger();
  ASSERT_TRUE(Shown);
  const TwkAppSettings& S = W->GetSettings();
  EXPECT_EQ(S.RangesPerFile, 7);
  EXPECT_EQ(S.ProxyMode, pmManual);
  EXPECT_EQ(S.ProxyPassword, "pa55-word") << "kept for the session";
  TwkMultiDownLoader& D = W->GetManager().GetDownLoader();
  EXPECT_EQ(D.GetMaxStartedItems(), 2);
  EXPECT_EQ(D.GetRateLimit(), 512 * 1024);
  EXPECT_EQ(D.GetHttpProxySettings().GetServer(), "http://127.0.0.1");
  EXPECT_EQ(D.GetHttpProxySettings().GetPort(), 1);
  EXPECT_EQ(D.GetHttpProxySettings().GetPassword(), "pa55-word");
  W->AddUrls({"http://127.0.0.1:1/x.bin"}, false);
  EXPECT_EQ(W->GetManager().Entry(0).GetItem()->GetThreadCount(), 7);
  EXPECT_EQ(W->GetManager().Entry(0).GetItem()->GetCertificateFlags(), CertificateFlag(cfIgnoreDateInvalid));
  const std::string Stored = ReadAll(SettingsPath);
  EXPECT_NE(Stored.find("Host=127.0.0.1"), std::string::npos);
  EXPECT_EQ(Stored.find("pa55"), std::string::npos) << "no password on disk";
  W.reset();

  // After a restart the password is asked for once, when a download starts.
  auto Again = std::make_unique<TwkDownloadWindow>(StateFolder, SettingsPath);
  EXPECT_EQ(Again->GetSettings().ProxyPassword, "");
  int Asked = 0;
  Again->AskProxyPassword = [&](const QString& User, QString& Password) {
    ++Asked;
    EXPECT_EQ(User, QString("bob"));
    Password = "typed";
    return true;
  };
  Select(*Again, 0);
  Again->StartSelected();
  Again->PauseSelected();
  EXPECT_EQ(Asked, 1);
  EXPECT_EQ(Again->GetManager().GetDownLoader().GetHttpProxySettings().GetPassword(), "typed");
  ASSERT_TRUE(WaitUntil([&] { return !Again->GetManager().IsActive(); }));
  Again->StartSelected();
  EXPECT_EQ(Asked, 1) << "once a session";
  Again->PauseSelected();
  ASSERT_TRUE(WaitUntil([&] { return !Again->GetManager().IsActive(); }));
  EXPECT_EQ(ReadAll(SettingsPath).find("typed"), std::string::npos);
}

// A small window keeps its list usable: the columns stay and the view scrolls.
TEST_F(DownloadWindowTest, ASmallWindowKeepsItsList) {
  Settings.StartWhenAdded = false;
  auto W = NewWindow();
  std::vector<std::string> Urls;
  for (int I = 0; I < 30; ++I) Urls.push_back("http://127.0.0.1:1/file" + std::to_string(I) + ".bin");
  W->AddUrls(Urls, false);
  W->resize(420, 260);
  W->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(W.get()));
  EXPECT_GT(W->lvDownloads->height(), 80);
  EXPECT_TRUE(W->lvDownloads->verticalScrollBar()->isVisible());
  EXPECT_TRUE(W->lvDownloads->horizontalScrollBar()->isVisible()) << "columns keep their widths and scroll";
  EXPECT_GE(W->lvDownloads->verticalHeader()->defaultSectionSize(), W->fontMetrics().height() + 10)
      << "rows as high as the font wants";
}

#include "test_download_window.moc"
