/*
 * Draws a progress bar for a resource that arrives in ranges: one bar for the total and a strip
 * with a bar for each range, in plain colours or through the platform's visual styles. A row of
 * the scheme table supplies the look and is loaded silently, while later edits of single values go
 * through MarkCustom and then Changed, which paints at once and calls OnChanged. Painting picks a
 * plan, lets LayOutProgressBar compute the rectangles, and draws frame, background, total and
 * ranges in that order into an offscreen bitmap. The default scheme is settled on first use, so
 * setters of scheme values settle it before they write.
 */
#include "progress/wkProgressBar.h"

#include <algorithm>
#include <cfenv>
#include <cmath>
#include <cstdint>
#include <utility>

#include "progress/wkThemeServices.h"

namespace {

// The rows below are filled by position, so a new field has to be added at the same place in all
// ten of them. Note that the colours list items before totals, while the part and state numbers
// list totals before items.
struct TSchemeRow {
  TwkDrawStyle Style;
  TwkBorderStyle Border;
  // Percentage of the bar's thickness that the total gets when the ranges are drawn too; the
  // ranges get the rest.
  int32_t Split;
  // Copied into FUseWindowsThemes when the scheme is loaded, and so chooses between part numbers
  // and plain colours in drawing.
  bool Themes;
  TColor BackGround, Frame;
  // The six values are indexed by status, in the order of kProcessStatusNames: in dsWindowsXP_1
  // index 2, StatusFailed, is red and index 3, StatusErrors, is yellow.
  TColor Items[6], Totals[6];
  // Part and state numbers handed to DrawElement. An overlay of 0 is not drawn at all.
  int32_t Bar, BarState, Total, TotalStates[6], Item, ItemStates[6], MoveOverlay, PulseOverlay;
};

constexpr TColor Blue = RGB(0, 0, 255), Red = RGB(255, 0, 0), Yellow = RGB(255, 255, 0),
                 Green = RGB(0, 128, 0);
constexpr TColor Xp2 = RGB(166, 202, 240), Silver = RGB(192, 192, 192);
constexpr TColor Xp3 = RGB(20, 133, 41), Xp3Total = RGB(20, 101, 41), Xp3Red = RGB(214, 13, 23),
                 Xp3Yellow = RGB(244, 197, 11);
// A macro because an array member cannot be initialised from another array, only from a braced
// list.
#define BLACK6 \
  { clBlack, clBlack, clBlack, clBlack, clBlack, clBlack }
#define ZERO6 \
  { 0, 0, 0, 0, 0, 0 }

// Indexed by TwkDrawScheme.
const TSchemeRow kSchemes[10] = {
    // dsCustom
    {ds3D, bsFrame, 25, false, clBlack, clBlack, BLACK6, BLACK6, 0, 0, 0, ZERO6, 0, ZERO6, 0, 0},
    // dsWindowsXP_1
    {ds3D,
     bsFrame,
     25,
     false,
     clWhite,
     Blue,
     {Blue, Blue, Red, Yellow, Blue, Blue},
     {Green, Green, Red, Yellow, Green, Green},
     0,
     0,
     0,
     ZERO6,
     0,
     ZERO6,
     0,
     0},
    // dsWindowsXP_2
    {ds3D,
     bsFrame,
     25,
     false,
     RGB(255, 251, 240),
     Xp2,
     {Xp2, Xp2, Silver, Silver, Xp2, Xp2},
     {Xp2, Xp2, Silver, Silver, Xp2, Xp2},
     0,
     0,
     0,
     ZERO6,
     0,
     ZERO6,
     0,
     0},
    // dsWindowsXP_3
    {ds3D,
     bsFrame,
     25,
     false,
     RGB(0, 85, 229),
     Xp3,
     {Xp3, Xp3, Xp3Red, Xp3Yellow, Xp3, Xp3},
     {Xp3Total, Xp3Total, Xp3Red, Xp3Yellow, Xp3Total, Xp3Total},
     0,
     0,
     0,
     ZERO6,
     0,
     ZERO6,
     0,
     0},
    // dsWindowsTheme_1
    {ds3D,
     bsFrame,
     80,
     true,
     clWindow,
     clBlack,
     BLACK6,
     BLACK6,
     11,
     2,
     5,
     {1, 1, 2, 3, 1, 1},
     5,
     {4, 1, 2, 3, 4, 4},
     0,
     7},
    // dsWindowsThemeVert_1
    {ds3D,
     bsFrame,
     80,
     true,
     clWindow,
     clBlack,
     BLACK6,
     BLACK6,
     12,
     2,
     6,
     {1, 1, 2, 3, 1, 1},
     6,
     {4, 1, 2, 3, 4, 4},
     0,
     9},
    // dsWindowsTheme_2
    {ds3D, bsFrame, 80, true, clWindow, clBlack, BLACK6, BLACK6, 11, 2, 3, ZERO6, 3, ZERO6, 0, 7},
    // dsWindowsThemeVert_2
    {ds3D, bsFrame, 80, true, clWindow, clBlack, BLACK6, BLACK6, 12, 2, 4, ZERO6, 4, ZERO6, 0, 9},
    // dsWindowsThemeXP
    {ds3D, bsNone, 80, true, clWindow, clBlack, BLACK6, BLACK6, 0, 0, 3, ZERO6, 3, ZERO6, 0, 0},
    // dsWindowsThemeXPVert
    {ds3D, bsNone, 80, true, clWindow, clBlack, BLACK6, BLACK6, 0, 0, 4, ZERO6, 4, ZERO6, 0, 0},
};
#undef BLACK6
#undef ZERO6

// A scheme beyond the table reads the dsCustom row instead of memory past its end.
const TSchemeRow& Row(TwkDrawScheme S) { return kSchemes[S <= dsWindowsThemeXPVert ? S : dsCustom]; }

// A theme scheme's twin for the other orientation; any other scheme is its own.
TwkDrawScheme OrientationTwin(TwkDrawScheme S, TwkDrawOrientation O) {
  struct TTwin {
    TwkDrawScheme From;
    TwkDrawOrientation O;
    TwkDrawScheme To;
  };
  // Each pair appears in both directions, so turning a bar and turning it back restores its
  // scheme: dsWindowsTheme_1 becomes dsWindowsThemeVert_1 for doVertical, and that becomes
  // dsWindowsTheme_1 again for doHorisontal. A new theme scheme with two orientations needs both
  // entries.
  static const TTwin Twins[] = {
      {dsWindowsTheme_1, doVertical, dsWindowsThemeVert_1},
      {dsWindowsTheme_2, doVertical, dsWindowsThemeVert_2},
      {dsWindowsThemeXP, doVertical, dsWindowsThemeXPVert},
      {dsWindowsThemeVert_1, doHorisontal, dsWindowsTheme_1},
      {dsWindowsThemeVert_2, doHorisontal, dsWindowsTheme_2},
      {dsWindowsThemeXPVert, doHorisontal, dsWindowsThemeXP},
  };
  for (const TTwin& T : Twins)
    if (T.From == S && T.O == O) return T.To;
  // Also the way out for a scheme that already suits the orientation.
  return S;
}

// Rendering of part and state numbers where the platform has no visual style for
// progress bars: the fill states keep their usual meaning in colour.
class TFallbackTheme : public TwkThemeServices {
 public:
  // Makes SetUseWindowsThemes refuse to switch themes on. A bar whose scheme has themes on from
  // the start still draws through this class.
  bool Available() const override { return false; }
  void DrawElement(TCanvas& Canvas, int Part, int State, const TRect& R) override {
    const std::optional<TColor> Inside = FallbackThemeColor(Part, State);
    if (!Inside) return;  // overlays are animations; a still image has none
    Canvas.SetBrushColor(*Inside);
    Canvas.FillRect(R);
    // The track parts get a grey outline over their fill; the fill parts stay plain.
    if (Part == PP_BAR || Part == PP_BARVERT || Part == PP_TRANSPARENTBAR || Part == PP_TRANSPARENTBARVERT) {
      Canvas.SetBrushColor(RGB(160, 160, 160));
      Canvas.FrameRect(R);
    }
  }
  bool IsPartiallyTransparent(int Part, int) const override {
    return Part == PP_TRANSPARENTBAR || Part == PP_TRANSPARENTBARVERT;
  }
  void DrawParentBackground(TCanvas&) override {}
};

// Asked anew at each use, so nothing holds on to a service the platform may replace. The fallback
// is a function static and outlives the reference returned.
TwkThemeServices& Theme() {
  static TFallbackTheme Fallback;
  TwkThemeServices* S = GetThemeServices();
  return S != nullptr ? *S : Fallback;
}

bool Horizontal(const TwkProgressBarGeometry& G) { return G.Orientation == doHorisontal; }

// The total bar in its area A: as long as the share that has arrived, and a pixel
// longer where it stops short of the far edge, so that it meets what follows.
TRect TotalBar(const TRect& A, const TwkResourceStateList& L, const TwkProgressBarGeometry& G) {
  // The bar grows from the left, or from the bottom when vertical. With A from 1 to 149 and half
  // the bytes there, n is 74 and the bar spans 1 to 75, then 76 with the extra pixel. With nothing
  // received n is 0 and no pixel is added, so the bar stays empty.
  int64_t N = L.GetBytesProceed(), S = L.GetResourceSize();
  TRect Bar;
  if (Horizontal(G)) {
    int n = ScaleToPixels(N, S, A.Right - A.Left);
    Bar = Rect(A.Left, A.Top, A.Left + n, A.Bottom);
    if (n != 0 && A.Left + n != A.Right) ++Bar.Right;
  } else {
    int n = ScaleToPixels(N, S, A.Bottom - A.Top);
    Bar = Rect(A.Left, A.Bottom - n, A.Right, A.Bottom);
    // Vertical bars grow upwards, so the extra pixel goes on top: for A from 1 to 101 at one half,
    // Top is 51 and then 50.
    if (n != 0 && A.Bottom - n != A.Top) --Bar.Top;
  }
  return Bar;
}

// A range's bar in the ranges' strip I.
TRect ItemBar(const TRect& I, int64_t Size, const TwkResourceStateItem& Item,
              const TwkProgressBarGeometry& G) {
  // Example for a strip from 1 to 149 and a size of 1000: a range at position 500 with 250 bytes
  // received starts at 1 + 74 = 75 and is 37 long, so it ends at 112, and at 113 with the extra
  // pixel.
  TRect Bar;
  // Start and length each lie within the area; a range that a damaged plan lets
  // run past the resource's end stops at the area's far edge.
  if (Horizontal(G)) {
    int W = I.Right - I.Left;
    int Left = I.Left + ScaleToPixels(Item.GetResourcePos(), Size, W);
    int n = ScaleToPixels(Item.GetBytesProceed(), Size, W);
    Bar = Rect(Left, I.Top, std::min(Left + n, I.Right), I.Bottom);
    if (n != 0 && Bar.Right != I.Right) ++Bar.Right;
  } else {
    int H = I.Bottom - I.Top;
    // Positions count from the bottom here, so the range at position 0 sits lowest and the cut at
    // the far edge uses max on the top coordinate.
    int Bottom = I.Bottom - ScaleToPixels(Item.GetResourcePos(), Size, H);
    int n = ScaleToPixels(Item.GetBytesProceed(), Size, H);
    Bar = Rect(I.Left, std::max(Bottom - n, I.Top), I.Right, Bottom);
    if (n != 0 && Bar.Top != I.Top) --Bar.Top;
  }
  return Bar;
}

}  // namespace

