// The main window downloading from nginx on Qt's offscreen platform, driven as a
// user would: type the URL and the file name, Start, Stop, close (the state is
// stored), open a new window (the state is loaded and the bar shows it), Start
// again (the download resumes; closing is refused meanwhile), the success box,
// close (the state file goes). The workers' calls reach the window through Qt's
// event loop, which the test keeps running while it waits.
#include <gtest/gtest.h>

#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <fstream>
#include <functional>
#include <iterator>

#include "../common/wkTestPeers.h"
#include "helper_qt_app.h"
#include "main_window_test_util.h"
#include "progress/qt/wkQtBarWidget.h"
#include "progress/qt/wkQtCanvas.h"
#include "progress/wkThemeServices.h"

using namespace mwtest;

namespace {

using MainWindowPeers = MainWindowFixture;

struct TCut {
  int64_t Pos, Length, Proceed;
  TwkProcessStatus Status;
  bool operator==(const TCut&) const = default;
};

std::vector<TCut> CutsOf(TwkResourceStateList& Plan) {
  std::vector<TCut> Cuts;
  for (int I = 0; I < Plan.Count(); ++I) {
    TwkResourceStateItem* R = Plan.GetItem(I);
    Cuts.push_back({R->GetResourcePos(), R->GetBytesToProceed(), R->GetBytesProceed(), R->GetStatus()});
  }
  return Cuts;
}

// Every range of a plan of Count ranges holds at least Bytes more than in Before
// (nothing when Before is empty).
bool AllRangesPast(TwkResourceStateList& Plan, int Count, int64_t Bytes,
                   const std::vector<TCut>& Before = {}) {
  if (Plan.Count() != Count) return false;
  for (int I = 0; I < Count; ++I) {
    const int64_t From = Before.empty() ? 0 : Before[static_cast<size_t>(I)].Proceed;
    if (Plan.GetItem(I)->GetBytesProceed() < From + Bytes) return false;
  }
  return true;
}

// Counts the bytes the downloader receives.
class TByteCounter : public TwkControlNotifier {
 public:
  using TwkControlNotifier::TwkControlNotifier;
  int64_t Bytes = 0;
  void DataItemProceed(TwkInternetItem*, TwkResourceInfo*, TwkResourceStateItem*, const char*,
                       int Size) override {
    Bytes += Size;
  }
};

std::string ReadAll(const std::string& File) {
  std::ifstream In(File, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>());
}

// The pixel at (30, Row) of the bar's groove with, when Part is not 0, a fill of
// Part and State across rows Top..Bottom drawn over it, as the bar layers them.
QColor Reference(int Part, int State, int Top, int Bottom, int Row) {
  TwkQtCanvas C(60, 16);
  GetThemeServices()->DrawElement(C, PP_TRANSPARENTBAR, PBBS_PARTIAL, Rect(0, 0, 60, 16));
  if (Part != 0) GetThemeServices()->DrawElement(C, Part, State, Rect(-2, Top, 62, Bottom));
  return C.GetImage().pixelColor(30, Row);
}

// Checks in a screenshot of the window that the bar at Origin draws Plan where
// the main window's 599 x 16 bar puts it: inner (1, 1, 598, 15), the total bar in
// (1, 1, 598, 12), the range bars in (1, 12, 598, 15), lengths and offsets scaled
// to the 597 inner pixels.
void ExpectBarShows(const QImage& Shot, QPoint Origin, TwkProgressBarDC& Bar, TwkResourceStateList& Plan) {
  auto Pixel = [&](int X, int Y) { return Shot.pixelColor(Origin + QPoint(X, Y)); };
  const TwkThemedDrawStyles& Styles = Bar.GetThemedStyles();
  const int64_t Size = Plan.GetResourceSize();
  ASSERT_GT(Size, 0);
  const int Total = ScaleToPixels(Plan.GetBytesProceed(), Size, 597);
  const int TotalState = Styles.GetTotalStates().Get(Plan.LastStatus());
  ASSERT_GE(Total, 8) << "a total bar long enough to look at";
  for (int Row : {1, 6, 11})
    EXPECT_EQ(Pixel(1 + Total / 2, Row), Reference(Styles.GetTotal(), TotalState, 1, 12, Row))
        << "total, row " << Row;
  if (1 + Total + 3 < 597) {
    EXPECT_EQ(Pixel(1 + Total + 3, 6), Reference(0, 0, 0, 16, 6)) << "after the total bar";
  }

  std::vector<int> Starts;
  for (int K = 0; K < Plan.Count(); ++K)
    Starts.push_back(1 + ScaleToPixels(Plan.GetItem(K)->GetResourcePos(), Size, 597));
  Starts.push_back(598);
  int Gaps = 0;
  for (int K = 0; K < Plan.Count(); ++K) {
    TwkResourceStateItem* R = Plan.GetItem(K);
    const int Left = Starts[static_cast<size_t>(K)], N = ScaleToPixels(R->GetBytesProceed(), Size, 597);
    const int State = Styles.GetItemStates().Get(R->GetStatus());
    if (N >= 6) {
      const int X = Left + N / 2;
      for (int Row : {12, 13, 14})
        EXPECT_EQ(Pixel(X, Row), Reference(Styles.GetItem(), State, 12, 15, Row))
            << "range " << K << ", row " << Row;
      EXPECT_EQ(Pixel(X, 15), Reference(0, 0, 0, 16, 15)) << "range " << K << ": the frame below";
    }
    // Beyond the range's bar (widened by a pixel, then by the themed part's edge)
    // the groove shows in the ranges' rows, and the total bar above them.
    const int Gap = Left + N + 3;
    if (Gap < Starts[static_cast<size_t>(K) + 1] - 1) {
      ++Gaps;
      for (int Row : {12, 13, 14})
        EXPECT_EQ(Pixel(Gap, Row), Reference(0, 0, 0, 16, Row)) << "after range " << K << ", row " << Row;
      if (Gap < 1 + Total - 1) {
        EXPECT_EQ(Pixel(Gap, 11), Reference(Styles.GetTotal(), TotalState, 1, 12, 11))
            << "after range " << K << ": the total bar ends at row 11";
      }
    }
  }
  EXPECT_GT(Gaps, 0) << "unfinished ranges leave the groove visible";
}

// Runs Action once, inside the progress report that first makes Condition true:
// the reporting worker waits meanwhile, so the plan holds still while Action
// looks at it (a loop that only looks between batches of events may find the
// download much further, or over, by then).
class TOnReport {
 public:
  TOnReport(TwkProgressBarDC& Bar, std::function<bool()> Condition, std::function<void()> Action)
      : FBar(Bar) {
    FBar.OnChanged = [this, Condition = std::move(Condition), Action = std::move(Action)](TObject*) {
      if (Done || !Condition()) return;
      Done = true;
      Action();
    };
  }
  ~TOnReport() { FBar.OnChanged = nullptr; }
  bool Done = false;

