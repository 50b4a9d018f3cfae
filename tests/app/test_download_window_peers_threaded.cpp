// The download manager's window against nginx and the fault server on Qt's
// offscreen platform, driven as a user would: three URLs added through the Add
// dialog (one a 404), one paused and resumed, the rows' texts and every row's bar
// checked in screenshots, the window closed mid-download, a new window started on
// the same list and every download resumed to a byte-for-byte file. Then the
// environment's proxy, an extra trusted authority, a second program handing its
// URLs to the first, and kill -9 of the program with the list and plans it leaves.
// The workers' calls reach the window through Qt's event loop, which the tests keep
// running while they wait on conditions (no sleeps).
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QClipboard>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QLocalSocket>
#include <QPlainTextEdit>
#include <QTest>
#include <fstream>
#include <iterator>
#include <set>

#include "../common/wkTestPeers.h"
#include "app/wkAddUrlsDialog.h"
#include "app/wkDownloadText.h"
#include "app/wkSingleInstance.h"
#include "download_window_test_util.h"
#include "helper_qt_app.h"
#include "state/wkStateFileWriter.h"

using namespace dwtest;

namespace {

using DownloadWindowPeers = DownloadWindowFixture;

std::string ReadAll(const std::string& File) {
  std::ifstream In(File, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>());
}

struct TCut {
  int64_t Pos, Length, Proceed;
  bool operator==(const TCut&) const = default;
};

std::vector<TCut> CutsOf(TwkResourceStateList* Plan) {
  std::vector<TCut> Cuts;
  for (int I = 0; Plan != nullptr && I < Plan->Count(); ++I) {
    TwkResourceStateItem* R = Plan->GetItem(I);
    Cuts.push_back({R->GetResourcePos(), R->GetBytesToProceed(), R->GetBytesProceed()});
  }
  return Cuts;
}

int64_t Missing(const std::vector<TCut>& Cuts) {
  int64_t M = 0;
  for (const TCut& C : Cuts) M += C.Length - C.Proceed;
  return M;
}

// Every range of the entry's plan of Count ranges holds at least Bytes more than in
// Before (nothing when Before is empty).
bool AllRangesPast(TwkDownloadEntry& E, int Count, int64_t Bytes, const std::vector<TCut>& Before = {}) {
  TwkResourceStateList* Plan = E.GetPlan();
  if (Plan == nullptr || Plan->Count() != Count) return false;
  for (int I = 0; I < Count; ++I) {
    const int64_t From = Before.empty() ? 0 : Before[static_cast<size_t>(I)].Proceed;
    if (Plan->GetItem(I)->GetBytesProceed() < From + Bytes) return false;
  }
  return true;
}

// The bytes each item of a downloader receives.
class TByteCounter : public TwkControlNotifier {
 public:
  using TwkControlNotifier::TwkControlNotifier;
  std::map<TwkInternetItem*, int64_t> Bytes;
  void DataItemProceed(TwkInternetItem* Item, TwkResourceInfo*, TwkResourceStateItem*, const char*,
                       int Size) override {
    Bytes[Item] += Size;
  }
};

// A wkdownload the test starts, in the fixture's own XDG folders (so it finds the
// same list and settings) on the offscreen platform, its errors in a file. Started
// by fork and exec rather than QProcess, whose child is refused by ThreadSanitizer
// in a test that already runs threads. Under ThreadSanitizer the program, like the
// test, leaves out what Qt's uninstrumented code does (its painter's thread pool).
class TProgram {
 public:
  TProgram(const std::vector<std::string>& Args, const std::string& ErrorFile, bool WithoutHttpProxy = false)
      : FErrorFile(ErrorFile) {
    std::vector<std::string> Env;
    for (char** E = environ; *E != nullptr; ++E) {
      const std::string V = *E;
      if (V.rfind("QT_QPA_PLATFORM=", 0) == 0 || V.rfind("TSAN_OPTIONS=", 0) == 0) continue;
      if (WithoutHttpProxy && V.rfind("http_proxy=", 0) == 0) continue;
      Env.push_back(V);
    }
    const char* Tsan = std::getenv("TSAN_OPTIONS");
    Env.push_back("QT_QPA_PLATFORM=offscreen");
    Env.push_back(std::string("TSAN_OPTIONS=") + (Tsan != nullptr ? std::string(Tsan) + ":" : "") +
                  "ignore_noninstrumented_modules=1");
    const std::string Program = BuildFilePath("wkdownload").toStdString();
    std::vector<std::string> Argv = {Program};
    Argv.insert(Argv.end(), Args.begin(), Args.end());
    std::vector<char*> A, E;
    for (std::string& S : Argv) A.push_back(S.data());
    A.push_back(nullptr);
    for (std::string& S : Env) E.push_back(S.data());
    E.push_back(nullptr);
    const int Log = ::open(ErrorFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    FPid = ::fork();
    if (FPid == 0) {
      // Only async-signal-safe calls from here to exec.
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (Log >= 0) ::dup2(Log, 2);
      ::execve(A[0], A.data(), E.data());
      ::_exit(127);
    }
    if (Log >= 0) ::close(Log);
  }
  ~TProgram() {
    if (Running()) {
      ::kill(FPid, SIGKILL);
      while (Running()) ::waitpid(FPid, &FStatus, 0);
    }
  }
  bool Started() const { return FPid > 0; }
  // Whether it still runs; collects its end when it has ended.
  bool Running() {
    if (FPid <= 0 || FEnded) return false;
    if (::waitpid(FPid, &FStatus, WNOHANG) == FPid) FEnded = true;
    return !FEnded;
  }
  // Never without a process of its own: kill(-1) would reach every process there is.
  void Kill() {
    if (FPid > 0) ::kill(FPid, SIGKILL);
  }
  bool Exited() const { return FEnded && WIFEXITED(FStatus); }
  int ExitCode() const { return WIFEXITED(FStatus) ? WEXITSTATUS(FStatus) : -1; }
  bool Killed() const { return FEnded && WIFSIGNALED(FStatus) && WTERMSIG(FStatus) == SIGKILL; }
  std::string Errors() const { return ReadAll(FErrorFile); }

 private:
  std::string FErrorFile;
  pid_t FPid = -1;
  int FStatus = 0;
  bool FEnded = false;
};

// The window's screenshot with nothing selected and no focus frame, so that every
// row shows its own background.
QImage Screenshot(TwkDownloadWindow& W) {
  // The changes the model holds back reach the status line first.
  W.GetModel().Flush();
  W.lvDownloads->clearSelection();
  W.lvDownloads->setCurrentIndex(QModelIndex());
  return W.grab().toImage();
}

// The bytes a plan claims hold what the file holds there: the resource's bytes.
void ExpectClaimedBytesAreThere(const std::vector<TCut>& Cuts, const std::string& File,
                                const std::string& Resource) {
  const std::string Got = ReadAll(File), Want = ReadAll(Resource);
  ASSERT_EQ(Got.size(), Want.size());
  for (const TCut& C : Cuts) {
    const size_t Pos = static_cast<size_t>(C.Pos), N = static_cast<size_t>(C.Proceed);
    EXPECT_TRUE(Got.compare(Pos, N, Want, Pos, N) == 0)
        << "the range at " << C.Pos << " claims bytes not on disk";
  }
}

}  // namespace

TEST_F(DownloadWindowPeers, ThreeDownloadsPauseResumeCloseReopenAndComplete) {
  auto& Peers = wk::test::Peers();
  const int64_t Size = int64_t(8) << 20;
  const std::string NameA = Peers.CreateFile("manager-a.bin", static_cast<uint64_t>(Size));
  const std::string NameB = Peers.CreateFile("manager-b.bin", static_cast<uint64_t>(Size));
  // Throttled per connection, so that pause, close and resume come before the end.
  // nginx sends the first 256 KiB of a response at once and throttles from there.
  const std::string UrlA = Peers.Nginx().Url("/limited/" + NameA + "?rate=256k");
  const std::string UrlB = Peers.Nginx().Url("/limited/" + NameB + "?rate=256k");
  const std::string UrlC = Peers.Fault().Url("/missing.iso?status=404&key=manager-404");
  const std::string LocalA = DownloadDir + "/" + NameA, LocalB = DownloadDir + "/" + NameB;

  std::vector<TCut> ClosedA, ClosedB;
  std::string Error404;
  {
    auto W = NewWindow();
    TwkDownloadManager& M = W->GetManager();
    W->show();
    W->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(W.get())) << "shortcuts work in the active window";

    // The dialog comes with the clipboard's URL; the user pastes all three.
    QGuiApplication::clipboard()->setText(QString::fromStdString(UrlA));
    bool Prefilled = false;
    W->ExecDialog = [&](QDialog& D) {
      auto& Add = dynamic_cast<TwkAddUrlsDialog&>(D);
      Prefilled = Add.edtUrls->toPlainText().toStdString() == UrlA;
      Add.edtUrls->setPlainText(QString::fromStdString(UrlA + "\n" + UrlB + "\n" + UrlC + "\n"));
      EXPECT_EQ(Add.lblCount->text(), QString("3 URLs"));
      return static_cast<int>(QDialog::Accepted);
    };
    QTest::keyClick(W->lvDownloads, Qt::Key_N, Qt::ControlModifier);
    EXPECT_TRUE(Prefilled) << "the clipboard's URL fills the dialog";
    ASSERT_EQ(M.Count(), 3);
    EXPECT_EQ(RowText(*W, 0, TwkDownloadTableModel::cnName), NameA);
    EXPECT_EQ(RowText(*W, 1, TwkDownloadTableModel::cnName), NameB);
    EXPECT_EQ(RowText(*W, 2, TwkDownloadTableModel::cnName), "missing.iso");
    TwkDownloadEntry &A = M.Entry(0), &B = M.Entry(1), &C = M.Entry(2);
    EXPECT_TRUE(A.IsActive() && B.IsActive() && C.IsActive()) << "added and started";

    // Until the running rows have a speed and a time left (the window measures them
    // once a second).
    ASSERT_TRUE(WaitUntil([&] {
      return C.GetState() == esFailed && AllRangesPast(A, 4, 300 << 10) && AllRangesPast(B, 4, 300 << 10) &&
             A.GetSpeed() > 0 && A.GetSecondsLeft() >= 0;
    }));
    Error404 = StatusOf(*W, 2);
    EXPECT_EQ(Error404.rfind("Failed: ", 0), 0u) << Error404;
    EXPECT_NE(Error404.find("404"), std::string::npos) << Error404;
    Select(*W, 2);
    EXPECT_NE(W->memDetails->toPlainText().toStdString().find(Error404.substr(8)), std::string::npos)
        << "the details pane shows the errors: " << W->memDetails->toPlainText().toStdString() << " / "
        << C.GetErrorText();
    EXPECT_FALSE(QFile::exists(QString::fromStdString(DownloadDir + "/missing.iso")));

    // Pause B (Ctrl+P on its row).
    Select(*W, 1);
    QTest::keyClick(W->lvDownloads, Qt::Key_P, Qt::ControlModifier);
    ASSERT_TRUE(WaitUntil([&] { return B.GetState() == esPaused; }));
    const std::vector<TCut> PausedB = CutsOf(B.GetPlan());
    ASSERT_EQ(PausedB.size(), 4u);
    for (int I = 0; I < 4; ++I)
      EXPECT_EQ(B.GetPlan()->GetItem(I)->GetStatus(), psTerminated) << "range " << I;
    EXPECT_EQ(B.GetErrorText(), "") << "a pause is no failure";
    ASSERT_LT(B.GetDone(), Size);
    {
      // Its plan is stored as it stopped.
      TwkStateFileWriter Stored(M.GetListFile().StatePath(B.GetRecord().Id), "wkdownload");
      TwkDownloadState S;
      TwkResourceValidators V;
      TwkQuietStateNotes Quiet;
      ASSERT_TRUE(Stored.Load(S, V));
      EXPECT_EQ(CutsOf(&S.Plan), PausedB);
      EXPECT_EQ(S.LocalFile, LocalB);
    }

    // Three rows in three states: their texts, and every row's bar in a screenshot
    // (taken without running the loop, so the plans hold still meanwhile).
    EXPECT_EQ(StatusOf(*W, 0), "Downloading");
    EXPECT_EQ(RowText(*W, 0, TwkDownloadTableModel::cnSpeed), FormatSpeed(A.GetSpeed()));
    EXPECT_NE(RowText(*W, 0, TwkDownloadTableModel::cnSpeed).find("/s"), std::string::npos);
    EXPECT_EQ(RowText(*W, 0, TwkDownloadTableModel::cnTimeLeft), FormatTimeLeft(A.GetSecondsLeft()));
    EXPECT_EQ(StatusOf(*W, 1), "Paused");
    EXPECT_EQ(RowText(*W, 0, TwkDownloadTableModel::cnSize), "8.00 MiB");
    EXPECT_EQ(RowText(*W, 1, TwkDownloadTableModel::cnPercent),
              std::to_string(PercentOf(B.GetDone(), Size)) + "%");
    EXPECT_EQ(RowText(*W, 1, TwkDownloadTableModel::cnSpeed), "") << "a paused download has no speed";
    EXPECT_EQ(RowText(*W, 2, TwkDownloadTableModel::cnSize), "");
    {
      const QImage Shot = Screenshot(*W);
      auto PlanA = CopyOf(A.GetPlan()), PlanB = CopyOf(B.GetPlan()), PlanC = CopyOf(C.GetPlan());
      // The README's picture: downloading, paused and failed.
      EXPECT_TRUE(SaveForDocs(Shot, "wkdownload-list.png"));
      ExpectRowBarShows(Shot, *W, 0, *PlanA);
      ExpectRowBarShows(Shot, *W, 1, *PlanB);
      ExpectRowBarShows(Shot, *W, 2, *PlanC);
    }

    // Resume B (Ctrl+R): every range goes on from where it stopped.
    Select(*W, 1);
    QTest::keyClick(W->lvDownloads, Qt::Key_R, Qt::ControlModifier);
    EXPECT_TRUE(B.IsActive());
    ASSERT_TRUE(WaitUntil([&] { return AllRangesPast(B, 4, 64 << 10, PausedB); }));

    // Closing mid-download stops everything and keeps it.
    ASSERT_TRUE(A.IsActive() && B.IsActive());
    ASSERT_TRUE(W->close());
    EXPECT_FALSE(M.IsActive());
    ClosedA = CutsOf(A.GetPlan());
    ClosedB = CutsOf(B.GetPlan());
    ASSERT_LT(A.GetDone(), Size) << "closed before the end";
    ASSERT_LT(B.GetDone(), Size);
    EXPECT_TRUE(QFile::exists(QString::fromStdString(M.GetListFile().StatePath(A.GetRecord().Id))));
    EXPECT_TRUE(QFile::exists(QString::fromStdString(M.GetListFile().StatePath(B.GetRecord().Id))));
  }

