// The bar bound to a download control: which plan it draws, when it repaints, and
// how binding, rebinding and the end of items and controls leave it.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "components/wkDownLoader.h"
#include "progress/wkProgressBarDC.h"
#include "progress/wkRecordingCanvas.h"

namespace {

// Drives a real progress bar with a control and items that transfer nothing. A change to an item's
// plan travels through its control and the notifier bound there to the bar, which paints on the
// canvas held by the test parent. The fixture's draw handler records what was painted, and the
// tests compare those records with paint counts and notifier state. Expectations directly follow
// the change that causes them, so reports and repaints have to arrive synchronously.
class TTestControl : public TwkCustomInternetControl {
 public:
  using TwkCustomInternetControl::TwkCustomInternetControl;

 protected:
  void HttpRequestRemoved(TComponent*) override {}
};

// An item that never transfers: only its plan matters here.
class TTestItemOfClass : public TwkInternetItem {
 public:
  explicit TTestItemOfClass(TwkCustomInternetControl* C) : FControl(C) {}
  TwkCustomInternetControl* GetControl() const override { return FControl; }
  // Size bytes in ranges of Each bytes, Done of each received (one notice per change).
  void Plan(int64_t Size, int64_t Each, int64_t Done) {
    GetResourceState().Clear();
    GetResourceState().SetResourceSize(Size);
    // Each must be above zero or the loop never ends, and should divide Size, since the last range
    // is not shortened: 1000 by 200 gives positions 0, 200, 400, 600 and 800.
    for (int64_t Pos = 0; Pos < Size; Pos += Each) {
      TwkResourceStateItem* R = GetResourceState().Add();
      R->SetResourcePos(Pos);
      R->SetBytesToProceed(Each);
      // Add has already reported the range before its position and length were set, so the paint
      // that shows the range complete is the one this call triggers.
      GetResourceState().UpdateProceed(R, Done);
    }
  }

 protected:
  TStream* GetDataStreamForWork() override { return nullptr; }
  std::unique_ptr<TwkCustomThreader> CreateWorker(TStream*, bool) override { return nullptr; }

 private:
  TwkCustomInternetControl* FControl;
};

using TTestItem = TwkConcreteItem<TTestItemOfClass>;

class TTestParent : public TControlParent {
 public:
  // As large as the bar's bounds. One pixel of frame at each side leaves 597 of the 599 for the
  // ranges, the width the expected rectangles are worked out from.
  TwkRecordingCanvas Canvas{599, 16};
  int Painted = 0;
  bool HandleAllocated() const override { return true; }
  TCanvas* GetControlCanvas() override { return &Canvas; }
  void ControlPainted() override { ++Painted; }
};

struct BarBinding : ::testing::Test {
  // Declared before Bar and so destroyed after it, because the bar is given a plain pointer to
  // this parent.
  TTestParent Parent;
  std::unique_ptr<TwkProgressBarDC> Bar;
  std::vector<TRect> Ranges;  // the range bars of the last paint
  int Frames = 0, Backgrounds = 0, Changes = 0;

  void SetUp() override {
    Bar = std::make_unique<TwkProgressBarDC>(nullptr);
    Bar->SetBounds(0, 0, 599, 16);
    Bar->SetParent(&Parent);
    Bar->OnCustomDraw = [this](TObject*, TwkProgressBarItemType T, TCanvas&, const TRect& R, TColor, bool&) {
      // The frame marks the start of a paint. Clearing here keeps Ranges to the latest paint,
      // which works only while the frame is drawn before the ranges.
      if (T == gitFrame) {
        Ranges.clear();
        ++Frames;
      }
      if (T == gitBackGround) ++Backgrounds;
      if (T == gitProcessItem) Ranges.push_back(R);
    };
    Bar->OnChanged = [this](TObject*) { ++Changes; };
  }
  // What the last paint drew: only frame and background, or that many ranges.
  size_t RangesDrawn() const { return Ranges.size(); }
};

}  // namespace

