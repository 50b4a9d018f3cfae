/*
 * Tests the progress bar without a real window: its pixel and colour arithmetic, the rectangles it
 * lays out and paints, its scheme and settings rules, and the text its settings are stored as. In
 * the fixture, Make builds a parent and a bar, PlanOf fills the plan that the bar borrows through
 * OnPaint, Paint collects the calls of the drawing hook in Drawn, and Rects picks one element type
 * out of them. Pixels and theme calls are read from the parent's recording canvas. The theme
 * service is global, so it is installed before the bar is made and removed after the bar is gone.
 */
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "progress/wkProgressBar.h"
#include "progress/wkRecordingCanvas.h"
#include "progress/wkThemeServices.h"

namespace {

// A window for the bar: lends it a recording canvas of the bar's size.
class TTestParent : public TControlParent {
 public:
  TTestParent(int W, int H) : Canvas(W, H) {}
  // Answers HandleAllocated; set to false, it makes the bar skip painting as if its window did not
  // exist yet.
  bool Window = true;
  // Counts finished paints, so a test can tell one repaint from two.
  int Painted = 0;
  TwkRecordingCanvas Canvas;
  bool HandleAllocated() const override { return Window; }
  TCanvas* GetControlCanvas() override { return &Canvas; }
  void ControlPainted() override { ++Painted; }
};

// Visual styles that record each element and paint it in a colour of its own.
class TTestTheme : public TwkThemeServices {
 public:
  // Set to false, it plays a platform without visual styles, which makes the bar refuse
  // UseWindowsThemes.
  bool IsAvailable = true;
  bool Available() const override { return IsAvailable; }
  void DrawElement(TCanvas& Canvas, int Part, int State, const TRect& R) override {
    // Recording needs the recording canvas; on another kind the element is just painted. Both
    // happen for the same call, so a test can check the order of the elements as well as the
    // resulting pixels.
    if (auto* Rec = dynamic_cast<TwkRecordingCanvas*>(&Canvas)) Rec->RecordTheme(Part, State, R);
    Canvas.SetBrushColor(Color(Part, State));
    Canvas.FillRect(R);
  }
  // Just the frame part lets the parent show through, so a paint that draws the frame once asks
  // for the parent's background once.
  bool IsPartiallyTransparent(int Part, int) const override { return Part == PP_TRANSPARENTBAR; }
  void DrawParentBackground(TCanvas&) override { ++ParentBackgrounds; }
  // Red comes from the part and green from the state, so part 11 in state 2 gives (110, 20, 7).
  // The casts wrap above 255: parts or states from 26 up could share a colour with a lower one.
  static TColor Color(int Part, int State) {
    return RGB(static_cast<uint8_t>(Part * 10), static_cast<uint8_t>(State * 10), 7);
  }
  int ParentBackgrounds = 0;
};

// One call of the drawing hook: what was drawn, where, and the colour the bar passed.
struct TDrawn {
  TwkProgressBarItemType Type;
  TRect R;
  TColor Color;
};

struct TBarTest : ::testing::Test {
  TTestTheme Theme;
  std::unique_ptr<TTestParent> Parent;
  std::unique_ptr<TwkProgressBar> Bar;
  TwkResourceStateList Plan;
  std::vector<TDrawn> Drawn;
  int Changes = 0;

  void SetUp() override {
    SetThemeServices(&Theme);
    Make(599, 16);
  }
  void TearDown() override {
    // Plan is declared after Bar and would be destroyed before it, and the bar may still use the
    // theme, so the bar goes first.
    Bar.reset();
    SetThemeServices(nullptr);
  }
  void Make(int W, int H) {
    // The old bar refers to the old parent, so it has to go before Parent is replaced.
    Bar.reset();
    Parent = std::make_unique<TTestParent>(W, H);
    Bar = std::make_unique<TwkProgressBar>(nullptr);
    Bar->SetBounds(0, 0, W, H);
    Bar->SetParent(Parent.get());
    Bar->OnPaint = [this](TObject*, TwkResourceStateList*& L) { L = &Plan; };
    // Handled is left as it came, so the bar still draws the element itself after it has been
    // noted here.
    Bar->OnCustomDraw = [this](TObject*, TwkProgressBarItemType T, TCanvas&, const TRect& R, TColor C,
                               bool&) {
      Drawn.push_back({T, R, C});
    };
    // Hooked up last, so the changes made while building the bar are not counted. Make does not
    // reset the counter; tests that count set it to 0 themselves where earlier edits would disturb
    // it.
    Bar->OnChanged = [this](TObject*) { ++Changes; };
  }
  void Paint() {
    // Setters can repaint on their own and leave entries behind; after this, Drawn holds the one
    // paint below.
    Drawn.clear();
    Bar->Paint();
  }
  std::vector<TRect> Rects(TwkProgressBarItemType T) const {
    std::vector<TRect> R;
    for (const TDrawn& D : Drawn)
      if (D.Type == T) R.push_back(D.R);
    return R;
  }
  // Ranges are pairs of position and bytes done, with one status for them all. The planned length
  // of a range is not set, so the expected bar lengths follow from the bytes done alone.
  void PlanOf(int64_t Size, std::vector<std::pair<int64_t, int64_t>> Ranges,
              TwkProcessStatus St = psProcess) {
    Plan.Clear();
    Plan.SetResourceSize(Size);
    for (auto& [Pos, Done] : Ranges) {
      TwkResourceStateItem* I = Plan.Add();
      I->SetResourcePos(Pos);
      I->SetBytesProceed(Done);
      Plan.SetStatus(I, St);
    }
  }
};

using Rs = std::vector<TRect>;

}  // namespace