// Pure geometry: it needs no canvas and changes nothing in the plan. The rectangles are relative
// to the bar's own corner, which is why DrawProgress can use them in a bitmap and place the result
// afterwards.
TwkProgressBarLayout LayOutProgressBar(const TwkResourceStateList* Plan, int32_t Width, int32_t Height,
                                       const TwkProgressBarGeometry& G) {
  TwkProgressBarLayout Out;
  TRect R = Rect(0, 0, Width, Height);
  if (G.BorderStyle == bsFrame) {
    Out.HasFrame = true;
    Out.Frame = R;
    // A bar too small for a frame and an inside keeps an empty inside rather than
    // one turned inside out.
    R = Rect(R.Left + 1, R.Top + 1, std::max(R.Left + 1, R.Right - 1), std::max(R.Top + 1, R.Bottom - 1));
  }
  Out.BackGround = R;
  // Without a plan or a known size there is nothing to scale against, so just the frame and
  // background are laid out. This also keeps a zero or negative size from reaching the divisions
  // below.
  if (Plan == nullptr || Plan->GetResourceSize() <= 0) return Out;
  const bool Total = (G.Options & DrawOption(dpDrawTotal)) != 0;
  const bool Items = (G.Options & DrawOption(dpDrawItems)) != 0;
  // A is the total's area. It is all of the inside unless ranges are drawn as well. For a framed
  // bar 150 by 17, R is 1,1 to 149,16; with a split of 80 the ranges take 20 percent of 16, which
  // is 3.2 and rounds to 3, so the total has rows 1 to 13 and the ranges rows 13 to 16.
  TRect A = R;
  if (Items) {
    // The extent is R's far coordinate itself, counted from the area's edge.
    if (Horizontal(G))
      A.Bottom -= ScaleToPixels(100 - G.ProgressSplit, 100, R.Bottom);
    else
      A.Right -= ScaleToPixels(100 - G.ProgressSplit, 100, R.Right);
  }
  if (Total) {
    Out.HasTotal = true;
    Out.Total = TotalBar(A, *Plan, G);
  }
  // The ranges share the inside with the total when both are drawn and fill all of it when the
  // total is off, whatever the split says.
  TRect I = R;
  if (Total)
    I = Horizontal(G) ? Rect(A.Left, A.Bottom, A.Right, R.Bottom) : Rect(A.Right, A.Top, R.Right, A.Bottom);
  // One rectangle is added per plan item, also for an empty one, so that index K here stays index
  // K in the plan. DrawProgress pairs the two by that index.
  if (Items)
    for (int K = 0; K < Plan->Count(); ++K)
      Out.Items.push_back(ItemBar(I, Plan->GetResourceSize(), *Plan->GetItem(K), G));
  return Out;
}