TEST_F(BarBinding, BindingRegistersOneNotifierAndUnbindingFallsBackToTheOwnList) {
  TwkResourceStateList* Own = Bar->GetResourceState();
  ASSERT_NE(Own, nullptr);
  TTestControl C(nullptr);
  Bar->SetInternetControl(&C);
  EXPECT_EQ(C.NotifierCount(), 1);
  TwkProgressBarDCNotifier* N = Bar->GetNotifier();
  ASSERT_NE(N, nullptr);
  EXPECT_EQ(N->GetControl(), &C);
  EXPECT_EQ(N->GetBar(), Bar.get());
  EXPECT_EQ(Parent.Painted, 0) << "binding does not repaint";
  EXPECT_EQ(Bar->GetResourceState(), nullptr) << "no report yet";
  Bar->Paint();
  EXPECT_EQ(Frames, 1);
  EXPECT_EQ(Backgrounds, 1);
  EXPECT_EQ(RangesDrawn(), 0u) << "frame and background only";

  Bar->SetInternetControl(&C);
  EXPECT_EQ(C.NotifierCount(), 1);
  EXPECT_EQ(Bar->GetNotifier(), N) << "the same control: the same notifier";

  Bar->SetInternetControl(nullptr);
  EXPECT_EQ(C.NotifierCount(), 0);
  EXPECT_EQ(Bar->GetNotifier(), nullptr);
  EXPECT_EQ(Bar->GetResourceState(), Own);
  Own->SetResourceSize(100);
  // The Paint above left Ranges empty and none is called here, so the one range expected next can
  // only come from the own list's change reaching the bar.
  Own->Add()->SetBytesProceed(10);
  EXPECT_EQ(RangesDrawn(), 1u) << "the own list repaints the bar again";
}

TEST_F(BarBinding, EveryPlanReportRepaintsWithTheReportingItemsPlan) {
  TTestControl C(nullptr);
  TTestItem A(&C), B(&C);
  Bar->SetInternetControl(&C);
  A.Plan(1000, 200, 100);  // five ranges: Add and UpdateProceed each report
  // Five ranges with two reports each make 10, which leaves no paint for Clear, SetResourceSize or
  // the setters of position and length.
  EXPECT_EQ(Parent.Painted, 10);
  EXPECT_EQ(Changes, 10) << "each repaint is followed by OnChanged";
  EXPECT_EQ(Bar->GetNotifier()->GetCurrentItem(), &A);
  EXPECT_EQ(Bar->GetResourceState(), &A.GetResourceState());
  EXPECT_EQ(RangesDrawn(), 5u);
  // 100/1000 of 597 = 59.7 -> 60 pixels, widened by one; range 1 starts at 1 + 119.4.
  EXPECT_EQ(Ranges[0], Rect(1, 12, 62, 15));
  // The start, 120.4, is drawn at 120, and 60 pixels plus the extra one put the right edge at 181.
  EXPECT_EQ(Ranges[1], Rect(120, 12, 181, 15));

  // Two ranges against the five of A: the count alone tells which plan was painted.
  B.Plan(1000, 500, 500);
  EXPECT_EQ(Bar->GetNotifier()->GetCurrentItem(), &B);
  EXPECT_EQ(RangesDrawn(), 2u);
  // Alternating reports switch the bar at every report.
  for (int K = 0; K < 3; ++K) {
    A.GetResourceState().UpdateProceed(A.GetResourceState().GetItem(0), 150 + K);
    EXPECT_EQ(RangesDrawn(), 5u) << K;
    // Without an item the status concerns the list as a whole. The ranges stay as they are, yet
    // the report still makes B the current item.
    B.GetResourceState().SetStatus(nullptr, psProcess);
    EXPECT_EQ(RangesDrawn(), 2u) << K;
  }
  // A paint handler still chooses the list.
  TwkResourceStateList Mine;
  Mine.SetResourceSize(10);
  Mine.Add();
  // The list pointer comes by reference, so the handler can replace it. A reports five ranges, but
  // the single one in Mine is drawn.
  Bar->OnPaint = [&](TObject*, TwkResourceStateList*& L) { L = &Mine; };
  A.GetResourceState().SetStatus(nullptr, psProcess);
  EXPECT_EQ(RangesDrawn(), 1u);
}

TEST_F(BarBinding, RebindingLeavesTheFirstControlsReportsBehind) {
  TTestControl C1(nullptr), C2(nullptr);
  TTestItem A(&C1), B(&C2);
  Bar->SetInternetControl(&C1);
  A.Plan(1000, 500, 10);
  Bar->SetInternetControl(&C2);
  EXPECT_EQ(C1.NotifierCount(), 0);
  EXPECT_EQ(C2.NotifierCount(), 1);
  EXPECT_EQ(Bar->GetResourceState(), nullptr) << "the new control has not reported yet";
  const int Before = Parent.Painted;
  // The control and its item are both still alive, so only the removed notifier keeps this report
  // from the bar.
  A.GetResourceState().SetStatus(nullptr, psProcess);
  EXPECT_EQ(Parent.Painted, Before) << "the first control no longer reaches the bar";
  B.Plan(1000, 250, 10);
  EXPECT_EQ(RangesDrawn(), 4u);
}