// GoogleTest finds this by argument-dependent lookup, which would miss it inside the unnamed
// namespace; it makes failed comparisons show coordinates.
void PrintTo(const TRect& R, std::ostream* Os) {
  *Os << "(" << R.Left << ", " << R.Top << ", " << R.Right << ", " << R.Bottom << ")";
}

TEST(ProgressBarMath, ScaleToPixelsRoundsHalvesToEven) {
  // N / D of E pixels. Halves go to the even neighbour: 1/4 of 10 is 2.5 and gives 2, 3/4 of 10 is
  // 7.5 and gives 8. A denominator of 0 gives 0 instead of a division.
  struct Case {
    int64_t N, D;
    int E, Expected;
  } Cases[] = {{1, 4, 10, 2},    {3, 4, 10, 8},    {1, 2, 3, 2},
               {1, 2, 5, 2},     {20, 100, 15, 3}, {0, 7, 100, 0},
               {7, 7, 597, 597}, {1, 0, 10, 0},    {5LL << 40, 10LL << 40, 599, 300}};
  for (const Case& C : Cases)
    EXPECT_EQ(ScaleToPixels(C.N, C.D, C.E), C.Expected) << C.N << "/" << C.D << "*" << C.E;
}

TEST(ProgressBarMath, ScaleToPixelsStaysWithinTheExtent) {
  // The share N / D is held between 0 and 1, so the result lies between 0 and E: 3/2 of 5 gives 5,
  // and -1/4 of 10 gives 0. A negative extent keeps its sign, so 3/2 of -10 gives -10. With
  // INT64_MAX as N, a plain N * E would overflow.
  struct Case {
    int64_t N, D;
    int E, Expected;
  } Cases[] = {
      {3, 2, 5, 5},
      {-1, 4, 10, 0},
      {1, -4, 10, 0},
      {INT64_MAX, 1, 599, 599},
      {INT64_MIN, 1, 599, 0},
      {INT64_MAX, INT64_MAX, 597, 597},
      {1, INT64_MAX, INT32_MAX, 0},
      {INT64_MAX, 1, INT32_MAX, INT32_MAX},
      {1, 2, -10, -5},
      {3, 2, -10, -10},
  };
  for (const Case& C : Cases)
    EXPECT_EQ(ScaleToPixels(C.N, C.D, C.E), C.Expected) << C.N << "/" << C.D << "*" << C.E;
}

TEST(ProgressBarMath, ShiftColorKeepsChannelsThatWouldLeaveTheRange) {
  // A channel that would leave 0..255 stays as it is and is not clamped: 240 + 30 = 270 keeps 240,
  // while 10 becomes 40 and 100 becomes 130. Downwards, 10 - 30 keeps 10.
  EXPECT_EQ(ShiftColor(RGB(10, 240, 100), 30), RGB(40, 240, 130));
  EXPECT_EQ(ShiftColor(RGB(10, 240, 100), -30), RGB(10, 210, 70));
  EXPECT_EQ(ShiftColor(0x12345678, 30), 0x12345678u) << "top byte 0x01..0x7F: unchanged";
  SetSystemColor(COLOR_WINDOW, RGB(200, 200, 200));
  EXPECT_EQ(ShiftColor(clWindow, 30), RGB(230, 230, 230)) << "system colours shade as their RGB value";
  // The table of system colours is shared by the whole program, so the white is put back for later
  // tests.
  SetSystemColor(COLOR_WINDOW, clWhite);
}

TEST_F(TBarTest, MainWindowBarGivesTheDocumentedRectangles) {
  // The bytes done add up to 433. The third range has none, so its rectangle keeps zero width at 1
  // + 398 = 399 and does not get the extra pixel.
  PlanOf(1000, {{0, 333}, {333, 100}, {666, 0}});
  Paint();
  EXPECT_EQ(Rects(gitFrame), (Rs{{0, 0, 599, 16}}));
  EXPECT_EQ(Rects(gitBackGround), (Rs{{1, 1, 598, 15}}));
  // total: 433/1000 of 597 = 258.501 -> 259, one pixel longer since it stops short
  EXPECT_EQ(Rects(gitProcessTotal), (Rs{{1, 1, 1 + 259 + 1, 12}}));
  // ranges: (1, 12, 598, 15); 333/1000*597 = 198.8 -> 199; 100/1000*597 = 59.7 -> 60
  EXPECT_EQ(Rects(gitProcessItem),
            (Rs{{1, 12, 1 + 199 + 1, 15}, {200, 12, 200 + 60 + 1, 15}, {399, 12, 399, 15}}));
  // With visual styles: frame part 11 state 2 over the whole bar, fills widened by a pixel.
  auto& Ops = Parent->Canvas.LastBitmapOps();
  std::vector<TwkCanvasOp> Themes;
  for (auto& O : Ops)
    if (O.Kind == TwkCanvasOp::okTheme) Themes.push_back(O);
  // The entries come in painting order: frame, total fill, its overlay, first range's fill, its
  // overlay. The indexes below rely on this, hence the ASSERT.
  ASSERT_GE(Themes.size(), 5u);
  EXPECT_EQ(Themes[0].Part, 11);
  EXPECT_EQ(Themes[0].State, 2);
  EXPECT_EQ(Themes[0].R, Rect(0, 0, 599, 16));
  EXPECT_EQ(Themes[1].Part, PP_FILL);
  EXPECT_EQ(Themes[1].State, PBFS_NORMAL) << "a running transfer's total bar is a normal fill";
  // The hook saw (1, 1, 261, 12); the theme gets one pixel more at both ends along the bar, hence
  // 0 and 262.
  EXPECT_EQ(Themes[1].R, Rect(0, 1, 262, 12));
  // The overlay follows its fill, and the test theme paints it solid, so a pixel in the total bar
  // ends up in the overlay's colour.
  EXPECT_EQ(Themes[2].Part, PP_PULSEOVERLAY);
  EXPECT_EQ(Themes[3].State, PBFS_PARTIAL) << "a running range is a partial fill";
  EXPECT_EQ(Theme.ParentBackgrounds, 1) << "the transparent frame part shows the parent behind";
  // The pixels of the window: the total bar's fill at the top, the range's below.
  EXPECT_EQ(Parent->Canvas.Pixel(100, 5), TTestTheme::Color(PP_PULSEOVERLAY, 0));
  // The elements are composed on a bitmap that reaches the window in a single draw.
  EXPECT_EQ(Parent->Canvas.BitmapsDrawn(), 1);
  EXPECT_EQ(Parent->Painted, 1);
}