  // The next start: every download is back, paused, with its bar.
  auto W = NewWindow();
  TwkDownloadManager& M = W->GetManager();
  TByteCounter Received(&M.GetDownLoader());
  W->show();
  W->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(W.get()));
  ASSERT_EQ(M.Count(), 3);
  EXPECT_TRUE(W->GetOpenProblems().empty());
  TwkDownloadEntry &A = M.Entry(0), &B = M.Entry(1), &C = M.Entry(2);
  EXPECT_EQ(CutsOf(A.GetPlan()), ClosedA);
  EXPECT_EQ(CutsOf(B.GetPlan()), ClosedB);
  EXPECT_EQ(StatusOf(*W, 0), "Paused");
  EXPECT_EQ(StatusOf(*W, 1), "Paused");
  EXPECT_EQ(StatusOf(*W, 2), Error404) << "the 404 keeps its error";
  {
    SCOPED_TRACE("the loaded list");
    const QImage Shot = Screenshot(*W);
    for (int Row = 0; Row < 3; ++Row) ExpectRowBarShows(Shot, *W, Row, *CopyOf(M.Entry(Row).GetPlan()));
  }

  // Start all three (Ctrl+A, Ctrl+R).
  QTest::keyClick(W->lvDownloads, Qt::Key_A, Qt::ControlModifier);
  QTest::keyClick(W->lvDownloads, Qt::Key_R, Qt::ControlModifier);
  EXPECT_TRUE(A.IsActive() && B.IsActive() && C.IsActive());
  ASSERT_TRUE(WaitUntil([&] { return !M.IsActive(); }));
  EXPECT_EQ(StatusOf(*W, 0), "Completed");
  EXPECT_EQ(StatusOf(*W, 1), "Completed");
  EXPECT_EQ(RowText(*W, 0, TwkDownloadTableModel::cnPercent), "100%");
  EXPECT_NE(StatusOf(*W, 2).find("404"), std::string::npos);
  EXPECT_EQ(Received.Bytes[A.GetItem()], Missing(ClosedA)) << "each range resumed at its first missing byte";
  EXPECT_EQ(Received.Bytes[B.GetItem()], Missing(ClosedB));
  EXPECT_TRUE(ReadAll(LocalA) == ReadAll(Peers.DocRoot() + "/" + NameA)) << "byte for byte";
  EXPECT_TRUE(ReadAll(LocalB) == ReadAll(Peers.DocRoot() + "/" + NameB)) << "byte for byte";
  EXPECT_FALSE(QFile::exists(QString::fromStdString(M.GetListFile().StatePath(A.GetRecord().Id))))
      << "a complete download keeps no plan";
  EXPECT_TRUE(W->GetNotices().filter(QString::fromStdString(NameA + " is complete")).size() == 1)
      << W->GetNotices().join("; ").toStdString();
  EXPECT_TRUE(W->GetNotices().filter("Download failed").size() == 1) << "and so is the failure";
  {
    const QImage Shot = Screenshot(*W);
    for (int Row = 0; Row < 3; ++Row) ExpectRowBarShows(Shot, *W, Row, *CopyOf(M.Entry(Row).GetPlan()));
  }
  ASSERT_TRUE(W->close());
  W.reset();

  // And once more: the completed downloads stay in the list, whole.
  auto Again = NewWindow();
  ASSERT_EQ(Again->GetManager().Count(), 3);
  EXPECT_EQ(StatusOf(*Again, 0), "Completed");
  EXPECT_EQ(RowText(*Again, 1, TwkDownloadTableModel::cnPercent), "100%");
  EXPECT_TRUE(Boxes.empty()) << "no message box along the way: " << Boxes.front();
}