// Returns Numerator / Denominator of Extent in whole pixels, held between 0 and Extent, so callers
// may pass positions beyond the end. Ties go to the even number: one half of 5 is 2.5 and gives 2,
// one half of 7 is 3.5 and gives 4. A zero denominator gives 0.
int ScaleToPixels(int64_t Numerator, int64_t Denominator, int32_t Extent) {
  if (Denominator == 0) return 0;
  // Divided in floating point, since multiplying a large byte count by the extent first could
  // overflow 64 bits.
  long double V = static_cast<long double>(Numerator) / static_cast<long double>(Denominator) * Extent;
  // Bounded before the conversion, which is undefined for a value an int cannot
  // hold; the comparison also catches a NaN.
  const long double Lo = std::min(0, Extent), Hi = std::max(0, Extent);
  if (!(V >= Lo)) V = Lo;
  if (V > Hi) V = Hi;
  // nearbyint rounds in the current mode, which is to nearest with ties to even.
  return static_cast<int>(std::nearbyintl(V));
}

// Adds Delta to each of the three colour bytes. A byte that would leave 0 to 255 keeps its old
// value instead of being clamped: blue (0, 0, 255) shifted by 30 becomes (30, 30, 255), and
// shifted by -30 becomes (0, 0, 225).
TColor ShiftColor(TColor Color, int Delta) {
  uint32_t Top = Color >> 24;
  // Values with a top byte from 0x01 to 0x7F are passed back unshaded.
  if (Top >= 0x01 && Top <= 0x7F) return Color;
  // A system colour is shaded as the RGB value it stands for: shading its index
  // would name another system colour.
  if (Top == 0xFF) Color = ColorToRGB(Color);
  // Starts from zero and is filled from the low 24 bits, so a shaded colour has a zero top byte.
  TColor Result = 0;
  for (int Shift = 0; Shift < 24; Shift += 8) {
    int C = static_cast<int>((Color >> Shift) & 0xFF);
    int N = C + Delta;
    Result |= static_cast<TColor>(N >= 0 && N <= 255 ? N : C) << Shift;
  }
  return Result;
}

// ---- status colours and states -----------------------------------------------

void TwkStatusColors::Set(TwkProcessStatus S, TColor Value) {
  // Setting the value already held must not count as an edit: Changed would mark the bar custom
  // and repaint it.
  if (FValues[S] == Value) return;
  FValues[S] = Value;
  FOwner->Changed();
}

// A source of another type, or null, fails the cast and is left to TPersistent::Assign.
void TwkStatusColors::Assign(TPersistent* Source) {
  auto* Other = dynamic_cast<TwkStatusColors*>(Source);
  if (Other == nullptr) {
    TPersistent::Assign(Source);
    return;
  }
  for (int I = 0; I < 6; ++I) FValues[I] = Other->FValues[I];
  FOwner->Changed();
}

// Writes without calling Changed. Loading a scheme relies on this, because Changed leads to
// MarkCustom in the owning colour set and the scheme just chosen would be treated as edited by
// hand.
void TwkStatusColors::LoadValues(const TColor (&Values)[6]) {
  for (int I = 0; I < 6; ++I) FValues[I] = Values[I];
}

// Compares with a scheme row, which is how the bar decides whether the set has to be stored.
bool TwkStatusColors::SameValues(const TColor (&Values)[6]) const {
  for (int I = 0; I < 6; ++I)
    if (FValues[I] != Values[I]) return false;
  return true;
}

// Works as the colour set does, with state numbers in place of colours: an equal value is dropped,
// a new one is reported to the owning styles object.
void TwkThemedStatusStates::Set(TwkProcessStatus S, int32_t Value) {
  if (FValues[S] == Value) return;
  FValues[S] = Value;
  FOwner->Changed();
}

void TwkThemedStatusStates::Assign(TPersistent* Source) {
  auto* Other = dynamic_cast<TwkThemedStatusStates*>(Source);
  if (Other == nullptr) {
    TPersistent::Assign(Source);
    return;
  }
  for (int I = 0; I < 6; ++I) FValues[I] = Other->FValues[I];
  FOwner->Changed();
}

// Silent for the same reason as the colours' LoadValues.
void TwkThemedStatusStates::LoadValues(const int32_t (&Values)[6]) {
  for (int I = 0; I < 6; ++I) FValues[I] = Values[I];
}

bool TwkThemedStatusStates::SameValues(const int32_t (&Values)[6]) const {
  for (int I = 0; I < 6; ++I)
    if (FValues[I] != Values[I]) return false;
  return true;
}

// ---- colour set and themed styles --------------------------------------------