TEST_F(TBarTest, BarsReachingTheFarEdgeEndThereAndEmptyRangesStayEmpty) {
  // Both ranges are done, so the total fills its area and ends at 598 without the extra pixel. The
  // first range does get it: 1 + 298 + 1 = 300, which overlaps the second, starting at 299, by one
  // column.
  PlanOf(1000, {{0, 500}, {500, 500}}, psSuccess);
  Paint();
  EXPECT_EQ(Rects(gitProcessTotal), (Rs{{1, 1, 598, 12}}));
  // 500/1000*597 = 298.5 -> 298 (even): the first range touches the second
  EXPECT_EQ(Rects(gitProcessItem), (Rs{{1, 12, 300, 15}, {299, 12, 598, 15}}));
  PlanOf(1000, {{0, 0}});
  Paint();
  EXPECT_EQ(Rects(gitProcessItem), (Rs{{1, 12, 1, 15}})) << "the hook still sees the empty bar";
  EXPECT_EQ(Rects(gitProcessTotal), (Rs{{1, 1, 1, 12}}));
}

// Plans as a damaged or hostile state file can give them: every bar stays inside
// its area, and nothing overflows on the way.
TEST_F(TBarTest, DamagedPlansDrawInsideTheBar) {
  const int64_t Huge = INT64_MAX;
  // Expected values are the usual arithmetic followed by clipping. For 10 bytes at position 5000
  // of 1000, the total is 10/1000 * 597 = 5.97, so 6 pixels plus one, ending at 8, while the range
  // itself collapses to an empty rectangle at the far edge.
  struct Case {
    const char* Name;
    TwkDrawOrientation Orientation;
    int64_t Size;
    std::vector<std::pair<int64_t, int64_t>> Ranges;
    Rs Total, Items;
  } Cases[] = {
      // ranges in (1, 12, 598, 15), the total bar in (1, 1, 598, 12)
      {"a range past the end", doHorisontal, 1000, {{5000, 10}}, {{1, 1, 8, 12}}, {{598, 12, 598, 15}}},
      {"more bytes than the resource",
       doHorisontal,
       1000,
       {{0, 1000000000000000000}},
       {{1, 1, 598, 12}},
       {{1, 12, 598, 15}}},
      // 900/1000*597 -> 537, 500/1000*597 -> 298: the bar would end at 836
      {"a range running past the far edge",
       doHorisontal,
       1000,
       {{900, 500}},
       {{1, 1, 300, 12}},
       {{538, 12, 598, 15}}},
      {"counts whose sum no int64_t holds",
       doHorisontal,
       1000,
       {{0, Huge}, {500, Huge}},
       {{1, 1, 598, 12}},
       {{1, 12, 598, 15}, {299, 12, 598, 15}}},
      {"everything at the limit",
       doHorisontal,
       Huge,
       {{Huge, Huge}},
       {{1, 1, 598, 12}},
       {{598, 12, 598, 15}}},
      // 16 x 100, vertical: ranges in (12, 1, 15, 99), growing upwards
      {"a range past the top", doVertical, 1000, {{5000, 10}}, {{1, 97, 12, 99}}, {{12, 1, 15, 1}}},
      {"a range running past the top", doVertical, 1000, {{900, 500}}, {{1, 49, 12, 99}}, {{12, 1, 15, 11}}},
  };
  for (const Case& C : Cases) {
    // A new bar starts horizontal, so each case builds its own and turns it where needed; nothing
    // carries over from the case before.
    if (C.Orientation == doVertical) {
      Make(16, 100);
      Bar->SetOrientation(doVertical);
    } else {
      Make(599, 16);
    }
    PlanOf(C.Size, C.Ranges);
    Paint();
    EXPECT_EQ(Rects(gitProcessTotal), C.Total) << C.Name;
    EXPECT_EQ(Rects(gitProcessItem), C.Items) << C.Name;
  }
}

TEST_F(TBarTest, BarsTooSmallForTheirFrameHaveAnEmptyInside) {
  // Taking the one-pixel frame off both sides of a bar 0 pixels wide would give left 1 and right
  // -1. The inside must come out empty instead, with no edge passing its opposite.
  for (int Side : {0, 1, 2}) {
    Make(Side, Side);
    PlanOf(1000, {{0, 500}, {500, 500}});
    Paint();
    for (const TDrawn& D : Drawn)
      EXPECT_TRUE(D.R.Right >= D.R.Left && D.R.Bottom >= D.R.Top)
          << Side << " x " << Side << ": element " << int(D.Type) << " turned inside out";
  }
}