 private:
  TwkProgressBarDC& FBar;
};

}  // namespace

TEST_F(MainWindowPeers, StartStopCloseReopenResumeCompleteAndClose) {
  auto& Peers = wk::test::Peers();
  const int64_t Size = int64_t(8) << 20;
  const std::string Name = Peers.CreateFile("window.bin", static_cast<uint64_t>(Size));
  // Throttled per connection, so that Stop comes before the end and the resumed
  // download is still running while the test looks at it. nginx sends the first
  // 256 KiB of a response at once and throttles from there.
  const std::string Url = Peers.Nginx().Url("/limited/" + Name + "?rate=1m");
  const std::string Local = DownloadDir + "/window.bin";
  const QString StateFile = QString::fromStdString(StatePath);

  std::vector<TCut> Saved;
  {
    auto Form = NewForm();
    TwkDownLoader& D = *Form->DownLoader;
    Form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(Form.get()));
    ASSERT_TRUE(Boxes.empty());
    Form->edtURL->clear();
    QTest::keyClicks(Form->edtURL, QString::fromStdString(Url));
    EXPECT_EQ(Form->edtFileName->text(), QString()) << "a URL with a query names no file";
    QTest::keyClicks(Form->edtFileName, QString::fromStdString(Local));
    ASSERT_EQ(D.GetURL(), Url);
    ASSERT_EQ(D.GetLocalFile(), Local);

    // Stop once all five ranges are past what nginx sends before it throttles.
    TOnReport StopThen(
        *Form->wkProgressBar1, [&] { return AllRangesPast(D.GetResourceState(), 5, 300 << 10); },
        [&] { QTest::mouseClick(Form->btnStop, Qt::LeftButton); });
    QTest::mouseClick(Form->btnStart, Qt::LeftButton);
    EXPECT_TRUE(D.IsBusy()) << "Start returns at once";
    ASSERT_TRUE(WaitUntil([&] { return !D.IsBusy(); }));
    ASSERT_TRUE(StopThen.Done) << "five ranges under way before the end";
    EXPECT_EQ(TakeTexts(), std::vector<std::string>{SDownloadStopped});
    EXPECT_EQ(D.GetResourceState().LastStatus(), psTerminated);
    Saved = CutsOf(D.GetResourceState());
    ASSERT_EQ(Saved.size(), 5u);
    ASSERT_LT(D.GetResourceState().GetBytesProceed(), Size) << "stopped before the end";

    ASSERT_TRUE(Form->close());
    EXPECT_EQ(TakeTexts(), std::vector<std::string>{Quoted(SStateStored, StatePath)});
    ASSERT_TRUE(QFile::exists(StateFile));
  }

  auto Form = NewForm();
  TwkDownLoader& D = *Form->DownLoader;
  TByteCounter Received(&D);
  Form->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(Form.get()));
  EXPECT_EQ(TakeTexts(), std::vector<std::string>{Quoted(SStateLoaded, StatePath)});
  EXPECT_EQ(Form->edtURL->text().toStdString(), Url);
  EXPECT_EQ(Form->edtFileName->text().toStdString(), Local);
  std::vector<TCut> Loaded = CutsOf(D.GetResourceState());
  ASSERT_EQ(Loaded.size(), Saved.size());
  for (size_t K = 0; K < Saved.size(); ++K) {
    EXPECT_EQ(Loaded[K].Pos, Saved[K].Pos);
    EXPECT_EQ(Loaded[K].Length, Saved[K].Length);
    EXPECT_EQ(Loaded[K].Proceed, Saved[K].Proceed);
  }
  {
    SCOPED_TRACE("the loaded state");
    ExpectBarShows(Form->grab().toImage(), Form->wkProgressBar1Host->mapTo(Form.get(), QPoint(0, 0)),
                   *Form->wkProgressBar1, D.GetResourceState());
  }

  // A screenshot while all five ranges are on their way, each well past where it
  // resumed.
  TOnReport Screenshot(
      *Form->wkProgressBar1, [&] { return AllRangesPast(D.GetResourceState(), 5, 512 << 10, Saved); },
      [&] {
        EXPECT_TRUE(D.IsBusy());
        const QImage Shot = Form->grab().toImage();
        EXPECT_TRUE(Shot.save(BuildFilePath("app_main_window_downloading.png")));
        SCOPED_TRACE("during the resumed download");
        ExpectBarShows(Shot, Form->wkProgressBar1Host->mapTo(Form.get(), QPoint(0, 0)), *Form->wkProgressBar1,
                       D.GetResourceState());
      });
  QTest::mouseClick(Form->btnStart, Qt::LeftButton);
  ASSERT_TRUE(D.IsBusy());
  QTest::mouseClick(Form->btnStart, Qt::LeftButton);
  ASSERT_EQ(Boxes.size(), 1u);
  EXPECT_EQ(Boxes[0].Text, "Operation is in progress");
  EXPECT_EQ(Boxes[0].Type, mtError);
  Boxes.clear();
  EXPECT_FALSE(Form->close()) << "closing is refused while busy";
  EXPECT_TRUE(Form->isVisible());
  EXPECT_EQ(TakeTexts(), std::vector<std::string>{SDownloadBusy});
  EXPECT_TRUE(D.IsBusy()) << "and the download goes on";

  ASSERT_TRUE(WaitUntil([&] { return !D.IsBusy(); }));
  EXPECT_TRUE(Screenshot.Done) << "the screenshot was taken";
  EXPECT_EQ(TakeTexts(), std::vector<std::string>{SDownloadCompleted});
  EXPECT_EQ(D.GetResourceState().LastStatus(), psSuccess);
  int64_t Missing = 0;
  for (const TCut& C : Saved) Missing += C.Length - C.Proceed;
  EXPECT_EQ(Received.Bytes, Missing) << "each range resumed at its first missing byte";
  EXPECT_TRUE(ReadAll(Local) == ReadAll(Peers.DocRoot() + "/" + Name))
      << "the file is the resource, byte for byte";

  ASSERT_TRUE(Form->close());
  EXPECT_TRUE(Boxes.empty()) << "a completed download closes silently";
  EXPECT_FALSE(QFile::exists(StateFile));
}

