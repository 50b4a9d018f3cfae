// The segmented progress bar: draws a range plan as one total bar (the share of the
// resource that has arrived, in the colour of the overall status) and one bar per
// range (at the range's offset, as long as what it received, in its own status's
// colour), with built-in draw schemes, plain colour fills or the platform's visual
// styles, and hooks to draw any element oneself.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "components/wkResourceState.h"
#include "framework/wkControls.h"
#include "framework/wkPropertyStream.h"

enum TwkDrawPaintOption : uint8_t { dpDrawTotal = 0, dpDrawItems = 1 };
// A set of TwkDrawPaintOption: bit 0 dpDrawTotal, bit 1 dpDrawItems.
using TwkDrawPaintOptions = uint8_t;
constexpr TwkDrawPaintOptions DrawOption(TwkDrawPaintOption O) {
  return static_cast<TwkDrawPaintOptions>(1u << O);
}
constexpr TwkDrawPaintOptions kDefaultDrawOptions = DrawOption(dpDrawTotal) | DrawOption(dpDrawItems);

enum TwkDrawOrientation : uint8_t { doHorisontal = 0, doVertical = 1 };
enum TwkDrawScheme : uint8_t {
  dsCustom = 0,
  dsWindowsXP_1 = 1,
  dsWindowsXP_2 = 2,
  dsWindowsXP_3 = 3,
  dsWindowsTheme_1 = 4,
  dsWindowsThemeVert_1 = 5,
  dsWindowsTheme_2 = 6,
  dsWindowsThemeVert_2 = 7,
  dsWindowsThemeXP = 8,
  dsWindowsThemeXPVert = 9,
};
enum TwkDrawStyle : uint8_t { ds3D = 0, dsFlat = 1 };
enum TwkBorderStyle : uint8_t { bsNone = 0, bsFrame = 1 };
enum TwkProgressBarItemType : uint8_t {
  gitFrame = 0,
  gitBackGround = 1,
  gitProcessTotal = 2,
  gitProcessItem = 3
};

class TwkProgressBar;
class TwkDrawColors;
class TwkThemedDrawStyles;

using TwkProgressBarCustomDraw =
    std::function<void(TObject* Sender, TwkProgressBarItemType AItemType, TCanvas& ACanvas,
                       const TRect& ARect, TColor AColor, bool& Handled)>;
using TwkProgressBarPaint = std::function<void(TObject* Sender, TwkResourceStateList*& AState)>;

// Six colours indexed by TwkProcessStatus.
class TwkStatusColors : public TPersistent {
 public:
  explicit TwkStatusColors(TwkDrawColors* Owner) : FOwner(Owner) {}
  TColor Get(TwkProcessStatus S) const { return FValues[S]; }
  // Stores a differing value and tells the owning colour set.
  void Set(TwkProcessStatus S, TColor Value);
  void Assign(TPersistent* Source) override;
  // Copies six values without notification.
  virtual void LoadValues(const TColor (&Values)[6]);
  bool SameValues(const TColor (&Values)[6]) const;

 private:
  TwkDrawColors* FOwner;
  TColor FValues[6] = {};
};

// Six theme state numbers indexed by TwkProcessStatus.
class TwkThemedStatusStates : public TPersistent {
 public:
  explicit TwkThemedStatusStates(TwkThemedDrawStyles* Owner) : FOwner(Owner) {}
  int32_t Get(TwkProcessStatus S) const { return FValues[S]; }
  void Set(TwkProcessStatus S, int32_t Value);
  void Assign(TPersistent* Source) override;
  virtual void LoadValues(const int32_t (&Values)[6]);
  bool SameValues(const int32_t (&Values)[6]) const;

 private:
  TwkThemedDrawStyles* FOwner;
  int32_t FValues[6] = {};
};

class TwkDrawColors : public TPersistent {
 public:
  explicit TwkDrawColors(TwkProgressBar* Owner);
  TColor GetBackGround() const { return FBackGround; }
  TColor GetFrame() const { return FFrame; }
  TwkStatusColors& GetItemColors() { return FItemColors; }
  TwkStatusColors& GetTotalColors() { return FTotalColors; }
  const TwkStatusColors& GetItemColors() const { return FItemColors; }
  const TwkStatusColors& GetTotalColors() const { return FTotalColors; }
  void SetBackGround(TColor Value);
  void SetFrame(TColor Value);
  void SetItemColors(TwkStatusColors& Value) { FItemColors.Assign(&Value); }
  void SetTotalColors(TwkStatusColors& Value) { FTotalColors.Assign(&Value); }
  void Assign(TPersistent* Source) override;
  // An edit: the bar's scheme becomes dsCustom and the bar repaints.
  virtual void Changed();
  // Stores a scheme's colours straight into the fields.
  virtual void LoadScheme(TwkDrawScheme Scheme);

 private:
  TwkProgressBar* FOwner;
  TColor FBackGround = clBlack;
  TColor FFrame = clBlack;
  TwkStatusColors FItemColors;
  TwkStatusColors FTotalColors;
};