TEST_F(TBarTest, OptionsAndSplitDecideTheAreas) {
  PlanOf(1000, {{0, 1000}}, psSuccess);
  // The split is the percentage of the inside that goes to the total bar. It matters when both
  // kinds are drawn; with one of them switched off, the other takes the whole inside, as the rows
  // with a split of 50 show.
  struct Case {
    TwkDrawPaintOptions Options;
    int Split;
    Rs Total, Items;
  } Cases[] = {
      {kDefaultDrawOptions, 100, {{1, 1, 598, 15}}, {{1, 15, 598, 15}}},
      // split 0: the total area ends at coordinate 0, the items cover the frame's top row
      {kDefaultDrawOptions, 0, {{1, 1, 598, 0}}, {{1, 0, 598, 15}}},
      {DrawOption(dpDrawItems), 50, {}, {{1, 1, 598, 15}}},
      {DrawOption(dpDrawTotal), 50, {{1, 1, 598, 15}}, {}},
      {0, 50, {}, {}},
  };
  for (const Case& C : Cases) {
    Bar->SetOptions(C.Options);
    Bar->SetProgressSplit(C.Split);
    Paint();
    EXPECT_EQ(Rects(gitProcessTotal), C.Total) << int(C.Options) << "/" << C.Split;
    EXPECT_EQ(Rects(gitProcessItem), C.Items) << int(C.Options) << "/" << C.Split;
    EXPECT_EQ(Rects(gitBackGround).size(), 1u);
  }
}

TEST_F(TBarTest, NoListOrNoSizeDrawsFrameAndBackgroundOnly) {
  Bar->OnPaint = nullptr;  // the bar's own, empty list
  Paint();
  EXPECT_EQ(Drawn.size(), 2u);
  Bar->OnPaint = [this](TObject*, TwkResourceStateList*& L) { L = &Plan; };
  // There are ranges here, but a size of 0 or less gives no scale to place them on, so the frame
  // and the background remain.
  for (int64_t Size : {0LL, -1LL}) {
    PlanOf(Size, {{0, 10}, {5, 10}});
    Paint();
    EXPECT_EQ(Drawn.size(), 2u) << Size;
  }
}

TEST_F(TBarTest, VerticalBarsGrowFromTheBottom) {
  Make(16, 100);
  // Turning the bar swaps its default scheme for the vertical twin, which also counts as a default
  // scheme and not as custom.
  Bar->SetOrientation(doVertical);
  EXPECT_EQ(Bar->GetDrawScheme(), dsWindowsThemeVert_1);
  PlanOf(1000, {{0, 250}, {500, 500}});
  Paint();
  // inner (1, 1, 15, 99); total area right = 15 - round(0.2*15) = 12
  EXPECT_EQ(Rects(gitProcessTotal), (Rs{{1, 99 - 74 - 1, 12, 99}}));  // 750/1000*98 = 73.5 -> 74
  // range 0: bottom 99, 250/1000*98 = 24.5 -> 24; range 1 starts 49 up, reaches the top
  EXPECT_EQ(Rects(gitProcessItem), (Rs{{12, 99 - 24 - 1, 15, 99}, {12, 1, 15, 99 - 49}}));
}

TEST_F(TBarTest, ColouredThreeDimensionalBarsAreShadedInBands) {
  Make(100, 20);
  Bar->SetUseWindowsThemes(false);
  EXPECT_EQ(Bar->GetDrawScheme(), dsWindowsXP_1);
  Bar->SetOptions(DrawOption(dpDrawTotal));
  // Half of the 98 inner pixels is 49, so the bar ends at 1 + 49 + 1 = 51: column 10 lies in the
  // bar and column 80 in the background.
  PlanOf(100, {{0, 50}}, psFailed);
  Paint();
  TwkRecordingCanvas& C = Parent->Canvas;
  EXPECT_EQ(C.Pixel(0, 0), RGB(0, 0, 255)) << "the blue frame";
  EXPECT_EQ(C.Pixel(80, 5), clWhite) << "white background beyond the bar";
  TColor Red = RGB(255, 0, 0);
  // Red is already 255 and stays, while green and blue rise from 0, so this band is (255, 30, 30).
  // The lower bands work the other way: -30 gives (225, 0, 0), since 0 cannot go lower.
  EXPECT_EQ(C.Pixel(10, 1), ShiftColor(Red, 30));
  EXPECT_EQ(C.Pixel(10, 3), ShiftColor(Red, 10));
  EXPECT_EQ(C.Pixel(10, 10), Red);
  EXPECT_EQ(C.Pixel(10, 15), ShiftColor(Red, -10));
  EXPECT_EQ(C.Pixel(10, 18), ShiftColor(Red, -30));
  // The flat style has no bands, so the top row now shows the plain status colour.
  Bar->SetStyle(dsFlat);
  Paint();
  EXPECT_EQ(C.Pixel(10, 1), Red);
}