// A transfer that fails shows its errors once: also one that fails while asking for
// the resource's information, which reports no failed status of its own.
TEST_F(MainWindowPeers, AFailedDownloadShowsItsErrorsOnce) {
  auto& Peers = wk::test::Peers();
  struct Case {
    const char* Name;
    std::string Url;
  } Cases[] = {
      {"the resource is missing", Peers.Nginx().Url("/no-such-file.bin")},
      // two ranges, each cut short after 100 bytes
      {"every range breaks off", Peers.Fault().Url("/body?size=20000&ranges=1&cut=100&key=window-cut")},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    auto Form = NewForm();
    TwkDownLoader& D = *Form->DownLoader;
    D.SetTryCount(1);
    D.SetURL(C.Url);
    D.SetLocalFile(DownloadDir + "/failed.bin");
    Form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(Form.get()));
    Boxes.clear();
    QTest::mouseClick(Form->btnStart, Qt::LeftButton);
    ASSERT_TRUE(WaitUntil([&] { return !D.IsBusy(); }));
    ASSERT_GT(D.GetErrors().Count(), 0);
    ASSERT_EQ(Boxes.size(), 1u);
    EXPECT_EQ(Boxes[0].Text, D.GetErrors().GetText());
    EXPECT_EQ(Boxes[0].Caption, "Error");
    EXPECT_EQ(Boxes[0].Type, mtError);
  }
}

// The program may end with a download running (the window refuses to close, but
// the application can still go): the downloader is stopped and awaited as the
// window goes, and its last reports reach neither the window nor the bar.
TEST_F(MainWindowPeers, AWindowDestroyedWhileDownloadingStopsItsDownloadQuietly) {
  auto& Peers = wk::test::Peers();
  const std::string Name = Peers.CreateFile("window.bin", uint64_t(8) << 20);
  auto Form = NewForm();
  TwkDownLoader& D = *Form->DownLoader;
  D.SetURL(Peers.Nginx().Url("/limited/" + Name + "?rate=1m"));
  D.SetLocalFile(DownloadDir + "/gone.bin");
  Form->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(Form.get()));
  QTest::mouseClick(Form->btnStart, Qt::LeftButton);
  ASSERT_TRUE(WaitUntil([&] { return AllRangesPast(D.GetResourceState(), 5, 1); }));
  ASSERT_TRUE(D.IsBusy());
  Form.reset();
  EXPECT_TRUE(Boxes.empty()) << "no box from a window that is going";
  EXPECT_TRUE(QFile::exists(QString::fromStdString(DownloadDir + "/gone.bin")));
}