class TwkThemedDrawStyles : public TPersistent {
 public:
  explicit TwkThemedDrawStyles(TwkProgressBar* Owner);
  int32_t GetBar() const { return FBar; }
  int32_t GetBarState() const { return FBarState; }
  int32_t GetItem() const { return FItem; }
  int32_t GetTotal() const { return FTotal; }
  int32_t GetMoveOverlay() const { return FMoveOverlay; }
  int32_t GetPulseOverlay() const { return FPulseOverlay; }
  TwkThemedStatusStates& GetItemStates() { return FItemStates; }
  TwkThemedStatusStates& GetTotalStates() { return FTotalStates; }
  const TwkThemedStatusStates& GetItemStates() const { return FItemStates; }
  const TwkThemedStatusStates& GetTotalStates() const { return FTotalStates; }
  void SetBar(int32_t Value) { SetField(FBar, Value); }
  void SetBarState(int32_t Value) { SetField(FBarState, Value); }
  void SetItem(int32_t Value) { SetField(FItem, Value); }
  void SetTotal(int32_t Value) { SetField(FTotal, Value); }
  void SetMoveOverlay(int32_t Value) { SetField(FMoveOverlay, Value); }
  void SetPulseOverlay(int32_t Value) { SetField(FPulseOverlay, Value); }
  void SetItemStates(TwkThemedStatusStates& Value) { FItemStates.Assign(&Value); }
  void SetTotalStates(TwkThemedStatusStates& Value) { FTotalStates.Assign(&Value); }
  void Assign(TPersistent* Source) override;
  virtual void Changed();
  virtual void LoadScheme(TwkDrawScheme Scheme);

 private:
  void SetField(int32_t& Field, int32_t Value);
  TwkProgressBar* FOwner;
  int32_t FBar = 0;
  TwkThemedStatusStates FTotalStates;
  TwkThemedStatusStates FItemStates;
  int32_t FBarState = 0;
  int32_t FPulseOverlay = 0;
  int32_t FMoveOverlay = 0;
  int32_t FTotal = 0;
  int32_t FItem = 0;
};

// numerator / denominator * extent, to the nearest integer with halves to even,
// kept between 0 and the extent: a plan read from a damaged file may hold any
// numbers, and no share of an extent lies outside it.
int ScaleToPixels(int64_t Numerator, int64_t Denominator, int32_t Extent);
// Adds Delta to each channel of an RGB colour where the result stays in 0..255.
TColor ShiftColor(TColor Color, int Delta);

// The settings of a bar that decide where its parts go.
struct TwkProgressBarGeometry {
  TwkDrawOrientation Orientation = doHorisontal;
  TwkDrawPaintOptions Options = kDefaultDrawOptions;
  TwkBorderStyle BorderStyle = bsFrame;
  int32_t ProgressSplit = 80;  // the total bar's share of the inside, in percent
};

// Where a bar's parts go in an area of Width x Height pixels whose corner is 0, 0.
struct TwkProgressBarLayout {
  // The frame takes the whole area, when the border is a frame.
  bool HasFrame = false;
  TRect Frame;
  // Inside the frame.
  TRect BackGround;
  // As long as the share of the resource that has arrived.
  bool HasTotal = false;
  TRect Total;
  // One per range, in plan order: at the range's offset, as long as what it received.
  std::vector<TRect> Items;
};

// The rectangles the bar paints for Plan (may be null): frame, background, and,
// when the plan knows its size, the total bar and each range's bar as the options
// ask for them (the total bar above or left of the ranges' strip, split by
// ProgressSplit; vertical bars grow from the bottom). Every bar stays inside its
// area whatever the plan holds. Pure: draws nothing and keeps nothing.
TwkProgressBarLayout LayOutProgressBar(const TwkResourceStateList* Plan, int32_t Width, int32_t Height,
                                       const TwkProgressBarGeometry& Geometry);

// The published properties, in the order they are written and read back: DrawScheme
// comes before the values it assigns, so that a stored edit overrides the scheme.
class TwkProgressBar : public TGraphicControl, public IPublishedProperties {
 public:
  explicit TwkProgressBar(TComponent* AOwner);
  ~TwkProgressBar() override;