TEST_F(TBarTest, SchemeStateMovesToCustomOnEditsOnly) {
  EXPECT_EQ(Bar->GetDrawScheme(), dsWindowsTheme_1);
  EXPECT_EQ(Bar->GetProgressSplit(), 80);
  Changes = 0;
  // dsCustom cannot be chosen directly, the current scheme is no change, and a split outside
  // 0..100 is refused; none of these may fire OnChanged.
  Bar->SetDrawScheme(dsCustom);
  Bar->SetDrawScheme(dsWindowsTheme_1);
  Bar->SetProgressSplit(101);
  Bar->SetProgressSplit(-1);
  EXPECT_EQ(Changes, 0) << "ignored assignments fire nothing";
  EXPECT_FALSE(Bar->IsProgressSplitStored());
  // An edit deep inside the colour sets has to travel up to the bar, which turns custom and fires
  // once.
  Bar->GetColors().GetItemColors().Set(psFailed, RGB(1, 2, 3));
  EXPECT_EQ(Bar->GetDrawScheme(), dsCustom);
  EXPECT_TRUE(Bar->IsItemColorsStored());
  EXPECT_EQ(Changes, 1);
  Bar->SetOrientation(doVertical);
  EXPECT_EQ(Bar->GetDrawScheme(), dsCustom) << "orientation never leaves custom";
  Changes = 0;
  Bar->SetDrawScheme(dsWindowsXP_2);
  EXPECT_EQ(Changes, 2) << "inside the scheme's application and once after";
  EXPECT_FALSE(Bar->GetUseWindowsThemes());
  EXPECT_EQ(Bar->GetColors().GetBackGround(), RGB(255, 251, 240));
  Bar->SetOrientation(doHorisontal);
  Bar->SetUseWindowsThemes(true);
  EXPECT_EQ(Bar->GetDrawScheme(), dsWindowsTheme_1);
  // Makes the scheme custom by an edit, so the next line can show that switching the visual styles
  // applies a default scheme over it and brings ds3D back.
  Bar->SetStyle(dsFlat);
  Bar->SetUseWindowsThemes(false);
  EXPECT_EQ(Bar->GetDrawScheme(), dsWindowsXP_1) << "custom edits are discarded";
  EXPECT_EQ(Bar->GetStyle(), ds3D);
  Theme.IsAvailable = false;
  Bar->SetUseWindowsThemes(true);
  EXPECT_FALSE(Bar->GetUseWindowsThemes()) << "no visual styles: falls back to false";
  EXPECT_EQ(Bar->GetDrawScheme(), dsWindowsXP_1);
  // Orientation twins: a theme scheme swaps, firing for the swap and the orientation.
  Theme.IsAvailable = true;
  Bar->SetUseWindowsThemes(true);
  Bar->SetDrawScheme(dsWindowsThemeXP);
  Changes = 0;
  Bar->SetOrientation(doVertical);
  EXPECT_EQ(Bar->GetDrawScheme(), dsWindowsThemeXPVert);
  // Two from applying the twin scheme, as with SetDrawScheme above, and one from the orientation
  // itself.
  EXPECT_EQ(Changes, 3);
}

TEST_F(TBarTest, AssignOfSetsCopiesAndTurnsCustom) {
  TwkProgressBar Other(nullptr);
  Other.SetDrawScheme(dsWindowsXP_3);
  Bar->GetColors().Assign(&Other.GetColors());
  EXPECT_EQ(Bar->GetDrawScheme(), dsCustom);
  EXPECT_EQ(Bar->GetColors().GetFrame(), RGB(20, 133, 41));
  EXPECT_EQ(Bar->GetColors().GetTotalColors().Get(psSuccess), RGB(20, 101, 41));
  TStringList NotAColourSet;
  // A null source is refused with an exception.
  EXPECT_THROW(Bar->GetThemedStyles().Assign(nullptr), EConvertError);
}

TEST_F(TBarTest, HandledFrameStillShrinksTheInnerRectangle) {
  Bar->OnCustomDraw = [this](TObject*, TwkProgressBarItemType T, TCanvas&, const TRect& R, TColor C,
                             bool& Handled) {
    Drawn.push_back({T, R, C});
    // Claims the frame alone. The inside must still start at (1, 1), so a handler that draws its
    // own frame does not have it covered by the background.
    Handled = T == gitFrame;
  };
  PlanOf(1000, {{0, 10}});
  Paint();
  EXPECT_EQ(Rects(gitBackGround), (Rs{{1, 1, 598, 15}}));
  for (auto& O : Parent->Canvas.LastBitmapOps()) EXPECT_NE(O.Part, 11) << "no frame part drawn";
}

// Paint clears Drawn first, so an empty list means that the hook was not called in that paint.
// Each condition is restored before the next is tried, so one cause is tested at a time.
TEST_F(TBarTest, PaintsOnlyWhenItCanBeSeen) {
  PlanOf(1000, {{0, 10}});
  Bar->SetVisible(false);
  Paint();
  EXPECT_TRUE(Drawn.empty());
  Bar->SetDesigningState(true);
  Paint();
  EXPECT_FALSE(Drawn.empty()) << "a hidden bar paints while designed";
  Bar->SetDesigningState(false);
  Bar->SetVisible(true);
  Parent->Window = false;
  Paint();
  EXPECT_TRUE(Drawn.empty());
  Parent->Window = true;
  Bar->BeginLoading();
  Paint();
  EXPECT_TRUE(Drawn.empty());
  Bar->EndLoading();
}

TEST_F(TBarTest, HandlerExceptionPropagatesAndLeavesSettings) {
  PlanOf(1000, {{0, 10}});
  Bar->OnCustomDraw = [](TObject*, TwkProgressBarItemType T, TCanvas&, const TRect&, TColor, bool&) {
    // Thrown in the middle of a paint, when the frame, the background and the total have already
    // been passed to the hook.
    if (T == gitProcessItem) throw Exception("boom");
  };
  EXPECT_THROW(Bar->Paint(), Exception);
  EXPECT_EQ(Bar->GetDrawScheme(), dsWindowsTheme_1);
}