// At most "Downloads at once" run, the others wait in the queue: a queued download
// that is paused leaves the queue, one that ends lets the next one in, and more
// places in the settings start queued downloads at once.
TEST_F(DownloadWindowPeers, DownloadsBeyondTheLimitWaitInTheQueue) {
  auto& Peers = wk::test::Peers();
  Settings.DownloadsAtOnce = 1;
  auto W = NewWindow();
  TwkDownloadManager& M = W->GetManager();
  std::vector<std::string> Urls;
  for (const char* Name : {"queue-a.bin", "queue-b.bin", "queue-c.bin"})
    Urls.push_back(Peers.Nginx().Url("/limited/" + Peers.CreateFile(Name, 8 << 20) + "?rate=256k"));
  W->AddUrls(Urls, true);
  ASSERT_EQ(M.Count(), 3);
  TwkDownloadEntry &A = M.Entry(0), &B = M.Entry(1), &C = M.Entry(2);
  EXPECT_TRUE(A.GetItem()->IsBusy());
  EXPECT_EQ(StatusOf(*W, 1), "Queued");
  EXPECT_EQ(StatusOf(*W, 2), "Queued");

  Select(*W, 1);
  W->PauseSelected();
  EXPECT_EQ(StatusOf(*W, 1), "Paused") << "out of the queue";
  Select(*W, 0);
  W->PauseSelected();
  ASSERT_TRUE(WaitUntil([&] { return C.GetItem()->IsBusy(); })) << "the next one in the queue starts";
  EXPECT_FALSE(A.IsActive());
  EXPECT_FALSE(B.IsActive()) << "a paused download stays out of the queue";

  W->StartSelected();
  EXPECT_EQ(StatusOf(*W, 0), "Queued");
  TwkAppSettings More = W->GetSettings();
  More.DownloadsAtOnce = 2;
  W->ApplySettings(More);
  EXPECT_TRUE(A.GetItem()->IsBusy()) << "a second place: the queued download starts at once";
  EXPECT_EQ(M.GetDownLoader().GetMaxStartedItems(), 2);

  W->lvDownloads->selectAll();
  W->PauseSelected();
  ASSERT_TRUE(WaitUntil([&] { return !M.IsActive(); }));
  for (int Row = 0; Row < 3; ++Row) EXPECT_EQ(StatusOf(*W, Row), "Paused") << Row;
  EXPECT_EQ(B.GetDone(), 0) << "never started";
}