  TwkDrawPaintOptions GetOptions() const { return FOptions; }
  void SetOptions(TwkDrawPaintOptions Value);
  TwkDrawOrientation GetOrientation() const { return FOrientation; }
  void SetOrientation(TwkDrawOrientation Value);
  bool GetUseWindowsThemes() const {
    SettleDefaultScheme();
    return FUseWindowsThemes;
  }
  void SetUseWindowsThemes(bool Value);
  TwkDrawScheme GetDrawScheme() const {
    SettleDefaultScheme();
    return FDrawScheme;
  }
  void SetDrawScheme(TwkDrawScheme Value);
  TwkDrawStyle GetStyle() const {
    SettleDefaultScheme();
    return FStyle;
  }
  void SetStyle(TwkDrawStyle Value);
  TwkBorderStyle GetBorderStyle() const {
    SettleDefaultScheme();
    return FBorderStyle;
  }
  void SetBorderStyle(TwkBorderStyle Value);
  int32_t GetProgressSplit() const {
    SettleDefaultScheme();
    return FProgressSplit;
  }
  void SetProgressSplit(int32_t Value);
  TwkDrawColors& GetColors() {
    SettleDefaultScheme();
    return *FColors;
  }
  void SetColors(TwkDrawColors& Value) { GetColors().Assign(&Value); }
  TwkThemedDrawStyles& GetThemedStyles() {
    SettleDefaultScheme();
    return *FThemedStyles;
  }
  void SetThemedStyles(TwkThemedDrawStyles& Value) { GetThemedStyles().Assign(&Value); }

  // Which settings are written when the settings are stored: those that differ
  // from what the scheme in force assigns (in dsCustom: from what a new bar has
  // once it has read Options, Orientation and UseWindowsThemes back).
  bool IsStyleStored() const;
  bool IsBorderStyleStored() const;
  bool IsProgressSplitStored() const;
  bool IsBackGroundStored() const;
  bool IsFrameStored() const;
  bool IsItemColorsStored() const;
  bool IsTotalColorsStored() const;

  void GetPublishedProperties(TPropertyList& List) override;

  // The settings LayOutProgressBar places the parts by.
  TwkProgressBarGeometry GetGeometry() const;
  // The colour a range in status S is filled with where the platform has no visual
  // styles for progress bars: the item colour, or with visual styles the fill
  // colour of the item part's state. None when that part fills nothing.
  std::optional<TColor> GetPlainItemColor(TwkProcessStatus S) const;

  // The list drawn when OnPaint hands in none; the own list, made on first use.
  virtual TwkResourceStateList* GetResourceState();
  // Paints now, then fires OnChanged.
  virtual void Changed();
  void ApplyDrawScheme();
  void Paint() override;

  TNotifyEvent OnChanged;
  TwkProgressBarCustomDraw OnCustomDraw;
  TwkProgressBarPaint OnPaint;

 protected:
  virtual TwkResourceStateList* CreateResourceState();
  virtual void DoChanged();
  virtual void DoPaint(TwkResourceStateList*& AState);
  virtual void DoCustomDraw(TwkProgressBarItemType AItemType, TCanvas& ACanvas, const TRect& ARect,
                            TColor AColor, bool& Handled);
  virtual void AdjustSchemeToOrientation(TwkDrawOrientation NewOrientation);
  virtual TwkDrawScheme GetDefaultDrawScheme() const { return dsWindowsTheme_1; }

 private:
  friend class TwkDrawColors;
  friend class TwkThemedDrawStyles;
  void MarkCustom() { FDrawScheme = dsCustom; }
  // The constructor cannot reach a derived class's GetDefaultDrawScheme (a virtual
  // call there runs this class's), so the scheme it names is put in force on the
  // bar's first use instead, before anything can have been changed.
  void SettleDefaultScheme() const;
  TwkDrawScheme DefaultScheme() const;
  // The scheme a new bar of this class is in once it has read back the stored
  // Options, Orientation and UseWindowsThemes.
  TwkDrawScheme LandingScheme() const;
  // The scheme whose values the stored values are compared with.
  TwkDrawScheme StoredAgainst() const;
  // Loads the current scheme's values straight into the fields.
  void LoadSchemeValues();
  void DrawProgress(TwkResourceStateList* L, TCanvas& Target, const TRect& C);
  void DrawFrame(TCanvas& Canvas, const TRect& R);
  void DrawBackGround(TCanvas& Canvas, const TRect& R);
  void DrawTotal(TCanvas& Canvas, const TRect& Bar, TwkResourceStateList& L);
  void DrawItem(TCanvas& Canvas, const TRect& Bar, TwkResourceStateItem& Item);
  // One bar: the drawing hook's, else the visual style's part or the colour's.
  void DrawBar(TCanvas& Canvas, TwkProgressBarItemType Type, const TRect& Bar, TColor Color, int32_t Part,
               int32_t State);
  void DrawThemedBar(TCanvas& Canvas, TRect B, int32_t Part, int32_t State);
  void DrawColoredBar(TCanvas& Canvas, const TRect& B, TColor Color);

  TwkDrawScheme FDrawScheme;
  TwkDrawPaintOptions FOptions;
  TwkDrawOrientation FOrientation;
  std::unique_ptr<TwkDrawColors> FColors;
  std::unique_ptr<TwkThemedDrawStyles> FThemedStyles;
  int32_t FProgressSplit = 25;
  TwkDrawStyle FStyle = ds3D;
  TwkBorderStyle FBorderStyle = bsFrame;
  std::unique_ptr<TwkResourceStateList> FOwnState;
  bool FUseWindowsThemes;
  mutable bool FSchemeSettled = false;
};