TwkDrawColors::TwkDrawColors(TwkProgressBar* Owner) : FOwner(Owner), FItemColors(this), FTotalColors(this) {}

// FBackGround is compared first so that reassigning the same colour leaves the scheme as it is.
void TwkDrawColors::SetBackGround(TColor Value) {
  if (FBackGround == Value) return;
  FBackGround = Value;
  Changed();
}

void TwkDrawColors::SetFrame(TColor Value) {
  if (FFrame == Value) return;
  FFrame = Value;
  Changed();
}

void TwkDrawColors::Assign(TPersistent* Source) {
  auto* Other = dynamic_cast<TwkDrawColors*>(Source);
  if (Other == nullptr) {
    TPersistent::Assign(Source);
    return;
  }
  FFrame = Other->FFrame;
  FBackGround = Other->FBackGround;
  // The nested Assign calls report a change themselves, so the bar can be painted while the copy
  // is still half done. The Changed at the end makes sure the last painting sees all the values.
  FTotalColors.Assign(&Other->FTotalColors);
  FItemColors.Assign(&Other->FItemColors);
  Changed();
}

// Shared end of edits to this object and to its two status sets, whose owner it is. MarkCustom
// comes first so that the painting and the OnChanged handler see the bar as already custom.
void TwkDrawColors::Changed() {
  FOwner->MarkCustom();
  FOwner->Changed();
}

// Fills the fields directly rather than through the setters, so no repaint happens and MarkCustom
// is not reached. The caller reports the change once everything is loaded.
void TwkDrawColors::LoadScheme(TwkDrawScheme Scheme) {
  const TSchemeRow& R = Row(Scheme);
  FBackGround = R.BackGround;
  FFrame = R.Frame;
  FItemColors.LoadValues(R.Items);
  FTotalColors.LoadValues(R.Totals);
}

TwkThemedDrawStyles::TwkThemedDrawStyles(TwkProgressBar* Owner)
    : FOwner(Owner), FTotalStates(this), FItemStates(this) {}

// The single place where the plain part and state numbers are changed, so that they share the test
// for an equal value and the report to the bar.
void TwkThemedDrawStyles::SetField(int32_t& Field, int32_t Value) {
  if (Field == Value) return;
  Field = Value;
  Changed();
}

void TwkThemedDrawStyles::Assign(TPersistent* Source) {
  auto* Other = dynamic_cast<TwkThemedDrawStyles*>(Source);
  if (Other == nullptr) {
    TPersistent::Assign(Source);
    return;
  }
  FBar = Other->FBar;
  FBarState = Other->FBarState;
  FItem = Other->FItem;
  // As in the colour set, copying a state set reports a change before the remaining fields are
  // copied; the closing Changed covers those.
  FItemStates.Assign(&Other->FItemStates);
  FTotal = Other->FTotal;
  FTotalStates.Assign(&Other->FTotalStates);
  FMoveOverlay = Other->FMoveOverlay;
  FPulseOverlay = Other->FPulseOverlay;
  Changed();
}

void TwkThemedDrawStyles::Changed() {
  FOwner->MarkCustom();
  FOwner->Changed();
}

// Silent like the colour set's LoadScheme; both are called together from LoadSchemeValues so that
// colours and parts come from the same row.
void TwkThemedDrawStyles::LoadScheme(TwkDrawScheme Scheme) {
  const TSchemeRow& R = Row(Scheme);
  FBar = R.Bar;
  FBarState = R.BarState;
  FTotal = R.Total;
  FTotalStates.LoadValues(R.TotalStates);
  FItem = R.Item;
  FItemStates.LoadValues(R.ItemStates);
  FMoveOverlay = R.MoveOverlay;
  FPulseOverlay = R.PulseOverlay;
}

// ---- the bar -----------------------------------------------------------------

TwkProgressBar::TwkProgressBar(TComponent* AOwner)
    : TGraphicControl(AOwner),
      FDrawScheme(dsWindowsTheme_1),
      FOptions(kDefaultDrawOptions),
      FOrientation(doHorisontal),
      FColors(std::make_unique<TwkDrawColors>(this)),
      FThemedStyles(std::make_unique<TwkThemedDrawStyles>(this)),
      FUseWindowsThemes(true) {
  FWidth = 150;
  FHeight = GetSystemMetricVScrollHeight();
  // This class's default for now; a derived class's is settled on first use. Nothing
  // is painted or reported here: the bar has no parent and no handlers yet.
  FDrawScheme = TwkProgressBar::GetDefaultDrawScheme();
  // Loads values without reporting, and needs FColors and FThemedStyles, which the initialiser
  // list has already created.
  LoadSchemeValues();
}

TwkDrawScheme TwkProgressBar::DefaultScheme() const {
  TwkDrawScheme D = GetDefaultDrawScheme();
  // An override may return a number outside the table; dsWindowsTheme_1 stands in for it.
  return D <= dsWindowsThemeXPVert ? D : dsWindowsTheme_1;
}

// Swaps the constructor's provisional scheme for the one a derived class asks for. It has to run
// before a scheme value is read or written: if it ran after a setter, loading the row would
// overwrite what the setter had just stored.
void TwkProgressBar::SettleDefaultScheme() const {
  if (FSchemeSettled) return;
  // Set before DefaultScheme is called, so an override that reads a property of the bar does not
  // come back in here endlessly.
  FSchemeSettled = true;
  TwkDrawScheme D = DefaultScheme();
  if (D == FDrawScheme) return;
  // Components are never const objects; a getter is merely the first use.
  auto* Self = const_cast<TwkProgressBar*>(this);
  Self->FDrawScheme = D;
  Self->LoadSchemeValues();
}

TwkProgressBar::~TwkProgressBar() {
  // The plan goes first because its OnChanged leads to Changed and painting, which read the styles
  // and colours released after it.
  FOwnState.reset();
  FThemedStyles.reset();
  FColors.reset();
}

void TwkProgressBar::SetOptions(TwkDrawPaintOptions Value) {
  // No settling is needed here: the options are not part of a scheme, so a later load does not
  // touch them.
  if (FOptions == Value) return;
  FOptions = Value;
  Changed();
}

void TwkProgressBar::SetOrientation(TwkDrawOrientation Value) {
  SettleDefaultScheme();
  if (FOrientation == Value) return;
  // Stored before the scheme is swapped, since SetDrawScheme paints and must already see the new
  // orientation.
  FOrientation = Value;
  AdjustSchemeToOrientation(Value);
  Changed();
}