// An ftp:// URL downloads through the same list (in one range: an FTP server
// sends a file from one offset to its end).
TEST_F(DownloadWindowPeers, AnFtpDownloadCompletes) {
  auto& Peers = wk::test::Peers();
  const std::string Name = Peers.CreateFile("manager-ftp.bin", 3 << 20);
  auto W = NewWindow();
  W->AddUrls({Peers.Ftp().Url("/" + Name)}, true);
  ASSERT_TRUE(WaitUntil([&] { return !W->GetManager().IsActive(); }));
  EXPECT_EQ(StatusOf(*W, 0), "Completed") << W->GetManager().Entry(0).GetErrorText();
  EXPECT_EQ(RowText(*W, 0, TwkDownloadTableModel::cnPercent), "100%");
  EXPECT_TRUE(ReadAll(DownloadDir + "/" + Name) == ReadAll(Peers.DocRoot() + "/" + Name)) << "byte for byte";
}

// The speed limit of the settings holds all downloads together: two files at once
// take at least as long as their bytes at that speed (less a first second's worth,
// which a limiter may let through at once).
TEST_F(DownloadWindowPeers, TheSpeedLimitHoldsAllDownloadsTogether) {
  auto& Peers = wk::test::Peers();
  Settings.SpeedLimitKiB = 1024;
  auto W = NewWindow();
  const std::string One = Peers.CreateFile("manager-limit-1.bin", 2 << 20);
  const std::string Two = Peers.CreateFile("manager-limit-2.bin", 2 << 20);
  QElapsedTimer Clock;
  Clock.start();
  W->AddUrls({Peers.Nginx().Url("/" + One), Peers.Nginx().Url("/" + Two)}, true);
  ASSERT_TRUE(WaitUntil([&] { return !W->GetManager().IsActive(); }));
  const qint64 Ms = Clock.elapsed();
  EXPECT_EQ(StatusOf(*W, 0), "Completed") << W->GetManager().Entry(0).GetErrorText();
  EXPECT_EQ(StatusOf(*W, 1), "Completed") << W->GetManager().Entry(1).GetErrorText();
  EXPECT_GE(Ms, 2500) << "4 MiB at 1 MiB/s";
  EXPECT_TRUE(ReadAll(DownloadDir + "/" + One) == ReadAll(Peers.DocRoot() + "/" + One));
  EXPECT_TRUE(ReadAll(DownloadDir + "/" + Two) == ReadAll(Peers.DocRoot() + "/" + Two));
}