TEST_F(BarBinding, AnItemThatGoesIsNoLongerDrawn) {
  TTestControl C(nullptr);
  auto A = std::make_unique<TTestItem>(&C);
  auto B = std::make_unique<TTestItem>(&C);
  Bar->SetInternetControl(&C);
  B->Plan(1000, 500, 10);
  // A has to plan last: that makes it the current item, so the end of B below is that of an item
  // not being shown.
  A->Plan(1000, 250, 10);
  B.reset();
  EXPECT_EQ(Bar->GetNotifier()->GetCurrentItem(), A.get()) << "another item's end changes nothing";
  const int Before = Parent.Painted;
  // The bar's plan belongs to this item, so the notifier must let go of it here, or the Paint
  // below would read a destroyed list.
  A.reset();
  EXPECT_EQ(Bar->GetNotifier()->GetCurrentItem(), nullptr);
  EXPECT_EQ(Parent.Painted, Before) << "no repaint for a deletion";
  EXPECT_EQ(RangesDrawn(), 4u) << "the last image stays until the next paint";
  Bar->Paint();
  EXPECT_EQ(RangesDrawn(), 0u);
  EXPECT_EQ(Backgrounds, Frames);
}

TEST_F(BarBinding, TheDownloadersPlanReachesTheBarAndItsEndUnbindsIt) {
  auto D = std::make_unique<TwkDownLoader>(nullptr);
  Bar->SetInternetControl(D.get());
  D->GetResourceState().Init(5, 5000);
  EXPECT_EQ(Bar->GetResourceState(), &D->GetResourceState());
  D->GetResourceState().UpdateProceed(D->GetResourceState().GetItem(2), 500);
  ASSERT_EQ(RangesDrawn(), 5u);
  // Each of the five ranges covers 1000 bytes, so range 2 starts at 2000/5000 of 597. 239.8
  // becomes 240 where 120.4 became 120: positions round to the nearest pixel.
  EXPECT_EQ(Ranges[2], Rect(240, 12, 301, 15))
      << "range 2 at 1 + 238.8, 500/5000 of 597 = 59.7 -> 60, widened";
  // A change of the resource drops the plan: the bar shows the empty plan.
  D->SetURL("http://127.0.0.1/other.bin");
  EXPECT_EQ(RangesDrawn(), 0u);

  D.reset();
  EXPECT_EQ(Bar->GetInternetControl(), nullptr) << "the removal notice unbinds the bar";
  EXPECT_EQ(Bar->GetNotifier(), nullptr);
  ASSERT_NE(Bar->GetResourceState(), nullptr);
  // The plan shown before went with the downloader, so this has to be the bar's own list again.
  Bar->GetResourceState()->SetResourceSize(10);
  Bar->GetResourceState()->Add()->SetBytesProceed(5);
  EXPECT_EQ(RangesDrawn(), 1u) << "and it works on its own list";
}

// Does without the fixture, whose bar outlives the controls in a test body; here the bar must go
// first.
TEST(BarBindingEnd, ABarThatGoesFirstLeavesTheControlWorking) {
  TTestControl C(nullptr);
  TTestItem A(&C);
  {
    TwkProgressBarDC Bar(nullptr);
    Bar.SetInternetControl(&C);
    EXPECT_EQ(C.NotifierCount(), 1);
  }
  EXPECT_EQ(C.NotifierCount(), 0);
  // Nothing is expected after this call: the check is that no report runs into the destroyed bar.
  A.Plan(100, 50, 5);  // reports reach nobody
  // Binding, unbinding and the control going in either order, under the sanitizers.
  auto C2 = std::make_unique<TTestControl>(nullptr);
  auto Bar = std::make_unique<TwkProgressBarDC>(nullptr);
  Bar->SetInternetControl(C2.get());
  Bar->SetInternetControl(&C);
  // The bar has moved on to C, so a removal notice from this control must not clear the newer
  // binding.
  C2.reset();
  EXPECT_EQ(Bar->GetInternetControl(), &C) << "the first control's end is no concern of the bar any more";
  Bar.reset();
  EXPECT_EQ(C.NotifierCount(), 0);
}