TEST_F(TBarTest, OwnListChangesRepaint) {
  Bar->OnPaint = nullptr;
  // Without an OnPaint handler the bar works from a list of its own; asking twice returns the same
  // object.
  TwkResourceStateList* Own = Bar->GetResourceState();
  ASSERT_NE(Own, nullptr);
  EXPECT_EQ(Own, Bar->GetResourceState());
  int Before = Parent->Painted;
  Own->SetResourceSize(100);
  Own->Add();
  // The two edits above bring one repaint and one change between them.
  EXPECT_EQ(Parent->Painted, Before + 1);
  EXPECT_EQ(Changes, 1);
}

namespace {

// Every setting of a bar, as one text to compare.
std::string Settings(TwkProgressBar& B) {
  std::ostringstream S;
  S << int(B.GetDrawScheme()) << " options " << int(B.GetOptions()) << " or " << int(B.GetOrientation())
    << " themes " << B.GetUseWindowsThemes() << " style " << int(B.GetStyle()) << " border "
    << int(B.GetBorderStyle()) << " split " << B.GetProgressSplit() << " align " << int(B.GetAlign())
    << " visible " << B.GetVisible();
  TwkDrawColors& C = B.GetColors();
  S << " colours " << C.GetBackGround() << " " << C.GetFrame();
  TwkThemedDrawStyles& T = B.GetThemedStyles();
  S << " parts " << T.GetBar() << " " << T.GetBarState() << " " << T.GetItem() << " " << T.GetTotal() << " "
    << T.GetMoveOverlay() << " " << T.GetPulseOverlay();
  // Covers the six statuses by number, 0 to 5. A new status would need this loop, the list in Six
  // and the loops over colours below extended, or the comparisons would miss it.
  for (int K = 0; K < 6; ++K) {
    auto St = static_cast<TwkProcessStatus>(K);
    S << " [" << C.GetItemColors().Get(St) << " " << C.GetTotalColors().Get(St) << " "
      << T.GetItemStates().Get(St) << " " << T.GetTotalStates().Get(St) << "]";
  }
  return S.str();
}

// The names of the properties a stored text holds, in order.
std::vector<std::string> StoredNames(TwkProgressBar& B) {
  TStringList Lines;
  Lines.SetText(WritePublishedText(B, "TwkProgressBar"));
  std::vector<std::string> Names;
  for (int I = 0; I < Lines.Count(); ++I) {
    // A property line reads "Name: value"; the opening "object" line and "end" carry no colon and
    // drop out. Cutting at the first colon keeps a value with colons from changing the name.
    size_t Colon = Lines[I].find(':');
    if (Colon != std::string::npos) Names.push_back(Trim(Lines[I].substr(0, Colon)));
  }
  return Names;
}

// The full names of one status set in stored order: "Colors.ItemColors" gives
// "Colors.ItemColors.StatusUnknown" and five more.
std::vector<std::string> Six(const std::string& Prefix) {
  std::vector<std::string> R;
  for (const char* N : {"StatusUnknown", "StatusSuccess", "StatusFailed", "StatusErrors", "StatusProcess",
                        "StatusTerminated"})
    R.push_back(Prefix + "." + N);
  return R;
}

// A bar whose default scheme is another one.
class TSecondThemeBar : public TwkProgressBar {
 public:
  using TwkProgressBar::TwkProgressBar;

 protected:
  // A virtual call from the constructor of TwkProgressBar would not reach this override, so the
  // bar needs another way to start with this scheme.
  TwkDrawScheme GetDefaultDrawScheme() const override { return dsWindowsTheme_2; }
};

}  // namespace

TEST_F(TBarTest, StoredSettingsReadBackIntoANewBar) {
  // Each edit is made on one bar, written as text and read into a fresh one. Comparing Settings
  // finds a value that was not stored, because the new bar would then still show its default.
  struct Case {
    const char* Name;
    std::function<void(TwkProgressBar&)> Edit;
  } Cases[] = {
      {"defaults", [](TwkProgressBar&) {}},
      {"a colour scheme", [](TwkProgressBar& B) { B.SetDrawScheme(dsWindowsXP_2); }},
      {"no visual styles", [](TwkProgressBar& B) { B.SetUseWindowsThemes(false); }},
      {"vertical: the twin", [](TwkProgressBar& B) { B.SetOrientation(doVertical); }},
      {"vertical with the horizontal scheme",
       [](TwkProgressBar& B) {
         // The order matters: turning the bar picks the vertical twin, and the next line then
         // overrides it with the horizontal scheme.
         B.SetOrientation(doVertical);
         B.SetDrawScheme(dsWindowsTheme_1);
       }},
      {"horizontal with a vertical scheme", [](TwkProgressBar& B) { B.SetDrawScheme(dsWindowsThemeVert_2); }},
      // dsCustom's own table has a split of 25: compared with it nothing would be stored
      {"custom split of 25", [](TwkProgressBar& B) { B.SetProgressSplit(25); }},
      {"one theme state", [](TwkProgressBar& B) { B.GetThemedStyles().GetItemStates().Set(psSuccess, 3); }},
      {"custom colours without visual styles",
       [](TwkProgressBar& B) {
         // Comes first because it applies a default scheme and would discard the edits below.
         B.SetUseWindowsThemes(false);
         B.GetColors().SetFrame(RGB(1, 2, 3));
         B.GetColors().GetTotalColors().Set(psErrors, RGB(4, 5, 6));
         B.SetStyle(dsFlat);
       }},
      {"vertical custom",
       [](TwkProgressBar& B) {
         B.SetOrientation(doVertical);
         B.SetBorderStyle(bsNone);
       }},
      {"items only, aligned, hidden",
       [](TwkProgressBar& B) {
         B.SetOptions(DrawOption(dpDrawItems));
         B.SetAlign(alTop);
         B.SetVisible(false);
       }},
  };
  for (const Case& C : Cases) {
    TwkProgressBar A(nullptr);
    C.Edit(A);
    const std::string Text = WritePublishedText(A, "TwkProgressBar");
    TwkProgressBar B(nullptr);
    ReadComponentText(B, Text);
    EXPECT_EQ(Settings(B), Settings(A)) << C.Name << "\n" << Text;
    // Writing the copy again must give the same text, so storing and reading settle at once.
    EXPECT_EQ(WritePublishedText(B, "TwkProgressBar"), Text) << C.Name;
  }
}