// The environment's proxy is used by default: the downloads go through it.
TEST_F(DownloadWindowPeers, TheEnvironmentsProxyIsUsed) {
  auto& Peers = wk::test::Peers();
  const std::string Name = Peers.CreateFile("manager-proxied.bin", 200000);
  SetEnv("http_proxy", ("http://" + Peers.Proxy(false).HostPort()).c_str());
  auto W = NewWindow();
  const std::string Url = Peers.Nginx().Url("/" + Name + "?via=proxy");
  W->AddUrls({Url}, true);
  ASSERT_TRUE(WaitUntil([&] { return !W->GetManager().IsActive(); }));
  EXPECT_EQ(StatusOf(*W, 0), "Completed") << W->GetManager().Entry(0).GetErrorText();
  EXPECT_NE(Peers.Proxy(false).Log().find("via=proxy"), std::string::npos)
      << "the request went through the proxy";
  EXPECT_TRUE(ReadAll(DownloadDir + "/" + Name) == ReadAll(Peers.DocRoot() + "/" + Name));

  // "No proxy" in the settings goes direct, and says nothing of the environment.
  TwkAppSettings Direct = W->GetSettings();
  Direct.ProxyMode = pmNone;
  W->ApplySettings(Direct);
  W->AddUrls({Peers.Nginx().Url("/" + Name + "?via=direct")}, true);
  ASSERT_TRUE(WaitUntil([&] { return !W->GetManager().IsActive(); }));
  EXPECT_EQ(StatusOf(*W, 1), "Completed");
  EXPECT_EQ(Peers.Proxy(false).Log().find("via=direct"), std::string::npos);
}

