/*
 * Draws with Qt and reads the pixels back on three levels: the bare canvas, single theme elements,
 * and the widget that hosts a TwkProgressBar. The theme fixture installs its Theme as the global
 * service; the widget fixture adds a form, a host, a bar and a plan that the bar borrows through
 * OnPaint. Expected colours for the widget come mostly from drawing the same element on a canvas
 * of its own, so they follow the palette. The services are installed before the bar exists and
 * removed after it is gone.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QWidget>
#include <memory>
#include <vector>

#include "helper_qt_app.h"
#include "progress/qt/wkQtBarWidget.h"
#include "progress/qt/wkQtCanvas.h"
#include "progress/qt/wkQtThemeServices.h"
#include "progress/wkProgressBar.h"

namespace {

// Sum of the three channel differences, from 0 for equal colours to 765 for black against white;
// alpha does not count. (10, 20, 30) and (1, 2, 3) are 9 + 18 + 27 = 54 apart.
int Distance(QColor A, QColor B) {
  return std::abs(A.red() - B.red()) + std::abs(A.green() - B.green()) + std::abs(A.blue() - B.blue());
}

// Installs the Qt visual styles for one test.
struct QtThemeTest : ::testing::Test {
  TwkQtThemeServices Theme;
  void SetUp() override {
    ApplyPaletteToSystemColors(QApplication::palette());
    SetThemeServices(&Theme);
  }
  void TearDown() override { SetThemeServices(nullptr); }
  // The fill state whose colour Pixel is nearest to, or 0 when the groove's
  // background (the palette's Base) is nearer than any fill.
  int Classify(QColor Pixel) const {
    int Best = 0, BestDistance = Distance(Pixel, QApplication::palette().color(QPalette::Base));
    for (int State : {PBFS_NORMAL, PBFS_ERROR, PBFS_PAUSED, PBFS_PARTIAL}) {
      int D = Distance(Pixel, Theme.FillColor(State));
      // Strictly nearer: a tie stays with the groove, or with the state tried first.
      if (D < BestDistance) {
        Best = State;
        BestDistance = D;
      }
    }
    return Best;
  }
};

}  // namespace

TEST(QtCanvas, FillsFramesAndCopiesBitmapsInTheirColours) {
  TwkQtCanvas C(10, 6);
  C.SetBrushColor(RGB(10, 20, 30));
  C.FillRect(Rect(1, 1, 4, 3));
  C.FillRect(Rect(6, 1, 6, 5));  // empty: nothing
  // Has to follow the canvas, since later checks read through it what is drawn after this line.
  const QImage& I = C.GetImage();
  EXPECT_EQ(I.pixelColor(1, 1), QColor(10, 20, 30)) << "0x00BBGGRR read as red, green, blue";
  EXPECT_EQ(I.pixelColor(3, 2), QColor(10, 20, 30));
  EXPECT_EQ(qAlpha(I.pixel(4, 1)), 0) << "the right and bottom edges are exclusive";
  EXPECT_EQ(qAlpha(I.pixel(6, 1)), 0);
  // The colour table is global, so it is changed just around the drawing and put back to white for
  // the tests that follow.
  SetSystemColor(COLOR_WINDOW, RGB(1, 2, 3));
  C.SetBrushColor(clWindow);
  C.FrameRect(Rect(5, 0, 9, 4));
  SetSystemColor(COLOR_WINDOW, clWhite);
  EXPECT_EQ(I.pixelColor(5, 0), QColor(1, 2, 3)) << "system colours resolve";
  EXPECT_EQ(I.pixelColor(8, 3), QColor(1, 2, 3));
  EXPECT_EQ(qAlpha(I.pixel(6, 1)), 0) << "a frame leaves its inside alone";

  std::unique_ptr<TCanvas> B = C.CreateCompatibleBitmap(3, 3);
  auto* Bitmap = dynamic_cast<TwkQtCanvas*>(B.get());
  ASSERT_NE(Bitmap, nullptr);
  EXPECT_EQ(Bitmap->GetImage().size(), QSize(3, 3));
  Bitmap->SetBrushColor(RGB(200, 0, 0));
  Bitmap->FillRect(Rect(0, 0, 1, 3));
  // The bitmap lands on columns 2 to 4 and rows 1 to 3. Pixel (3, 2) held the first fill and now
  // receives a transparent pixel, which tells copying from blending.
  C.Draw(2, 1, *Bitmap);
  EXPECT_EQ(I.pixelColor(2, 2), QColor(200, 0, 0));
  EXPECT_EQ(qAlpha(I.pixel(3, 2)), 0) << "a copy: transparent bitmap pixels replace what the canvas had";
  EXPECT_EQ(I.pixelColor(1, 1), QColor(10, 20, 30)) << "outside the bitmap the canvas stays";
}

TEST_F(QtThemeTest, FourFillStatesLookDifferent) {
  EXPECT_TRUE(Theme.Available());
  const int States[] = {PBFS_NORMAL, PBFS_ERROR, PBFS_PAUSED, PBFS_PARTIAL};
  std::vector<QColor> Seen;
  for (int State : States) {
    for (int Part : {PP_FILL, PP_FILLVERT}) {
      const bool Vertical = Part == PP_FILLVERT;
      TwkQtCanvas C(Vertical ? 14 : 60, Vertical ? 60 : 14);
      Theme.DrawElement(C, Part, State, Rect(0, 0, C.GetWidth(), C.GetHeight()));
      QColor Middle = C.GetImage().pixelColor(C.GetWidth() / 2, C.GetHeight() / 2);
      EXPECT_EQ(qAlpha(C.GetImage().pixel(C.GetWidth() / 2, C.GetHeight() / 2)), 255);
      EXPECT_EQ(Classify(Middle), State)
          << "part " << Part << " state " << State << ": " << Middle.name().toStdString();
      // Vertical fills stay out: the two fills of one state may look alike and would then fail the
      // pairwise distance below.
      if (!Vertical) Seen.push_back(Middle);
    }
  }
  for (size_t I = 0; I < Seen.size(); ++I)
    for (size_t J = I + 1; J < Seen.size(); ++J)
      EXPECT_GT(Distance(Seen[I], Seen[J]), 40) << I << " vs " << J;
  // The empty groove is neither.
  TwkQtCanvas G(60, 14);
  Theme.DrawElement(G, PP_TRANSPARENTBAR, PBBS_PARTIAL, Rect(0, 0, 60, 14));
  EXPECT_EQ(Classify(G.GetImage().pixelColor(30, 7)), 0);
  TwkQtCanvas O(60, 14);
  Theme.DrawElement(O, PP_PULSEOVERLAY, 0, Rect(0, 0, 60, 14));
  EXPECT_EQ(qAlpha(O.GetImage().pixel(30, 7)), 0) << "overlays are animations: nothing in a still image";
}

namespace {

// A form with the bar of the main window: 599 x 16 at (8, 8), default scheme.
struct QtBarWidgetTest : QtThemeTest {
  std::unique_ptr<QWidget> Form;
  // Owned by Form as its child widget, hence the raw pointer; it dangles once Form is reset.
  TwkQtBarWidget* Host = nullptr;
  std::unique_ptr<TwkProgressBar> Bar;
  TwkResourceStateList Plan;

  void SetUp() override {
    QtThemeTest::SetUp();
    Form = std::make_unique<QWidget>();
    Form->resize(615, 32);
    Host = new TwkQtBarWidget(Form.get());
    Bar = std::make_unique<TwkProgressBar>(nullptr);
    Bar->SetBounds(8, 8, 599, 16);
    Bar->OnPaint = [this](TObject*, TwkResourceStateList*& L) { L = &Plan; };
    Host->SetControl(Bar.get());
  }
  void TearDown() override {
    // Deletes Host too, while the bar it shows still exists. A test may have reset Bar already;
    // the second reset then does nothing.
    Form.reset();
    Bar.reset();
    QtThemeTest::TearDown();
  }
  // Five ranges of 1000 bytes: 600 running, 1000 done, 300 running, none, 800 running.
  void FiveRanges() {
    Plan.Clear();
    Plan.SetResourceSize(5000);
    const std::pair<int64_t, TwkProcessStatus> Ranges[] = {
        {600, psProcess}, {1000, psSuccess}, {300, psProcess}, {0, psProcess}, {800, psProcess}};
    // The ranges lie end to end, so they start at 0, 1000, 2000, 3000 and 4000. The bytes done add
    // up to 2700 of 5000.
    int64_t Pos = 0;
    for (auto [Done, Status] : Ranges) {
      TwkResourceStateItem* I = Plan.Add();
      I->SetResourcePos(Pos);
      I->SetBytesToProceed(1000);
      I->SetBytesProceed(Done);
      Plan.SetStatus(I, Status);
      Pos += 1000;
    }
  }
  // grab() paints the widget during the call, so no event loop has to run between a change and the
  // shot.
  QImage Shot() { return Host->grab().toImage(); }
  // The pixel at Row of the middle of a part drawn across Top..Bottom by itself.
  QColor Reference(int Part, int State, int Top, int Bottom, int Row) {
    // As high as the bar and drawn on the same rows, so shading across the height gives the same
    // colour at Row. Column 30 keeps away from both ends.
    TwkQtCanvas C(60, 16);
    Theme.DrawElement(C, Part, State, Rect(0, Top, 60, Bottom));
    return C.GetImage().pixelColor(30, Row);
  }
};

}  // namespace

TEST_F(QtBarWidgetTest, FiveRangeBarDrawsTotalAndRangesWhereTheGeometryPutsThem) {
  EXPECT_EQ(Host->geometry(), QRect(8, 8, 599, 16)) << "the widget takes the control's bounds";
  EXPECT_FALSE(Host->HandleAllocated());
  FiveRanges();
  Form->show();
  EXPECT_TRUE(Host->HandleAllocated());
  const QImage Image = Shot();
  ASSERT_EQ(Image.size(), QSize(599, 16));
  ASSERT_TRUE(Image.save(BuildFilePath("progress_qt_bar.png")));

  // Inner (1, 1, 598, 15): total area (1, 1, 598, 12), ranges (1, 12, 598, 15).
  // Total 2700/5000 of 597 -> 322 pixels, ending at 324 (325 widened). Ranges
  // start at 1 + 0, 119, 239, 358, 478 and are 72, 119, 36, 0, 96 long.
  const QColor Groove6 = Reference(PP_TRANSPARENTBAR, PBBS_PARTIAL, 0, 16, 6);
  const QColor Groove13 = Reference(PP_TRANSPARENTBAR, PBBS_PARTIAL, 0, 16, 13);
  const QColor Total = Reference(PP_FILL, PBFS_NORMAL, 1, 12, 6);
  const QColor Done = Reference(PP_FILL, PBFS_NORMAL, 12, 15, 13);
  const QColor Running = Reference(PP_FILL, PBFS_PARTIAL, 12, 15, 13);
  // Were these equal, the probes on row 13 could not tell a done range from a running one.
  ASSERT_NE(Done, Running);
  ASSERT_NE(Running, Groove13);
  // Row 6 lies in the total area, row 13 in the ranges. The X values keep a few pixels off the
  // computed ends: range 0 covers columns 1 to 73, so 70 is inside and 90 is past it.
  struct Probe {
    int X, Y;
    QColor Expected;
    const char* What;
  } Probes[] = {
      {40, 6, Total, "total"},          {320, 6, Total, "total near its end"},
      {330, 6, Groove6, "after total"}, {590, 6, Groove6, "after total"},
      {40, 13, Running, "range 0"},     {70, 13, Running, "range 0 near its end"},
      {90, 13, Groove13, "after 0"},    {150, 13, Done, "range 1, done"},
      {260, 13, Running, "range 2"},    {300, 13, Groove13, "after 2"},
      {420, 13, Groove13, "range 3"},   {474, 13, Groove13, "before 4"},
      {482, 13, Running, "range 4"},    {572, 13, Running, "range 4 near its end"},
      {582, 13, Groove13, "after 4"},
  };
  for (const Probe& P : Probes)
    EXPECT_EQ(Image.pixelColor(P.X, P.Y), P.Expected) << P.What << " at " << P.X << ", " << P.Y;
  EXPECT_NE(Image.pixelColor(40, 6), Image.pixelColor(40, 13)) << "total and ranges are separate bars";
  // The groove's corners show the form behind, not leftovers.
  EXPECT_EQ(qAlpha(Image.pixel(0, 0)), 255);
  if (Theme.IsPartiallyTransparent(PP_TRANSPARENTBAR, PBBS_PARTIAL)) {
    EXPECT_EQ(Image.pixelColor(0, 0), Form->palette().color(QPalette::Window));
  }
}

TEST_F(QtBarWidgetTest, ResizeMoveAndChangesRepaintTheImage) {
  FiveRanges();
  Form->show();
  // Bounds flow the other way here: moving the widget moves the control, whereas SetControl gave
  // the widget the control's bounds.
  Host->setGeometry(20, 4, 300, 16);
  EXPECT_EQ(Bar->GetLeft(), 20);
  EXPECT_EQ(Bar->GetTop(), 4);
  EXPECT_EQ(Bar->GetWidth(), 300);
  QImage Image = Shot();
  ASSERT_EQ(Image.size(), QSize(300, 16));
  // 2700/5000 of 298 -> 161: the total now ends at 163.
  const QColor Total = Reference(PP_FILL, PBFS_NORMAL, 1, 12, 6);
  EXPECT_EQ(Image.pixelColor(155, 6), Total);
  EXPECT_NE(Image.pixelColor(175, 6), Total);
  EXPECT_EQ(qAlpha(Image.pixel(299, 8)), 255) << "the frame moved to the new right edge";

  // Range 3 goes from nothing to full and the sum from 2700 to 3700, so column 175, beyond the old
  // end at 163, falls inside the total.
  Plan.GetItem(3)->SetBytesProceed(1000);
  Plan.SetStatus(Plan.GetItem(3), psSuccess);
  Bar->Changed();
  Image = Shot();
  EXPECT_EQ(Image.pixelColor(175, 6), Total) << "3700/5000 of 298 -> 221";

  // A hook that draws nothing leaves the window behind, not the last frame.
  const QColor Behind = Host->palette().color(QPalette::Window);
  Bar->OnCustomDraw = [](TObject*, TwkProgressBarItemType, TCanvas&, const TRect&, TColor, bool& Handled) {
    Handled = true;
  };
  Bar->Changed();
  EXPECT_EQ(Shot().pixelColor(155, 6), Behind);
  Bar->OnCustomDraw = nullptr;
  Bar->Changed();
  // Shows that the total is back, so the next check sees the effect of hiding and not a leftover
  // of the hook.
  ASSERT_EQ(Shot().pixelColor(155, 6), Total);
  Bar->SetVisible(false);
  Host->update();
  EXPECT_EQ(Shot().pixelColor(155, 6), Behind) << "a hidden bar shows nothing";
  Bar->SetVisible(true);

  // Here the bar dies before its host. The host must drop its pointer, and the last shot paints it
  // without a control.
  Bar.reset();
  EXPECT_EQ(Host->GetControl(), nullptr) << "a destroyed control leaves the widget";
  Host->update();
  EXPECT_EQ(Shot().size(), QSize(300, 16));
}