void TwkProgressBar::SetUseWindowsThemes(bool Value) {
  SettleDefaultScheme();
  if (FUseWindowsThemes == Value) return;
  // Written before SetDrawScheme because that call returns early when the scheme is already the
  // wanted one. When it does load a row, the flag takes that row's Themes value, so a derived
  // default without themes turns it off again. It is also turned back when no visual styles are
  // available.
  FUseWindowsThemes = Value;
  if (!Value)
    SetDrawScheme(dsWindowsXP_1);
  else if (Theme().Available())
    SetDrawScheme(DefaultScheme());
  else
    FUseWindowsThemes = false;
  Changed();
}

void TwkProgressBar::SetDrawScheme(TwkDrawScheme Value) {
  SettleDefaultScheme();
  // dsCustom cannot be chosen, as it describes edited values rather than a look of its own.
  // Numbers beyond the table are ignored as well.
  if (Value == FDrawScheme || Value == dsCustom || Value > dsWindowsThemeXPVert) return;
  FDrawScheme = Value;
  // Overwrites the style, border, split, colours and part numbers, so individual settings made
  // earlier are lost.
  ApplyDrawScheme();
  DoChanged();
}

void TwkProgressBar::SetStyle(TwkDrawStyle Value) {
  SettleDefaultScheme();
  if (FStyle == Value) return;
  FStyle = Value;
  MarkCustom();
  Changed();
}

void TwkProgressBar::SetBorderStyle(TwkBorderStyle Value) {
  SettleDefaultScheme();
  if (FBorderStyle == Value) return;
  FBorderStyle = Value;
  MarkCustom();
  Changed();
}

void TwkProgressBar::SetProgressSplit(int32_t Value) {
  SettleDefaultScheme();
  // A split outside 0 to 100 is ignored rather than clamped, which keeps both areas of the layout
  // within the bar.
  if (FProgressSplit == Value || Value < 0 || Value > 100) return;
  FProgressSplit = Value;
  MarkCustom();
  Changed();
}

// Works out which scheme a new bar of this class reaches after reading this bar's stored
// UseWindowsThemes and Orientation, but no DrawScheme. With the default dsWindowsTheme_1 a
// vertical bar lands in dsWindowsThemeVert_1, and a bar with themes off lands in dsWindowsXP_1.
TwkDrawScheme TwkProgressBar::LandingScheme() const {
  TwkDrawScheme D = DefaultScheme();
  // The stored UseWindowsThemes False loads dsWindowsXP_1; a stored Orientation
  // swaps a theme scheme for its twin.
  if (!FUseWindowsThemes && Row(D).Themes) return dsWindowsXP_1;
  return OrientationTwin(D, FOrientation);
}

// Gives the scheme whose row counts as the default for storing single values. A custom bar with
// themes off and a default of dsWindowsTheme_1 is compared with dsWindowsXP_1, whose split is 25:
// a split of 80 is stored, one of 25 is not.
TwkDrawScheme TwkProgressBar::StoredAgainst() const {
  SettleDefaultScheme();
  // Assigning dsCustom is ignored, so a bar reading a custom bar's settings keeps
  // the scheme it landed in and needs every value that differs from that one.
  return FDrawScheme != dsCustom ? FDrawScheme : LandingScheme();
}

// This and the tests below compare the current value with that row, so a bar in an unedited scheme
// stores none of them.
bool TwkProgressBar::IsStyleStored() const { return FStyle != Row(StoredAgainst()).Style; }
bool TwkProgressBar::IsBorderStyleStored() const { return FBorderStyle != Row(StoredAgainst()).Border; }
bool TwkProgressBar::IsProgressSplitStored() const { return FProgressSplit != Row(StoredAgainst()).Split; }
bool TwkProgressBar::IsBackGroundStored() const {
  return FColors->GetBackGround() != Row(StoredAgainst()).BackGround;
}
bool TwkProgressBar::IsFrameStored() const { return FColors->GetFrame() != Row(StoredAgainst()).Frame; }
bool TwkProgressBar::IsItemColorsStored() const {
  return !FColors->GetItemColors().SameValues(Row(StoredAgainst()).Items);
}
bool TwkProgressBar::IsTotalColorsStored() const {
  return !FColors->GetTotalColors().SameValues(Row(StoredAgainst()).Totals);
}

namespace {

// The position in this list is cast to TwkProcessStatus, so the order has to match the
// enumeration. The names are also part of the stored property names.
const std::vector<std::string> kProcessStatusNames = {"StatusUnknown", "StatusSuccess", "StatusFailed",
                                                      "StatusErrors",  "StatusProcess", "StatusTerminated"};

// A colour or a part or state number: a stored value outside the type is skipped.
void AddColor(TPropertyList& List, const std::string& Name, std::function<TColor()> Get,
              std::function<void(TColor)> Set, std::function<bool()> Stored) {
  List.AddInteger(
      Name, [Get = std::move(Get)] { return static_cast<int64_t>(Get()); },
      [Set = std::move(Set)](int64_t V) {
        // The check is made in 64 bits because a system colour, with its top byte 0xFF, is larger
        // than a signed 32-bit value can hold.
        if (V >= 0 && V <= static_cast<int64_t>(UINT32_MAX)) Set(static_cast<TColor>(V));
      },
      0);
  List.SetStored(std::move(Stored));
}

// The same for part and state numbers, which are signed and so have a different range.
void AddNumber(TPropertyList& List, const std::string& Name, std::function<int32_t()> Get,
               std::function<void(int32_t)> Set, std::function<bool()> Stored) {
  List.AddInteger(
      Name, [Get = std::move(Get)] { return static_cast<int64_t>(Get()); },
      [Set = std::move(Set)](int64_t V) {
        if (V >= INT32_MIN && V <= INT32_MAX) Set(static_cast<int32_t>(V));
      },
      0);
  List.SetStored(std::move(Stored));
}

}  // namespace