// An HTTPS server under an authority the system does not know: the row shows the
// certificate error; with the authority's file in the settings the download works.
TEST_F(DownloadWindowPeers, AnExtraAuthorityFromTheSettings) {
  auto& Peers = wk::test::Peers();
  const std::string Name = Peers.CreateFile("manager-tls.bin", 100000);
  const std::string Url = Peers.Nginx().HttpsUrl(wk::test::TCertKind::Valid, "/" + Name);
  auto W = NewWindow();
  W->AddUrls({Url}, true);
  ASSERT_TRUE(WaitUntil([&] { return !W->GetManager().IsActive(); }));
  EXPECT_EQ(W->GetManager().Entry(0).GetState(), esFailed);
  EXPECT_NE(StatusOf(*W, 0).find("ertificate"), std::string::npos) << StatusOf(*W, 0);

  TwkAppSettings S = W->GetSettings();
  S.CaFile = Peers.Certs().CaFile;
  W->ApplySettings(S);
  Select(*W, 0);
  W->StartSelected();
  ASSERT_TRUE(WaitUntil([&] { return !W->GetManager().IsActive(); }));
  EXPECT_EQ(StatusOf(*W, 0), "Completed") << W->GetManager().Entry(0).GetErrorText();
  EXPECT_TRUE(ReadAll(DownloadDir + "/" + Name) == ReadAll(Peers.DocRoot() + "/" + Name));
  // The authority is the process's: it goes with the setting.
  S.CaFile.clear();
  W->ApplySettings(S);
}