TEST_F(TBarTest, StoredTextHoldsWhatDiffersInThePublishedOrder) {
  using Names = std::vector<std::string>;
  struct Case {
    const char* Name;
    std::function<void(TwkProgressBar&)> Edit;
    Names Stored;
  } Cases[] = {
      {"defaults", [](TwkProgressBar&) {}, {}},
      {"one overlay",
       [](TwkProgressBar& B) { B.GetThemedStyles().SetPulseOverlay(0); },
       {"DrawScheme", "ThemedStyles.PulseOverlay"}},
      {"one state of a set", [](TwkProgressBar& B) { B.GetThemedStyles().GetTotalStates().Set(psFailed, 4); },
       [] {
         // Changing a single state stores the whole set of six.
         Names N{"DrawScheme"};
         for (const std::string& S : Six("ThemedStyles.TotalStates")) N.push_back(S);
         return N;
       }()},
      {"vertical with the horizontal scheme",
       [](TwkProgressBar& B) {
         B.SetOrientation(doVertical);
         B.SetDrawScheme(dsWindowsTheme_1);
       },
       {"Orientation", "DrawScheme"}},
  };
  for (const Case& C : Cases) {
    TwkProgressBar A(nullptr);
    C.Edit(A);
    EXPECT_EQ(StoredNames(A), C.Stored) << C.Name;
  }

  // Everything edited: every property, DrawScheme before what it assigns.
  TwkProgressBar A(nullptr);
  A.SetOptions(DrawOption(dpDrawTotal));
  A.SetOrientation(doVertical);
  // Comes before the style, split and colour edits, which the scheme it applies would overwrite.
  A.SetUseWindowsThemes(false);
  A.SetStyle(dsFlat);
  A.SetBorderStyle(bsNone);
  A.SetProgressSplit(50);
  TwkDrawColors& Colors = A.GetColors();
  // The numbers differ from one property to the next, so a value read into the wrong one shows up
  // in the final comparison of Settings.
  Colors.SetBackGround(1);
  Colors.SetFrame(2);
  for (TColor K = 0; K < 6; ++K) {
    Colors.GetItemColors().Set(static_cast<TwkProcessStatus>(K), 100 + K);
    Colors.GetTotalColors().Set(static_cast<TwkProcessStatus>(K), 200 + K);
  }
  TwkThemedDrawStyles& T = A.GetThemedStyles();
  T.SetBar(21);
  T.SetBarState(22);
  T.SetItem(23);
  // One state out of six, yet the expected list holds the names of the whole set.
  T.GetItemStates().Set(psUnknown, 24);
  T.SetTotal(25);
  T.GetTotalStates().Set(psUnknown, 26);
  T.SetMoveOverlay(27);
  T.SetPulseOverlay(28);
  A.SetAlign(alClient);
  A.SetVisible(false);
  Names Expected{"Options",     "Orientation",   "UseWindowsThemes",  "DrawScheme",  "Style",
                 "BorderStyle", "ProgressSplit", "Colors.BackGround", "Colors.Frame"};
  for (const char* Set : {"Colors.ItemColors", "Colors.TotalColors"})
    for (const std::string& S : Six(Set)) Expected.push_back(S);
  for (const char* N : {"ThemedStyles.Bar", "ThemedStyles.BarState", "ThemedStyles.Item"})
    Expected.push_back(N);
  for (const std::string& S : Six("ThemedStyles.ItemStates")) Expected.push_back(S);
  Expected.push_back("ThemedStyles.Total");
  for (const std::string& S : Six("ThemedStyles.TotalStates")) Expected.push_back(S);
  for (const char* N : {"ThemedStyles.MoveOverlay", "ThemedStyles.PulseOverlay", "Align", "Visible"})
    Expected.push_back(N);
  EXPECT_EQ(StoredNames(A), Expected);
  TwkProgressBar B(nullptr);
  ReadComponentText(B, WritePublishedText(A, "TwkProgressBar"));
  EXPECT_EQ(Settings(B), Settings(A));
}