// Lists Orientation, UseWindowsThemes and DrawScheme before the values a scheme overwrites. A
// reader that applies the properties in this order ends with the single values on top of the
// scheme; the other way round, SetDrawScheme would wipe them out.
void TwkProgressBar::GetPublishedProperties(TPropertyList& List) {
  SettleDefaultScheme();
  List.AddSet(
      "Options", {"dpDrawTotal", "dpDrawItems"}, [this] { return uint32_t(FOptions); },
      [this](uint32_t V) { SetOptions(static_cast<TwkDrawPaintOptions>(V & kDefaultDrawOptions)); },
      kDefaultDrawOptions);
  List.AddEnum(
      "Orientation", {"doHorisontal", "doVertical"}, [this] { return int(FOrientation); },
      [this](int V) { SetOrientation(static_cast<TwkDrawOrientation>(V)); }, doHorisontal);
  // Defaults are what a new bar of this class has, which a derived class's default
  // scheme decides.
  List.AddBoolean(
      "UseWindowsThemes", [this] { return FUseWindowsThemes; }, [this](bool V) { SetUseWindowsThemes(V); },
      true);
  // SetStored names no property, so each call has to follow directly after the Add it belongs to.
  List.SetStored([this] { return FUseWindowsThemes != Row(DefaultScheme()).Themes; });
  List.AddEnum(
      "DrawScheme",
      {"dsCustom", "dsWindowsXP_1", "dsWindowsXP_2", "dsWindowsXP_3", "dsWindowsTheme_1",
       "dsWindowsThemeVert_1", "dsWindowsTheme_2", "dsWindowsThemeVert_2", "dsWindowsThemeXP",
       "dsWindowsThemeXPVert"},
      [this] { return int(FDrawScheme); }, [this](int V) { SetDrawScheme(static_cast<TwkDrawScheme>(V)); },
      dsWindowsTheme_1);
  // Also when it is the default: a stored orientation may have swapped the default
  // for its twin.
  List.SetStored([this] { return FDrawScheme != LandingScheme(); });
  List.AddEnum(
      "Style", {"ds3D", "dsFlat"}, [this] { return int(FStyle); },
      [this](int V) { SetStyle(static_cast<TwkDrawStyle>(V)); }, ds3D);
  List.SetStored([this] { return IsStyleStored(); });
  List.AddEnum(
      "BorderStyle", {"bsNone", "bsFrame"}, [this] { return int(FBorderStyle); },
      [this](int V) { SetBorderStyle(static_cast<TwkBorderStyle>(V)); }, bsFrame);
  List.SetStored([this] { return IsBorderStyleStored(); });
  List.AddInteger(
      "ProgressSplit", [this] { return int64_t(FProgressSplit); },
      [this](int64_t V) {
        // Tested before the cast, so a huge stored number cannot be cut down to one that looks
        // like a valid split.
        if (V >= 0 && V <= 100) SetProgressSplit(static_cast<int32_t>(V));
      },
      80);
  List.SetStored([this] { return IsProgressSplitStored(); });

  // The lambdas hold pointers: they outlive this call (but not the bar).
  TwkDrawColors* C = FColors.get();
  AddColor(
      List, "Colors.BackGround", [C] { return C->GetBackGround(); }, [C](TColor V) { C->SetBackGround(V); },
      [this] { return IsBackGroundStored(); });
  AddColor(
      List, "Colors.Frame", [C] { return C->GetFrame(); }, [C](TColor V) { C->SetFrame(V); },
      [this] { return IsFrameStored(); });
  // A six-value set is written whole when any of its values differs.
  auto AddColors = [&](const std::string& Prefix, TwkStatusColors* Set, const std::function<bool()>& Stored) {
    // Adds one property per status, such as Colors.ItemColors.StatusFailed. The inner lambdas copy
    // Set and S, because the loop variables are gone by the time they are called.
    for (size_t K = 0; K < kProcessStatusNames.size(); ++K) {
      auto S = static_cast<TwkProcessStatus>(K);
      AddColor(
          List, Prefix + "." + kProcessStatusNames[K], [Set, S] { return Set->Get(S); },
          [Set, S](TColor V) { Set->Set(S, V); }, Stored);
    }
  };
  AddColors("Colors.ItemColors", &C->GetItemColors(), [this] { return IsItemColorsStored(); });
  AddColors("Colors.TotalColors", &C->GetTotalColors(), [this] { return IsTotalColorsStored(); });

  // Each themed value on its own; a state set whole when any of its six differs.
  TwkThemedDrawStyles* T = FThemedStyles.get();
  auto AddStates = [&](const std::string& Prefix, TwkThemedStatusStates* Set,
                       const std::function<bool()>& Stored) {
    for (size_t K = 0; K < kProcessStatusNames.size(); ++K) {
      auto S = static_cast<TwkProcessStatus>(K);
      AddNumber(
          List, Prefix + "." + kProcessStatusNames[K], [Set, S] { return Set->Get(S); },
          [Set, S](int32_t V) { Set->Set(S, V); }, Stored);
    }
  };
  // Compared with the row at the moment of storing, not when the list is built, so the test
  // follows later changes of scheme.
  AddNumber(
      List, "ThemedStyles.Bar", [T] { return T->GetBar(); }, [T](int32_t V) { T->SetBar(V); },
      [this, T] { return T->GetBar() != Row(StoredAgainst()).Bar; });
  AddNumber(
      List, "ThemedStyles.BarState", [T] { return T->GetBarState(); }, [T](int32_t V) { T->SetBarState(V); },
      [this, T] { return T->GetBarState() != Row(StoredAgainst()).BarState; });
  AddNumber(
      List, "ThemedStyles.Item", [T] { return T->GetItem(); }, [T](int32_t V) { T->SetItem(V); },
      [this, T] { return T->GetItem() != Row(StoredAgainst()).Item; });
  AddStates("ThemedStyles.ItemStates", &T->GetItemStates(),
            [this, T] { return !T->GetItemStates().SameValues(Row(StoredAgainst()).ItemStates); });
  AddNumber(
      List, "ThemedStyles.Total", [T] { return T->GetTotal(); }, [T](int32_t V) { T->SetTotal(V); },
      [this, T] { return T->GetTotal() != Row(StoredAgainst()).Total; });
  AddStates("ThemedStyles.TotalStates", &T->GetTotalStates(),
            [this, T] { return !T->GetTotalStates().SameValues(Row(StoredAgainst()).TotalStates); });
  AddNumber(
      List, "ThemedStyles.MoveOverlay", [T] { return T->GetMoveOverlay(); },
      [T](int32_t V) { T->SetMoveOverlay(V); },
      [this, T] { return T->GetMoveOverlay() != Row(StoredAgainst()).MoveOverlay; });
  AddNumber(
      List, "ThemedStyles.PulseOverlay", [T] { return T->GetPulseOverlay(); },
      [T](int32_t V) { T->SetPulseOverlay(V); },
      [this, T] { return T->GetPulseOverlay() != Row(StoredAgainst()).PulseOverlay; });

  List.AddEnum(
      "Align", {"alNone", "alTop", "alBottom", "alLeft", "alRight", "alClient"},
      [this] { return int(GetAlign()); }, [this](int V) { SetAlign(static_cast<TAlign>(V)); }, alNone);
  List.AddBoolean(
      "Visible", [this] { return GetVisible(); }, [this](bool V) { SetVisible(V); }, true);
}