// "wkdownload URL" while the manager runs hands the URL to it and ends.
TEST_F(DownloadWindowPeers, ASecondProgramHandsItsUrlsToTheFirst) {
  const QString Folder = QString::fromStdString(StateFolder);
  TwkSingleInstance First(Folder);
  QString Error;
  ASSERT_TRUE(First.Become(Error)) << Error.toStdString();
  ASSERT_TRUE(Error.isEmpty());
  QStringList Received;
  int Messages = 0;
  QObject::connect(&First, &TwkSingleInstance::UrlsReceived, [&](const QStringList& U) {
    Received = U;
    ++Messages;
  });

  TProgram Second({"http://example.invalid/one.iso", "ftp://example.invalid/two"},
                  Dir.filePath("second.err").toStdString());
  ASSERT_TRUE(Second.Started());
  ASSERT_TRUE(WaitUntil([&] { return !Second.Running() && Messages > 0; }, 30000)) << Second.Errors();
  EXPECT_TRUE(Second.Exited());
  EXPECT_EQ(Second.ExitCode(), 0) << Second.Errors();
  EXPECT_EQ(Received, (QStringList{"http://example.invalid/one.iso", "ftp://example.invalid/two"}));

  // Another lock on the same folder is refused while the first holds it.
  TwkSingleInstance Other(Folder);
  EXPECT_FALSE(Other.Become(Error));
  // A message that never ends, or one too large, reaches nobody.
  QLocalSocket Flood;
  Flood.connectToServer(First.SocketPath());
  ASSERT_TRUE(Flood.waitForConnected(5000));
  Flood.write(QByteArray(TwkSingleInstance::kMaxMessage + 10, 'x'));
  ASSERT_TRUE(WaitUntil([&] { return Flood.state() == QLocalSocket::UnconnectedState; }));
  EXPECT_EQ(Messages, 1);
}