TEST_F(TBarTest, ADerivedBarsDefaultSchemeIsInForceFromTheStart) {
  TSecondThemeBar B(nullptr);
  EXPECT_EQ(B.GetDrawScheme(), dsWindowsTheme_2);
  EXPECT_EQ(B.GetThemedStyles().GetTotal(), PP_CHUNK);
  EXPECT_EQ(WritePublishedText(B, "TSecondThemeBar"), "object TSecondThemeBar\nend\n")
      << "its own defaults are not stored";
  // Without visual styles the derived bar falls back to the common coloured scheme; its own
  // default counts just for the themed case.
  B.SetUseWindowsThemes(false);
  EXPECT_EQ(B.GetDrawScheme(), dsWindowsXP_1);
  B.SetUseWindowsThemes(true);
  EXPECT_EQ(B.GetDrawScheme(), dsWindowsTheme_2) << "visual styles back: its own default";
  // Drawn in its own scheme from the first paint.
  TSecondThemeBar P(nullptr);
  P.SetBounds(0, 0, 599, 16);
  P.SetParent(Parent.get());
  P.OnPaint = [this](TObject*, TwkResourceStateList*& L) { L = &Plan; };
  PlanOf(1000, {{0, 500}});
  P.Paint();
  // Drawing order again: the frame, then total and range, both a chunk followed by its overlay.
  std::vector<int> Parts;
  for (const TwkCanvasOp& O : Parent->Canvas.LastBitmapOps())
    if (O.Kind == TwkCanvasOp::okTheme) Parts.push_back(O.Part);
  EXPECT_EQ(Parts,
            (std::vector<int>{PP_TRANSPARENTBAR, PP_CHUNK, PP_PULSEOVERLAY, PP_CHUNK, PP_PULSEOVERLAY}));
}

// The layout is what the paint draws: the rectangles the drawing hook sees are the
// layout's, whatever the geometry, so that a display of another kind (the terminal
// bar of wkget) shows the ranges where the control does.
TEST_F(TBarTest, TheLayoutIsWhatThePaintDraws) {
  struct Case {
    int W, H;
    TwkDrawOrientation Orientation;
    TwkDrawPaintOptions Options;
    TwkBorderStyle Border;
    int Split;
  } Cases[] = {
      {599, 16, doHorisontal, kDefaultDrawOptions, bsFrame, 80},
      {599, 16, doHorisontal, kDefaultDrawOptions, bsNone, 50},
      {599, 16, doHorisontal, DrawOption(dpDrawItems), bsFrame, 80},
      {16, 100, doVertical, kDefaultDrawOptions, bsFrame, 30},
      {16, 100, doVertical, DrawOption(dpDrawTotal), bsNone, 80},
      {1, 1, doHorisontal, kDefaultDrawOptions, bsFrame, 80},
  };
  for (const Case& C : Cases) {
    Make(C.W, C.H);
    // Turning the bar can swap the scheme, which brings its own border and split, so this comes
    // before those settings.
    Bar->SetOrientation(C.Orientation);
    Bar->SetOptions(C.Options);
    Bar->SetBorderStyle(C.Border);
    Bar->SetProgressSplit(C.Split);
    // The plan mixes ordinary ranges with an empty one and one that runs past the end: 900 + 5000
    // of 1000. Paint and layout must clip it alike.
    PlanOf(1000, {{0, 333}, {333, 100}, {666, 0}, {900, 5000}});
    Paint();
    // Worked out from the plan, the size and the geometry, with no canvas involved.
    const TwkProgressBarLayout L = LayOutProgressBar(&Plan, C.W, C.H, Bar->GetGeometry());
    const std::string Name = std::to_string(C.W) + "x" + std::to_string(C.H) + " options " +
                             std::to_string(C.Options) + " split " + std::to_string(C.Split);
    // A bar without a border has no frame element, so the hook must not have seen one.
    EXPECT_EQ(Rects(gitFrame), L.HasFrame ? Rs{L.Frame} : Rs{}) << Name;
    EXPECT_EQ(Rects(gitBackGround), Rs{L.BackGround}) << Name;
    EXPECT_EQ(Rects(gitProcessTotal), L.HasTotal ? Rs{L.Total} : Rs{}) << Name;
    EXPECT_EQ(Rects(gitProcessItem), L.Items) << Name;
  }
  // No plan, or one without a size: frame and background only.
  const TwkProgressBarLayout None = LayOutProgressBar(nullptr, 599, 16, Bar->GetGeometry());
  EXPECT_FALSE(None.HasTotal);
  EXPECT_TRUE(None.Items.empty());
  // The range stays in the plan but a size of 0 leaves it nowhere to go.
  PlanOf(0, {{0, 10}});
  EXPECT_TRUE(LayOutProgressBar(&Plan, 599, 16, Bar->GetGeometry()).Items.empty());
}

// The colour a range shows where no visual style of the platform draws it.
TEST_F(TBarTest, PlainItemColoursFollowTheScheme) {
  // With no service installed, the colours below have to come from the bar's own settings.
  // TearDown clears the pointer again, which changes nothing.
  SetThemeServices(nullptr);
  TwkProgressBar Themed(nullptr);
  EXPECT_EQ(Themed.GetPlainItemColor(psProcess), RGB(60, 140, 220)) << "a running range: a partial fill";
  EXPECT_EQ(Themed.GetPlainItemColor(psFailed), RGB(218, 38, 38));
  Themed.GetThemedStyles().SetItem(PP_PULSEOVERLAY);
  EXPECT_EQ(Themed.GetPlainItemColor(psProcess), std::nullopt) << "an overlay fills nothing";
  TwkProgressBar Coloured(nullptr);
  // Now the colour scheme answers with its plain red instead of the shade that stands for the
  // themed error fill.
  Coloured.SetUseWindowsThemes(false);
  EXPECT_EQ(Coloured.GetPlainItemColor(psFailed), RGB(255, 0, 0));
}