void TwkProgressBar::ApplyDrawScheme() {
  // Settled first, or the first painting would replace the scheme applied here with the class's
  // default.
  SettleDefaultScheme();
  LoadSchemeValues();
  Changed();
}

void TwkProgressBar::LoadSchemeValues() {
  const TSchemeRow& R = Row(FDrawScheme);
  FStyle = R.Style;
  FBorderStyle = R.Border;
  FProgressSplit = R.Split;
  // The dsCustom row has Themes false, and loading it must not switch themes off; the flag keeps
  // its value in that case.
  if (FDrawScheme != dsCustom) FUseWindowsThemes = R.Themes;
  FColors->LoadScheme(FDrawScheme);
  FThemedStyles->LoadScheme(FDrawScheme);
}

// Custom and plain colour schemes are their own twins, so for them nothing is loaded and edited
// values survive a turn.
void TwkProgressBar::AdjustSchemeToOrientation(TwkDrawOrientation O) {
  TwkDrawScheme Twin = OrientationTwin(FDrawScheme, O);
  if (Twin != FDrawScheme) SetDrawScheme(Twin);
}

// Hands over a plan that repaints the bar whenever it reports a change. The caller owns it;
// GetResourceState keeps it in FOwnState.
TwkResourceStateList* TwkProgressBar::CreateResourceState() {
  auto* L = new TwkResourceStateList();
  L->OnChanged = [this](TObject*) { Changed(); };
  return L;
}

TwkResourceStateList* TwkProgressBar::GetResourceState() {
  // Created on first need, so a bar whose OnPaint handler supplies a plan may never have one of
  // its own.
  if (!FOwnState) FOwnState.reset(CreateResourceState());
  return FOwnState.get();
}

// Paints straight away, before the handler is told, so OnChanged runs when the new state is
// already on the canvas.
void TwkProgressBar::Changed() {
  Paint();
  DoChanged();
}

void TwkProgressBar::DoChanged() {
  if (OnChanged) OnChanged(this);
}

void TwkProgressBar::DoPaint(TwkResourceStateList*& AState) {
  if (OnPaint) OnPaint(this, AState);
}

void TwkProgressBar::DoCustomDraw(TwkProgressBarItemType AItemType, TCanvas& ACanvas, const TRect& ARect,
                                  TColor AColor, bool& Handled) {
  if (OnCustomDraw) OnCustomDraw(this, AItemType, ACanvas, ARect, AColor, Handled);
}

void TwkProgressBar::Paint() {
  SettleDefaultScheme();
  // While the bar is loading, properties arrive one by one and each setter ends here; painting
  // these half-read states is skipped.
  if (IsLoading()) return;
  // A hidden bar is still drawn in the designer.
  if (!GetVisible() && !IsDesigning()) return;
  TControlParent* Parent = GetParent();
  if (Parent == nullptr || !Parent->HandleAllocated()) return;
  TCanvas* Canvas = Parent->GetControlCanvas();
  if (Canvas == nullptr) return;
  TwkResourceStateList* L = nullptr;
  // The handler may put a plan of its own into L. It is used for this painting and not kept or
  // freed here; if L stays null the bar's own plan is drawn.
  DoPaint(L);
  if (L == nullptr) L = GetResourceState();
  DrawProgress(L, *Canvas, GetClientRect());
  Parent->ControlPainted();
}

TwkProgressBarGeometry TwkProgressBar::GetGeometry() const {
  SettleDefaultScheme();
  return {FOrientation, FOptions, FBorderStyle, FProgressSplit};
}

// Gives the colour for a range of status S to code that does not draw through the theme. With
// themes on it comes from the fallback mapping, not from the platform's styles, and is empty where
// that mapping has no colour for the part.
std::optional<TColor> TwkProgressBar::GetPlainItemColor(TwkProcessStatus S) const {
  SettleDefaultScheme();
  if (!FUseWindowsThemes) return FColors->GetItemColors().Get(S);
  return FallbackThemeColor(FThemedStyles->GetItem(), FThemedStyles->GetItemStates().Get(S));
}

void TwkProgressBar::DrawProgress(TwkResourceStateList* L, TCanvas& Target, const TRect& C) {
  // Everything goes into a fresh offscreen bitmap copied in one operation, so a
  // bar repainted at every progress step never flickers. The bitmap is freed on
  // every path, also when a handler raises.
  std::unique_ptr<TCanvas> Bitmap = Target.CreateCompatibleBitmap(C.Width(), C.Height());
  TCanvas& Canvas = *Bitmap;
  // The rectangles are fixed before the first drawing hook runs, so a hook that alters the plan
  // does not move the bars of this painting.
  const TwkProgressBarLayout Parts = LayOutProgressBar(L, C.Width(), C.Height(), GetGeometry());
  if (Parts.HasFrame) DrawFrame(Canvas, Parts.Frame);
  DrawBackGround(Canvas, Parts.BackGround);
  // HasTotal and a nonempty Items are set only for a plan that exists, so L is not null where it
  // is dereferenced.
  if (Parts.HasTotal) DrawTotal(Canvas, Parts.Total, *L);
  // A drawing hook may have emptied the plan meanwhile.
  for (size_t K = 0; K < Parts.Items.size() && static_cast<int>(K) < L->Count(); ++K)
    DrawItem(Canvas, Parts.Items[K], *L->GetItem(static_cast<int>(K)));
  // The bitmap starts at 0,0, and the bar's position in the parent is added just here.
  Target.Draw(C.Left, C.Top, Canvas);
}