// kill -9 of the program while it downloads: what it stored is the list and a plan
// that claims only bytes the file holds; the next start resumes it to the whole file.
TEST_F(DownloadWindowPeers, KilledWhileDownloadingItResumesAtTheNextStart) {
  auto& Peers = wk::test::Peers();
  const int64_t Size = int64_t(8) << 20;
  const std::string Name = Peers.CreateFile("manager-killed.bin", static_cast<uint64_t>(Size));
  const std::string Url = Peers.Nginx().Url("/limited/" + Name + "?rate=256k");
  ASSERT_EQ(Settings.Save(SettingsPath), "");

  TProgram Program({Url}, Dir.filePath("program.err").toStdString(), true);
  ASSERT_TRUE(Program.Started());

  // Wait for a checkpoint that holds more than nginx's first burst in every range.
  TwkDownloadListFile List(StateFolder);
  std::vector<TCut> Stored;
  auto StoredPast = [&] {
    TwkStateFileWriter Reader(List.StatePath(1), "wkdownload");
    TwkDownloadState S;
    TwkResourceValidators V;
    TwkQuietStateNotes Quiet;
    if (!Reader.Load(S, V)) return false;
    Stored = CutsOf(&S.Plan);
    if (Stored.size() != 4) return false;
    for (const TCut& C : Stored)
      if (C.Proceed < (384 << 10)) return false;
    return true;
  };
  ASSERT_TRUE(WaitUntil(StoredPast, 60000)) << Program.Errors();
  Program.Kill();
  ASSERT_TRUE(WaitUntil([&] { return !Program.Running(); }));
  ASSERT_TRUE(Program.Killed());

  auto W = NewWindow();
  TwkDownloadManager& M = W->GetManager();
  ASSERT_EQ(M.Count(), 1);
  TwkDownloadEntry& E = M.Entry(0);
  EXPECT_EQ(E.GetState(), esPaused);
  const std::vector<TCut> Loaded = CutsOf(E.GetPlan());
  ASSERT_EQ(Loaded.size(), 4u);
  for (size_t K = 0; K < Loaded.size(); ++K) EXPECT_GE(Loaded[K].Proceed, Stored[K].Proceed);
  ASSERT_LT(E.GetDone(), Size) << "killed before the end";
  const std::string Local = DownloadDir + "/" + Name;
  ExpectClaimedBytesAreThere(Loaded, Local, Peers.DocRoot() + "/" + Name);

  TByteCounter Received(&M.GetDownLoader());
  Select(*W, 0);
  W->StartSelected();
  ASSERT_TRUE(WaitUntil([&] { return !M.IsActive(); }));
  EXPECT_EQ(StatusOf(*W, 0), "Completed") << E.GetErrorText();
  EXPECT_EQ(Received.Bytes[E.GetItem()], Missing(Loaded));
  EXPECT_TRUE(ReadAll(Local) == ReadAll(Peers.DocRoot() + "/" + Name)) << "byte for byte";
}