void TwkProgressBar::DrawFrame(TCanvas& Canvas, const TRect& R) {
  bool Handled = false;
  // The hook comes first and gets the plain frame colour even when themes are on. Setting Handled
  // replaces the default drawing.
  DoCustomDraw(gitFrame, Canvas, R, FColors->GetFrame(), Handled);
  if (Handled) return;
  if (!FUseWindowsThemes) {
    Canvas.SetBrushColor(FColors->GetFrame());
    Canvas.FrameRect(R);
    return;
  }
  TwkThemeServices& T = Theme();
  // A part that lets its surroundings show through needs the parent's background beneath it,
  // because the fresh bitmap does not contain it.
  if (GetParent() != nullptr &&
      T.IsPartiallyTransparent(FThemedStyles->GetBar(), FThemedStyles->GetBarState()))
    T.DrawParentBackground(Canvas);
  T.DrawElement(Canvas, FThemedStyles->GetBar(), FThemedStyles->GetBarState(), R);
}

void TwkProgressBar::DrawBackGround(TCanvas& Canvas, const TRect& R) {
  bool Handled = false;
  DoCustomDraw(gitBackGround, Canvas, R, FColors->GetBackGround(), Handled);
  if (Handled) return;
  // With visual styles the frame part already covers the area.
  if (FUseWindowsThemes && FBorderStyle == bsFrame) return;
  Canvas.SetBrushColor(FColors->GetBackGround());
  Canvas.FillRect(R);
}

void TwkProgressBar::DrawTotal(TCanvas& Canvas, const TRect& Bar, TwkResourceStateList& L) {
  // The total takes its colour and state from the plan's LastStatus, whereas each range uses its
  // own status.
  TwkProcessStatus St = L.LastStatus();
  DrawBar(Canvas, gitProcessTotal, Bar, FColors->GetTotalColors().Get(St), FThemedStyles->GetTotal(),
          FThemedStyles->GetTotalStates().Get(St));
}

void TwkProgressBar::DrawItem(TCanvas& Canvas, const TRect& Bar, TwkResourceStateItem& Item) {
  TwkProcessStatus St = Item.GetStatus();
  DrawBar(Canvas, gitProcessItem, Bar, FColors->GetItemColors().Get(St), FThemedStyles->GetItem(),
          FThemedStyles->GetItemStates().Get(St));
}

void TwkProgressBar::DrawBar(TCanvas& Canvas, TwkProgressBarItemType Type, const TRect& Bar, TColor Color,
                             int32_t Part, int32_t State) {
  bool Handled = false;
  // The colour passed is the one from FColors, also in themed mode, where the unedited theme
  // schemes have black for all statuses.
  DoCustomDraw(Type, Canvas, Bar, Color, Handled);
  if (Handled) return;
  if (FUseWindowsThemes)
    DrawThemedBar(Canvas, Bar, Part, State);
  else
    DrawColoredBar(Canvas, Bar, Color);
}

void TwkProgressBar::DrawThemedBar(TCanvas& Canvas, TRect B, int32_t Part, int32_t State) {
  // An empty bar must not be widened below: with one pixel on each side it would show two pixels
  // of progress where there is none.
  bool Empty = FOrientation == doHorisontal ? B.Right - B.Left <= 0 : B.Bottom - B.Top <= 0;
  // Any other bar grows by one pixel at both ends along its length, so one from 1 to 76 is drawn
  // from 0 to 77. Its thickness stays the same.
  if (Part != 0 && !Empty) {
    if (FOrientation == doHorisontal) {
      --B.Left;
      ++B.Right;
    } else {
      --B.Top;
      ++B.Bottom;
    }
  }
  TwkThemeServices& T = Theme();
  T.DrawElement(Canvas, Part, State, B);
  // The overlays go on top of the fill and cover the same widened rectangle, so they have to come
  // after it.
  if (FThemedStyles->GetMoveOverlay() > 0) T.DrawElement(Canvas, FThemedStyles->GetMoveOverlay(), 0, B);
  if (FThemedStyles->GetPulseOverlay() > 0) T.DrawElement(Canvas, FThemedStyles->GetPulseOverlay(), 0, B);
}

// The 3D look comes from bands two pixels deep, shifted by 30 and 10 on the light side and by -30
// and -10 on the dark side, with the plain colour between them. A horizontal bar from 1 to 13 has
// light bands at 1 to 3 and 3 to 5, the centre at 5 to 9, and dark bands at 9 to 11 and 11 to 13.
void TwkProgressBar::DrawColoredBar(TCanvas& Canvas, const TRect& B, TColor K) {
  auto Fill = [&](TColor Color, const TRect& R) {
    Canvas.SetBrushColor(Color);
    Canvas.FillRect(R);
  };
  if (FOrientation == doHorisontal) {
    // The test is on thickness, not length: a bar under three pixels thick has no room for shading
    // and gets one flat fill.
    if (FStyle == dsFlat || B.Bottom - B.Top < 3) {
      Fill(K, B);
      return;
    }
    Fill(ShiftColor(K, 30), Rect(B.Left, B.Top, B.Right, B.Top + 2));
    Fill(ShiftColor(K, 10), Rect(B.Left, B.Top + 2, B.Right, B.Top + 4));
    Fill(ShiftColor(K, -30), Rect(B.Left, B.Bottom - 2, B.Right, B.Bottom));
    Fill(ShiftColor(K, -10), Rect(B.Left, B.Bottom - 4, B.Right, B.Bottom - 2));
    Fill(K, Rect(B.Left, B.Top + 4, B.Right, B.Bottom - 4));
  } else {
    // The same bands turned by a quarter: light on the left, dark on the right, running along the
    // bar's height.
    if (FStyle == dsFlat || B.Right - B.Left < 3) {
      Fill(K, B);
      return;
    }
    Fill(ShiftColor(K, 30), Rect(B.Left, B.Top, B.Left + 2, B.Bottom));
    Fill(ShiftColor(K, 10), Rect(B.Left + 2, B.Top, B.Left + 4, B.Bottom));
    Fill(ShiftColor(K, -30), Rect(B.Right - 2, B.Top, B.Right, B.Bottom));
    Fill(ShiftColor(K, -10), Rect(B.Right - 4, B.Top, B.Right - 2, B.Bottom));
    Fill(K, Rect(B.Left + 4, B.Top, B.Right - 4, B.Bottom));
  }
}
